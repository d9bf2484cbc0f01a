/*
 * Turns bytes into Base64 text and back, three bytes to four letters at a time. Both directions
 * rest on one alphabet string: encode indexes it by six-bit value, while decode looks letters up
 * in a reverse table built from it at compile time. Decode checks length and fill first, then each
 * letter as it goes.
 */
#include "common/base64.h"

#include <array>

namespace velk::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int notInAlphabet = -1;

// Inverts the alphabet: 'A' gives 0, '/' gives 63, and other byte values, '=' included, stay at
// notInAlphabet.
constexpr std::array<int, 256> valuesOfLetters() {
    std::array<int, 256> values{};
    values.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return values;
}

constexpr std::array<int, 256> letterValues = valuesOfLetters();

}  // namespace

std::string encode(const Bytes& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t fill = 0;
    if (!text.empty() && text.back() == '=') ++fill;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++fill;
    if (fill == 1 && text.back() != '=') return std::nullopt;  // "=" before the last letter
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char letter = text[i + j];
            int value = letterValues[static_cast<unsigned char>(letter)];
            if (value == notInAlphabet) {
                // With fill 2 in the last group, '=' passes only at j 2 and 3, so "A===" fails at
                // j 1.
                if (letter != '=' || !last || j < 4 - fill) return std::nullopt;
                value = 0;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        bytes.push_back(static_cast<std::uint8_t>(group));
    }
    // Each group pushed three bytes; "TQ==" gave 4D 00 00 and loses the last two here.
    bytes.resize(bytes.size() - fill);
    return bytes;
}

}  // namespace velk::base64
