/*
 * Builds authorised requests from a session token, a stored base address, a path, query items and
 * a policy, then checks what really reaches a server. authorizedRequest looks at the token first
 * and at the address second, and gives no request if either is unusable. The fixture's fake
 * contract supplies both, so a test sets them before calling build. The last two tests add
 * CurlHttpClient and local servers, to show that encoding survives the transport and that plain
 * http stays on loopback.
 */
#include "common/request.h"

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "common/linux/curl_http_client.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_server.h"

namespace velk {
namespace {

using testing::FakeContract;
using namespace std::string_view_literals;

class AuthorizedRequest : public ::testing::Test {
protected:
    FakeContract contract;
    // Defaults to the files policy, which has no fallback address; a test of the notification
    // behaviour must pass its own policy.
    std::optional<HttpRequest> build(const ServicePath& path, const std::vector<QueryItem>& query = {},
                                     const RequestPolicy& policy = filesRequestPolicy) {
        return authorizedRequest(contract.ports(), path, query, policy);
    }
};

TEST_F(AuthorizedRequest, WithoutSessionNothingIsBuiltAndNoAddressIsRead) {
    // A good address is stored first, so only the missing token can explain the refusal.
    contract.setBase("https://svc.example");
    EXPECT_FALSE(build(service_paths::files(), {{"filter", "all"}}, notifyRequestPolicy));
    EXPECT_EQ(contract.storage.suiteOpens, 0);

    // A token that would break the header line counts as no session.
    for (std::string_view token : {"t\r\nX-Extra: 1"sv, "t\n"sv, "t\0rest"sv}) {
        // The sv literals carry their length, so the bytes after the NUL arrive too; as a C string
        // the last token would shrink to a harmless "t" and the check would prove nothing.
        contract.secrets.setToken(token);
        EXPECT_FALSE(build(service_paths::files(), {}, notifyRequestPolicy));
    }
    EXPECT_EQ(contract.storage.suiteOpens, 0);
}

TEST_F(AuthorizedRequest, AuthorisedGetWithThePolicysTimeout) {
    contract.secrets.setToken("tok-1");
    contract.setBase("https://svc.example");
    auto files = build(service_paths::files(), {{"filter", "all"}}, filesRequestPolicy);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->url, "https://svc.example/api/velk/v1/files?filter=all");
    EXPECT_EQ(files->headers, (std::vector<HttpHeader>{{"Authorization", "Bearer tok-1"}}));
    EXPECT_EQ(files->idleTimeout, std::chrono::seconds(30));

    auto claims = build(service_paths::callerClaims(), {}, notifyRequestPolicy);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->url, "https://svc.example/api/velk/v1/local/claims");
    // The timeout comes from the policy and not from the path: 20 seconds here against 30 for the
    // files policy.
    EXPECT_EQ(claims->idleTimeout, std::chrono::seconds(20));

    // An empty token still counts as a session, unlike no token at all: the request is built, with
    // nothing after "Bearer ".
    contract.secrets.setToken("");
    auto empty = build(service_paths::files());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->headers, (std::vector<HttpHeader>{{"Authorization", "Bearer "}}));
}

TEST_F(AuthorizedRequest, QueryOnlyWhenGivenInOrderAndEncoded) {
    contract.secrets.setToken("t");
    contract.setBase("https://svc.example");
    auto bare = build(service_paths::choices(), {});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->url.find('?'), std::string::npos);

    auto query = build(service_paths::choices(), {{"z", "1"}, {"bot", "a b&c=d?#"}, {"a", "é"}, {"e", ""}});
    ASSERT_TRUE(query);
    // Items keep the order given, a space becomes %20 and not "+", "é" is encoded as its two UTF-8
    // bytes, and an empty value keeps its "=".
    EXPECT_EQ(query->url, "https://svc.example/api/velk/v1/choices?z=1&bot=a%20b%26c%3Dd%3F%23&a=%C3%A9&e=");
}

TEST_F(AuthorizedRequest, BaseAddresses) {
    contract.secrets.setToken("t");
    // A base keeps its port and path prefix, loses its query and fragment, and joins the service
    // path with a single slash whether or not it ended in one.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://svc.example", "https://svc.example/api/velk/v1/files"},
        {"https://svc.example/", "https://svc.example/api/velk/v1/files"},
        {"https://svc.example:8443/prefix/", "https://svc.example:8443/prefix/api/velk/v1/files"},
        {"https://svc.example/prefix", "https://svc.example/prefix/api/velk/v1/files"},
        {"https://svc.example/?x=1#frag", "https://svc.example/api/velk/v1/files"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/velk/v1/files"},
        {"http://127.9.8.7/", "http://127.9.8.7/api/velk/v1/files"},
        {"http://localhost:9", "http://localhost:9/api/velk/v1/files"},
        {"http://[::1]:9", "http://[::1]:9/api/velk/v1/files"},
        // Plain http off loopback, and schemes that are not http at all, give no request.
        {"http://svc.example", std::nullopt},
        {"http://127.0.0.1.svc.example", std::nullopt},
        {"http://192.0.2.2:8080", std::nullopt},
        {"http://[::2]", std::nullopt},
        {"http://0xc0000202", std::nullopt},  // 192.0.2.2 spelled as one number
        {"http://[::ffff:127.0.0.1]", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"file:///tmp/x", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [base, expected] : cases) {
        SCOPED_TRACE(base);
        contract.setBase(base);
        // The files policy matters here: with the notification policy the unparsable base would
        // give a request to the default address.
        auto request = build(service_paths::files());
        EXPECT_EQ(request ? std::optional(request->url) : std::nullopt, expected);
    }
}

TEST_F(AuthorizedRequest, NotificationsUseTheDefaultOnlyForAMissingOrUnparsableAddress) {
    contract.secrets.setToken("t");
    contract.setBase("not a url");
    auto fallback = build(service_paths::tonight(), {}, notifyRequestPolicy);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->url, std::string(build::defaultServiceAddress) + "/api/velk/v1/brain/tonight");

    // This address parses but is not allowed, so the policy must refuse it; falling back to the
    // default would hide a wrong setting.
    contract.setBase("http://svc.example");
    EXPECT_FALSE(build(service_paths::tonight(), {}, notifyRequestPolicy));
}

// Through libcurl to a real server: nothing on the way may turn an identifier into more
// than one segment (no "/" split, no dot-segment removal, no query or fragment).
TEST_F(AuthorizedRequest, IdentifiersArriveAsOneSegment) {
    testing::LoopbackServer server;
    server.start();
    contract.secrets.setToken("t");
    contract.setBase(server.baseURL());
    CurlHttpClient client;
    // Each name tries a different way to break a path: separators, a bare percent sign, text that
    // already looks encoded, the dot segments libcurl removes by default, and bytes outside ASCII.
    const std::string identifiers[] = {"a/b", "q?x=1", "h#f", "50%", "%41", "..", ".", "two words", "Grüße 東京"};
    for (const std::string& id : identifiers) {
        SCOPED_TRACE(id);
        auto request = build(service_paths::fileContent(id));
        ASSERT_TRUE(request);
        ASSERT_TRUE(client.send(*request));
        const testing::RecordedRequest got = server.requests().back();
        // The raw target must carry exactly the encoded segment, which shows that the client
        // neither decoded nor encoded it again.
        EXPECT_EQ(got.target, "/api/velk/v1/files/" + service_paths::encodeSegment(id) + "/content");
        // Decoded once, the path gives back the identifier: "%41" stays those three characters and
        // does not become "A".
        EXPECT_EQ(got.path, "/api/velk/v1/files/" + id + "/content");
        EXPECT_EQ(got.headerCount("authorization"), 1);
    }
}

TEST_F(AuthorizedRequest, PlainHttpOffLoopbackSendsNoByte) {
    // Needs a real address of this machine, since a loopback one would be allowed; without one the
    // test is skipped, not failed.
    auto address = testing::nonLoopbackAddress();
    if (!address) {
        GTEST_SKIP() << "this machine has no address off loopback";
    }
    // The server would answer 200, so a request that did get out would succeed at the client and
    // be counted here, not fail for some unrelated reason.
    testing::RawLoopbackServer server(
        [](testing::RawConnection& connection) {
            connection.readRequestHead();
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        },
        *address);
    contract.secrets.setToken("secret-token");
    contract.setBase(server.baseURL());
    EXPECT_FALSE(build(service_paths::files()));
    // The notification policy must refuse as well, because this address parses and so does not
    // lead to the default one.
    EXPECT_FALSE(build(service_paths::files(), {}, notifyRequestPolicy));

    // Even a request made by hand does not reach the wire.
    CurlHttpClient client;
    // This goes round authorizedRequest, so the client has to enforce the loopback rule itself.
    EXPECT_FALSE(client.send(HttpRequest{server.baseURL() + "/api/velk/v1/files", {{"Authorization", "Bearer x"}}}));
    // Counts connections and not requests: even opening one without sending the token would fail
    // the test.
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace velk
