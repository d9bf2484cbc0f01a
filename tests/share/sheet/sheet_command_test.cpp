/*
 * Checks how the sheet's command line is split into drawing options and host options, then drives
 * run() through whole renders. The render test keeps one temporary folder, fake contract and
 * options object for four runs in a row: a good picture, missing texts, an unwritable target and
 * an unknown voice. The runs build on each other, since the options are changed before the last
 * one and the first one's error stream is used again there. Exit code, standard output, standard
 * error and files on disk are each examined where they matter.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/linux/linux_file_system.h"
#include "share/linux/jpeg_data.h"
#include "share/sheet/sheet_command.h"
#include "tests/share/sheet/sheet_fixture.h"

namespace velk::share {
namespace {

TEST(SheetCommand, ParsesDrawingOptionsBesideTheHostsOwn) {
    share_host::Options picked;
    picked.pick = "scout";
    picked.items = {"a.jpg"};
    // After "--" even "--render" is an ordinary item, so the drawing options expected for this
    // case stay at their defaults.
    share_host::Options endOfOptions;
    endOfOptions.items = {"--render", "x.png"};
    struct Case {
        std::vector<std::string> arguments;
        sheet_command::Arguments expected;
    };
    const std::vector<Case> cases = {
        {{"--render", "out.png", "--dark", "--pick", "scout", "a.jpg"}, {picked, {"out.png", true}}},
        {{"--", "--render", "x.png"}, {endOfOptions, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        auto parsed = sheet_command::parseArguments(c.arguments);
        ASSERT_TRUE(std::holds_alternative<sheet_command::Arguments>(parsed));
        EXPECT_EQ(std::get<sheet_command::Arguments>(parsed), c.expected);
    }
    // In turn: a missing file name, an empty one, --dark combined with --headless, --render
    // combined with --headless, and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {"--render"}, {"--render", ""}, {"--headless", "--dark"}, {"--render", "x.png", "--headless"}, {"--frobnicate"}};
    for (const auto& arguments : bad) {
        SCOPED_TRACE(arguments.back());
        EXPECT_TRUE(std::holds_alternative<share_host::UsageError>(sheet_command::parseArguments(arguments)));
    }
}

// The --render path as the program runs it: items from the command line, a tap on a voice
// during loading, the picture written, the request cancelled and nothing handed off.
TEST(SheetCommand, RenderWritesThePictureAndReportsTheRequestCancelled) {
    // Qt allows one application object per process, so the shared offscreen one is set up before
    // anything else here uses Qt.
    testing::ensureApplication();
    testing::TemporaryFolder folder;
    testing::FakeContract contract;
    contract.storage.container = folder.path() / "container";
    const std::string voices = R"([{"slug":"velk","name":"Velk"},{"slug":"scout","name":"Scout"}])";
    // The voices are stored as JSON bytes under the settings key; their order, velk then scout,
    // returns in the usage message checked at the end.
    contract.storage.settings.values[std::string(settings_keys::shareVoices)] = Bytes(voices.begin(), voices.end());
    testing::FakeLanguages languages;
    const sheet_strings::SheetTexts texts(VELK_SHARE_TEXTS_DIR, contract.ports(), languages);
    LinuxFileSystem files(folder.path());
    VipsImageConverter images;
    testing::RecordingLauncher launcher;

    share_host::Options options;
    options.pick = "scout";
    options.items = {"https://example.com/tide-tables"};
    // A picture from before is replaced whole.
    const auto png = folder.path() / "sheet.png";
    // Text that is no image: if any of it stayed at the front of the file, reading the picture
    // back below would fail.
    std::ofstream(png) << "an older picture";
    int argc = 1;
    char name[] = "VelkMacShare";
    char* argv[] = {name, nullptr};
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const auto code = sheet_command::run(argc, argv, options, {png, true}, {contract.ports(), files, images, launcher},
                                         texts, in, out, err);

    EXPECT_EQ(code, share_host::ExitCode::cancelled);
    // Comparing parsed JSON ignores spacing and key order, while parse() throws on extra text, so
    // standard output must hold this one document and nothing else.
    EXPECT_EQ(nlohmann::json::parse(out.str()),
              (nlohmann::json{{"result", "cancelled"}, {"error", {{"domain", "NSCocoaErrorDomain"}, {"code", 3072}}}}));
    EXPECT_EQ(err.str(), "");
    const QImage picture(QString::fromStdString(png.string()));
    // Two voices at 36 each on top of a fixed 84 make a height of 156.
    ASSERT_EQ(picture.size(), QSize(300, 84 + 36 * 2));
    // The dark background near the corner: the components come to 20, 19 and 17 of 255, and
    // pixelIs() allows each to be off by one and records the failure itself.
    testing::pixelIs(picture.convertToFormat(QImage::Format_RGB32), 1, 1, testing::rgb(0.078, 0.075, 0.067));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "container" / "share-inbox"));
    EXPECT_EQ(launcher.opened, 0);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".sheet.png")) << entry.path() << " was left behind";
    }

    // Without its texts the sheet still draws, showing their keys, and says where it looked.
    const sheet_strings::SheetTexts noTexts(folder.path() / "no-texts", contract.ports(), languages);
    std::ostringstream keysOut;
    std::ostringstream keysErr;
    EXPECT_EQ(sheet_command::run(argc, argv, options, {png, false}, {contract.ports(), files, images, launcher}, noTexts,
                                 in, keysOut, keysErr),
              share_host::ExitCode::cancelled);
    EXPECT_NE(keysErr.str().find("the sheet's texts are not in " + (folder.path() / "no-texts").string()),
              std::string::npos)
        << keysErr.str();
    EXPECT_TRUE(QImage(QString::fromStdString(png.string())).size().isValid());

    // A picture that cannot be written fails the render and leaves nothing.
    std::ostringstream failedOut;
    std::ostringstream failedErr;
    // The parent folder does not exist, and the run must neither succeed nor create it.
    const auto missing = folder.path() / "missing" / "sheet.png";
    EXPECT_EQ(sheet_command::run(argc, argv, options, {missing, false}, {contract.ports(), files, images, launcher}, texts,
                                 in, failedOut, failedErr),
              share_host::ExitCode::failed);
    EXPECT_NE(failedErr.str().find("cannot write the picture"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));

    // A voice that is not offered is bad usage, reported before anything is drawn.
    options.pick = "nobody";
    std::ostringstream none;
    EXPECT_EQ(sheet_command::run(argc, argv, options, {png, false}, {contract.ports(), files, images, launcher}, texts, in,
                                 none, err),
              share_host::ExitCode::badUsage);
    EXPECT_EQ(none.str(), "");
    // This stream was checked to be empty after the first run and the runs between wrote to their
    // own, so the list of offered voices found here comes from this run.
    EXPECT_NE(err.str().find("velk, scout"), std::string::npos);
}

}  // namespace
}  // namespace velk::share
