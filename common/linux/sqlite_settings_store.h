#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/port/settings_store.h"

namespace velk {

namespace suite_limits {
// One key's value as stored (a binary property list); a longer value is refused on write and
// reads as absent.
inline constexpr std::uint64_t maxValueBytes = std::uint64_t{256} << 20;
// A larger database counts as damaged: it is never read, and a write moves it aside.
inline constexpr std::uint64_t maxDatabaseBytes = std::uint64_t{1} << 30;
// A larger property-list file is not imported.
inline constexpr std::uint64_t maxImportedFileBytes = std::uint64_t{256} << 20;
}  // namespace suite_limits

// The open database of one suite, shared by the store objects one process hands out for it.
class SqliteSuite;

// A settings suite kept in an SQLite database: one row per key, each value a binary property
// list, in WAL mode. Reading a key reads that row only, whatever the other keys hold.
//
// Every write holds an exclusive flock on `<database>.lock` and runs in one transaction, so
// read-modify-writes of several processes never lose one another's changes.
//
// When the database does not exist yet, the property-list file that held the suite before
// (`legacyFile`) is imported once, so nothing stored there is lost; the file is left as it
// was. A database that cannot be read (damaged, not a database, too large) reads as empty;
// the next write keeps its bytes beside it as `<database>.damaged-<UTC time>`, carries over
// every row that can still be read, says so in one line on stderr and starts afresh.
// Something at the path that is not a regular file (a FIFO, a directory) reads as empty and
// is never written.
class SqliteSettingsStore final : public SettingsStore {
public:
    static std::shared_ptr<SqliteSuite> openSuite(std::filesystem::path database, std::filesystem::path legacyFile);

    explicit SqliteSettingsStore(std::shared_ptr<SqliteSuite> suite);

    std::optional<PropertyValue> objectForKey(std::string_view key) const override;
    void setObject(std::string_view key, const PropertyValue& value) override;
    void removeObject(std::string_view key) override;
    void modify(const std::function<bool(PropertyDictionary&)>& change) override;
    bool modifyObject(std::string_view key, const std::function<bool(std::optional<PropertyValue>&)>& change) override;
    // Compares and writes the list's encoding as it stands, without property values.
    bool setStringArray(std::string_view key, const TextList& texts) override;
    using SettingsStore::setStringArray;
    std::optional<std::int64_t> revisionOfKey(std::string_view key) const override;

private:
    std::shared_ptr<SqliteSuite> suite_;
};

}  // namespace velk
