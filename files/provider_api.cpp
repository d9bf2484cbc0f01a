#include "files/provider_api.h"

#include "common/service_paths.h"
#include "files/safe_filename.h"

namespace velk::files {

ProviderAPI::ProviderAPI(ProviderPorts ports) : ports_(ports) {}

std::optional<HttpRequest> ProviderAPI::makeRequest(const ServicePath& path, std::span<const QueryItem> query) const {
    return authorizedRequest(ports_.contract, path, query, filesRequestPolicy);
}

std::shared_ptr<const VelkCatalog> ProviderAPI::catalog() {
    std::optional<Cached> cached;
    {
        std::lock_guard lock(lock_);
        cached = cached_;
    }
    // Signed on purpose: a stamp from a clock that was later set back also counts as fresh.
    if (cached && ports_.clock.now() - cached->at < catalogFreshness) return cached->catalog;

    const QueryItem filter[] = {{"filter", "all"}};
    auto request = makeRequest(service_paths::files(), filter);
    if (!request) return nullptr;
    auto response = ports_.http.send(*request);
    if (!response || response->head.status != 200) return nullptr;
    auto read = readCatalog(response->body, ports_.languages.languages());
    if (!read) return nullptr;

    auto catalog = std::make_shared<const VelkCatalog>(std::move(*read));
    const auto storedAt = ports_.clock.now();
    std::lock_guard lock(lock_);
    cached_ = Cached{storedAt, catalog};
    return catalog;
}

std::optional<std::filesystem::path> ProviderAPI::download(std::string_view fileID, std::string_view filename) {
    auto request = makeRequest(service_paths::fileContent(fileID), {});
    if (!request) return std::nullopt;
    auto temporary = ports_.files.temporaryDirectory();
    if (!temporary) return std::nullopt;

    // A fresh folder per download, so two downloads of one file never meet, and a name the
    // service chose can never reach outside it.
    const std::filesystem::path folder = *temporary / newUUIDText();
    ports_.files.createDirectories(folder);
    const std::filesystem::path destination = folder / safeFilename(filename);

    auto result = ports_.http.download(*request, destination);
    if (!result || result->head.status != 200 || !result->saved) {
        // The folder had to exist before the body could stream into it; a failed download
        // leaves nothing behind (remove() takes only an empty folder).
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
        return std::nullopt;
    }
    return destination;
}

}  // namespace velk::files
