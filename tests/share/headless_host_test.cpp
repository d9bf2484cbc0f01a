/*
 * Tests headless sharing first inside the test process and then through the built VelkMacShare.
 * The in-process tests parse arguments, call runHeadless with string streams and compare the exit
 * code, the printed JSON, the error text and the handoff.json in the batch folder. The tests of
 * the built program judge by what is left on disk: a marker written by a script that plays the
 * main application, the JSON in out.json, and the entries of the container's folders. The
 * interruption tests also need a tmpfs of their own and are skipped where it cannot be mounted.
 */
#include "share/host/headless_host.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/identifiers.h"
#include "common/linux/linux_file_system.h"
#include "share/linux/jpeg_data.h"
#include "tests/share/share_fakes.h"
#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"
#include "tests/support/child_environment.h"

namespace velk::share {
namespace {

namespace fs = std::filesystem;
using share_host::ExitCode;
using share_host::Options;

TEST(HeadlessHostArgumentsTest, ParsesTheHostContract) {
    // Options and items are mixed on purpose: "-" is the value of "--items" and not an item,
    // "--cancel" stands between two items, and "--odd" counts as an item because it follows "--".
    auto parsed = share_host::parseArguments(
        {"--headless", "--pick", "ada", "--items", "-", "photo.jpg", "--cancel", "https://example.com", "--", "--odd"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    Options expected{true, "ada", true, "-", {"photo.jpg", "https://example.com", "--odd"}};
    EXPECT_EQ(std::get<Options>(parsed), expected);

    // Two options without their value and one that does not exist; each has to give a UsageError
    // instead of Options.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--pick"}, {"--items"}, {"--colour", "red"}}) {
        SCOPED_TRACE(bad.front());
        EXPECT_TRUE(std::holds_alternative<share_host::UsageError>(share_host::parseArguments(bad)));
    }
}

// The contract and the launcher are test doubles, while files and images work on real files below
// root. A test prepares settings and files first, then calls run, and record for a share that
// completed.
class HeadlessHostTest : public ::testing::Test {
protected:
    // The members exist before this body runs, so files already holds the path of "tmp" when the
    // folder is created here.
    HeadlessHostTest() {
        fs::create_directories(root.path() / "container");
        fs::create_directories(root.path() / "tmp");
        fs::create_directories(root.path() / "shared");
        contract.storage.container = root.path() / "container";
    }

    // Has to come before run. Tests that skip it need no "--pick": the first one shows such a
    // share going to the bot "velk".
    void storeVoices(const std::string& json) {
        contract.storage.settings.values["velk.share.voices"] = Bytes(json.begin(), json.end());
    }

    struct Run {
        ExitCode code;
        nlohmann::json result;  // null when nothing was printed
        std::string errors;
    };
    Run run(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), "--headless");
        // std::get throws if the arguments do not parse, so run suits lists that parseArguments
        // accepts. The bad usage tested through it is the kind runHeadless itself finds.
        auto options = std::get<Options>(share_host::parseArguments(arguments));
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        auto code = share_host::runHeadless(options, {contract.ports(), files, images, launcher}, in, out, err);
        // Parsing the whole of the output also checks that nothing but one JSON document was
        // printed, since text after it would throw.
        nlohmann::json result = out.str().empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(out.str());
        return Run{code, result, err.str()};
    }

    // Call it for completed shares only: it reads "batch" from a const result, where the key must
    // be present.
    nlohmann::json record(const Run& run) {
        return nlohmann::json::parse(testing::readFile(fs::path(run.result["batch"].get<std::string>()) / "handoff.json"));
    }

    // Declared first because files is built from its path; members are constructed in the order of
    // declaration.
    testing::TemporaryFolder root;
    testing::FakeContract contract;
    LinuxFileSystem files{root.path() / "tmp"};
    VipsImageConverter images;
    testing::RecordingLauncher launcher;
};

TEST_F(HeadlessHostTest, SharesFilesAndLinksFromTheCommandLine) {
    // The name has spaces, a dash outside ASCII and an umlaut, and must come through unchanged as
    // the display name, without its extension.
    auto photo = root.path() / "shared" / "Urlaub am Meer – Müller.HEIC";
    testing::makeHEIC(photo, 64, 48);

    // The local variable hides the method of the same name, hence this->.
    auto run = this->run({photo.string(), "https://example.com/page?a=1"});

    EXPECT_EQ(run.code, ExitCode::completed);
    EXPECT_EQ(run.result["result"], "completed");
    auto batch = fs::path(run.result["batch"].get<std::string>());
    EXPECT_EQ(batch.parent_path(), root.path() / "container" / "share-inbox");
    auto handoff = record(run);
    EXPECT_EQ(handoff["bot"], "velk");
    EXPECT_EQ(handoff["text"], "https://example.com/page?a=1");
    ASSERT_EQ(handoff["files"].size(), 1u);
    // The HEIC picture arrives as a JPEG, named by its position among the shared files instead of
    // its own name. Its width stays 64.
    EXPECT_EQ(handoff["files"][0]["path"], "0.jpg");
    EXPECT_EQ(handoff["files"][0]["name"], "Urlaub am Meer – Müller");
    EXPECT_TRUE(handoff["files"][0].contains("preview"));
    EXPECT_EQ(testing::decodeFile(batch / "0.jpg").width, 64);
    EXPECT_TRUE(fs::exists(photo));  // the shared file itself is only copied
    EXPECT_EQ(launcher.opened, 1);
}

TEST_F(HeadlessHostTest, ProvidersFromAnItemList) {
    auto pdf = root.path() / "shared" / "scan.pdf";
    std::ofstream(pdf) << "%PDF-1.4";
    auto jpeg = root.path() / "shared" / "cover.jpg";
    testing::makeJPEG(jpeg, 30, 20);
    // In these brace lists nlohmann::json makes an object when each element is a pair that starts
    // with a string, and an array otherwise. So {"public.jpeg", "public.png"} is an array of two
    // types, while the pairs around it form an object.
    nlohmann::json items = {
        {{"types", {"com.adobe.pdf"}}, {"file", pdf.string()}, {"suggestedName", "Tax return 2024.pdf"}},
        {{"types", {"public.jpeg", "public.png"}}, {"files", {{"public.jpeg", jpeg.string()}}}},
        {{"types", {"public.jpeg"}}, {"file", (root.path() / "missing.jpg").string()}},
        {{"types", {"public.plain-text"}}, {"text", "two files"}},
    };

    auto run = this->run({"--items", "-"}, items.dump());

    ASSERT_EQ(run.code, ExitCode::completed) << run.errors;
    auto handoff = record(run);
    EXPECT_EQ(handoff["text"], "two files");
    // Four entries give two files: the missing.jpg entry is dropped and the plain text becomes the
    // hand-off's text. The numbering has no gap, so the PDF is 0.pdf and the cover 1.jpg.
    ASSERT_EQ(handoff["files"].size(), 2u);
    EXPECT_EQ(handoff["files"][0]["path"], "0.pdf");
    EXPECT_EQ(handoff["files"][0]["name"], "Tax return 2024");
    EXPECT_FALSE(handoff["files"][0].contains("preview"));
    EXPECT_EQ(handoff["files"][1]["path"], "1.jpg");
    // This entry has no suggestedName, so the name comes from the file, cover.jpg. The PDF above
    // took its name from the suggestion instead of scan.pdf.
    EXPECT_EQ(handoff["files"][1]["name"], "cover");
}

TEST_F(HeadlessHostTest, ResultsAndExitCodes) {
    storeVoices(R"([{"slug":"ada","name":"Ada"},{"slug":"bo","name":"Bo"}])");
    fs::create_directories(root.path() / "shared" / "a folder");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ExitCode code;
        nlohmann::json result;
    };
    const std::vector<Case> cases = {
        {"picked voice", {"--pick", "bo", "https://example.com"}, ExitCode::completed, nullptr},
        {"cancelled", {"--pick", "bo", "--cancel", "https://example.com"}, ExitCode::cancelled,
         {{"result", "cancelled"}, {"error", {{"domain", "NSCocoaErrorDomain"}, {"code", 3072}}}}},
        {"nothing usable", {"--pick", "ada", "--items", "-"}, ExitCode::failed, {{"result", "failed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is the same for each row but matters to the one with "--items -". Its single
        // entry names a type and carries neither text nor file, so there is nothing to share.
        auto run = this->run(c.arguments, R"([{"types":["public.plain-text"]}])");
        EXPECT_EQ(run.code, c.code) << run.errors;
        // A completed result holds a batch path that differs from run to run, so the bot in the
        // record is compared instead; that is why the first row's result is null.
        if (c.code == ExitCode::completed) EXPECT_EQ(record(run)["bot"], "bo");
        else EXPECT_EQ(run.result, c.result);
    }
}

// A file manager hands over a selection as it stands: folders among the files (Ctrl+A), or more
// files than a share takes. The files are shared, and what was left out is said on stderr and
// in the result, in share order.
TEST_F(HeadlessHostTest, WhatTheShareLeavesOutIsSaidOnStderrAndInTheResult) {
    const fs::path shared = root.path() / "shared";
    for (const char* folder : {"Photos", "Music", "Work"}) fs::create_directories(shared / folder);
    std::vector<std::string> notes;
    // 23 files are three more than a share takes, which leaves notes 20, 21 and 22 over.
    for (int index = 0; index < 23; ++index) {
        notes.push_back((shared / ("note " + std::to_string(index) + ".txt")).string());
        std::ofstream(notes.back()) << index;
    }
    const auto folder = [&](const char* name) { return (shared / name).string(); };
    // Builds one entry as the result lists it. The index is the item's position in the whole
    // argument list, counted from 0 and with folders included.
    const auto leftOut = [](std::size_t index, const std::string& item, const char* reason) {
        return nlohmann::json{{"index", index}, {"item", item}, {"reason", reason}};
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ExitCode code;
        std::size_t sharedFiles;
        nlohmann::json leftOut;  // null: the result has no "leftOut"
        std::string said;        // on stderr; empty: nothing
    };
    // In the third row three folders take positions 0 to 2 and 21 notes take 3 to 23. Notes 0 to
    // 19 fill the 20 places, so notes[20] is left out at index 23, and the line on stderr joins
    // both reasons with a semicolon.
    const std::vector<Case> cases = {
        {"a folder among files", {notes[0], folder("Photos"), notes[1]}, ExitCode::completed, 2,
         nlohmann::json::array({leftOut(1, folder("Photos"), "folder")}), "left out 1 folder (only files are shared): " + folder("Photos")},
        {"23 files", notes, ExitCode::completed, 20,
         nlohmann::json::array({leftOut(20, notes[20], "limit"), leftOut(21, notes[21], "limit"), leftOut(22, notes[22], "limit")}),
         "left out 3 items past the first 20: " + notes[20] + ", " + notes[21] + ", " + notes[22]},
        {"folders do not count against the 20",
         {folder("Photos"), folder("Music"), folder("Work"), notes[0], notes[1], notes[2], notes[3], notes[4], notes[5],
          notes[6], notes[7], notes[8], notes[9], notes[10], notes[11], notes[12], notes[13], notes[14], notes[15],
          notes[16], notes[17], notes[18], notes[19], notes[20]},
         ExitCode::completed, 20,
         nlohmann::json::array({leftOut(0, folder("Photos"), "folder"), leftOut(1, folder("Music"), "folder"),
                                leftOut(2, folder("Work"), "folder"), leftOut(23, notes[20], "limit")}),
         "left out 3 folders (only files are shared): " + folder("Photos") + ", " + folder("Music") + ", " +
             folder("Work") + "; 1 item past the first 20: " + notes[20]},
        {"only a folder", {folder("Music")}, ExitCode::failed, 0, nlohmann::json::array({leftOut(0, folder("Music"), "folder")}),
         "left out 1 folder (only files are shared): " + folder("Music")},
        {"nothing left out", {notes[0]}, ExitCode::completed, 1, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = this->run(c.arguments);
        // Stops the test on a wrong code, because record below needs the batch of a completed
        // share.
        ASSERT_EQ(run.code, c.code) << run.errors;
        if (c.code == ExitCode::completed) {
            EXPECT_EQ(record(run)["files"].size(), c.sharedFiles);
        }
        // The key must be absent when nothing was left out; an empty list would fail here.
        EXPECT_EQ(run.result.contains("leftOut"), !c.leftOut.is_null()) << run.result;
        if (!c.leftOut.is_null()) {
            EXPECT_EQ(run.result["leftOut"], c.leftOut);
        }
        // Compares the whole of stderr, so a share that leaves nothing out has to stay silent.
        EXPECT_EQ(run.errors, c.said.empty() ? "" : "VelkMacShare: " + c.said + "\n");
    }
    // Past three, the line names the first three and counts the rest.
    const std::string line = share_host::leftOutLine(
        {{0, "/a", host_items::LeftOut::Reason::beyondLimit}, {1, "/b", host_items::LeftOut::Reason::beyondLimit},
         {2, "", host_items::LeftOut::Reason::beyondLimit}, {3, "/d", host_items::LeftOut::Reason::beyondLimit},
         {4, "/e", host_items::LeftOut::Reason::beyondLimit}},
        20);
    // Five entries, three named, so 5 - 3 = 2 more. The third has an empty item and is called "a
    // text". The 20 in the line is the limit passed as the second argument.
    EXPECT_EQ(line, "left out 5 items past the first 20: /a, /b, a text and 2 more");
}

TEST_F(HeadlessHostTest, BadUsageStopsBeforeAnythingIsShared) {
    storeVoices(R"([{"slug":"ada","name":"Ada"},{"slug":"bo","name":"Bo"}])");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
    // Each message is a fragment to look for in stderr. With two voices stored a share needs a
    // pick, so the last four rows pass "--pick ada" to leave the item as the one mistake. The
    // first two expect the list of voices on offer.
    const std::vector<Case> cases = {
        {"several voices and no pick", {"https://example.com"}, "", "ada, bo"},
        {"a voice that is not offered", {"--pick", "cy", "https://example.com"}, "", "ada, bo"},
        {"neither a file nor a link", {"--pick", "ada", "no such file"}, "", "no such file"},
        {"an item list that is not JSON", {"--pick", "ada", "--items", "-"}, "[{", "not a JSON array"},
        {"an item list entry of the wrong shape", {"--pick", "ada", "--items", "-"}, R"([{"types":"public.jpeg"}])",
         "item 0"},
        {"an item list file that cannot be read", {"--pick", "ada", "--items", (root.path() / "nope.json").string()}, "",
         "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = this->run(c.arguments, c.input);
        EXPECT_EQ(run.code, ExitCode::badUsage);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_TRUE(run.result.is_null());
    }
    // The cases share one container, so this single look at the end covers them all: not even the
    // inbox folder may have been created.
    EXPECT_FALSE(fs::exists(root.path() / "container" / "share-inbox"));
}

TEST_F(HeadlessHostTest, AContainerThatCannotBeWrittenFailsTheShare) {
    // A plain file where the inbox folder belongs blocks the share even when the tests run as
    // root, whom permission bits would not stop.
    std::ofstream(root.path() / "container" / "share-inbox") << "in the way";
    auto run = this->run({"https://example.com"});
    EXPECT_EQ(run.code, ExitCode::failed);
    EXPECT_EQ(run.result, (nlohmann::json{{"result", "failed"}}));
    // The main application is not opened for a share that did not get through.
    EXPECT_EQ(launcher.opened, 0);
}

// The built program, with the real platform and GIO: it opens the main application through
// its desktop entry when there is one, and completes the share either way.
TEST(VelkMacShareProgramTest, OpensTheMainApplicationWhenItsDesktopEntryExists) {
    testing::TemporaryFolder root;
    auto marker = root.path() / "started";
    auto script = root.path() / "main-app.sh";
    // The temporary stream closes the file at the end of the statement. Linux refuses to run a
    // script that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root.path() / "with" / "applications");
    // Holds no desktop entries. It serves as the data folder of the first share and as
    // XDG_DATA_DIRS for both, which keeps an installed Velk from being found.
    fs::create_directories(root.path() / "without");
    fs::create_directories(root.path() / "tmp");
    std::ofstream(root.path() / "with" / "applications" / "app.velk.mac.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velk\nExec=" << script.string() << "\n";

    // Runs the program through the shell and gives back its JSON. The paths stand in single
    // quotes, so spaces in them do no harm, but a single quote in a path would end the quoting.
    auto share = [&](const std::string& dataHome) {
        std::string command = "env VELK_HOME='" + (root.path() / "home").string() + "' VELK_KEYCHAIN=file TMPDIR='" +
                              (root.path() / "tmp").string() + "' XDG_DATA_HOME='" + dataHome + "' XDG_DATA_DIRS='" +
                              (root.path() / "without").string() + "' '" VELK_SHARE_BINARY "' --headless https://example.com > '" +
                              (root.path() / "out.json").string() + "'";
        // std::system returns a wait status and not the exit code, so it has to be taken apart
        // with the macros.
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return nlohmann::json::parse(testing::readFile(root.path() / "out.json"));
    };

    // The share without an entry goes first: the marker is not removed in between, so the other
    // order would find it already there.
    EXPECT_EQ(share((root.path() / "without").string())["result"], "completed");
    EXPECT_FALSE(fs::exists(marker));

    EXPECT_EQ(share((root.path() / "with").string())["result"], "completed");
    // The program may end before the script has run, so the marker gets up to 600 x 50 ms = 30
    // seconds to appear.
    for (int attempt = 0; attempt < 600 && !fs::exists(marker); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(marker));
}

// A main application that D-Bus activates is opened by a message on the session bus, which
// must leave before the share ends (on a busy machine one in five was lost while GIO's own
// thread was left to send it). Each share gets a bus of its own, which runs the
// application's service file when the message arrives; the entry's own command line does
// nothing.
TEST(VelkMacShareProgramTest, OpensAMainApplicationThatDBusActivates) {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::TemporaryFolder root;
    const auto marker = root.path() / "started";
    const auto script = root.path() / "main-app.sh";
    std::ofstream(script) << "#!/bin/sh\necho started >> '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    for (const char* folder : {"services", "data/applications", "none", "tmp"}) fs::create_directories(root.path() / folder);
    std::ofstream(root.path() / "services" / "app.velk.mac.service")
        << "[D-BUS Service]\nName=app.velk.mac\nExec=" << script.string() << "\n";
    // Exec is /bin/false, so running the entry's command line would leave no marker. The marker
    // can come from the service file alone, which proves that the message reached the bus.
    std::ofstream(root.path() / "data" / "applications" / "app.velk.mac.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velk\nDBusActivatable=true\nExec=/bin/false\n";
    // The one servicedir keeps the bus from starting services installed on the machine, and its
    // socket is placed below root, apart from the user's own session bus.
    std::ofstream(root.path() / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:tmpdir=" << root.path().string() << "</listen><servicedir>"
        << (root.path() / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("share " + std::to_string(attempt));
        // Without this the marker of the round before would let the next one pass at once.
        fs::remove(marker);
        // The numbers are file descriptors: the address goes to standard output and the process id
        // to standard error, each redirected to its own file. With --fork the command returns
        // while the bus runs on, and the id is what later ends it.
        const std::string bus = "dbus-daemon --fork --config-file='" + (root.path() / "bus.conf").string() +
                                "' --print-address=1 --print-pid=2 >'" + (root.path() / "address").string() + "' 2>'" +
                                (root.path() / "pid").string() + "'";
        ASSERT_EQ(std::system(bus.c_str()), 0);
        const std::string address = testing::readFile(root.path() / "address");
        // The printed address ends with a newline, which is cut off before it goes into the
        // variable.
        const std::string command =
            "env DBUS_SESSION_BUS_ADDRESS='" + address.substr(0, address.find('\n')) + "' VELK_HOME='" +
            (root.path() / "home").string() + "' VELK_KEYCHAIN=file TMPDIR='" + (root.path() / "tmp").string() +
            "' XDG_DATA_HOME='" + (root.path() / "data").string() + "' XDG_DATA_DIRS='" + (root.path() / "none").string() +
            "' '" VELK_SHARE_BINARY "' --headless https://example.com > '" + (root.path() / "out.json").string() + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int wait = 0; wait < 100 && !fs::exists(marker); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(fs::exists(marker)) << "the main application was not activated";
        ::kill(std::stoi(testing::readFile(root.path() / "pid")), SIGTERM);
    }
}

// The private copies on a file system of their own (a tmpfs mounted as root), so that the
// hand-off into the container copies every file across and takes long enough to be caught
// half-way.
class SeparateTemporaryDisk {
public:
    // A failed mount does not throw. It leaves a reason for the tests to skip with, as mounting
    // needs privileges that a test run often lacks. The 512 MB leave room for private copies of
    // the fixture's 160 MiB.
    SeparateTemporaryDisk() {
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=512m,mode=0700") != 0)
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    // Runs before folder_ is destroyed, so the file system is gone from the folder by then.
    // MNT_DETACH takes it away even if something there is still in use.
    ~SeparateTemporaryDisk() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SeparateTemporaryDisk(const SeparateTemporaryDisk&) = delete;
    SeparateTemporaryDisk& operator=(const SeparateTemporaryDisk&) = delete;

    // Empty when the mount succeeded; tests look at it before they rely on the disk.
    const std::string& unavailable() const { return reason_; }
    const fs::path& path() const { return folder_.path(); }

private:
    testing::TemporaryFolder folder_;
    bool mounted_ = false;
    std::string reason_;
};

// Starts the real program on files big enough for the hand-off to be seen in progress, and watches
// the container from outside. The disk holds the private copies and root the container, so files
// cannot simply be renamed from one to the other.
class InterruptedShareTest : public ::testing::Test {
protected:
    // Exactly as many files as one share takes, so none is left out.
    static constexpr int fileCount = 20;

    InterruptedShareTest() {
        fs::create_directories(root.path() / "shared");
        fs::create_directories(root.path() / "nothing");
        for (int index = 0; index < fileCount; ++index) {
            auto file = root.path() / "shared" / ("part-" + std::to_string(index) + ".dat");
            // 8 << 20 bytes is 8 MiB, so the 20 files come to 160 MiB. Each is filled with its own
            // letter, 'a' for the first to 't' for the last.
            std::ofstream(file, std::ios::binary) << std::string(8 << 20, static_cast<char>('a' + index));
            items.push_back(file.string());
        }
    }

    // Starts VelkMacShare --headless on `arguments`, its output in a file.
    pid_t start(const std::vector<std::string>& arguments) {
        std::vector<std::string> environment = {
            "VELK_HOME=" + (root.path() / "home").string(),
            "VELK_KEYCHAIN=file",
            "TMPDIR=" + disk.path().string(),
            "XDG_DATA_HOME=" + (root.path() / "nothing").string(),
            "XDG_DATA_DIRS=" + (root.path() / "nothing").string()};
        // Added before envp is filled below, as its pointers refer to these strings.
        for (std::string& setting : velk::testing::sanitizerSettings()) environment.push_back(std::move(setting));
        std::vector<std::string> all = {VELK_SHARE_BINARY, "--headless"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string output = (root.path() / "out.json").string();
        // The argument lists and the output path are built before the fork, so the child has
        // nothing left to allocate and goes straight to open, dup2 and execve.
        pid_t child = ::fork();
        if (child == 0) {
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit ends the child without running the test program's exit handlers or flushing
            // its copied buffers. 127 is the shell's code for a command that could not be run.
            if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // The caller has to wait for the child; nothing here reaps it.
        return child;
    }

    // The files of the batches being put together or handed off, in the container.
    int batchFiles() const {
        int count = 0;
        // Both folders are counted because a batch may be in either when the look is taken. Names
        // with a leading dot are passed over, and a folder that does not exist yet adds 0.
        for (const char* folder : {".share-staging", "share-inbox"}) {
            for (const std::string& batch : entriesOf(container / folder))
                for (const std::string& file : entriesOf(container / folder / batch))
                    if (!file.starts_with(".")) ++count;
        }
        return count;
    }

    // Runs a share of the 20 files and sends `signal` once the hand-off has moved a few of
    // them and not all: the wait status, or empty when the hand-off was never caught half-way.
    std::optional<int> interruptHandOff(int signal) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            pid_t child = start(items);
            bool sent = false;
            int status = 0;
            for (;;) {
                // Checked before the folders, so that a child that has ended is not sent a signal.
                // Until this call reaps it, its process id cannot pass to another process.
                if (::waitpid(child, &status, WNOHANG) == child) break;
                int moved = batchFiles();
                // From 2 to 19 files the hand-off is under way and unfinished. After the signal
                // the loop goes on until the child has ended, without sending a second one.
                if (!sent && moved >= 2 && moved < fileCount) {
                    ::kill(child, signal);
                    sent = true;
                }
                // The look is repeated far more often than in the other waits, because the
                // hand-off may last just a moment.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // The status may still be that of a normal exit if the share finished before the
            // signal took effect, so the tests check how it ended.
            if (sent) return status;
            // The whole hand-off slipped through between two looks: start again.
            fs::remove_all(container / "share-inbox");
        }
        return std::nullopt;
    }

    // Lists a folder that another process may be changing. Errors end the listing instead of
    // throwing, and a missing folder gives the same empty list as an empty one, so the tests
    // accept either as nothing left.
    std::vector<std::string> entriesOf(const fs::path& folder) const {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
            names.push_back(entry->path().filename().string());
        return names;
    }

    testing::TemporaryFolder root;
    SeparateTemporaryDisk disk;
    // Built from root, as temporary is from disk, so both have to stay below those two.
    const fs::path container = root.path() / "home" / "containers" / identifiers::applicationGroup();
    // The program's private folder inside TMPDIR carries the user's id: for root it is "velk-0".
    const fs::path temporary = disk.path() / ("velk-" + std::to_string(::geteuid()));
    std::vector<std::string> items;
};

// Told to end during a 20-file hand-off, the share abandons the batch: nothing reaches the
// inbox, the half-built batch and the private copies are removed, and the process ends by
// the signal it got.
TEST_F(InterruptedShareTest, AShareToldToEndMidHandOffLeavesNothing) {
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    // Both signals use the same folders, so files left by the SIGTERM round would be counted
    // during the SIGINT round.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        auto status = interruptHandOff(signal);
        ASSERT_TRUE(status) << "the hand-off was never caught half-way";
        // The share has to die of the signal itself. Catching it, cleaning up and then exiting
        // with a code would not pass.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
        EXPECT_EQ(entriesOf(container / "share-inbox"), std::vector<std::string>{});
        EXPECT_EQ(entriesOf(container / ".share-staging"), std::vector<std::string>{});
        EXPECT_EQ(entriesOf(temporary), std::vector<std::string>{});
    }
}

// Killed outright, the share cannot clean up: the inbox still gets nothing, and the next
// share removes the half-built batch.
TEST_F(InterruptedShareTest, WhatAKilledShareLeftIsRemovedByTheNextShare) {
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    auto status = interruptHandOff(SIGKILL);
    ASSERT_TRUE(status) << "the hand-off was never caught half-way";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    EXPECT_EQ(entriesOf(container / "share-inbox"), std::vector<std::string>{});
    // The half-built batch is still there, which shows that the kill landed in the middle and that
    // the next share has something to remove.
    EXPECT_EQ(entriesOf(container / ".share-staging").size(), 1u);

    // A single link is enough: the removal must not depend on the new share having files.
    pid_t next = start({"https://example.com/next"});
    int nextStatus = 0;
    ASSERT_EQ(::waitpid(next, &nextStatus, 0), next);
    ASSERT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0) << testing::readFile(root.path() / "out.json");
    EXPECT_EQ(entriesOf(container / ".share-staging"), std::vector<std::string>{});
    auto batches = entriesOf(container / "share-inbox");
    // One batch, and its text is the new link: the killed share was cleared away and not completed
    // late.
    ASSERT_EQ(batches.size(), 1u);
    auto handoff = nlohmann::json::parse(testing::readFile(container / "share-inbox" / batches.front() / "handoff.json"));
    EXPECT_EQ(handoff["text"], "https://example.com/next");
}

}  // namespace
}  // namespace velk::share
