/*
 * Pins the base64 codec from both sides: what it encodes must decode back to the same bytes, and
 * text that departs from the standard alphabet, length or fill must give no value at all. The one
 * leniency, unused bits in the last group, is pinned as well.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/base64.h"

namespace velk {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesWithFillAndDecodesBack) {
    const struct {
        std::string plain;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00\x3E", 4), "+/8APg=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64::encode(bytesOf(c.plain)), c.encoded);
        EXPECT_EQ(base64::decode(c.encoded), bytesOf(c.plain));
    }
    // 768 bytes divide into whole groups of three, and as 7 is odd, `i * 7` cut to a byte takes
    // each value three times.
    Bytes every(256 * 3);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(base64::decode(base64::encode(every)), every);
}

TEST(Base64, RefusesAnythingButStandardBase64WithItsFill) {
    for (const char* text : {"Zg", "Zg=", "Zm9", "Zg===", "====", "Z===", "Zg=a", "Z=g=", "Zm=v", "Zm9v Zg==", " Zm9v",
                             "Zm9v\n", "Zm9-", "Zm9_", "Zm9v\xC3\xA9==", "Zm9\0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64::decode(text), std::nullopt);
    }
    // The explicit length carries the NUL into the decoder; as a C string in the list above, the
    // same text ends at "Zm9".
    EXPECT_EQ(base64::decode(std::string_view("Zm9\0", 4)), std::nullopt);
    // The bits the fill leaves over are not checked.
    EXPECT_EQ(base64::decode("Zh=="), bytesOf("f"));
}

}  // namespace
}  // namespace velk
