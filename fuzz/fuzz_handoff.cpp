// The hand-off record encoding: always valid JSON, and a record whose texts are UTF-8
// decodes back to the same record.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "share/mac_share_inbox.h"

namespace {

using velk::share::MacShareInbox::Handoff;

bool isUTF8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Decodes the preview's base64 text. An empty text returns early, and text the decoder refuses
// traps, since the encoder under test produced it.
velk::Bytes fromBase64(const std::string& text) {
    if (text.empty()) return {};
    velk::Bytes bytes(text.size() / 4 * 3 + 3);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) __builtin_trap();
    // EVP_DecodeBlock turns every 4 characters into 3 bytes and counts padding as zero bytes. For
    // "QQ==" it returns 3, two "=" are counted, and 1 byte is kept.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    Handoff handoff;
    handoff.bot = provider.ConsumeRandomLengthString(64);
    handoff.text = provider.ConsumeRandomLengthString(512);
    const std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, 20);
    // Also stops when the input runs out, so that a large count does not add a row of empty files.
    for (std::size_t i = 0; i < count && provider.remaining_bytes() > 0; ++i) {
        Handoff::File file;
        file.path = provider.ConsumeRandomLengthString(32);
        file.name = provider.ConsumeRandomLengthString(300);
        file.ext = provider.ConsumeRandomLengthString(8);
        if (provider.ConsumeBool()) {
            const std::string preview = provider.ConsumeRandomLengthString(256);
            file.preview = velk::Bytes(preview.begin(), preview.end());
        }
        handoff.files.push_back(std::move(file));
    }

    const std::string encoded = velk::share::MacShareInbox::encode(handoff);
    // Checked for every record, whatever its bytes, and before parse(), which would throw on
    // invalid JSON.
    if (!nlohmann::json::accept(encoded)) __builtin_trap();
    const nlohmann::json record = nlohmann::json::parse(encoded);

    // JSON strings carry UTF-8, so other bytes cannot be expected to come back unchanged and the
    // round trip is skipped for them. Previews are left out of the test because they travel as
    // base64.
    bool allUTF8 = isUTF8(handoff.bot) && isUTF8(handoff.text);
    for (const Handoff::File& file : handoff.files) allUTF8 = allUTF8 && isUTF8(file.path) && isUTF8(file.name) && isUTF8(file.ext);
    if (!allUTF8) return 0;

    Handoff decoded;
    decoded.bot = record.at("bot").get<std::string>();
    decoded.text = record.at("text").get<std::string>();
    // at() throws when a key is missing, and the uncaught exception ends the run like a trap.
    for (const nlohmann::json& entry : record.at("files")) {
        Handoff::File file;
        file.path = entry.at("path").get<std::string>();
        file.name = entry.at("name").get<std::string>();
        file.ext = entry.at("ext").get<std::string>();
        if (entry.contains("preview")) file.preview = fromBase64(entry.at("preview").get<std::string>());
        decoded.files.push_back(std::move(file));
    }
    // Compares the whole record, so a lost, altered or reordered file fails as well.
    if (decoded != handoff) __builtin_trap();
    return 0;
}
