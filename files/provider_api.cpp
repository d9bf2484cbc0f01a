#include "files/provider_api.h"

#include "common/service_paths.h"
#include "files/safe_filename.h"

namespace velk::files {

ProviderAPI::ProviderAPI(ProviderPorts ports, std::uint64_t byteLimit) : ports_(ports), byteLimit_(byteLimit) {}

std::optional<HttpRequest> ProviderAPI::makeRequest(const ServicePath& path, std::span<const QueryItem> query) const {
    return authorizedRequest(ports_.contract, path, query, filesRequestPolicy);
}

std::shared_ptr<const VelkCatalog> ProviderAPI::catalog() {
    // One request at a time: a large catalog costs seconds and its size in memory per
    // request, so callers that come while one is on its way share its result.
    std::promise<std::shared_ptr<const VelkCatalog>> landing;
    std::shared_ptr<const VelkCatalog> likely;
    {
        const auto now = ports_.clock.now();
        std::unique_lock lock(lock_);
        // Signed on purpose: a stamp from a clock that was later set back also counts as fresh.
        if (cached_ && now - cached_->at < catalogFreshness) return cached_->catalog;
        if (inFlight_) {
            Flight flight = *inFlight_;
            lock.unlock();
            return flight.get();
        }
        inFlight_ = landing.get_future().share();
        likely = cached_ ? cached_->catalog : expected_;
    }

    Fetched fetched;
    try {
        fetched = fetchCatalog(std::move(likely));
    } catch (...) {
        // Those waiting get no catalog rather than the exception.
        {
            std::lock_guard lock(lock_);
            inFlight_.reset();
        }
        landing.set_value(nullptr);
        throw;
    }
    // Told while the request still counts as on its way, so that the next request's news
    // can never overtake this one's.
    if (statusListener_) statusListener_(fetched.status);
    const auto& catalog = fetched.catalog;
    {
        const auto storedAt = ports_.clock.now();
        std::lock_guard lock(lock_);
        if (catalog) {
            cached_ = Cached{storedAt, catalog};
            expected_.reset();
        }
        inFlight_.reset();
    }
    landing.set_value(catalog);
    return catalog;
}

void ProviderAPI::expectCatalog(std::shared_ptr<const VelkCatalog> likely) {
    std::lock_guard lock(lock_);
    expected_ = std::move(likely);
}

void ProviderAPI::onCatalogStatus(std::function<void(const CatalogStatus&)> listener) {
    statusListener_ = std::move(listener);
}

CatalogStatus::Outcome ProviderAPI::missingRequestCause() const {
    if (!contract::sessionToken(ports_.contract)) return CatalogStatus::Outcome::noSession;
    auto settings = contract::groupSettings(ports_.contract);
    if (!settings || !settings->stringForKey(settings_keys::base)) return CatalogStatus::Outcome::noAddress;
    return CatalogStatus::Outcome::unusableAddress;
}

ProviderAPI::Fetched ProviderAPI::fetchCatalog(std::shared_ptr<const VelkCatalog> likely) {
    using Outcome = CatalogStatus::Outcome;
    const QueryItem filter[] = {{"filter", "all"}};
    auto request = makeRequest(service_paths::files(), filter);
    if (!request) return {nullptr, {missingRequestCause()}};
    // The catalog is read as it arrives: a large one never sits in memory as bytes too.
    CatalogReader reader(std::move(likely));
    bool readable = true;
    std::uint64_t received = 0;
    bool tooLarge = false;
    auto result = ports_.http.streamBody(
        *request,
        [](const HttpResponseHead& head) { return head.status == 200 ? StreamControl::Continue : StreamControl::Stop; },
        [&](std::string_view bytes) {
            received += bytes.size();
            tooLarge = received > byteLimit_;
            readable = !tooLarge && reader.feed(bytes);
            return readable ? StreamControl::Continue : StreamControl::Stop;
        });
    if (!result) return {nullptr, {Outcome::unreachable}};
    if (result->head.status != 200) return {nullptr, {Outcome::refused, result->head.status}};
    if (tooLarge) return {nullptr, {Outcome::tooLarge}};
    if (!readable) return {nullptr, {Outcome::unreadable}};
    if (result->end != StreamEnd::Finished) return {nullptr, {Outcome::unreachable}};
    auto read = reader.finishShared(ports_.languages.languages());
    if (!read) return {nullptr, {Outcome::unreadable}};
    return {std::move(read), {Outcome::fetched}};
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
