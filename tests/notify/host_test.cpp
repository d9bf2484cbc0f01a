// VelkMacNotify end to end: the real executable against velk-service on its sample data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/identifiers.h"
#include "common/linux/plist_codec.h"
#include "tests/support/fake_platform.h"
#include "tests/support/child_environment.h"
#include "tests/support/velk_service_process.h"

namespace velk::notify {
namespace {

using testing::TemporaryFolder;
using testing::VelkServiceProcess;

// exitCode stays -1 unless the shell ended normally, so a run that was cut off cannot pass for a 0
// or a 2.
struct HostRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty. Binary mode keeps the bytes exact for the
// comparisons on raw output.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Gives each test its own service process and a home folder that leads the executable to it: the
// preferences hold the service's address, the file keychain its token. A test then calls run() for
// the raw result, or delivered() when it expects success and wants the output parsed.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        VelkServiceProcess::copySampleData(data.path());
        const auto stalled = data.path() / "api/velk/v1/turns/run-stalled";
        std::filesystem::create_directories(stalled);
        // This turn sends one piece of text and then stalls without an end, so a short deadline
        // passes while its stream is still open.
        std::ofstream(stalled / "stream.sse") << "event: text\ndata: {\"delta\":\"Too late.\"}\n#stall 20000\n";
        // The service starts once its data is complete, and before the preferences are written,
        // because its base URL is known only from the running process.
        service = std::make_unique<VelkServiceProcess>(VelkServiceProcess::Options{.dataDir = data.path(), .token = token});

        const auto preferences = home.path() / "preferences";
        std::filesystem::create_directories(preferences);
        std::ofstream(preferences / (identifiers::applicationGroup() + ".plist"), std::ios::binary)
            << plist_codec::encodeBinary(PropertyDictionary{{"velk.base", service->baseURL()}});
        // The same token the service was started with, so that requests arrive authorized. The
        // path is made of access group, service and account, and the file is open to its owner
        // alone.
        const auto item = home.path() / "keychain" / identifiers::keychainAccessGroup() / identifiers::keychainService();
        std::filesystem::create_directories(item);
        std::ofstream(item / identifiers::keychainAccount()) << token;
        ::chmod((item / identifiers::keychainAccount()).c_str(), 0600);
    }

    // Runs the executable once and waits for it. The payload goes through a file, so quotes, odd
    // bytes and a megabyte of text never meet the shell. arguments and lang are put into the
    // command unquoted: "--deadline 2" splits into two words, and a value with shell characters
    // would be interpreted.
    HostRun run(const std::string& payload, const std::string& arguments = "", const std::string& lang = "en_US.UTF-8") {
        const auto in = scratch.path() / "in.json";
        const auto out = scratch.path() / "out.json";
        const auto err = scratch.path() / "err.txt";
        std::ofstream(in, std::ios::binary) << payload;
        // `timeout` ends a run that hangs, so that a hang fails the test instead of stalling it.
        const std::string command = "env -i VELK_HOME='" + home.path().string() + "' VELK_KEYCHAIN=file" +
                                    testing::sanitizerSettingsForShell() + " LANG=" + lang +
                                    " /usr/bin/timeout -s KILL 30 '" VELK_NOTIFY_BINARY "' " + arguments + " < '" +
                                    in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
        const int status = std::system(command.c_str());
        // system() returns a wait status, not an exit code, hence the unpacking.
        return HostRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }

    // Runs a payload that must be delivered: exit code 0 and output ending in a line break. The
    // checks are EXPECT, since ASSERT cannot be used in a function that returns a value. Parsing
    // is told not to throw, so broken output comes back as a discarded value.
    nlohmann::json delivered(const std::string& payload, const std::string& arguments = "",
                             const std::string& lang = "en_US.UTF-8") {
        HostRun result = run(payload, arguments, lang);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(result.out.ends_with('\n'));
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    const std::string token = "host-test-token";
    TemporaryFolder data;
    TemporaryFolder home;
    TemporaryFolder scratch;
    // Declared last and so destroyed first, while the data folder it serves from still exists.
    std::unique_ptr<VelkServiceProcess> service;
};

TEST_F(Host, DeliversTheFinishedTurnAsAMessageFromTheAssistant) {
    const std::string payload =
        R"({"aps":{"alert":{"title":"%@ replied","body":"Velk has an answer"},"thread-id":"t1","mutable-content":1},)"
        R"("velk":{"kind":"done","run_id":"run-7f3a2c","bot":"mia","bot_name":"Mia"}})";
    nlohmann::json out = delivered(payload);
    // Nothing fills %@ here, so it goes together with the space after it. The subtitle gets a copy
    // of the finished title, not of the one in the payload.
    EXPECT_EQ(out["title"], "replied");
    EXPECT_EQ(out["subtitle"], "replied");
    EXPECT_EQ(out["body"], "I moved the launch review to Thursday at 10:00 and told the team.");
    EXPECT_EQ(out["categoryIdentifier"], "");
    EXPECT_EQ(out["threadIdentifier"], "t1");
    EXPECT_EQ(out["userInfo"], nlohmann::json::parse(payload));
    EXPECT_EQ(out["communication"]["sender"]["handle"], "mia");
    EXPECT_EQ(out["communication"]["sender"]["handleType"], "unknown");
    EXPECT_FALSE(out["communication"]["sender"].contains("image"));
    EXPECT_EQ(out["communication"]["direction"], "incoming");

    const std::vector<testing::LoggedRequest> requests = service->requests();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/api/velk/v1/turns/run-7f3a2c/stream");
    EXPECT_EQ(requests.back().query, "after=0");
    EXPECT_TRUE(requests.back().authorized);
    EXPECT_EQ(requests.back().accept, "text/event-stream");
}

TEST_F(Host, FormatsTheCardAmountInTheUsersLocale) {
    const std::string payload =
        R"({"aps":{"alert":"Approve a payment"},"velk":{"kind":"last_step","card":"approve_card","matter_id":"matter-42"}})";
    // LANG sets only the number format here: the amount is written the German way, with a comma, a
    // no-break space and the euro sign behind it, while the sentence stays English.
    nlohmann::json out = delivered(payload, "", "de_DE.UTF-8");
    EXPECT_EQ(out["title"], "Approve 89,5\xC2\xA0\xE2\x82\xAC at Ticketbox");
    EXPECT_EQ(out["body"], "Pay with Visa ending 4242");
    EXPECT_FALSE(out.contains("communication"));
}

TEST_F(Host, DeliversTheContentAsItStoodWhenTheDeadlinePasses) {
    const std::string payload =
        R"({"aps":{"alert":{"title":"%@ %@ done","subtitle":"s","body":"as sent"},"category":"C"},)"
        R"("velk":{"kind":"done","run_id":"run-stalled"}})";
    // Passing the deadline is no error: the exit code is still 0. Both %@ are removed from the
    // title, and the piece of text already streamed does not get into the body.
    nlohmann::json out = delivered(payload, "--deadline 0.5");
    EXPECT_EQ(out["title"], "done");
    EXPECT_EQ(out["subtitle"], "s");
    EXPECT_EQ(out["body"], "as sent");
    EXPECT_EQ(out["categoryIdentifier"], "C");
}

TEST_F(Host, RefusesInputThatIsNotAJSONObjectAndBadArguments) {
    // An array, no input, a cut-off object, a bare text and a byte that is not UTF-8: each must
    // give code 2, nothing on standard output and exactly one line of explanation.
    for (const char* input : {"[1,2]", "", "{\"aps\":", "\"text\"", "{\"a\":\"\xFF\"}"}) {
        SCOPED_TRACE(input);
        HostRun result = run(input);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    }
    // A missing value, a negative one, a word, an unknown option and two values over the limit.
    // 86400.5 is refused and 86400 accepted below, which pins the limit from both sides.
    for (const char* arguments : {"--deadline", "--deadline -1", "--deadline soon", "--verbose", "--deadline 1e10",
                                  "--deadline 86400.5"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(run("{}", arguments).exitCode, 2);
    }
    // The longest deadline is still a deadline; nothing to fetch delivers at once.
    EXPECT_EQ(run("{}", "--deadline 86400").exitCode, 0);
}

TEST_F(Host, RefusesAPayloadOverItsLimitAndReadsOneUpToIt) {
    constexpr std::size_t limit = 1 << 20;
    const std::string start = R"({"aps":{"alert":{"title":"%@ x","body":")";
    // velk is a text instead of a dictionary, so there is nothing to fetch and only the size is
    // tested.
    const std::string end = R"("}},"velk":"not a dictionary"})";
    // The filler makes up the difference, so that the payload is exactly 1048576 bytes long.
    const std::string fits = start + std::string(limit - start.size() - end.size(), 'b') + end;
    ASSERT_EQ(fits.size(), limit);
    nlohmann::json out = delivered(fits);
    EXPECT_EQ(out["title"], "x");
    EXPECT_EQ(out["body"].get<std::string>().size(), limit - start.size() - end.size());

    // One more b gives 1048577 bytes, which must be refused rather than cut short.
    HostRun refused = run(start + std::string(limit - start.size() - end.size() + 1, 'b') + end);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
}

TEST_F(Host, ReadsAPayloadWhateverItHoldsInMembersNotRead) {
    const std::string payload = "\xEF\xBB\xBF" R"({"aps":{"alert":{"title":"T","body":"B"},"trace":1e400},)"
                                R"("velk":{"kind":"own_reach","number":"+1 555","id":123456789012345678901234567890}})";
    // The raw output is searched instead of parsed, because parsing would hide what is tested:
    // 1e400 is beyond a double, and the long id would lose digits as one.
    HostRun result = run(payload);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Passed on as it came: the numbers keep their spelling.
    EXPECT_NE(result.out.find(R"("trace":1e400)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(R"("id":123456789012345678901234567890)"), std::string::npos) << result.out;
    // The byte order mark is accepted in front of the input but not passed on.
    EXPECT_EQ(result.out.find("\xEF\xBB\xBF"), std::string::npos);
    // own_reach puts the number in front of the body, parted by a middle dot.
    EXPECT_NE(result.out.find("\"body\":\"+1 555 \xC2\xB7 B\""), std::string::npos) << result.out;
}

TEST_F(Host, AnAvatarThatIsNoSmallRegularFileMeansNoPictureAndTheDeadlineHolds) {
    const auto container = home.path() / "containers" / identifiers::applicationGroup();
    std::filesystem::create_directories(container);
    const auto avatar = container / "avatar-mia.png";
    const std::string payload = R"({"aps":{"alert":{"title":"T","body":"B"}},)"
                                R"("velk":{"kind":"own_reach","bot":"mia","bot_name":"Mia"}})";
    const auto regular = scratch.path() / "picture.png";
    std::ofstream(regular, std::ios::binary) << "\x89PNG picture";
    // Each make puts something other than a small regular file at the avatar's path. Opening a
    // FIFO for reading normally blocks until a writer comes, and none ever does here, so a
    // careless open would hang. The link shows that its target counts, not just the entry in the
    // folder. The large file is 8388609 bytes, one over 8 MiB.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a directory", [&] { std::filesystem::create_directory(avatar); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(avatar.c_str(), 0600), 0); }},
        {"over the limit", [&] { std::ofstream(avatar, std::ios::binary) << std::string((8 << 20) + 1, 'p'); }},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(scratch.path() / "fifo", avatar);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, whether file, directory or FIFO. Of a link only the
        // link itself is removed.
        std::filesystem::remove_all(avatar);
        // A failed ASSERT inside make leaves only the lambda, so the loop would still go on with
        // this case.
        c.make();
        const auto started = std::chrono::steady_clock::now();
        HostRun result = run(payload, "--deadline 2");
        // Leaves three seconds beyond the deadline for starting and ending the process.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        nlohmann::json out = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(out.contains("communication")) << result.out;
        EXPECT_EQ(out["communication"]["sender"]["displayName"], "Mia");
        EXPECT_FALSE(out["communication"]["sender"].contains("image"));
    }
    // The counter-check: the same payload with a regular file does get a picture, so the cases
    // above did not fail merely because of a wrong name or folder.
    std::filesystem::remove_all(avatar);
    std::filesystem::copy_file(regular, avatar);
    EXPECT_TRUE(delivered(payload)["communication"]["sender"].contains("image"));
}

TEST_F(Host, KeepsTheNotificationWhenMembersHaveTheWrongTypes) {
    const std::string payload =
        R"({"aps":{"alert":{"title":1,"body":["b"]},"category":{},"thread-id":2},)"
        R"("velk":{"kind":["done"],"run_id":{},"bot":7,"bot_name":null,"day":1,"triage":[],"original_id":3}})";
    // A member of the wrong type is read as if it were absent, and the notification is still
    // delivered.
    nlohmann::json out = delivered(payload);
    EXPECT_EQ(out["title"], "");
    EXPECT_EQ(out["body"], "");
    EXPECT_EQ(out["categoryIdentifier"], "");
}

}  // namespace
}  // namespace velk::notify
