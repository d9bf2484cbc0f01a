/*
 * Lowers and compares ASCII letters byte by byte, and trims whitespace by whole UTF-8 characters.
 * Trimming decodes inward from both ends with ICU and asks isTrimmed about each code point. Its
 * result is a view into the caller's text, which must outlive it.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velk::text {
namespace {

// The space separators include the no-break space (U+00A0) but not the line separator (U+2028).
bool isHorizontal(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isAnyWhitespace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; }

bool isHTTPWhitespace(UChar32 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isTrimmed(UChar32 c, Whitespace kind) {
    // ICU's stepping macros give a negative code point for ill-formed UTF-8.
    if (c < 0) return false;
    switch (kind) {
    case Whitespace::horizontal: return isHorizontal(c);
    case Whitespace::andNewlines: return isAnyWhitespace(c);
    case Whitespace::asciiHTTP: return isHTTPWhitespace(c);
    }
    return false;
}

}  // namespace

std::string loweredASCII(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), lowerASCII);
    return lower;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // Texts of different lengths are unequal, and bytes outside the ASCII letters must match
    // exactly.
    return std::ranges::equal(a, b, [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

// ICU's UTF-8 stepping macros use C casts inside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
std::string_view trimmed(std::string_view text, Whitespace kind) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!isTrimmed(c, kind)) break;
        begin = next;
    }
    std::int32_t end = length;
    // For " a " begin is 1 and end goes from 3 to 2, leaving "a". When everything was whitespace,
    // begin has reached length and the view is empty.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (!isTrimmed(c, kind)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}
#pragma GCC diagnostic pop

}  // namespace velk::text
