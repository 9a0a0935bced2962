/*
 * Keeps a copy of each added job as a table row and paints its path, operation and status. Later
 * changes arrive as job values and are matched to rows by job id, not by position. The Filename
 * column is as wide as the longest path needs, so it may run beyond the view; its text is
 * therefore shortened to the part that can be seen. Resizing decides the column order again, and a
 * double-click opens a row's log in a dialog of its own.
 */
#include "app/FileListingComponent.h"

#include "app/BadFilesDialog.h"

namespace {

// These widths are both minimum and maximum of their columns, and resized() subtracts them to find
// the room left for the path.
constexpr int kOperationWidth = 120;
constexpr int kStatusWidth = 100;

// The text with characters of its middle replaced by an ellipsis so that it
// fits the width: the last `keepEnd` characters stay whole when they fit,
// with as much of the start as room allows; otherwise start and end share
// the room.
juce::String elideMiddle(const juce::Font& font, const juce::String& text, float width, int keepEnd) {
    if (font.getStringWidthFloat(text) <= width) return text;
    const juce::String dots = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
    const int n = text.length();
    // Tests the first head and last tail characters with the ellipsis between them, measured as
    // one string.
    const auto fits = [&](int head, int tail) {
        return font.getStringWidthFloat(text.substring(0, head) + dots + text.substring(n - tail)) <= width;
    };
    int head = 0, tail = 0;
    // A keepEnd of the whole length or more leaves nothing to cut before it, so such a text goes
    // to the shared branch.
    if (keepEnd < n && fits(0, keepEnd)) {
        tail = keepEnd;
        while (head + tail < n && fits(head + 1, tail)) ++head;
    } else {
        // Adds one character per pass, start first, and stops when neither side can grow. With
        // room for five characters of equal width it ends at head 3, tail 2. If not even one fits,
        // the ellipsis alone is returned.
        for (bool grew = true; grew && head + tail < n;) {
            grew = false;
            if (head <= tail && fits(head + 1, tail)) {
                ++head;
                grew = true;
            } else if (fits(head, tail + 1)) {
                ++tail;
                grew = true;
            } else if (fits(head + 1, tail)) {
                // Reached when the end can't grow: its next character may be too wide while a
                // narrower one at the start still fits.
                ++head;
                grew = true;
            }
        }
    }
    return text.substring(0, head) + dots + text.substring(n - tail);
}

} // namespace

FileListingComponent::FileListingComponent() {
    using Header = juce::TableHeaderComponent;
    auto& header = table_.getHeader();
    header.addColumn("Operation", kOperationColumn, kOperationWidth, kOperationWidth, kOperationWidth,
                     Header::notResizableOrSortable);
    header.addColumn("Status", kStatusColumn, kStatusWidth, kStatusWidth, kStatusWidth, Header::notResizableOrSortable);
    // The -1 sets no upper limit, so long paths can widen the column; it never gets narrower than
    // 300.
    header.addColumn("Filename", kFilenameColumn, 500, 300, -1, Header::notSortable);
    table_.setMultipleSelectionEnabled(false);
    addAndMakeVisible(table_);
}

// The table holds a pointer to this object as its model; clearing it keeps the table from calling
// back during destruction.
FileListingComponent::~FileListingComponent() { table_.setModel(nullptr); }

juce::String FileListingComponent::operationText(int outputType) {
    switch (outputType) {
        case 0: return "Kestrix";
        case 1: return "SVS:JPEG";
        case 2: return "SVS:JP2K";
        case 5: return "TIFF";
        case 6: return "Verify";
        case 7: return "Kestrix:PFF";
        // Types without a case, such as kGoogleEarthOutput (4), are shown under this name.
        default: return "Other";
    }
}

juce::String FileListingComponent::statusText(int status) {
    switch (status) {
        case kStatusFinished: return "Finished";
        case kStatusCancelled: return "Cancelled";
        case kStatusFailed: return "Failed";
        case kStatusPending: return "Pending";
        case kStatusProcessing: return "Processing";
        case kStatusNotSupported: return "Not Supported";
        case kStatusInvalidFile: return "Invalid File";
        default: return {};
    }
}

juce::Colour FileListingComponent::statusColour(int status) {
    switch (status) {
        case kStatusFinished: return juce::Colour(0, 128, 0);
        case kStatusCancelled: return juce::Colour(0, 0, 255);
        case kStatusFailed:
        case kStatusNotSupported:
        case kStatusInvalidFile: return juce::Colour(255, 0, 0);
        case kStatusProcessing: return juce::Colour(255, 165, 0);
        // Pending jobs and unknown codes are drawn in black.
        default: return juce::Colour(0, 0, 0);
    }
}

void FileListingComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool selected) {
    if (selected) g.fillAll(juce::Colour(173, 216, 230));
}

void FileListingComponent::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool) {
    // The list box may ask for rows past the last one, so the index is checked before use.
    if (row < 0 || row >= rows_.size()) return;
    const auto& job = rows_.getReference(row);
    g.setColour(juce::Colours::black);
    g.setFont(font_);
    juce::String text;
    switch (columnId) {
        // The 4 pixels are the 2 pixel margins left and right that drawText uses below.
        case kFilenameColumn: text = filenameText(row, visibleFilenameWidth(width) - 4); break;
        case kOperationColumn: text = operationText(job.outputType); break;
        case kStatusColumn:
            text = statusText(job.status);
            g.setColour(statusColour(job.status));
            break;
        default: break;
    }
    g.drawText(text, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
    g.setColour(juce::Colours::black.withAlpha(0.2f));
    // A faint line one pixel wide at the cell's right edge separates the columns.
    g.fillRect(width - 1, 0, 1, height);
}

void FileListingComponent::cellDoubleClicked(int row, int, const juce::MouseEvent&) { showResult(row); }

void FileListingComponent::showResult(int row) {
    if (row < 0 || row >= rows_.size()) return;
    auto* dialog = new BadFilesDialog("Processing Result");
    // The dialog gets the log as it is now; lines the row receives later don't appear in an open
    // dialog.
    dialog->setLines(rows_.getReference(row).logLines);
    dialog->launchAndDeleteWhenDone();
}

juce::String FileListingComponent::filenameText(int row, int width) const {
    if (row < 0 || row >= rows_.size()) return {};
    const juce::String& path = rows_.getReference(row).sourcePath;
    const int separator = std::max(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    // The kept end starts at the separator: "/data/slide.svs" has length 15 and its last separator
    // at 5, so the 10 characters "/slide.svs" are kept. Without a separator the index is -1 and
    // keepEnd exceeds the length, so start and end share the room.
    return elideMiddle(font_, path, static_cast<float>(width), path.length() - separator);
}

int FileListingComponent::visibleFilenameWidth(int cellWidth) {
    auto* viewport = table_.getViewport();
    if (viewport == nullptr) return cellWidth;
    const int left = table_.getHeader().getColumnPosition(table_.getHeader().getIndexOfColumnId(kFilenameColumn, true)).getX();
    // The view's right edge in table coordinates minus the column's left edge. With 500 pixels
    // visible, no scrolling and the column at 220, 280 remain; scrolling right by 100 makes it
    // 380, up to the cell's own width.
    const int shown = viewport->getViewPositionX() + viewport->getMaximumVisibleWidth() - left;
    return std::clamp(shown, 0, cellWidth);
}

juce::String FileListingComponent::getCellTooltip(int row, int columnId) {
    if (columnId != kFilenameColumn || row < 0 || row >= rows_.size()) return {};
    return rows_.getReference(row).sourcePath;
}

int FileListingComponent::getColumnAutoSizeWidth(int columnId) {
    if (columnId == kStatusColumn) return kStatusWidth;
    if (columnId == kOperationColumn) return kOperationWidth;
    // A starting value for an empty table; the column's minimum of 300 still applies to the
    // result.
    int widest = 32;
    for (const auto& job : rows_) widest = std::max(widest, font_.getStringWidth(job.sourcePath));
    return widest + 8;
}

void FileListingComponent::resized() {
    // The table must get its bounds first, since the room below is read from its viewport.
    table_.setBounds(getLocalBounds().reduced(8));
    auto& header = table_.getHeader();
    const int room = table_.getViewport()->getMaximumVisibleWidth() - kOperationWidth - kStatusWidth;
    // With 379 pixels visible, 379 - 220 = 159 is below 160 and the column goes first; from 380 on
    // it sits last, at index 2.
    header.moveColumn(kFilenameColumn, room < kReadableNameWidth ? 0 : 2);
    table_.autoSizeColumn(kFilenameColumn);
}

int FileListingComponent::rowIndexOf(int jobId) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.getReference(i).jobId == jobId) return i;
    return -1;
}

// The pointer leads into rows_ and may dangle after the next addJob, which can move the array's
// storage.
const ConversionJob* FileListingComponent::findRow(int jobId) const {
    const int index = rowIndexOf(jobId);
    return index >= 0 ? &rows_.getReference(index) : nullptr;
}

void FileListingComponent::addJob(const ConversionJob& job) {
    rows_.add(job);
    table_.updateContent();
    // The new path may be the longest, so the column is measured again.
    table_.autoSizeColumn(kFilenameColumn);
}

// Changes just the status and leaves the row's message and log alone; an unknown id is ignored.
void FileListingComponent::setJobStatus(const ConversionJob& job, int status) {
    const int index = rowIndexOf(job.jobId);
    if (index < 0) return;
    rows_.getReference(index).status = status;
    repaint();
    table_.repaint();
}

void FileListingComponent::updateJob(const ConversionJob& job) {
    const int index = rowIndexOf(job.jobId);
    if (index >= 0) {
        auto& row = rows_.getReference(index);
        // An empty message keeps the row's earlier one.
        if (job.message.isNotEmpty()) row.setResult(job.message, job.status);
        row.status = job.status;
        // Must follow setResult, which adds the message to the row's log: assigning the job's log
        // replaces that line, so the message doesn't show twice.
        row.logLines = job.logLines;
    }
    table_.updateContent();
    repaint();
    table_.repaint();
}
