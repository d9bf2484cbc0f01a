#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/property_value.h"
#include "common/text_list.h"

// The binary property-list encoding ("bplist00") of one value, read and written without a
// third-party parser so that damaged input is bounded: nesting depth, the number of values
// produced and the bytes they hold are all limited, and nothing recurses deeper than the
// depth limit.
namespace velk::binary_plist {

// Deeper nesting reads as damage. The suite's own values nest two levels at most.
inline constexpr std::size_t maxDepth = 256;

// Empty when `bytes` is not a whole binary property list within the limits above. A value
// of a kind the suite has no type for (a keyed-archive UID, null) is left out of its array
// or dictionary; at the top level it makes the whole read empty.
std::optional<PropertyValue> decode(std::string_view bytes);

// Every value written once (no sharing), dates as seconds since 2001 in full precision;
// texts that are not ASCII are written as UTF-16, with each invalid UTF-8 byte as U+FFFD.
std::string encode(const PropertyValue& value);

// The same bytes as encode() of an array of these texts, written straight from them: a list
// of a million identifiers is not first copied into property values.
std::string encodeTextArray(const TextList& texts);
inline std::string encodeTextArray(std::span<const std::string> texts) { return encodeTextArray(TextList::of(texts)); }

// That encoding made piece by piece, so that a long list can be compared with stored bytes
// or written out without ever being whole in memory. `texts` must outlive it and stay as
// they are; they are read once here and twice more by each write().
class TextArrayEncoding {
public:
    explicit TextArrayEncoding(const TextList& texts);

    // The encoding's length in bytes.
    std::uint64_t size() const { return size_; }
    // Hands the bytes to `take` in order, in consecutive pieces of some tens of kilobytes, as
    // long as `take` returns true; false when it stopped early.
    bool write(const std::function<bool(std::string_view piece)>& take) const;

private:
    const TextList& texts_;
    std::size_t refWidth_ = 1;
    std::size_t offsetWidth_ = 1;
    std::uint64_t textsStart_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t size_ = 0;
};

inline constexpr std::string_view magic = "bplist00";

}  // namespace velk::binary_plist
