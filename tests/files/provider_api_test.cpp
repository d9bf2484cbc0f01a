/*
 * Checks how the catalog is fetched, cached and reused, and how downloads land on disk. The cache
 * tests change the service's answer, the fake clock or the languages between calls, then compare
 * the result and the number of requests sent. Some also compare the returned pointers, since an
 * unchanged answer must give back the same object and not an equal copy. The download tests look
 * at the folder, permissions and file name of what was written, and at what a failure leaves
 * behind.
 */
#include "files/provider_api.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/files/provider_fixture.h"

namespace velk::files {
namespace {

using namespace std::chrono_literals;
using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;

// Reads in binary so that no byte is translated. A file that cannot be opened gives the same empty
// result as an empty file.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ProviderAPICache, AnswersFromTheCacheForFiveSeconds) {
    ProviderFixture fixture;
    fixture.setCatalog(catalogOf({record("1", "a")}));
    ProviderAPI api(fixture.ports());

    auto first = api.catalog();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->files.size(), 1u);
    EXPECT_EQ(fixture.catalogRequests(), 1);

    fixture.setCatalog(catalogOf({record("1", "a"), record("2", "b")}));
    // The service already has two records, but at an age of 4.9 s the cached catalog with one is
    // still the answer, and no request goes out.
    fixture.clock.advance(4900ms);
    EXPECT_EQ(api.catalog()->files.size(), 1u);
    EXPECT_EQ(api.catalog()->files.size(), 1u);
    EXPECT_EQ(fixture.catalogRequests(), 1);

    // Brings the age to exactly 5 s, which no longer counts as fresh: the limit itself is outside
    // the window.
    fixture.clock.advance(100ms);
    EXPECT_EQ(api.catalog()->files.size(), 2u);
    EXPECT_EQ(fixture.catalogRequests(), 2);

    // A clock set back leaves the stamp in the future, which still counts as fresh.
    fixture.clock.advance(-1h);
    EXPECT_EQ(api.catalog()->files.size(), 2u);
    EXPECT_EQ(fixture.catalogRequests(), 2);
}

TEST(ProviderAPICache, AFailedFetchKeepsTheEarlierCatalog) {
    ProviderFixture fixture;
    fixture.setCatalog(catalogOf({record("1", "a")}));
    ProviderAPI api(fixture.ports());
    ASSERT_TRUE(api.catalog());

    // The body is a valid catalog on purpose: the 401 status alone must make the fetch fail, and
    // record 9 must not reach the cache.
    fixture.setCatalog(catalogOf({record("9", "z")}), 401);
    fixture.clock.advance(6s);
    EXPECT_FALSE(api.catalog());
    EXPECT_EQ(fixture.catalogRequests(), 2);

    // The earlier catalog is still cached, but not fresh: the next call asks again.
    fixture.setCatalog(catalogOf({record("2", "b")}));
    // The clock has not moved since the failed fetch, so getting record 2 here shows that a
    // failure does not renew the stamp of the cached catalog.
    auto next = api.catalog();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->files.at(0).fileID, "2");
}

TEST(ProviderAPICache, CachesAnEmptyCatalogButNotANonObjectBody) {
    ProviderFixture fixture;
    ProviderAPI api(fixture.ports());

    fixture.setCatalog("[]");
    EXPECT_FALSE(api.catalog());
    // A failure is not cached, so the second call sends a request of its own, which makes two.
    EXPECT_FALSE(api.catalog());
    EXPECT_EQ(fixture.catalogRequests(), 2);

    // An object whose files member has the wrong type still reads as a catalog, only without
    // entries. It is cached like any other: the two calls below add one request, from 2 to 3.
    fixture.setCatalog(R"({"files":"x"})");
    auto empty = api.catalog();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty());
    EXPECT_TRUE(empty->folders.empty());
    EXPECT_TRUE(api.catalog());
    EXPECT_EQ(fixture.catalogRequests(), 3);
}

// An answer longer than the limit is not read to its end: the request fails, and says why.
TEST(ProviderAPICache, RefusesACatalogLongerThanItsLimit) {
    ProviderFixture fixture;
    const std::string body = catalogOf({record("1", "a"), record("2", "b")});
    fixture.setCatalog(body);
    std::vector<CatalogStatus> statuses;
    // One byte below the length of the body is refused, and the limit equal to it further down is
    // accepted, so the limit is inclusive.
    ProviderAPI limited(fixture.ports(), body.size() - 1);
    limited.onCatalogStatus([&](const CatalogStatus& status) { statuses.push_back(status); });
    EXPECT_FALSE(limited.catalog());
    EXPECT_EQ(statuses, std::vector<CatalogStatus>{CatalogStatus{CatalogStatus::Outcome::tooLarge}});

    ProviderAPI exact(fixture.ports(), body.size());
    auto catalog = exact.catalog();
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->files.size(), 2u);
}

TEST(ProviderAPICache, SendsNothingWithoutSessionOrAddress) {
    ProviderFixture fixture;
    fixture.setCatalog(catalogOf({record("1", "a")}));
    {
        ProviderAPI api(fixture.ports());
        // The token goes away after the object is built, so the call must look it up at that
        // moment and not rely on what was there at construction.
        fixture.contract.secrets.item.reset();
        EXPECT_FALSE(api.catalog());
    }
    // Puts the token back so that the cases below fail because of the address and not the session.
    fixture.contract.secrets.setToken(testing::serviceToken);
    for (std::string base : {"", "not a url"}) {
        ProviderAPI api(fixture.ports());
        fixture.contract.setBase(base);
        EXPECT_FALSE(api.catalog());
    }
    {
        ProviderAPI api(fixture.ports());
        fixture.contract.storage.settings.values.clear();
        EXPECT_FALSE(api.catalog());
    }
    // Counts requests of every kind, not just those for the catalog.
    EXPECT_EQ(fixture.requests(), 0);
}

TEST(ProviderAPICache, FollowsALanguageChangeAtTheNextFetch) {
    ProviderFixture fixture;
    fixture.setCatalog(catalogOf({record("1", "a")}));
    ProviderAPI api(fixture.ports());
    EXPECT_EQ(api.catalog()->folders.at(0).filename, "Loose");
    fixture.languages.list = {"zh-Hant-TW"};
    fixture.clock.advance(5s);
    auto catalog = api.catalog();
    EXPECT_EQ(catalog->folders.at(0).filename, "散頁");
    // Only the displayed name follows the language. The identifier stays the same, so the folder
    // remains the same item after a switch.
    EXPECT_EQ(catalog->folders.at(0).itemIdentifier, "folder:Loose");
}

// A catalog is held once: an answer that repeats the last one gives that very catalog back,
// so that a large, unchanged catalog is never held twice while it is read again. Whatever
// changed, the answer reads as it would alone.
TEST(ProviderAPICache, AnAnswerThatRepeatsTheCatalogGivesItBack) {
    const std::vector<std::string> before{record("1", "a", "T"), record("2", "b"), record("3", "c", "U")};
    // Builds the earlier answer with one record replaced, working on a copy so that the cases do
    // not affect each other. The index must be below 3, the number of records.
    const auto with = [&](std::size_t at, std::string changed) {
        auto records = before;
        records[at] = std::move(changed);
        return catalogOf(records);
    };
    struct Case {
        const char* what;
        std::string answer;
        bool same;
        std::vector<std::string> languages{"en"};
    };
    const Case cases[] = {
        {"the same answer", catalogOf(before), true},
        {"a record left out by the reader as well", catalogOf({before[0], before[1], R"({"file_id":"9","name":"x","state":"deleted"})", before[2]}), true},
        {"the first record changed", with(0, record("1", "a2", "T")), false},
        {"a middle record in another folder", with(1, record("2", "b", "V")), false},
        {"the last record at a new version", with(2, record("3", "c", "U", "", 2)), false},
        {"one record fewer", catalogOf({before[0], before[1]}), false},
        {"one record more", catalogOf({before[0], before[1], before[2], record("4", "d")}), false},
        {"no records", catalogOf({}), false},
        {"no files member", "{}", false},
        {"the same records in another order", catalogOf({before[2], before[0], before[1]}), false},
        {"the same records in another language", catalogOf(before), false, {"ja"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProviderFixture fixture;
        fixture.setCatalog(catalogOf(before));
        ProviderAPI api(fixture.ports());
        auto first = api.catalog();
        ASSERT_TRUE(first);

        fixture.setCatalog(c.answer);
        fixture.languages.list = c.languages;
        // Moves the clock by exactly the freshness period, so the second call has to fetch and
        // cannot return the first pointer merely from the cache.
        fixture.clock.advance(catalogFreshness);
        auto second = api.catalog();
        ASSERT_TRUE(second);
        EXPECT_EQ(fixture.catalogRequests(), 2);
        // Compares the pointers, not the contents: true means the very same object came back.
        EXPECT_EQ(second == first, c.same);
        // Reading the answer on its own gives the reference, so a record or folder name wrongly
        // carried over from the first catalog would show as a difference.
        EXPECT_EQ(*second, *readCatalog(c.answer, c.languages));
    }
}

// A catalog kept from an earlier run stands in for the last one fetched, without counting as
// fresh: the first answer is asked for and, when it repeats it, gives it back.
TEST(ProviderAPICache, AnExpectedCatalogIsGivenBackWhenTheAnswerRepeatsIt) {
    ProviderFixture fixture;
    const std::string answer = catalogOf({record("1", "a", "T"), record("2", "b")});
    fixture.setCatalog(answer);
    // Built outside the API object, so getting this pointer back can only mean that the expected
    // catalog was matched and reused.
    auto kept = std::make_shared<const VelkCatalog>(*readCatalog(answer, {"en"}));
    ProviderAPI api(fixture.ports());
    api.expectCatalog(kept);
    EXPECT_EQ(api.catalog(), kept);
    EXPECT_EQ(fixture.catalogRequests(), 1);

    ProviderAPI other(fixture.ports());
    // The expected catalog has record 1 only, while the service sends two. The partial match must
    // not shorten the result, which has to equal the full catalog in content.
    other.expectCatalog(std::make_shared<const VelkCatalog>(*readCatalog(catalogOf({record("1", "a", "T")}), {"en"})));
    auto fetched = other.catalog();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(*fetched, *kept);
}

TEST(ProviderAPIDownload, WritesEachDownloadIntoItsOwnPrivateFolder) {
    ProviderFixture fixture;
    fixture.setContent("f-1", "hello");
    ProviderAPI api(fixture.ports());

    auto first = api.download("f-1", "a-b.pdf");
    auto second = api.download("f-1", "a-b.pdf");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->filename(), "a-b.pdf");
    EXPECT_EQ(contentsOf(*first), "hello");
    // Same file and same name twice: separate folders keep the second download from overwriting
    // the first.
    EXPECT_NE(first->parent_path(), second->parent_path());
    // The folder is a UUID in the private temporary directory, readable by the user alone.
    const auto folder = first->parent_path();
    EXPECT_EQ(folder.filename().string().size(), 36u);
    EXPECT_TRUE(folder.string().starts_with(fixture.temporaryBase().string()));
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask strips the file type bits from the mode and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(ProviderAPIDownload, KeepsServiceNamesInsideTheFolder) {
    using namespace std::string_literals;
    ProviderFixture fixture;
    fixture.setContent("1", "x");
    ProviderAPI api(fixture.ports());
    const auto privateTemporary = fixture.fileSystem().temporaryDirectory();
    ASSERT_TRUE(privateTemporary);

    struct Case {
        std::string name;
        std::string stored;
    };
    // Separators and the NUL byte turn into underscores, as do the dots of a name that is nothing
    // but one or two dots; other dots stay. The long name is cut in front of its extension: 251
    // letters plus the 4 characters of .txt make 255, the usual Linux limit for a file name.
    const Case cases[] = {
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"../../escape", ".._.._escape"},
        {"a\0b"s, "a_b"},
        {std::string(4000, 'n') + ".txt", std::string(251, 'n') + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 20));
        auto path = api.download("1", c.name);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->filename().string(), c.stored);
        // Exactly two levels below the private directory: no name may climb out of its folder or
        // add a folder level.
        EXPECT_EQ(path->parent_path().parent_path(), *privateTemporary);
        EXPECT_EQ(contentsOf(*path), "x");
    }
    // Nothing but the download folders appeared, each holding its one file.
    for (const auto& entry : std::filesystem::directory_iterator(*privateTemporary)) {
        EXPECT_TRUE(entry.is_directory());
        EXPECT_EQ(entry.path().filename().string().size(), 36u);
        // The distance between the begin and end iterators is the number of entries in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.path()), std::filesystem::directory_iterator()), 1);
    }
}

TEST(ProviderAPIDownload, FailsForAMissingFileOrService) {
    ProviderFixture fixture;
    ProviderAPI api(fixture.ports());
    EXPECT_FALSE(api.download("missing", "a.txt"));
    fixture.contract.setBase("http://127.0.0.1:1");
    EXPECT_FALSE(api.download("missing", "a.txt"));
    auto privateTemporary = fixture.fileSystem().temporaryDirectory();
    ASSERT_TRUE(privateTemporary);
    // Both failures, a file the service does not have and a service that does not answer, must
    // leave no download folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(*privateTemporary));
}

}  // namespace
}  // namespace velk::files
