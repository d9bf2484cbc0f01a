/*
 * Checks that a catalog survives being written to its kept document and read again, and that a
 * store over such a file can answer without the service. The fixture stands in for the service
 * with two records, and a temporary folder holds the kept file. The store tests go through
 * refresh, then keepCurrent, then a second store on the same path, so what the second one knows
 * while the service is stopped has come from the file.
 */
#include "files/fuse/catalog_store.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/files/provider_fixture.h"

namespace velk::files::fuse {
namespace {

using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;
using velk::testing::TemporaryFolder;

// The kept document, read back by the service's reader, is the catalog it was made from,
// whatever the names, threads and times held.
TEST(KeptCatalog, ReadsBackAsTheSameCatalog) {
    // The entries cover escapes, missing fields, names with slashes or dots and the file_id "5"
    // used twice. The number 9007199254740993 is 2^53 + 1: passed through a double it would come
    // back as 9007199254740992 and the comparison would fail.
    const std::string answer = R"({"files":[
        {"file_id":"1","name":"plan","ext":"MD","thread":"projects/Launch plan.md","current":3,
         "versions":[{"size":1,"at":1000},{"size":12,"at":1700000000123}]},
        {"file_id":"2","name":"Report.PDF","ext":"pdf","thread":"  notes/ leading space.md "},
        {"file_id":"3","name":"x","thread":"a/x.md.md","versions":[{"at":1700000000999}]},
        {"file_id":"4","name":"quote \" back \\ tab \t nul-free é 漢字","thread":"a:b"},
        {"file_id":"5","name":"loose","versions":[{"size":7}]},
        {"file_id":"5","name":"again","thread":"Loose"},
        {"file_id":"6","name":"a/b","ext":"txt","thread":"dir/","current":9007199254740993},
        {"file_id":"7","name":"..","thread":".md"}
    ]})";
    const std::vector<std::string> languages{"ja-JP"};
    auto catalog = readCatalog(answer, languages);
    ASSERT_TRUE(catalog);
    // Both entries with file_id "5" count, so none of the eight is merged or dropped before the
    // round trip.
    ASSERT_EQ(catalog->files.size(), 8u);
    auto back = readCatalog(keptCatalogDocument(*catalog), languages);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *catalog);
    // Written in pieces or whole, the same bytes.
    std::string pieces;
    writeKeptCatalog(*catalog, [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, keptCatalogDocument(*catalog));
}

class CatalogStoreTest : public ::testing::Test {
protected:
    CatalogStoreTest() {
        fixture.setCatalog(catalogOf({record("1", "one", "a"), record("2", "two", "b")}));
    }
    std::filesystem::path kept() const { return folder.path() / "catalog.json"; }

    ProviderFixture fixture;
    TemporaryFolder folder;
};

TEST_F(CatalogStoreTest, KeepsTheLastCatalogForTheNextMount) {
    std::shared_ptr<const VelkCatalog> fetched;
    {
        ProviderAPI api(fixture.ports());
        CatalogStore store(api, fixture.languages, fixture.clock, kept());
        EXPECT_EQ(store.current(), nullptr);
        fetched = store.refresh();
        ASSERT_TRUE(fetched);
        EXPECT_TRUE(store.fresh());
        EXPECT_EQ(store.current(), fetched);
        ASSERT_TRUE(store.keepCurrent());
        // Unchanged: not written again.
        const auto written = std::filesystem::last_write_time(kept());
        // Set back an hour so that a second write would show; two writes close together could
        // otherwise carry the same time.
        std::filesystem::last_write_time(kept(), written - std::chrono::hours(1));
        ASSERT_TRUE(store.keepCurrent());
        EXPECT_EQ(std::filesystem::last_write_time(kept()), written - std::chrono::hours(1));
    }
    EXPECT_EQ(std::filesystem::status(kept()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The service away: the next store answers with what was kept, never as fresh.
    fixture.stopService();
    ProviderAPI api(fixture.ports());
    CatalogStore store(api, fixture.languages, fixture.clock, kept());
    auto current = store.current();
    ASSERT_TRUE(current);
    // Compared by value, as this catalog was read from the file and is another object than the
    // fetched one.
    EXPECT_EQ(*current, *fetched);
    EXPECT_FALSE(store.fresh());
    EXPECT_EQ(store.refresh(), nullptr);
    // The same pointer as before: a failed refresh returns null but leaves the current catalog in
    // place.
    EXPECT_EQ(store.current(), current);
    std::size_t leftovers = 0;
    // Adds one for each entry other than the kept file, so a temporary file left by the writing
    // would be counted.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) leftovers += entry.path() != kept();
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(CatalogStoreTest, AKeptFileThatIsNoCatalogIsNotUsed) {
    const std::string damaged[] = {"", "{\"files\":[{\"file_id\":\"1\"", "not json", "[]"};
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes);
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the store looks at it.
        std::ofstream(kept(), std::ios::trunc) << bytes;
        ProviderAPI api(fixture.ports());
        CatalogStore store(api, fixture.languages, fixture.clock, kept());
        EXPECT_EQ(store.current(), nullptr);
    }
    // create_symlink fails on a path that exists, so the last damaged file has to go first.
    std::filesystem::remove(kept());
    std::filesystem::create_symlink("/etc/passwd", kept());
    ProviderAPI api(fixture.ports());
    CatalogStore store(api, fixture.languages, fixture.clock, kept());
    EXPECT_EQ(store.current(), nullptr);
}

}  // namespace
}  // namespace velk::files::fuse
