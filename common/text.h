#pragma once

#include <string>
#include <string_view>

// Case and whitespace rules for protocol text (schemes, hosts, header names, extensions) and
// for what people write (names, questions, drafts). ASCII case mapping never depends on the
// process locale: under a Turkish locale "I" must still lower to "i" in a header name.
namespace velk::text {

constexpr char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A–Z lowered; every other byte, UTF-8 included, unchanged.
std::string loweredASCII(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

enum class Whitespace {
    // The tab and Unicode space separators, never a line break.
    horizontal,
    // Unicode white space and line breaks, NEL (U+0085) included.
    andNewlines,
    // Space, tab, CR and LF only: the optional white space around HTTP header fields.
    asciiHTTP,
};

// `text` without the leading and trailing characters of `kind`. Trimming stops at a byte
// sequence that is not UTF-8, which is kept.
std::string_view trimmed(std::string_view text, Whitespace kind);

}  // namespace velk::text
