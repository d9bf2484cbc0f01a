/*
 * Keeps downloaded contents on disk across mounts, within a byte limit, and hands out read
 * descriptors to them. Each entry is a data file and a JSON description, both named by a hash of
 * the item's identifier; the descriptions' times carry the order of use from one mount to the
 * next. Opening serves a matching entry or downloads it first, and closing lets it be evicted
 * again. A list of kept identifiers exempts items and the files directly in kept folders from
 * eviction, and one background worker fetches those ahead. One mutex guards the entries and is
 * released during downloads.
 */
#include "files/fuse/content_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/service_paths.h"

namespace velk::files::fuse {

namespace {

// What an entry's description or the kept list may take; both are far smaller.
constexpr std::size_t metaByteLimit = 64 * 1024;
constexpr std::size_t keptByteLimit = 16 * 1024 * 1024;
constexpr std::string_view keptFile = "kept.json";
constexpr std::string_view dataSuffix = ".data";
constexpr std::string_view metaSuffix = ".meta";
// Files being written: a process killed meanwhile leaves them, and the next mount removes them.
constexpr std::string_view partialPrefix = ".part-";

// An entry's file name: FNV-1a of the item identifier, in hex. Two identifiers that meet
// share the name, and the description inside tells them apart.
std::string keyOf(std::string_view identifier) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : identifier) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key(16, '0');
    // Filled from the right, four bits at a time, with leading zeros left standing: a hash of 0x2f
    // would give 000000000000002f. Keys thus have one length and suit any file name.
    for (int index = 15; index >= 0; --index, hash >>= 4) key[static_cast<std::size_t>(index)] = digits[hash & 15];
    return key;
}

// The whole of a regular file no longer than `limit`; empty otherwise.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t limit) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= limit) {
        // The length is fixed by fstat; a file that shrinks meanwhile ends the loop early and
        // gives nothing rather than a part. An empty file gives an empty text, which is not the
        // same as no result.
        std::string read(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < read.size()) {
            const ssize_t got = ::read(descriptor, read.data() + done, read.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done == read.size()) bytes = std::move(read);
    }
    ::close(descriptor);
    return bytes;
}

// Writes `bytes` to a new file in `folder` and renames it to `file` once it is on disk.
// The error number when it could not.
int writeWhole(const std::filesystem::path& file, std::string_view bytes) {
    std::string temporary = (file.parent_path() / (std::string(partialPrefix) + "XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) return errno;
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t done = ::write(descriptor, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A write that takes no bytes sets no error number, so it is given one here; otherwise
            // the loop could run forever or the failure pass as success.
            error = done < 0 ? errno : EIO;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    // On disk before the rename, so that the final name does not come to stand for content a crash
    // could still lose. From here on the first error is the one reported, and the descriptor is
    // closed in any case.
    if (error == 0 && ::fsync(descriptor) != 0) error = errno;
    if (::close(descriptor) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

// A used-up quota counts as a full disk, since to the user it has the same effect.
bool diskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

// Relative paths in either variable are passed over, as they would depend on the working
// directory. Without a usable HOME the password database is asked; if that gives no absolute path
// either, there is no folder.
std::optional<std::filesystem::path> userCacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return std::filesystem::path(cache) / "velk";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / ".cache" / "velk";
}

// Takes digits followed directly by an optional unit, in either case and in powers of 1024. For
// 10GiB the unit becomes GIB, then G, a shift of 30, which gives 10737418240; 5kb gives 5120. A
// space before the unit, a sign or a fraction is refused.
std::optional<std::uint64_t> parseByteSize(std::string_view text) {
    std::uint64_t number = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[digits] - '0');
        // Rearranged from number * 10 + digit > UINT64_MAX, so that the test itself cannot
        // overflow.
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    std::string unit(text.substr(digits));
    std::ranges::transform(unit, unit.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (unit.ends_with("IB")) unit.erase(unit.size() - 2);
    else if (unit.size() == 2 && unit.back() == 'B') unit.pop_back();
    int shift = 0;
    if (unit == "K") shift = 10;
    else if (unit == "M") shift = 20;
    else if (unit == "G") shift = 30;
    else if (unit == "T") shift = 40;
    else if (!unit.empty() && unit != "B") return std::nullopt;
    // Checked before shifting, which would drop the high bits silently: 16777216T is 2^24 shifted
    // by 40, or 2^64, and is refused, while 16777215T still fits. Zero is no valid limit.
    if (number == 0 || number > (UINT64_MAX >> shift)) return std::nullopt;
    return number << shift;
}

std::variant<std::unique_ptr<ContentStore>, std::string> ContentStore::open(ProviderAPI& api, HttpClient& http,
                                                                             std::filesystem::path folder,
                                                                             std::uint64_t byteLimit, Say say) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info {};
    // This look decides, not the error from creating the folder, which only adds to the message.
    // lstat does not follow a link, so a link in the folder's place is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "cannot make the cache folder " + folder.string() + (error ? ": " + error.message() : "");
    if (info.st_uid != ::getuid()) return "the cache folder " + folder.string() + " belongs to another user";
    // Only the user reads what the mount keeps.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return "cannot make the cache folder " + folder.string() + " private: " + std::strerror(errno);
    // The lock belongs to this open descriptor, which the store holds until it is destroyed; the
    // system drops it if the process dies. The lock file may therefore stay behind without
    // blocking the next mount.
    const int lock = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return "cannot use the cache folder " + folder.string() + ": " + std::strerror(errno);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return "the cache folder " + folder.string() + " is in use by another VelkMacFiles mount";
    }
    auto store = std::unique_ptr<ContentStore>(
        new ContentStore(api, http, std::move(folder), byteLimit, std::move(say), lock));
    // The list comes first: loading the entries ends in makeRoom(), which has to know what is
    // kept. Both run under the folder lock, because loading deletes files that a running mount
    // might still be writing.
    store->loadKept();
    store->loadEntries();
    return store;
}

ContentStore::ContentStore(ProviderAPI& api, HttpClient& http, std::filesystem::path folder, std::uint64_t byteLimit,
                           Say say, int lockDescriptor)
    : api_(api), http_(http), folder_(std::move(folder)), byteLimit_(byteLimit), say_(std::move(say)),
      lockDescriptor_(lockDescriptor), keeper_(std::make_unique<ThreadPool>(1)) {}

ContentStore::~ContentStore() {
    // The order matters. The flag makes a running download stop at its next piece, then the worker
    // is waited for while the members it uses still exist. The folder lock goes last, so that
    // another mount cannot enter before this one is done.
    stopping_ = true;
    keeper_.reset();
    for (const auto& [descriptor, key] : open_) ::close(descriptor);
    ::close(lockDescriptor_);
}

// Runs in two passes: the first collects the descriptions that match their data and notes their
// file names, the second deletes the other files. An entry refused by one of the checks below is
// therefore removed simply by not being noted.
void ContentStore::loadEntries() {
    struct Found {
        std::string key;
        Entry entry;
        std::filesystem::file_time_type used;
    };
    std::vector<Found> found;
    std::set<std::string> keep{"lock", std::string(keptFile)};
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = file.path().filename();
        if (!name.ends_with(metaSuffix) || name.starts_with('.')) continue;
        const std::string key = name.substr(0, name.size() - metaSuffix.size());
        auto bytes = readSmallFile(file.path(), metaByteLimit);
        json::Parser parser;
        auto meta = bytes ? parser.parseObject(*bytes) : std::nullopt;
        if (!meta) continue;
        auto identifier = meta->text("identifier");
        auto version = meta->text("contentVersion");
        auto parent = meta->text("parent");
        auto size = meta->integer("size");
        // Look-ups go by key, so a description whose identifier does not hash to its own file name
        // could never be found under it.
        if (!identifier || !version || !size || *size < 0 || keyOf(*identifier) != key) continue;
        struct stat data {};
        const auto dataPath = folder_ / (key + std::string(dataSuffix));
        // Only the length is compared, not the bytes. A missing data file, a link or a different
        // length drops the entry.
        if (::lstat(dataPath.c_str(), &data) != 0 || !S_ISREG(data.st_mode) || data.st_size != *size) continue;
        Entry entry{std::string(*identifier), std::string(parent.value_or("")), std::string(*version),
                    static_cast<std::uint64_t>(*size)};
        found.push_back({key, std::move(entry), std::filesystem::last_write_time(file.path(), error)});
        keep.insert(name);
        keep.insert(key + std::string(dataSuffix));
    }
    // Whatever no entry describes goes: downloads cut short, descriptions without content,
    // content without a description, files another program put here.
    for (const auto& file : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = file.path().filename();
        if (keep.contains(name) || file.is_directory(error)) continue;
        std::filesystem::remove(file.path(), error);
    }
    // The least recently used first, as the descriptions' times say.
    std::ranges::sort(found, {}, &Found::used);
    // The times turn into counter values in rising order: files last used at 9:00, 8:00 and 10:00
    // are numbered second, first and third. After that only the counter is compared.
    for (Found& one : found) {
        one.entry.lastUse = ++useCounter_;
        storedBytes_ += one.entry.size;
        entries_.emplace(one.key, std::move(one.entry));
    }
    // The limit may be lower than at the last mount, so the entries found can already exceed it.
    makeRoom(0);
}

void ContentStore::loadKept() {
    auto bytes = readSmallFile(folder_ / keptFile, keptByteLimit);
    json::Parser parser;
    auto list = bytes ? parser.parseArray(*bytes) : std::nullopt;
    // A list that is not all texts is no list of ours: nothing is kept.
    auto identifiers = list ? list->texts() : std::nullopt;
    if (!identifiers) return;
    for (std::string_view identifier : *identifiers) kept_.emplace(identifier);
}

// Called with lock_ held, as it walks kept_. The replace handler keeps dump() from throwing on
// text that is not valid UTF-8.
bool ContentStore::storeKept() {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& identifier : kept_) list.push_back(identifier);
    return writeWhole(folder_ / keptFile, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) == 0;
}

// A kept folder covers the files directly in it, not those in folders below. An entry without a
// recorded parent counts only by its own identifier.
bool ContentStore::keptEntry(const Entry& entry) const {
    return kept_.contains(entry.identifier) || (!entry.parent.empty() && kept_.contains(entry.parent));
}

bool ContentStore::isKept(std::string_view identifier) const {
    std::lock_guard guard(lock_);
    return kept_.contains(identifier);
}

// True also when the identifier was kept already, without a write. If the list cannot be stored
// the insertion is taken back, so that memory and disk go on saying the same.
bool ContentStore::keep(const std::string& identifier) {
    std::lock_guard guard(lock_);
    if (!kept_.insert(identifier).second) return true;
    if (storeKept()) return true;
    kept_.erase(identifier);
    return false;
}

bool ContentStore::letGo(const std::string& identifier) {
    std::lock_guard guard(lock_);
    if (kept_.erase(identifier) == 0) return true;
    if (!storeKept()) {
        kept_.insert(identifier);
        return false;
    }
    // The entries just let go may be evicted from now on, and kept ones may have pushed the store
    // over its limit.
    makeRoom(0);
    return true;
}

std::optional<std::uint64_t> ContentStore::size(std::string_view identifier, std::string_view contentVersion) const {
    std::lock_guard guard(lock_);
    auto found = entries_.find(keyOf(identifier));
    // Two identifiers can share a key, so the full identifier is compared as well as the version.
    if (found == entries_.end() || found->second.identifier != identifier ||
        found->second.contentVersion != contentVersion)
        return std::nullopt;
    return found->second.size;
}

std::uint64_t ContentStore::storedBytes() const {
    std::lock_guard guard(lock_);
    return storedBytes_;
}

// The description goes first: if the process dies in between, the data left over has none, and
// loadEntries() deletes it.
void ContentStore::removeFiles(const std::string& key) {
    ::unlink((folder_ / (key + std::string(metaSuffix))).c_str());
    ::unlink((folder_ / (key + std::string(dataSuffix))).c_str());
}

// Needs lock_ held, except while loading, when no one else has the store yet. With a limit of 100,
// 90 stored and 30 incoming, entries go until at most 70 remain. Each round scans all entries for
// the lowest lastUse.
void ContentStore::makeRoom(std::uint64_t incoming) {
    while (storedBytes_ + incoming > byteLimit_) {
        auto victim = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const Entry& entry = it->second;
            if (entry.opens > 0 || fetching_.contains(it->first) || keptEntry(entry)) continue;
            if (victim == entries_.end() || entry.lastUse < victim->second.lastUse) victim = it;
        }
        // What is left is open, on its way or kept. The limit then gives way: the store grows past
        // it rather than refuse the caller.
        if (victim == entries_.end()) return;
        removeFiles(victim->first);
        storedBytes_ -= victim->second.size;
        entries_.erase(victim);
    }
}

// Gives a descriptor that has to come back through close(), or the entry stays exempt from
// eviction. The loop runs at most twice: a first pass without a usable entry downloads it, and the
// second opens what came. The lock is held from the end of the download through that second pass,
// so nothing can remove the entry in between.
std::variant<int, ContentFailure> ContentStore::open(const VelkFile& file) {
    const std::string identifier = itemIdentifier(Item(file));
    const std::string version = itemVersion(Item(file)).contentVersion;
    const std::string key = keyOf(identifier);
    const auto dataPath = folder_ / (key + std::string(dataSuffix));
    std::unique_lock guard(lock_);
    bool fetchedNow = false;
    for (;;) {
        // One download per item: a second open waits for the first, which ends within the
        // service's idle time-out.
        fetched_.wait(guard, [&] { return !fetching_.contains(key); });
        auto found = entries_.find(key);
        if (found != entries_.end() && found->second.identifier == identifier &&
            found->second.contentVersion == version) {
            Entry& entry = found->second;
            const int descriptor = ::open(dataPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info {};
            if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_size) == entry.size) {
                // While this count is above zero makeRoom() passes the entry over.
                ++entry.opens;
                entry.lastUse = ++useCounter_;
                // The file may have moved to another folder since it was stored, and keptEntry()
                // goes by the parent.
                entry.parent = file.parentItemIdentifier.str();
                open_[descriptor] = key;
                // The order of use outlives the process: the next mount reads it from here.
                ::utimensat(AT_FDCWD, (folder_ / (key + std::string(metaSuffix))).c_str(), nullptr, 0);
                return descriptor;
            }
            // Changed behind the mount's back: fetched again, never served.
            if (descriptor >= 0) ::close(descriptor);
        }
        if (found != entries_.end()) {
            // Keys in entries_ are never empty, so a cleared key matches none of them. When such a
            // descriptor is closed later, it does not lower the count of the newer entry under the
            // same key.
            if (found->second.opens > 0) {
                // Another version, still open: its descriptors keep their bytes; the entry goes.
                for (auto& [descriptor, openKey] : open_)
                    if (openKey == key) openKey.clear();
            }
            storedBytes_ -= found->second.size;
            entries_.erase(found);
            removeFiles(key);
        }
        // An entry that was just fetched and still cannot be opened ends the call here instead of
        // being downloaded over and over.
        if (fetchedNow) return ContentFailure::unavailable;
        // Set before the lock is released, so that other threads opening this item wait instead of
        // starting a second download.
        fetching_.insert(key);
        // The catalog's size is only an estimate to make room by; an unknown or negative one
        // counts as nothing. The real size is accounted for after the download.
        makeRoom(file.size ? static_cast<std::uint64_t>(std::max<std::int64_t>(*file.size, 0)) : 0);
        guard.unlock();
        auto got = fetch(file, key);
        guard.lock();
        fetching_.erase(key);
        // Waiters are woken after a failure too; each then finds no entry and tries a download of
        // its own.
        fetched_.notify_all();
        if (auto* failure = std::get_if<ContentFailure>(&got)) return *failure;
        Entry& entry = std::get<Entry>(got);
        entry.lastUse = ++useCounter_;
        storedBytes_ += entry.size;
        entries_[key] = std::move(entry);
        fetchedNow = true;
        // Room for what came, now that its real size is known; the new entry is not yet open
        // and must stay, so it counts as on its way meanwhile.
        fetching_.insert(key);
        makeRoom(0);
        fetching_.erase(key);
    }
}

// The record is dropped and the descriptor closed under one lock. The system may give the same
// number to the next open(), which therefore cannot meet a stale record. An unknown descriptor is
// still closed.
void ContentStore::close(int descriptor) {
    std::lock_guard guard(lock_);
    auto found = open_.find(descriptor);
    if (found != open_.end()) {
        if (auto entry = entries_.find(found->second); entry != entries_.end() && entry->second.opens > 0)
            --entry->second.opens;
        open_.erase(found);
    }
    ::close(descriptor);
    // With its last descriptor gone the entry may be evicted, which matters if the store had to
    // grow past its limit.
    makeRoom(0);
}

// Runs without lock_; the caller's mark in fetching_ keeps others off this key's files. The body
// goes to a partial file, and the final names are touched only once it is complete and on disk.
// The entry is returned, not registered: open() does that under the lock.
std::variant<ContentStore::Entry, ContentFailure> ContentStore::fetch(const VelkFile& file, const std::string& key) {
    auto request = api_.makeRequest(service_paths::fileContent(file.fileID), {});
    if (!request) return ContentFailure::unavailable;
    std::string temporary = (folder_ / (std::string(partialPrefix) + "XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (!diskFull(error)) return ContentFailure::unavailable;
        sayDiskFull(file);
        return ContentFailure::noSpace;
    }
    ++fetches_;
    int writeError = 0;
    std::uint64_t written = 0;
    // Any status but 200 stops the transfer at the head, so an error page is not written as
    // content.
    auto result = http_.streamBody(
        *request,
        [](const HttpResponseHead& head) { return head.status == 200 ? StreamControl::Continue : StreamControl::Stop; },
        [&](std::string_view bytes) {
            while (!bytes.empty()) {
                const ssize_t done = ::write(descriptor, bytes.data(), bytes.size());
                if (done < 0 && errno == EINTR) continue;
                if (done <= 0) {
                    writeError = done < 0 ? errno : EIO;
                    return StreamControl::Stop;
                }
                written += static_cast<std::uint64_t>(done);
                bytes.remove_prefix(static_cast<std::size_t>(done));
            }
            // Asked after each piece, so that unmounting does not have to wait for a large
            // download to end.
            return stopping_ ? StreamControl::Stop : StreamControl::Continue;
        });
    const bool complete = result && result->head.status == 200 && result->end == StreamEnd::Finished && writeError == 0;
    // An incomplete download is about to be deleted, so it is not worth a sync.
    if (complete && ::fsync(descriptor) != 0) writeError = errno;
    if (::close(descriptor) != 0 && writeError == 0) writeError = errno;

    // The size is the count of bytes written, not the catalog's figure, because open() and
    // loadEntries() compare it with the data file.
    Entry entry{std::string(filePrefix) + file.fileID.str(), file.parentItemIdentifier.str(),
                itemVersion(Item(file)).contentVersion, written};
    if (complete && writeError == 0) {
        const nlohmann::json meta{{"identifier", entry.identifier},
                                  {"parent", entry.parent},
                                  {"contentVersion", entry.contentVersion},
                                  {"size", entry.size}};
        // The old description goes first: a process killed in between leaves content without
        // one, which the next mount removes, never content under another's description.
        ::unlink((folder_ / (key + std::string(metaSuffix))).c_str());
        if (::rename(temporary.c_str(), (folder_ / (key + std::string(dataSuffix))).c_str()) != 0) writeError = errno;
        else writeError = writeWhole(folder_ / (key + std::string(metaSuffix)),
                                     meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // If the description could not be written, the data already renamed into place is removed
        // below. The temporary name is then gone, and unlinking it does nothing.
        if (writeError == 0) return entry;
        ::unlink((folder_ / (key + std::string(dataSuffix))).c_str());
    }
    ::unlink(temporary.c_str());
    if (diskFull(writeError)) {
        sayDiskFull(file);
        return ContentFailure::noSpace;
    }
    return ContentFailure::unavailable;
}

void ContentStore::sayDiskFull(const VelkFile& file) const {
    if (say_) say_("cannot keep " + file.filename.str() + ": the disk holding " + folder_.string() + " is full");
}

// Returns at once and holds at most one waiting catalog, the newest. If three arrive while a run
// is going on, the first two are dropped and the third is worked through next, which is enough
// because each one lists all files.
void ContentStore::fetchKept(std::shared_ptr<const VelkCatalog> catalog) {
    {
        std::lock_guard guard(keptQueueLock_);
        keptQueued_ = std::move(catalog);
        if (keptRunning_) return;
        keptRunning_ = true;
    }
    keeper_->post([this] {
        for (;;) {
            std::shared_ptr<const VelkCatalog> next;
            {
                std::lock_guard guard(keptQueueLock_);
                // Taking the next catalog and clearing keptRunning_ happen under one lock. A
                // catalog arriving at the last moment is thus either seen here or finds the flag
                // cleared and starts a new task.
                next = std::exchange(keptQueued_, nullptr);
                if (!next || stopping_) {
                    keptRunning_ = false;
                    keptIdle_.notify_all();
                    return;
                }
            }
            for (const VelkFile& file : next->files) {
                if (stopping_) break;
                const std::string identifier = std::string(filePrefix) + file.fileID.str();
                {
                    // Locked for each file anew, so that opens are not held up and an identifier
                    // let go during the run is no longer fetched.
                    std::lock_guard guard(lock_);
                    if (!kept_.contains(identifier) && !kept_.contains(file.parentItemIdentifier.view())) continue;
                }
                if (size(identifier, itemVersion(Item(file)).contentVersion)) continue;
                // Opening is what downloads and stores the content; the descriptor itself is not
                // needed. A failure is passed over here, and the file is tried again when the next
                // catalog is handed in.
                auto opened = open(file);
                if (const int* descriptor = std::get_if<int>(&opened)) close(*descriptor);
            }
        }
    });
}

// True at once when no run is going on, false when the time runs out first. The run itself is not
// stopped.
bool ContentStore::awaitKeptFetches(std::chrono::milliseconds limit) {
    std::unique_lock guard(keptQueueLock_);
    return keptIdle_.wait_for(guard, limit, [&] { return !keptRunning_; });
}

}  // namespace velk::files::fuse
