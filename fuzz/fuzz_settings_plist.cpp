// The settings suite's readers of stored values over any bytes: the bounded binary
// property-list reader (every value of the suite) and the reader of whole property-list files
// (binary and XML, as imported once). What is read is written back as a binary list that
// reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <simdjson.h>

#include "common/binary_plist.h"
#include "common/linux/plist_codec.h"

namespace {

bool isUTF8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Whether a round trip can compare equal: NaN never equals itself, and a text that is not
// UTF-8 is written with U+FFFD in place of its invalid bytes.
bool roundTrips(const velk::PropertyValue& value) {
    if (const double* number = value.get<double>()) return !std::isnan(*number);
    if (const auto* date = value.get<velk::Date>()) return !std::isnan(date->secondsSince1970);
    if (const auto* text = value.get<std::string>()) return isUTF8(*text);
    if (const auto* array = value.get<velk::PropertyArray>()) {
        for (const auto& element : *array)
            if (!roundTrips(element)) return false;
    }
    if (const auto* dictionary = value.get<velk::PropertyDictionary>()) {
        for (const auto& [key, element] : *dictionary)
            if (!isUTF8(key) || !roundTrips(element)) return false;
    }
    return true;
}

void checkRoundTrip(const velk::PropertyValue& value) {
    if (!roundTrips(value)) return;
    auto again = velk::binary_plist::decode(velk::binary_plist::encode(value));
    if (!again || !(*again == value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto value = velk::binary_plist::decode(bytes)) checkRoundTrip(*value);
    if (auto dictionary = velk::plist_codec::parseDictionary(bytes)) checkRoundTrip(velk::PropertyValue(*dictionary));
    return 0;
}
