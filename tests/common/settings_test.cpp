#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/linux/directory_app_group.h"
#include "common/linux/plist_settings_store.h"
#include "tests/support/fake_platform.h"

namespace velk {

// Failure messages show a value as the XML property list holding it.
void PrintTo(const PropertyValue& value, std::ostream* out) { *out << plist_codec::encodeXML({{"value", value}}); }

namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

using testing::readFile;
using testing::writeFile;

const PropertyDictionary& everyType() {
    static const PropertyDictionary values = {
        {"text", std::string("héllo, 世界")},
        {"empty text", std::string()},
        {"data", Bytes{0x00, 0xFF, 0x10}},
        {"empty data", Bytes{}},
        {"integer", std::int64_t{-42}},
        {"big integer", std::int64_t{1} << 40},
        {"real", 2.5},
        {"flag", true},
        {"date", PropertyDate{1'700'000'000.25}},
        {"date before 2001", PropertyDate{978'307'200.0 - 34.75}},
        {"texts", PropertyArray{std::string("a"), std::string("b")}},
        {"mixed", PropertyArray{std::string("a"), std::int64_t{1}}},
        {"dictionary", PropertyDictionary{{"inner", PropertyArray{PropertyDictionary{{"deep", false}}}}}},
    };
    return values;
}

TEST(PlistSettingsStore, KeepsEveryTypeAcrossStoreObjects) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "suite.plist";
    {
        PlistSettingsStore writer(file);
        for (const auto& [key, value] : everyType()) writer.setObject(key, value);
    }
    PlistSettingsStore reader(file);
    for (const auto& [key, value] : everyType()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reader.objectForKey(key), value);
    }
    EXPECT_EQ(plist_codec::parseDictionary(readFile(file)), everyType()) << "the file on disk is a binary list";
    EXPECT_EQ(readFile(file).substr(0, 6), "bplist");
}

TEST(PlistSettingsStore, TypedReadsFindOnlyTheirOwnType) {
    TemporaryFolder folder;
    PlistSettingsStore store(folder.path() / "suite.plist");
    for (const auto& [key, value] : everyType()) store.setObject(key, value);

    struct Case {
        std::string key;
        bool text, data, dictionary, textArray;
    };
    const Case cases[] = {
        {"text", true, false, false, false},       {"data", false, true, false, false},
        {"integer", false, false, false, false},   {"flag", false, false, false, false},
        {"date", false, false, false, false},      {"texts", false, false, false, true},
        {"mixed", false, false, false, false},     {"dictionary", false, false, true, false},
        {"missing", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store.stringForKey(c.key).has_value(), c.text);
        EXPECT_EQ(store.dataForKey(c.key).has_value(), c.data);
        EXPECT_EQ(store.dictionaryForKey(c.key).has_value(), c.dictionary);
        EXPECT_EQ(store.stringArrayForKey(c.key).has_value(), c.textArray);
    }
    EXPECT_EQ(store.stringArrayForKey("texts"), (std::vector<std::string>{"a", "b"}));
}

TEST(PlistSettingsStore, ReadsXMLListsOfOtherWriters) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "suite.plist";
    writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>velk.base</key><string>https://velk.example</string>
  <key>count</key><integer>-7</integer>
  <key>when</key><date>2001-01-01T00:01:00Z</date>
  <key>velk.share.voices</key><data>W10=</data>
</dict></plist>)");
    PlistSettingsStore store(file);
    EXPECT_EQ(store.stringForKey("velk.base"), "https://velk.example");
    EXPECT_EQ(store.objectForKey("count"), PropertyValue(std::int64_t{-7}));
    EXPECT_EQ(store.objectForKey("when"), PropertyValue(PropertyDate{978'307'260.0}));
    EXPECT_EQ(store.dataForKey("velk.share.voices"), (Bytes{'[', ']'}));
}

TEST(PlistSettingsStore, BrokenFileReadsEmptyAndIsNotRewrittenByReads) {
    const std::string valid = plist_codec::encodeBinary({{"velk.base", std::string("https://velk.example")}});
    const std::string validXML = plist_codec::encodeXML({{"velk.base", std::string("https://velk.example")}});
    // A non-ASCII key is stored as UTF-16; its second unit becomes U+0000.
    std::string nulInKey = plist_codec::encodeBinary({{"velk.base", std::string("https://velk.example")}, {"k\u00E4", true}});
    nulInKey[nulInKey.find(std::string("\0k\0\xE4", 4)) + 3] = '\0';
    const std::pair<std::string, std::string> cases[] = {
        {"not a property list", "velk.base=https://velk.example\n"},
        {"truncated binary", valid.substr(0, valid.size() / 2)},
        {"binary without its trailer", valid.substr(0, valid.size() - 8)},
        {"truncated XML", validXML.substr(0, validXML.size() - 20)},
        {"array at the top", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"key holding NUL", nulInKey},
        {"text at the top", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        const fs::path file = folder.path() / "suite.plist";
        writeFile(file, bytes);
        PlistSettingsStore store(file);
        EXPECT_EQ(store.objectForKey("velk.base"), std::nullopt);
        EXPECT_EQ(store.stringForKey("velk.base"), std::nullopt);
        store.modify([](PropertyDictionary&) { return false; });
        EXPECT_EQ(readFile(file), bytes);
        // A write makes a sound suite again.
        store.setObject("velk.ui.language", "de");
        EXPECT_EQ(PlistSettingsStore(file).stringForKey("velk.ui.language"), "de");
    }
}

TEST(PlistSettingsStore, SeesEveryChangeOfAnotherWriterAtOnce) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "suite.plist";
    PlistSettingsStore reader(file);
    PlistSettingsStore writer(file);
    EXPECT_EQ(reader.stringForKey("velk.base"), std::nullopt);
    for (std::string value : {"https://a.example", "https://b.example", "https://c.example"}) {
        writer.setObject("velk.base", value);
        EXPECT_EQ(reader.stringForKey("velk.base"), value);
    }
    // A foreign writer replacing the file with one of the same size, within the same clock tick.
    for (std::string value : {"https://d.example", "https://e.example"}) {
        const fs::path staged = folder.path() / "staged";
        writeFile(staged, plist_codec::encodeBinary({{"velk.base", value}}));
        fs::rename(staged, file);
        EXPECT_EQ(reader.stringForKey("velk.base"), value);
    }
    writer.removeObject("velk.base");
    EXPECT_EQ(reader.stringForKey("velk.base"), std::nullopt);
}

TEST(PlistSettingsStore, WriteIntoAMissingFolderIsDropped) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "gone" / "suite.plist";
    PlistSettingsStore store(file);
    store.setObject("velk.base", "https://velk.example");
    EXPECT_EQ(store.stringForKey("velk.base"), std::nullopt);
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// Each child process adds one to "count" many times, each time as one locked
// read-modify-write through its own store object.
TEST(PlistSettingsStore, ConcurrentIncrementsOfSeveralProcessesLoseNothing) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "suite.plist";
    constexpr int processes = 6;
    constexpr int incrementsEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PlistSettingsStore store(file);
            for (int i = 0; i < incrementsEach; ++i) {
                store.modify([](PropertyDictionary& contents) {
                    const auto* count = contents["count"].get<std::int64_t>();
                    contents["count"] = (count != nullptr ? *count : 0) + 1;
                    return true;
                });
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(PlistSettingsStore(file).objectForKey("count"), PropertyValue(std::int64_t{processes * incrementsEach}));
}

TEST(DirectoryAppGroup, KeepsContainerAndSuiteUnderTheRoot) {
    TemporaryFolder folder;
    DirectoryAppGroup group(folder.path() / "home");
    auto container = group.containerDirectory("TEAM.app.example");
    ASSERT_TRUE(container);
    EXPECT_EQ(*container, folder.path() / "home" / "containers" / "TEAM.app.example");
    struct stat status {};
    ASSERT_EQ(::stat(container->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700);

    auto suite = group.openSuite("TEAM.app.example");
    ASSERT_TRUE(suite);
    suite->setObject("velk.base", "https://velk.example");
    EXPECT_TRUE(fs::exists(folder.path() / "home" / "preferences" / "TEAM.app.example.plist"));
    EXPECT_EQ(group.openSuite("TEAM.app.example")->stringForKey("velk.base"), "https://velk.example");

    // Fresh store objects share one parse, yet see another process's write at once.
    DirectoryAppGroup otherProcess(folder.path() / "home");
    otherProcess.openSuite("TEAM.app.example")->setObject("velk.base", "https://other.example");
    EXPECT_EQ(group.openSuite("TEAM.app.example")->stringForKey("velk.base"), "https://other.example");
}

TEST(DirectoryAppGroup, NoContainerOrSuiteWhereTheFoldersCannotBeMade) {
    TemporaryFolder folder;
    writeFile(folder.path() / "containers", "a file where the folder belongs");
    writeFile(folder.path() / "preferences", "a file where the folder belongs");
    DirectoryAppGroup group(folder.path());
    EXPECT_EQ(group.containerDirectory("TEAM.app.example"), std::nullopt);
    EXPECT_EQ(group.openSuite("TEAM.app.example"), nullptr);
    EXPECT_EQ(DirectoryAppGroup(std::nullopt).openSuite("TEAM.app.example"), nullptr);
}

TEST(DirectoryAppGroup, RootComesFromTheEnvironment) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        Environment environment;
        std::optional<fs::path> root;
    };
    const Case cases[] = {
        {{{"VELK_HOME", "/v"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/v")},
        {{{"VELK_HOME", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/x/velk")},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, fs::path("/h/.local/share/velk")},
        {{{"HOME", "/h"}}, fs::path("/h/.local/share/velk")},
    };
    for (const Case& c : cases) {
        auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(linux_platform::dataRoot(lookup), c.root);
    }
}

}  // namespace
}  // namespace velk
