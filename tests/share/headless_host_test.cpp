#include "share/host/headless_host.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/linux/linux_file_system.h"
#include "tests/share/share_fakes.h"
#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using share_host::ExitCode;
using share_host::Options;

TEST(HeadlessHostArgumentsTest, ParsesTheHostContract) {
    auto parsed = share_host::parseArguments(
        {"--headless", "--pick", "ada", "--items", "-", "photo.jpg", "--cancel", "https://example.com", "--", "--odd"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    Options expected{true, "ada", true, "-", {"photo.jpg", "https://example.com", "--odd"}};
    EXPECT_EQ(std::get<Options>(parsed), expected);

    for (const auto& bad : std::vector<std::vector<std::string>>{{"--pick"}, {"--items"}, {"--colour", "red"}}) {
        SCOPED_TRACE(bad.front());
        EXPECT_TRUE(std::holds_alternative<share_host::UsageError>(share_host::parseArguments(bad)));
    }
}

class HeadlessHostTest : public ::testing::Test {
protected:
    HeadlessHostTest() {
        fs::create_directories(root.path() / "container");
        fs::create_directories(root.path() / "tmp");
        fs::create_directories(root.path() / "shared");
        contract.storage.container = root.path() / "container";
    }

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
        auto options = std::get<Options>(share_host::parseArguments(arguments));
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        auto code = share_host::runHeadless(options, {contract.ports(), files, launcher}, in, out, err);
        nlohmann::json result = out.str().empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(out.str());
        return Run{code, result, err.str()};
    }

    nlohmann::json record(const Run& run) {
        return nlohmann::json::parse(testing::readFile(fs::path(run.result["batch"].get<std::string>()) / "handoff.json"));
    }

    testing::TemporaryFolder root;
    testing::FakeContract contract;
    LinuxFileSystem files{root.path() / "tmp"};
    testing::RecordingLauncher launcher;
};

TEST_F(HeadlessHostTest, SharesFilesAndLinksFromTheCommandLine) {
    auto photo = root.path() / "shared" / "Urlaub am Meer – Müller.HEIC";
    testing::makeHEIC(photo, 64, 48);

    auto run = this->run({photo.string(), "https://example.com/page?a=1"});

    EXPECT_EQ(run.code, ExitCode::completed);
    EXPECT_EQ(run.result["result"], "completed");
    auto batch = fs::path(run.result["batch"].get<std::string>());
    EXPECT_EQ(batch.parent_path(), root.path() / "container" / "share-inbox");
    auto handoff = record(run);
    EXPECT_EQ(handoff["bot"], "velk");
    EXPECT_EQ(handoff["text"], "https://example.com/page?a=1");
    ASSERT_EQ(handoff["files"].size(), 1u);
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
    ASSERT_EQ(handoff["files"].size(), 2u);
    EXPECT_EQ(handoff["files"][0]["path"], "0.pdf");
    EXPECT_EQ(handoff["files"][0]["name"], "Tax return 2024");
    EXPECT_FALSE(handoff["files"][0].contains("preview"));
    EXPECT_EQ(handoff["files"][1]["path"], "1.jpg");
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
        {"nothing usable", {"--pick", "ada", (root.path() / "shared" / "a folder").string()}, ExitCode::failed,
         {{"result", "failed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = this->run(c.arguments);
        EXPECT_EQ(run.code, c.code) << run.errors;
        if (c.code == ExitCode::completed) EXPECT_EQ(record(run)["bot"], "bo");
        else EXPECT_EQ(run.result, c.result);
    }
}

TEST_F(HeadlessHostTest, BadUsageStopsBeforeAnythingIsShared) {
    storeVoices(R"([{"slug":"ada","name":"Ada"},{"slug":"bo","name":"Bo"}])");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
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
    EXPECT_FALSE(fs::exists(root.path() / "container" / "share-inbox"));
}

TEST_F(HeadlessHostTest, AContainerThatCannotBeWrittenFailsTheShare) {
    std::ofstream(root.path() / "container" / "share-inbox") << "in the way";
    auto run = this->run({"https://example.com"});
    EXPECT_EQ(run.code, ExitCode::failed);
    EXPECT_EQ(run.result, (nlohmann::json{{"result", "failed"}}));
    EXPECT_EQ(launcher.opened, 0);
}

// The built program, with the real platform and GIO: it opens the main application through
// its desktop entry when there is one, and completes the share either way.
TEST(VelkMacShareProgramTest, OpensTheMainApplicationWhenItsDesktopEntryExists) {
    testing::TemporaryFolder root;
    auto marker = root.path() / "started";
    auto script = root.path() / "main-app.sh";
    std::ofstream(script) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root.path() / "with" / "applications");
    fs::create_directories(root.path() / "without");
    fs::create_directories(root.path() / "tmp");
    std::ofstream(root.path() / "with" / "applications" / "app.velk.mac.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velk\nExec=" << script.string() << "\n";

    auto share = [&](const std::string& dataHome) {
        std::string command = "env VELK_HOME='" + (root.path() / "home").string() + "' VELK_KEYCHAIN=file TMPDIR='" +
                              (root.path() / "tmp").string() + "' XDG_DATA_HOME='" + dataHome + "' XDG_DATA_DIRS='" +
                              (root.path() / "without").string() + "' '" VELK_SHARE_BINARY "' --headless https://example.com > '" +
                              (root.path() / "out.json").string() + "'";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return nlohmann::json::parse(testing::readFile(root.path() / "out.json"));
    };

    EXPECT_EQ(share((root.path() / "without").string())["result"], "completed");
    EXPECT_FALSE(fs::exists(marker));

    EXPECT_EQ(share((root.path() / "with").string())["result"], "completed");
    for (int attempt = 0; attempt < 600 && !fs::exists(marker); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace velk
