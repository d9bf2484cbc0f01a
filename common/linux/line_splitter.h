#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "common/port/http_client.h"

namespace velk {

// Splits a byte stream into lines ending at LF, CR or CRLF. A CRLF split between two chunks
// ends one line, not two. Only the current partial line is kept, and of it at most
// `maxLine` bytes: a longer line is delivered cut to that size.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<StreamControl(std::string_view)>& onLine,
                          std::size_t maxLine = std::numeric_limits<std::size_t>::max())
        : onLine_(onLine), maxLine_(maxLine) {}

    StreamControl feed(std::string_view bytes) {
        while (!bytes.empty()) {
            if (afterCR_ && bytes.front() == '\n') {
                bytes.remove_prefix(1);
            }
            afterCR_ = false;
            const auto end = bytes.find_first_of("\r\n");
            if (end == std::string_view::npos) {
                keep(bytes);
                return StreamControl::Continue;
            }
            afterCR_ = bytes[end] == '\r';
            StreamControl control;
            if (partial_.empty()) {
                control = onLine_(bytes.substr(0, std::min(end, maxLine_)));
            } else {
                keep(bytes.substr(0, end));
                control = onLine_(partial_);
                partial_.clear();
            }
            if (control == StreamControl::Stop) {
                return StreamControl::Stop;
            }
            bytes.remove_prefix(end + 1);
        }
        return StreamControl::Continue;
    }

    StreamControl finish() {
        if (partial_.empty()) {
            return StreamControl::Continue;
        }
        StreamControl control = onLine_(partial_);
        partial_.clear();
        return control;
    }

private:
    void keep(std::string_view bytes) {
        partial_.append(bytes.substr(0, maxLine_ - std::min(maxLine_, partial_.size())));
    }

    const std::function<StreamControl(std::string_view)>& onLine_;
    std::size_t maxLine_;
    std::string partial_;
    bool afterCR_ = false;
};

}  // namespace velk
