/*
 * Runs enumerators handed out by a FileProviderExtension against a catalog the test sets, and
 * compares the observer calls and the stored list of known identifiers with what is expected. A
 * typical test enumerates a container, replaces the catalog, advances the clock so that it is
 * fetched again, and then asks for changes. Deletions come from comparing the new catalog with the
 * known list, which is kept per container in the group settings and so outlasts a single
 * enumerator. RecordingObserver turns the calls into a log that the test thread reads once a
 * finishing call has arrived.
 */
#include "files/enumerators.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "files/file_provider_extension.h"
#include "tests/files/completion.h"
#include "tests/files/provider_fixture.h"

namespace velk::files {
namespace {

using namespace std::chrono_literals;
using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;

// Records every observer call in order; `wait()` returns once a finishing call came.
class RecordingObserver final : public EnumerationObserver, public ChangeObserver {
public:
    // Called at every observer call with its name; a test reads the known list there.
    std::function<void(const char*)> onCall = [](const char*) {};

    // `items` is filled by listings and by updates alike, so `calls` is what tells the two apart.
    // `anchor` stays empty after a listing or an error.
    struct Log {
        std::vector<std::string> calls;
        std::vector<std::string> items;    // identifiers enumerated or updated
        std::vector<std::string> deleted;  // sorted
        std::optional<SyncAnchor> anchor;
        std::optional<ProviderError> error;
    };

    void didEnumerateItems(std::vector<Item> items) override { addItems("items", items); }
    void didUpdateItems(std::vector<Item> items) override { addItems("updated", items); }
    void didDeleteItemsWithIdentifiers(std::vector<std::string> identifiers) override {
        // The hook runs before the lock is taken and before the log changes, so a test reads the
        // settings as they are when the call arrives.
        onCall("deleted");
        std::sort(identifiers.begin(), identifiers.end());
        std::lock_guard lock(mutex_);
        log_.calls.push_back("deleted");
        log_.deleted = std::move(identifiers);
    }
    void finishEnumeratingUpToPage(std::optional<Page>) override { finish("finish", std::nullopt, std::nullopt); }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override {
        // `wait()` returns at the first finishing call, so these tests rely on all changes coming
        // in one batch.
        EXPECT_FALSE(moreComing);
        finish("finish", std::move(anchor), std::nullopt);
    }
    void finishEnumeratingWithError(ProviderError error) override { finish("error", std::nullopt, std::move(error)); }

    // Returns a copy, because the fixture's helpers drop their observer as soon as they return.
    Log wait() {
        done_.wait();
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    void addItems(const char* call, const std::vector<Item>& items) {
        onCall(call);
        std::lock_guard lock(mutex_);
        log_.calls.push_back(call);
        for (const Item& item : items) log_.items.push_back(itemIdentifier(item));
    }
    void finish(const char* call, std::optional<SyncAnchor> anchor, std::optional<ProviderError> error) {
        onCall(call);
        {
            std::lock_guard lock(mutex_);
            log_.calls.push_back(call);
            log_.anchor = std::move(anchor);
            log_.error = std::move(error);
        }
        // Signals last, after the log is written and the lock released: a waiting test wakes here
        // and takes the same lock to copy the log. The value passed carries nothing; the call
        // itself is the signal.
        finished_(std::nullopt);
    }

    std::mutex mutex_;
    Log log_;
    testing::Completion<std::optional<int>> done_;
    // Must stay declared after `done_`, since its initializer calls into that member and the
    // handler keeps a pointer to it.
    std::function<void(std::optional<int>)> finished_ = done_.handler();
};

using Strings = std::vector<std::string>;

class EnumeratorTest : public ::testing::Test {
protected:
    EnumeratorTest() {
        // File 1 lies in folder a and file 2 in folder b. File 3 names no folder and is therefore
        // listed under "folder:Loose".
        fixture.setCatalog(catalogOf({record("1", "one", "a"), record("2", "two", "b"), record("3", "three")}));
    }

    std::shared_ptr<Enumerator> enumerator(std::string_view container) {
        // std::get throws if the extension answered with an error, so this helper is for
        // containers it accepts.
        return std::get<std::shared_ptr<Enumerator>>(extension.enumerator(std::string(container)));
    }
    RecordingObserver::Log items(std::string_view container) {
        auto observer = std::make_shared<RecordingObserver>();
        enumerator(container)->enumerateItems(observer, std::nullopt);
        return observer->wait();
    }
    RecordingObserver::Log changes(std::string_view container, SyncAnchor anchor = "0") {
        auto observer = std::make_shared<RecordingObserver>();
        enumerator(container)->enumerateChanges(observer, std::move(anchor));
        return observer->wait();
    }
    // Reads the list straight from the settings, under the prefix followed by the container's
    // identifier. An empty optional means that no list is stored, which differs from a stored
    // empty list.
    std::optional<Strings> known(std::string_view container) {
        auto settings = contract::groupSettings(fixture.contract.ports());
        return settings->stringArrayForKey(std::string(settings_keys::fileProviderKnownPrefix).append(container));
    }
    // Lets the next call fetch the catalog again.
    void expireCache() { fixture.clock.advance(5s); }

    // Declared before the extension, which is built from its ports; members go in reverse order,
    // so the extension is destroyed while the fixture still exists.
    ProviderFixture fixture;
    FileProviderExtension extension{{"domain", "Velk"}, fixture.ports()};
};

TEST_F(EnumeratorTest, EnumeratesEachKindOfContainerAndRecordsWhatItReported) {
    struct Case {
        std::string_view container;
        Strings items;
    };
    const Case cases[] = {
        {containers::root, {"folder:a", "folder:b", "folder:Loose"}},
        {containers::workingSet, {"folder:a", "folder:b", "folder:Loose", "file:1", "file:2", "file:3"}},
        {"folder:a", {"file:1"}},
        {"folder:nobody", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        auto log = items(c.container);
        // An empty container such as "folder:nobody" still gets its "items" call, with no items in
        // it, and no error.
        EXPECT_EQ(log.calls, (Strings{"items", "finish"}));
        EXPECT_EQ(log.items, c.items);
        // An optional without a value does not equal an empty vector, so for "folder:nobody" this
        // demands that an empty list was really stored.
        EXPECT_EQ(known(c.container), c.items);
    }
}

TEST_F(EnumeratorTest, ReportsARemovedFileDeletedOnceInEachContainer) {
    items("folder:a");
    items(containers::workingSet);
    fixture.setCatalog(catalogOf({record("4", "four", "a"), record("2", "two", "b"), record("3", "three")}));
    expireCache();

    // The known list is file:1 and the catalog now has file:4 in folder a, so file:1 is deleted
    // and file:4 updated. Afterwards the known list is file:4, which is why the next call has no
    // "deleted".
    auto folder = changes("folder:a");
    EXPECT_EQ(folder.calls, (Strings{"deleted", "updated", "finish"}));
    EXPECT_EQ(folder.deleted, Strings{"file:1"});
    EXPECT_EQ(folder.items, Strings{"file:4"});

    auto again = changes("folder:a");
    EXPECT_EQ(again.calls, (Strings{"updated", "finish"}));

    // The working set has its own list, still holding file:1, so the report already made for
    // folder a does not use up this one. Folder a is not deleted, because file 4 keeps it in the
    // catalog.
    auto workingSet = changes(containers::workingSet);
    EXPECT_EQ(workingSet.deleted, Strings{"file:1"});
    EXPECT_EQ(changes(containers::workingSet).deleted, Strings{});
}

// Deleted, updated, record, finish: every report is out before the known list changes, so a
// caller that ends before the finishing call is told the same deletions again, never none.
TEST_F(EnumeratorTest, RecordsWhatItReportedOnlyAfterReportingIt) {
    items("folder:a");
    fixture.setCatalog(catalogOf({record("4", "four", "a"), record("2", "two", "b")}));
    expireCache();
    auto observer = std::make_shared<RecordingObserver>();
    std::vector<std::pair<std::string, Strings>> seen;
    // Pairs each call with the known list at that moment. `seen` has no lock of its own; it is
    // read only after `wait()`, and the hook for the finishing call runs before that wait can end.
    observer->onCall = [&](const char* call) { seen.emplace_back(call, known("folder:a").value_or(Strings{})); };
    enumerator("folder:a")->enumerateChanges(observer, "0");
    observer->wait();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Strings>>{
                        {"deleted", {"file:1"}}, {"updated", {"file:1"}}, {"finish", {"file:4"}}}));

    // The same order holds for a plain listing: the list is still file:4 while the items are
    // handed over and is file:5 by the finishing call. The copied hook writes to the same `seen`.
    seen.clear();
    fixture.setCatalog(catalogOf({record("5", "five", "a")}));
    expireCache();
    auto listing = std::make_shared<RecordingObserver>();
    listing->onCall = observer->onCall;
    enumerator("folder:a")->enumerateItems(listing, std::nullopt);
    listing->wait();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Strings>>{{"items", {"file:4"}}, {"finish", {"file:5"}}}));
}

TEST_F(EnumeratorTest, TheRootReportsAFolderWhoseLastFileWentAsDeleted) {
    items(containers::root);
    fixture.setCatalog(catalogOf({record("2", "two", "b"), record("3", "three")}));
    expireCache();
    // Folders exist only through their files: without file 1 nothing names folder a, so it drops
    // out of the known a, b and Loose. The updates name all remaining folders, though neither of
    // them changed.
    auto log = changes(containers::root);
    EXPECT_EQ(log.deleted, Strings{"folder:a"});
    EXPECT_EQ(log.items, (Strings{"folder:b", "folder:Loose"}));
}

TEST_F(EnumeratorTest, AContainerNeverEnumeratedReportsNoDeletions) {
    // With no known list there is nothing to compare, so no deletion is reported, whatever text
    // the anchor holds. The call still records the list for the next comparison.
    auto log = changes("folder:b", "anything at all");
    EXPECT_EQ(log.calls, (Strings{"updated", "finish"}));
    EXPECT_EQ(log.items, Strings{"file:2"});
    EXPECT_EQ(known("folder:b"), Strings{"file:2"});
}

TEST_F(EnumeratorTest, AnUnreachableServiceLeavesTheKnownListAsItWas) {
    items("folder:a");
    fixture.setCatalog("", 503);
    expireCache();
    // Both calls run before the loop body, first the listing and then the changes, so the check
    // below covers the list after two failures.
    for (auto log : {items("folder:a"), changes("folder:a")}) {
        EXPECT_EQ(log.calls, Strings{"error"});
        EXPECT_EQ(log.error, provider_errors::serverUnreachable());
    }
    EXPECT_EQ(known("folder:a"), Strings{"file:1"});

    fixture.setCatalog(catalogOf({record("2", "two", "b")}));
    // The deletion still comes through after the outage because the failures left file:1 in the
    // list. The clock is not advanced here, so a failed fetch must not hold back the next one.
    EXPECT_EQ(changes("folder:a").deleted, Strings{"file:1"});
}

TEST_F(EnumeratorTest, AnchorsAreWholeMillisecondsOfTheClock) {
    // 1765000000123456 microseconds become 1765000000123 milliseconds; the remaining 456 are cut
    // off.
    fixture.clock.current = std::chrono::system_clock::time_point(1'765'000'000'123'456us);
    testing::Completion<SyncAnchor> anchor;
    enumerator(containers::root)->currentSyncAnchor(anchor.handler());
    EXPECT_EQ(std::get<0>(anchor.wait()), "1765000000123");
    // The anchor handed back comes from the clock, not from the "0" that was passed in.
    EXPECT_EQ(changes("folder:a").anchor, "1765000000123");
}

TEST_F(EnumeratorTest, TheTrashIsAlwaysEmpty) {
    auto log = items(containers::trash);
    EXPECT_EQ(log.calls, Strings{"finish"});
    // Unlike the other containers, the trash returns the given anchor unchanged, and its current
    // anchor is a fixed text. None of this needs the catalog, hence no requests at the end.
    auto changed = changes(containers::trash, "the given anchor");
    EXPECT_EQ(changed.calls, Strings{"finish"});
    EXPECT_EQ(changed.anchor, "the given anchor");
    testing::Completion<SyncAnchor> anchor;
    enumerator(containers::trash)->currentSyncAnchor(anchor.handler());
    EXPECT_EQ(std::get<0>(anchor.wait()), "empty");
    EXPECT_EQ(fixture.requests(), 0);
}

}  // namespace
}  // namespace velk::files
