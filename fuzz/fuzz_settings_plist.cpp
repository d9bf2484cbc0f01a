// The settings suite's property-list reading over any bytes (binary and XML lists); what is
// read is written back as a binary list that reads back the same.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include <simdjson.h>

#include "common/linux/plist_settings_store.h"

namespace {

bool isUTF8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Whether a round trip can compare equal: NaN never equals itself, and a property list holds
// Unicode texts only (a damaged file's invalid UTF-8 cannot be written back as it was read).
bool roundTrips(const velk::PropertyValue& value) {
    if (const double* number = value.get<double>()) return !std::isnan(*number);
    if (const auto* date = value.get<velk::PropertyDate>()) {
        // The writer keeps whole seconds from 2001 in 32 bits (1933 to 2069) and clamps
        // dates outside; a binary list can hold dates beyond.
        const double sinceReference = std::floor(date->secondsSince1970 - 978'307'200.0);
        return sinceReference >= std::numeric_limits<std::int32_t>::min() &&
               sinceReference <= std::numeric_limits<std::int32_t>::max();
    }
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

// Equal, except that dates are stored to the microsecond.
bool same(const velk::PropertyValue& a, const velk::PropertyValue& b) {
    const auto* dateA = a.get<velk::PropertyDate>();
    const auto* dateB = b.get<velk::PropertyDate>();
    if (dateA && dateB) {
        const double x = dateA->secondsSince1970;
        const double y = dateB->secondsSince1970;
        return std::fabs(x - y) <= std::max(1e-6, std::fabs(x) * 1e-12);
    }
    const auto* arrayA = a.get<velk::PropertyArray>();
    const auto* arrayB = b.get<velk::PropertyArray>();
    if (arrayA && arrayB) {
        if (arrayA->size() != arrayB->size()) return false;
        for (std::size_t i = 0; i < arrayA->size(); ++i)
            if (!same((*arrayA)[i], (*arrayB)[i])) return false;
        return true;
    }
    const auto* dictionaryA = a.get<velk::PropertyDictionary>();
    const auto* dictionaryB = b.get<velk::PropertyDictionary>();
    if (dictionaryA && dictionaryB) {
        if (dictionaryA->size() != dictionaryB->size()) return false;
        for (auto itA = dictionaryA->begin(), itB = dictionaryB->begin(); itA != dictionaryA->end(); ++itA, ++itB)
            if (itA->first != itB->first || !same(itA->second, itB->second)) return false;
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto dictionary = velk::plist_codec::parseDictionary(bytes);
    if (!dictionary) return 0;
    if (!roundTrips(velk::PropertyValue(*dictionary))) return 0;
    auto again = velk::plist_codec::parseDictionary(velk::plist_codec::encodeBinary(*dictionary));
    if (!again || !same(velk::PropertyValue(*again), velk::PropertyValue(*dictionary))) __builtin_trap();
    return 0;
}
