// Reads a 100,000-record catalog-shaped document (about 20 MB) the way the catalog reader
// does, once through the typed layer of common/json.h and once as a bare simdjson DOM walk
// touching the same members, and prints the medians and their ratio (target: at most 1.3);
// also the same for the member reads alone, on documents parsed beforehand.
//
//   velk_json_bench [records] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <simdjson.h>

#include "common/json.h"

namespace {

constexpr double target = 1.3;

// Cycles through the indexes so that both walks take their different branches. States and
// extensions both follow i % 7, so the deleted records are exactly the "docx" ones. The first
// archived record is 194: 194 % 3 is 2 and 194 % 97 is 0, while its state is active.
std::string makeCatalog(int records) {
    static const char* extensions[] = {"pdf", "md", "PNG", "txt", "", "jpeg", "docx"};
    static const char* states[] = {"active", "active", "active", "active", "active", "active", "deleted"};
    std::string json = "{\"files\":[";
    // An estimate of the final size, so the appends seldom have to move the text.
    json.reserve(static_cast<std::size_t>(records) * 210 + 64);
    for (int i = 0; i < records; ++i) {
        if (i > 0) json += ',';
        auto n = std::to_string(i);
        json += "{\"file_id\":\"f-" + n + "-3c9a7e21\",\"name\":\"Quarterly report " + n + " (final)\",";
        json += "\"state\":\"" + std::string(states[i % 7]) + "\",";
        // The archived flag comes as a boolean or as 1/0, as the service sends it.
        json += std::string("\"archived\":") + (i % 3 == 0 ? "false" : i % 3 == 1 ? "0" : (i % 97 == 0 ? "true" : "false")) + ",";
        json += "\"ext\":\"" + std::string(extensions[i % 7]) + "\",";
        // Every fifth record has no thread, which makes both walks handle a missing member.
        if (i % 5 != 0) json += "\"thread\":\"projects/Thread " + std::to_string(i % 400) + ".md\",";
        json += "\"current\":" + std::to_string(1 + i % 4) + ",\"versions\":[";
        for (int v = 0; v <= i % 3; ++v) {
            if (v > 0) json += ',';
            // The time is computed in 64 bits because of the LL suffixes; as an int, i * 1000
            // would overflow in catalogs of a few million records.
            json += "{\"size\":" + std::to_string(1000 + i * 7 + v) + ",\"at\":" + std::to_string(1765000000000LL + i * 1000LL + v) + "}";
        }
        // Neither walk reads the owner. It adds to the parsing work, as a member the reader
        // doesn't need.
        json += "],\"owner\":\"user-1\"}";
    }
    json += "]}";
    return json;
}

// What a reader collects, summed so neither walk can be optimised away and both can be
// checked to have read the same things.
struct Tally {
    std::uint64_t textBytes = 0;
    std::int64_t numbers = 0;
    // Compared exactly, although it is a floating-point sum. That works because both walks divide
    // by 1000.0 per record and add in the same order; changing one of them alone could make the
    // tallies differ.
    double at = 0;
    std::int64_t accepted = 0;
    bool operator==(const Tally&) const = default;
};

// Must accept the same records and sum the same members as walkBare, because main refuses to
// compare times when the tallies differ. Without a "files" array the tally stays empty.
Tally walkTyped(const velk::json::Object& root) {
    Tally tally;
    auto files = root.objectArray("files");
    if (!files) return tally;
    for (const auto& record : *files) {
        auto fileID = record.text("file_id");
        auto name = record.text("name");
        if (!fileID || !name) continue;
        // A missing state counts as active, the same default that walkBare starts from.
        auto state = record.text("state").value_or("active");
        if (state != "active") continue;
        bool archived = false;
        if (auto value = record.member("archived")) {
            // Tries the boolean first and the number second: false and 0 both mean not archived,
            // true and 1 both mean archived. Another type leaves the record accepted.
            if (auto flag = value->flag()) {
                archived = *flag;
            } else if (auto number = value->number()) {
                archived = *number == 1;
            }
        }
        if (archived) continue;
        auto ext = record.text("ext").value_or("");
        auto thread = record.text("thread");
        auto current = record.integer("current").value_or(1);
        tally.textBytes += fileID->size() + name->size() + ext.size() + (thread ? thread->size() : 0);
        tally.numbers += current;
        // Only the last version counts, and a record without versions is still accepted; it just
        // adds nothing to these sums.
        if (auto versions = record.objectArray("versions"); versions && !versions->empty()) {
            const auto& last = versions->back();
            tally.numbers += last.integer("size").value_or(0);
            tally.at += last.number("at").value_or(0) / 1000.0;
        }
        ++tally.accepted;
    }
    return tally;
}

// Turns the three number types of simdjson into one double. Signed comes first, unsigned then
// catches values above the signed 64-bit range, and a fraction such as 1.5 fails both and is read
// as a double. Anything that is no number gives nullopt.
std::optional<double> bareNumber(simdjson::dom::element element) {
    double d;
    std::int64_t i;
    std::uint64_t u;
    if (element.get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    if (element.get(u) == simdjson::SUCCESS) return static_cast<double>(u);
    if (element.get(d) == simdjson::SUCCESS) return d;
    return std::nullopt;
}

Tally walkBare(simdjson::dom::element root) {
    using namespace simdjson;
    Tally tally;
    dom::array files;
    if (root["files"].get(files) != SUCCESS) return tally;
    for (dom::element element : files) {
        dom::object record;
        // One record that is no object discards the whole tally, including what was counted before
        // it.
        if (element.get(record) != SUCCESS) return Tally{};
        std::string_view fileID, name, state = "active", ext, thread;
        if (record["file_id"].get(fileID) != SUCCESS || record["name"].get(name) != SUCCESS) continue;
        // Reads into a separate value, so state changes only when the member is there and is text.
        if (std::string_view value; record["state"].get(value) == SUCCESS) state = value;
        if (state != "active") continue;
        bool archived = false;
        dom::element archivedValue;
        if (record["archived"].get(archivedValue) == SUCCESS) {
            // An empty optional never equals 1.0, so a flag that is neither boolean nor number
            // counts as not archived.
            if (archivedValue.get(archived) != SUCCESS) archived = bareNumber(archivedValue) == 1.0;
        }
        if (archived) continue;
        if (std::string_view value; record["ext"].get(value) == SUCCESS) ext = value;
        bool hasThread = record["thread"].get(thread) == SUCCESS;
        std::int64_t current = 1;
        // The lambda folds two cases into nullopt: the member is missing, or it is no number. In
        // both, current keeps its default of 1.
        if (auto number = [&]() -> std::optional<double> {
                dom::element value;
                return record["current"].get(value) == SUCCESS ? bareNumber(value) : std::nullopt;
            }()) {
            current = static_cast<std::int64_t>(*number);
        }
        tally.textBytes += fileID.size() + name.size() + ext.size() + (hasThread ? thread.size() : 0);
        tally.numbers += current;
        dom::array versions;
        if (record["versions"].get(versions) == SUCCESS && versions.size() > 0) {
            dom::object last;
            bool allObjects = true;
            // Goes through the whole array to check that each version is an object, and leaves the
            // final one in last. For record 2 that is the third version, with size 1016. One wrong
            // element makes the record add no version values.
            for (dom::element version : versions) {
                if (version.get(last) != SUCCESS) allObjects = false;
            }
            if (allObjects) {
                dom::element size, at;
                if (last["size"].get(size) == SUCCESS) tally.numbers += static_cast<std::int64_t>(bareNumber(size).value_or(0));
                if (last["at"].get(at) == SUCCESS) tally.at += bareNumber(at).value_or(0) / 1000.0;
            }
        }
        ++tally.accepted;
    }
    return tally;
}

// As a catalog fetch reads its answer: a fresh document per response.
Tally readTyped(const std::string& bytes) {
    // The document stays alive in this function while walkTyped reads from it; the returned tally
    // holds plain numbers and needs nothing from it.
    auto document = velk::json::Document::parseObject(bytes);
    return document ? walkTyped(document->object()) : Tally{};
}

// The parser is local, so each call pays for allocating and freeing its buffers, matching the new
// document in readTyped.
Tally readBare(const std::string& bytes) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(bytes.data(), bytes.size()).get(root) != simdjson::SUCCESS) return Tally{};
    return walkBare(root);
}

// Stores the result through the reference so that main can compare it later. What read() creates
// locally is destroyed before it returns, so that cost is part of the time.
template <typename Read>
double timeOnce(Read read, Tally& tally) {
    auto start = std::chrono::steady_clock::now();
    tally = read();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Holds two medians in milliseconds: 13 typed against 10 bare is a ratio of 1.3, which still meets
// the target.
struct Comparison {
    double typed = 0;
    double bare = 0;
    double ratio() const { return typed / bare; }
};

// Works on a copy and needs at least one value, which the check on rounds in main ensures. Nine
// samples give the fifth smallest; an even count gives the upper middle one.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int records = argc > 1 ? std::atoi(argv[1]) : 100'000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    if (records <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: velk_json_bench [records] [rounds]\n");
        return 2;
    }
    const std::string catalog = makeCatalog(records);
    // These two documents are parsed once, outside the timing, and serve all the rounds that
    // measure member reads alone.
    auto parsedTyped = velk::json::Document::parseObject(catalog);
    simdjson::dom::parser reusedParser;
    // Points into the document owned by reusedParser. Parsing again with that parser would
    // invalidate it, so the loop for parsing alone uses a parser of its own.
    simdjson::dom::element parsedBare;
    if (!parsedTyped || reusedParser.parse(catalog.data(), catalog.size()).get(parsedBare) != simdjson::SUCCESS) {
        std::fprintf(stderr, "the generated catalog does not parse\n");
        return 1;
    }

    std::vector<double> typed, bare, typedWalk, bareWalk, reusedParse;
    // Each round overwrites these, so the check after the loops sees the tallies of the last
    // round.
    Tally typedTally, bareTally, typedWalkTally, bareWalkTally, ignored;
    // Alternate the readers, so drifts of a shared machine hit all alike.
    for (int round = 0; round < rounds; ++round) {
        typed.push_back(timeOnce([&] { return readTyped(catalog); }, typedTally));
        bare.push_back(timeOnce([&] { return readBare(catalog); }, bareTally));
        typedWalk.push_back(timeOnce([&] { return walkTyped(parsedTyped->object()); }, typedWalkTally));
        bareWalk.push_back(timeOnce([&] { return walkBare(parsedBare); }, bareWalkTally));
    }
    simdjson::dom::parser warm;
    // The first round still allocates the parser's buffers and later ones reuse them; with several
    // rounds the median leaves that first cost out.
    for (int round = 0; round < rounds; ++round) {
        reusedParse.push_back(timeOnce(
            [&] {
                simdjson::dom::element root;
                return warm.parse(catalog.data(), catalog.size()).get(root) == simdjson::SUCCESS ? Tally{} : Tally{1};
            },
            ignored));
    }
    // Three comparisons are enough to tie all four tallies together. The test for zero accepted
    // records is needed because readers that all fail return equal, empty tallies.
    if (!(typedTally == bareTally) || !(typedWalkTally == bareWalkTally) || !(typedTally == typedWalkTally) ||
        typedTally.accepted == 0) {
        std::fprintf(stderr, "the readers disagree; the comparison would mean nothing\n");
        return 1;
    }
    Comparison whole{median(typed), median(bare)};
    Comparison walk{median(typedWalk), median(bareWalk)};
    std::printf("catalog: %d records, %.1f MB, %lld accepted, %d rounds, medians\n", records,
                static_cast<double>(catalog.size()) / 1e6, static_cast<long long>(typedTally.accepted), rounds);
    std::printf("parse + read, fresh parser (as a catalog fetch does):\n");
    std::printf("  typed layer (common/json.h)  %9.2f ms\n", whole.typed);
    std::printf("  bare simdjson DOM walk       %9.2f ms\n", whole.bare);
    // The verdict is for the reader of the output; the exit code is 0 whether or not the target is
    // met.
    std::printf("  ratio typed/bare: %.3f (target at most %.1f): %s\n", whole.ratio(), target,
                whole.ratio() <= target ? "met" : "NOT met");
    std::printf("reading members only, document already parsed:\n");
    std::printf("  typed layer (common/json.h)  %9.2f ms\n", walk.typed);
    std::printf("  bare simdjson DOM walk       %9.2f ms\n", walk.bare);
    std::printf("  ratio typed/bare: %.3f\n", walk.ratio());
    std::printf("for reference, parsing alone with a reused parser: %.2f ms\n", median(reusedParse));
    return 0;
}
