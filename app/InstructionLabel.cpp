/*
 * Wraps a label's text greedily into lines and paints them as one block. Painting gets its lines
 * from linesFor, which passes the label's font, text and line limit to wrapLines; that calls
 * breakWord for a word too wide for a line. Nothing is cached, so each paint measures the text
 * again.
 */
#include "app/InstructionLabel.h"

#include <algorithm>

namespace {

// Splits a word wider than the width into pieces that fit, each as long as
// it can be (at least one character, so that the text always moves on).
juce::StringArray breakWord(const juce::Font& font, const juce::String& word, float width) {
    juce::StringArray pieces;
    juce::String piece;
    for (int i = 0; i < word.length(); ++i) {
        const juce::String longer = piece + juce::String::charToString(word[i]);
        // If three characters fit, "abcdefgh" gives "abc", "def" and "gh".
        if (piece.isNotEmpty() && font.getStringWidthFloat(longer) > width) {
            pieces.add(piece);
            piece = juce::String::charToString(word[i]);
        } else {
            piece = longer;
        }
    }
    if (piece.isNotEmpty()) pieces.add(piece);
    return pieces;
}

} // namespace

// The limit is at least 1, because wrapLines indexes lines[maxLines - 1].
InstructionLabel::InstructionLabel(const juce::String& name, const juce::String& text, int maxLines)
    : juce::Label(name, text), maxLines_(std::max(1, maxLines)) {}

juce::StringArray InstructionLabel::wrapLines(const juce::Font& font, const juce::String& text, float width,
                                              int maxLines) {
    juce::StringArray words;
    // Line breaks count as plain whitespace: they do not force a new line.
    words.addTokens(text, " \t\r\n", "");
    words.removeEmptyStrings();
    juce::StringArray lines;
    juce::String line;
    for (const auto& word : words) {
        const juce::String longer = line.isEmpty() ? word : line + " " + word;
        if (font.getStringWidthFloat(longer) <= width) {
            line = longer;
            continue;
        }
        if (line.isNotEmpty()) lines.add(line);
        line = word;
        if (font.getStringWidthFloat(word) > width) {
            const juce::StringArray pieces = breakWord(font, word, width);
            for (int i = 0; i + 1 < pieces.size(); ++i) lines.add(pieces[i]);
            // The last piece stays open so that following words can join it. Words are never empty
            // here, so there is at least one piece.
            line = pieces[pieces.size() - 1];
        }
    }
    // Empty text still gives one empty line.
    if (line.isNotEmpty() || lines.isEmpty()) lines.add(line);
    if (lines.size() > maxLines) {
        // The last line that shows holds the rest, to be cut with an ellipsis.
        juce::String rest = lines[maxLines - 1];
        // With maxLines 2, the lines A, B, C, D become A and "B C D".
        for (int i = maxLines; i < lines.size(); ++i) rest << " " << lines[i];
        lines.removeRange(maxLines - 1, lines.size());
        lines.add(rest);
    }
    return lines;
}

juce::StringArray InstructionLabel::linesFor(int width) const {
    return wrapLines(getFont(), getText(), static_cast<float>(width), maxLines_);
}

void InstructionLabel::paint(juce::Graphics& g) {
    g.fillAll(findColour(backgroundColourId));
    const auto area = getBorderSize().subtractedFrom(getLocalBounds());
    const juce::Font font = getFont();
    const juce::StringArray lines = linesFor(area.getWidth());
    g.setColour(findColour(textColourId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.setFont(font);
    // The lines as one block, placed in the area as the label's
    // justification places a single line.
    const float lineHeight = font.getHeight();
    // In an area 60 high, two lines of 15 leave 30 spare: the block moves down 30 for bottom, 15
    // for centred, 0 for top.
    const float blockHeight = lineHeight * static_cast<float>(lines.size());
    float y = static_cast<float>(area.getY());
    const auto vertical = getJustificationType().getOnlyVerticalFlags();
    if (vertical == juce::Justification::bottom)
        y += static_cast<float>(area.getHeight()) - blockHeight;
    else if (vertical != juce::Justification::top)
        y += (static_cast<float>(area.getHeight()) - blockHeight) / 2.0f;
    // Only the horizontal flags are kept, since y already places each row vertically.
    const auto horizontal =
        juce::Justification(getJustificationType().getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    for (const auto& line : lines) {
        // The final true lets an over-long last line end in an ellipsis.
        g.drawText(line, juce::Rectangle<float>(static_cast<float>(area.getX()), y,
                                                static_cast<float>(area.getWidth()), lineHeight),
                   horizontal, true);
        y += lineHeight;
    }
}
