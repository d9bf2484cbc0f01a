/*
 * Drives CurlHttpClient over real sockets and checks what a caller gets back from its three ways
 * of asking: a whole response, a stream of lines and a download to disk. The servers run inside
 * the test process: LoopbackServer answers by route, while RawLoopbackServer hands a handler the
 * bare connection, so that a test can choose packet boundaries, pauses and breaks. For whole
 * responses and downloads, a result that tests false means no usable answer, while an HTTP error
 * status still comes back as a result. Line streams mostly go through streamAll, which records the
 * callbacks in one Streamed value to be checked afterwards.
 */
#include "common/linux/curl_http_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "tests/support/fake_platform.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_ca.h"

namespace velk {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::LoopbackServer;
using testing::RawConnection;
using testing::RawLoopbackServer;
using testing::TemporaryFolder;

// Body and line limits stay at the request's own defaults; a test that needs others sets them on
// the returned value.
HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}, std::chrono::milliseconds timeout = 10s) {
    return HttpRequest{std::move(url), std::move(headers), timeout};
}

// The order is whatever the directory iteration gives, so callers compare the result with an empty
// list or a single name. Names starting with a dot are listed too, which makes a forgotten partial
// file show up.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct Streamed {
    // Empty when the client reports no answer at all; a stream that broke after its head still has
    // a value here.
    std::optional<HttpClient::StreamResult> result;
    std::vector<std::string> lines;
    // Starts true and can only turn false, so a stream without lines counts as in order.
    bool headBeforeLines = true;
};

// The default stop line is a control character that none of the servers here sends, so without the
// last argument the stream runs to its own end.
Streamed streamAll(HttpClient& client, const HttpRequest& request, std::string_view stopAt = "\x01") {
    Streamed out;
    bool sawHead = false;
    out.result = client.streamLines(
        request,
        [&](const HttpResponseHead&) {
            sawHead = true;
            return StreamControl::Continue;
        },
        [&](std::string_view line) {
            // The flag is and-ed with its old value so that a head arriving late cannot repair it:
            // one line seen before the head leaves it false for good.
            out.headBeforeLines = out.headBeforeLines && sawHead;
            // Stored before the stop test, so the line that stops the stream is part of the
            // result. The view is copied into a string because the list outlives the callback.
            out.lines.emplace_back(line);
            return line == stopAt ? StreamControl::Stop : StreamControl::Continue;
        });
    return out;
}

// There is neither a Content-Length nor chunked coding, so under HTTP/1.1 the body lasts until the
// server closes the connection, and that close counts as a proper end.
const std::string closeDelimitedHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

TEST(CurlHttpClient, WholeResponseWithLowerCaseHeaderNames) {
    LoopbackServer server;
    // An error status on purpose: send must hand over a 500 with its head and body instead of
    // treating it as a failed request.
    server.respond("/a", CannedResponse{500, R"({"ok":false})", "application/json", {{"X-Velk-Thing", "1"}}});
    server.start();
    CurlHttpClient client;
    auto response = client.send(get(server.baseURL() + "/a", {{"Authorization", "Bearer t"}, {"Accept", "text/x"}}));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->head.status, 500);
    EXPECT_EQ(response->body, R"({"ok":false})");
    // The server sets the name as X-Velk-Thing. It must come back in lower case with the value
    // unchanged, so callers can look headers up without caring about case.
    EXPECT_NE(std::find(response->head.headers.begin(), response->head.headers.end(), HttpHeader{"x-velk-thing", "1"}),
              response->head.headers.end());
    auto got = server.requests().at(0);
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.header("authorization"), "Bearer t");
    EXPECT_EQ(got.header("accept"), "text/x");
}

TEST(CurlHttpClient, NoServerGivesNoResponse) {
    // The inner block ends before the request is made, so the port was valid a moment ago but its
    // listener is gone when the client connects.
    int port = 0;
    { RawLoopbackServer closed([](RawConnection&) {}); port = closed.port(); }
    CurlHttpClient client;
    EXPECT_FALSE(client.send(get("http://127.0.0.1:" + std::to_string(port) + "/")));
}

// Each case's chunks are sent as separate packets with a pause between them, so that a
// CR and its LF can land in different reads.
TEST(CurlHttpClient, LinesEndAtLfCrAndCrlfAcrossChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // A CR ends a line at once, and an LF right after it belongs to the same break even if it
    // comes in a later chunk. So "a", CR, LF, CR LF gives "a" and one empty line, and CR, CR, LF
    // gives two empty lines, not three. In "a", LF, CR, "b" the order is reversed, so those are
    // two breaks with an empty line between them. Text left without a break is delivered when the
    // body ends, but an empty body gives no line.
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\rb\r"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"a\r", "\nb\r", "\n"}, {"a", "b"}},
        {{"a\r", "b\r", "c"}, {"a", "b", "c"}},
        {{"a", "\r", "\n", "\r\n"}, {"a", ""}},
        {{"a\n\r", "b"}, {"a", "", "b"}},
        {{"\r", "\r", "\n"}, {"", ""}},
        {{"event: te", "xt\r", "\ndata: {\"delta\":\"x\"}\n", "\n"}, {"event: text", "data: {\"delta\":\"x\"}", ""}},
        {{"no break at the end"}, {"no break at the end"}},
        {{""}, {}},
    };
    RawLoopbackServer server([&](RawConnection& connection) {
        const std::string head = connection.readRequestHead();
        // The request line looks like "GET /6 HTTP/1.1". The text after the first slash starts
        // with the case index, and stoul stops at the space behind it, so two-digit indexes work
        // as well.
        const size_t index = std::stoul(head.substr(head.find('/') + 1));
        connection.send(closeDelimitedHead);
        for (const std::string& chunk : cases.at(index).chunks) {
            connection.waitFor(30ms);
            connection.send(chunk);
        }
    });
    CurlHttpClient client;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Streamed streamed = streamAll(client, get(server.baseURL() + "/" + std::to_string(i)));
        ASSERT_TRUE(streamed.result);
        EXPECT_EQ(streamed.result->head.status, 200);
        // The server only closes the connection, which for this head is a normal end and not a
        // broken stream.
        EXPECT_EQ(streamed.result->end, StreamEnd::Finished);
        EXPECT_EQ(streamed.lines, cases[i].lines);
        EXPECT_TRUE(streamed.headBeforeLines);
    }
}

TEST(CurlHttpClient, BodyAndLineLimits) {
    // Path 0: announced length; 1: chunked, no length; 2: until the connection closes.
    const std::string body(1000, 'b');
    RawLoopbackServer server([&](RawConnection& connection) {
        const std::string head = connection.readRequestHead();
        // One character is enough to tell the three paths apart: the one right after the first
        // slash of the request line.
        const char kind = head[head.find('/') + 1];
        if (kind == '0') {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body);
        } else if (kind == '1') {
            // The chunk size is hexadecimal: 3e8 is 1000, the length of the body. The zero-size
            // chunk marks the end.
            connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + body + "\r\n0\r\n\r\n");
        } else {
            // In bytes this is 1000 + 1 + 3000 + 5 = 4006, the limit used below for this path. The
            // lines are 1000, 3000 and 3 characters long.
            connection.send(closeDelimitedHead + body + "\n" + std::string(3000, 'L') + "\nend\n");
        }
    });
    CurlHttpClient client;
    for (const char* path : {"/0", "/1", "/2"}) {
        SCOPED_TRACE(path);
        HttpRequest request = get(server.baseURL() + path);
        request.maxBodyBytes = 999;
        // Path 0 announces its size, but for the other two the client can only notice the excess
        // while reading. Either way there is no response, never a shortened body.
        EXPECT_FALSE(client.send(request)) << "one byte over the limit";
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address. A body exactly as long as the limit is accepted.
        request.maxBodyBytes = path == std::string("/2") ? 4006 : 1000;  // the whole body fits
        std::optional<HttpResponse> whole = client.send(request);
        ASSERT_TRUE(whole);
    }
    // Now the line limit. The first line has exactly 1000 characters and passes whole; the
    // 3000-character one is cut to its first 1000 and the rest is dropped up to its break, so
    // "end" still arrives as a line of its own.
    HttpRequest request = get(server.baseURL() + "/2");
    request.maxLineBytes = 1000;
    Streamed streamed = streamAll(client, request);
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(streamed.lines, (std::vector<std::string>{body, std::string(1000, 'L'), "end"}));
}

TEST(CurlHttpClient, StreamBrokenMidwayEndsFailedWithoutThePartialLine) {
    const bool resets[] = {true, false};
    for (bool reset : resets) {
        SCOPED_TRACE(reset ? "reset" : "closed short of its length");
        RawLoopbackServer server([&](RawConnection& connection) {
            connection.readRequestHead();
            // The head promises 100 bytes but only 9 follow. That is what lets the client tell a
            // plain early close from a finished body.
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\nsec");
            // Gives the first bytes time to reach the client, since a reset can discard data that
            // is still under way.
            connection.waitFor(100ms);
            if (reset) {
                connection.reset();
            }
        });
        CurlHttpClient client;
        Streamed streamed = streamAll(client, get(server.baseURL() + "/"));
        ASSERT_TRUE(streamed.result);
        EXPECT_EQ(streamed.result->end, StreamEnd::Failed);
        // The unfinished "sec" is withheld because the stream failed. After a proper end such a
        // tail would be delivered, as the line-break cases above show.
        EXPECT_EQ(streamed.lines, std::vector<std::string>{"first"});
        // A broken body is no answer for a whole-body request either.
        EXPECT_FALSE(client.send(get(server.baseURL() + "/")));
    }
}

TEST(CurlHttpClient, CallbacksCanStopTheStream) {
    LoopbackServer server;
    server.respond("/lines", CannedResponse{200, "1\n2\n3\n", "text/plain"});
    server.respond("/denied", CannedResponse{401, "a\nb\n", "text/plain"});
    server.start();
    CurlHttpClient client;

    // Stops at "2": that line is still recorded, and "3" is never handed over although the server
    // sent it.
    Streamed early = streamAll(client, get(server.baseURL() + "/lines"), "2");
    ASSERT_TRUE(early.result);
    EXPECT_EQ(early.result->end, StreamEnd::Stopped);
    EXPECT_EQ(early.lines, (std::vector<std::string>{"1", "2"}));

    int lines = 0;
    // Refusing in the head callback must keep the line callback from running at all. The caller
    // still gets the head, and so the 401, with the end marked as stopped and not as failed.
    auto denied = client.streamLines(
        get(server.baseURL() + "/denied"),
        [](const HttpResponseHead& head) { return head.status == 200 ? StreamControl::Continue : StreamControl::Stop; },
        [&](std::string_view) {
            ++lines;
            return StreamControl::Continue;
        });
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->head.status, 401);
    EXPECT_EQ(denied->end, StreamEnd::Stopped);
    EXPECT_EQ(lines, 0);
}

// The time-out is an idle time-out: a slow stream that keeps sending is never cut off, but
// silence longer than the time-out is, whether before the head or in mid-body. The three
// cases run side by side to keep the suite short.
TEST(CurlHttpClient, IdleTimeout) {
    // The trickle sends 25 bytes about a second apart, so it takes longer than 20 seconds in total
    // while no gap comes near the limit. The silent servers wait 21 seconds, just past it.
    // Lowering the time-out means scaling these numbers together.
    const auto timeout = std::chrono::milliseconds(20'000);
    RawLoopbackServer trickle([](RawConnection& connection) {
        connection.readRequestHead();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n");
        for (int i = 0; i < 25 && connection.waitFor(1s); ++i) {
            connection.send("x");
        }
    });
    RawLoopbackServer silentBeforeHead([](RawConnection& connection) {
        connection.readRequestHead();
        if (connection.waitFor(21s)) {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    RawLoopbackServer silentMidBody([](RawConnection& connection) {
        connection.readRequestHead();
        connection.send(closeDelimitedHead + "before\n");
        if (connection.waitFor(21s)) {
            connection.send("after\n");
        }
    });
    CurlHttpClient client;
    // One client serves three threads at once. The futures are declared after the client and the
    // servers, and a future from std::async waits in its destructor, so an early return from an
    // ASSERT cannot destroy what the threads still use.
    auto slow = std::async(std::launch::async, [&] { return client.send(get(trickle.baseURL() + "/", {}, timeout)); });
    auto silent =
        std::async(std::launch::async, [&] { return client.send(get(silentBeforeHead.baseURL() + "/", {}, timeout)); });
    auto stalled = std::async(std::launch::async,
                              [&] { return streamAll(client, get(silentMidBody.baseURL() + "/", {}, timeout)); });

    auto slowResponse = slow.get();
    ASSERT_TRUE(slowResponse);
    EXPECT_EQ(slowResponse->body, std::string(25, 'x'));
    // Without a head there is nothing to report, so the result is empty. The stalled stream below
    // did get its head, so it has a result that says Failed and keeps the line that came before
    // the silence.
    EXPECT_FALSE(silent.get());
    Streamed stalledStream = stalled.get();
    ASSERT_TRUE(stalledStream.result);
    EXPECT_EQ(stalledStream.result->end, StreamEnd::Failed);
    EXPECT_EQ(stalledStream.lines, std::vector<std::string>{"before"});
}

TEST(CurlHttpClient, TlsIsVerifiedAgainstTheSystemAndTheExtraAuthority) {
    TemporaryFolder folder;
    const testing::TestCertificates certificates = testing::makeTestCertificates(folder.path());
    LoopbackServer server(certificates);
    server.respond("/tls", CannedResponse{200, "secure"});
    server.start();

    // The authority is created for this run, so the system's store cannot know it. Only the client
    // that is given its file may accept the server.
    CurlHttpClient trusting(CurlHttpClientOptions{certificates.caFile});
    // The certificate has to match both the numeric address and the name, because the host in the
    // URL is what gets checked.
    for (std::string_view host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto response = trusting.send(get(server.baseURL(host) + "/tls"));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "secure");
    }
    CurlHttpClient systemOnly;
    EXPECT_FALSE(systemOnly.send(get(server.baseURL() + "/tls")));
    // Two requests from the trusting client and none from the other: a failed handshake ends the
    // connection before any request, and so any header, is sent.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CurlHttpClient, RedirectsCarryTheTokenOnlyToTheSameOrigin) {
    LoopbackServer other;
    other.respond("/landing", CannedResponse{200, "there"});
    other.start();
    LoopbackServer server;
    server.respond("/landing", CannedResponse{200, "here"});
    server.start();

    struct Case {
        std::string location;
        std::string body;
        bool authorization;
    };
    // An origin is scheme, host and port together. The relative location and the full URL of the
    // same server keep the token; "localhost" reaches the same server under another host and loses
    // it, and so does the second server on its own port.
    const Case cases[] = {
        {"/landing", "here", true},
        {server.baseURL() + "/landing", "here", true},
        {server.baseURL("localhost") + "/landing", "here", false},
        {other.baseURL() + "/landing", "there", false},
    };
    // The routes are added after both servers have started, because the Location values contain
    // base URLs read from the running servers.
    for (size_t i = 0; i < std::size(cases); ++i) {
        server.respond("/start/" + std::to_string(i),
                       CannedResponse{302, "", "text/plain", {{"Location", cases[i].location}}});
    }
    CurlHttpClient client;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].location);
        auto response = client.send(
            get(server.baseURL() + "/start/" + std::to_string(i), {{"Authorization", "Bearer t"}, {"Accept", "a/b"}}));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->head.status, 200);
        EXPECT_EQ(response->body, cases[i].body);
        // The body tells which server the client ended at. Its last request is the landing one,
        // since the redirect was answered before it.
        const auto landed = (cases[i].body == "here" ? server : other).requests().back();
        EXPECT_EQ(landed.path, "/landing");
        // Counting the header tells an absent token from an empty one. Accept is not tied to an
        // origin and must survive every redirect here.
        EXPECT_EQ(landed.headerCount("authorization"), cases[i].authorization ? 1 : 0);
        EXPECT_EQ(landed.header("accept"), "a/b");
    }
}

TEST(CurlHttpClient, AtMostFiveRedirects) {
    LoopbackServer server;
    // Each hop redirects to itself with one less to go, so left=5 means five redirects (4, 3, 2,
    // 1, 0) and then the answer, while left=6 needs a sixth.
    server.route("/hop", [](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.get_param_value("left"));
        if (left == 0) {
            response.set_content("arrived", "text/plain");
        } else {
            response.status = 307;
            response.set_header("Location", "/hop?left=" + std::to_string(left - 1));
        }
    });
    server.start();
    CurlHttpClient client;
    auto five = client.send(get(server.baseURL() + "/hop?left=5"));
    ASSERT_TRUE(five);
    EXPECT_EQ(five->body, "arrived");
    EXPECT_FALSE(client.send(get(server.baseURL() + "/hop?left=6")));
    // Streaming obeys the same limit. Running out of redirects gives no result at all, not a
    // stream that ended as failed.
    EXPECT_FALSE(client.streamLines(
        get(server.baseURL() + "/hop?left=6"), [](const HttpResponseHead&) { return StreamControl::Continue; },
        [](std::string_view) { return StreamControl::Continue; }));
}

TEST(CurlHttpClient, RedirectToPlainHttpOffLoopbackIsRefused) {
    auto address = testing::nonLoopbackAddress();
    if (!address) {
        GTEST_SKIP() << "this machine has no address off loopback";
    }
    // It would answer with a complete 200, so a client that followed the redirect would return a
    // response and the test would notice.
    RawLoopbackServer outside(
        [](RawConnection& connection) {
            connection.readRequestHead();
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        },
        *address);
    LoopbackServer server;
    server.respond("/away", CannedResponse{302, "", "text/plain", {{"Location", outside.baseURL() + "/x"}}});
    server.respond("/scheme", CannedResponse{302, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}});
    server.start();
    CurlHttpClient client;
    EXPECT_FALSE(client.send(get(server.baseURL() + "/away", {{"Authorization", "Bearer t"}})));
    EXPECT_FALSE(client.send(get(server.baseURL() + "/scheme")));
    // No response alone could also come from a failed connection. The count shows that the client
    // never connected, so the token cannot have left the machine.
    EXPECT_EQ(outside.connections(), 0);
}

TEST(CurlHttpClient, DownloadKeepsOnlyAComplete200) {
    LoopbackServer server;
    // Large enough to reach the client in many pieces, so the writing has to join them in order.
    const std::string content(300'000, 'c');
    server.respond("/ok", CannedResponse{200, content, "application/octet-stream"});
    server.respond("/missing", CannedResponse{404, "not here", "text/plain"});
    server.start();
    RawLoopbackServer broken([](RawConnection& connection) {
        connection.readRequestHead();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'b'));
        connection.reset();
    });
    CurlHttpClient client;
    TemporaryFolder folder;
    const auto destination = folder.path() / "a-b.pdf";

    // A complete answer with another status is reported with its head and saved set to false, and
    // its body must not end up on disk. A broken transfer, below, gives no result at all.
    auto missing = client.download(get(server.baseURL() + "/missing"), destination);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_FALSE(missing->saved);
    EXPECT_TRUE(folderEntries(folder.path()).empty());

    EXPECT_FALSE(client.download(get(broken.baseURL() + "/"), destination));
    EXPECT_TRUE(folderEntries(folder.path()).empty());

    // The missing parent folder is not created for the caller; the download just fails.
    EXPECT_FALSE(client.download(get(server.baseURL() + "/ok"), folder.path() / "absent" / "a-b.pdf"));

    // A name at the file system's limit still leaves room for the partial file's name.
    const std::string longest = std::string(251, 'n') + ".pdf";
    auto atLimit = client.download(get(server.baseURL() + "/ok"), folder.path() / longest);
    ASSERT_TRUE(atLimit);
    EXPECT_TRUE(atLimit->saved);
    // Cleared away so that the listing after the next download can be compared with a single name.
    std::filesystem::remove(folder.path() / longest);

    auto saved = client.download(get(server.baseURL() + "/ok"), destination);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->saved);
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"a-b.pdf"});
    // Sized from the file itself, so a file that is too short or too long fails the comparison.
    std::string written(std::filesystem::file_size(destination), '\0');
    std::ifstream(destination, std::ios::binary).read(written.data(), static_cast<std::streamsize>(written.size()));
    EXPECT_EQ(written, content);
}

// While the body is on its way it sits in a private file beside the destination; the
// destination name appears only once everything has arrived.
TEST(CurlHttpClient, DownloadIsNotVisibleBeforeItIsComplete) {
    TemporaryFolder folder;
    const auto destination = folder.path() / "report.pdf";
    // Starts as true so that the test fails if the handler never gets to look.
    bool destinationSeenEarly = true;
    std::optional<std::filesystem::perms> partialPermissions;
    RawLoopbackServer server([&](RawConnection& connection) {
        connection.readRequestHead();
        // Eight bytes are announced and four sent, which keeps the client waiting while the
        // handler inspects the folder.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nhalf");
        // Waits up to 1000 times 10 ms for the partial file. The loop ends as soon as an entry is
        // found, and only then are the last four bytes sent, so the download cannot finish before
        // the look.
        for (int i = 0; i < 1000 && !partialPermissions && connection.waitFor(10ms); ++i) {
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                partialPermissions = entry.status().permissions();
            }
        }
        destinationSeenEarly = std::filesystem::exists(destination);
        connection.send("done");
    });
    CurlHttpClient client;
    auto result = client.download(get(server.baseURL() + "/"), destination);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->saved);
    ASSERT_TRUE(partialPermissions);
    // Private already while it is being written, not only after the final name appears.
    EXPECT_EQ(*partialPermissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(destinationSeenEarly);
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace velk
