/*
 * Keeps a dictionary of settings in one property-list file that several processes may use at once.
 * Reads go through load(), which stats the file and reuses the cached parse while the file's
 * identity matches, and otherwise reads the bytes and converts them by way of libplist nodes.
 * Writes go through modify(), which holds a lock while it loads, changes a copy, encodes it as
 * binary and renames the result into place. Readers take no lock, because the rename shows them
 * either the old file or the whole new one. A write that fails is dropped without telling the
 * caller.
 */
#include "common/linux/plist_settings_store.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include "common/linux/linux_file_system.h"

namespace velk {

namespace {

// Property lists count time from 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978'307'200.0;

// Owns one descriptor, with a negative value meaning none. release() gives it up, so that the
// cache can keep it open after the function that opened it returns.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// Declared ahead because the two converters call each other for nested containers.
std::optional<PropertyValue> toProperty(plist_t node);

// The key is a copy that must be freed on each round, while the value still belongs to `node` and
// must not be. A null value marks the end of the dictionary.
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

// Copies a node and everything under it, so the result does not depend on the libplist tree.
// Nothing is returned for a kind without a counterpart, and the containers then skip that element.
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
            // The cast restores the sign: 18,446,744,073,709,551,615 becomes -1.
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
            // For example, -1 second with 500,000 microseconds is -1.5, which gives 978,307,198.5
            // seconds since 1970.
            const double sinceReference = seconds < 0 ? seconds - fraction : seconds + fraction;
            return PropertyValue(PropertyDate{sinceReference + referenceDateOffset});
        }
        case PLIST_ARRAY: {
            PropertyArray array;
            const std::uint32_t count = plist_array_get_size(node);
            array.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                // A skipped element leaves no gap: an array of a string, a UID and a number comes
                // back with two elements, the number second.
                if (auto element = toProperty(plist_array_get_item(node, i))) array.push_back(std::move(*element));
            }
            return PropertyValue(std::move(array));
        }
        case PLIST_DICT: return PropertyValue(toDictionary(node));
        default: return std::nullopt;
    }
}

plist_t toPlist(const PropertyValue& value);

// Setting an item hands the child node to the dictionary, so freeing the root frees the whole
// tree.
plist_t toPlistDictionary(const PropertyDictionary& dictionary) {
    plist_t node = plist_new_dict();
    for (const auto& [key, value] : dictionary) plist_dict_set_item(node, key.c_str(), toPlist(value));
    return node;
}

plist_t toPlist(const PropertyValue& value) {
    struct Visitor {
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(const Bytes& bytes) const {
            // The data pointer of an empty vector may be null; this gives libplist a real address
            // to go with the length 0.
            static const char none = 0;
            const char* data = bytes.empty() ? &none : reinterpret_cast<const char*>(bytes.data());
            return plist_new_data(data, bytes.size());
        }
        plist_t operator()(std::int64_t number) const { return plist_new_uint(static_cast<std::uint64_t>(number)); }
        plist_t operator()(double number) const { return plist_new_real(number); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
        plist_t operator()(const PropertyDate& date) const {
            // The format keeps whole seconds in 32 bits: 1933 to 2069.
            double sinceReference = date.secondsSince1970 - referenceDateOffset;
            // Rounding down keeps the fraction from going negative: -1.5 splits into -2 seconds
            // and 500,000 microseconds.
            double whole = std::floor(sinceReference);
            constexpr double lowest = std::numeric_limits<std::int32_t>::min();
            constexpr double highest = std::numeric_limits<std::int32_t>::max();
            // Written as negations so that a NaN, which fails every comparison, is also replaced
            // before the cast to 32 bits, where it would be undefined.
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

PlistSettingsStore::FileIdentity identityOf(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// Stands in for the contents whenever there is no parse, so callers can dereference `contents`
// without a null check.
const std::shared_ptr<const PropertyDictionary>& emptyDictionary() {
    static const auto empty = std::make_shared<const PropertyDictionary>();
    return empty;
}

// Appends until end of file, whatever size was expected, and resumes after a signal. On failure
// `out` may hold part of the file, so the caller must discard it.
bool readWhole(int fd, std::string& out) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(count));
    }
}

// libplist aborts the process when it is asked for a dictionary key holding a NUL (which a
// damaged file can produce); its XML writer copes with one, so a key is checked there first.
// A NUL in a text value is caught too, and such a file counts as damaged as well.
bool keysAreWhole(plist_t root) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // Without the XML the keys cannot be checked, so the list is refused.
    if (xml == nullptr) return false;
    const bool whole = std::memchr(xml, '\0', length) == nullptr;
    plist_to_xml_free(xml);
    return whole;
}

}  // namespace

namespace plist_codec {

// libplist takes a 32-bit length, so longer input is refused rather than cut by the cast. The key
// check has to come before toDictionary(), which asks libplist for every key.
std::optional<PropertyDictionary> parseDictionary(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    PlistPointer owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    if (!keysAreWhole(root)) return std::nullopt;
    return toDictionary(root);
}

// The buffer belongs to libplist and is copied before it is freed. An empty string means that
// encoding failed, since even an empty dictionary encodes to a header and a trailer; modify()
// relies on this.
std::string encodeBinary(const PropertyDictionary& dictionary) {
    PlistPointer root(toPlistDictionary(dictionary));
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &data, &length);
    if (data == nullptr) return {};
    std::string bytes(data, length);
    plist_to_bin_free(data);
    return bytes;
}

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

// The parse is kept with the file it came from held open: while the file is open its inode
// number cannot be handed to another file, so an identity match really is the same file.
class PlistSettingsStore::ParseCache {
public:
    ParseCache() = default;
    ~ParseCache() {
        if (fd_ >= 0) ::close(fd_);
    }
    ParseCache(const ParseCache&) = delete;
    ParseCache& operator=(const ParseCache&) = delete;

    // Returns a copy that shares the dictionary, so a caller's result stays valid when another
    // thread replaces the entry.
    std::optional<Loaded> find(const FileIdentity& identity) {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || !(identity == identity_)) return std::nullopt;
        return loaded_;
    }
    // Takes ownership of `fd`.
    void keep(int fd, const FileIdentity& identity, Loaded loaded) {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        identity_ = identity;
        loaded_ = std::move(loaded);
    }

private:
    std::mutex mutex_;
    // Negative until the first keep(), which makes find() miss whatever identity_ holds.
    int fd_ = -1;
    FileIdentity identity_{};
    Loaded loaded_;
};

// The change time is compared as well because a program can set the modification time back, but
// not the change time. The nanoseconds tell apart two writes within the same second.
bool PlistSettingsStore::FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

// A store given no cache makes its own. The lock file's name is built from the member, as the
// parameter has been moved from by then: "a.plist" gives "a.plist.lock".
PlistSettingsStore::PlistSettingsStore(std::filesystem::path file, std::shared_ptr<ParseCache> cache)
    : file_(std::move(file)),
      lockFile_(file_.string() + ".lock"),
      cache_(cache ? std::move(cache) : std::make_shared<ParseCache>()) {}

PlistSettingsStore::~PlistSettingsStore() = default;

// Lets callers create a cache to share between stores although its type is defined only here. It
// holds one entry, so stores on different files would displace each other's parse.
std::shared_ptr<PlistSettingsStore::ParseCache> PlistSettingsStore::makeCache() { return std::make_shared<ParseCache>(); }

// Missing is reported only for ENOENT. Other failures to open or read are Unreadable, which stops
// modify() from replacing the file. Neither state is cached, so the next call tries again.
PlistSettingsStore::Loaded PlistSettingsStore::load() const {
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) {
        return {emptyDictionary(), errno == ENOENT ? LoadState::Missing : LoadState::Unreadable};
    }
    if (auto hit = cache_->find(identityOf(status))) return *hit;

    UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {emptyDictionary(), errno == ENOENT ? LoadState::Missing : LoadState::Unreadable};
    // Refreshes `status` from the open descriptor, as the path may have been renamed over since
    // the stat above. The identity cached below is then that of the file actually read.
    // Directories can be opened for reading too, hence the type check.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {emptyDictionary(), LoadState::Unreadable};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    if (!readWhole(fd.get(), bytes)) return {emptyDictionary(), LoadState::Unreadable};

    Loaded loaded{emptyDictionary(), LoadState::Unparsable};
    if (auto parsed = plist_codec::parseDictionary(bytes)) {
        loaded = {std::make_shared<const PropertyDictionary>(std::move(*parsed)), LoadState::Parsed};
    }
    // A damaged file is cached as well, so it is not parsed again until it changes.
    cache_->keep(fd.release(), identityOf(status), loaded);
    return loaded;
}

// An absent key and a file that is missing, unreadable or damaged all give the same empty answer.
std::optional<PropertyValue> PlistSettingsStore::objectForKey(std::string_view key) const {
    Loaded loaded = load();
    auto found = loaded.contents->find(std::string(key));
    if (found == loaded.contents->end()) return std::nullopt;
    return found->second;
}

// Returns true from the change even when the value is the same, so each call rewrites the file.
void PlistSettingsStore::setObject(std::string_view key, const PropertyValue& value) {
    modify([&](PropertyDictionary& contents) {
        contents[std::string(key)] = value;
        return true;
    });
}

void PlistSettingsStore::removeObject(std::string_view key) {
    // False when the key was absent, which spares the write.
    modify([&](PropertyDictionary& contents) { return contents.erase(std::string(key)) > 0; });
}

void PlistSettingsStore::modify(const std::function<bool(PropertyDictionary&)>& change) {
    // The lock is on a file of its own because each write renames a new file over the settings: a
    // lock on the settings file would stay with the old inode and not hold off a writer that opens
    // the new one. Closing the descriptor on return releases it.
    UniqueFd lock(::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return;  // the suite is unavailable: the write is dropped
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return;
    }
    // Loaded only once the lock is held; otherwise a change made by another writer in between
    // would be overwritten. A missing or damaged file starts from an empty dictionary.
    Loaded current = load();
    // A file that exists but cannot be read may still hold good settings: never replace it.
    if (current.state == LoadState::Unreadable) return;
    // A copy, because the loaded dictionary is shared with the cache and other readers.
    PropertyDictionary contents = *current.contents;
    if (!change(contents)) return;
    std::string bytes = plist_codec::encodeBinary(contents);
    if (bytes.empty()) return;
    if (!linux_files::writeAtomically(file_, bytes)) return;

    // Keep what was just written as the cached parse; the lock keeps other writers out
    // until this identity has been taken.
    UniqueFd written(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // The settings are already on disk here, so giving up costs only a fresh parse at the next
    // load.
    if (written.get() < 0 || ::fstat(written.get(), &status) != 0) return;
    cache_->keep(written.release(), identityOf(status),
                 {std::make_shared<const PropertyDictionary>(std::move(contents)), LoadState::Parsed});
}

}  // namespace velk
