/*
 * Checks how a reply is put together from a server-sent event stream, with a real HTTP client
 * talking to a server on loopback. The table tests send whole canned answers and look at parsing,
 * statuses and the request itself. The last two tests write raw bytes to the connection, because
 * they need a stream that breaks in the middle of a line or goes on far beyond what the reader
 * needs.
 */
#include "notify/turn_stream.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/notify/support/notify_harness.h"
#include "tests/support/loopback_server.h"

namespace velk::notify {
namespace {

using testing::CannedResponse;
using testing::LoopbackServer;
using testing::NotifyHarness;
using testing::RawConnection;
using testing::RawLoopbackServer;

// The space in the run id is deliberate: the request must carry it as "run%201", while the answer
// is registered under the plain path.
constexpr const char* streamPath = "/api/velk/v1/turns/run 1/stream";

class TurnStream : public ::testing::Test {
protected:
    // Registers the answer, starts the server and points the harness at it before asking for the
    // reply, since the client needs the server's address.
    std::optional<std::string> streamWith(CannedResponse response) {
        server.respond(streamPath, std::move(response));
        server.start();
        harness.setBase(server.baseURL());
        return streamTurnReply(harness.client(), "run 1");
    }
    LoopbackServer server;
    NotifyHarness harness;
};

// Deltas are joined before the text is shaped, so a sentence may end in a later event: "Great" and
// "! It is done. Next" give "Great!". In the "done" row the line that is not JSON does not end the
// stream, so "B" is still added, and only the later "{}" stops it before "C".
TEST_F(TurnStream, ReadsTheReplyAsTheEventsSay) {
    const struct {
        const char* name;
        std::string stream;
        // No value means that neither usable text nor a reaction arrived, which differs from an
        // empty reply.
        std::optional<std::string> expected;
    } cases[] = {
        {"deltas across blank lines",
         "event: text\ndata: {\"delta\":\"Hel\"}\n\ndata: {\"delta\":\"lo there\"}\n\n\ndata:{\"delta\":\". More\"}\n",
         "Hello there."},
        {"data before any event", "data: {\"delta\":\"ignored\"}\nevent: text\ndata: {\"delta\":\"kept\"}\n", "kept"},
        {"done ends at its next JSON line",
         "event: text\ndata: {\"delta\":\"A\"}\nevent: done\ndata: not json\nevent: text\ndata: {\"delta\":\"B\"}\n"
         "event: done\ndata: {}\nevent: text\ndata: {\"delta\":\"C\"}\n",
         "AB"},
        {"error ends like done", "event: text\ndata: {\"delta\":\"so far\"}\nevent: error\ndata: {}\nevent: text\ndata: {\"delta\":\" more\"}\n",
         "so far"},
        {"exclamation first", "event: text\ndata: {\"delta\":\"Great\"}\ndata: {\"delta\":\"! It is done. Next\"}\n",
         "Great!"},
        {"reaction only, the later wins",
         "event: reaction\ndata: {\"emoji\":\"\xF0\x9F\x91\x8D\"}\ndata: {\"emoji\":\"\xE2\x9D\xA4\xEF\xB8\x8F\"}\n",
         "\xE2\x9D\xA4\xEF\xB8\x8F"},
        {"text wins over reaction", "event: reaction\ndata: {\"emoji\":\"x\"}\nevent: text\ndata: {\"delta\":\"Words\"}\n",
         "Words"},
        {"markup only falls back to the emoji", "event: text\ndata: {\"delta\":\"**\"}\nevent: reaction\ndata: {\"emoji\":\"!\"}\n",
         "!"},
        {"arrays, strings and mistyped members skipped",
         "event: text\ndata: [\"delta\"]\ndata: \"delta\"\ndata: {\"delta\":5}\ndata: {\"delta\":\"ok\"}\n", "ok"},
        {"prefixes are case-sensitive and unspaced",
         "Event: text\n event: text\nevent:\ttext\t\nDATA: {\"delta\":\"no\"}\ndata: {\"delta\":\"yes\"}\n", "yes"},
        {"invalid UTF-8 line skipped", "event: text\ndata: {\"delta\":\"\xFF\"}\ndata: {\"delta\":\"fine\"}\n", "fine"},
        {"CR LF line ends", "event: text\r\ndata: {\"delta\":\"crlf\"}\r\n", "crlf"},
        {"nothing", "event: text\n", std::nullopt},
    };
    server.start();
    harness.setBase(server.baseURL());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the answer for the same path, so one running server serves all rows.
        server.respond(streamPath, CannedResponse(200, c.stream, "text/event-stream"));
        EXPECT_EQ(streamTurnReply(harness.client(), "run 1"), c.expected);
    }
    // The request is the same for every row, so looking at the last one is enough.
    const testing::RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.target, "/api/velk/v1/turns/run%201/stream?after=0");
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("authorization"), "Bearer test-token");
}

TEST_F(TurnStream, GivesNothingForOtherStatuses) {
    server.start();
    harness.setBase(server.baseURL());
    // Each answer has a body that would give "x" under status 200, so the status alone causes the
    // empty result. 204 shows that not every success status is accepted.
    for (int status : {204, 401, 500}) {
        SCOPED_TRACE(status);
        server.respond(streamPath, CannedResponse(status, "event: text\ndata: {\"delta\":\"x\"}\n", "text/event-stream"));
        EXPECT_EQ(streamTurnReply(harness.client(), "run 1"), std::nullopt);
    }
}

TEST_F(TurnStream, SendsNothingWithoutASession) {
    // Takes away the token that the harness sets when it is built.
    harness.contract.secrets.item.reset();
    EXPECT_EQ(streamWith(CannedResponse(200, "event: text\ndata: {\"delta\":\"x\"}\n")), std::nullopt);
    // An empty result could also come from a failed request. Only the empty request list proves
    // that nothing was sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(TurnStreamDropped, KeepsTheTextReadBeforeTheConnectionBroke) {
    RawLoopbackServer server([](RawConnection& connection) {
        connection.readRequestHead();
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        // One complete data line followed by the start of another. The unfinished line has no
        // usable JSON, so " and" must not appear in the reply.
        const std::string part = "event: text\ndata: {\"delta\":\"Half a reply\"}\ndata: {\"delta\":\" and";
        char size[16];
        // In chunked encoding each chunk starts with its length in hexadecimal and a CR LF. The
        // length must match the part exactly, or the client would fail on the framing instead of
        // on the broken connection.
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        connection.send(std::string(size) + part + "\r\n");
        // Breaks the connection where the closing zero-length chunk would come, so the client sees
        // an error and not a normal end.
        connection.reset();
    });
    NotifyHarness harness;
    harness.setBase(server.baseURL());
    EXPECT_EQ(streamTurnReply(harness.client(), "r"), "Half a reply");
}

TEST(TurnStreamBounded, KeepsOnlyWhatTheShapingCanStillUse) {
    // The service goes on sending up to 256 MiB; the reader must have stopped long before.
    const std::string filler = "data: {\"delta\":\"" + std::string(1000, 'w') + "\"}\n";
    const struct {
        const char* name;
        std::string start;   // sent first
        std::string repeated;  // then sent again and again
        std::string expected;
    } cases[] = {
        {"the first line is complete", "event: text\ndata: {\"delta\":\"Done here.\\nMore to come\"}\n", filler,
         "Done here."},
        {"blank lines before it", "event: text\ndata: {\"delta\":\"\\n \\n**Done** here\\n\"}\n", filler, "Done here"},
        {"a first line that never ends", "event: text\n", filler, std::string(139, 'w') + "\xE2\x80\xA6"},
        {"a line over the limit is skipped",
         "event: text\ndata: {\"delta\":\"" + std::string(streamLineLimit + 10, 'x') + "\"}\ndata: {\"delta\":\"After it.\\n\"}\n",
         filler, "After it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the bytes on the server's side while the test reads it from its own thread, hence
        // atomic. It is declared before the server, whose callback refers to it.
        std::atomic<std::size_t> sent{0};
        RawLoopbackServer server([&](RawConnection& connection) {
            connection.readRequestHead();
            // The answer names no length, so only the closing of the connection would end it. The
            // reader has to stop by its own decision.
            if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n") ||
                !connection.send(c.start)) {
                return;
            }
            // Whole filler lines are gathered into blocks of at least 1 MiB. A failed send means
            // that the client has hung up, which ends the loop, and that last block is not
            // counted.
            std::string block;
            while (block.size() < (1u << 20)) block += c.repeated;
            while (sent < (std::size_t(256) << 20) && connection.send(block)) sent += block.size();
        });
        NotifyHarness harness;
        harness.setBase(server.baseURL());
        EXPECT_EQ(streamTurnReply(harness.client(), "r"), c.expected);
        // The limit of 64 MiB leaves room for data already under way in socket buffers, yet lies
        // well below the 256 MiB that a reader going on to the end would take.
        EXPECT_LT(sent.load(), std::size_t(64) << 20) << "the stream was read on after the reply was settled";
    }
}

}  // namespace
}  // namespace velk::notify
