// Reply shaping and home-path shortening over any UTF-8 text: no crash, and a shaped reply
// is never longer than the notification line allows, counted in user-perceived characters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <simdjson.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "notify/text_shaping.h"

namespace {

int graphemeCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    static std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) __builtin_trap();
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    iterator->setText(unicode);
    int count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Replies and paths reach these functions from JSON, which is always valid UTF-8.
    if (!simdjson::validate_utf8(text.data(), text.size())) return 0;

    const std::string shaped = velk::notify::shapeReplyText(text);
    if (!simdjson::validate_utf8(shaped.data(), shaped.size())) __builtin_trap();
    if (graphemeCount(shaped) > velk::notify::replyLengthLimit) __builtin_trap();

    const std::string shortened = velk::notify::shortenHomePath(text);
    if (!simdjson::validate_utf8(shortened.data(), shortened.size())) __builtin_trap();
    if (shortened.size() > text.size()) __builtin_trap();
    return 0;
}
