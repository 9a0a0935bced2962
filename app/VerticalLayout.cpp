/*
 * Places components in a column, from the top down or stacked up from the bottom. Adding an item
 * records its sizes and whether it stretches; layOut() then gives the stretching items equal parts
 * of the height the others leave. stretchableCount_ has to match the items, since it is the
 * divisor for those parts.
 */
#include "app/VerticalLayout.h"

ComponentWithLayout::ComponentWithLayout(juce::Component* component, int minHeight, int maxHeight, int width,
                                         bool bottomAnchored)
    : bottomAnchored_(bottomAnchored), component_(component) {
    setGeometry(width, minHeight, maxHeight);
}

void ComponentWithLayout::setGeometry(int width, int minHeight, int maxHeight) {
    width_ = width;
    height_ = minHeight;
    minHeight_ = minHeight;
    maxHeight_ = maxHeight;
    stretchable_ = minHeight != maxHeight;
    fullWidth_ = width == 0;
}

void ComponentWithLayout::setBounds(int x, int y, int width, int height) {
    if (component_ != nullptr) component_->setBounds(x, y, width, height);
}

void VerticalLayout::addComponent(juce::Component* component, int minHeight, int maxHeight, int width,
                                  bool bottomAnchored) {
    items_.emplace_back(component, minHeight, maxHeight, width, bottomAnchored);
    if (items_.back().isStretchable()) ++stretchableCount_;
}

void VerticalLayout::addSpacer(int height) {
    items_.emplace_back(nullptr, height, height, 1, false);
    items_.back().setFullWidth(false);
}

bool VerticalLayout::setItemGeometry(juce::Component* component, int minHeight, int maxHeight, int width) {
    for (auto& item : items_) {
        if (item.getComponent() != component) continue;
        // The item is taken out of the count under its old sizes and counted again under the new
        // ones, as the change may switch it between fixed and stretching.
        if (item.isStretchable()) --stretchableCount_;
        item.setGeometry(width, minHeight, maxHeight);
        if (item.isStretchable()) ++stretchableCount_;
        return true;
    }
    return false;
}

int VerticalLayout::getFixedHeight() const {
    int total = 0;
    // A stretching item adds only its gap. Bottom-anchored items count too, which keeps room for
    // them below the stretching ones.
    for (const auto& item : items_) total += item.isStretchable() ? gap_ : item.getHeight() + gap_;
    return total;
}

void VerticalLayout::layOut(int x, int y, int width, int height) {
    // With gap 8, one fixed item of 24 and two stretching ones, the fixed height is 32 + 8 + 8 =
    // 48; a height of 200 leaves 152, so 76 each.
    int share = height - getFixedHeight();
    if (stretchableCount_ != 0) share /= stretchableCount_;

    std::vector<ComponentWithLayout*> bottom;
    int cursorY = y;
    for (auto& item : items_) {
        if (item.isBottomAnchored()) {
            bottom.push_back(&item);
            continue;
        }
        int w = item.getWidth();
        int h = item.getHeight();
        // Height cut off by the maximum is not passed on to other stretching items.
        if (item.isStretchable()) h = std::min(share, item.getMaxHeight());
        if (item.isFullWidth()) w = width;
        item.setBounds(x, cursorY, w, h);
        cursorY += gap_ + h;
    }

    cursorY = height;
    for (auto* item : bottom) {
        const int w = item->isFullWidth() ? width : item->getWidth();
        const int h = item->getHeight();
        // The first item added ends up lowest: at height 200 with gap 8, two items of 24 land at y
        // 176 and 144.
        item->setBounds(x, cursorY - h, w, h);
        cursorY -= gap_ + h;
    }
}
