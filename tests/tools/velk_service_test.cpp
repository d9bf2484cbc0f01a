/*
 * Starts velk-service on folders of fixture files and checks its answers over real connections.
 * Most tests write fixtures, start a VelkServiceProcess on the folder and send requests built by
 * requestFor() through CurlHttpClient. rawGet() takes the place of that client where the exact
 * path or header lines matter. The fixture paths mirror the request paths, so a test changes an
 * answer by changing a file. Some tests also read back the service's own record of the requests it
 * received.
 */
#include <arpa/inet.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/json.h"
#include "common/linux/curl_http_client.h"
#include "common/request.h"
#include "common/service_paths.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_ca.h"
#include "tests/support/velk_service_process.h"

namespace velk {
namespace {

using testing::FakeContract;
using testing::TemporaryFolder;
using testing::VelkServiceProcess;

// Shared by the services started here and by requestFor(), whose default bearer is this value; the
// two have to agree for a request to be authorised.
constexpr const char* token = "s3cr3t-Zq9-token";

// Creates the parent folders, so a test can name a deep fixture path directly. The stream is a
// temporary and closes before the function returns, so a request sent afterwards finds the whole
// file.
void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Binary mode and a copy of the whole buffer keep the bytes unchanged, which the comparison of
// large downloads relies on.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// An authorised request as the extensions build it.
HttpRequest requestFor(const VelkServiceProcess& service, const ServicePath& path,
                       std::vector<QueryItem> query = {}, std::string_view bearer = token) {
    // The contract is filled with this service's address and the chosen bearer, so the request
    // goes through the same authorizedRequest() code while a test can still pass a wrong token.
    FakeContract contract;
    contract.setBase(service.baseURL());
    contract.secrets.setToken(bearer);
    auto request = authorizedRequest(contract.ports(), path, query, notifyRequestPolicy);
    EXPECT_TRUE(request);
    // A failed build has already been reported by the line above; the empty request lets the test
    // go on without reading a missing value.
    return request.value_or(HttpRequest{});
}

struct RawAnswer {
    // Stays 0 when the connection fails or the answer does not begin with an HTTP/1.1 status line,
    // so it matches no expected status.
    int status = 0;
    std::string text;  // head and body as they came
};

// A request written byte for byte, so that no client tidies the path up first.
RawAnswer rawGet(int port, const std::string& target, const std::vector<std::string>& headers) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawAnswer answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    // "Connection: close" asks the service to end the connection after its answer, which is what
    // ends the read loop below.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Header lines go out as given, in order and with repeats, which the test of a doubled
    // Authorization header needs.
    for (const auto& header : headers) request += header + "\r\n";
    request += "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // One recv() may return any part of the answer, so pieces are appended until it gives 0 at the
    // end or a negative value on an error.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    // "HTTP/1.1 " is nine characters long, so the number starts at offset 9: "HTTP/1.1 404 Not
    // Found" gives 404.
    if (answer.text.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(answer.text.c_str() + 9);
    return answer;
}

struct StreamedLines {
    std::optional<HttpClient::StreamResult> result;
    std::vector<std::string> lines;
};

// Collects the lines of one stream together with how it ended. The default limit is never reached
// in practice, so such a call runs until the stream ends by itself.
StreamedLines streamAll(HttpClient& client, const HttpRequest& request, std::size_t stopAfter = SIZE_MAX) {
    StreamedLines streamed;
    streamed.result = client.streamLines(
        request, [](const HttpResponseHead&) { return StreamControl::Continue; },
        [&](std::string_view line) {
            // The line is stored before the limit is checked, so a limit of 2 keeps two lines and
            // stops on the second.
            streamed.lines.emplace_back(line);
            return streamed.lines.size() >= stopAfter ? StreamControl::Stop : StreamControl::Continue;
        });
    return streamed;
}

TEST(VelkService, SampleDataAnswersEveryRequestOfTheServiceTable) {
    // Runs on the sample data itself, so this test also fails when a sample file is missing or
    // lacks a member listed below.
    VelkServiceProcess service({VelkServiceProcess::sampleData(), token});
    CurlHttpClient client;

    struct Case {
        ServicePath path;
        std::vector<QueryItem> query;
        const char* member;  // a member the extensions read
    };
    const Case cases[] = {
        {service_paths::matter("matter-42"), {}, "matter"},
        {service_paths::choices(), {{"bot", "velk"}}, "choices"},
        {service_paths::commsCard("orig-1001"), {}, "reply_draft"},
        {service_paths::tonight(), {{"day", "2026-12-16"}}, "question"},
        {service_paths::original("orig-1001"), {}, "from_name"},
        {service_paths::callerClaims(), {}, "claims"},
        {service_paths::folderAsks(), {}, "asks"},
        {service_paths::files(), {{"filter", "all"}}, "files"},
    };
    for (const auto& c : cases) {
        // Names the path in the failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.path.encoded);
        auto response = client.send(requestFor(service, c.path, c.query));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->head.status, 200);
        auto document = json::Document::parseObject(response->body);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->object().member(c.member));
    }

    auto stream = requestFor(service, service_paths::turnStream("run-7f3a2c"), {{"after", "0"}});
    // The stream is asked for with the Accept header of event streams and is checked apart from
    // the table, because its body is lines and not one JSON object.
    stream.headers.push_back({"Accept", "text/event-stream"});
    auto streamed = streamAll(client, stream);
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(streamed.result->head.status, 200);
    // Two separate signs of a complete stream: the transfer ended normally, and the "done" event
    // was among the lines.
    EXPECT_EQ(streamed.result->end, StreamEnd::Finished);
    EXPECT_NE(std::find(streamed.lines.begin(), streamed.lines.end(), "event: done"), streamed.lines.end());

    // Every catalog record's last version size is the size of the content served for it,
    // so the file provider's sizes and downloads agree.
    auto catalog = client.send(requestFor(service, service_paths::files(), {{"filter", "all"}}));
    auto document = json::Document::parseObject(catalog->body);
    auto records = document->object().objectArray("files");
    ASSERT_TRUE(records && !records->empty());
    TemporaryFolder downloads;
    int active = 0;
    for (const auto& record : *records) {
        auto fileID = std::string(*record.text("file_id"));
        SCOPED_TRACE(fileID);
        // A record without "state" counts as active and one without "archived" as not archived, so
        // leaving either out does not exempt a record from the size check.
        if (record.text("state").value_or("active") != "active" || record.flag("archived").value_or(false)) continue;
        ++active;
        auto versions = record.objectArray("versions");
        ASSERT_TRUE(versions && !versions->empty());
        auto target = downloads.path() / fileID;
        auto download = client.download(requestFor(service, service_paths::fileContent(fileID)), target);
        ASSERT_TRUE(download && download->saved);
        // The last entry of "versions" is the one compared, so the list has to end with the
        // version whose content is served.
        EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(target)), versions->back().integer("size"));
    }
    // Guards against a loop that skipped nearly every record and so compared almost nothing.
    EXPECT_GE(active, 4);
}

TEST(VelkService, ReadsFixturesAfreshAndAnswersWithTheStatusSidecar) {
    TemporaryFolder data;
    // The path has no extension; ".json" and ".status" are added to the same stem, which is what
    // ties a status to its body.
    const auto matter = data.path() / "api/velk/v1/matters/m1";
    writeFile(matter.string() + ".json", R"({"v":1})");
    VelkServiceProcess service({data.path(), token});
    CurlHttpClient client;
    auto get = [&] { return client.send(requestFor(service, service_paths::matter("m1"))); };

    auto first = get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->head.status, 200);
    EXPECT_EQ(first->body, R"({"v":1})");

    // The service keeps running while the files change, so an answer with the new body shows that
    // the file was read again for this request.
    writeFile(matter.string() + ".json", R"({"v":2})");
    writeFile(matter.string() + ".status", "500\n");
    auto second = get();
    ASSERT_TRUE(second);
    // The sidecar replaces the status and leaves the body alone, so an error answer can still
    // carry JSON.
    EXPECT_EQ(second->head.status, 500);
    EXPECT_EQ(second->body, R"({"v":2})");

    // With the body gone, the sidecar alone still makes an answer: its status and an empty body.
    std::filesystem::remove(matter.string() + ".json");
    auto statusOnly = get();
    ASSERT_TRUE(statusOnly);
    EXPECT_EQ(statusOnly->head.status, 500);
    EXPECT_EQ(statusOnly->body, "");

    std::filesystem::remove(matter.string() + ".status");
    // Once both files are gone nothing matches the path, and the same request gets 404.
    EXPECT_EQ(get()->head.status, 404);
}

TEST(VelkService, AcceptsOnlyExactlyOneMatchingBearerHeader) {
    TemporaryFolder data;
    writeFile(data.path() / "api/velk/v1/local/claims.json", R"({"claims":[]})");
    VelkServiceProcess service({data.path(), token});
    // An empty token starts a service that asks for no authorisation; the last check below relies
    // on that.
    VelkServiceProcess open({data.path(), ""});
    const std::string right = std::string("Authorization: Bearer ") + token;

    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
    };
    // The near misses cover a longer token that begins with the right one, the scheme in another
    // case, and the right header sent twice. Each must fail although part of it matches.
    const Case cases[] = {
        {"matching", {right}, 200},
        {"missing", {}, 401},
        {"other token", {"Authorization: Bearer other"}, 401},
        {"token as prefix", {right + "x"}, 401},
        {"lower-case scheme", {std::string("Authorization: bearer ") + token}, 401},
        {"empty token", {"Authorization: Bearer "}, 401},
        {"twice", {right, right}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawGet(service.port(), "/api/velk/v1/local/claims", c.headers).status, c.status);
    }
    EXPECT_EQ(rawGet(open.port(), "/api/velk/v1/local/claims", {}).status, 200);
}

TEST(VelkService, StreamsEventLinesInOrderAndObeysDirectives) {
    TemporaryFolder data;
    const auto turns = data.path() / "api/velk/v1/turns";
    // The seven lines of this file reach the client as six: "#delay 20" is carried out and not
    // sent, the blank line is kept, and the "\r" before one line break is not part of the received
    // line.
    writeFile(turns / "whole/stream.sse",
              "event: text\ndata: {\"delta\":\"Hi\"}\n#delay 20\n\ndata: {\"delta\":\" there\"}\r\nevent: done\ndata: {}\n");
    // The "done" event after "#drop" must not arrive. The client has to see a broken transfer, not
    // a normal end.
    writeFile(turns / "dropped/stream.sse", "event: text\ndata: {\"delta\":\"Hi\"}\n#drop\nevent: done\n");
    // Nothing follows for two minutes: a service that held lines back would leave the
    // client with nothing but its idle time-out.
    writeFile(turns / "stalled/stream.sse", "event: text\ndata: {\"delta\":\"Hi\"}\n#stall 120000\n");
    VelkServiceProcess service({data.path(), token});
    CurlHttpClient client;

    auto whole = streamAll(client, requestFor(service, service_paths::turnStream("whole"), {{"after", "0"}}));
    ASSERT_TRUE(whole.result);
    EXPECT_EQ(whole.result->end, StreamEnd::Finished);
    EXPECT_EQ(whole.lines, (std::vector<std::string>{"event: text", R"(data: {"delta":"Hi"})", "",
                                                      R"(data: {"delta":" there"})", "event: done", "data: {}"}));
    // The name is compared exactly, so this expects the client to hand over header names in lower
    // case.
    auto contentType = std::find_if(whole.result->head.headers.begin(), whole.result->head.headers.end(),
                                    [](const HttpHeader& header) { return header.first == "content-type"; });
    ASSERT_NE(contentType, whole.result->head.headers.end());
    EXPECT_EQ(contentType->second, "text/event-stream");

    auto dropped = streamAll(client, requestFor(service, service_paths::turnStream("dropped")));
    ASSERT_TRUE(dropped.result);
    EXPECT_EQ(dropped.result->end, StreamEnd::Failed);
    EXPECT_EQ(dropped.lines, (std::vector<std::string>{"event: text", R"(data: {"delta":"Hi"})"}));

    auto stalledRequest = requestFor(service, service_paths::turnStream("stalled"));
    // Far below the stall of 120 seconds. If the two lines were held back, the stream would end by
    // this time-out and not as Stopped.
    stalledRequest.idleTimeout = std::chrono::seconds(15);
    // The limit of 2 is the number of lines before the stall, so the client leaves as soon as both
    // have come.
    auto stalled = streamAll(client, stalledRequest, 2);
    ASSERT_TRUE(stalled.result);
    EXPECT_EQ(stalled.result->end, StreamEnd::Stopped);
    EXPECT_EQ(stalled.lines.size(), 2u);
}

TEST(VelkService, NeverServesAnythingOutsideTheDataFolder) {
    TemporaryFolder root;
    // The data folder lies one level below the temporary root, so the secret files are its direct
    // neighbours and a single step up would reach them.
    const auto data = root.path() / "data";
    writeFile(data / "api/velk/v1/files/a%2Fb/content", "slash-named");
    writeFile(data / "api/velk/v1/files/ok/content", "inside");
    // Two spellings of the secret, because a lookup tries a path with ".json" added as well as the
    // bare path.
    writeFile(root.path() / "secret.json", "TOP-SECRET");
    writeFile(root.path() / "secret", "TOP-SECRET");
    // Without a token no request can end in 401, so each 404 below comes from the path itself.
    VelkServiceProcess service({data, ""});

    // The targets climb with plain dots, with encoded dots and with encoded separators.
    // "/api/velk/v1/files" is four folders deep, so five steps up would leave the data folder and
    // arrive beside the secret. The rest try a zero byte, a doubled slash and the absolute path of
    // the root.
    const std::string attempts[] = {
        "/../secret",
        "/api/../../secret",
        "/api/velk/v1/files/../../../../../secret",
        "/api/velk/v1/files/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/secret",
        "/api/velk/v1/files/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fsecret",
        "/%2E%2E/secret",
        "/%2E%2E%2Fsecret",
        "/..%2Fsecret",
        "/api/velk/v1/files/ok%00/content",
        "//secret",
        "/" + std::string(root.path().string()).substr(1) + "/secret",
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt);
        auto answer = rawGet(service.port(), attempt, {});
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.text.find("TOP-SECRET"), std::string::npos);
    }

    // An identifier holding "/" stays one segment on the wire and one file name on disk.
    CurlHttpClient client;
    auto slashed = client.send(requestFor(service, service_paths::fileContent("a/b")));
    ASSERT_TRUE(slashed);
    EXPECT_EQ(slashed->head.status, 200);
    EXPECT_EQ(slashed->body, "slash-named");
    // As an identifier, ".." is refused too when it comes through the ordinary request builder.
    EXPECT_EQ(client.send(requestFor(service, service_paths::fileContent("..")))->head.status, 404);
}

TEST(VelkService, LogsEveryRequestWithoutTheToken) {
    TemporaryFolder data;
    writeFile(data.path() / "api/velk/v1/choices.json", R"({"choices":[]})");
    TemporaryFolder scratch;
    VelkServiceProcess service({data.path(), token});
    CurlHttpClient client;

    auto stream = requestFor(service, service_paths::choices(), {{"bot", "velk"}});
    stream.headers.push_back({"Accept", "text/event-stream"});
    ASSERT_TRUE(client.send(stream));
    // A wrong token and an identifier with a space: the log must keep the refused request as well,
    // with the path still encoded as it was sent.
    ASSERT_TRUE(client.send(requestFor(service, service_paths::original("a b"), {}, "wrong-token")));

    auto logged = service.requests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].path, "/api/velk/v1/choices");
    EXPECT_EQ(logged[0].query, "bot=velk");
    EXPECT_TRUE(logged[0].authorized);
    EXPECT_EQ(logged[0].authorizationHeaders, 1);
    EXPECT_EQ(logged[0].accept, "text/event-stream");
    EXPECT_EQ(logged[0].status, 200);
    EXPECT_EQ(logged[1].path, "/api/velk/v1/originals/a%20b");
    // The log tells a request that carried an Authorization header from one whose header matched,
    // so a wrong token shows as present but not authorised.
    EXPECT_TRUE(logged[1].authorization);
    EXPECT_FALSE(logged[1].authorized);
    EXPECT_EQ(logged[1].status, 401);

    // The service has a token, yet its log is served to a request without one. That makes it
    // important that neither the right token nor the wrong one appears in the text.
    auto served = rawGet(service.port(), "/_velk/log", {});
    EXPECT_EQ(served.status, 200);
    EXPECT_NE(served.text.find("/api/velk/v1/originals/a%20b"), std::string::npos);
    EXPECT_EQ(served.text.find(token), std::string::npos);
    EXPECT_EQ(served.text.find("wrong-token"), std::string::npos);

    service.clearRequests();
    EXPECT_TRUE(service.requests().empty());
}

TEST(VelkService, StreamsLargeFilesByteForByte) {
    TemporaryFolder data;
    // The odd 17 bytes beyond 3 MiB leave a last piece that does not fill a buffer of a round
    // size.
    std::string contents(3 * 1024 * 1024 + 17, '\0');
    // The first term alone would repeat every 256 bytes; the second shifts the pattern by one
    // after each 4099 bytes, so swapped or repeated blocks show up. Byte 4099 is 138, where the
    // first term alone gives 137.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    writeFile(data.path() / "api/velk/v1/files/big/content", contents);
    VelkServiceProcess service({data.path(), token});
    CurlHttpClient client;
    TemporaryFolder downloads;

    auto result = client.download(requestFor(service, service_paths::fileContent("big")), downloads.path() / "big");
    ASSERT_TRUE(result && result->saved);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of three megabytes.
    EXPECT_TRUE(readFile(downloads.path() / "big") == contents);
}

TEST(VelkService, StopsCleanlyOnSigtermWhileAStreamIsStalled) {
    TemporaryFolder data;
    // The stall lasts ten minutes, so the stream is still open when the service is told to stop.
    writeFile(data.path() / "api/velk/v1/turns/slow/stream.sse", "event: text\n#stall 600000\n");
    VelkServiceProcess service({data.path(), token});
    auto request = requestFor(service, service_paths::turnStream("slow"));
    std::promise<void> firstLine;
    std::thread reader([&] {
        CurlHttpClient client;
        bool told = false;
        client.streamLines(
            request, [](const HttpResponseHead&) { return StreamControl::Continue; },
            [&](std::string_view) {
                // A promise may be set once; a second set_value() would throw, so later lines
                // leave it alone.
                if (!std::exchange(told, true)) firstLine.set_value();
                return StreamControl::Continue;
            });
        // If the stream ended without a line, this still releases the waiting test, which would
        // otherwise hang.
        if (!told) firstLine.set_value();
    });
    // Waiting for the first line makes sure the stream is under way before the stop.
    firstLine.get_future().wait();
    EXPECT_EQ(service.stop(), 0);
    // The reader returns when its stream ends, which the stop brings about. It uses the request
    // and the promise by reference and must be joined before they are destroyed.
    reader.join();
}

TEST(VelkService, ServesTlsWithACertificateTheClientTrusts) {
    TemporaryFolder certificates;
    auto files = testing::makeTestCertificates(certificates.path());
    TemporaryFolder data;
    writeFile(data.path() / "api/velk/v1/local/asks.json", R"({"asks":[]})");
    // The certificate and key switch the service to TLS, which the "https" in its base address
    // confirms.
    VelkServiceProcess service({data.path(), token, testing::TlsFiles{files.certFile, files.keyFile}});
    ASSERT_EQ(service.baseURL().rfind("https://127.0.0.1:", 0), 0u);

    CurlHttpClient trusting(CurlHttpClientOptions{files.caFile});
    auto answer = trusting.send(requestFor(service, service_paths::folderAsks()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->head.status, 200);
    EXPECT_EQ(answer->body, R"({"asks":[]})");

    // This client is not given the test authority's file, so it must refuse the connection. The
    // count of one below shows that its request never got as far as the log.
    CurlHttpClient untrusting;
    EXPECT_FALSE(untrusting.send(requestFor(service, service_paths::folderAsks())));
    EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace velk
