/*
 * Converts between bytes and padded Base64 text through OpenSSL's block functions, settling around
 * each call what they leave open: empty input, blanks, misplaced padding and the exact length.
 */
#include "files/host/base64.h"

#include <openssl/evp.h>

#include <limits>

namespace velk::files::host {

std::string encodeBase64(const Bytes& bytes) {
    if (bytes.empty()) return {};
    // The encoder ends its output with a zero byte, hence one char more, which the resize drops: 4
    // bytes ask for 4 * 2 + 1 = 9 chars and keep 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
    if (text.empty()) return Bytes{};
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // EVP_DecodeBlock would skip surrounding blanks; a host line has none to skip.
    for (char c : text)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    // At most two '=' count as padding; one further forward is refused, as in "a===" or "ab=c".
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) return std::nullopt;

    // Room for whole groups: "QQ==" gives 3 bytes, less 2 of padding, so 1 remains.
    Bytes bytes(3 * (text.size() / 4));
    const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // The decoder counts the padding as zero bytes.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

}  // namespace velk::files::host
