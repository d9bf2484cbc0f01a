#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/port/clock.h"
#include "common/port/preferred_languages.h"
#include "files/catalog.h"
#include "files/provider_api.h"

// The catalog the mount shows: the service's, as last fetched, and kept on disk beside the
// content so that a mount started with the service away, or before it first answers, lists
// the tree as last seen.
namespace velk::files::fuse {

// The kept catalog is written in the service's own answer format, such that the service's
// reader reads back the same catalog, and is read back through it with the same size limit.
// Written in pieces: a catalog of a million files never exists as one text.
void writeKeptCatalog(const VelkCatalog& catalog, const std::function<void(std::string_view)>& write);
std::string keptCatalogDocument(const VelkCatalog& catalog);

class CatalogStore {
public:
    // `kept`: the file the last catalog is kept in; empty: nothing is kept (the mount's tests).
    CatalogStore(ProviderAPI& api, const PreferredLanguages& languages, const Clock& clock,
                 std::optional<std::filesystem::path> kept);
    CatalogStore(const CatalogStore&) = delete;
    CatalogStore& operator=(const CatalogStore&) = delete;

    // The catalog the mount has, without asking the service: the last one fetched, else the
    // kept one (read at the first call); null when there is neither.
    std::shared_ptr<const VelkCatalog> current();
    // Whether current() is younger than the provider's catalog freshness. A kept catalog
    // read from disk is never fresh.
    bool fresh() const;

    // Asks the service (callers that come while a request is on its way share it). What it
    // brought becomes current; null when the service could not be asked, and current()
    // stays as it was.
    std::shared_ptr<const VelkCatalog> refresh();
    // Writes current() to the kept file when it differs from what is kept there: into a
    // temporary file in the same folder, renamed over the old one once complete. False when
    // it could not be written (the old file stays).
    bool keepCurrent();

private:
    std::shared_ptr<const VelkCatalog> readKept();

    ProviderAPI& api_;
    const PreferredLanguages& languages_;
    const Clock& clock_;
    std::optional<std::filesystem::path> kept_;
    mutable std::mutex lock_;  // guards the members below; never held across a request or a write
    bool keptRead_ = false;
    std::shared_ptr<const VelkCatalog> current_;
    std::optional<std::chrono::system_clock::time_point> fetchedAt_;
    // A digest of the document in the kept file, so an unchanged catalog is not written again
    // without keeping a second catalog to compare with.
    std::optional<std::uint64_t> keptDigest_;
    // The catalog the kept file holds, while it is in use.
    std::weak_ptr<const VelkCatalog> keptCatalog_;
    std::mutex writeLock_;  // one write of the kept file at a time
};

}  // namespace velk::files::fuse

