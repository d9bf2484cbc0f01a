// The file provider with a large catalog: 100,000 records (about 20 MB).
//
// 1. catalog(): request, parse, build and sort, against a bare simdjson DOM walk (fresh
//    parser, as a fetch needs) of the same bytes touching the same members, in the same run.
//    Target: a ratio of at most 2.
// 2. Working-set enumeration of that catalog from the cache, reading every property of
//    every item, with 10,000 local-metadata entries in a real settings suite on disk.
//    Target: under 2 microseconds per item.
//
//   velk_files_catalog_bench [records] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/linux_file_system.h"
#include "files/file_provider_extension.h"

namespace {

using Clock = std::chrono::steady_clock;
using velk::files::Item;

// Both targets only pick the word printed beside a result; a missed one still ends with exit code
// 0.
constexpr double catalogTarget = 2.0;
constexpr double perItemTargetMicroseconds = 2.0;

// Varies members by index, so a reader meets present, missing and differently typed values. Record
// 97 carries "archived":1 because 97 % 3 is 1 and 97 % 97 is 0; record 291 is divisible by 3, so
// the first test wins and it gets false. Records at multiples of 50, starting with record 0, are
// deleted.
std::string makeCatalog(int records) {
    static const char* extensions[] = {"pdf", "md", "PNG", "txt", "", "jpeg", "docx"};
    std::string json = "{\"files\":[";
    // One reservation sized for the whole catalog keeps the appends from repeatedly moving a
    // string of many megabytes. The figure per record is an estimate; a longer text still grows
    // normally.
    json.reserve(static_cast<std::size_t>(records) * 220 + 64);
    for (int i = 0; i < records; ++i) {
        if (i > 0) json += ',';
        const auto n = std::to_string(i);
        json += "{\"file_id\":\"f-" + n + "-3c9a7e21\",\"name\":\"Quarterly report " + n + " (final)\",";
        json += std::string("\"state\":\"") + (i % 50 == 0 ? "deleted" : "active") + "\",";
        json += std::string("\"archived\":") + (i % 3 == 0 ? "false" : i % 97 == 0 ? "1" : "0") + ",";
        json += "\"ext\":\"" + std::string(extensions[i % 7]) + "\",";
        if (i % 5 != 0) json += "\"thread\":\"projects/Thread " + std::to_string(i % 400) + ".md\",";
        json += "\"current\":" + std::to_string(1 + i % 4) + ",\"versions\":[";
        // Gives a record one to three versions, the newest last. Record 2 gets sizes 1014, 1015
        // and 1016, and bareWalk reads the one with 1016.
        for (int v = 0; v <= i % 3; ++v) {
            if (v > 0) json += ',';
            // The LL suffixes make the sum 64-bit: from about record 2,147,484 on, i * 1000 would
            // no longer fit an int.
            json += "{\"size\":" + std::to_string(1000 + i * 7 + v) +
                    ",\"at\":" + std::to_string(1765000000000LL + i * 1000LL + v) + "}";
        }
        json += "]}";
    }
    return json + "]}";
}

// Reads a member when it has the type; leaves the default otherwise.
void readInto(simdjson::error_code) {}

// The reference: the members a catalog reader needs, straight from simdjson's DOM.
std::size_t bareWalk(const std::string& bytes) {
    // The parser owns the parsed document, and the elements and string views below point into it,
    // so it has to live until the walk ends. Being local, it also puts its allocations into the
    // measured time.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(bytes.data(), bytes.size()).get(root) != simdjson::SUCCESS) return 0;
    simdjson::dom::array files;
    // A document without a "files" array gives 0, the same as a failed parse; main takes 0 as a
    // failed run.
    if (root["files"].get(files) != simdjson::SUCCESS) return 0;
    std::size_t touched = 0;
    for (simdjson::dom::element record : files) {
        std::string_view fileID, name, state = "active", ext, thread;
        // A record without a text file_id or name is skipped, not treated as an error of the whole
        // catalog.
        if (record["file_id"].get(fileID) != simdjson::SUCCESS) continue;
        if (record["name"].get(name) != simdjson::SUCCESS) continue;
        // The work happens in the argument: get() writes to state on success and leaves it as it
        // was on an error. A missing state therefore still reads "active".
        readInto(record["state"].get(state));
        if (state != "active") continue;
        bool archived = false;
        simdjson::dom::element flag;
        if (record["archived"].get(flag) == simdjson::SUCCESS) {
            // value_unsafe() skips the error check, which is valid here because the type was
            // tested just before. A number counts as archived when it equals 1, so 1 gives true
            // and 0 gives false.
            if (flag.is_bool()) archived = flag.get_bool().value_unsafe();
            else if (flag.is_number()) archived = flag.get_double().value_unsafe() == 1.0;
        }
        if (archived) continue;
        readInto(record["ext"].get(ext));
        readInto(record["thread"].get(thread));
        int64_t current = 1;
        readInto(record["current"].get(current));
        simdjson::dom::array versions;
        // The size test has to come first: for an empty array, size() - 1 would wrap around to a
        // huge index.
        if (record["versions"].get(versions) == simdjson::SUCCESS && versions.size() > 0) {
            simdjson::dom::element last = versions.at(versions.size() - 1).value_unsafe();
            int64_t size = 0;
            double at = 0;
            readInto(last["size"].get(size));
            // simdjson converts an integer to double on request, so the whole-number "at" values
            // are accepted here.
            readInto(last["at"].get(at));
            touched += static_cast<std::size_t>(size > 0) + static_cast<std::size_t>(at > 0);
        }
        // Feeding the members into one sum makes the result depend on the reads, so the compiler
        // can't drop them. The total has no other meaning than being nonzero.
        touched += fileID.size() + name.size() + ext.size() + thread.size() + static_cast<std::size_t>(current);
    }
    return touched;
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty. Seven
// samples give index 3, the true middle; an even count gives the upper of the two middle values,
// index 2 of four.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the work on the calling thread and returns elapsed time, including time spent waiting and
// destroying the work's local objects. The steady clock keeps a change of the system time out of
// the result.
template <typename Work>
double millisecondsOf(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The service's answer from memory, copied as a client would hand it over.
class MemoryHttpClient final : public velk::HttpClient {
public:
    explicit MemoryHttpClient(const std::string& body) : body_(body) {}
    std::optional<velk::HttpResponse> send(const velk::HttpRequest&) override {
        return velk::HttpResponse{{200, {}}, body_};
    }
    std::optional<StreamResult> streamLines(const velk::HttpRequest&,
                                            const std::function<velk::StreamControl(const velk::HttpResponseHead&)>&,
                                            const std::function<velk::StreamControl(std::string_view)>&) override {
        return std::nullopt;
    }
    // In the pieces a transfer hands over.
    std::optional<StreamResult> streamBody(const velk::HttpRequest&,
                                           const std::function<velk::StreamControl(const velk::HttpResponseHead&)>& onHead,
                                           const std::function<velk::StreamControl(std::string_view)>& onBytes) override {
        const velk::HttpResponseHead head{200, {}};
        // A caller that stops at the head gets no bytes at all.
        if (onHead(head) == velk::StreamControl::Stop) return StreamResult{head, velk::StreamEnd::Stopped};
        constexpr std::size_t piece = 16 * 1024;
        // substr() shortens the last piece by itself: a body of 40,000 bytes arrives as 16,384,
        // 16,384 and 7,232. An empty body finishes without a call to onBytes.
        for (std::size_t offset = 0; offset < body_.size(); offset += piece) {
            if (onBytes(std::string_view(body_).substr(offset, piece)) == velk::StreamControl::Stop)
                return StreamResult{head, velk::StreamEnd::Stopped};
        }
        return StreamResult{head, velk::StreamEnd::Finished};
    }
    std::optional<DownloadResult> download(const velk::HttpRequest&, const std::filesystem::path&) override {
        return std::nullopt;
    }

private:
    // A reference, not a copy, so the string must outlive the client. In main, body is declared
    // before http and is therefore destroyed after it.
    const std::string& body_;
};

// Gives the same one-byte password for whatever is asked, so no real secret store is involved.
class BenchSecrets final : public velk::SecretStore {
public:
    std::optional<velk::Bytes> findPassword(const velk::SecretQuery&) override { return velk::Bytes{'t'}; }
};

// Time stands still during the run, so results that depend on the clock don't differ between
// rounds.
class StillClock final : public velk::Clock {
public:
    std::chrono::system_clock::time_point now() const override { return at; }
    std::chrono::system_clock::time_point at = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000));
};

class NoLanguages final : public velk::PreferredLanguages {
public:
    std::vector<std::string> languages() const override { return {"en"}; }
};

// Reads every property of every item, as the system would while listing.
class ReadingObserver final : public velk::files::EnumerationObserver {
public:
    explicit ReadingObserver(const velk::files::LocalMetadata& metadata) : metadata_(metadata) {}
    void didEnumerateItems(std::vector<Item> items) override {
        using namespace velk::files;
        const auto start = Clock::now();
        for (const Item& item : items) {
            const std::string identifier = itemIdentifier(item);
            // Sizes and values go into the checksum so that the property calls have a visible
            // effect and stay in the measured work. Absent optional values add 0.
            checksum += identifier.size() + parentItemIdentifier(item).size() + filename(item).size();
            checksum += contentType(item).size() + capabilities(item);
            checksum += static_cast<std::size_t>(documentSize(item).value_or(0));
            checksum += static_cast<std::size_t>(contentModificationDate(item).value_or(velk::Date{}).secondsSince1970);
            checksum += static_cast<std::size_t>(creationDate(item).value_or(velk::Date{}).secondsSince1970);
            const ItemVersion version = itemVersion(item);
            checksum += version.contentVersion.size() + version.metadataVersion.size();
            // Looks up local metadata for each item, whether or not there is an entry, so the cost
            // of a miss is measured too.
            if (auto entry = metadata_.localEntry(identifier)) {
                checksum += entry->tagData ? entry->tagData->size() : 0;
                checksum += entry->lastUsedDate ? 1 : 0;
            }
        }
        count += items.size();
        readingMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // Success and error both fulfil the promise, since main would otherwise wait forever. A
    // promise can be fulfilled once; a second set_value() throws, which is why main makes a new
    // observer for each round.
    void finishEnumeratingUpToPage(std::optional<velk::files::Page>) override { done.set_value(); }
    void finishEnumeratingWithError(velk::files::ProviderError) override { done.set_value(); }

    std::size_t checksum = 0;
    std::size_t count = 0;
    double readingMilliseconds = 0;
    std::promise<void> done;

private:
    const velk::files::LocalMetadata& metadata_;
};

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    // atoi() gives 0 for text that is no number, so such an argument ends here as well. Later code
    // relies on both values being positive: median() needs at least one sample.
    if (records <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: velk_files_catalog_bench [records] [rounds]\n");
        return 2;
    }
    const std::string body = makeCatalog(records);

    std::error_code ignored;
    // The process id keeps two runs at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("velk-files-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    velk::DirectoryAppGroup storage(root);
    BenchSecrets secrets;
    velk::ContractPorts contract{storage, secrets};
    // MemoryHttpClient ignores the request it is given, so nothing sent through it connects to
    // this base.
    storage.openSuite(velk::identifiers::applicationGroup())->setObject(velk::settings_keys::base, "http://127.0.0.1:9");
    MemoryHttpClient http(body);
    velk::LinuxFileSystem files(root);
    NoLanguages languages;
    StillClock clock;
    velk::files::ProviderPorts ports{contract, http, files, languages, clock};

    // 1. catalog() against the bare walk, alternating so both see the same machine state.
    std::vector<double> ours, bare;
    std::size_t accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        // A new API object in each round keeps one round from using anything a previous object
        // held. It is built outside the measured time.
        velk::files::ProviderAPI api(ports);
        ours.push_back(millisecondsOf([&] { accepted = api.catalog()->files.size(); }));
        std::size_t touched = 0;
        bare.push_back(millisecondsOf([&] { touched = bareWalk(body); }));
        // A zero sum means the walk read nothing, so its time would be no reference. This also
        // happens with one record, as record 0 is deleted.
        if (touched == 0) return 1;
    }
    // Above 1 the provider is slower than the bare walk: 30 ms against 20 ms gives 1.5, which
    // meets the target.
    const double ratio = median(ours) / median(bare);
    std::printf("catalog: %d records, %.1f MB, %zu files accepted, %d rounds, medians\n", records,
                static_cast<double>(body.size()) / 1e6, accepted, rounds);
    std::printf("  catalog() (request, parse, build, sort)  %9.2f ms\n", median(ours));
    std::printf("  bare simdjson DOM walk                   %9.2f ms\n", median(bare));
    std::printf("  ratio: %.3f (target at most %.1f): %s\n", ratio, catalogTarget, ratio <= catalogTarget ? "met" : "NOT met");

    // 2. Working-set enumeration with 10,000 local entries in the suite on disk.
    {
        velk::PropertyDictionary local;
        for (int i = 0; i < 10'000; ++i) {
            // The keys contain the file_id of every seventh record: i = 3 names record 21. The
            // last is 69,993, so a catalog with fewer records leaves some entries without an item.
            local["file:f-" + std::to_string(i * 7) + "-3c9a7e21"] =
                velk::PropertyDictionary{{"lu", 1765000000.5 + i}, {"tag", velk::Bytes{'t', 'a', 'g'}}};
        }
        // Stored before the first enumeration, so the entries are in the suite in all rounds
        // below.
        storage.openSuite(velk::identifiers::applicationGroup())->setObject(velk::settings_keys::fileProviderLocal, local);
    }
    velk::files::FileProviderExtension extension({"bench", "Velk"}, ports);
    // std::get throws if the extension answers with another alternative than an enumerator, which
    // ends the run.
    auto enumerator = std::get<std::shared_ptr<velk::files::Enumerator>>(
        extension.enumerator(std::string(velk::files::containers::workingSet)));
    std::vector<double> perItem, readingPerItem;
    std::size_t items = 0;
    // Runs one round more than asked for: with 7 rounds there are 8 enumerations and 7 samples.
    for (int round = 0; round <= rounds; ++round) {
        auto observer = std::make_shared<ReadingObserver>(extension.localMetadata());
        auto done = observer->done.get_future();
        const double ms = millisecondsOf([&] {
            enumerator->enumerateItems(observer, std::nullopt);
            // The observer may be called on another thread. Waiting on the future covers that
            // case, and it also makes the observer's plain fields visible here before they are
            // read.
            done.wait();
        });
        items = observer->count;
        // The first round fetches the catalog; the others list it from the cache.
        if (round > 0) {
            // Milliseconds times 1000 over the item count: 90 ms for 60,000 items is 1.5
            // microseconds each.
            perItem.push_back(ms * 1000.0 / static_cast<double>(items));
            readingPerItem.push_back(observer->readingMilliseconds * 1000.0 / static_cast<double>(items));
        }
    }
    const double micros = median(perItem);
    std::printf("working set: %zu items, every property read, 10,000 local entries, %d rounds, median\n", items, rounds);
    std::printf("  %.3f us per item (target under %.1f): %s\n", micros, perItemTargetMicroseconds,
                micros < perItemTargetMicroseconds ? "met" : "NOT met");
    std::printf("  of which reading the properties: %.3f us per item\n", median(readingPerItem));
    // Each local-metadata read checks the suite file's identity and the store's revision
    // once; what a stat() costs on this machine bounds how fast a read can be.
    std::vector<double> statCosts;
    // The stat() result is not looked at, so this path must name the real suite file; a wrong one
    // would measure a failed lookup.
    const auto suite = root / "preferences" / (velk::identifiers::applicationGroup() + ".sqlite");
    for (int round = 0; round < rounds; ++round) {
        constexpr int checks = 100'000;
        // A single call is too short to time, so 100,000 are timed together: 40 ms in total is 0.4
        // microseconds per call.
        statCosts.push_back(millisecondsOf([&] {
                                for (int i = 0; i < checks; ++i) {
                                    struct stat status {};
                                    ::stat(suite.c_str(), &status);
                                }
                            }) * 1000.0 / checks);
    }
    std::printf("  for reference, one stat() of the suite file: %.3f us\n", median(statCosts));

    // Comes after the stat() loop, which still needs the suite file. With the error code overload,
    // a failed cleanup is ignored and doesn't throw.
    std::filesystem::remove_all(root, ignored);
    return 0;
}
