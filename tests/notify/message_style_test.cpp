/*
 * Tests styleAsMessage, which turns a notification into a message from a named assistant. The
 * fixture passes it the harness's ports and a fake communications object that records each donated
 * interaction and can be told to refuse. A test sets up the container and the refusal before
 * calling style(), then checks the returned content and, in some cases, the record.
 */
#include "notify/message_style.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/notify/support/notify_harness.h"

namespace velk::notify {
namespace {

using testing::makeContent;
using testing::NotifyHarness;
using testing::TemporaryFolder;

class MessageStyle : public ::testing::Test {
protected:
    // The content goes in by reference and may be changed; the tests look at the returned one.
    NotificationContent style(NotificationContent& content) {
        return styleAsMessage(content, harness.contract.ports(), harness.communications);
    }
    NotifyHarness harness;
    TemporaryFolder container;
};

TEST_F(MessageStyle, PresentsAnAssistantAsTheSenderWithItsPicture) {
    harness.contract.storage.container = container.path();
    // The length 9 is given because the bytes include a zero, at which a plain literal would end
    // after four.
    std::ofstream(container.path() / "avatar-mia.png", std::ios::binary) << std::string("\x89PNG\0data", 9);
    NotificationContent content =
        makeContent(R"({"velk":{"bot":"mia","bot_name":"Mia"}})", "Reply ready", "The body");
    NotificationContent out = style(content);

    ASSERT_TRUE(out.communication.has_value());
    const Communication& c = *out.communication;
    EXPECT_EQ(c.sender.handle, "mia");
    EXPECT_EQ(c.sender.handleType, "unknown");
    EXPECT_EQ(c.sender.displayName, "Mia");
    EXPECT_EQ(c.sender.customIdentifier, "mia");
    EXPECT_EQ(c.sender.image, Bytes({0x89, 'P', 'N', 'G', 0, 'd', 'a', 't', 'a'}));
    EXPECT_EQ(c.conversationIdentifier, "mia");
    EXPECT_EQ(c.content, "The body");
    EXPECT_EQ(c.direction, "incoming");
    EXPECT_EQ(out.subtitle, "Reply ready");
    // The interaction has to be donated exactly once; the check also guards the [0] below.
    ASSERT_EQ(harness.communications.donated.size(), 1u);
    EXPECT_EQ(harness.communications.donated[0].direction, InteractionDirection::Incoming);
}

TEST_F(MessageStyle, LeavesContentUnchangedWithoutANamedAssistant) {
    // Both bot and bot_name must be given as texts, and the bot velk is not styled even with a
    // name.
    for (const char* userInfo : {R"({"velk":{"bot":"velk","bot_name":"Velk"}})", R"({"velk":{"bot":"mia"}})",
                                 R"({"velk":{"bot_name":"Mia"}})", R"({"velk":"mia"})", R"({"velk":{"bot":1,"bot_name":"Mia"}})"}) {
        SCOPED_TRACE(userInfo);
        NotificationContent content = makeContent(userInfo, "Title", "Body");
        // Copied first, because style() could change the content it is compared with.
        const NotificationContent before = content;
        EXPECT_EQ(style(content), before);
    }
    EXPECT_TRUE(harness.communications.donated.empty());
}

TEST_F(MessageStyle, CopiesTheTitleOnlyIntoAnEmptySubtitleAndNotWhenItIsTheName) {
    // Copying the title here would show "Mia" twice, as sender and as subtitle.
    NotificationContent sameAsName = makeContent(R"({"velk":{"bot":"mia","bot_name":"Mia"}})", "Mia", "");
    EXPECT_EQ(style(sameAsName).subtitle, "");
    NotificationContent keepsSubtitle = makeContent(R"({"velk":{"bot":"mia","bot_name":"Mia"}})", "T", "", "", "S");
    EXPECT_EQ(style(keepsSubtitle).subtitle, "S");
}

TEST_F(MessageStyle, StylesWithoutPictureOrBodyAndKeepsTheSubtitleCopyWhenRefused) {
    // No container: no picture, still a message; an empty body is an empty message.
    NotificationContent content = makeContent(R"({"velk":{"bot":"mia","bot_name":"Mia"}})", "T", "");
    NotificationContent out = style(content);
    ASSERT_TRUE(out.communication.has_value());
    EXPECT_FALSE(out.communication->sender.image.has_value());
    EXPECT_EQ(out.communication->content, "");

    // A slug that could leave the container gives no picture either.
    harness.contract.storage.container = container.path();
    // The slug becomes part of the file name, so one with ../ must not be used as a path. The
    // message is still styled, only without a picture.
    NotificationContent escaping = makeContent(R"({"velk":{"bot":"../mia","bot_name":"Mia"}})", "T", "");
    EXPECT_FALSE(style(escaping).communication->sender.image.has_value());

    // The subtitle is copied before the refusal is known and is not taken back, so the title's
    // text remains there although no communication is attached.
    harness.communications.refuse = true;
    NotificationContent refused = makeContent(R"({"velk":{"bot":"mia","bot_name":"Mia"}})", "T", "B");
    out = style(refused);
    EXPECT_FALSE(out.communication.has_value());
    EXPECT_EQ(out.subtitle, "T");
}

}  // namespace
}  // namespace velk::notify
