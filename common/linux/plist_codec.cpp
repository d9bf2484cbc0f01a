#include "common/linux/plist_codec.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "common/binary_plist.h"

namespace velk {

namespace {

// Property lists count time from 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978'307'200.0;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

std::optional<PropertyValue> toProperty(plist_t node);

PropertyDictionary toDictionary(plist_t node) {
    PropertyDictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (iterator == nullptr) return dictionary;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        if (value == nullptr) {
            std::free(key);
            break;
        }
        // A value of a kind the suite has no type for (a keyed-archive UID) is left out.
        if (auto converted = toProperty(value); converted && key != nullptr) dictionary.emplace(key, std::move(*converted));
        std::free(key);
    }
    std::free(iterator);
    return dictionary;
}

std::optional<PropertyValue> toProperty(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return PropertyValue(std::string(text != nullptr ? text : "", text != nullptr ? length : 0));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* data = plist_get_data_ptr(node, &length);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            return PropertyValue(bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes{});
        }
        case PLIST_UINT: {
            // Property lists store integers as 64-bit two's complement; libplist hands them
            // over unsigned.
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return PropertyValue(static_cast<std::int64_t>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return PropertyValue(value);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return PropertyValue(value != 0);
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // libplist hands over the whole seconds cut toward zero and the size of the
            // fraction without its sign: before 2001 the fraction counts back. (Within the
            // last second before 2001 the sign is lost altogether.)
            const double fraction = microseconds / 1e6;
            const double sinceReference = seconds < 0 ? seconds - fraction : seconds + fraction;
            return PropertyValue(Date{sinceReference + referenceDateOffset});
        }
        case PLIST_ARRAY: {
            // Walked with the iterator: fetching by index is linear per call in libplist.
            PropertyArray array;
            array.reserve(plist_array_get_size(node));
            plist_array_iter iterator = nullptr;
            plist_array_new_iter(node, &iterator);
            if (iterator == nullptr) return PropertyValue(std::move(array));
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, iterator, &item);
                if (item == nullptr) break;
                if (auto element = toProperty(item)) array.push_back(std::move(*element));
            }
            std::free(iterator);
            return PropertyValue(std::move(array));
        }
        case PLIST_DICT: return PropertyValue(toDictionary(node));
        default: return std::nullopt;
    }
}

plist_t toPlist(const PropertyValue& value);

plist_t toPlistDictionary(const PropertyDictionary& dictionary) {
    plist_t node = plist_new_dict();
    for (const auto& [key, value] : dictionary) plist_dict_set_item(node, key.c_str(), toPlist(value));
    return node;
}

plist_t toPlist(const PropertyValue& value) {
    struct Visitor {
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(const Bytes& bytes) const {
            static const char none = 0;
            const char* data = bytes.empty() ? &none : reinterpret_cast<const char*>(bytes.data());
            return plist_new_data(data, bytes.size());
        }
        plist_t operator()(std::int64_t number) const { return plist_new_uint(static_cast<std::uint64_t>(number)); }
        plist_t operator()(double number) const { return plist_new_real(number); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
        plist_t operator()(const Date& date) const {
            // The format keeps whole seconds in 32 bits: 1933 to 2069.
            double sinceReference = date.secondsSince1970 - referenceDateOffset;
            double whole = std::floor(sinceReference);
            constexpr double lowest = std::numeric_limits<std::int32_t>::min();
            constexpr double highest = std::numeric_limits<std::int32_t>::max();
            if (!(whole >= lowest)) whole = lowest;
            if (!(whole <= highest)) whole = highest;
            auto microseconds = static_cast<std::int32_t>(std::lround((sinceReference - whole) * 1e6));
            if (microseconds >= 1'000'000 || microseconds < 0) microseconds = 0;
            return plist_new_date(static_cast<std::int32_t>(whole), microseconds);
        }
        plist_t operator()(const PropertyArray& array) const {
            plist_t node = plist_new_array();
            for (const PropertyValue& element : array) plist_array_append_item(node, toPlist(element));
            return node;
        }
        plist_t operator()(const PropertyDictionary& dictionary) const { return toPlistDictionary(dictionary); }
    };
    return std::visit(Visitor{}, value.value);
}

// The depth at which XML nesting is refused before libplist, whose parser and tree walks
// recurse, sees the text.
bool nestsWithin(std::string_view xml, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        const std::string_view rest = xml.substr(at + 1);
        const bool closing = rest.starts_with('/');
        const std::string_view name = closing ? rest.substr(1) : rest;
        if (!name.starts_with("array") && !name.starts_with("dict")) continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        const std::size_t end = rest.find('>');
        if (end != std::string_view::npos && end > 0 && rest[end - 1] == '/') continue;  // <array/>
        if (++depth > limit) return false;
    }
    return true;
}

// libplist aborts the process when it is asked for a dictionary key holding a NUL (which a
// damaged file can produce); its XML writer copes with one, so a key is checked there first.
// A NUL in a text value is caught too, and such a file counts as damaged as well.
bool keysAreWhole(plist_t root) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (xml == nullptr) return false;
    const bool whole = std::memchr(xml, '\0', length) == nullptr;
    plist_to_xml_free(xml);
    return whole;
}

}  // namespace

namespace plist_codec {

std::optional<PropertyDictionary> parseDictionary(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (bytes.starts_with(binary_plist::magic)) {
        auto value = binary_plist::decode(bytes);
        auto* dictionary = value ? value->get<PropertyDictionary>() : nullptr;
        if (!dictionary) return std::nullopt;
        return std::move(*dictionary);
    }
    if (!nestsWithin(bytes, binary_plist::maxDepth)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    PlistPointer owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    if (!keysAreWhole(root)) return std::nullopt;
    return toDictionary(root);
}

std::string encodeBinary(const PropertyDictionary& dictionary) { return binary_plist::encode(PropertyValue(dictionary)); }

std::string encodeXML(const PropertyDictionary& dictionary) {
    PlistPointer root(toPlistDictionary(dictionary));
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &data, &length);
    if (data == nullptr) return {};
    std::string bytes(data, length);
    plist_to_xml_free(data);
    return bytes;
}

}  // namespace plist_codec

}  // namespace velk
