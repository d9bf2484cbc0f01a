/*
 * Checks the way from a NotificationContent to a Notify call on a session bus. Some tests call
 * fromContent and decodeAvatar directly and look at the resulting DesktopNotification. The others
 * use the Posting fixture, which starts a private bus with a recording server, then posts either
 * by running the notify binary as a child process or by calling postToSessionBus in this process.
 * Recorded calls are read as soon as the poster is done, without waiting, so these tests count on
 * a post having reached the server by then.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "common/identifiers.h"
#include "notify/desktop/avatar_image.h"
#include "notify/desktop/bus_poster.h"
#include "notify/desktop/desktop_notification.h"
#include "tests/notify/desktop/recording_notification_server.h"
#include "tests/support/fake_platform.h"
#include "tests/support/child_environment.h"

namespace velk::notify::desktop {
namespace {

using testing::PrivateBus;
using testing::RecordingNotificationServer;
using velk::testing::TemporaryFolder;

// A PNG drawn at run time: `width` × `height`, opaque red.
Bytes redPicture(int width, int height) {
    // A libvips that cannot start yields empty bytes instead of an error, so a test that depends
    // on a real picture has to check for that itself.
    if (VIPS_INIT("post-test") != 0) return {};
    // new_from_image keeps the size and the 8-bit format of the black image but takes its band
    // count from the vector: four values give red, green, blue and alpha.
    vips::VImage red = vips::VImage::black(width, height).new_from_image(std::vector<double>{255, 0, 0, 255});
    // The interpretation is inherited from the one-band black image, so it has to be set to sRGB
    // before four bands are written as a colour PNG.
    red = red.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    VipsBlob* blob = red.pngsave_buffer();
    std::size_t size = 0;
    // The pointer belongs to the blob, so the bytes are copied out before the blob's reference is
    // dropped.
    const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
    Bytes bytes(data, data + size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// Leaves `communication` unset, which makes the content a plain notification; tests that want a
// message attach a sender afterwards.
NotificationContent texts(std::string title, std::string subtitle, std::string body, std::string category = {}) {
    NotificationContent content;
    content.title = std::move(title);
    content.subtitle = std::move(subtitle);
    content.body = std::move(body);
    content.categoryIdentifier = std::move(category);
    return content;
}

// Subtitle and body are joined by a line break when both are there: "S" and "B" give "S\nB", while
// one alone stands without a stray break.
TEST(DesktopNotification, TakesTheDeliveredTexts) {
    struct Case {
        const char* what;
        NotificationContent content;
        std::string body;
        std::string category;
    };
    const Case cases[] = {
        {"subtitle and body on two lines", texts("T", "S", "B", "VELK_X"), "S\nB", "VELK_X"},
        {"body alone", texts("T", "", "B"), "B", ""},
        {"subtitle alone", texts("T", "S", ""), "S", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopNotification made = fromContent(c.content, &decodeAvatar);
        EXPECT_EQ(made.appName, "Velk");
        EXPECT_EQ(made.summary, "T");
        EXPECT_EQ(made.body, c.body);
        EXPECT_EQ(made.velkCategory, c.category);
        EXPECT_EQ(made.category, "") << "only a message has a standard category";
        EXPECT_EQ(made.desktopEntry, identifiers::mainApplication());
        EXPECT_FALSE(made.image);
    }
}

// The longer side comes down to avatarSide and the 2:1 shape is kept, so 512 × 256 ends as
// avatarSide × avatarSide / 2. Rows are packed: four bytes a pixel and no padding at the end.
TEST(DesktopNotification, AMessageCarriesTheSendersPictureScaledDown) {
    NotificationContent content = texts("Mia", "", "Done.");
    content.communication.emplace();
    content.communication->sender.handle = "mia";
    content.communication->sender.image = redPicture(512, 256);
    const DesktopNotification made = fromContent(content, &decodeAvatar);
    ASSERT_TRUE(made.image);
    EXPECT_EQ(made.image->width, avatarSide);
    EXPECT_EQ(made.image->height, avatarSide / 2);
    EXPECT_EQ(made.image->channels, 4);
    EXPECT_TRUE(made.image->hasAlpha);
    EXPECT_EQ(made.image->rowstride, avatarSide * 4);
    EXPECT_EQ(Bytes(made.image->pixels.begin(), made.image->pixels.begin() + 4), (Bytes{255, 0, 0, 255}));

    // A picture that is no image is left out, the texts still go.
    content.communication->sender.image = Bytes{'n', 'o', 't'};
    EXPECT_FALSE(fromContent(content, &decodeAvatar).image);
}

class Posting : public ::testing::Test {
protected:
    void SetUp() override {
        // Both constructors throw when there is no usable bus. Skipping here keeps the test body
        // from running with null pointers and does not count as a failure on a machine without
        // dbus-daemon.
        try {
            bus_ = std::make_unique<PrivateBus>();
            server_ = std::make_unique<RecordingNotificationServer>(bus_->address());
        } catch (const std::exception& error) {
            GTEST_SKIP() << "no private D-Bus here: " << error.what();
        }
    }

    struct Run {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // VelkMacNotify on `payload` with a clean environment and the given bus address.
    Run notify(const std::string& payload, const std::string& arguments, const std::string& busAddress) {
        // The same three files serve each call and are overwritten, so a Run holds the texts
        // themselves and a test can compare two runs.
        const auto in = scratch_.path() / "in.json";
        const auto out = scratch_.path() / "out.json";
        const auto err = scratch_.path() / "err.txt";
        // The temporary stream is closed at the end of this statement, so the payload is
        // completely on disk before the child opens it.
        std::ofstream(in, std::ios::binary) << payload;
        // env -i drops the inherited environment, leaving the variables named here. `arguments`
        // stays unquoted so that an empty string adds no argument at all; the quoted values must
        // not contain a single quote themselves.
        const std::string command = "env -i VELK_HOME='" + scratch_.path().string() + "' VELK_KEYCHAIN=file" +
                                    velk::testing::sanitizerSettingsForShell() + " DBUS_SESSION_BUS_ADDRESS='" + busAddress + "' '" VELK_NOTIFY_BINARY "' " +
                                    arguments + " < '" + in.string() + "' > '" + out.string() + "' 2> '" +
                                    err.string() + "'";
        // std::system returns once the shell has ended, so both output files are complete when
        // they are read. A status that is no normal exit becomes -1.
        const int status = std::system(command.c_str());
        return Run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }

    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are destroyed in reverse order, so the server closes its connection while the bus
    // daemon is still running. Keep bus_ declared before server_.
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<RecordingNotificationServer> server_;
    TemporaryFolder scratch_;
};

constexpr const char* payload = R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B"},"category":"VELK_X"}})";

// With a sender attached, the summary is the display name and the body is built from subtitle and
// body. The word "replied", given as both title and subtitle, therefore shows once.
TEST(DesktopNotification, AMessageNamesItsSenderAsDesktopChatClientsDo) {
    // As the message style delivers it: the title kept as subtitle, the sender attached.
    NotificationContent content = texts("replied", "replied", "I moved the meeting.", "VELK_X");
    content.communication.emplace();
    content.communication->sender.displayName = "Mia";
    const DesktopNotification made = fromContent(content, &decodeAvatar);
    EXPECT_EQ(made.summary, "Mia");
    EXPECT_EQ(made.body, "replied\nI moved the meeting.");
    EXPECT_EQ(made.category, "im.received");
    EXPECT_EQ(made.velkCategory, "VELK_X");
}

TEST(DesktopNotification, RefusesAPictureTooLargeToDecodeInTime) {
    // A few kilobytes of PNG that announce 5000 × 5000 pixels.
    const Bytes large = redPicture(5000, 5000);
    // redPicture returns empty bytes when libvips fails to start; without this check the refusal
    // below could pass for that reason instead of the picture's size.
    ASSERT_FALSE(large.empty());
    // The file stays under 1 MiB although it holds 25,000,000 pixels, so its byte size gives no
    // hint of the decoding work. The 4096 × 8 picture further down shows that one long side alone
    // is accepted.
    EXPECT_LT(large.size(), std::size_t(1) << 20);
    EXPECT_FALSE(decodeAvatar(large));
    EXPECT_TRUE(decodeAvatar(redPicture(4096, 8)));
}

// Runs the same payload without and with --post. Equal output shows that posting does not alter
// what the host writes, and the single recorded call shows that the plain run sent nothing.
TEST_F(Posting, TheHostPostsWhatItDeliversAndWritesTheSameContent) {
    const Run plain = notify(payload, "", bus_->address());
    const Run posted = notify(payload, "--post", bus_->address());
    EXPECT_EQ(posted.exitCode, 0) << posted.err;
    EXPECT_EQ(posted.out, plain.out);
    EXPECT_EQ(posted.err, "");

    const auto got = server_->notifications();
    ASSERT_EQ(got.size(), 1u) << "only --post posts";
    EXPECT_EQ(got[0].appName, "Velk");
    EXPECT_EQ(got[0].replacesId, 0u);
    EXPECT_EQ(got[0].icon, "");
    EXPECT_EQ(got[0].summary, "T");
    EXPECT_EQ(got[0].body, "S\nB");
    EXPECT_TRUE(got[0].actions.empty());
    EXPECT_EQ(got[0].expireTimeout, -1);
    // The whole map is compared, so an additional string hint fails the test as well as a missing
    // one.
    EXPECT_EQ(got[0].textHints, (std::map<std::string, std::string>{{"desktop-entry", identifiers::mainApplication()},
                                                                    {"x-velk-category", "VELK_X"}}));
    EXPECT_FALSE(got[0].image);
}

TEST_F(Posting, AMessageFromAnAssistantIsPostedWithItsNameAndPicture) {
    // The child gets scratch_ as VELK_HOME, so the picture goes below that folder. Its name
    // carries the "bot" value of the payload, "mia".
    const auto container = scratch_.path() / "containers" / identifiers::applicationGroup();
    std::filesystem::create_directories(container);
    const Bytes picture = redPicture(4, 4);
    std::ofstream(container / "avatar-mia.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    // The sender's name takes the place of %@, giving "Mia reached out". As the summary is now the
    // name "Mia", that title moves to the first line of the body.
    const Run posted = notify(
        R"({"aps":{"alert":{"title":"%@ reached out","body":"B"},"category":"VELK_X"},)"
        R"("velk":{"kind":"own_reach","bot":"mia","bot_name":"Mia"}})",
        "--post", bus_->address());
    EXPECT_EQ(posted.exitCode, 0) << posted.err;

    const auto got = server_->notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "Mia");
    EXPECT_EQ(got[0].body, "Mia reached out\nB");
    EXPECT_EQ(got[0].textHints, (std::map<std::string, std::string>{{"desktop-entry", identifiers::mainApplication()},
                                                                    {"category", "im.received"},
                                                                    {"x-velk-category", "VELK_X"}}));
    ASSERT_TRUE(got[0].image);
    EXPECT_EQ(got[0].image->width, 4);
}

TEST_F(Posting, AFailedPostLeavesOutputAndStatusAlone) {
    const Run plain = notify(payload, "", "unix:path=/nonexistent/bus");
    const Run posted = notify(payload, "--post", "unix:path=/nonexistent/bus");
    EXPECT_EQ(posted.exitCode, 0);
    EXPECT_EQ(posted.out, plain.out);
    // This has to stop the test on empty output: size() - 1 would then wrap round to npos, equal
    // to what find returns, and the next check would pass.
    ASSERT_TRUE(posted.err.ends_with('\n'));
    EXPECT_EQ(posted.err.find('\n'), posted.err.size() - 1) << "one line: " << posted.err;
    EXPECT_NE(posted.err.find("not posted"), std::string::npos);
}

TEST_F(Posting, TheSendersPictureTravelsAsImageData) {
    // postToSessionBus takes no address, so the private bus is handed over through the
    // environment, replacing a value that is already set.
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1), 0);
    // No decoder is needed because this content has no sender; the picture is put in directly
    // afterwards.
    DesktopNotification notification = fromContent(texts("Mia", "", "Done."), nullptr);
    notification.image = decodeAvatar(redPicture(3, 2));
    ASSERT_TRUE(notification.image);
    EXPECT_EQ(postToSessionBus(notification), std::nullopt);

    const auto got = server_->notifications();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].image);
    EXPECT_EQ(got[0].image->width, 3);
    EXPECT_EQ(got[0].image->height, 2);
    // Three pixels of four bytes make 12 bytes a row, so the two rows carry 24 bytes of pixels.
    EXPECT_EQ(got[0].image->rowstride, 12);
    EXPECT_TRUE(got[0].image->hasAlpha);
    EXPECT_EQ(got[0].image->bitsPerSample, 8);
    EXPECT_EQ(got[0].image->channels, 4);
    EXPECT_EQ(got[0].image->pixels, notification.image->pixels);
    EXPECT_EQ(got[0].textHints.count("category"), 0u) << "no category, no hint";
}

}  // namespace
}  // namespace velk::notify::desktop
