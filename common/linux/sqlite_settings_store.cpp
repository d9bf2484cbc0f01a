#include "common/linux/sqlite_settings_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <variant>

#include "common/binary_plist.h"
#include "common/linux/linux_file_system.h"
#include "common/linux/plist_codec.h"
#include "common/linux/regular_file.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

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

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string errorText(int error) { return std::strerror(error); }

// Why a file of the suite (or its folder, `folder` set) cannot be trusted, or nothing: it
// must belong to the user running us, and no one else may write it, or another user could
// have chosen what is read. A symbolic link is never followed to a file: whoever can point
// it can point it elsewhere. Judged on `status` as lstat (stat for the folder) found it.
std::optional<std::string> distrust(const fs::path& path, const struct stat& status, bool folder) {
    if (!folder && S_ISLNK(status.st_mode)) return quoted(path) + " is a symbolic link";
    if (status.st_uid != ::geteuid())
        return quoted(path) + " belongs to user " + std::to_string(status.st_uid) + ", not to user " +
               std::to_string(::geteuid());
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return quoted(path) + " can be written by other users";
    if (folder && !S_ISDIR(status.st_mode)) return quoted(path) + " is not a folder";
    return std::nullopt;
}

// What is at `path`: nothing, something trusted (with its status), or a problem.
struct Found {
    bool exists = false;
    struct stat status {};
    std::optional<std::string> problem;
};

Found lookAt(const fs::path& path, bool folder = false) {
    Found found;
    if ((folder ? ::stat(path.c_str(), &found.status) : ::lstat(path.c_str(), &found.status)) != 0) {
        if (errno != ENOENT) found.problem = quoted(path) + " cannot be looked at: " + errorText(errno);
        return found;
    }
    found.exists = true;
    found.problem = distrust(path, found.status, folder);
    return found;
}

// The exclusive cross-process lock every write holds, waited for at most `wait`.
class WriteLock {
public:
    WriteLock(const fs::path& file, std::chrono::milliseconds wait)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600)),
          deadline_(SteadyClock::now() + wait) {
        if (fd_.get() < 0) {
            if (errno == ELOOP) problem_ = "its lock " + quoted(file) + " is a symbolic link";
            else if (errno == EISDIR) problem_ = "its lock " + quoted(file) + " is a folder";
            else problem_ = "its lock " + quoted(file) + " cannot be opened: " + errorText(errno);
            return;
        }
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) {
            problem_ = "its lock " + quoted(file) + " cannot be looked at: " + errorText(errno);
            return;
        }
        if (auto distrusted = distrust(file, status, false)) {
            problem_ = *distrusted;
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            problem_ = "its lock " + quoted(file) + " is not a regular file";
            return;
        }
        // Polled rather than blocked on, so that the wait has an end.
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                problem_ = "its lock " + quoted(file) + " cannot be taken: " + errorText(errno);
                return;
            }
            const auto now = SteadyClock::now();
            if (now >= deadline_) {
                std::ostringstream text;
                text << "another process held its lock " << quoted(file) << " for "
                     << std::chrono::duration<double>(wait).count() << " s (a writer that is stopped or hung?)";
                problem_ = text.str();
                return;
            }
            std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, deadline_ - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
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
    const std::string& problem() const { return problem_; }
    // What is left of the wait, for SQLite's own locks inside the transaction.
    int remainingMilliseconds() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 250));
    }

private:
    UniqueFd fd_;
    SteadyClock::time_point deadline_;
    bool held_ = false;
    std::string problem_;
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

// An SQLite failure in words, with the system's reason when there is one.
std::string describe(int code, sqlite3* db) {
    if ((code & 0xFF) == SQLITE_TOOBIG) return "a value is larger than the suite keeps";
    std::string text = sqlite3_errstr(code);
    const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (system != 0) text += " (" + errorText(system) + ")";
    return text;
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

// What tells one version of a file from another: a file rewritten, replaced or touched differs.
std::string versionOf(const struct stat& status) {
    std::ostringstream text;
    text << status.st_dev << ' ' << status.st_ino << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << ' '
         << status.st_mtim.tv_nsec << '\n';
    return text.str();
}

constexpr const char* schema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE suite(key TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL, value BLOB NOT NULL);"
    "CREATE TABLE counter(revision INTEGER NOT NULL);";

// How long a connection waits for SQLite's own locks while it opens and while it reads: they
// are held only while another connection rebuilds the log index, which takes milliseconds.
// (A write waits what is left of its lock's bound instead.)
constexpr int openBusyMilliseconds = 1'000;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// One connection to the database file that was at the path when it was opened.
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }
    sqlite3_stmt* selectValue() const { return selectValue_; }
    sqlite3_stmt* selectRevision() const { return selectRevision_; }

    // SQLITE_OK when connected to the file `identity` names with the suite's tables.
    int open(const fs::path& database, Identity identity, int busyMilliseconds) {
        if (db_ != nullptr && to_ == identity) return SQLITE_OK;
        close();
        int code = sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (code != SQLITE_OK) {
            close();
            return code;
        }
        sqlite3_busy_timeout(db_, busyMilliseconds);
        // The log and its index stay when the connection closes: a connection still open on a
        // database that was replaced meanwhile would otherwise remove, by name, the log of the
        // one now at the path. The log is cut back to this size once it is emptied.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        sqlite3_exec(db_, "PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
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
        if (code == SQLITE_ERROR && sqlite3_errcode(db_) == SQLITE_ERROR) code = SQLITE_NOTADB;
        if (code != SQLITE_OK) {
            lastFailure_ = describe(code, db_);
            close();
            return code;
        }
        to_ = identity;
        return SQLITE_OK;
    }

    void close() {
        sqlite3_finalize(selectValue_);
        sqlite3_finalize(selectRevision_);
        selectValue_ = selectRevision_ = nullptr;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        to_ = {};
    }

    // Why the last open failed, in words (the connection itself is gone by then).
    const std::string& lastFailure() const { return lastFailure_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* selectValue_ = nullptr;
    sqlite3_stmt* selectRevision_ = nullptr;
    Identity to_{};
    std::string lastFailure_;
};

}  // namespace

class SqliteSuite {
public:
    SqliteSuite(fs::path database, fs::path legacyFile, std::chrono::milliseconds lockWait)
        : database_(std::move(database)),
          legacyFile_(std::move(legacyFile)),
          lockFile_(database_.string() + ".lock"),
          importMark_(legacyFile_.string() + ".imported"),
          lockWait_(lockWait) {}
    SqliteSuite(const SqliteSuite&) = delete;
    SqliteSuite& operator=(const SqliteSuite&) = delete;

    struct Read {
        std::optional<std::string> bytes;
        std::optional<std::string> unreadable;
    };

    // The stored bytes of one key's value.
    Read read(std::string_view key) {
        std::unique_lock lock(mutex_);
        Readiness ready = prepareReader(lock);
        Read result;
        if (ready.connected) {
            sqlite3_stmt* statement = reader_.selectValue();
            sqlite3_reset(statement);
            bindText(statement, 1, key);
            const int step = sqlite3_step(statement);
            if (step == SQLITE_ROW) result.bytes = columnBlob(statement, 0);
            // A damaged page reads as empty; anything else means the value is not known.
            else if (step != SQLITE_DONE && !isDamage(step)) ready.unreadable = describe(step, reader_.db());
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
        result.unreadable = ready.unreadable;
        noticeRead(ready);
        return result;
    }

    std::optional<std::int64_t> revision(std::string_view key) {
        std::unique_lock lock(mutex_);
        // Every write lock leaves a new modification time on the lock file: while it stays
        // the same, no process wrote, and the marks read before still hold. A listing asks for
        // the same key's mark once per item; this way each costs one lstat().
        std::optional<LockMark> mark = lockMark();
        if (!mark || *mark != marksAt_) {
            marks_.clear();
            marksAt_ = mark.value_or(LockMark{});
        } else if (auto known = marks_.find(key); known != marks_.end()) {
            return known->second;
        }

        if (look().kind == Kind::Missing) {
            const Legacy legacy = lookAtLegacy();
            if (!legacy.problem && !legacy.toImport) return 0;
        }
        Readiness ready = prepareReader(lock);
        std::optional<std::int64_t> found;
        if (ready.connected) {
            sqlite3_stmt* statement = reader_.selectRevision();
            sqlite3_reset(statement);
            bindText(statement, 1, key);
            const int step = sqlite3_step(statement);
            if (step == SQLITE_ROW) found = sqlite3_column_int64(statement, 0);
            else if (step == SQLITE_DONE) found = 0;
            else if (!isDamage(step)) ready.unreadable = describe(step, reader_.db());
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
        noticeRead(ready);
        if (found && mark) marks_.emplace(std::string(key), *found);
        return found;
    }

    // Runs `work` inside a write transaction; `work` returns false to roll back. Returns
    // false when nothing could be written, and then says why on stderr.
    bool write(const std::function<bool(sqlite3*)>& work) {
        WriteLock lock(lockFile_, lockWait_);
        if (!lock.held()) return refuse(lock.problem());
        std::lock_guard guard(writeMutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (auto problem = prepareWriter()) return refuse(*problem);
            sqlite3* db = writer_.db();
            // SQLite's own locks matter only against a writer that does not take ours.
            sqlite3_busy_timeout(db, lock.remainingMilliseconds());
            int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (code == SQLITE_OK) {
                workFailed_ = SQLITE_OK;
                if (!work(db)) {
                    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                    if (workFailed_ == SQLITE_OK) return accept();
                    if (!isDamage(workFailed_)) return refuse(describe(workFailed_, db));
                    code = workFailed_;
                } else {
                    code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                    if (code == SQLITE_OK) return accept();
                    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                }
            }
            if (!isDamage(code)) return refuse(describe(code, db));
            setAside(true);
        }
        return refuse("it is still damaged after it was set aside");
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
        if (::lstat(lockFile_.c_str(), &status) != 0) return std::nullopt;
        return LockMark{status.st_ino, status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec,
                        status.st_ctim.tv_sec * 1'000'000'000 + status.st_ctim.tv_nsec};
    }

    // What is at the path: no database yet, a database to open, a damaged one that reads as
    // empty, or one that cannot be read at all (`problem` says why).
    enum class Kind { Missing, Regular, Damaged, Unreadable };
    struct Look {
        Kind kind = Kind::Missing;
        Identity identity{};
        std::optional<std::string> problem;
    };

    static Look unreadable(std::string problem) { return {Kind::Unreadable, {}, std::move(problem)}; }

    Look look() const {
        const Found folder = lookAt(database_.parent_path(), true);
        if (folder.problem) return unreadable(*folder.problem);
        if (!folder.exists) return {};
        for (const char* companion : {"-wal", "-shm"}) {
            const fs::path path = database_.string() + companion;
            const Found found = lookAt(path);
            if (found.problem) return unreadable(*found.problem);
            if (found.exists && !S_ISREG(found.status.st_mode))
                return unreadable(quoted(path) + " is not a regular file");
        }
        // A lock that is not a file stops writes (they say why), not reads.
        if (const Found lock = lookAt(lockFile_); lock.problem) return unreadable(*lock.problem);
        const Found database = lookAt(database_);
        if (database.problem) return unreadable(*database.problem);
        if (!database.exists) return {};
        if (!S_ISREG(database.status.st_mode)) return unreadable(quoted(database_) + " is not a regular file");
        const Identity identity{database.status.st_dev, database.status.st_ino};
        if (static_cast<std::uint64_t>(database.status.st_size) > suite_limits::maxDatabaseBytes)
            return {Kind::Damaged, identity, std::nullopt};
        return {Kind::Regular, identity, std::nullopt};
    }

    // The earlier property-list file, when there is no database: whether it is to be
    // imported, or why the suite cannot be told (a file someone else could have written).
    struct Legacy {
        std::optional<struct stat> toImport;
        std::optional<std::string> problem;
    };

    Legacy lookAtLegacy() const {
        const Found found = lookAt(legacyFile_);
        if (found.problem) return {std::nullopt, found.problem};
        if (!found.exists) return {};
        // Imported before: the database was removed since, and the file is as it was then.
        const Found mark = lookAt(importMark_);
        if (mark.exists && !mark.problem && S_ISREG(mark.status.st_mode)) {
            auto recorded = linux_files::readRegularFile(importMark_, 1024);
            const std::string version = versionOf(found.status);
            if (recorded && std::string(recorded->begin(), recorded->end()) == version) return {};
        }
        return {found.status, std::nullopt};
    }

    struct Readiness {
        bool connected = false;
        std::optional<std::string> unreadable;
    };

    // Whether the reading connection is ready; imports the earlier property-list file first
    // when there is no database yet. Missing and damaged suites read as empty.
    // `held` holds mutex_; it is let go while waiting for the write lock, which writers take
    // without mutex_.
    Readiness prepareReader(std::unique_lock<std::mutex>& held) {
        Look seen = look();
        if (seen.kind == Kind::Missing) {
            const Legacy legacy = lookAtLegacy();
            if (legacy.problem) return {false, legacy.problem};
            if (!legacy.toImport) return {};
            held.unlock();
            WriteLock lock(lockFile_, lockWait_);
            held.lock();
            if (!lock.held()) return {false, lock.problem()};
            if (look().kind == Kind::Missing)
                if (auto problem = create()) return {false, problem};
            seen = look();
        }
        if (seen.kind == Kind::Unreadable) return {false, seen.problem};
        if (seen.kind != Kind::Regular) return {};
        const int code = reader_.open(database_, seen.identity, openBusyMilliseconds);
        if (code == SQLITE_OK) return {true, std::nullopt};
        marks_.clear();
        if (isDamage(code)) return {};
        return {false, reader_.lastFailure()};
    }

    // The same for a write, under the write lock: starts a suite where there is none and
    // sets aside one that cannot be read. Why it cannot be written, or nothing.
    std::optional<std::string> prepareWriter() {
        Look seen = look();
        if (seen.kind == Kind::Missing) {
            if (auto problem = create()) return problem;
            seen = look();
        }
        if (seen.kind == Kind::Damaged) {
            setAside(false);
            seen = look();
        }
        if (seen.kind == Kind::Unreadable) return seen.problem;
        if (seen.kind != Kind::Regular) return "no database could be started at " + quoted(database_);
        const int code = openWriter(seen.identity);
        if (code == SQLITE_OK) return std::nullopt;
        if (!isDamage(code)) return writer_.lastFailure();
        setAside(true);
        seen = look();
        if (seen.kind == Kind::Regular && openWriter(seen.identity) == SQLITE_OK) return std::nullopt;
        return seen.problem.value_or(writer_.lastFailure());
    }

    int openWriter(Identity identity) { return writer_.open(database_, identity, openBusyMilliseconds); }

    fs::path stagedPath() const { return database_.string() + ".new-" + std::to_string(::getpid()); }

    using Insert = std::function<void(std::string_view key, std::string_view value)>;

    // Builds a new suite beside the path (at stagedPath()); `fill` adds its rows. Why it
    // could not, or nothing.
    std::optional<std::string> build(const std::function<void(const Insert&)>& fill) {
        const fs::path staged = stagedPath();
        ::unlink(staged.c_str());
        sqlite3* db = nullptr;
        int code = sqlite3_open_v2(staged.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
        ::chmod(staged.c_str(), 0600);
        if (code == SQLITE_OK) code = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) code = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) {
            // Revisions start at the clock, so a suite started afresh never repeats the marks
            // of the one before it.
            std::int64_t revision = microsecondsNow();
            {
                Statement insert(db, "INSERT OR REPLACE INTO suite(key, revision, value) VALUES(?1, ?2, ?3)");
                if (!insert) code = sqlite3_errcode(db);
                if (code == SQLITE_OK) {
                    fill([&](std::string_view key, std::string_view value) {
                        sqlite3_reset(insert.handle);
                        bindText(insert.handle, 1, key);
                        sqlite3_bind_int64(insert.handle, 2, ++revision);
                        sqlite3_bind_blob64(insert.handle, 3, value.data(), value.size(), SQLITE_TRANSIENT);
                        if (const int step = sqlite3_step(insert.handle); step != SQLITE_DONE && code == SQLITE_OK)
                            code = step;
                    });
                }
            }
            Statement counter(db, "INSERT INTO counter VALUES(?1)");
            if (code == SQLITE_OK && !counter) code = sqlite3_errcode(db);
            if (code == SQLITE_OK) {
                sqlite3_bind_int64(counter.handle, 1, revision);
                if (const int step = sqlite3_step(counter.handle); step != SQLITE_DONE) code = step;
            }
        }
        if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::optional<std::string> problem;
        if (code != SQLITE_OK) problem = "a new database cannot be made beside it: " + describe(code, db);
        if (sqlite3_close(db) != SQLITE_OK && !problem) problem = "a new database cannot be made beside it";
        if (problem) ::unlink(staged.c_str());
        return problem;
    }

    // Starts the suite, with what the earlier property-list file holds. Why it could not, or
    // nothing.
    std::optional<std::string> create() {
        const Legacy legacy = lookAtLegacy();
        if (legacy.problem) return legacy.problem;
        std::optional<PropertyDictionary> imported;
        if (legacy.toImport) {
            auto read = importLegacy();
            if (auto* problem = std::get_if<std::string>(&read)) return *problem;
            imported = std::get<std::optional<PropertyDictionary>>(read);
        }
        auto problem = build([&](const Insert& insert) {
            if (!imported) return;
            for (const auto& [key, value] : *imported) insert(key, binary_plist::encode(value));
        });
        if (problem) return problem;
        // A log left by a database that is gone would be played back into the new one.
        ::unlink((database_.string() + "-wal").c_str());
        ::unlink((database_.string() + "-shm").c_str());
        if (::rename(stagedPath().c_str(), database_.c_str()) != 0) {
            const int error = errno;
            ::unlink(stagedPath().c_str());
            return "the new database cannot be put in place: " + errorText(error);
        }
        if (legacy.toImport) linux_files::writeAtomically(importMark_, versionOf(*legacy.toImport));
        return std::nullopt;
    }

    // What the earlier property-list file holds: its keys, nothing when it is damaged (said
    // on stderr; a new suite starts), or why it cannot be read at all.
    std::variant<std::optional<PropertyDictionary>, std::string> importLegacy() {
        UniqueFd fd(::open(legacyFile_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
        const std::string name = "the earlier settings file " + quoted(legacyFile_);
        if (fd.get() < 0) return name + " cannot be opened: " + errorText(errno);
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
                if (count < 0) return name + " cannot be read: " + errorText(errno);
                if (count == 0) break;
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
        const Look seen = look();
        const bool canSalvage = salvage && seen.kind == Kind::Regular && openWriter(seen.identity) == SQLITE_OK;
        const auto problem = build([&](const Insert& insert) {
            if (!canSalvage) return;
            Statement rows(writer_.db(), "SELECT key, value FROM suite");
            if (!rows) return;
            while (sqlite3_step(rows.handle) == SQLITE_ROW) {
                insert(columnText(rows.handle, 0), columnBlob(rows.handle, 1));
                ++kept;
            }
        });
        writer_.close();
        if (problem) return;
        const fs::path staged = stagedPath();
        const fs::path aside = freshSibling(database_, ".damaged-" + utcStamp());
        ::rename(database_.c_str(), aside.c_str());
        ::rename((database_.string() + "-wal").c_str(), (aside.string() + "-wal").c_str());
        ::unlink((database_.string() + "-shm").c_str());
        ::rename(staged.c_str(), database_.c_str());
        std::cerr << "velk: the settings suite " << database_ << " could not be read; its bytes are kept in " << aside
                  << " and a new suite was started with the " << kept << " of its keys that could still be read\n";
    }

    void noticeRead(const Readiness& ready) {
        notice(readNotice_,
               ready.unreadable ? "velk: the settings suite " + quoted(database_) + " cannot be read: " + *ready.unreadable
                                : std::string());
    }

    bool accept() {
        notice(writeNotice_, std::string());
        return true;
    }

    bool refuse(const std::string& problem) {
        notice(writeNotice_, "velk: the settings suite " + quoted(database_) + " did not take a change: " + problem);
        return false;
    }

    // Says `line` on stderr unless it was the last thing said about reads (or about writes,
    // `last`); an empty line says all is well again, so the next problem is said even when it
    // is the same as before.
    void notice(std::string& last, const std::string& line) {
        std::lock_guard lock(noticeMutex_);
        if (line == last) return;
        last = line;
        if (!line.empty()) std::cerr << line << '\n';
    }

    const fs::path database_;
    const fs::path legacyFile_;
    const fs::path lockFile_;
    const fs::path importMark_;
    const std::chrono::milliseconds lockWait_;

    // Reads use their own connection, so they never wait while a write waits for SQLite.
    std::mutex mutex_;
    Connection reader_;
    // Revisions read while the lock file showed marksAt_; guarded by mutex_.
    std::map<std::string, std::int64_t, std::less<>> marks_;
    LockMark marksAt_{};

    // Taken only once the write lock is held.
    std::mutex writeMutex_;
    Connection writer_;
    int workFailed_ = SQLITE_OK;

    std::mutex noticeMutex_;
    std::string readNotice_;
    std::string writeNotice_;
};

std::shared_ptr<SqliteSuite> SqliteSettingsStore::openSuite(fs::path database, fs::path legacyFile,
                                                            std::chrono::milliseconds lockWait) {
    return std::make_shared<SqliteSuite>(std::move(database), std::move(legacyFile), lockWait);
}

SqliteSettingsStore::SqliteSettingsStore(std::shared_ptr<SqliteSuite> suite) : suite_(std::move(suite)) {}

SettingsRead SqliteSettingsStore::readObject(std::string_view key) const {
    auto read = suite_->read(key);
    if (read.unreadable) return {std::nullopt, std::move(read.unreadable)};
    if (!read.bytes) return {};
    return {binary_plist::decode(*read.bytes), std::nullopt};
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
