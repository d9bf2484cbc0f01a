/*
 * Holds one property-list value as a variant that can nest, because its arrays and dictionaries
 * contain the same type.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/date.h"

namespace velk {

struct PropertyValue;

using Bytes = std::vector<std::uint8_t>;
using PropertyDictionary = std::map<std::string, PropertyValue>;
using PropertyArray = std::vector<PropertyValue>;

// One value of the settings suite: the property-list types.
struct PropertyValue {
    using Storage = std::variant<std::string, Bytes, std::int64_t, double, bool, Date,
                                 PropertyArray, PropertyDictionary>;
    Storage value;

    // Holds an empty string, the first alternative; there is no null state.
    PropertyValue() = default;
    template <typename T>
        requires std::is_constructible_v<Storage, T&&>
    PropertyValue(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)
    PropertyValue(const char* text) : value(std::string(text)) {}  // NOLINT(google-explicit-constructor)

    // Null when another type is held; nothing is converted, so integer 1 asked for as double gives
    // null.
    template <typename T>
    const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const PropertyValue&) const = default;
};

}  // namespace velk
