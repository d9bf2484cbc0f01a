#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "common/contract.h"
#include "common/json.h"
#include "common/port/http_client.h"
#include "common/request.h"
#include "common/service_paths.h"

namespace velk::notify {

// The longest JSON answer a handler reads. The service's answers are a few kilobytes; a
// longer one is a failed fetch, so that neither the deadline nor memory depends on it.
inline constexpr std::size_t answerLimit = 1 << 20;

// Whether an answer counts only with the status 200, or whatever its status.
enum class StatusCheck { Require200, None };

// The extension's few authorised GET requests: the session token and "velk.base" are read
// afresh for each, with the built-in default address and a 20-second idle time-out. Every
// failure is an absent result.
class ServiceClient {
public:
    ServiceClient(ContractPorts contract, HttpClient& http) : contract_(contract), http_(http) {}

    // Empty without a session token or when no URL can be formed.
    std::optional<HttpRequest> request(const ServicePath& path, std::span<const QueryItem> query = {}) const;

    // The answer's body parsed as a JSON object; empty when there is no request, on a
    // transport failure, a refused status, a body over answerLimit, or a body that is not a
    // JSON object.
    std::optional<json::Document> fetchObject(const ServicePath& path, std::span<const QueryItem> query,
                                              StatusCheck check) const;

    HttpClient& http() const { return http_; }

private:
    ContractPorts contract_;
    HttpClient& http_;
};

}  // namespace velk::notify
