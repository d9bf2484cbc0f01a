#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/url.h"

namespace velk {
namespace {

using namespace std::string_literals;

TEST(Url, IsAbsoluteURLTakesAnySchemeButNoNUL) {
    const struct {
        std::string text;
        bool absolute;
    } cases[] = {
        {"https://example.com/a?b#c", true},
        {"velk-x://thing", true},
        {"file:///tmp/x", true},
        // The parser wants the "//" of an authority.
        {"mailto:someone@example.com", false},
        {"example.com/a", false},
        {"/tmp/x", false},
        {"", false},
        {"https://exa mple.com", false},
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
