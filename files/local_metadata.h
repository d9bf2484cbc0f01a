#pragma once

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
#include "files/provider_error.h"

// The two properties a user may change on a read-only item, its last-used date and its
// tags, kept in the group settings under "velk.fp.local": item identifier → entry with
// "lu" (seconds since 1970, double) and "tag" (bytes as handed in).
namespace velk::files {

// The bit set of changed item fields a caller names with a change (`modify` of the
// JSON-lines host, the mount's setxattr and utimens).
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

// The item a caller hands in with a change: its identifier and, when it has them, the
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

// A save over either limit is refused and leaves the stored data as they were; a store already
// over its limit still takes a save that makes it smaller.
namespace local_metadata_limits {
// One item's tag data.
inline constexpr std::size_t maxTagBytes = 64 * 1024;
// The whole store as the suite keeps it (a binary property list).
inline constexpr std::size_t maxStoreBytes = 16 * 1024 * 1024;
}  // namespace local_metadata_limits

class LocalMetadata {
public:
    explicit LocalMetadata(ContractPorts ports);

    // Each sees the store as it is now; what was read is reused only while the suite's
    // revision of the store shows that no process wrote it since.
    std::optional<LocalEntry> localEntry(std::string_view identifier) const;
    std::optional<Date> lastUsedDate(std::string_view identifier) const;
    std::optional<Bytes> tagData(std::string_view identifier) const;

    // Records the handed-in item's last-used date and tags for the fields named in `changed`
    // (only the last-used-date and tag-data bits count). The read-modify-write of the store
    // runs in the suite's cross-process transaction, so saves of several threads and
    // processes never lose one another's entries; reads meanwhile never wait for it, and a
    // save that cannot have the suite's lock within its bound fails. An entry
    // that is not a dictionary costs that entry only. Returns the error to hand the caller
    // when the save was refused (over a limit, or the suite could not store it); nothing
    // was written then. No suite at all: nothing is written and no error.
    std::optional<ProviderError> saveLocalMetadata(std::string_view identifier, ItemFields changed, const HandedInItem& item);

    // Looked up by string_view, so a read allocates nothing.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Entries = std::unordered_map<std::string, LocalEntry, TextHash, std::equal_to<>>;
    // Every entry as the store is now, for a listing that looks up many items at one state.
    std::shared_ptr<const Entries> snapshot() const;

private:
    std::shared_ptr<const Entries> readStore() const;

    ContractPorts ports_;
    // Guards the three members below; never held while the suite is read or written.
    mutable std::mutex mutex_;
    // Kept open only to ask for the store's revision, which a listing does once per item.
    mutable std::shared_ptr<SettingsStore> revisions_;
    // The last read and the revision it was taken at.
    mutable std::optional<std::int64_t> cachedRevision_;
    mutable std::shared_ptr<const Entries> cached_;
};

}  // namespace velk::files
