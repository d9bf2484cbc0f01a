/*
 * Keeps one downloaded file per item in a private temporary folder and hands out its path. A
 * request first waits until no other fetch of the same item runs, then answers from the map if the
 * version matches, else downloads through the core with the mutex released and moves the result
 * in. The set of running fetches is what keeps two threads off one item during that time.
 */
#include "files/fuse/content_cache.h"

#include <system_error>

namespace velk::files::fuse {

std::optional<ContentCache> ContentCache::create(ProviderCore& core, FileSystem& files) {
    auto temporary = files.temporaryDirectory();
    if (!temporary) return std::nullopt;
    std::filesystem::path folder = *temporary / ("mount-cache-" + newUUIDText());
    if (!files.createDirectories(folder)) return std::nullopt;
    return ContentCache(core, files, std::move(folder));
}

ContentCache::ContentCache(ProviderCore& core, FileSystem& files, std::filesystem::path folder)
    : core_(core), files_(files), folder_(std::move(folder)) {}

// The emptied folder name keeps the source's destructor from deleting the files now owned here.
// The mutex, the condition variable and the set of running fetches are not carried over, so a
// cache may be moved only while no other thread uses it.
ContentCache::ContentCache(ContentCache&& other) noexcept
    : core_(other.core_), files_(other.files_), folder_(std::exchange(other.folder_, {})),
      kept_(std::move(other.kept_)), nextFile_(other.nextFile_), fetches_(other.fetches_) {}

ContentCache::~ContentCache() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::variant<CachedContent, ProviderError> ContentCache::content(const std::string& identifier,
                                                                 const std::string& contentVersion) {
    std::unique_lock guard(lock_);
    fetched_.wait(guard, [&] { return !fetching_.contains(identifier); });
    if (auto found = kept_.find(identifier); found != kept_.end() && found->second.contentVersion == contentVersion)
        return found->second;
    fetching_.insert(identifier);
    // A fresh number for each fetch, so a download never lands on the file that an earlier answer
    // names.
    const std::filesystem::path target = folder_ / std::to_string(nextFile_++);
    ++fetches_;
    guard.unlock();

    auto fetched = core_.contents(identifier);
    // This stands as the answer when the download succeeds but cannot be moved into the folder.
    std::variant<CachedContent, ProviderError> result = provider_errors::serverUnreachable();
    if (auto* error = std::get_if<ProviderError>(&fetched)) {
        result = *error;
    } else {
        Contents& got = std::get<Contents>(fetched);
        // The download sits alone in a private folder of its own, which is left empty.
        const std::filesystem::path downloadFolder = got.file.parent_path();
        if (files_.moveItem(got.file, target)) {
            result = CachedContent{target, itemVersion(Item(got.item)).contentVersion};
        }
        std::error_code ignored;
        std::filesystem::remove(downloadFolder, ignored);
    }

    guard.lock();
    // Done on failure as well, or the waiting threads would never go on. After a failure each of
    // them finds no match and fetches in its turn.
    fetching_.erase(identifier);
    if (auto* kept = std::get_if<CachedContent>(&result)) {
        if (auto old = kept_.find(identifier); old != kept_.end()) {
            std::error_code ignored;
            std::filesystem::remove(old->second.file, ignored);
        }
        kept_[identifier] = *kept;
    }
    fetched_.notify_all();
    return result;
}

std::optional<std::uint64_t> ContentCache::size(const std::string& identifier, const std::string& contentVersion) {
    std::lock_guard guard(lock_);
    auto found = kept_.find(identifier);
    if (found == kept_.end() || found->second.contentVersion != contentVersion) return std::nullopt;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(found->second.file, error);
    if (error) return std::nullopt;
    return bytes;
}

int ContentCache::fetches() const {
    std::lock_guard guard(lock_);
    return fetches_;
}

}  // namespace velk::files::fuse
