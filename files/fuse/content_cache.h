#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "common/port/file_system.h"
#include "files/provider_core.h"

namespace velk::files::fuse {

struct CachedContent {
    std::filesystem::path file;
    std::string contentVersion;
    bool operator==(const CachedContent&) const = default;
};

// File contents fetched through the provider's core, one file per item holding the latest
// content version seen, in a private folder (0700) removed with the cache. Opening a
// version already here fetches nothing; a newer version replaces the older file (handles
// still open on it keep reading the old bytes). Safe to use from several threads: one
// fetch per item at a time, the others wait for it.
class ContentCache {
public:
    // Empty when the private folder cannot be made in the temporary directory.
    static std::optional<ContentCache> create(ProviderCore& core, FileSystem& files);
    ContentCache(ContentCache&& other) noexcept;
    ~ContentCache();
    ContentCache(const ContentCache&) = delete;
    ContentCache& operator=(const ContentCache&) = delete;
    ContentCache& operator=(ContentCache&&) = delete;

    // The content of `item` at `contentVersion`, fetched when it is not here. The version
    // the fetch brings back is the one kept, which may be newer than the one asked for.
    std::variant<CachedContent, ProviderError> content(const std::string& identifier, const std::string& contentVersion);
    // The size of the kept content when it is this version; empty otherwise.
    std::optional<std::uint64_t> size(const std::string& identifier, const std::string& contentVersion);

    // How many contents were fetched through the core.
    int fetches() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    ContentCache(ProviderCore& core, FileSystem& files, std::filesystem::path folder);

    ProviderCore& core_;
    FileSystem& files_;
    std::filesystem::path folder_;
    mutable std::mutex lock_;  // guards the members below; never held across a fetch
    std::condition_variable fetched_;
    std::map<std::string, CachedContent> kept_;  // by item identifier
    std::set<std::string> fetching_;
    std::uint64_t nextFile_ = 0;
    int fetches_ = 0;
};

}  // namespace velk::files::fuse
