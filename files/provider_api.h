#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "common/contract.h"
#include "common/port/clock.h"
#include "common/port/file_system.h"
#include "common/port/http_client.h"
#include "common/port/preferred_languages.h"
#include "common/request.h"
#include "files/catalog.h"

namespace velk::files {

// The platform facilities the provider uses; owned by main() or by a test and alive for
// as long as any provider object that uses them.
struct ProviderPorts {
    ContractPorts contract;
    HttpClient& http;
    FileSystem& files;
    PreferredLanguages& languages;
    Clock& clock;
};

// How long a fetched catalog answers every call without a request.
inline constexpr std::chrono::milliseconds catalogFreshness{5'000};

// The longest catalog answer read: some six million records, well past any library, and
// short of what would take the memory of the machine the provider runs on.
inline constexpr std::uint64_t catalogByteLimit = std::uint64_t{1} << 30;

// How the last catalog request went, for a host that tells its user why there are no files.
struct CatalogStatus {
    enum class Outcome {
        fetched,
        noSession,        // no session item (or one that is no usable token)
        noAddress,        // "velk.base" is not set
        unusableAddress,  // "velk.base" is no URL, or one that no request may go to
        unreachable,      // no HTTP answer: refused, timed out, TLS failed
        refused,          // an HTTP answer other than 200 (`httpStatus`)
        unreadable,       // a 200 answer that is not a JSON object
        tooLarge,         // a 200 answer longer than the limit (`catalogByteLimit`)
    };
    Outcome outcome = Outcome::fetched;
    int httpStatus = 0;  // for `refused`
    bool operator==(const CatalogStatus&) const = default;
};

// The provider's only link to the service: the catalog, cached for five seconds, and file
// contents. Safe to call from any number of threads at once.
class ProviderAPI {
public:
    // `byteLimit`: the longest catalog answer read; a longer one fails the request.
    explicit ProviderAPI(ProviderPorts ports, std::uint64_t byteLimit = catalogByteLimit);

    // The whole catalog, from a cache younger than five seconds (a stamp in the future also
    // counts as fresh) or from one request; empty when there is no request to send, no
    // answer, a status other than 200 or a body whose top level is not a JSON object. A
    // failure keeps the earlier catalog cached. Callers that find the cache stale while a
    // request is on its way wait for that request's result instead of sending their own.
    std::shared_ptr<const VelkCatalog> catalog();

    // A catalog the service's next answers most likely repeat, such as one kept from an
    // earlier run; it is not taken as fresh. An answer that gives the same catalog as the last
    // one fetched (else as this one) yields that very object, and is never held twice.
    void expectCatalog(std::shared_ptr<const VelkCatalog> likely);

    // Called after every catalog request with how it went (cache hits send nothing), on the
    // thread that sent it, one request at a time and in order. Set it before the first call;
    // it must be safe to call from any thread and must not ask for the catalog itself.
    void onCatalogStatus(std::function<void(const CatalogStatus&)> listener);

    // One file's content, streamed into a new private folder of the temporary directory
    // under a safe form of `filename`; empty on any failure.
    std::optional<std::filesystem::path> download(std::string_view fileID, std::string_view filename);

    // An authorised GET with the provider's 30-second idle time-out and no default address.
    std::optional<HttpRequest> makeRequest(const ServicePath& path, std::span<const QueryItem> query) const;

private:
    struct Cached {
        std::chrono::system_clock::time_point at;
        std::shared_ptr<const VelkCatalog> catalog;
    };

    using Flight = std::shared_future<std::shared_ptr<const VelkCatalog>>;

    struct Fetched {
        std::shared_ptr<const VelkCatalog> catalog;
        CatalogStatus status;
    };
    Fetched fetchCatalog(std::shared_ptr<const VelkCatalog> likely);
    // Why no request could be built.
    CatalogStatus::Outcome missingRequestCause() const;

    ProviderPorts ports_;
    std::uint64_t byteLimit_;
    std::mutex lock_;  // guards cached_ and inFlight_; never held across a request
    std::optional<Cached> cached_;
    std::optional<Flight> inFlight_;  // the result of the request on its way, if one is
    std::shared_ptr<const VelkCatalog> expected_;
    std::function<void(const CatalogStatus&)> statusListener_;
};

}  // namespace velk::files
