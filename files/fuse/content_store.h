#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/port/http_client.h"
#include "common/thread_pool.h"
#include "files/catalog.h"
#include "files/provider_api.h"

// What the mount fetched, kept in the user's cache folder across mounts and restarts: one
// file per item at the latest version fetched, bounded in size, least recently used first
// out, never a file someone has open nor one the user asked to keep on this device.
namespace velk::files::fuse {

// Up to this much content is kept unless the mount is told otherwise (`--cache-size`).
inline constexpr std::uint64_t defaultCacheBytes = std::uint64_t{10} << 30;

// The user's cache folder for the mount: $XDG_CACHE_HOME/velk, else ~/.cache/velk. Empty when
// neither variable nor the user's home is known.
std::optional<std::filesystem::path> userCacheFolder();

// A size as a person writes it: a number of bytes, or with K, M, G or T (powers of 1024,
// "GiB" and "G" alike). Empty for anything else or for zero.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

// Why an open found no content.
enum class ContentFailure {
    unavailable,  // the service could not give it (away, stalled past its idle time-out, an error)
    noSpace,      // the disk holding the cache is full
};

class ContentStore {
public:
    // One-line reports for the user (a full disk), without the program's name.
    using Say = std::function<void(const std::string&)>;

    // Takes the folder (made 0700 when missing) for this process alone, and what an earlier
    // mount kept there: whole entries stay, anything else (a download cut short, a file no
    // entry describes) goes. Fails with the reason when the folder cannot be made, is not the
    // user's own, or is in use by another mount.
    static std::variant<std::unique_ptr<ContentStore>, std::string> open(ProviderAPI& api, HttpClient& http,
                                                                          std::filesystem::path folder,
                                                                          std::uint64_t byteLimit, Say say);
    ~ContentStore();
    ContentStore(const ContentStore&) = delete;
    ContentStore& operator=(const ContentStore&) = delete;

    // A read-only descriptor on the content of `file` at its version, fetched first when this
    // version is not here (by the file's own identifier: no catalog is asked). Counts as open
    // until close(); an entry open is never evicted.
    std::variant<int, ContentFailure> open(const VelkFile& file);
    void close(int descriptor);

    // The size of the kept content when it is this content version; empty otherwise.
    std::optional<std::uint64_t> size(std::string_view identifier, std::string_view contentVersion) const;

    // Keep on this device: a file, or every file of a folder ("folder:" identifiers), is
    // fetched in the background and never evicted; letting go makes it evictable again. The
    // choice is stored with the cache and holds across mounts.
    bool keep(const std::string& identifier);
    bool letGo(const std::string& identifier);
    bool isKept(std::string_view identifier) const;
    // Fetches, in the background and one at a time, every kept file of `catalog` that is not
    // here at its version. A later call replaces a catalog whose turn has not come.
    void fetchKept(std::shared_ptr<const VelkCatalog> catalog);
    // Waits (at most `limit`) until no kept fetch is queued or running; for tests and tools.
    bool awaitKeptFetches(std::chrono::milliseconds limit);

    // How many contents were downloaded.
    int fetches() const { return fetches_.load(); }
    std::uint64_t storedBytes() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Entry {
        std::string identifier;
        std::string parent;  // the folder it was listed in, for a folder kept whole
        std::string contentVersion;
        std::uint64_t size = 0;
        std::uint64_t lastUse = 0;  // a counter: higher is more recent
        int opens = 0;
    };

    ContentStore(ProviderAPI& api, HttpClient& http, std::filesystem::path folder, std::uint64_t byteLimit, Say say,
                 int lockDescriptor);
    void loadEntries();
    void loadKept();
    bool storeKept();
    // Downloads the content into a new entry; the caller holds a fetch turn for the item.
    std::variant<Entry, ContentFailure> fetch(const VelkFile& file, const std::string& key);
    // Evicts least recently used entries until `incoming` more bytes fit. Caller holds lock_.
    void makeRoom(std::uint64_t incoming);
    bool keptEntry(const Entry& entry) const;  // caller holds lock_
    void removeFiles(const std::string& key);
    void sayDiskFull(const VelkFile& file) const;

    ProviderAPI& api_;
    HttpClient& http_;
    std::filesystem::path folder_;
    std::uint64_t byteLimit_;
    Say say_;
    int lockDescriptor_;

    mutable std::mutex lock_;  // guards the members below; never held across a download
    std::condition_variable fetched_;
    std::map<std::string, Entry> entries_;  // by file key (see keyOf)
    std::set<std::string> fetching_;        // file keys with a download on its way
    std::unordered_map<int, std::string> open_;  // descriptor → file key
    std::set<std::string, std::less<>> kept_;    // identifiers of files and folders
    std::uint64_t storedBytes_ = 0;
    std::uint64_t useCounter_ = 0;
    std::atomic<int> fetches_{0};

    std::atomic<bool> stopping_{false};
    std::mutex keptQueueLock_;
    std::condition_variable keptIdle_;
    std::shared_ptr<const VelkCatalog> keptQueued_;
    bool keptRunning_ = false;
    std::unique_ptr<ThreadPool> keeper_;  // last: its task ends before the members it uses
};

}  // namespace velk::files::fuse
