#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/binary_plist.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/plist_codec.h"
#include "common/linux/sqlite_settings_store.h"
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
        {"text", std::string("héllo, 世界 𝄞")},
        {"empty text", std::string()},
        {"data", Bytes{0x00, 0xFF, 0x10}},
        {"empty data", Bytes{}},
        {"integer", std::int64_t{-42}},
        {"big integer", std::int64_t{1} << 40},
        {"real", 2.5},
        {"flag", true},
        {"date", Date{1'700'000'000.25}},
        {"date before 2001", Date{978'307'200.0 - 34.75}},
        {"texts", PropertyArray{std::string("a"), std::string("b")}},
        {"mixed", PropertyArray{std::string("a"), std::int64_t{1}}},
        {"dictionary", PropertyDictionary{{"inner", PropertyArray{PropertyDictionary{{"deep", false}}}}}},
    };
    return values;
}

// One suite in a folder: the database and the property-list file it is imported from. Each
// open() is a new connection, as another process would have.
struct Suite {
    TemporaryFolder folder;
    fs::path database() const { return folder.path() / "suite.sqlite"; }
    fs::path legacy() const { return folder.path() / "suite.plist"; }
    std::unique_ptr<SqliteSettingsStore> open() const {
        return std::make_unique<SqliteSettingsStore>(SqliteSettingsStore::openSuite(database(), legacy()));
    }
    // What lies beside the database as the kept copy of a damaged one.
    std::vector<fs::path> damagedCopies() const {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("suite.sqlite.damaged-") &&
                !entry.path().string().ends_with("-wal"))
                copies.push_back(entry.path());
        return copies;
    }
};

// A binary list of `depth` arrays, each holding the next.
std::string nestedBinary(std::size_t depth) {
    std::string bytes(binary_plist::magic);
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        const std::size_t next = i + 1;
        bytes += {'\xA1', static_cast<char>(next >> 16), static_cast<char>(next >> 8), static_cast<char>(next)};
    }
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += '\x09';
    const std::size_t table = bytes.size();
    for (std::uint32_t offset : offsets)
        bytes += {static_cast<char>(offset >> 24), static_cast<char>(offset >> 16), static_cast<char>(offset >> 8),
                  static_cast<char>(offset)};
    auto be64 = [&](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    };
    bytes.append(6, '\0');
    bytes += '\x04';  // offset width
    bytes += '\x03';  // reference width
    be64(offsets.size());
    be64(0);
    be64(table);
    return bytes;
}

// A small binary list whose arrays all share one child: it expands to 15^30 values.
std::string sharedExpansion() {
    constexpr int levels = 30;
    std::string bytes(binary_plist::magic);
    std::vector<std::uint8_t> offsets;
    for (int level = 0; level < levels; ++level) {
        offsets.push_back(static_cast<std::uint8_t>(bytes.size()));
        bytes += '\xAF';
        bytes += '\x10';
        bytes += '\x0F';
        bytes.append(15, static_cast<char>(level + 1));
    }
    offsets.push_back(static_cast<std::uint8_t>(bytes.size()));
    bytes += '\x09';
    const std::size_t table = bytes.size();
    std::string tableBytes;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::size_t offset = 8 + i * 18;
        tableBytes += {static_cast<char>(offset >> 8), static_cast<char>(offset)};
    }
    bytes += tableBytes;
    auto be64 = [&](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    };
    bytes.append(6, '\0');
    bytes += '\x02';
    bytes += '\x01';
    be64(offsets.size());
    be64(0);
    be64(table);
    return bytes;
}

std::string nestedXML(std::size_t depth, bool terminated) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>velk.base</key>";
    for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
    if (terminated)
        for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
    if (terminated) xml += "</dict></plist>";
    return xml;
}

void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
void makeSparse(const fs::path& path) {
    writeFile(path, "");
    fs::resize_file(path, std::uintmax_t{100} << 30);
}

TEST(BinaryPlist, EveryTypeRoundTripsExactly) {
    const PropertyValue value(everyType());
    EXPECT_EQ(binary_plist::decode(binary_plist::encode(value)), value);
    EXPECT_EQ(plist_codec::parseDictionary(plist_codec::encodeBinary(everyType())), everyType());
}

TEST(BinaryPlist, DamagedListsReadAsNothingWithinBounds) {
    const std::string valid = binary_plist::encode(PropertyValue(everyType()));
    std::string offsetOutside = valid;
    offsetOutside[offsetOutside.size() - 32 + 6] = '\x08';  // offsets 8 bytes wide: the table is too short
    std::string flipped = valid;
    for (std::size_t i = 8; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
    const std::pair<std::string, std::string> cases[] = {
        {"empty", ""},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"no trailer", valid.substr(0, valid.size() - 8)},
        {"offsets outside", offsetOutside},
        {"bytes flipped", flipped},
        {"nested 50,000 deep", nestedBinary(50'000)},
        {"one child shared 15^30 times", sharedExpansion()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto decoded = binary_plist::decode(bytes);
        if (name != "bytes flipped") {
            EXPECT_EQ(decoded, std::nullopt);
        }
    }
    EXPECT_TRUE(binary_plist::decode(nestedBinary(binary_plist::maxDepth - 1))) << "deep but within the limit";
}

// Lists of texts are written straight from the texts, in the bytes the general encoder writes.
TEST(BinaryPlist, TextArraysEncodeAsTheArrayOfThoseTexts) {
    std::vector<std::string> many;
    for (int i = 0; i < 70'000; ++i) many.push_back("file:" + std::to_string(i));
    const std::vector<std::string> lists[] = {
        {},
        {"file:1"},
        {"", "fourteen chars", "fifteen chars!!", std::string(300, 'x'), "caf\xC3\xA9", "\xF0\x9F\x98\x80 bad \xFF\xC3"},
        std::vector<std::string>(many.begin(), many.begin() + 300),
        many,
    };
    for (const auto& texts : lists) {
        SCOPED_TRACE(texts.size());
        const std::string bytes = binary_plist::encodeTextArray(texts);
        EXPECT_EQ(bytes, binary_plist::encode(PropertyValue(PropertyArray(texts.begin(), texts.end()))));
        EXPECT_TRUE(binary_plist::decode(bytes));
    }
}

TEST(SqliteSettingsStore, TextListsAreRewrittenOnlyWhenTheyChange) {
    Suite suite;
    auto store = suite.open();
    store->setObject("list", std::int64_t{7});
    const std::vector<std::string> first{"file:1", "file:2"};
    const std::vector<std::string> second{"file:2", "file:1"};
    EXPECT_TRUE(store->setStringArray("list", first));
    EXPECT_EQ(store->stringArrayForKey("list"), first);
    const auto revision = store->revisionOfKey("list");
    EXPECT_TRUE(store->setStringArray("list", first));
    EXPECT_EQ(store->revisionOfKey("list"), revision) << "the same list is not written again";
    EXPECT_TRUE(store->setStringArray("list", second));
    EXPECT_EQ(store->stringArrayForKey("list"), second);
    EXPECT_NE(store->revisionOfKey("list"), revision);

    // Long lists are compared piece by piece: a change of the same length past the first
    // piece is still a change.
    std::vector<std::string> many;
    for (int i = 0; i < 70'000; ++i) many.push_back("file:" + std::to_string(100'000 + i));
    EXPECT_TRUE(store->setStringArray("list", many));
    const auto manyRevision = store->revisionOfKey("list");
    EXPECT_TRUE(store->setStringArray("list", many));
    EXPECT_EQ(store->revisionOfKey("list"), manyRevision);
    many.back() = "file:100000";
    EXPECT_TRUE(store->setStringArray("list", many));
    EXPECT_NE(store->revisionOfKey("list"), manyRevision);
    EXPECT_EQ(store->stringArrayForKey("list"), many);
}

TEST(SqliteSettingsStore, KeepsEveryTypeAcrossConnections) {
    Suite suite;
    {
        auto writer = suite.open();
        for (const auto& [key, value] : everyType()) writer->setObject(key, value);
    }
    auto reader = suite.open();
    for (const auto& [key, value] : everyType()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reader->objectForKey(key), value);
    }
    struct stat status {};
    ASSERT_EQ(::stat(suite.database().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);
}

TEST(SqliteSettingsStore, TypedReadsFindOnlyTheirOwnType) {
    Suite suite;
    auto store = suite.open();
    for (const auto& [key, value] : everyType()) store->setObject(key, value);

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
        EXPECT_EQ(store->stringForKey(c.key).has_value(), c.text);
        EXPECT_EQ(store->dataForKey(c.key).has_value(), c.data);
        EXPECT_EQ(store->dictionaryForKey(c.key).has_value(), c.dictionary);
        EXPECT_EQ(store->stringArrayForKey(c.key).has_value(), c.textArray);
    }
    EXPECT_EQ(store->stringArrayForKey("texts"), (std::vector<std::string>{"a", "b"}));
}

TEST(SqliteSettingsStore, ImportsTheEarlierPropertyListOnceAndLeavesItAsItWas) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>velk.base</key><string>https://velk.example</string>
  <key>count</key><integer>-7</integer>
  <key>when</key><date>2001-01-01T00:01:00Z</date>
  <key>velk.share.voices</key><data>W10=</data>
  <key>velk.fp.known.folder:a</key><array><string>file:1</string><string>file:2</string></array>
</dict></plist>)";
    const std::string binary = plist_codec::encodeBinary({{"velk.base", std::string("https://velk.example")},
                                                          {"velk.fp.known.folder:a", PropertyArray{"file:1", "file:2"}}});
    for (const std::string& earlier : {xml, binary}) {
        Suite suite;
        writeFile(suite.legacy(), earlier);
        auto store = suite.open();
        EXPECT_EQ(store->stringForKey("velk.base"), "https://velk.example");
        EXPECT_EQ(store->stringArrayForKey("velk.fp.known.folder:a"), (std::vector<std::string>{"file:1", "file:2"}));
        if (&earlier == &xml) {
            EXPECT_EQ(store->objectForKey("count"), PropertyValue(std::int64_t{-7}));
            EXPECT_EQ(store->objectForKey("when"), PropertyValue(Date{978'307'260.0}));
            EXPECT_EQ(store->dataForKey("velk.share.voices"), (Bytes{'[', ']'}));
        }
        EXPECT_TRUE(fs::exists(suite.database()));
        EXPECT_EQ(readFile(suite.legacy()), earlier);

        // Once imported, the database is the suite.
        store->setObject("velk.base", "https://new.example");
        writeFile(suite.legacy(), plist_codec::encodeBinary({{"velk.base", std::string("https://old.example")}}));
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), "https://new.example");
    }
}

// The earlier file damaged in each way the suite has been seen damaged: nothing crashes or
// hangs, the suite reads empty, a write starts a sound suite and the damaged file keeps its
// bytes.
TEST(SqliteSettingsStore, DamagedEarlierFileReadsEmptyAndIsNeverDestroyed) {
    const PropertyDictionary settings = {{"velk.base", std::string("https://velk.example")},
                                         {"velk.ui.language", std::string("de")},
                                         {"velk.share.voices", Bytes{'[', ']'}}};
    const std::string valid = plist_codec::encodeBinary(settings);
    const std::string validXML = plist_codec::encodeXML(settings);
    std::string flipped = valid;
    for (std::size_t i = 8; i < flipped.size(); i += 3) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    auto bytes = [](std::string content) { return [content](const fs::path& path) { writeFile(path, content); }; };
    const Case cases[] = {
        {"truncated", bytes(valid.substr(0, valid.size() / 2))},
        {"bytes flipped", bytes(flipped)},
        {"unterminated XML", bytes(validXML.substr(0, validXML.size() - 20))},
        {"emptied", bytes("")},
        {"not a property list", bytes("velk.base=https://velk.example\n")},
        {"array at the top", bytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>")},
        {"XML nested 50,000 deep", bytes(nestedXML(50'000, true))},
        {"XML nested 50,000 deep, unterminated", bytes(nestedXML(50'000, false))},
        {"binary nested 50,000 deep", bytes(nestedBinary(50'000))},
        {"100 GB sparse file", makeSparse},
        {"FIFO", makeFifo},
        {"directory", [](const fs::path& path) { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Suite suite;
        c.make(suite.legacy());
        struct stat before {};
        ASSERT_EQ(::lstat(suite.legacy().c_str(), &before), 0);
        const std::string original = S_ISREG(before.st_mode) && before.st_size < (1 << 20) ? readFile(suite.legacy()) : "";

        auto store = suite.open();
        EXPECT_EQ(store->objectForKey("velk.base"), std::nullopt);
        EXPECT_EQ(store->stringForKey("velk.ui.language"), std::nullopt);
        store->setObject("velk.fp.local", PropertyDictionary{{"file:1", PropertyDictionary{{"lu", 1.0}}}});
        EXPECT_TRUE(suite.open()->dictionaryForKey("velk.fp.local"));

        struct stat after {};
        ASSERT_EQ(::lstat(suite.legacy().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        if (!original.empty()) {
            EXPECT_EQ(readFile(suite.legacy()), original);
        }
    }
}

std::string databaseWith(const Suite& suite, const PropertyDictionary& values) {
    auto store = suite.open();
    for (const auto& [key, value] : values) store->setObject(key, value);
    store.reset();
    return readFile(suite.database());
}

// The database itself damaged: it reads empty, the next write keeps its bytes beside it and
// starts a sound suite; something that is not a file is left alone.
TEST(SqliteSettingsStore, DamagedDatabaseReadsEmptyAndIsKeptBesideByTheNextWrite) {
    const PropertyDictionary settings = {{"velk.base", std::string("https://velk.example")},
                                         {"velk.ui.language", std::string("de")}};
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> damage;  // the sound database's bytes → the damaged ones
    };
    const Case cases[] = {
        {"truncated inside its first page", [](const std::string& sound) { return sound.substr(0, 1000); }},
        {"header bytes flipped",
         [](std::string sound) {
             for (std::size_t i = 0; i < 100; ++i) sound[i] = static_cast<char>(~sound[i]);
             return sound;
         }},
        {"emptied", [](const std::string&) { return std::string(); }},
        {"a property list where the database belongs",
         [](const std::string&) { return plist_codec::encodeBinary({{"velk.base", std::string("x")}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Suite suite;
        const std::string damaged = c.damage(databaseWith(suite, settings));
        writeFile(suite.database(), damaged);

        auto store = suite.open();
        EXPECT_EQ(store->stringForKey("velk.base"), std::nullopt);
        EXPECT_EQ(suite.damagedCopies().size(), 0u) << "reads leave the file alone";
        store->setObject("velk.ui.language", "fr");
        EXPECT_EQ(suite.open()->stringForKey("velk.ui.language"), "fr");
        auto copies = suite.damagedCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), damaged);
    }

    Suite sparse;
    makeSparse(sparse.database());
    EXPECT_EQ(sparse.open()->stringForKey("velk.base"), std::nullopt);
    sparse.open()->setObject("velk.base", "https://velk.example");
    EXPECT_EQ(sparse.open()->stringForKey("velk.base"), "https://velk.example");
    ASSERT_EQ(sparse.damagedCopies().size(), 1u);
    EXPECT_EQ(fs::file_size(sparse.damagedCopies()[0]), std::uintmax_t{100} << 30);

    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        Suite suite;
        if (fifo) makeFifo(suite.database());
        else fs::create_directory(suite.database());
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), std::nullopt);
        EXPECT_FALSE(suite.open()->modifyObject("velk.base", [](std::optional<PropertyValue>& value) {
            value = std::string("https://velk.example");
            return true;
        }));
        EXPECT_EQ(fifo ? fs::is_fifo(suite.database()) : fs::is_directory(suite.database()), true);
        EXPECT_TRUE(suite.damagedCopies().empty());
    }
}

// A damaged page costs the rows on it: the next write keeps the file beside it and carries
// over every row that can still be read.
TEST(SqliteSettingsStore, WriteAfterDamageCarriesOverTheRowsThatCanBeRead) {
    Suite suite;
    PropertyArray known;
    for (int i = 0; i < 20'000; ++i) known.push_back("file:" + std::to_string(i));
    databaseWith(suite, {{"velk.base", std::string("https://velk.example")}, {"velk.fp.known.working-set", known}});
    // The known list's first overflow page follows the table's leaf page; wreck the pages near
    // the end of the file, where the list's overflow chain ends.
    std::string bytes = readFile(suite.database());
    ASSERT_GT(bytes.size(), 40'000u);
    for (std::size_t i = bytes.size() - 8192; i < bytes.size(); ++i) bytes[i] = '\xFF';
    writeFile(suite.database(), bytes);
    const std::string damaged = bytes;

    // Damage that no statement runs into costs nothing; when a write runs into it, the file is
    // kept and the rows that can be read move on.
    suite.open()->setObject("velk.fp.known.working-set", PropertyArray{"file:1"});
    auto copies = suite.damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), damaged);
    auto store = suite.open();
    EXPECT_EQ(store->stringForKey("velk.base"), "https://velk.example");
    EXPECT_EQ(store->stringArrayForKey("velk.fp.known.working-set"), (std::vector<std::string>{"file:1"}));
}

TEST(SqliteSettingsStore, AValueThatCannotBeReadIsKeptUnderAKeyOfItsOwn) {
    Suite suite;
    databaseWith(suite, {{"velk.base", std::string("https://velk.example")}, {"velk.fp.local", PropertyDictionary{}}});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(suite.database().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE suite SET value = x'62706c6973743030ffff' WHERE key = 'velk.fp.local'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto store = suite.open();
    EXPECT_EQ(store->objectForKey("velk.fp.local"), std::nullopt);
    EXPECT_TRUE(store->modifyObject("velk.fp.local", [](std::optional<PropertyValue>& value) {
        EXPECT_EQ(value, std::nullopt);
        value = PropertyDictionary{};
        return true;
    }));
    EXPECT_EQ(store->stringForKey("velk.base"), "https://velk.example");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suite.database().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT hex(value) FROM suite WHERE key LIKE 'velk.fp.local.damaged-%'", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))), "62706C6973743030FFFF");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST(SqliteSettingsStore, SeesEveryChangeOfAnotherWriterAtOnce) {
    Suite suite;
    auto reader = suite.open();
    auto writer = suite.open();
    EXPECT_EQ(reader->stringForKey("velk.base"), std::nullopt);
    EXPECT_EQ(reader->revisionOfKey("velk.base"), 0);
    std::optional<std::int64_t> revision = 0;
    for (std::string value : {"https://a.example", "https://b.example", "https://c.example"}) {
        writer->setObject("velk.base", value);
        EXPECT_EQ(reader->stringForKey("velk.base"), value);
        EXPECT_NE(reader->revisionOfKey("velk.base"), revision);
        revision = reader->revisionOfKey("velk.base");
        writer->setObject("other", value);
        EXPECT_EQ(reader->revisionOfKey("velk.base"), revision) << "another key's write leaves the mark";
    }
    // A damaged database replaced by another process's write: the reader follows.
    writeFile(suite.database(), "damaged");
    suite.open()->setObject("velk.base", "https://d.example");
    EXPECT_EQ(reader->stringForKey("velk.base"), "https://d.example");
    writer->removeObject("velk.base");
    EXPECT_EQ(reader->stringForKey("velk.base"), std::nullopt);
}

TEST(SqliteSettingsStore, ValueOverTheLimitIsRefusedAndNothingChanges) {
    Suite suite;
    auto store = suite.open();
    store->setObject("big", std::string("small"));
    EXPECT_FALSE(store->modifyObject("big", [](std::optional<PropertyValue>& value) {
        value = Bytes(suite_limits::maxValueBytes, 0x01);
        return true;
    }));
    EXPECT_EQ(store->stringForKey("big"), "small");
}

TEST(SqliteSettingsStore, WriteIntoAMissingFolderIsDropped) {
    TemporaryFolder folder;
    const fs::path gone = folder.path() / "gone";
    SqliteSettingsStore store(SqliteSettingsStore::openSuite(gone / "suite.sqlite", gone / "suite.plist"));
    store.setObject("velk.base", "https://velk.example");
    EXPECT_EQ(store.stringForKey("velk.base"), std::nullopt);
    EXPECT_FALSE(fs::exists(gone));
}

// Each child process adds one to "count" many times, each time as one read-modify-write
// through its own connection: half of them a single key, half the whole suite.
TEST(SqliteSettingsStore, ConcurrentIncrementsOfSeveralProcessesLoseNothing) {
    Suite suite;
    constexpr int processes = 6;
    constexpr int incrementsEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = suite.open();
            for (int i = 0; i < incrementsEach; ++i) {
                if (p % 2 == 0) {
                    store->modify([](PropertyDictionary& contents) {
                        const auto* count = contents["count"].get<std::int64_t>();
                        contents["count"] = (count != nullptr ? *count : 0) + 1;
                        return true;
                    });
                } else {
                    store->modifyObject("count", [](std::optional<PropertyValue>& value) {
                        const auto* count = value ? value->get<std::int64_t>() : nullptr;
                        value = (count != nullptr ? *count : 0) + 1;
                        return true;
                    });
                }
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
    EXPECT_EQ(suite.open()->objectForKey("count"), PropertyValue(std::int64_t{processes * incrementsEach}));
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
    EXPECT_TRUE(fs::exists(folder.path() / "home" / "preferences" / "TEAM.app.example.sqlite"));
    EXPECT_EQ(group.openSuite("TEAM.app.example")->stringForKey("velk.base"), "https://velk.example");

    // Fresh store objects share one connection, yet see another process's write at once.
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
