/*
 * Drives the serve loop with calls written as JSON lines and checks the answers that come out. The
 * fixture tests run it in process over string streams, against a service on loopback whose
 * catalog, file contents and delays they set, while one extension object carries local state from
 * run to run. Two custom output buffers and a paced input look at what a plain string stream
 * cannot show: when something is stored relative to its answer, and whether two threads write at
 * once. Two further tests start the built executable through the shell, and the last compares the
 * item writer with the JSON tree's own output.
 */
#include "files/host/serve.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <streambuf>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/file_secret_store.h"
#include "files/host/answers.h"
#include "tests/files/provider_fixture.h"
#include "tests/support/fake_platform.h"

namespace velk::files::host {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;

// A file that cannot be opened yields an empty string, so a wrong path shows up as a failed
// comparison rather than an exception.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Answers by their "id"; every output line must be one JSON object.
std::map<std::string, Json> answersOf(const std::string& output) {
    // Holds one answer per key: a later answer with the same id replaces the earlier one, so the
    // map's size counts distinct ids and cannot reveal a duplicate.
    std::map<std::string, Json> answers;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Throws on a line that is not JSON, which GoogleTest reports as a failure of the running
        // test.
        Json answer = Json::parse(line);
        EXPECT_TRUE(answer.is_object()) << line;
        // A string id is its own key, while any other id is keyed by its JSON text: 1 becomes "1"
        // and null becomes "null". The string "1" and the number 1 would therefore collide.
        answers[answer["id"].is_string() ? answer["id"].get<std::string>() : answer["id"].dump()] = answer;
    }
    return answers;
}

// GoogleTest builds a new instance for each test, so catalog, stored metadata and clock start
// afresh there, but carry over between several runs within one test.
class ServeTest : public ::testing::Test {
protected:
    ServeTest() {
        // The third record has no thread, which is what puts it into the "Loose" folder that the
        // listing test expects. The first one's thread is a path, "projects/Launch plan.md", and
        // shows up as the folder "Launch plan".
        fixture.setCatalog(catalogOf({record("1", "plan", "projects/Launch plan.md", "md", 2),
                                      record("2", "receipt", "Receipts", "PDF"), record("3", "loose note")}));
        fixture.setContent("1", "# Plan");
    }

    // Feeds the input to serve and reads the output as soon as serve returns, so it relies on
    // every answer being written by then. The expected number counts distinct ids, not lines.
    std::map<std::string, Json> run(const std::string& input, std::size_t expectedAnswers) {
        std::istringstream in(input);
        std::ostringstream out;
        EXPECT_EQ(serve(extension, in, out), 0);
        order.clear();
        std::istringstream lines(out.str());
        // The ids are kept as JSON text, so a string id keeps its quotes here, unlike the keys of
        // the answer map.
        for (std::string line; std::getline(lines, line);) order.push_back(Json::parse(line)["id"].dump());
        auto answers = answersOf(out.str());
        EXPECT_EQ(answers.size(), expectedAnswers) << out.str();
        return answers;
    }

    // Must be declared before the extension: members are initialized in declaration order, and the
    // extension's initializer calls ports() on the fixture.
    ProviderFixture fixture;
    FileProviderExtension extension{{"domain", "Velk"}, fixture.ports()};
    std::vector<std::string> order;  // the ids of the last run's answers, in the order written
};

// The second and third run build on the first: its enumeration of "folder:Launch plan" is what
// makes file 1 known there, and its anchor is the one the change query hands back.
TEST_F(ServeTest, ListsFetchesTagsAndTracksChanges) {
    auto first = run(R"({"id":"root","op":"item","identifier":"NSFileProviderRootContainerItemIdentifier"}
{"id":"list","op":"enumerate","container":"NSFileProviderRootContainerItemIdentifier"}
{"id":"folder","op":"enumerate","container":"folder:Launch plan"}
{"id":"fetch","op":"fetch","identifier":"file:1"}
{"id":"anchor","op":"anchor","container":"folder:Launch plan"}
)",
                     5);

    // Comparing whole objects ignores the order of keys but fails on a missing or an additional
    // one, so a new answer field has to be added here too.
    EXPECT_EQ(first["root"], Json::parse(R"({"id":"root","item":{"identifier":"NSFileProviderRootContainerItemIdentifier",
        "parentIdentifier":"NSFileProviderRootContainerItemIdentifier","filename":"Velk","contentType":"public.folder",
        "capabilities":1,"contentVersion":"1","metadataVersion":"Velk"},"error":null,
        "progress":{"total":1,"completed":0}})"));

    std::vector<std::string> folders;
    for (const Json& item : first["list"]["items"]) folders.push_back(item["filename"]);
    // The order counts: folders come in the order their first record has in the catalog, with
    // "Loose" at the end.
    EXPECT_EQ(folders, (std::vector<std::string>{"Launch plan", "Receipts", "Loose"}));
    EXPECT_TRUE(first["list"]["page"].is_null());
    EXPECT_TRUE(first["list"]["error"].is_null());

    ASSERT_EQ(first["folder"]["items"].size(), 1u);
    // The values follow from the record: current 2 gives "v2", the version's size gives 3, and its
    // time of 1000 milliseconds becomes 1.0 seconds.
    EXPECT_EQ(first["folder"]["items"][0], Json::parse(R"({"identifier":"file:1","parentIdentifier":"folder:Launch plan",
        "filename":"plan.md","contentType":"net.daringfireball.markdown","capabilities":1,"contentVersion":"v2",
        "metadataVersion":"plan.md|folder:Launch plan","documentSize":3,"contentModificationDate":1.0,"creationDate":1.0})"));

    const Json& fetched = first["fetch"];
    EXPECT_TRUE(fetched["error"].is_null());
    EXPECT_EQ(fetched["progress"], Json::parse(R"({"total":1,"completed":1})"));
    EXPECT_EQ(contentsOf(fetched["path"].get<std::string>()), "# Plan");

    // The anchor is the injected clock in milliseconds; the later change query gets 1700000005000
    // after the clock moved five seconds.
    EXPECT_EQ(first["anchor"]["anchor"], "1700000000000");

    // A local change is stored before the next line is read, so the look-up after it sees it.
    auto tagged = run(R"({"id":"tag","op":"modify","item":{"identifier":"file:1","tagData":"cmVk","lastUsedDate":1700000000.5},"changedFields":24}
{"id":"item","op":"item","identifier":"file:1"}
)",
                      2);
    // The answer to a modify carries only the identifier and the fields handed in; everything else
    // about the item is null, although the catalog knows it. The look-up that follows is what
    // proves the values were stored.
    EXPECT_EQ(tagged["tag"], Json::parse(R"({"id":"tag","item":{"identifier":"file:1","parentIdentifier":null,
        "filename":null,"contentType":null,"capabilities":null,"contentVersion":null,"metadataVersion":null,
        "lastUsedDate":1700000000.5,"tagData":"cmVk"},"pendingFields":0,"shouldFetchContent":false,"error":null,
        "progress":{"total":1,"completed":1}})"));
    EXPECT_EQ(tagged["item"]["item"]["tagData"], "cmVk");
    EXPECT_EQ(tagged["item"]["item"]["lastUsedDate"], 1700000000.5);

    // The file now reports its tags; after it leaves the service its folder reports it deleted.
    fixture.setCatalog(catalogOf({record("2", "receipt", "Receipts", "PDF")}));
    fixture.clock.advance(5s);
    auto second = run(R"({"id":"item","op":"item","identifier":"file:1"}
{"id":"receipt","op":"item","identifier":"file:2"}
{"id":"changes","op":"changes","container":"folder:Launch plan","anchor":"1700000000000"}
)",
                      3);
    // The tags stored for file 1 do not keep it alive: once the catalog drops it, a look-up fails
    // and names the identifier.
    EXPECT_EQ(second["item"]["error"], Json::parse(R"({"domain":"NSFileProviderErrorDomain","code":-1005,"identifier":"file:1"})"));
    // The record's extension is the upper-case "PDF", so this also checks that the content type
    // does not depend on case.
    EXPECT_EQ(second["receipt"]["item"]["contentType"], "com.adobe.pdf");
    // A deletion can be reported only because the first run recorded file 1 as known in this
    // folder.
    EXPECT_EQ(second["changes"], Json::parse(R"({"id":"changes","deleted":["file:1"],"updated":[],
        "anchor":"1700000005000","moreComing":false,"error":null})"));
}

// An output that tells, at the end of every line written, what the folder's known list held
// then: a host killed right after an answer line must not have recorded more than it answered.
class LineWatchingBuffer final : public std::streambuf {
public:
    explicit LineWatchingBuffer(std::function<void(const std::string&)> atLineEnd) : atLineEnd_(std::move(atLineEnd)) {}
    // Holds finished lines only; the text after the last line break stays in line_ until its own
    // break arrives.
    std::string written;

protected:
    // The buffer has no put area, so characters written singly arrive here and go through the same
    // line handling as blocks. An end-of-file argument carries no character, and not_eof answers
    // it with success.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    // One block may hold part of a line or several lines, so the bytes are examined one by one and
    // the callback runs at each line break, before the write returns to its caller.
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        for (std::streamsize index = 0; index < count; ++index) {
            line_ += bytes[index];
            if (bytes[index] != '\n') continue;
            written += line_;
            // The exchange empties line_ before the callback starts, so the next line begins
            // clean, and the finished text lives on as a temporary until the call ends.
            atLineEnd_(std::exchange(line_, {}));
        }
        return count;
    }

private:
    std::function<void(const std::string&)> atLineEnd_;
    std::string line_;
};

// The steps depend on their order: the listing records both files as known, and the change query
// then has to find that file 4 has gone.
TEST_F(ServeTest, AnswersAListingOrAChangeQueryBeforeRecordingWhatItReported) {
    const std::string container = "folder:Receipts";
    // Reads the stored list anew at each call, so it shows the state at that very moment. A list
    // that was never written counts as empty.
    const auto known = [&] {
        auto settings = contract::groupSettings(fixture.contract.ports());
        return settings->stringArrayForKey(std::string(settings_keys::fileProviderKnownPrefix).append(container))
            .value_or(std::vector<std::string>{});
    };
    fixture.setCatalog(catalogOf({record("2", "receipt", "Receipts"), record("4", "other", "Receipts")}));
    struct Step {
        const char* call;
        std::vector<std::string> knownAtAnswer, knownAfter;
    };
    // Each step names the list as it must be when the answer's line ends and after serve returns.
    // The listing goes from nothing to both files; the change query still sees both at its answer
    // and leaves only file 2.
    const Step steps[] = {
        {R"({"id":"list","op":"enumerate","container":"folder:Receipts"})", {}, {"file:2", "file:4"}},
        {R"({"id":"changes","op":"changes","container":"folder:Receipts","anchor":"0"})", {"file:2", "file:4"}, {"file:2"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.call);
        std::vector<std::vector<std::string>> atAnswers;
        LineWatchingBuffer buffer([&](const std::string&) { atAnswers.push_back(known()); });
        std::ostream out(&buffer);
        std::istringstream in(std::string(step.call) + "\n");
        EXPECT_EQ(serve(extension, in, out), 0);
        // Stops the test unless exactly one line was written, because the next check reads the
        // first element.
        ASSERT_EQ(atAnswers.size(), 1u) << buffer.written;
        EXPECT_EQ(atAnswers[0], step.knownAtAnswer) << "recorded before the answer was out";
        EXPECT_EQ(known(), step.knownAfter);
        // The service drops file 4 before the change query.
        fixture.setCatalog(catalogOf({record("2", "receipt", "Receipts")}));
        fixture.clock.advance(5s);
    }
}

TEST_F(ServeTest, AnswersBadLinesWithHostErrorsAndGoesOn) {
    auto answers = run(R"(not json
[1,2]
{"id":1,"op":"rename"}
{"id":2}
{"id":3,"op":"item"}
{"id":4,"op":"modify","item":{"identifier":"file:1","tagData":"%%%"},"changedFields":16}
{"id":5,"op":"modify","item":{"identifier":"file:1"},"changedFields":-1}
{"id":6,"op":"create"}
{"id":7,"op":"delete","identifier":"file:1"}
{"id":8,"op":"enumerate","container":"file:1"}

)",
                       9);  // the two lines without an id share the key "null"
    // The map kept only the later of the two answers without an id, so this looks at one of them.
    EXPECT_EQ(answers["null"]["error"]["domain"], "host");
    // In order: an unknown op, no op at all, an item call without an identifier, tag data that is
    // not base64, and a negative set of changed fields. Each must name the host as the error's
    // domain and carry a message.
    for (const char* id : {"1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(answers[id]["error"]["domain"], "host");
        EXPECT_TRUE(answers[id]["error"]["message"].is_string());
    }
    // Creating and deleting are understood but refused, so they get an error in the provider's
    // form rather than the host's.
    EXPECT_EQ(answers["6"], Json::parse(R"({"id":6,"item":null,"fields":0,"shouldFetchContent":false,
        "error":{"domain":"NSCocoaErrorDomain","code":3328}})"));
    EXPECT_EQ(answers["7"], Json::parse(R"({"id":7,"error":{"domain":"NSCocoaErrorDomain","code":3328}})"));
    // Enumerating a file instead of a folder gives the same error as an item that is not in the
    // catalog, naming the container asked for.
    EXPECT_EQ(answers["8"], Json::parse(R"({"id":8,"items":null,"page":null,
        "error":{"domain":"NSFileProviderErrorDomain","code":-1005,"identifier":"file:1"}})"));
}

TEST_F(ServeTest, SlowDownloadsHoldUpNoCallThatReadsOnlyTheCatalog) {
    // File 1 stays in the catalog for the calls that need no content; the other four exist only to
    // be downloaded slowly.
    fixture.setCatalog(catalogOf({record("1", "plan", "projects/Launch plan.md", "md", 2), record("s1", "a"),
                                  record("s2", "b"), record("s3", "c"), record("s4", "d")}));
    for (const char* id : {"s1", "s2", "s3", "s4"}) fixture.setSlowContent(id, "slow", 3s);
    auto answers = run(R"({"id":"f1","op":"fetch","identifier":"file:s1"}
{"id":"f2","op":"fetch","identifier":"file:s2"}
{"id":"f3","op":"fetch","identifier":"file:s3"}
{"id":"f4","op":"fetch","identifier":"file:s4"}
{"id":"item","op":"item","identifier":"file:1"}
{"id":"list","op":"enumerate","container":"folder:Launch plan"}
{"id":"changes","op":"changes","container":"NSFileProviderRootContainerItemIdentifier","anchor":"0"}
{"id":"rename","op":"modify","item":{"identifier":"file:1"},"changedFields":2}
)",
                       8);
    // Guards the iterator arithmetic below, which needs at least four entries.
    ASSERT_EQ(order.size(), 8u);
    std::vector<std::string> lastFour(order.end() - 4, order.end());
    // The four downloads may finish in any order among themselves; what matters is that they take
    // the last four places.
    std::ranges::sort(lastFour);
    EXPECT_EQ(lastFour, (std::vector<std::string>{R"("f1")", R"("f2")", R"("f3")", R"("f4")"}))
        << "a call that needs only the catalog waited for a download";
    EXPECT_EQ(answers["item"]["error"], nullptr);
    EXPECT_EQ(answers["list"]["items"].size(), 1u);
    EXPECT_EQ(answers["f1"]["error"], nullptr);
    // The line break comes from setSlowContent, which ends the delayed body with one.
    EXPECT_EQ(contentsOf(answers["f1"]["path"].get<std::string>()), "slow\n");
    // All eight calls, though served at the same time, must get by with a single catalog request.
    EXPECT_EQ(fixture.catalogRequests(), 1);
}

TEST_F(ServeTest, ReportsAnUnreachableService) {
    // Set before the first run, so the extension has no earlier catalog to fall back on.
    fixture.setCatalog("", 500);
    auto answers = run(R"({"id":"a","op":"item","identifier":"file:1"}
{"id":"b","op":"enumerate","container":"NSFileProviderWorkingSetContainerItemIdentifier"}
{"id":"c","op":"fetch","identifier":"file:1"}
)",
                       3);
    const Json unreachable = Json::parse(R"({"domain":"NSFileProviderErrorDomain","code":-1004})");
    EXPECT_EQ(answers["a"]["error"], unreachable);
    EXPECT_EQ(answers["a"]["progress"]["completed"], 1);
    EXPECT_EQ(answers["b"]["error"], unreachable);
    // A fetch reports the failed catalog differently from the other two calls: with the code used
    // for an item that cannot be found, not the one for an unreachable service.
    EXPECT_EQ(answers["c"]["error"]["code"], -1005);
}

// An output that takes its time over every write and notes when a second thread comes in
// meanwhile: answers must reach it one writer at a time.
class SlowOutput final : public std::streambuf {
public:
    bool overlapped() const { return overlapped_; }
    std::string text() {
        std::lock_guard guard(lock_);
        return text_;
    }

private:
    // fetch_add returns the count before the increment, so a thread that is alone gets 0. If a
    // second one enters during the first one's sleep it gets 1 and sets the flag, which is never
    // cleared. The sleep makes such a meeting likely enough to be noticed.
    void enter() {
        if (inside_.fetch_add(1) != 0) overlapped_ = true;
        std::this_thread::sleep_for(200us);
    }
    void leave() { inside_.fetch_sub(1); }
    int_type overflow(int_type c) override {
        enter();
        if (c != traits_type::eof()) append(std::string(1, traits_type::to_char_type(c)));
        leave();
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        enter();
        append(std::string(bytes, static_cast<std::size_t>(count)));
        leave();
        return count;
    }
    // A flush writes no text but counts as being inside, so a flush from the reading thread during
    // a worker's write is noticed as well.
    int sync() override {
        enter();
        leave();
        return 0;
    }
    // The lock keeps the text intact even when writers do overlap, so the test can report the
    // overlap instead of running into a data race itself.
    void append(const std::string& bytes) {
        std::lock_guard guard(lock_);
        text_ += bytes;
    }

    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
    std::mutex lock_;
    std::string text_;
};

// Hands out one line at a time, a millisecond apart, as a caller that writes its calls as
// they come does: answers are written while later calls are still being read.
class PacedInput final : public std::streambuf {
public:
    explicit PacedInput(std::vector<std::string> lines) : lines_(std::move(lines)) {}

private:
    // Called when the current line is used up. It returns the next line's first character without
    // consuming it, and reports end of file once no lines are left.
    int_type underflow() override {
        if (next_ == lines_.size()) return traits_type::eof();
        std::this_thread::sleep_for(1ms);
        current_ = lines_[next_++] + "\n";
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_[0]);
    }

    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    // The stream's read pointers point into this string, so it has to be a member and may change
    // only in underflow, when all of it has been read.
    std::string current_;
};

// Adds nothing to ServeTest; the separate suite name lets a filter such as ParallelServe* select
// the threaded tests.
class ParallelServe : public ServeTest {};

// std::cin is tied to std::cout: a read that flushed the answers from the reading thread,
// outside the writer's lock, could write an answer out twice while a worker wrote another.
TEST_F(ParallelServe, ReadingCallsNeverTouchesTheAnswersBeingWritten) {
    std::vector<std::string> lines;
    const std::string calls[] = {
        R"("op":"item","identifier":"file:2"})",
        R"("op":"enumerate","container":"folder:Receipts"})",
        R"("op":"changes","container":"NSFileProviderWorkingSetContainerItemIdentifier","anchor":"0"})",
        R"("op":"anchor","container":"folder:Receipts"})",
        R"("op":"modify","item":{"identifier":"file:2"},"changedFields":2})",
    };
    // Twelve rounds of five calls give 60 lines. Each takes the number of lines before it as its
    // id, so the ids run from "0" to "59" without repeats.
    for (int round = 0; round < 12; ++round)
        for (const std::string& call : calls)
            lines.push_back(R"({"id":")" + std::to_string(lines.size()) + R"(",)" + call);
    // Works on a copy, so the number of lines is still there for the final comparison.
    PacedInput paced(lines);
    SlowOutput slow;
    std::istream in(&paced);
    std::ostream out(&slow);
    // Sets up what std::cin and std::cout have by default: each read from the input first flushes
    // the output, unless serve undoes the tie while it runs.
    in.tie(&out);

    EXPECT_EQ(serve(extension, in, out), 0);
    EXPECT_EQ(in.tie(), &out) << "the caller's tie is given back";
    EXPECT_FALSE(slow.overlapped()) << "two threads wrote or flushed the answers at once";
    std::map<std::string, int> answered;
    std::istringstream written(slow.text());
    for (std::string line; std::getline(written, line);) ++answered[Json::parse(line)["id"].get<std::string>()];
    // Together with the loop below this rules out both lost and repeated answers: every id must
    // appear, and each just once.
    EXPECT_EQ(answered.size(), lines.size());
    for (const auto& [id, times] : answered) EXPECT_EQ(times, 1) << id;
}

// The executable itself, wired to the real Linux platform under a throwaway data root.
TEST(VelkMacFilesBinary, ServesTheCatalogOfItsEnvironment) {
    velk::testing::TemporaryFolder home, data;
    std::filesystem::create_directories(data.path() / "api/velk/v1/files/7");
    std::ofstream(data.path() / "api/velk/v1/files.json") << catalogOf({record("7", "seven", "t")});
    std::ofstream(data.path() / "api/velk/v1/files/7/content") << "7";
    velk::testing::VelkServiceProcess service({data.path(), "binary-token"});

    // The token has to be stored under the same identifiers that the executable uses for its
    // look-up.
    const SecretQuery query{identifiers::keychainService(), identifiers::keychainAccount(),
                            identifiers::keychainAccessGroup()};
    // The bytes spell the token the service was started with; with any other the executable's
    // requests would not match it.
    ASSERT_TRUE(storeFileSecret(home.path(), query, Bytes{'b', 'i', 'n', 'a', 'r', 'y', '-', 't', 'o', 'k', 'e', 'n'}));
    // The address is known only from the running service, so the settings are written after its
    // start and before the executable's.
    DirectoryAppGroup(home.path()).openSuite(identifiers::applicationGroup())->setObject(settings_keys::base, service.baseURL());

    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before the shell opens it.
    std::ofstream(home.path() / "in.jsonl") << R"({"id":1,"op":"enumerate","container":"folder:t"}
{"id":2,"op":"modify","item":{"identifier":"file:7","tagData":"AQI="},"changedFields":16}
)";
    // VELK_FILES_BINARY expands to a string literal that the compiler joins with its neighbours.
    // VELK_HOME points the executable at the settings and token stored above, and TMPDIR keeps its
    // temporary files in the same folder.
    const std::string command = "env VELK_HOME='" + home.path().string() + "' VELK_KEYCHAIN=file TMPDIR='" +
                                home.path().string() + "' '" VELK_FILES_BINARY "' serve < '" +
                                (home.path() / "in.jsonl").string() + "' > '" + (home.path() / "out.jsonl").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    auto answers = answersOf(contentsOf(home.path() / "out.jsonl"));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers["1"]["items"][0]["identifier"], "file:7");
    EXPECT_EQ(answers["2"]["error"], nullptr);

    // A second process sees the tags the first one stored.
    std::ofstream(home.path() / "in.jsonl") << R"({"id":3,"op":"item","identifier":"file:7"})" << '\n';
    // The command is the same as before: it reads the rewritten script, and the redirection
    // replaces the earlier answers.
    ASSERT_EQ(std::system(command.c_str()), 0);
    answers = answersOf(contentsOf(home.path() / "out.jsonl"));
    EXPECT_EQ(answers["3"]["item"]["tagData"], "AQI=");

    // A subcommand other than serve must end with a non-zero status; its error text is discarded
    // to keep the test log short.
    ASSERT_NE(std::system(("'" VELK_FILES_BINARY "' mount 2>/dev/null")), 0);
}

// As the JSON-lines host's caller sees it: every call of a long mixed script is answered
// exactly once, run after run, while answers are written by the workers as later lines are
// still being read.
TEST(ParallelServeProgram, EveryCallIsAnsweredExactlyOnce) {
    velk::testing::TemporaryFolder home, data;
    std::vector<std::string> records;
    // Forty files are spread over four threads by number, ten in each: files 0, 4, 8 and so on
    // belong to "thread 0".
    for (int file = 0; file < 40; ++file) {
        const std::string id = std::to_string(file);
        std::filesystem::create_directories(data.path() / "api/velk/v1/files" / id);
        std::ofstream(data.path() / "api/velk/v1/files" / id / "content") << std::string(4096, 'x');
        records.push_back(record(id, "file " + id, "thread " + std::to_string(file % 4), "txt"));
    }
    std::ofstream(data.path() / "api/velk/v1/files.json") << catalogOf(records);
    velk::testing::VelkServiceProcess service({data.path(), "many-token"});
    const SecretQuery query{identifiers::keychainService(), identifiers::keychainAccount(),
                            identifiers::keychainAccessGroup()};
    ASSERT_TRUE(storeFileSecret(home.path(), query, Bytes{'m', 'a', 'n', 'y', '-', 't', 'o', 'k', 'e', 'n'}));
    DirectoryAppGroup(home.path()).openSuite(identifiers::applicationGroup())->setObject(settings_keys::base, service.baseURL());

    constexpr int calls = 200;
    {
        // The stream lives in a block of its own so that it is closed, and the script completely
        // written, before the command runs.
        std::ofstream script(home.path() / "in.jsonl");
        for (int call = 0; call < calls; ++call) {
            const std::string id = "\"id\":" + std::to_string(call);
            const std::string file = "file:" + std::to_string(call % 40);
            const std::string folder = "folder:thread " + std::to_string(call % 4);
            // Each of the five kinds gets 40 of the 200 calls. As 40 is a multiple of 5, a kind
            // keeps meeting the same files: fetches go to 1, 6, 11 up to 36, five times each.
            // Folders do vary within a kind, since 4 and 5 share no factor.
            switch (call % 5) {
            case 0: script << "{" << id << ",\"op\":\"item\",\"identifier\":\"" << file << "\"}\n"; break;
            case 1: script << "{" << id << ",\"op\":\"fetch\",\"identifier\":\"" << file << "\"}\n"; break;
            case 2:
                script << "{" << id << ",\"op\":\"modify\",\"item\":{\"identifier\":\"" << file
                       << "\",\"lastUsedDate\":" << call << "},\"changedFields\":9}\n";
                break;
            case 3: script << "{" << id << ",\"op\":\"enumerate\",\"container\":\"" << folder << "\"}\n"; break;
            case 4: script << "{" << id << ",\"op\":\"changes\",\"container\":\"" << folder << "\",\"anchor\":\"0\"}\n"; break;
            }
        }
    }
    const std::string command = "env VELK_HOME='" + home.path().string() + "' VELK_KEYCHAIN=file TMPDIR='" +
                                home.path().string() + "' '" VELK_FILES_BINARY "' serve < '" +
                                (home.path() / "in.jsonl").string() + "' > '" + (home.path() / "out.jsonl").string() + "'";
    // The runs share one home folder, so later ones start with the metadata and known lists that
    // earlier ones stored; only the output file is replaced.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::istringstream lines(contentsOf(home.path() / "out.jsonl"));
        std::map<int, int> answered;
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            // With exceptions turned off a broken line parses to a discarded value, which is not
            // an object, so the check below fails and prints the raw line.
            const Json answer = Json::parse(line, nullptr, false);
            ASSERT_TRUE(answer.is_object() && answer["id"].is_number_integer()) << line;
            ++answered[answer["id"].get<int>()];
        }
        EXPECT_EQ(count, calls);
        // Indexing the map gives 0 for an id that never came, so a lost answer fails here. With
        // the total above also equal to the number of calls, no answer under an unknown id can
        // slip in.
        for (int call = 0; call < calls; ++call) EXPECT_EQ(answered[call], 1) << "call " << call;
    }
}

}  // namespace
}  // namespace velk::files::host

namespace velk::files::host {
namespace {

// Long answers are written item by item without a JSON tree; each item must come out as
// the tree would write it, escapes, replaced bytes and number forms included.
TEST(ItemLines, MatchWhatTheJsonTreeWrites) {
    velk::testing::FakeContract contract;
    LocalMetadata metadata(contract.ports());
    // Contains a zero byte and one that is not valid UTF-8, so the tags cannot pass through as
    // plain text unnoticed.
    const Bytes tags{0x62, 0x70, 0x6c, 0x00, 0xff};
    // The result tests false when saving succeeded. The key is "file:" plus the id, which is how
    // the items named "tagged" below come to find this entry.
    ASSERT_FALSE(metadata.saveLocalMetadata("file:tagged", item_fields::local,
                                            HandedInItem{"file:tagged", Date{1765200000.5}, tags}));
    ASSERT_FALSE(metadata.saveLocalMetadata("file:used", item_fields::lastUsedDate,
                                            HandedInItem{"file:used", Date{-12.25}, std::nullopt}));

    // The folder's name contains quotation marks, so every item made here needs escaping, whatever
    // its other fields hold.
    auto file = [](std::string id, std::string name, std::optional<double> at, std::optional<std::int64_t> size) {
        return Item(VelkFile{std::move(id), std::move(name), "folder:Plans \"Q1\"", 3, size,
                             at ? std::optional<Date>(Date{*at}) : std::nullopt, "pdf"});
    };
    // Covers the forms where two writers could drift apart: control characters, invalid UTF-8,
    // absent dates and sizes, negative zero, the largest 64-bit size, and numbers whose text may
    // need an exponent or many digits.
    const std::vector<Item> items{
        Item(rootItem()),
        Item(VelkFolder{"folder:Caf\xc3\xa9 \\ notes", std::string(containers::root), "Caf\xc3\xa9 \\ notes", Date{3}}),
        file("tagged", "plan.pdf", 1765200000000.0 / 1000, 1234),
        file("used", "tab\there\x01.pdf", 1765200000.001, 0),
        file("plain", "no date", std::nullopt, std::nullopt),
        file("bad \xff utf8", "emoji \xf0\x9f\x93\x84.pdf", 0.0, -1),
        file("neg zero", "n", -0.0, std::numeric_limits<std::int64_t>::max()),
        file("huge", "h", 1e17, 5),
        file("tiny", "t", 1e-7, 5),
        file("small", "s", 0.00125, 5),
        file("precise", "p", 1765200000.0123457, 5),
        file("edge", "e", 999999999999999.9, 5),
        // Plain texts throughout, which are written without the tree's help.
        Item(VelkFile{"tagged", "plan.pdf", "folder:Plans", 12, 5, Date{1.5}, "pdf"}),
        Item(VelkFile{"plain-2", "notes", "folder:Plans", -3, std::nullopt, std::nullopt, ""}),
        Item(VelkFile{"plain-3", "raw.zzz", "folder:Loose", 1, 0, Date{0}, "zzz"}),
        Item(VelkFile{"plain-4", "photo.JPG", "folder:Loose", 1, 0, Date{0}, "jpg"}),
        Item(VelkFile{"plain-5", "b.pdf", "folder:Loose", 1, 0, Date{0}, "pdf"}),
    };
    // Taken after both saves so that it contains them, and held through the loop because the
    // pointers handed to appendItemJson lead into it.
    const auto entries = metadata.snapshot();
    for (const Item& item : items) {
        std::string written;
        auto found = entries->find(itemIdentifier(item));
        appendItemJson(written, item, found == entries->end() ? nullptr : &found->second);
        // The dump arguments ask for compact output, leave non-ASCII characters unescaped, and
        // replace invalid UTF-8 instead of throwing; the direct writer has to match all three.
        EXPECT_EQ(written, itemJson(item, metadata).dump(-1, ' ', false, host::Json::error_handler_t::replace));
    }

    // The service's times are whole milliseconds; their digits are made apart from any other number.
    std::vector<double> milliseconds{0, 1, 10, 100, 999, 1000, 1001, 1010, 1100, 1765200000000, 1765200000001,
                                     1765200000010, 1765200000100, 7999999999999, 8000000000000, 8000000000001};
    // A fixed start gives the same sequence on every run, so a failure can be repeated. It must
    // not be zero, because the shifts and exclusive-ors below would then yield nothing but zeros.
    std::uint64_t state = 88172645463325252u;
    for (int i = 0; i < 20'000; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // The remainder keeps values below 9,000,000,000,000, which a double holds exactly. About
        // one in nine lands above 8,000,000,000,000, so both sides of the boundary in the list
        // above are covered.
        milliseconds.push_back(static_cast<double>(state % 9'000'000'000'000u));
    }
    for (double at : milliseconds) {
        const Item item(VelkFile{"t", "t.pdf", "folder:Plans", 1, 5, Date{at / 1000}, "pdf"});
        std::string written;
        // No metadata was saved for this id, so the null pointer matches what itemJson finds by
        // its own look-up.
        appendItemJson(written, item, nullptr);
        // Stops at the first mismatch and prints its milliseconds, instead of repeating one fault
        // for thousands of values.
        ASSERT_EQ(written, itemJson(item, metadata).dump(-1, ' ', false, host::Json::error_handler_t::replace)) << at;
    }
}

}  // namespace
}  // namespace velk::files::host
