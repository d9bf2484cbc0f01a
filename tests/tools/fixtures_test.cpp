/*
 * Pins down how the service's fixture code turns request paths, queries and stream script lines
 * into files and directives. Path mapping and directive parsing are checked with tables of literal
 * cases. The findFixture tests build a small tree in a temporary folder first, because the result
 * depends on which files exist there. The tests share no state and can run in any order.
 */
#include "tools/velk-service/fixtures.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"

namespace velk::service {
namespace {

using testing::TemporaryFolder;

// Creates missing parent folders, so nested names can be given directly. The unnamed stream is
// closed at the end of its statement, which puts the contents on disk before a lookup follows.
void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// The expected stems show that the path is split at its literal slashes before decoding, and that
// a decoded slash is written as "%2F" again. So "%2e%2E%2Fsecret" is the single name
// "..%2Fsecret", while a segment that decodes to exactly "." or ".." is refused. Three dots are an
// ordinary name.
TEST(FixtureStem, MapsEachDecodedSegmentToOneFileNameAndRefusesEscapes) {
    const std::filesystem::path data = "/data";
    struct Case {
        const char* rawPath;
        std::optional<std::string> stem;
    };
    const Case cases[] = {
        {"/api/velk/v1/files", "/data/api/velk/v1/files"},
        {"/api/velk/v1/files/a%2Fb/content", "/data/api/velk/v1/files/a%2Fb/content"},
        {"/api/velk/v1/files/caf%C3%A9%20x/content", "/data/api/velk/v1/files/café x/content"},
        {"/api/velk/v1/matters/", "/data/api/velk/v1/matters/"},
        {"/api/velk/v1/files/...", "/data/api/velk/v1/files/..."},
        {"/api/../secret", std::nullopt},
        {"/api/%2E%2E/secret", std::nullopt},
        {"/api/%2e%2E%2Fsecret", "/data/api/..%2Fsecret"},
        {"/api/./files", std::nullopt},
        {"/api/%2E/files", std::nullopt},
        {"/..", std::nullopt},
        {"/api/a%00b", std::nullopt},
        {"/api/a%zzb", std::nullopt},
        {"/api/a%2", std::nullopt},
        {"/", std::nullopt},
        {"api/files", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the row's path to failure messages, as the assertions below are shared by the whole
        // table.
        SCOPED_TRACE(c.rawPath);
        auto stem = fixtureStem(data, c.rawPath);
        // ASSERT ends the test on a mismatch, so c.stem is known to hold a value when it is read
        // below.
        ASSERT_EQ(stem.has_value(), c.stem.has_value());
        if (stem) {
            EXPECT_EQ(stem->string(), *c.stem);
        }
    }
}

// A variant is named by the stem, "@" and one name=value pair of the query. The status file beside
// the variant changes the status of the answer, and its trailing newline does no harm.
TEST(FindFixture, PrefersQueryVariantsInOrderThenThePlainStem) {
    TemporaryFolder data;
    const auto v1 = data.path() / "api/velk/v1";
    writeFile(v1 / "choices.json", R"({"choices":[]})");
    writeFile(v1 / "choices@bot=velk.json", R"({"choices":[{}]})");
    writeFile(v1 / "brain/tonight@day=2026-12-16.json", "{}");
    writeFile(v1 / "brain/tonight@day=2026-12-16.status", "500\n");

    struct Case {
        const char* query;
        std::filesystem::path file;
        int status;
    };
    // In "x=1&bot=velk" the first pair has no file, so the next one is tried. The value with an
    // encoded slash matches no variant and falls back to the plain file.
    const Case cases[] = {
        {"bot=velk", v1 / "choices@bot=velk.json", 200},
        {"bot=other", v1 / "choices.json", 200},
        {"", v1 / "choices.json", 200},
        {"x=1&bot=velk", v1 / "choices@bot=velk.json", 200},
        {"bot=..%2Fchoices", v1 / "choices.json", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto fixture = findFixture(data.path(), "/api/velk/v1/choices", c.query);
        ASSERT_TRUE(fixture);
        EXPECT_EQ(*fixture, (Fixture{FixtureKind::Json, c.file, c.status}));
    }
    auto tonight = findFixture(data.path(), "/api/velk/v1/brain/tonight", "day=2026-12-16");
    ASSERT_TRUE(tonight);
    EXPECT_EQ(tonight->status, 500);
    // There is no plain tonight.json to fall back on, so another day finds nothing instead of
    // borrowing the existing variant.
    EXPECT_FALSE(findFixture(data.path(), "/api/velk/v1/brain/tonight", "day=2026-12-17"));
}

// "a" exists as .json and .sse, "b" as .sse and bare, so each pair settles one step of the
// precedence.
TEST(FindFixture, PicksJsonThenStreamThenBareFileAndHonoursALoneStatus) {
    TemporaryFolder data;
    writeFile(data.path() / "a.json", "{}");
    writeFile(data.path() / "a.sse", "");
    writeFile(data.path() / "b.sse", "");
    writeFile(data.path() / "b", "");
    writeFile(data.path() / "c", "bytes");
    writeFile(data.path() / "d.status", "204");
    writeFile(data.path() / "e.status", "not a status");
    std::filesystem::create_directories(data.path() / "dir");

    EXPECT_EQ(findFixture(data.path(), "/a", "")->kind, FixtureKind::Json);
    EXPECT_EQ(findFixture(data.path(), "/b", "")->kind, FixtureKind::EventStream);
    EXPECT_EQ(findFixture(data.path(), "/c", "")->kind, FixtureKind::File);
    // A status file on its own is enough for an answer; the fixture then has an empty file path.
    EXPECT_EQ(*findFixture(data.path(), "/d", ""), (Fixture{FixtureKind::StatusOnly, {}, 204}));
    // A status file that holds no number does not count as a fixture, and neither does a folder.
    EXPECT_FALSE(findFixture(data.path(), "/e", ""));
    EXPECT_FALSE(findFixture(data.path(), "/dir", ""));
    EXPECT_FALSE(findFixture(data.path(), "/missing", ""));
}

// What decides is where a link ends, not that it is a link: alias.json points back into the data
// folder and is accepted.
TEST(FindFixture, RefusesSymbolicLinksThatLeadOutOfTheDataFolder) {
    TemporaryFolder outside;
    TemporaryFolder data;
    writeFile(outside.path() / "secret.json", R"({"secret":true})");
    writeFile(data.path() / "inside.json", "{}");
    std::filesystem::create_symlink(outside.path() / "secret.json", data.path() / "leak.json");
    std::filesystem::create_directory_symlink(outside.path(), data.path() / "elsewhere");
    std::filesystem::create_symlink(data.path() / "inside.json", data.path() / "alias.json");

    EXPECT_FALSE(findFixture(data.path(), "/leak", ""));
    // Here the last name is a regular file and the link is a folder further up, so a check of the
    // final name alone would miss it.
    EXPECT_FALSE(findFixture(data.path(), "/elsewhere/secret", ""));
    EXPECT_TRUE(findFixture(data.path(), "/alias", ""));
}

TEST(StreamDirective, RecognisesOnlyWellFormedDirectives) {
    using Kind = StreamDirective::Kind;
    struct Case {
        const char* line;
        std::optional<StreamDirective> directive;
    };
    // The line has to match as a whole, apart from a carriage return at its end. A missing,
    // negative or suffixed number is refused, and so is a directive that does not begin the line.
    // #drop takes no number and carries 0.
    const Case cases[] = {
        {"#delay 250", StreamDirective{Kind::Delay, 250}},
        {"#delay 250\r", StreamDirective{Kind::Delay, 250}},
        {"#stall 21000", StreamDirective{Kind::Stall, 21000}},
        {"#drop", StreamDirective{Kind::Drop, 0}},
        {"#delay", std::nullopt},
        {"#delay -5", std::nullopt},
        {"#delay 5ms", std::nullopt},
        {"data: #delay 5", std::nullopt},
        {"# a heading", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseStreamDirective(c.line), c.directive);
    }
}

// Five parameters go in and four come out: "bad=%zz" is dropped for its malformed escape. "x"
// without "=" gets an empty value, and both "+" and "%20" decode to a space.
TEST(ParseQuery, DecodesPairsInOrder) {
    EXPECT_EQ(parseQuery("after=0&bot=velk%20bot&x&day=a+b&bad=%zz"),
              (std::vector<QueryParameter>{{"after", "0"}, {"bot", "velk bot"}, {"x", ""}, {"day", "a b"}}));
    // An empty query gives no pairs, not one pair with an empty name.
    EXPECT_TRUE(parseQuery("").empty());
}

}  // namespace
}  // namespace velk::service
