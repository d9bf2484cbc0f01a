#pragma once

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Pieces of a JSON line written by hand, for the answers and records written by the
// thousand, where building a document first costs more than the writing.
namespace velk::files::json_writing {

// Printable ASCII that needs no escape: written between quotes as it stands.
inline bool isPlain(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// As the JSON library writes a text on a line: plain printable ASCII is copied, the rest
// goes through the library, so escapes and replaced bytes come out the same.
inline void appendText(std::string& out, std::string_view text) {
    if (!isPlain(text)) {
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace velk::files::json_writing
