#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a request finds its answer among the fixture files of the data folder. Request paths
// and queries come from outside: nothing here ever names a file outside the data folder.
namespace velk::service {

enum class FixtureKind {
    Json,         // <stem>.json: a JSON answer
    EventStream,  // <stem>.sse: streamed line by line, with pause directives
    File,         // <stem> itself: bytes, streamed from disk
    StatusOnly,   // only <stem>.status: that status with an empty body
};

struct Fixture {
    FixtureKind kind = FixtureKind::Json;
    std::filesystem::path file;  // empty for StatusOnly
    int status = 200;
    bool operator==(const Fixture&) const = default;
};

struct QueryParameter {
    std::string name;
    std::string value;
    bool operator==(const QueryParameter&) const = default;
};

// "%XY" escapes decoded (and "+" as a space when `plusIsSpace`); empty for a broken escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The query's parameters in order, decoded; parameters that do not decode are dropped.
std::vector<QueryParameter> parseQuery(std::string_view rawQuery);

// The data folder + the decoded segments of `rawPath`. Empty (refused) when a segment is
// "." or "..", holds NUL or does not decode, or when the path has no segment at all. A
// decoded "/" inside a segment stays inside that one file name, written as "%2F".
std::optional<std::filesystem::path> fixtureStem(const std::filesystem::path& dataDir, std::string_view rawPath);

// The answer for a request: for each stem, the query variants first
// (<stem>@<name>=<value>, in query order) and then the plain stem, the first of .json, .sse,
// the bare file, or a lone .status sidecar. Empty when nothing matches or when the match
// would resolve (through a symbolic link) outside the data folder.
std::optional<Fixture> findFixture(const std::filesystem::path& dataDir, std::string_view rawPath,
                                   std::string_view rawQuery);

// A directive line of an event-stream fixture.
struct StreamDirective {
    enum class Kind { Delay, Stall, Drop };
    Kind kind = Kind::Delay;
    long milliseconds = 0;
    bool operator==(const StreamDirective&) const = default;
};

// "#delay MS", "#stall MS" or "#drop"; empty for a line to be sent as it stands.
std::optional<StreamDirective> parseStreamDirective(std::string_view line);

std::string contentTypeFor(const Fixture& fixture);

}  // namespace velk::service
