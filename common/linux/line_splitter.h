#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/port/http_client.h"

namespace velk {

// Splits a byte stream into lines ending at LF, CR or CRLF. A CRLF split between two chunks
// ends one line, not two. Only the current partial line is kept.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<StreamControl(std::string_view)>& onLine) : onLine_(onLine) {}

    StreamControl feed(std::string_view bytes) {
        while (!bytes.empty()) {
            if (afterCR_ && bytes.front() == '\n') {
                bytes.remove_prefix(1);
            }
            afterCR_ = false;
            const auto end = bytes.find_first_of("\r\n");
            if (end == std::string_view::npos) {
                partial_.append(bytes);
                return StreamControl::Continue;
            }
            afterCR_ = bytes[end] == '\r';
            StreamControl control;
            if (partial_.empty()) {
                control = onLine_(bytes.substr(0, end));
            } else {
                partial_.append(bytes.substr(0, end));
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
    const std::function<StreamControl(std::string_view)>& onLine_;
    std::string partial_;
    bool afterCR_ = false;
};

}  // namespace velk
