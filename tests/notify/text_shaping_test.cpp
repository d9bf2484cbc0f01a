#include "notify/text_shaping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velk::notify {
namespace {

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ShapeReplyText, ReducesMarkdownToItsFirstPlainSentence) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"\n  \n\t\n", ""},
        {"**  **\n> \n`", ""},
        {"**Booked the table.** See you there", "Booked the table."},
        {"See [[notes/trip|the trip notes]] today", "See notes/trip today"},
        {"[[a]] and [[b|c]] and [[|x]] and [[d|]]", "a and b and [[|x]] and [[d|]]"},
        {"# Plan\nSecond line.", "Plan"},
        {"Removed everywhere: a # b and a > c", "Removed everywhere: a b and a c"},
        {"Version 1.2 is out. More later", "Version 1.2 is out."},
        {"It costs 3.50 dollars", "It costs 3.50 dollars"},
        {"Done. Ready now?", "Done. Ready now?"},
        {"\xE5\xA5\xBD\xE3\x80\x82\xE6\x98\x8E\xE5\xA4\xA9\xE8\xA7\x81", "\xE5\xA5\xBD\xE3\x80\x82"},
        {"Wow!! That worked", "Wow!"},
        {"- First item. Rest", "First item."},
        {"* starred", "starred"},
        {"-  spaced. more", "spaced."},
        {"Line one\r\nstill one", "Line one\r\nstill one"},
        {"\n\n  hello world  \nnext", "hello world"},
        {"Ends with a stop.", "Ends with a stop."},
        {"Stop.\tthen tab", "Stop."},
        {"__under__ and `code`", "under and code"},
        {"No terminator here", "No terminator here"},
        // A "!" carrying a combining mark is another character, not a terminator.
        {"Hey!\xCC\x81 there. Yes", "Hey!\xCC\x81 there."},
        // Markup, markers, brackets, stops and white space count only as whole characters:
        // one that carries a mark (U+0301 here) is another character, and CR LF is one.
        {"Hello.\r\nnext", "Hello.\r\n"},
        {"- \xCC\x81Hello there", "- \xCC\x81Hello there"},
        {"a > \xCC\x81" "b", "a > \xCC\x81" "b"},
        {"**\xCC\x81" "bold**", "**\xCC\x81" "bold"},
        {" \xCC\x81Hi there", " \xCC\x81Hi there"},
        {"Done.\xCC\x81 More. Rest", "Done.\xCC\x81 More."},
        {"Stop. \xCC\x81next. x", "Stop. \xCC\x81next."},
        {"See [[a]\xCC\x81]] b", "See a]\xCC\x81 b"},
        {"See [[a|b]\xCC\x81]] c", "See a c"},
        {"Trailing   \t", "Trailing"},
        {repeated("a", 140), repeated("a", 140)},
        {repeated("a", 141), repeated("a", 139) + ellipsis},
        {repeated("\xE4\xBD\xA0", 141), repeated("\xE4\xBD\xA0", 139) + ellipsis},
        // Each flag is one character of two code points.
        {repeated("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 141), repeated("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 139) + ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 60));
        EXPECT_EQ(shapeReplyText(c.input), c.expected);
    }
}

TEST(ShapeReplyText, LinksMayStartInsideBracketRunsAndSpanLines) {
    EXPECT_EQ(shapeReplyText("[[[a]] b"), "[a b");
    EXPECT_EQ(shapeReplyText("[[x|[[y|z]]"), "x");
    EXPECT_EQ(shapeReplyText("[[a\nb]] c"), "a");
    EXPECT_EQ(shapeReplyText("[[a]x [[b]]"), "[[a]x b");
}

// Only the first line with text is shaped; text far beyond it still counts when a link
// opened before it closes late, or when everything before it is blank.
TEST(ShapeReplyText, FindsTheFirstLineWhateverFollowsIt) {
    const std::string lines = repeated("x\n", 100'000);
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"link closing far away", "[[a\n" + lines + "]] tail", "a"},
        {"link failing far away", "[[a\n" + lines + "]x", "[[a"},
        {"label closing far away", "[[a|b\n" + lines + "]] tail", "a tail"},
        {"blank lines first", repeated(" \n", 200'000) + "**Found** it. Rest", "Found it."},
        {"marker right at a line end", repeated("\n", 70'000) + "Ends **\nnext", "Ends"},
        {"carriage return before a far line feed", repeated("\n", 70'000) + "One\r**\nstill one", "One\r\nstill one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shapeReplyText(c.input), c.expected);
    }
}

// Adversarial bracket runs must not make the link scan quadratic: at a quadratic rate
// these inputs would take minutes, so finishing at all is the check.
TEST(ShapeReplyText, StaysLinearOnLongBracketRuns) {
    const int size = 2'000'000;
    EXPECT_EQ(shapeReplyText(repeated("[", size)).size(), 139 + 3u);
    EXPECT_EQ(shapeReplyText(repeated("[[a|", size / 4) + "]x").size(), 139 + 3u);
    EXPECT_FALSE(shapeReplyText(repeated("!\xCC\x81", size / 2) + "?").empty());
}

TEST(ShortenHomePath, WritesHomeFoldersWithTilde) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"/Users/ana/Documents/Taxes", "~/Documents/Taxes"},
        {"/Users/ana", "~"},
        {"/Users/ana/", "~"},
        {"/Users/ana//x", "~//x"},
        {"Users/ana/Documents", "Users/ana/Documents"},
        {"/users/ana/Documents", "/users/ana/Documents"},
        {"/Users//Documents", "/Users//Documents"},
        {"/Users", "/Users"},
        {"/Volumes/Data", "/Volumes/Data"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(shortenHomePath(c.input), c.expected);
    }
}

}  // namespace
}  // namespace velk::notify
