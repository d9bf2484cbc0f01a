#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/url.h"

namespace velk {
namespace {

using namespace std::string_literals;

TEST(Url, IsAbsoluteURLTakesAnySchemeWithAnAuthority) {
    const struct {
        std::string text;
        bool absolute;
    } cases[] = {
        {"https://example.com/a?b#c", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"velk-x://thing", true},
        {"h+t.t-p://x", true},
        {"https://user:secret@example.com:8443/p", true},
        {"https://127.0.0.1:65535/", true},
        {"https://[::1]/", true},
        {"https://[::ffff:1.2.3.4]:80/", true},
        {"https://[fe80::1%25eth0]/", true},
        {"https://bücher.example/", true},
        {"https://example.com/wiki/Ähre|{x}", true},
        {"file:///tmp/x", true},
        // An authority ("//") and a host are wanted, as the HTTP stack's parser wants them.
        {"mailto:someone@example.com", false},
        {"http:/example.com", false},
        {"https://", false},
        {"https://:80/", false},
        {"https://user@/", false},
        {"example.com/a", false},
        {"/tmp/x", false},
        {"", false},
        {"a long note: //with a colon", false},
        {"1http://x", false},
        // Hosts of host characters, numeric ports, well-formed IPv6.
        {"https://exa mple.com", false},
        {"https://exa|mple.com/", false},
        {"https://a@b@c/", false},
        {"https://example.com:65536/", false},
        {"https://example.com:http/", false},
        {"https://[1:2:3:4:5:6:7:8:9]/", false},
        {"https://[::1/", false},
        {"https://[::1]x/", false},
        // No control character, space or NUL anywhere.
        {"https://example.com/a b", false},
        {"https://example.com/\t", false},
        {"https://example.com/\0junk"s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(url::isAbsoluteURL(c.text), c.absolute);
    }
}

TEST(Url, ParseGivesThePartsAsNormalisedAndOnlyFetchableSchemesByDefault) {
    auto parts = url::parse("HTTPS://Example.com:8443/base/?q=1#f");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, "Example.com");
    EXPECT_EQ(parts->port, "8443");
    EXPECT_EQ(parts->path, "/base/");

    parts = url::parse("http://127.1/");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, "127.0.0.1");
    EXPECT_EQ(parts->port, std::nullopt);

    parts = url::parse("http://[fe80::1%25eth0]:80");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, "[fe80::1]");
    EXPECT_EQ(parts->zoneId, "eth0");

    EXPECT_EQ(url::parse("velk-x://thing"), std::nullopt);
    parts = url::parse("velk-x://thing", url::Schemes::Any);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "velk-x");
    EXPECT_EQ(parts->host, "thing");
    parts = url::parse("file:///tmp/x", url::Schemes::Any);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, std::nullopt);
}

}  // namespace
}  // namespace velk
