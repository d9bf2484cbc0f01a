#pragma once

#include <chrono>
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
// How long a write waits for another process to let go of the suite's lock before it fails:
// writes take milliseconds, so a lock held this long belongs to a writer that is stopped or
// hung, and a tag save or a listing must not wait on it.
inline constexpr std::chrono::milliseconds lockWait{5'000};
}  // namespace suite_limits

// The open database of one suite, shared by the store objects one process hands out for it.
class SqliteSuite;

// A settings suite kept in an SQLite database: one row per key, each value a binary property
// list, in WAL mode. Reading a key reads that row only, whatever the other keys hold, and
// never waits for a writer.
//
// Every write holds an exclusive flock on `<database>.lock`, waited for at most
// `suite_limits::lockWait`, and runs in one transaction, so read-modify-writes of several
// processes never lose one another's changes.
//
// Another user must not be able to have written what is read: the folder, the database, its
// `-wal` and `-shm`, its lock and the earlier property-list file count only when they belong
// to the user running us and no one else may write them (and the files are no symbolic
// links). A suite that fails this, or exists but cannot be read (its files cannot be opened,
// the disk fails), is unreadable: reads find no value but say why, writes fail, nothing is
// changed, and the reason goes to stderr in one line (once, until it changes).
//
// When the database does not exist yet, the property-list file that held the suite before
// (`legacyFile`) is imported once, so nothing stored there is lost; the file is left as it
// was, and `<legacyFile>.imported` records which file was imported, so deleting the database
// later starts an empty suite rather than bringing the old values back. A damaged database
// (not a database, damaged pages, too large) reads as empty; the next write keeps its bytes
// beside it as `<database>.damaged-<UTC time>`, carries over every row that can still be
// read, says so in one line on stderr and starts afresh.
class SqliteSettingsStore final : public SettingsStore {
public:
    static std::shared_ptr<SqliteSuite> openSuite(std::filesystem::path database, std::filesystem::path legacyFile,
                                                  std::chrono::milliseconds lockWait = suite_limits::lockWait);

    explicit SqliteSettingsStore(std::shared_ptr<SqliteSuite> suite);

    SettingsRead readObject(std::string_view key) const override;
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
