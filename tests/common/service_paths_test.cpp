/*
 * Checks how identifiers are percent-encoded into a single path segment and how request paths
 * built from them look. One test compares encodeSegment with a table of raw and encoded texts. The
 * other calls the path functions and compares their encoded result, so that a slash, question mark
 * or hash inside an identifier cannot change the route.
 */
#include "common/service_paths.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(ServicePaths, IdentifiersBecomeOneSegment) {
    struct Case {
        std::string identifier;
        std::string encoded;
    };
    // Names made only of dots are encoded because a URL resolver treats . and .. as path steps;
    // a..b is no such step and stays as it is.
    const Case cases[] = {
        {"run-42_a.b~c", "run-42_a.b~c"},
        {"a/b", "a%2Fb"},
        {"a?b#c", "a%3Fb%23c"},
        {"100%", "100%25"},
        {"%2F", "%252F"},
        {"a b+c&d=e;f", "a%20b%2Bc%26d%3De%3Bf"},
        {"Grüße", "Gr%C3%BC%C3%9Fe"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "%2E%2E%2E"},
        {"a..b", "a..b"},
        {"../x", "..%2Fx"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(service_paths::encodeSegment(c.identifier), c.encoded);
    }
}

TEST(ServicePaths, TableOfRequests) {
    using namespace service_paths;
    const std::pair<ServicePath, std::string> cases[] = {
        {turnStream("r/1"), "/api/velk/v1/turns/r%2F1/stream"},
        {matter("m 1"), "/api/velk/v1/matters/m%201"},
        {choices(), "/api/velk/v1/choices"},
        {commsCard(".."), "/api/velk/v1/comms/cards/%2E%2E"},
        {tonight(), "/api/velk/v1/brain/tonight"},
        {original("o?1"), "/api/velk/v1/originals/o%3F1"},
        {callerClaims(), "/api/velk/v1/local/claims"},
        {folderAsks(), "/api/velk/v1/local/asks"},
        {files(), "/api/velk/v1/files"},
        {fileContent("f#1"), "/api/velk/v1/files/f%231/content"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(path.encoded, expected);
    }
}

}  // namespace
}  // namespace velk
