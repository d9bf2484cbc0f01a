#include "common/linux/sqlite_settings_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/binary_plist.h"
#include "common/linux/plist_codec.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The exclusive cross-process lock every write holds.
class WriteLock {
public:
    explicit WriteLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_.get() < 0) return;
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return;
        }
        held_ = true;
    }
    // Leaves a modification time on the lock file that no earlier write left (the clock's, or
    // one nanosecond past the last), so readers can tell that the suite may have changed.
    ~WriteLock() {
        if (!held_) return;
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) return;
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct timespec next = status.st_mtim;
        if (++next.tv_nsec == 1'000'000'000) {
            next.tv_nsec = 0;
            ++next.tv_sec;
        }
        if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
        const struct timespec times[2] = {{0, UTIME_OMIT}, next};
        ::futimens(fd_.get(), times);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_ = false;
};

struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string columnBlob(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (data == nullptr || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* data = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (data == nullptr || size <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Errors that say the file is not a sound suite, as opposed to a busy or unwritable one.
bool isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

std::int64_t microsecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A path beside `base` that does not exist yet.
fs::path freshSibling(const fs::path& base, const std::string& suffix) {
    fs::path candidate = base.string() + suffix;
    for (int n = 2; ::access(candidate.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
        candidate = base.string() + suffix + "-" + std::to_string(n);
    }
    return candidate;
}

constexpr const char* schema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE suite(key TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL, value BLOB NOT NULL);"
    "CREATE TABLE counter(revision INTEGER NOT NULL);";

}  // namespace

class SqliteSuite {
public:
    SqliteSuite(fs::path database, fs::path legacyFile)
        : database_(std::move(database)), legacyFile_(std::move(legacyFile)), lockFile_(database_.string() + ".lock") {}
    ~SqliteSuite() { disconnect(); }
    SqliteSuite(const SqliteSuite&) = delete;
    SqliteSuite& operator=(const SqliteSuite&) = delete;

    // The stored bytes of one key's value.
    std::optional<std::string> read(std::string_view key) {
        std::unique_lock lock(mutex_);
        if (!readable(lock)) return std::nullopt;
        sqlite3_stmt* statement = selectValue_;
        sqlite3_reset(statement);
        bindText(statement, 1, key);
        std::optional<std::string> bytes;
        if (sqlite3_step(statement) == SQLITE_ROW) bytes = columnBlob(statement, 0);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return bytes;
    }

    std::optional<std::int64_t> revision(std::string_view key) {
        std::unique_lock lock(mutex_);
        // Every write lock leaves a new modification time on the lock file: while it stays
        // the same, no process wrote, and the marks read before still hold. A listing asks for
        // the same key's mark once per item; this way each costs one stat().
        std::optional<LockMark> mark = lockMark();
        if (!mark || *mark != marksAt_) {
            marks_.clear();
            marksAt_ = mark.value_or(LockMark{});
        } else if (auto known = marks_.find(key); known != marks_.end()) {
            return known->second;
        }

        if (state() == State::Missing && !fileExists(legacyFile_)) return 0;
        if (!readable(lock)) return std::nullopt;
        sqlite3_stmt* statement = selectRevision_;
        sqlite3_reset(statement);
        bindText(statement, 1, key);
        std::optional<std::int64_t> found;
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) found = sqlite3_column_int64(statement, 0);
        else if (step == SQLITE_DONE) found = 0;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (found && mark) marks_.emplace(std::string(key), *found);
        return found;
    }

    // Runs `work` inside a write transaction; `work` returns false to roll back. Returns
    // false when nothing could be written.
    bool write(const std::function<bool(sqlite3*)>& work) {
        WriteLock lock(lockFile_);
        if (!lock.held()) return false;
        std::lock_guard guard(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!writable()) return false;
            int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (code == SQLITE_OK) {
                workFailed_ = SQLITE_OK;
                if (!work(db_)) {
                    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                    if (!isDamage(workFailed_)) return workFailed_ == SQLITE_OK;
                    code = workFailed_;
                } else {
                    code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
                    if (code == SQLITE_OK) return true;
                    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                }
            }
            if (!isDamage(code)) return false;
            setAside(true);
        }
        return false;
    }

    // Called by write work on a failed statement.
    void failed(int code) { workFailed_ = code; }

    static std::int64_t nextRevision(sqlite3* db, SqliteSuite& suite) {
        Statement update(db, "UPDATE counter SET revision = revision + 1 RETURNING revision");
        if (!update) {
            suite.failed(sqlite3_errcode(db));
            return 0;
        }
        const int step = sqlite3_step(update.handle);
        if (step != SQLITE_ROW) {
            suite.failed(step);
            return 0;
        }
        return sqlite3_column_int64(update.handle, 0);
    }

    const fs::path& database() const { return database_; }

private:
    struct LockMark {
        ino_t inode = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool operator==(const LockMark&) const = default;
    };

    std::optional<LockMark> lockMark() const {
        struct stat status {};
        if (::stat(lockFile_.c_str(), &status) != 0) return std::nullopt;
        return LockMark{status.st_ino, status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec,
                        status.st_ctim.tv_sec * 1'000'000'000 + status.st_ctim.tv_nsec};
    }

    enum class State { Missing, Regular, TooLarge, NotAFile };
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    static bool fileExists(const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }

    State state() {
        struct stat status {};
        if (::stat(database_.c_str(), &status) != 0) return errno == ENOENT ? State::Missing : State::NotAFile;
        if (!S_ISREG(status.st_mode)) return State::NotAFile;
        seen_ = {status.st_dev, status.st_ino};
        if (static_cast<std::uint64_t>(status.st_size) > suite_limits::maxDatabaseBytes) return State::TooLarge;
        return State::Regular;
    }

    // Whether a connection to the database now at the path is ready for reads; imports the
    // earlier property-list file first when there is no database yet.
    // `held` holds mutex_; it is let go while waiting for the write lock, which writers take
    // before mutex_.
    bool readable(std::unique_lock<std::mutex>& held) {
        State current = state();
        if (current == State::Missing) {
            if (!fileExists(legacyFile_)) return false;
            held.unlock();
            WriteLock lock(lockFile_);
            held.lock();
            if (!lock.held()) return false;
            if (state() == State::Missing) create();
            current = state();
        }
        return current == State::Regular && connect() == SQLITE_OK;
    }

    // The same for a write, under the write lock: starts a suite where there is none and
    // sets aside one that cannot be read.
    bool writable() {
        State current = state();
        if (current == State::NotAFile) {
            std::cerr << "velk: the settings suite " << database_ << " is not a regular file; the change was not stored\n";
            return false;
        }
        if (current == State::Missing) {
            if (!create()) return false;
            current = state();
        }
        if (current == State::TooLarge) {
            setAside(false);
            current = state();
        }
        if (current != State::Regular) return false;
        const int code = connect();
        if (code == SQLITE_OK) return true;
        if (!isDamage(code)) return false;
        setAside(true);
        return state() == State::Regular && connect() == SQLITE_OK;
    }

    // SQLITE_OK when connected to the file at the path with the suite's tables.
    int connect() {
        if (db_ != nullptr && connected_ == seen_) return SQLITE_OK;
        disconnect();
        int code = sqlite3_open_v2(database_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (code != SQLITE_OK) {
            disconnect();
            return code;
        }
        sqlite3_busy_timeout(db_, 10'000);
        // In WAL mode this still keeps the database sound; only a power loss may forget the
        // last commits.
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(suite_limits::maxValueBytes + 4096));
        code = sqlite3_prepare_v3(db_, "SELECT value FROM suite WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                                  &selectValue_, nullptr);
        if (code == SQLITE_OK)
            code = sqlite3_prepare_v3(db_, "SELECT revision FROM suite WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                                      &selectRevision_, nullptr);
        // A database without the suite's tables is not a suite either.
        if (code == SQLITE_ERROR) code = SQLITE_NOTADB;
        if (code != SQLITE_OK) {
            disconnect();
            return code;
        }
        connected_ = seen_;
        return SQLITE_OK;
    }

    void disconnect() {
        sqlite3_finalize(selectValue_);
        sqlite3_finalize(selectRevision_);
        selectValue_ = selectRevision_ = nullptr;
        marks_.clear();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        connected_ = {};
    }

    fs::path stagedPath() const { return database_.string() + ".new-" + std::to_string(::getpid()); }

    using Insert = std::function<void(std::string_view key, std::string_view value)>;

    // Builds a new suite beside the path (at stagedPath()); `fill` adds its rows.
    bool build(const std::function<void(const Insert&)>& fill) {
        const fs::path staged = stagedPath();
        ::unlink(staged.c_str());
        sqlite3* db = nullptr;
        bool built = sqlite3_open_v2(staged.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                     nullptr) == SQLITE_OK;
        ::chmod(staged.c_str(), 0600);
        built = built && sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
        built = built && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (built) {
            // Revisions start at the clock, so a suite started afresh never repeats the marks
            // of the one before it.
            std::int64_t revision = microsecondsNow();
            {
                Statement insert(db, "INSERT OR REPLACE INTO suite(key, revision, value) VALUES(?1, ?2, ?3)");
                built = static_cast<bool>(insert);
                if (built) {
                    fill([&](std::string_view key, std::string_view value) {
                        sqlite3_reset(insert.handle);
                        bindText(insert.handle, 1, key);
                        sqlite3_bind_int64(insert.handle, 2, ++revision);
                        sqlite3_bind_blob64(insert.handle, 3, value.data(), value.size(), SQLITE_TRANSIENT);
                        if (sqlite3_step(insert.handle) != SQLITE_DONE) built = false;
                    });
                }
            }
            Statement counter(db, "INSERT INTO counter VALUES(?1)");
            built = built && counter;
            if (built) {
                sqlite3_bind_int64(counter.handle, 1, revision);
                built = sqlite3_step(counter.handle) == SQLITE_DONE;
            }
        }
        built = built && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        built = sqlite3_close(db) == SQLITE_OK && built;
        if (!built) ::unlink(staged.c_str());
        return built;
    }

    // Starts the suite, with what the earlier property-list file holds.
    bool create() {
        std::optional<PropertyDictionary> imported = importLegacy();
        const bool built = build([&](const Insert& insert) {
            if (!imported) return;
            for (const auto& [key, value] : *imported) insert(key, binary_plist::encode(value));
        });
        if (built && ::rename(stagedPath().c_str(), database_.c_str()) == 0) return true;
        ::unlink(stagedPath().c_str());
        return false;
    }

    std::optional<PropertyDictionary> importLegacy() {
        UniqueFd fd(::open(legacyFile_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return std::nullopt;
        struct stat status {};
        const char* problem = nullptr;
        std::string bytes;
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            problem = "is not a regular file";
        } else if (static_cast<std::uint64_t>(status.st_size) > suite_limits::maxImportedFileBytes) {
            problem = "is larger than the import limit";
        } else {
            char buffer[64 * 1024];
            for (;;) {
                const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) break;
                bytes.append(buffer, static_cast<std::size_t>(count));
                if (bytes.size() > suite_limits::maxImportedFileBytes) break;
            }
        }
        std::optional<PropertyDictionary> parsed;
        if (!problem) parsed = plist_codec::parseDictionary(bytes);
        if (!problem && !parsed) problem = "could not be read";
        if (problem) {
            std::cerr << "velk: the earlier settings file " << legacyFile_ << " " << problem
                      << "; it was not imported and is left as it is\n";
        }
        return parsed;
    }

    // Moves the database at the path aside as `<database>.damaged-<time>` (its log with it),
    // after copying into a new suite every row that can still be read when `salvage` is set.
    void setAside(bool salvage) {
        std::size_t kept = 0;
        const bool canSalvage = salvage && connect() == SQLITE_OK;
        const bool built = build([&](const Insert& insert) {
            if (!canSalvage) return;
            Statement rows(db_, "SELECT key, value FROM suite");
            if (!rows) return;
            while (sqlite3_step(rows.handle) == SQLITE_ROW) {
                insert(columnText(rows.handle, 0), columnBlob(rows.handle, 1));
                ++kept;
            }
        });
        disconnect();
        if (!built) return;
        const fs::path staged = stagedPath();
        const fs::path aside = freshSibling(database_, ".damaged-" + utcStamp());
        ::rename(database_.c_str(), aside.c_str());
        ::rename((database_.string() + "-wal").c_str(), (aside.string() + "-wal").c_str());
        ::unlink((database_.string() + "-shm").c_str());
        ::rename(staged.c_str(), database_.c_str());
        std::cerr << "velk: the settings suite " << database_ << " could not be read; its bytes are kept in " << aside
                  << " and a new suite was started with the " << kept << " of its keys that could still be read\n";
    }

    fs::path database_;
    fs::path legacyFile_;
    fs::path lockFile_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* selectValue_ = nullptr;
    sqlite3_stmt* selectRevision_ = nullptr;
    // Revisions read while the lock file showed marksAt_.
    std::map<std::string, std::int64_t, std::less<>> marks_;
    LockMark marksAt_{};
    Identity connected_{};
    Identity seen_{};
    int workFailed_ = SQLITE_OK;
};

std::shared_ptr<SqliteSuite> SqliteSettingsStore::openSuite(fs::path database, fs::path legacyFile) {
    return std::make_shared<SqliteSuite>(std::move(database), std::move(legacyFile));
}

SqliteSettingsStore::SqliteSettingsStore(std::shared_ptr<SqliteSuite> suite) : suite_(std::move(suite)) {}

std::optional<PropertyValue> SqliteSettingsStore::objectForKey(std::string_view key) const {
    auto bytes = suite_->read(key);
    if (!bytes) return std::nullopt;
    return binary_plist::decode(*bytes);
}

std::optional<std::int64_t> SqliteSettingsStore::revisionOfKey(std::string_view key) const { return suite_->revision(key); }

void SqliteSettingsStore::setObject(std::string_view key, const PropertyValue& value) {
    modifyObject(key, [&](std::optional<PropertyValue>& current) {
        current = value;
        return true;
    });
}

void SqliteSettingsStore::removeObject(std::string_view key) {
    modifyObject(key, [](std::optional<PropertyValue>& current) {
        if (!current) return false;
        current.reset();
        return true;
    });
}

namespace {

// Writes a new revision of `key` whose value `bindValue` binds as parameter 3; false after
// a failed statement.
bool upsert(sqlite3* db, SqliteSuite& suite, std::string_view key, const std::function<void(sqlite3_stmt*)>& bindValue) {
    const std::int64_t revision = SqliteSuite::nextRevision(db, suite);
    if (revision == 0) return false;
    Statement replace(db, "INSERT OR REPLACE INTO suite(key, revision, value) VALUES(?1, ?2, ?3)");
    if (!replace) return suite.failed(sqlite3_errcode(db)), false;
    bindText(replace.handle, 1, key);
    sqlite3_bind_int64(replace.handle, 2, revision);
    bindValue(replace.handle);
    const int step = sqlite3_step(replace.handle);
    if (step != SQLITE_DONE) return suite.failed(step), false;
    return true;
}

// Writes one key's new value (or removes it); false after a failed statement.
bool store(sqlite3* db, SqliteSuite& suite, std::string_view key, std::optional<std::string_view> bytes) {
    if (!bytes) {
        Statement remove(db, "DELETE FROM suite WHERE key = ?1");
        if (!remove) return suite.failed(sqlite3_errcode(db)), false;
        bindText(remove.handle, 1, key);
        const int step = sqlite3_step(remove.handle);
        if (step != SQLITE_DONE) return suite.failed(step), false;
        return true;
    }
    // The bytes outlive the statement, so SQLite need not copy them (a value can be tens of MB).
    return upsert(db, suite, key, [&](sqlite3_stmt* statement) {
        sqlite3_bind_blob64(statement, 3, bytes->data(), bytes->size(), SQLITE_STATIC);
    });
}

// A stored value that does not decode is kept under a key of its own rather than replaced.
bool keepUndecodable(sqlite3* db, SqliteSuite& suite, std::string_view key, const std::string& bytes) {
    const std::string aside = std::string(key) + ".damaged-" + utcStamp();
    std::cerr << "velk: the settings value " << key << " in " << suite.database() << " could not be read; its bytes are kept under "
              << aside << "\n";
    return store(db, suite, aside, bytes);
}

}  // namespace

bool SqliteSettingsStore::modifyObject(std::string_view key, const std::function<bool(std::optional<PropertyValue>&)>& change) {
    return suite_->write([&](sqlite3* db) {
        Statement select(db, "SELECT value FROM suite WHERE key = ?1");
        if (!select) return suite_->failed(sqlite3_errcode(db)), false;
        bindText(select.handle, 1, key);
        std::optional<std::string> stored;
        const int step = sqlite3_step(select.handle);
        if (step == SQLITE_ROW) stored = columnBlob(select.handle, 0);
        else if (step != SQLITE_DONE) return suite_->failed(step), false;

        std::optional<PropertyValue> changed;
        if (stored) changed = binary_plist::decode(*stored);
        const bool undecodable = stored && !changed;
        if (!change(changed)) {
            suite_->failed(SQLITE_OK);
            return false;
        }
        std::optional<std::string> bytes;
        if (changed) {
            bytes = binary_plist::encode(*changed);
            if (bytes->size() > suite_limits::maxValueBytes) return suite_->failed(SQLITE_TOOBIG), false;
        }
        if (undecodable && !keepUndecodable(db, *suite_, key, *stored)) return false;
        return store(db, *suite_, key, bytes);
    });
}

namespace {

// Whether the value in row `row` is exactly `encoding`, read piece by piece: a list of a
// million identifiers is compared without a copy of it in memory.
bool storedValueIs(sqlite3* db, sqlite3_int64 row, const binary_plist::TextArrayEncoding& encoding) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "suite", "value", row, 0, &blob) != SQLITE_OK ||
        static_cast<std::uint64_t>(sqlite3_blob_bytes(blob)) != encoding.size()) {
        sqlite3_blob_close(blob);
        return false;
    }
    std::string stored;
    int offset = 0;
    const bool same = encoding.write([&](std::string_view piece) {
        stored.resize(piece.size());
        const bool equal = sqlite3_blob_read(blob, stored.data(), static_cast<int>(piece.size()), offset) == SQLITE_OK &&
                           stored == piece;
        offset += static_cast<int>(piece.size());
        return equal;
    });
    sqlite3_blob_close(blob);
    return same;
}

// Writes `encoding` as the value of `key`, piece by piece into room made for it.
bool storeEncoding(sqlite3* db, SqliteSuite& suite, std::string_view key, const binary_plist::TextArrayEncoding& encoding) {
    const bool made = upsert(db, suite, key, [&](sqlite3_stmt* statement) {
        sqlite3_bind_zeroblob64(statement, 3, encoding.size());
    });
    if (!made) return false;

    sqlite3_blob* blob = nullptr;
    int code = sqlite3_blob_open(db, "main", "suite", "value", sqlite3_last_insert_rowid(db), 1, &blob);
    int offset = 0;
    if (code == SQLITE_OK) {
        encoding.write([&](std::string_view piece) {
            code = sqlite3_blob_write(blob, piece.data(), static_cast<int>(piece.size()), offset);
            offset += static_cast<int>(piece.size());
            return code == SQLITE_OK;
        });
    }
    const int closed = sqlite3_blob_close(blob);
    if (code == SQLITE_OK) code = closed;
    if (code != SQLITE_OK) return suite.failed(code), false;
    return true;
}

}  // namespace

// A stored value that does not read is replaced here, not kept aside: a known-identifier
// list is rebuilt by the next listing.
bool SqliteSettingsStore::setStringArray(std::string_view key, const TextList& texts) {
    const binary_plist::TextArrayEncoding encoding(texts);
    if (encoding.size() > suite_limits::maxValueBytes) return false;
    return suite_->write([&](sqlite3* db) {
        {
            // The same bytes mean the same list: the encoding is one per list.
            Statement select(db, "SELECT rowid FROM suite WHERE key = ?1");
            if (!select) return suite_->failed(sqlite3_errcode(db)), false;
            bindText(select.handle, 1, key);
            const int step = sqlite3_step(select.handle);
            if (step == SQLITE_ROW && storedValueIs(db, sqlite3_column_int64(select.handle, 0), encoding)) {
                suite_->failed(SQLITE_OK);
                return false;
            }
            if (step != SQLITE_ROW && step != SQLITE_DONE) return suite_->failed(step), false;
        }
        return storeEncoding(db, *suite_, key, encoding);
    });
}

void SqliteSettingsStore::modify(const std::function<bool(PropertyDictionary&)>& change) {
    suite_->write([&](sqlite3* db) {
        Statement rows(db, "SELECT key, value FROM suite");
        if (!rows) return suite_->failed(sqlite3_errcode(db)), false;
        PropertyDictionary contents;
        std::set<std::string> undecodable;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(rows.handle)) == SQLITE_ROW) {
            std::string key = columnText(rows.handle, 0);
            if (auto value = binary_plist::decode(columnBlob(rows.handle, 1))) contents.emplace(std::move(key), std::move(*value));
            else undecodable.insert(std::move(key));
        }
        if (step != SQLITE_DONE) return suite_->failed(step), false;
        const PropertyDictionary before = contents;
        if (!change(contents)) return suite_->failed(SQLITE_OK), false;

        for (const auto& [key, value] : contents) {
            auto old = before.find(key);
            if (old != before.end() && old->second == value) continue;
            std::string bytes = binary_plist::encode(value);
            if (bytes.size() > suite_limits::maxValueBytes) return suite_->failed(SQLITE_TOOBIG), false;
            if (!store(db, *suite_, key, bytes)) return false;
        }
        // Keys the change removed; a value that could not be read is never removed this way.
        for (const auto& [key, value] : before) {
            if (!contents.contains(key) && !store(db, *suite_, key, std::nullopt)) return false;
        }
        return true;
    });
}

}  // namespace velk
