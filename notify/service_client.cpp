/*
 * Builds authorised requests and turns their answers into JSON objects, ending at the first step
 * that fails with an empty result.
 */
#include "notify/service_client.h"

namespace velk::notify {

std::optional<HttpRequest> ServiceClient::request(const ServicePath& path, std::span<const QueryItem> query) const {
    return authorizedRequest(contract_, path, query, notifyRequestPolicy);
}

std::optional<json::Document> ServiceClient::fetchObject(const ServicePath& path, std::span<const QueryItem> query,
                                                         StatusCheck check) const {
    std::optional<HttpRequest> built = request(path, query);
    if (!built) return std::nullopt;
    built->maxBodyBytes = answerLimit;
    std::optional<HttpResponse> response = http_.send(*built);
    if (!response) return std::nullopt;
    // With StatusCheck::None an answer such as a 404 goes on to the parser and counts if its body
    // is a JSON object.
    if (check == StatusCheck::Require200 && response->head.status != 200) return std::nullopt;
    return json::Document::parseObject(response->body);
}

}  // namespace velk::notify
