/*
 * Exercises a store of two fields per item, a last-used date and tag bytes, kept as one dictionary
 * under a single settings key. The first group of tests runs on in-memory settings, which some of
 * them overwrite directly to plant malformed or oversized data. The second group uses a real suite
 * on disk, where a second app group object or forked children play the other process. Values go in
 * through the save helper and come back through the metadata object or straight from the settings.
 */
#include "files/local_metadata.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "tests/support/fake_platform.h"

namespace velk::files {
namespace {

using velk::testing::FakeContract;
using velk::testing::TemporaryFolder;

const std::string storeKey(settings_keys::fileProviderLocal);

// Returns a copy, so a test can keep it as a snapshot or edit it and put it back. A missing key
// and a value that is no dictionary both come back empty, so an empty result does not prove that
// the key is gone.
PropertyDictionary storeOf(FakeContract& contract) {
    auto& values = contract.storage.settings.values;
    auto found = values.find(storeKey);
    if (found == values.end()) return {};
    const auto* dictionary = found->second.get<PropertyDictionary>();
    return dictionary ? *dictionary : PropertyDictionary{};
}

std::optional<ProviderError> save(LocalMetadata& metadata, const HandedInItem& item, ItemFields fields) {
    return metadata.saveLocalMetadata(item.itemIdentifier, fields, item);
}

const Bytes tags{'r', 'e', 'd'};

TEST(LocalMetadata, SavesOnlyTheNamedFieldsAndDropsEmptyEntries) {
    FakeContract contract;
    LocalMetadata metadata(contract.ports());

    save(metadata, {"file:1", Date{12.5}, tags}, item_fields::lastUsedDate | item_fields::tagData);
    EXPECT_EQ(metadata.localEntry("file:1"), (LocalEntry{Date{12.5}, tags}));

    // A change naming only the tags leaves the date alone, even though the item has none.
    save(metadata, {"file:1", std::nullopt, Bytes{'b'}}, item_fields::tagData);
    EXPECT_EQ(metadata.lastUsedDate("file:1"), Date{12.5});
    EXPECT_EQ(metadata.tagData("file:1"), Bytes{'b'});

    // Fields other than the two local ones are ignored.
    save(metadata, {"file:1", std::nullopt, std::nullopt}, item_fields::contents | item_fields::filename);
    EXPECT_EQ(metadata.lastUsedDate("file:1"), Date{12.5});

    // Naming a field for which the item has no value clears it. The date stored earlier keeps the
    // entry alive, hence the count of 1.
    save(metadata, {"file:1", std::nullopt, std::nullopt}, item_fields::tagData);
    EXPECT_EQ(metadata.tagData("file:1"), std::nullopt);
    EXPECT_EQ(storeOf(contract).count("file:1"), 1u);

    // Clearing the last key removes the identifier.
    save(metadata, {"file:1", std::nullopt, std::nullopt}, item_fields::lastUsedDate);
    EXPECT_EQ(metadata.localEntry("file:1"), std::nullopt);
    EXPECT_EQ(storeOf(contract).count("file:1"), 0u);
}

TEST(LocalMetadata, AMalformedEntryCostsThatEntryOnly) {
    FakeContract contract;
    LocalMetadata metadata(contract.ports());
    save(metadata, {"file:1", Date{1}, tags}, item_fields::local);
    save(metadata, {"folder:x", Date{2}, std::nullopt}, item_fields::local);

    auto broken = storeOf(contract);
    broken["file:1"] = std::string("not a dictionary");
    contract.storage.settings.values[storeKey] = broken;
    EXPECT_EQ(metadata.localEntry("file:1"), std::nullopt);
    EXPECT_EQ(metadata.lastUsedDate("folder:x"), Date{2});

    // The next save keeps every other entry.
    EXPECT_EQ(save(metadata, {"file:2", Date{3}, std::nullopt}, item_fields::lastUsedDate), std::nullopt);
    EXPECT_EQ(metadata.lastUsedDate("file:2"), Date{3});
    EXPECT_EQ(metadata.lastUsedDate("folder:x"), Date{2});
    // The malformed file:1 still counts, next to folder:x and file:2: saving one identifier does
    // not drop an entry that cannot be read.
    EXPECT_EQ(storeOf(contract).size(), 3u);
    // Saving the malformed entry itself replaces it.
    save(metadata, {"file:1", std::nullopt, tags}, item_fields::tagData);
    EXPECT_EQ(metadata.localEntry("file:1"), (LocalEntry{std::nullopt, tags}));

    // Values of the wrong type inside an entry read as absent for that property only.
    contract.storage.settings.values[storeKey] =
        PropertyDictionary{{"file:3", PropertyDictionary{{"lu", std::string("x")}, {"tag", tags}}},
                           {"file:4", PropertyDictionary{{"lu", std::int64_t{7}}, {"tag", std::string("t")}}}};
    // The unreadable date is skipped and the tags beside it survive. In file:4 it is the other way
    // round, and the integer 7 is accepted as a date.
    EXPECT_EQ(metadata.localEntry("file:3"), (LocalEntry{std::nullopt, tags}));
    EXPECT_EQ(metadata.localEntry("file:4"), (LocalEntry{Date{7}, std::nullopt}));

    contract.storage.settings.values[storeKey] = std::string("not a dictionary at all");
    EXPECT_EQ(metadata.localEntry("file:3"), std::nullopt);
}

TEST(LocalMetadata, SavesOverTheLimitsAreRefusedAndChangeNothing) {
    FakeContract contract;
    LocalMetadata metadata(contract.ports());
    save(metadata, {"file:1", Date{1}, tags}, item_fields::local);
    const PropertyDictionary before = storeOf(contract);

    const Bytes tooLong(local_metadata_limits::maxTagBytes + 1, 'x');
    // One oversized field refuses the whole save: the comparison with the snapshot below shows
    // that the new date 5 was not written either.
    EXPECT_EQ(save(metadata, {"file:1", Date{5}, tooLong}, item_fields::local), provider_errors::featureUnsupported());
    EXPECT_EQ(save(metadata, {"file:2", std::nullopt, tooLong}, item_fields::tagData), provider_errors::featureUnsupported());
    EXPECT_EQ(storeOf(contract), before);
    const Bytes longest(local_metadata_limits::maxTagBytes, 'x');
    EXPECT_EQ(save(metadata, {"file:2", std::nullopt, longest}, item_fields::tagData), std::nullopt);
    EXPECT_EQ(metadata.tagData("file:2"), longest);

    // A store filled to its limit takes no new tags, but still takes a save that removes one.
    PropertyDictionary full;
    // Runs until the tags alone exceed the store limit. With limits of 10 and 100, say, i goes
    // from 0 to 10, which makes 11 entries holding 110 bytes. The result is planted directly in
    // the settings, past the checks in save.
    for (std::size_t i = 0; i * local_metadata_limits::maxTagBytes <= local_metadata_limits::maxStoreBytes; ++i)
        full["file:" + std::to_string(i)] = PropertyDictionary{{"tag", longest}};
    contract.storage.settings.values[storeKey] = full;
    EXPECT_EQ(save(metadata, {"file:new", std::nullopt, tags}, item_fields::tagData), provider_errors::featureUnsupported());
    EXPECT_EQ(storeOf(contract), full);
    // With the same example numbers, the first removal leaves 100 bytes of tags and so no room
    // yet, the second leaves 90. The first save must therefore be accepted although the store is
    // still full after it.
    for (int i = 0; i < 2; ++i) save(metadata, {"file:" + std::to_string(i), std::nullopt, std::nullopt}, item_fields::tagData);
    EXPECT_EQ(save(metadata, {"file:new", std::nullopt, tags}, item_fields::tagData), std::nullopt);
}

TEST(LocalMetadata, WithoutASuiteReadsNothingAndDropsWrites) {
    FakeContract contract;
    contract.storage.settings.available = false;
    LocalMetadata metadata(contract.ports());
    save(metadata, {"file:1", Date{1}, tags}, item_fields::local);
    EXPECT_EQ(metadata.localEntry("file:1"), std::nullopt);
}

// The real suite on disk, shared by the processes of one data root.
struct DiskSuite {
    // Declared before storage, which is built from its path: members are initialised in
    // declaration order and destroyed in reverse, so the folder also outlives the storage.
    TemporaryFolder root;
    DirectoryAppGroup storage{root.path()};
    velk::testing::FakeSecretStore secrets;
    ContractPorts ports() { return ContractPorts{storage, secrets}; }
    std::filesystem::path file() const {
        return root.path() / "preferences" / (identifiers::applicationGroup() + ".sqlite");
    }
};

TEST(LocalMetadataOnDisk, SeesEveryWriteOfAnotherProcessAtOnce) {
    DiskSuite suite;
    LocalMetadata reader(suite.ports());
    // A second app group on the same folder shares no storage object with the reader, so a write
    // can reach the reader only through the disk.
    DirectoryAppGroup otherProcess(suite.root.path());
    LocalMetadata writer(ContractPorts{otherProcess, suite.secrets});
    save(writer, {"file:1", Date{1}, std::nullopt}, item_fields::lastUsedDate);

    EXPECT_EQ(reader.lastUsedDate("file:1"), Date{1});
    EXPECT_EQ(reader.lastUsedDate("file:1"), Date{1});
    EXPECT_EQ(reader.tagData("file:1"), std::nullopt);

    save(writer, {"file:1", Date{2}, std::nullopt}, item_fields::lastUsedDate);
    EXPECT_EQ(reader.lastUsedDate("file:1"), Date{2});
    save(writer, {"file:1", Date{3}, std::nullopt}, item_fields::lastUsedDate);
    EXPECT_EQ(reader.lastUsedDate("file:1"), Date{3});

    // Many reads in a row see a write that lands between any two of them.
    for (int i = 0; i < 50; ++i) {
        // The dates run from 10 to 59 without repeating, so an answer left over from the previous
        // round fails the comparison.
        save(writer, {"file:1", Date{double(10 + i)}, std::nullopt}, item_fields::lastUsedDate);
        ASSERT_EQ(reader.lastUsedDate("file:1"), Date{double(10 + i)});
        ASSERT_EQ(reader.lastUsedDate("file:1"), Date{double(10 + i)});
    }
    save(writer, {"file:1", std::nullopt, std::nullopt}, item_fields::lastUsedDate);
    EXPECT_EQ(reader.lastUsedDate("file:1"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(suite.file()));
}

TEST(LocalMetadataOnDisk, TwoProcessesSavingAtOnceKeepEveryEntry) {
    DiskSuite suite;
    constexpr int savesPerProcess = 25;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);

    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit code, because a test failure recorded here would stay
        // in its own memory. It leaves by _exit, which skips the destructors of objects it shares
        // by copy with the parent.
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            // Both children wait for the same signal, so their saves overlap.
            if (::read(start[0], &go, 1) != 1) ::_exit(3);
            LocalMetadata metadata(suite.ports());
            for (int i = 0; i < savesPerProcess; ++i) {
                const std::string identifier = "file:" + std::to_string(process) + "-" + std::to_string(i);
                save(metadata, {identifier, Date{double(i)}, std::nullopt}, item_fields::lastUsedDate);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    // One byte for each child: both read a single byte, so neither can use up the other's signal.
    const char go[2] = {'g', 'g'};
    ASSERT_EQ(::write(start[1], go, 2), 2);
    ::close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code means something only after a normal exit, so that is tested first. A child
        // that got no start signal ends with 3 and fails here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The children ignore the results of their saves, so a lost update shows up here: 2 times 25
    // entries must be present.
    LocalMetadata metadata(suite.ports());
    for (int process = 0; process < 2; ++process)
        for (int i = 0; i < savesPerProcess; ++i) {
            const std::string identifier = "file:" + std::to_string(process) + "-" + std::to_string(i);
            EXPECT_EQ(metadata.lastUsedDate(identifier), Date{double(i)}) << identifier;
        }
}

// Another process holds the suite's lock and does not let go (a writer stopped with Ctrl-Z):
// a save already waiting for it holds up no read of the same process, and itself fails when
// its bounded wait runs out.
TEST(LocalMetadataOnDisk, ASaveWaitingForAHeldLockHoldsUpNoRead) {
    using namespace std::chrono_literals;
    DiskSuite suite;
    LocalMetadata metadata(suite.ports());
    // Must come before the fork: the child opens the lock file without O_CREAT, so the file has to
    // exist by then.
    ASSERT_EQ(save(metadata, {"file:1", Date{1}, tags}, item_fields::local), std::nullopt);

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string lock = suite.file().string() + ".lock";
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(release[1]);
        // Opened after the fork, so the lock belongs to an open file description of the child
        // alone, and flock makes the parent's own descriptors wait for it.
        const int fd = ::open(lock.c_str(), O_RDWR);
        const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        char ignored;
        // Blocks until the parent closes its write end, when read returns 0. The child has closed
        // its own copy of that end, without which the end of file would not come. Exiting then
        // drops the lock.
        while (::read(release[0], &ignored, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(release[0]);
    char held = 'n';
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    // Can be called repeatedly: the flag keeps a second call from closing a descriptor number that
    // may be in use again. Once waitpid returns the child has ended, and its lock is gone.
    auto letGo = [&, released = false]() mutable {
        if (released) return;
        released = true;
        ::close(release[1]);
        ::waitpid(holder, nullptr, 0);
    };

    const auto start = std::chrono::steady_clock::now();
    // The explicit policy forces a thread of its own. A deferred save would not start before get,
    // and no read would overlap its wait.
    auto saving =
        std::async(std::launch::async, [&] { return save(metadata, {"file:2", Date{2}, std::nullopt}, item_fields::local); });
    std::this_thread::sleep_for(100ms);
    // Reads while the save waits: each at once, the entry as it was.
    for (int i = 0; i < 5; ++i) {
        // Runs on its own thread so that a blocked read shows up as a timeout instead of hanging
        // the test.
        auto reading = std::async(std::launch::async, [&] { return metadata.localEntry("file:1"); });
        if (reading.wait_for(1s) != std::future_status::ready) {
            ADD_FAILURE() << "a read waited for the save";
            letGo();
        }
        EXPECT_EQ(reading.get(), (LocalEntry{Date{1}, tags}));
    }
    if (saving.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the save still waits after 20 s";
        letGo();
    }
    EXPECT_EQ(saving.get(), provider_errors::featureUnsupported());
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound proves that the save really waited, with 100 ms of slack; the upper one
    // leaves 3 s for scheduling. Were lockWait 5 s, anything from 4.9 s to just under 8 s would
    // pass.
    EXPECT_GE(waited, suite_limits::lockWait - 100ms);
    EXPECT_LT(waited, suite_limits::lockWait + 3s);
    letGo();
    // The same save succeeds once the lock is free, so a wait that ran out leaves the object
    // usable.
    EXPECT_EQ(save(metadata, {"file:2", Date{2}, std::nullopt}, item_fields::local), std::nullopt);
    EXPECT_EQ(metadata.lastUsedDate("file:2"), Date{2});
}

}  // namespace
}  // namespace velk::files
