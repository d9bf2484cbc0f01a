#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velk {

struct PropertyValue;

using Bytes = std::vector<std::uint8_t>;
using PropertyDictionary = std::map<std::string, PropertyValue>;
using PropertyArray = std::vector<PropertyValue>;

// A point in time as the settings suite stores it.
struct PropertyDate {
    double secondsSince1970 = 0;
    bool operator==(const PropertyDate&) const = default;
};

// One value of the settings suite: the property-list types.
struct PropertyValue {
    using Storage = std::variant<std::string, Bytes, std::int64_t, double, bool, PropertyDate,
                                 PropertyArray, PropertyDictionary>;
    Storage value;

    PropertyValue() = default;
    template <typename T>
        requires std::is_constructible_v<Storage, T&&>
    PropertyValue(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)
    PropertyValue(const char* text) : value(std::string(text)) {}  // NOLINT(google-explicit-constructor)

    template <typename T>
    const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const PropertyValue&) const = default;
};

}  // namespace velk
