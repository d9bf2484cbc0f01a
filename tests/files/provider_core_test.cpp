#include "files/provider_core.h"

#include <gtest/gtest.h>

#include "common/linux/linux_file_system.h"
#include "tests/files/provider_fixture.h"
#include "tests/support/memory_http_client.h"

// The core's plain calls as the mount makes them: answered on the calling thread, every
// kind of container, and what each records for the next change query.
namespace velk::files {
namespace {

using namespace std::chrono_literals;
using testing::catalogOf;
using testing::record;
using Strings = std::vector<std::string>;

Strings identifiers(const std::vector<Item>& items) {
    Strings out;
    for (const Item& item : items) out.push_back(itemIdentifier(item));
    return out;
}

constexpr std::string_view catalogPath = "/api/velk/v1/files";

// The service answering from memory: these calls need only its answers. What the core makes
// of real HTTP (slow, failing or vanishing service) is tested against velk-service.
struct MemoryProvider {
    MemoryProvider() {
        contract.secrets.setToken("files-test-token");
        contract.setBase("https://velk.test");
        languages.list = {"en-US"};
    }
    ProviderPorts ports() { return ProviderPorts{contract.ports(), http, files, languages, clock}; }
    void setCatalog(std::string body) {
        http.respond(std::string(catalogPath), velk::testing::MemoryHttpClient::Answer(200, std::move(body)));
    }
    int catalogRequests() const {
        int count = 0;
        for (const auto& sent : http.requests())
            if (sent.path == catalogPath) ++count;
        return count;
    }
    int requests() const { return static_cast<int>(http.requests().size()); }

    velk::testing::FakeContract contract;
    velk::testing::FakeLanguages languages;
    velk::testing::FakeClock clock;
    velk::testing::MemoryHttpClient http;
    velk::testing::TemporaryFolder scratch;
    LinuxFileSystem files{scratch.path()};
};

class ProviderCoreTest : public ::testing::Test {
protected:
    ProviderCoreTest() {
        fixture.setCatalog(catalogOf({record("1", "one", "a"), record("2", "two", "a"), record("3", "three")}));
    }

    MemoryProvider fixture;
    ProviderCore core{fixture.ports()};
};

TEST_F(ProviderCoreTest, ListsAndQueriesEveryKindOfContainer) {
    fixture.clock.current = std::chrono::system_clock::time_point(1'765'000'000'123ms);
    struct Case {
        std::string container;
        std::optional<Strings> listed;  // empty: the call fails with no such item
        SyncAnchor anchor;
    };
    const Case cases[] = {
        {std::string(containers::root), Strings{"folder:a", "folder:Loose"}, "1765000000123"},
        {"folder:a", Strings{"file:1", "file:2"}, "1765000000123"},
        {"folder:nobody", Strings{}, "1765000000123"},
        {std::string(containers::trash), Strings{}, "empty"},
        {"file:1", std::nullopt, "1765000000123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        auto listed = core.listing(c.container);
        auto changed = core.changes(c.container);
        EXPECT_EQ(core.anchor(c.container), c.anchor);
        if (!c.listed) {
            EXPECT_EQ(std::get<ProviderError>(listed), provider_errors::noSuchItem(c.container));
            EXPECT_EQ(std::get<ProviderError>(changed), provider_errors::noSuchItem(c.container));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Listing>(listed));
        EXPECT_EQ(identifiers(std::get<Listing>(listed).items), *c.listed);
        EXPECT_EQ(std::get<Listing>(listed).nextPage, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<Changes>(changed));
        EXPECT_EQ(identifiers(std::get<Changes>(changed).updated), *c.listed);
        EXPECT_EQ(std::get<Changes>(changed).deleted, Strings{});
        EXPECT_EQ(std::get<Changes>(changed).anchor, c.anchor);
        EXPECT_FALSE(std::get<Changes>(changed).moreComing);
    }
    // The service was asked once: the catalog is fresh for five seconds.
    EXPECT_EQ(fixture.catalogRequests(), 1);
}

// The core records only when its caller says the report is out: a change query asked again
// before that reports the same deletions again.
TEST_F(ProviderCoreTest, AChangeQueryReportsWhatWentSinceTheRecordedListingOnce) {
    auto listed = core.listing("folder:a");
    ASSERT_TRUE(std::holds_alternative<Listing>(listed));
    core.recordReported("folder:a", std::get<Listing>(listed));
    fixture.setCatalog(catalogOf({record("2", "two", "a"), record("4", "four", "a")}));
    fixture.clock.advance(5s);
    auto first = std::get<Changes>(core.changes("folder:a"));
    EXPECT_EQ(first.deleted, Strings{"file:1"});
    EXPECT_EQ(identifiers(first.updated), (Strings{"file:2", "file:4"}));
    EXPECT_EQ(std::get<Changes>(core.changes("folder:a")).deleted, Strings{"file:1"});
    core.recordReported("folder:a", first);
    EXPECT_EQ(std::get<Changes>(core.changes("folder:a")).deleted, Strings{});
}

TEST_F(ProviderCoreTest, LocalFieldsAreStoredAndOthersIgnored) {
    const Bytes tags{'r', 'e', 'd'};
    // Without a local field nothing is written at all.
    const HandedInItem item{"file:1", Date{5}, tags};
    EXPECT_EQ(core.saveLocalMetadata(item, item_fields::filename | item_fields::contents), std::nullopt);
    EXPECT_FALSE(fixture.contract.storage.settings.values.contains(std::string(settings_keys::fileProviderLocal)));
    EXPECT_EQ(core.saveLocalMetadata(item, item_fields::tagData | item_fields::filename), std::nullopt);
    EXPECT_EQ(core.localMetadata().localEntry("file:1"), (LocalEntry{std::nullopt, tags}));
    EXPECT_EQ(fixture.requests(), 0);
}

}  // namespace
}  // namespace velk::files
