#include "files/safe_filename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::files {
namespace {

TEST(SafeFilename, MapsNamesThatCannotBeOneDirectoryEntry) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string safe;
    };
    const Case cases[] = {
        {"a-b.pdf", "a-b.pdf"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
        {"../x", ".._x"},
        {"a/b", "a_b"},
        {"a\0b"s, "a_b"},
        {".hidden", ".hidden"},
        {"..a", "..a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safeFilename(c.name), c.safe);
    }
}

TEST(SafeFilename, ShortensLongNamesAtACharacterBoundaryKeepingTheExtension) {
    // "é" is two bytes, so an odd cut would split one.
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "é";
    const std::string safe = safeFilename(stem + ".pdf");
    EXPECT_LE(safe.size(), maximumFilenameBytes);
    EXPECT_TRUE(safe.ends_with("é.pdf"));
    EXPECT_EQ(safe.size(), 254u);  // 125 whole "é" and ".pdf"

    // An "extension" too long to be one is cut like the rest.
    const std::string noExtension(300, 'a');
    EXPECT_EQ(safeFilename(noExtension), std::string(255, 'a'));
    const std::string longTail = "a." + std::string(300, 'b');
    EXPECT_EQ(safeFilename(longTail).size(), 255u);

    EXPECT_EQ(safeFilename(std::string(300, '.')), std::string(255, '_'));
    EXPECT_EQ(safeFilename(std::string(255, 'c')), std::string(255, 'c'));
}

TEST(SafeFilename, ALongNameThatBeginsWithDotsNeverShortensToDotsOrNothing) {
    struct Case {
        const char* name;
        std::string input;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    const std::vector<Case> cases = {
        // A cut inside the last character leaves the leading dots alone.
        {"dots then one wide character", std::string(253, '.') + emoji},
        // Bytes that are not UTF-8 give no character boundary to step back to.
        {"one dot then bytes that are not UTF-8", "." + std::string(300, '\x81')},
        {"two dots then bytes that are not UTF-8", ".." + std::string(300, '\x81')},
        {"only bytes that are not UTF-8", std::string(300, '\x81')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string safe = safeFilename(c.input);
        EXPECT_FALSE(safe.empty());
        EXPECT_NE(safe.find_first_not_of('.'), std::string::npos) << safe;
        EXPECT_LE(safe.size(), maximumFilenameBytes);
        EXPECT_EQ(safeFilename(safe), safe);
    }
}

}  // namespace
}  // namespace velk::files
