#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velk {

// Texts handed over one at a time: `count` of them, the one at `index` given by
// `text(index, scratch)`, which may build it in `scratch` and is valid until the next call.
// A list of a million identifiers made from other values then never exists as a million
// strings. A reader may go through the list more than once.
struct TextList {
    std::size_t count = 0;
    std::function<std::string_view(std::size_t index, std::string& scratch)> text;

    static TextList of(std::span<const std::string> texts) {
        return TextList{texts.size(), [texts](std::size_t index, std::string&) { return std::string_view(texts[index]); }};
    }
};

}  // namespace velk
