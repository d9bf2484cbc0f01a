// Callers the platform makes from threads of its own choosing, all at once. These run in the
// ordinary suite and once more under ThreadSanitizer (scripts/sanitizers.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "common/port/clock.h"
#include "files/file_provider_extension.h"
#include "files/local_metadata.h"
#include "tests/files/provider_fixture.h"

namespace velk::files {
namespace {

using testing::catalogOf;
using testing::ProviderFixture;
using testing::record;

constexpr int threadCount = 6;

// Starts `body(index)` on every thread at the same moment and waits for all of them.
template <typename Body>
void together(Body body) {
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index)
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            body(index);
        });
    for (auto& thread : threads) thread.join();
}

// A clock one thread may move while others read it.
class SharedClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load()));
    }
    void advance(int seconds) { seconds_ += seconds; }

private:
    std::atomic<std::int64_t> seconds_{1'700'000'000};
};

// The session item for callers on many threads (the in-memory double records its last query
// unguarded, which is fine for one caller at a time only).
class SharedSecrets final : public SecretStore {
public:
    std::optional<Bytes> findPassword(const SecretQuery&) override {
        const std::string_view token = testing::serviceToken;
        return Bytes(token.begin(), token.end());
    }
};

// The fixture's ports with the clock and session item above.
ProviderPorts parallelPorts(ProviderFixture& fixture, SharedSecrets& secrets, Clock& clock) {
    const ProviderPorts ports = fixture.ports();
    return ProviderPorts{ContractPorts{fixture.contract.storage, secrets}, ports.http, ports.files, ports.languages,
                         clock};
}

TEST(ParallelCallers, ShareOneCatalogWhileTheCacheTurnsOver) {
    ProviderFixture fixture;
    fixture.setCatalog(catalogOf({record("1", "one", "a"), record("2", "two")}));
    SharedClock clock;
    SharedSecrets secrets;
    ProviderAPI api(parallelPorts(fixture, secrets, clock));
    std::atomic<int> missing{0};
    std::atomic<int> wrong{0};
    together([&](int index) {
        for (int call = 0; call < 20; ++call) {
            // One thread lets the cache expire now and then, so fetches and cache hits overlap.
            if (index == 0 && call % 5 == 0) clock.advance(6);
            auto catalog = api.catalog();
            if (!catalog) ++missing;
            else if (catalog->files.size() != 2) ++wrong;
        }
    });
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// A large catalog takes seconds to arrive and its size in memory to read: callers that find
// the cache stale while it is on its way wait for it rather than each sending their own.
TEST(ParallelCallers, ShareOneCatalogRequestWhileItIsOnItsWay) {
    ProviderFixture fixture;
    fixture.setSlowCatalog(catalogOf({record("1", "one", "a"), record("2", "two")}), std::chrono::milliseconds(1'500));
    SharedClock clock;
    SharedSecrets secrets;
    ProviderAPI api(parallelPorts(fixture, secrets, clock));
    std::atomic<int> got{0};
    together([&](int) {
        for (int call = 0; call < 2; ++call)
            if (auto catalog = api.catalog(); catalog && catalog->files.size() == 2) ++got;
    });
    EXPECT_EQ(got.load(), threadCount * 2);
    EXPECT_EQ(fixture.catalogRequests(), 1);

    // A request that fails is shared as well, and leaves the way open for the next one.
    fixture.setCatalog("{}", 500);
    clock.advance(6);
    std::atomic<int> missing{0};
    together([&](int) {
        if (!api.catalog()) ++missing;
    });
    EXPECT_EQ(missing.load(), threadCount);
    EXPECT_GE(fixture.catalogRequests(), 2);
    fixture.setCatalog(catalogOf({record("3", "three")}));
    ASSERT_TRUE(api.catalog());
    EXPECT_EQ(api.catalog()->files.size(), 1u);
}

TEST(ParallelCallers, LocalMetadataSavesFromSeveralThreadsKeepEveryEntry) {
    velk::testing::TemporaryFolder root;
    DirectoryAppGroup storage(root.path());
    velk::testing::FakeSecretStore secrets;
    const ContractPorts ports{storage, secrets};
    constexpr int savesPerThread = 15;

    together([&](int index) {
        // One metadata object per call, as the extension makes them; readers run alongside.
        for (int i = 0; i < savesPerThread; ++i) {
            LocalMetadata metadata(ports);
            const std::string identifier = "file:" + std::to_string(index) + "-" + std::to_string(i);
            EXPECT_EQ(metadata.saveLocalMetadata(identifier, item_fields::lastUsedDate,
                                                 HandedInItem{identifier, Date{double(i)}, std::nullopt}),
                      std::nullopt);
            (void)metadata.lastUsedDate("file:0-0");
        }
    });

    LocalMetadata metadata(ports);
    for (int index = 0; index < threadCount; ++index)
        for (int i = 0; i < savesPerThread; ++i) {
            const std::string identifier = "file:" + std::to_string(index) + "-" + std::to_string(i);
            EXPECT_EQ(metadata.lastUsedDate(identifier), Date{double(i)}) << identifier;
        }
}

// Counts what one enumeration reported; `wait()` returns once it finished either way.
class CountingObserver final : public EnumerationObserver, public ChangeObserver {
public:
    void didEnumerateItems(std::vector<Item> items) override { items_ += static_cast<int>(items.size()); }
    void didUpdateItems(std::vector<Item> items) override { items_ += static_cast<int>(items.size()); }
    void didDeleteItemsWithIdentifiers(std::vector<std::string>) override {}
    void finishEnumeratingUpToPage(std::optional<Page>) override { done(false); }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor, bool) override { done(false); }
    void finishEnumeratingWithError(ProviderError) override { done(true); }

    // Items reported, or -1 for an error.
    int wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return finishedCalls_ > 0; });
        return failed_ ? -1 : items_.load();
    }

private:
    void done(bool failed) {
        std::lock_guard lock(mutex_);
        failed_ = failed;
        ++finishedCalls_;
        finished_.notify_all();
    }
    std::atomic<int> items_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    int finishedCalls_ = 0;
    bool failed_ = false;
};

TEST(ParallelCallers, EnumerationsOfEveryContainerAtOnceAllFinish) {
    ProviderFixture fixture;
    fixture.setCatalog(catalogOf({record("1", "one", "a"), record("2", "two", "b"), record("3", "three")}));
    SharedClock clock;
    SharedSecrets secrets;
    FileProviderExtension extension{{"domain", "Velk"}, parallelPorts(fixture, secrets, clock)};
    const std::vector<std::pair<std::string, int>> containers = {
        {std::string(containers::root), 3},  // folders a, b and Loose
        {std::string(containers::workingSet), 6},  // the folders and the files
        {"folder:a", 1},
        {"folder:Loose", 1},
    };

    std::vector<int> seen(threadCount * 2, -2);
    together([&](int index) {
        const auto& [container, expected] = containers[static_cast<std::size_t>(index) % containers.size()];
        auto enumerator = std::get<std::shared_ptr<Enumerator>>(extension.enumerator(container));
        auto items = std::make_shared<CountingObserver>();
        auto changes = std::make_shared<CountingObserver>();
        enumerator->enumerateItems(items, std::nullopt);
        enumerator->enumerateChanges(changes, "0");
        seen[static_cast<std::size_t>(index) * 2] = items->wait() == expected ? 0 : items->wait();
        seen[static_cast<std::size_t>(index) * 2 + 1] = changes->wait() >= 0 ? 0 : -1;
    });
    EXPECT_EQ(seen, std::vector<int>(threadCount * 2, 0));
}

}  // namespace
}  // namespace velk::files
