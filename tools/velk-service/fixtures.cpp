/*
 * Maps a request's path and query to a file in the data folder and describes the answer made from
 * it. findFixture() is the main way in: fixtureStem() turns the raw path into a file path without
 * extension, parseQuery() supplies variants to try first, and fixtureAt() picks the file and its
 * status. Decoding happens after the path is split, so an encoded slash cannot add a folder level.
 * The rest reads directives from stream files and chooses content types. No state is kept between
 * calls, so changed files take effect at once.
 */
#include "tools/velk-service/fixtures.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace velk::service {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; percentDecode() relies on the
// negative value to reject an escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into the text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A decoded path segment as one file name: never a dot segment, never a separator.
std::optional<std::string> fileNameForSegment(std::string_view decoded) {
    // Checked after decoding, so "%2E%2E" is refused just like "..".
    if (decoded == "." || decoded == "..") return std::nullopt;
    std::string name;
    for (char c : decoded) {
        if (c == '\0') return std::nullopt;
        if (c == '/') {
            // A decoded slash is written back as "%2F", so the identifier "a/b" becomes the single
            // file name "a%2Fb".
            name += "%2F";
        } else {
            name += c;
        }
    }
    return name;
}

bool isRegularFile(const std::filesystem::path& path) {
    // The overload with an error code makes a missing or unreadable path count as no file, without
    // an exception.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Symbolic links inside the data folder may not lead out of it.
bool staysInside(const std::filesystem::path& dataDir, const std::filesystem::path& file) {
    std::error_code error;
    auto root = std::filesystem::canonical(dataDir, error);
    if (error) return false;
    // canonical() follows links and needs an existing file, so a broken link counts as outside.
    auto resolved = std::filesystem::canonical(file, error);
    if (error) return false;
    // Compares whole path components, not characters: with the root "/srv/data", the file
    // "/srv/database/x" differs at the second name and is outside.
    auto [rootEnd, ignored] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return rootEnd == root.end();
}

std::optional<int> readStatus(const std::filesystem::path& sidecar) {
    std::ifstream in(sidecar);
    int status = 0;
    // An empty file, text that does not start with a number, or a number outside 100 to 599 gives
    // no status, and the sidecar then has no effect.
    if (!(in >> status) || status < 100 || status > 599) return std::nullopt;
    return status;
}

std::filesystem::path withSuffix(const std::filesystem::path& stem, std::string_view suffix) {
    auto result = stem;
    result += suffix;
    return result;
}

std::optional<Fixture> fixtureAt(const std::filesystem::path& dataDir, const std::filesystem::path& stem) {
    std::optional<Fixture> found;
    // The order decides when several files share a stem: ".json" wins over ".sse", and the bare
    // file comes last.
    if (auto json = withSuffix(stem, ".json"); isRegularFile(json)) {
        found = Fixture{FixtureKind::Json, json};
    } else if (auto stream = withSuffix(stem, ".sse"); isRegularFile(stream)) {
        found = Fixture{FixtureKind::EventStream, stream};
    } else if (isRegularFile(stem)) {
        found = Fixture{FixtureKind::File, stem};
    }
    auto sidecar = withSuffix(stem, ".status");
    std::optional<int> status;
    if (isRegularFile(sidecar) && staysInside(dataDir, sidecar)) status = readStatus(sidecar);
    if (found) {
        // A body file that leads out of the data folder ends the lookup here, even when a valid
        // status sidecar exists.
        if (!staysInside(dataDir, found->file)) return std::nullopt;
        if (status) found->status = *status;
        return found;
    }
    if (status) return Fixture{FixtureKind::StatusOnly, {}, *status};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must be present: "%4" at the end of the text is refused, while "%41"
            // passes and becomes 4 * 16 + 1 = 65, the letter "A".
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            decoded += ' ';
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::vector<QueryParameter> parseQuery(std::string_view rawQuery) {
    std::vector<QueryParameter> parameters;
    if (rawQuery.empty()) return parameters;
    for (auto pair : split(rawQuery, '&')) {
        if (pair.empty()) continue;
        // Splits at the first "=", so "a=b=c" has the value "b=c"; a pair without "=" gets an
        // empty value.
        auto equals = pair.find('=');
        auto name = percentDecode(pair.substr(0, equals), true);
        auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        // A broken escape drops this pair alone, and the other parameters still count.
        if (name && value) parameters.push_back({std::move(*name), std::move(*value)});
    }
    return parameters;
}

std::optional<std::filesystem::path> fixtureStem(const std::filesystem::path& dataDir, std::string_view rawPath) {
    // The root path "/" names no fixture, and a path must begin with a slash.
    if (rawPath.empty() || rawPath.front() != '/' || rawPath == "/") return std::nullopt;
    auto stem = dataDir;
    for (auto segment : split(rawPath.substr(1), '/')) {
        // In a path "+" is an ordinary character; it stands for a space in the query alone.
        auto decoded = percentDecode(segment, false);
        if (!decoded) return std::nullopt;
        auto name = fileNameForSegment(*decoded);
        if (!name) return std::nullopt;
        // An empty segment (a trailing "/") keeps its place, so ".../matters/" looks for
        // ".../matters/.json".
        stem += "/";
        stem += *name;
    }
    return stem;
}

std::optional<Fixture> findFixture(const std::filesystem::path& dataDir, std::string_view rawPath,
                                   std::string_view rawQuery) {
    auto stem = fixtureStem(dataDir, rawPath);
    if (!stem) return std::nullopt;
    // Parameters are tried in the order of the request, one at a time, and the first that has a
    // fixture wins. For "choices?bot=velk" this looks for "choices@bot=velk.json" before the plain
    // "choices.json".
    for (const auto& parameter : parseQuery(rawQuery)) {
        auto variantName = "@" + parameter.name + "=" + parameter.value;
        // The decoded name and value become part of a file name, so a slash, which would add a
        // folder level, or a zero byte rules the variant out.
        if (variantName.find('/') != std::string::npos || variantName.find('\0') != std::string::npos) continue;
        if (auto found = fixtureAt(dataDir, withSuffix(*stem, variantName))) return found;
    }
    return fixtureAt(dataDir, *stem);
}

std::optional<StreamDirective> parseStreamDirective(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto timed = [&](std::string_view word, StreamDirective::Kind kind) -> std::optional<StreamDirective> {
        if (line.substr(0, word.size()) != word) return std::nullopt;
        auto rest = line.substr(word.size());
        long milliseconds = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), milliseconds);
        // The number must fill the rest of the line and not be negative: "#delay 20" is a
        // directive, while "#delay 20ms", "#delay -5" and "#delay " are not.
        if (error != std::errc() || end != rest.data() + rest.size() || milliseconds < 0) return std::nullopt;
        return StreamDirective{kind, milliseconds};
    };
    if (auto delay = timed("#delay ", StreamDirective::Kind::Delay)) return delay;
    if (auto stall = timed("#stall ", StreamDirective::Kind::Stall)) return stall;
    if (line == "#drop") return StreamDirective{StreamDirective::Kind::Drop, 0};
    return std::nullopt;
}

std::string contentTypeFor(const Fixture& fixture) {
    switch (fixture.kind) {
    case FixtureKind::Json: return "application/json";
    case FixtureKind::EventStream: return "text/event-stream";
    case FixtureKind::StatusOnly: return "text/plain";
    // A bare file has no type from its kind, so it goes on to the table of extensions.
    case FixtureKind::File: break;
    }
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".pdf", "application/pdf"}, {".png", "image/png"},   {".jpg", "image/jpeg"},
        {".md", "text/markdown"},    {".txt", "text/plain"},  {".json", "application/json"},
        {".csv", "text/csv"},        {".html", "text/html"},
    };
    // The comparison is exact, so ".PDF" or a name without an extension, such as "content", gets
    // the general binary type.
    auto extension = fixture.file.extension().string();
    for (auto& [suffix, type] : types) {
        if (extension == suffix) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace velk::service
