#include "common/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace velk::text {
namespace {

TEST(Text, TrimsEachKindOfWhitespaceAtBothEndsOnly) {
    struct Case {
        std::string_view input;
        Whitespace kind;
        std::string_view expected;
    };
    const Case cases[] = {
        {" \t a b \t ", Whitespace::horizontal, "a b"},
        {"\u00a0\u3000x\u2003", Whitespace::horizontal, "x"},  // no-break, ideographic, em spaces
        {"\nx\n", Whitespace::horizontal, "\nx\n"},           // line breaks stay
        {"\n\r\t x \u0085\u2028", Whitespace::andNewlines, "x"},
        {"\u00a0x", Whitespace::asciiHTTP, "\u00a0x"},  // header values keep what is not ASCII space
        {"\r\n value \t", Whitespace::asciiHTTP, "value"},
        {"   ", Whitespace::horizontal, ""},
        {"", Whitespace::andNewlines, ""},
        {" \xff ", Whitespace::horizontal, "\xff"},  // a byte that is no UTF-8 is kept
        {"\xc2 x", Whitespace::horizontal, "\xc2 x"},  // trimming stops at a broken sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimmed(c.input, c.kind), c.expected);
    }
}

TEST(Text, LowersASCIIOnlyWhateverTheProcessLocale) {
    // Under a Turkish locale the C library lowers "I" to a dotless i; protocol text must not.
    const char* turkish = std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9");
    EXPECT_EQ(loweredASCII("HTTPS://EXAMPLE.ORG/I"), "https://example.org/i");
    EXPECT_EQ(loweredASCII("Ä\xc3\x84Z"), "Ä\xc3\x84z");
    EXPECT_TRUE(equalsIgnoringASCIICase("AUTHORIZATION", "authorization"));
    EXPECT_FALSE(equalsIgnoringASCIICase("authorizatio", "authorization"));
    EXPECT_FALSE(equalsIgnoringASCIICase("\xc3\x84", "\xc3\xa4"));
    if (turkish) std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace velk::text
