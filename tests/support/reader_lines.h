// A reader message sink that records the lines told to it, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/base/reader_messages.h"

namespace vqtest {

class RecordingSink : public ReaderMessageSink {
public:
    void readerMessage(const char* line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Whether a line holds `text`, and `also` too when it is given.
    bool contains(const std::string& text, const std::string& also = "") {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos && l.find(also) != std::string::npos) return true;
        return false;
    }
    // Every line, one after another.
    std::string all() {
        std::string text;
        for (const auto& l : lines()) text += l;
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A recording sink that hears the lines told while it is in scope.
class ScopedRecordingSink : public RecordingSink {
public:
    ScopedRecordingSink() : scope_(this) {}

private:
    ReaderMessageScope scope_;
};

}  // namespace vqtest
