#pragma once

#include <string>
#include <string_view>

// Every path the extensions request from the service, in one place. Identifiers become
// exactly one path segment each: everything outside RFC 3986's unreserved characters is
// percent-encoded, and a segment made only of dots is encoded too.
namespace velk {

// A request path whose identifiers are already encoded; only the functions below make one.
struct ServicePath {
    std::string encoded;
    bool operator==(const ServicePath&) const = default;
};

namespace service_paths {

std::string encodeSegment(std::string_view identifier);
// Every byte outside RFC 3986's unreserved characters as "%XX" (upper-case hex), as query
// names and values are sent.
std::string percentEncode(std::string_view text);

ServicePath turnStream(std::string_view runId);           // /api/velk/v1/turns/{id}/stream
ServicePath matter(std::string_view matterId);            // /api/velk/v1/matters/{id}
ServicePath choices();                                    // /api/velk/v1/choices
ServicePath commsCard(std::string_view cardId);           // /api/velk/v1/comms/cards/{id}
ServicePath tonight();                                    // /api/velk/v1/brain/tonight
ServicePath original(std::string_view originalId);        // /api/velk/v1/originals/{id}
ServicePath callerClaims();                               // /api/velk/v1/local/claims
ServicePath folderAsks();                                 // /api/velk/v1/local/asks
ServicePath files();                                      // /api/velk/v1/files
ServicePath fileContent(std::string_view fileId);         // /api/velk/v1/files/{id}/content

}  // namespace service_paths
}  // namespace velk
