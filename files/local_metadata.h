#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/contract.h"
#include "common/property_value.h"
#include "files/items.h"

// The two properties a user may change on a read-only item, its last-used date and its
// tags, kept in the group settings under "velk.fp.local": item identifier → entry with
// "lu" (seconds since 1970, double) and "tag" (bytes as handed in).
namespace velk::files {

// The system's bit set of changed item fields.
using ItemFields = std::uint64_t;
namespace item_fields {
inline constexpr ItemFields contents = 1;
inline constexpr ItemFields filename = 2;
inline constexpr ItemFields parentItemIdentifier = 4;
inline constexpr ItemFields lastUsedDate = 8;
inline constexpr ItemFields tagData = 16;
inline constexpr ItemFields favoriteRank = 32;
inline constexpr ItemFields creationDate = 64;
inline constexpr ItemFields contentModificationDate = 128;
inline constexpr ItemFields fileSystemFlags = 256;
inline constexpr ItemFields extendedAttributes = 512;
inline constexpr ItemFields typeAndCreator = 1024;
inline constexpr ItemFields local = lastUsedDate | tagData;
}  // namespace item_fields

// The item the system hands in with a change: its identifier and, when it has them, the
// two local properties.
struct HandedInItem {
    std::string itemIdentifier;
    std::optional<Date> lastUsedDate;
    std::optional<Bytes> tagData;
    bool operator==(const HandedInItem&) const = default;
};

struct LocalEntry {
    std::optional<Date> lastUsedDate;  // empty unless "lu" is a number
    std::optional<Bytes> tagData;      // empty unless "tag" is bytes
    bool operator==(const LocalEntry&) const = default;
};

// Tells cheaply whether the stored settings may have changed since an earlier look.
class SuiteStamp {
public:
    // Equal marks mean the stored suite is the same; any write by any process gives a new one.
    using Mark = std::array<std::int64_t, 5>;
    virtual ~SuiteStamp() = default;
    // Empty when it cannot tell; then every read goes to the store.
    virtual std::optional<Mark> current() = 0;
};

// Serialises every read of an entry and every save within the process. Not re-entrant.
std::mutex& localMetadataLock();

class LocalMetadata {
public:
    // `stamp` may be null: then nothing read is kept between reads.
    LocalMetadata(ContractPorts ports, std::shared_ptr<SuiteStamp> stamp);

    // Takes localMetadataLock; sees the store as it is now.
    std::optional<LocalEntry> localEntry(std::string_view identifier) const;
    std::optional<Date> lastUsedDate(std::string_view identifier) const;
    std::optional<Bytes> tagData(std::string_view identifier) const;

    // Records the handed-in item's last-used date and tags for the fields named in `changed`
    // (only the last-used-date and tag-data bits count). The caller holds localMetadataLock;
    // the read-modify-write also holds the suite's cross-process lock, so saves of several
    // processes never lose one another's entries.
    void saveLocalMetadata(std::string_view identifier, ItemFields changed, const HandedInItem& item);

private:
    // Looked up by string_view, so a read allocates nothing.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Entries = std::unordered_map<std::string, LocalEntry, TextHash, std::equal_to<>>;
    std::shared_ptr<const Entries> readStore() const;

    ContractPorts ports_;
    std::shared_ptr<SuiteStamp> stamp_;
    // The last read and the stamp it was taken under; guarded by localMetadataLock.
    mutable std::optional<SuiteStamp::Mark> cachedMark_;
    mutable std::shared_ptr<const Entries> cached_;
};

}  // namespace velk::files
