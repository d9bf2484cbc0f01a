/*
 * Checks how a list of identifiers and wished names becomes names that can stand together in one
 * folder. Results come back by position, one for each item, while the choice of who keeps a
 * contested name follows the identifiers. That makes the outcome independent of the order in which
 * items arrive, which the second test proves by reversing the list.
 */
#include "files/fuse/entry_names.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "files/safe_filename.h"

namespace velk::files::fuse {
namespace {

struct Case {
    const char* what;
    std::vector<NamedItem> items;
    std::vector<std::string> names;
};

TEST(EntryNames, SafeAndDistinctNames) {
    // In the case with "file:9", "file:3" and "file:5" the identifiers rank 3, 5, 9, so they get
    // "r.pdf", "r (2).pdf" and "r (3).pdf", listed in the order of the items. Where "file:0"
    // already has "r (2).pdf", the second "r.pdf" moves on to (3). The name with a NUL is built
    // with its length, as the literal would otherwise end after "x".
    const Case cases[] = {
        {"plain names stay", {{"file:1", "a.txt"}, {"file:2", "b.txt"}}, {"a.txt", "b.txt"}},
        {"unfit names are made safe",
         {{"file:1", ".."}, {"file:2", "a/b"}, {"file:3", ""}, {"file:4", std::string("x\0y", 3)}},
         {"__", "a_b", "_", "x_y"}},
        {"the lowest identifier keeps the name",
         {{"file:9", "r.pdf"}, {"file:3", "r.pdf"}, {"file:5", "r.pdf"}},
         {"r (3).pdf", "r.pdf", "r (2).pdf"}},
        {"a suffix already in use is skipped",
         {{"file:1", "r.pdf"}, {"file:2", "r.pdf"}, {"file:0", "r (2).pdf"}},
         {"r.pdf", "r (3).pdf", "r (2).pdf"}},
        {"names that only become equal once made safe",
         {{"file:2", "a/b"}, {"file:1", "a_b"}},
         {"a_b (2)", "a_b"}},
        {"a hidden name has no extension", {{"file:1", ".rc"}, {"file:2", ".rc"}}, {".rc", ".rc (2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entryNames(c.items), c.names);
    }
}

TEST(EntryNames, TheSameSetGivesTheSameNamesInAnyOrder) {
    std::vector<NamedItem> items{{"file:c", "n.md"}, {"file:a", "n.md"}, {"file:b", "n.md"}, {"file:d", "m.md"}};
    // The identifier must be in `list`; its position there is the index into `names`.
    auto nameOf = [](const std::vector<NamedItem>& list, const std::vector<std::string>& names, const std::string& id) {
        auto at = std::ranges::find(list, id, &NamedItem::identifier) - list.begin();
        return names[static_cast<std::size_t>(at)];
    };
    const auto first = entryNames(items);
    // From here on `items` is reversed, so the loop rebuilds the earlier order from rbegin and
    // rend to match it with `first`.
    std::ranges::reverse(items);
    const auto second = entryNames(items);
    for (const char* id : {"file:a", "file:b", "file:c", "file:d"})
        EXPECT_EQ(nameOf(items, second, id), nameOf(std::vector<NamedItem>(items.rbegin(), items.rend()), first, id));
    EXPECT_EQ(nameOf(items, second, "file:a"), "n.md");
    EXPECT_EQ(nameOf(items, second, "file:c"), "n (3).md");
}

TEST(EntryNames, NumberedLongNamesStillFitAnEntry) {
    // Multi-byte characters up to the limit: the cut must not split one.
    const std::string stem = std::string(1, 'x') + [] {
        std::string s;
        for (int i = 0; i < 130; ++i) s += "\xC3\xA9";
        return s;
    }();
    // 1 + 130 * 2 bytes of stem and 5 of extension make 266, more than the 255 Linux allows for
    // one entry.
    const std::string name = stem + ".jpeg";
    auto names = entryNames({{"file:1", name}, {"file:2", name}});
    ASSERT_EQ(names.size(), 2u);
    // Within 255 bytes the nine of " (2).jpeg" leave 246 for the stem, which would end in half a
    // character; the cut has to step back to 245.
    EXPECT_LE(names[1].size(), maximumFilenameBytes);
    EXPECT_TRUE(names[1].ends_with(" (2).jpeg")) << names[1];
    // "x" and two-byte characters: an even cut of the stem would have split one.
    EXPECT_EQ((names[1].size() - std::string(" (2).jpeg").size()) % 2, 1u) << "the cut split a character";
    EXPECT_NE(names[0], names[1]);
}

}  // namespace
}  // namespace velk::files::fuse
