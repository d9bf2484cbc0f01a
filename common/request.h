#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "common/contract.h"
#include "common/service_paths.h"

namespace velk {

struct QueryItem {
    std::string name;
    std::string value;
    bool operator==(const QueryItem&) const = default;
};

// What differs between the two network clients.
struct RequestPolicy {
    AddressFallback fallback = AddressFallback::None;
    std::chrono::milliseconds timeout{30'000};
};

inline constexpr RequestPolicy notifyRequestPolicy{AddressFallback::BuiltInDefault, std::chrono::seconds(20)};
inline constexpr RequestPolicy filesRequestPolicy{AddressFallback::None, std::chrono::seconds(30)};

// An authorised GET for `path`: the token is read first (none: no request, and no address
// is looked up), then the base address; the path is appended as a path component, the
// query set only when `query` is not empty (names and values percent-encoded, in order),
// and exactly one header is set: "Authorization" = "Bearer " + token. Empty when the URL
// cannot be formed, or when the address is neither https nor http on a loopback host.
std::optional<HttpRequest> authorizedRequest(const ContractPorts& ports, const ServicePath& path,
                                             std::span<const QueryItem> query, const RequestPolicy& policy);

// Whether a request may be sent to `url`: https anywhere, plain http only to loopback hosts.
bool isPermittedServiceURL(std::string_view url);

}  // namespace velk
