/*
 * Checks how a share is handed to the main application through a container folder.
 * MacShareInbox::write puts a batch together under .share-staging and makes it appear in
 * share-inbox as a folder with the files, named by position, and a handoff.json that lists them.
 * The tests point a fake contract at a temporary container, call write and read folder and record
 * back, also with a stop request, an obstructed inbox, a reader running alongside and leftovers
 * from an earlier share. Files are moved into the batch, so a test needs a fresh loaded file for
 * each successful write. readVoices is checked against stored settings, and openMainApp against a
 * recording launcher.
 */
#include "share/mac_share_inbox.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/linux/linux_file_system.h"
#include "tests/share/share_fakes.h"
#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"

namespace velk::share {
namespace {

namespace fs = std::filesystem;
using MacShareInbox::OutgoingFile;
using MacShareInbox::Voice;

// The voice list is expected in the settings as bytes. A string is a different kind of
// PropertyValue and is refused even when its text is a valid list.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Container and temporary folder lie side by side under one root, and the fake contract hands out
// the container. A test changes contract.storage to take the container or the settings away.
class MacShareInboxTest : public ::testing::Test {
protected:
    MacShareInboxTest() {
        // The container itself must exist; share-inbox and .share-staging below it are left for
        // write to create.
        fs::create_directories(root.path() / "container");
        fs::create_directories(root.path() / "tmp");
        contract.storage.container = root.path() / "container";
    }

    // Each call makes a numbered folder of its own, so many files can have the same name: the
    // reader test below loads file.dat 160 times.
    fs::path loadedFile(const std::string& name, const std::string& bytes = "content") {
        auto folder = root.path() / "tmp" / std::to_string(++counter);
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }

    // The parser throws on malformed text, so a broken record fails the calling test here.
    nlohmann::json record(const fs::path& batch) { return nlohmann::json::parse(testing::readFile(batch / "handoff.json")); }

    // Must stay above files, whose initialiser calls root.path(): members are built in the order
    // of their declaration.
    testing::TemporaryFolder root;
    testing::FakeContract contract;
    LinuxFileSystem files{root.path() / "tmp"};
    int counter = 0;
};

// The stored list counts as a whole: one bad element also discards the good ones beside it.
TEST_F(MacShareInboxTest, ReadVoicesFallsBackToTheBuiltInVoiceUnlessTheWholeListIsUsable) {
    const std::vector<Voice> builtIn = {{"velk", "Velk"}};
    struct Case {
        const char* name;
        std::optional<PropertyValue> stored;
        std::vector<Voice> expected;
    };
    // Order and duplicates are kept and a key such as colour is ignored, but an empty array is
    // treated like an unusable list.
    const std::vector<Case> cases = {
        {"no key", std::nullopt, builtIn},
        {"a list, in stored order with duplicates and extra keys",
         bytesOf(R"([{"slug":"ada","name":"Ada","colour":"red"},{"slug":"bo","name":"Bo"},{"slug":"ada","name":"Ada"}])"),
         {{"ada", "Ada"}, {"bo", "Bo"}, {"ada", "Ada"}}},
        {"one element without a name", bytesOf(R"([{"slug":"ada","name":"Ada"},{"slug":"bo","name":"Bo"},{"slug":"cy"}])"),
         builtIn},
        {"a slug that is not text", bytesOf(R"([{"slug":7,"name":"Ada"}])"), builtIn},
        {"an element that is not an object", bytesOf(R"([{"slug":"ada","name":"Ada"},"bo"])"), builtIn},
        {"an empty array", bytesOf("[]"), builtIn},
        {"an object, not an array", bytesOf(R"({"slug":"ada","name":"Ada"})"), builtIn},
        {"not JSON", bytesOf("[{"), builtIn},
        {"text instead of bytes", PropertyValue(std::string(R"([{"slug":"ada","name":"Ada"}])")), builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps the previous case's list from showing up in a case that stores
        // nothing.
        contract.storage.settings.values.clear();
        if (c.stored) contract.storage.settings.values["velk.share.voices"] = *c.stored;
        EXPECT_EQ(MacShareInbox::readVoices(contract.ports()), c.expected);
    }

    contract.storage.settings.values["velk.share.voices"] = bytesOf(R"([{"slug":"ada","name":"Ada"}])");
    // The list stored above is a usable one, so the fallback can come from nothing but the
    // unavailable settings.
    contract.storage.settings.available = false;
    EXPECT_EQ(MacShareInbox::readVoices(contract.ports()), builtIn);
}

TEST_F(MacShareInboxTest, WriteMovesFilesUnderTheirPositionAndWritesTheRecord) {
    // 1000 bytes are 333 groups of three and one byte over, so the Base64 text checked below has
    // to end in padding.
    Bytes preview(1000, 0xAB);
    // The first entry's name differs from its file name, the second has no extension, and the
    // third alone brings a preview.
    std::vector<OutgoingFile> outgoing = {
        {loadedFile("Report.pdf", "pdf bytes"), "Quarterly report", "pdf", std::nullopt},
        {loadedFile("README"), "README", "", std::nullopt},
        {loadedFile("IMG_0001.jpg", "jpeg bytes"), "IMG_0001", "jpg", preview},
    };

    auto batch = MacShareInbox::write(contract.ports(), files, "ada", "see \"these\"\nplease", outgoing);

    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->parent_path(), root.path() / "container" / "share-inbox");
    // The folder name differs from share to share, so its length is checked rather than its text.
    EXPECT_EQ(batch->filename().string().size(), 36u);
    EXPECT_EQ(testing::readFile(*batch / "0.pdf"), "pdf bytes");
    // A file without an extension is stored as .bin, while its record keeps ext empty, so the
    // reader can still tell that it had none.
    EXPECT_TRUE(fs::exists(*batch / "1.bin"));
    EXPECT_EQ(testing::readFile(*batch / "2.jpg"), "jpeg bytes");
    // The file is moved and not copied: the loaded original is gone after a successful write.
    EXPECT_FALSE(fs::exists(outgoing[0].url));

    std::string raw = testing::readFile(*batch / "handoff.json");
    auto handoff = nlohmann::json::parse(raw);
    // dump without arguments adds no white space and writes the keys in sorted order, so this
    // fixes the record's exact bytes.
    EXPECT_EQ(raw, handoff.dump());  // compact
    EXPECT_EQ(handoff["bot"], "ada");
    EXPECT_EQ(handoff["text"], "see \"these\"\nplease");
    ASSERT_EQ(handoff["files"].size(), 3u);
    // Comparing the whole object also shows that no preview key is written for a file without a
    // preview.
    EXPECT_EQ(handoff["files"][0], (nlohmann::json{{"path", "0.pdf"}, {"name", "Quarterly report"}, {"ext", "pdf"}}));
    EXPECT_EQ(handoff["files"][1], (nlohmann::json{{"path", "1.bin"}, {"name", "README"}, {"ext", ""}}));
    EXPECT_EQ(handoff["files"][2]["path"], "2.jpg");
    std::string base64 = handoff["files"][2]["preview"];
    // (1000 + 2) / 3 is 334 in whole numbers, and each group takes four characters, which makes
    // 1336.
    EXPECT_EQ(base64.size(), 4 * ((preview.size() + 2) / 3));
    // Three bytes of 0xAB split into the six-bit values 42, 58, 46 and 43, which are the letters
    // q6ur, repeated from group to group.
    EXPECT_EQ(base64.substr(0, 8), "q6urq6ur");
    // The single byte left over gives the values 42 and 48, q and w, and two padding signs fill
    // the group.
    EXPECT_EQ(base64.substr(base64.size() - 4), "qw==");
}

// A private copy that is gone leaves nothing to hand off: its position stays unused and the
// rest goes on. (A copy that is there but cannot be placed fails the share: see the disk
// fault tests.)
TEST_F(MacShareInboxTest, AFileWhoseCopyIsGoneLeavesAGapAndTheRestGoesOn) {
    std::vector<OutgoingFile> outgoing = {
        {root.path() / "tmp" / "vanished.pdf", "vanished", "pdf", std::nullopt},
        {loadedFile("photo.jpg"), "photo", "jpg", std::nullopt},
    };
    auto batch = MacShareInbox::write(contract.ports(), files, "velk", "", outgoing);
    ASSERT_TRUE(batch);
    auto handoff = record(*batch);
    ASSERT_EQ(handoff["files"].size(), 1u);
    // The photo is at index 1 and stays 1.jpg; it does not move up into the place of the missing
    // file.
    EXPECT_EQ(handoff["files"][0]["path"], "1.jpg");
    EXPECT_TRUE(fs::exists(*batch / "1.jpg"));
    EXPECT_FALSE(fs::exists(*batch / "0.pdf"));
}

TEST_F(MacShareInboxTest, EveryShareGetsItsOwnBatch) {
    auto first = MacShareInbox::write(contract.ports(), files, "velk", "one", {});
    auto second = MacShareInbox::write(contract.ports(), files, "velk", "two", {});
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Text alone makes a valid batch, and files is then written as an empty array instead of being
    // left out.
    EXPECT_EQ(record(*first)["files"], nlohmann::json::array());
    EXPECT_EQ(record(*second)["text"], "two");
}

TEST_F(MacShareInboxTest, NothingIsWrittenWithoutAWritableContainer) {
    auto file = loadedFile("photo.jpg");
    // With no container at all there is nowhere to build the batch, so write has to give up.
    contract.storage.container.reset();
    EXPECT_FALSE(MacShareInbox::write(contract.ports(), files, "velk", "", {{file, "photo", "jpg", std::nullopt}}));

    // A container whose inbox cannot be made: "share-inbox" is taken by a plain file, or by a
    // link to a folder elsewhere, which is not followed. Each time the reason is said.
    contract.storage.container = root.path() / "container";
    const fs::path inbox = root.path() / "container" / "share-inbox";
    fs::create_directories(root.path() / "elsewhere");
    for (const char* inTheWay : {"a file", "a link to a folder"}) {
        SCOPED_TRACE(inTheWay);
        // Does nothing in the first round, when the inbox does not exist yet, and takes the plain
        // file away in the second.
        fs::remove(inbox);
        if (std::string_view(inTheWay) == "a file") std::ofstream(inbox) << "in the way";
        else fs::create_directory_symlink(root.path() / "elsewhere", inbox);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(MacShareInbox::write(contract.ports(), files, "velk", "", {{file, "photo", "jpg", std::nullopt}}));
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Just the part of the message that both obstacles share is matched.
        EXPECT_NE(said.find("share-inbox\" is a"), std::string::npos) << said;
        // A refused share must leave the loaded file where it was; the second round hands in the
        // same file again.
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));
    }
}

// The main application may look at the inbox at any moment: every batch folder it can see
// is complete, and its record never names a file that is not there.
TEST_F(MacShareInboxTest, AReaderNeverSeesABatchBeforeItIsComplete) {
    std::atomic<bool> writing{true};
    std::vector<std::string> problems;
    // The reader thread alone touches problems until join returns, so the vector needs no lock,
    // and the main thread must not look at it earlier.
    std::thread reader([&] {
        auto inbox = root.path() / "container" / "share-inbox";
        while (writing) {
            // Before the first write there is no inbox to open. The error code turns that into an
            // empty pass, and the loop simply tries again.
            std::error_code error;
            for (fs::directory_iterator batch(inbox, error), end; !error && batch != end; batch.increment(error)) {
                auto recordFile = batch->path() / "handoff.json";
                // A batch has to appear in one step, so even a short moment without a record
                // counts as a problem.
                if (!fs::exists(recordFile)) {
                    problems.push_back("no record in " + batch->path().string());
                    continue;
                }
                // With exceptions turned off, a malformed record comes back as a discarded value.
                // An exception leaving this thread would end the whole test process.
                auto handoff = nlohmann::json::parse(testing::readFile(recordFile), nullptr, false);
                if (handoff.is_discarded()) problems.push_back("unreadable record in " + batch->path().string());
                else
                    for (const auto& file : handoff["files"])
                        if (!fs::exists(batch->path() / file["path"].get<std::string>()))
                            problems.push_back(file["path"].get<std::string>() + " missing");
            }
        }
    });
    // Twenty batches of eight files give the reader many moments at which a half-made batch could
    // be seen.
    for (int share = 0; share < 20; ++share) {
        std::vector<OutgoingFile> outgoing;
        for (int index = 0; index < 8; ++index)
            outgoing.push_back({loadedFile("file.dat", std::string(4096, 'x')), "file", "dat", std::nullopt});
        // This check must not return from the test: destroying a thread that has not been joined
        // ends the process.
        EXPECT_TRUE(MacShareInbox::write(contract.ports(), files, "velk", "", outgoing));
    }
    // The flag has to be cleared before join, or the reader would loop forever.
    writing = false;
    reader.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// A batch that cannot be finished leaves nothing in the container: not in the inbox, and not
// in the hidden folder where it was put together.
TEST_F(MacShareInboxTest, AnAbandonedBatchLeavesNothingBehind) {
    const fs::path container = root.path() / "container";
    std::vector<OutgoingFile> outgoing = {{loadedFile("photo.jpg"), "photo", "jpg", std::nullopt}};

    std::stop_source stopped;
    // The stop is requested before write begins, so the outcome does not depend on timing.
    stopped.request_stop();
    EXPECT_FALSE(MacShareInbox::write(contract.ports(), files, "velk", "", outgoing, stopped.get_token()));
    // is_empty throws for a path that does not exist, so these two checks also show that the
    // folders themselves remain while the batch is gone.
    EXPECT_TRUE(fs::is_empty(container / "share-inbox"));
    EXPECT_TRUE(fs::is_empty(container / ".share-staging"));

    // The record cannot be written: a folder is in its way.
    class RecordInTheWay final : public FileSystem {
    public:
        // Passes calls on to the real file system apart from the one that writes the record, so
        // the folders and files before that step really are created.
        explicit RecordInTheWay(FileSystem& real) : real_(real) {}
        std::optional<fs::path> temporaryDirectory() override { return real_.temporaryDirectory(); }
        bool createDirectories(const fs::path& directory) override { return real_.createDirectories(directory); }
        bool createFolder(const fs::path& folder) override { return real_.createFolder(folder); }
        MoveResult moveItem(const fs::path& from, const fs::path& to) override { return real_.moveItem(from, to); }
        // Reports failure and writes nothing, which forces write to give up a batch that already
        // has its files.
        bool writeAtomically(const fs::path&, std::string_view) override { return false; }
        bool copyItem(const fs::path& from, const fs::path& to) override { return real_.copyItem(from, to); }
        std::unique_ptr<FolderClaim> createClaimedFolder(const fs::path& folder) override {
            return real_.createClaimedFolder(folder);
        }
        void removeUnclaimedEntries(const fs::path& parent) override { real_.removeUnclaimedEntries(parent); }

    private:
        // Borrowed, not owned: the fixture's file system outlives this local object.
        FileSystem& real_;
    } failing(files);
    EXPECT_FALSE(MacShareInbox::write(contract.ports(), failing, "velk", "", outgoing));
    EXPECT_TRUE(fs::is_empty(container / "share-inbox"));
    EXPECT_TRUE(fs::is_empty(container / ".share-staging"));
}

// A share killed while it put its batch together left the pieces in the hidden folder; the
// next share removes them, but never what a share still running is putting together.
TEST_F(MacShareInboxTest, TheNextShareRemovesWhatAKilledOneLeftButNotWhatARunningOneBuilds) {
    const fs::path staging = root.path() / "container" / ".share-staging";
    fs::create_directories(staging / "LEFT-BY-A-KILLED-SHARE");
    std::ofstream(staging / "LEFT-BY-A-KILLED-SHARE" / "0.jpg") << "half";
    // Leftovers can be loose files as well as folders, such as this unfinished temporary of a
    // record.
    std::ofstream(staging / ".handoff.json.X1Y2Z3") << "{";
    // The claim lasts as long as running holds it and marks the folder as in use.
    auto running = files.createClaimedFolder(staging / "STILL-BEING-BUILT");
    ASSERT_TRUE(running);
    std::ofstream(staging / "STILL-BEING-BUILT" / "0.jpg") << "in progress";

    auto batch = MacShareInbox::write(contract.ports(), files, "velk", "next", {});
    ASSERT_TRUE(batch);
    EXPECT_EQ(record(*batch)["text"], "next");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(staging)) left.push_back(entry.path().filename().string());
    // Neither leftover remains, and the new batch is no longer here either, as it has gone to the
    // inbox.
    EXPECT_EQ(left, std::vector<std::string>{"STILL-BEING-BUILT"});
    EXPECT_EQ(testing::readFile(staging / "STILL-BEING-BUILT" / "0.jpg"), "in progress");

    // Without its claim the folder looks the same as one left by a killed share, so the next write
    // may remove it.
    running.reset();
    ASSERT_TRUE(MacShareInbox::write(contract.ports(), files, "velk", "after", {}));
    EXPECT_TRUE(fs::is_empty(staging));
}

TEST_F(MacShareInboxTest, OpenMainAppOpensOnlyAnInstalledApplication) {
    testing::RecordingLauncher launcher;
    MacShareInbox::openMainApp(launcher);
    EXPECT_EQ(launcher.lookedUp, std::vector<std::string>{"app.velk.mac"});
    EXPECT_EQ(launcher.opened, 1);

    launcher.installed = false;
    MacShareInbox::openMainApp(launcher);
    // The count is a running total: still 1 means that the second call, whose lookup found
    // nothing, opened nothing.
    EXPECT_EQ(launcher.opened, 1);
}

}  // namespace
}  // namespace velk::share
