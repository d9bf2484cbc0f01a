/*
 * Exercises the settings suite kept in SQLite, the property-list encoding of its values and the
 * folder layout that holds it. Suite gives a test its own folder and opens a new connection on
 * each open(), so several stores can play the part of several processes. Tests then spoil the
 * database, the earlier property-list file, the lock or the disk, and check what a read gives,
 * whether a write is taken, which bytes survive and what is said on stderr. Other helpers build
 * hostile property lists, mount a small disk, hold the suite's lock from a child process and put a
 * time limit on calls that might block.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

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
    fs::path lock() const { return folder.path() / "suite.sqlite.lock"; }
    // A test that expects a write to fail on a held lock passes a shorter wait here so that it
    // ends soon.
    std::unique_ptr<SqliteSettingsStore> open(std::chrono::milliseconds lockWait = suite_limits::lockWait) const {
        return std::make_unique<SqliteSettingsStore>(SqliteSettingsStore::openSuite(database(), legacy(), lockWait));
    }
    // What lies beside the database as the kept copy of a damaged one.
    std::vector<fs::path> damagedCopies() const {
        // Names ending in -wal are left out, so a kept log does not count as a second copy of the
        // database.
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
    // Object i is a one-element array whose reference points to object i + 1, and the last object
    // is the value true. With a depth of 2 the objects are array, array, true, at offsets 8, 12
    // and 16.
    std::string bytes(binary_plist::magic);
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        const std::size_t next = i + 1;
        // The marker byte says array with one element; the three bytes after it are the big-endian
        // index of the next object. Three bytes leave ample room for an index of 50,000.
        bytes += {'\xA1', static_cast<char>(next >> 16), static_cast<char>(next >> 8), static_cast<char>(next)};
    }
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += '\x09';
    // The offset table starts right after the last object; the trailer has to name this position,
    // so it is taken before the table is appended.
    const std::size_t table = bytes.size();
    for (std::uint32_t offset : offsets)
        bytes += {static_cast<char>(offset >> 24), static_cast<char>(offset >> 16), static_cast<char>(offset >> 8),
                  static_cast<char>(offset)};
    auto be64 = [&](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    };
    // From here on come the 32 bytes of the trailer: six zero bytes, two widths, then the object
    // count, the index of the root object and the table's position as 64-bit numbers.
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
    // Each level is one array of 15 references to the same next object, so a decoder that copies
    // shared children would multiply the work by 15 per level. The whole list takes only 643
    // bytes: 8 for the magic, 30 times 18 for the arrays, 1 for the last value, 62 for the table
    // and 32 for the trailer.
    constexpr int levels = 30;
    std::string bytes(binary_plist::magic);
    std::vector<std::uint8_t> offsets;
    for (int level = 0; level < levels; ++level) {
        offsets.push_back(static_cast<std::uint8_t>(bytes.size()));
        // A length nibble of F means that the count follows as an integer object: 10 marks a
        // one-byte integer and 0F is its value, 15.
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
        // Each array takes 3 bytes of header and 15 references, 18 in all, after the 8 bytes of
        // magic. The last object, number 30, therefore starts at 8 + 30 * 18 = 548, which is why
        // table entries are two bytes wide.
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

// The nesting sits under velk.base, the key the tests look up. Without termination the text stops
// right after the last opening tag, so neither the arrays nor the dictionary are closed.
std::string nestedXML(std::size_t depth, bool terminated) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>velk.base</key>";
    for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
    if (terminated)
        for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
    if (terminated) xml += "</dict></plist>";
    return xml;
}

// A failed ASSERT returns from this helper only; the calling test records the failure but carries
// on.
void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
void makeSparse(const fs::path& path) {
    writeFile(path, "");
    // Growing the file this way writes no data, so it claims 100 GiB while taking up next to no
    // space. Code that reads it whole or reserves memory by its size would show here.
    fs::resize_file(path, std::uintmax_t{100} << 30);
}

TEST(BinaryPlist, EveryTypeRoundTripsExactly) {
    const PropertyValue value(everyType());
    EXPECT_EQ(binary_plist::decode(binary_plist::encode(value)), value);
    // The second route goes through the dictionary functions, which have to agree with the plain
    // encoder and decoder on the same values.
    EXPECT_EQ(plist_codec::parseDictionary(plist_codec::encodeBinary(everyType())), everyType());
}

TEST(BinaryPlist, DamagedListsReadAsNothingWithinBounds) {
    const std::string valid = binary_plist::encode(PropertyValue(everyType()));
    std::string offsetOutside = valid;
    // The trailer is the last 32 bytes, and its byte 6 holds the width of the table's offsets.
    offsetOutside[offsetOutside.size() - 32 + 6] = '\x08';  // offsets 8 bytes wide: the table is too short
    std::string flipped = valid;
    // Starting at 8 spares the magic, so the decoder does not turn the bytes away at the first
    // look and has to work through the damage.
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
        // Inverted bytes may still happen to form a valid list, so this case asks only that
        // decoding comes to an end.
        if (name != "bytes flipped") {
            EXPECT_EQ(decoded, std::nullopt);
        }
    }
    // Uses the same builder as the case refused above, which shows that the refusal comes from the
    // depth and not from the way the list is put together.
    EXPECT_TRUE(binary_plist::decode(nestedBinary(binary_plist::maxDepth - 1))) << "deep but within the limit";
}

// Lists of texts are written straight from the texts, in the bytes the general encoder writes.
TEST(BinaryPlist, TextArraysEncodeAsTheArrayOfThoseTexts) {
    // The sizes straddle the widths of the format. A text of 14 units fits its length into the
    // marker byte while 15 needs a separate count. More than 255 objects need two-byte references,
    // and more than 65,535 need wider ones, hence the lists of 300 and 70,000. Accented, emoji and
    // broken UTF-8 texts take the paths for text that is not ASCII.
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
    // The key first holds an integer, so the first list has to replace a value of another type.
    store->setObject("list", std::int64_t{7});
    const std::vector<std::string> first{"file:1", "file:2"};
    // Holds the same texts as the first list in another order, which must count as a change.
    const std::vector<std::string> second{"file:2", "file:1"};
    EXPECT_TRUE(store->setStringArray("list", first));
    EXPECT_EQ(store->stringArrayForKey("list"), first);
    // The revision is the evidence for whether a write took place: it must stay equal when the
    // same list is set again and differ once the list has changed.
    const auto revision = store->revisionOfKey("list");
    EXPECT_TRUE(store->setStringArray("list", first));
    EXPECT_EQ(store->revisionOfKey("list"), revision) << "the same list is not written again";
    EXPECT_TRUE(store->setStringArray("list", second));
    EXPECT_EQ(store->stringArrayForKey("list"), second);
    EXPECT_NE(store->revisionOfKey("list"), revision);

    // Long lists are compared piece by piece: a change of the same length past the first
    // piece is still a change.
    std::vector<std::string> many;
    // Starting from 100,000 gives each number six digits, so each text is 11 characters long and
    // the last one can be replaced below without changing the length of the encoded list.
    for (int i = 0; i < 70'000; ++i) many.push_back("file:" + std::to_string(100'000 + i));
    EXPECT_TRUE(store->setStringArray("list", many));
    const auto manyRevision = store->revisionOfKey("list");
    EXPECT_TRUE(store->setStringArray("list", many));
    EXPECT_EQ(store->revisionOfKey("list"), manyRevision);
    // The last entry was file:169999. Only the tail of the encoded list differs now, which a
    // comparison of the length or of the first piece alone would miss.
    many.back() = "file:100000";
    EXPECT_TRUE(store->setStringArray("list", many));
    EXPECT_NE(store->revisionOfKey("list"), manyRevision);
    EXPECT_EQ(store->stringArrayForKey("list"), many);
}

TEST(SqliteSettingsStore, KeepsEveryTypeAcrossConnections) {
    Suite suite;
    {
        // The inner scope closes the writer, so what the reader finds must have come from disk.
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

// Each typed read must find a value only under the keys of its own type, and nothing instead of a
// conversion elsewhere. An integer is not turned into text, and an array holding one integer among
// its texts is not a text array.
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
        // Importing must leave the earlier file byte for byte as it was.
        EXPECT_EQ(readFile(suite.legacy()), earlier);

        // Once imported, the database is the suite.
        store->setObject("velk.base", "https://new.example");
        // The earlier file now offers a different address, yet a new connection must still see the
        // one written to the database.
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
    // Sparing the first 8 bytes keeps the list recognisable as binary, so the damage is met inside
    // the list.
    for (std::size_t i = 8; i < flipped.size(); i += 3) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    // Returns a function that owns a copy of the content, because the table's entries run after
    // the argument is gone.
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
        // lstat describes the entry itself rather than what a link leads to, so the comparison at
        // the end also notices a file swapped for a link.
        ASSERT_EQ(::lstat(suite.legacy().c_str(), &before), 0);
        // The contents are read only from regular files under 1 MiB: reading a FIFO could block
        // and the sparse file is far too large. The deeply nested lists stay below that limit and
        // are compared in full.
        const std::string original = S_ISREG(before.st_mode) && before.st_size < (1 << 20) ? readFile(suite.legacy()) : "";

        auto store = suite.open();
        EXPECT_EQ(store->objectForKey("velk.base"), std::nullopt);
        EXPECT_EQ(store->stringForKey("velk.ui.language"), std::nullopt);
        store->setObject("velk.fp.local", PropertyDictionary{{"file:1", PropertyDictionary{{"lu", 1.0}}}});
        // A second connection finds the value, so the write reached the new database and not just
        // the first store's memory.
        EXPECT_TRUE(suite.open()->dictionaryForKey("velk.fp.local"));

        struct stat after {};
        ASSERT_EQ(::lstat(suite.legacy().c_str(), &after), 0);
        // The mode includes the file type, so a FIFO or folder replaced by a plain file would fail
        // here even where no contents are compared.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        if (!original.empty()) {
            EXPECT_EQ(readFile(suite.legacy()), original);
        }
    }
}

// Creates the suite, stores the values and returns the bytes of the database file. The store is
// dropped before reading because recent changes to a WAL database may still sit in its log; SQLite
// moves them into the main file when the last connection closes.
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
        // Gets the sound bytes as input so that a case can cut or alter a real database instead of
        // making one up.
        std::function<std::string(const std::string&)> damage;  // the sound database's bytes → the damaged ones
    };
    const Case cases[] = {
        {"truncated inside its first page", [](const std::string& sound) { return sound.substr(0, 1000); }},
        {"header bytes flipped",
         [](std::string sound) {
             // The first 100 bytes of an SQLite file are its header; the pages behind it stay
             // intact.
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
        // Opening and reading come before any write, so this shows that damage alone gives an
        // empty suite and does not yet move the file.
        EXPECT_EQ(store->stringForKey("velk.base"), std::nullopt);
        EXPECT_EQ(suite.damagedCopies().size(), 0u) << "reads leave the file alone";
        store->setObject("velk.ui.language", "fr");
        EXPECT_EQ(suite.open()->stringForKey("velk.ui.language"), "fr");
        auto copies = suite.damagedCopies();
        ASSERT_EQ(copies.size(), 1u);
        // The copy must match the damaged file exactly, so nothing that might still be recovered
        // from it is lost.
        EXPECT_EQ(readFile(copies[0]), damaged);
    }

    Suite sparse;
    makeSparse(sparse.database());
    EXPECT_EQ(sparse.open()->stringForKey("velk.base"), std::nullopt);
    sparse.open()->setObject("velk.base", "https://velk.example");
    EXPECT_EQ(sparse.open()->stringForKey("velk.base"), "https://velk.example");
    ASSERT_EQ(sparse.damagedCopies().size(), 1u);
    // The kept copy is checked by its size alone, since comparing 100 GiB of zeros would take far
    // too long. An equal size also shows that the file was not cut short.
    EXPECT_EQ(fs::file_size(sparse.damagedCopies()[0]), std::uintmax_t{100} << 30);

    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        Suite suite;
        if (fifo) makeFifo(suite.database());
        else fs::create_directory(suite.database());
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), std::nullopt);
        // modifyObject is used here because it reports whether the change was taken.
        EXPECT_FALSE(suite.open()->modifyObject("velk.base", [](std::optional<PropertyValue>& value) {
            value = std::string("https://velk.example");
            return true;
        }));
        // The entry must still be what it was: a FIFO or folder is neither moved aside nor
        // replaced by a database.
        EXPECT_EQ(fifo ? fs::is_fifo(suite.database()) : fs::is_directory(suite.database()), true);
        EXPECT_TRUE(suite.damagedCopies().empty());
    }
}

// A damaged page costs the rows on it: the next write keeps the file beside it and carries
// over every row that can still be read.
TEST(SqliteSettingsStore, WriteAfterDamageCarriesOverTheRowsThatCanBeRead) {
    Suite suite;
    PropertyArray known;
    // With 20,000 entries the encoded list is far larger than a database page and spills into a
    // long chain of overflow pages, while the short address stays in the table's own page.
    for (int i = 0; i < 20'000; ++i) known.push_back("file:" + std::to_string(i));
    databaseWith(suite, {{"velk.base", std::string("https://velk.example")}, {"velk.fp.known.working-set", known}});
    // The known list's first overflow page follows the table's leaf page; wreck the pages near
    // the end of the file, where the list's overflow chain ends.
    std::string bytes = readFile(suite.database());
    // Makes sure that the 8192 bytes overwritten next lie well away from the start of the file,
    // where the row with the address is expected.
    ASSERT_GT(bytes.size(), 40'000u);
    for (std::size_t i = bytes.size() - 8192; i < bytes.size(); ++i) bytes[i] = '\xFF';
    writeFile(suite.database(), bytes);
    const std::string damaged = bytes;

    // Damage that no statement runs into costs nothing; when a write runs into it, the file is
    // kept and the rows that can be read move on.
    suite.open()->setObject("velk.fp.known.working-set", PropertyArray{"file:1"});
    // The write above replaced the long list, for which SQLite has to walk the old value's
    // overflow pages to free them, and so it ran into the wrecked ones.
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
        // The value starts with the bplist00 magic but has only two bytes after it and no trailer.
        // The database itself stays sound, so one value is unreadable rather than the file.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE suite SET value = x'62706c6973743030ffff' WHERE key = 'velk.fp.local'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto store = suite.open();
    EXPECT_EQ(store->objectForKey("velk.fp.local"), std::nullopt);
    EXPECT_TRUE(store->modifyObject("velk.fp.local", [](std::optional<PropertyValue>& value) {
        // The callback sees the unreadable value as missing, the same answer that objectForKey
        // gave.
        EXPECT_EQ(value, std::nullopt);
        value = PropertyDictionary{};
        return true;
    }));
    EXPECT_EQ(store->stringForKey("velk.base"), "https://velk.example");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suite.database().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // The row is read with plain SQL because the store could not decode it. The name is matched by
    // its prefix since the rest of the key is not fixed here.
    sqlite3_prepare_v2(db, "SELECT hex(value) FROM suite WHERE key LIKE 'velk.fp.local.damaged-%'", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // SQLite's hex() writes capital letters, hence the different spelling of the bytes put in
    // above.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))), "62706C6973743030FFFF");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Both connections stay open throughout, so the reader cannot pass by opening the file afresh.
// Each write has to be visible at the very next read, and the revision has to move for the written
// key only.
TEST(SqliteSettingsStore, SeesEveryChangeOfAnotherWriterAtOnce) {
    Suite suite;
    auto reader = suite.open();
    auto writer = suite.open();
    EXPECT_EQ(reader->stringForKey("velk.base"), std::nullopt);
    EXPECT_EQ(reader->revisionOfKey("velk.base"), 0);
    // Starts at the revision just seen for a missing key, so the first write also has to change
    // it.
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
        // The data alone is already as long as the limit allows, so together with its encoding it
        // must be refused.
        value = Bytes(suite_limits::maxValueBytes, 0x01);
        return true;
    }));
    // The old value must survive: a refused change may not leave the key removed or half written.
    EXPECT_EQ(store->stringForKey("big"), "small");
}

TEST(SqliteSettingsStore, WriteIntoAMissingFolderIsDropped) {
    TemporaryFolder folder;
    const fs::path gone = folder.path() / "gone";
    SqliteSettingsStore store(SqliteSettingsStore::openSuite(gone / "suite.sqlite", gone / "suite.plist"));
    // setObject returns no result, so the missing value and the folder that was not created are
    // the evidence that the write was dropped.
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
        // No connection is open yet when the processes split, which matters because an SQLite
        // connection must not be carried across a fork. Each child opens its own.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which runs no destructors for the objects it inherited,
        // so the suite's folder stays in the parent's hands and the child does not go on with the
        // test.
        if (child == 0) {
            auto store = suite.open();
            for (int i = 0; i < incrementsEach; ++i) {
                // Mixing both ways of changing the suite shows that they exclude each other too,
                // and not only calls of the same kind.
                if (p % 2 == 0) {
                    store->modify([](PropertyDictionary& contents) {
                        // The pointer is null when the key is new or holds another type; counting
                        // then starts at 0.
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
        // Checks for a normal exit first, since the exit code means nothing for a child ended by a
        // signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Six processes with 40 increments each must give 240; a lost update would leave less.
    EXPECT_EQ(suite.open()->objectForKey("count"), PropertyValue(std::int64_t{processes * incrementsEach}));
}


// What a store says on stderr while `work` runs.
template <typename Work>
std::string stderrOf(Work&& work) {
    ::testing::internal::CaptureStderr();
    // Google Test redirects stderr for the whole process, so the capture also takes in what other
    // threads write, and a second capture must not begin inside the work.
    work();
    return ::testing::internal::GetCapturedStderr();
}

// Counts lines and not occurrences: a line holding the part twice counts once. The tests use it to
// check that a complaint is made exactly one time.
std::size_t linesWith(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) ++count;
    return count;
}

// Goes through modifyObject because its result tells whether the store took the change.
bool setBase(SqliteSettingsStore& store, const std::string& base) {
    return store.modifyObject("velk.base", [&](std::optional<PropertyValue>& value) {
        value = base;
        return true;
    });
}

// The expected message below spells this number out, so the two have to change together.
constexpr uid_t someoneElse = 65534;

// Another user must not be able to choose what the suite says (the address the session goes
// to): each file of the suite, and its folder, count only when they are the user's own and no
// one else may write them. Otherwise nothing is read, nothing is written, and one line says why.
TEST(SqliteSettingsStore, ASuiteAnotherUserCouldHaveWrittenIsNeitherReadNorWritten) {
    // The values serve as indexes into the spoilt texts below, so both lists must keep the same
    // order.
    enum class Spoil { someoneElses, everyoneMayWrite, groupMayWrite, symbolicLink };
    struct Case {
        std::string file;  // "folder", "database", "-wal", "-shm", "lock" or "earlier file"
        Spoil spoil;
    };
    const Case cases[] = {
        {"folder", Spoil::everyoneMayWrite},     {"folder", Spoil::groupMayWrite},     {"folder", Spoil::someoneElses},
        {"database", Spoil::someoneElses},       {"database", Spoil::everyoneMayWrite}, {"database", Spoil::symbolicLink},
        {"-wal", Spoil::someoneElses},           {"-wal", Spoil::symbolicLink},         {"-shm", Spoil::symbolicLink},
        {"lock", Spoil::someoneElses},           {"lock", Spoil::everyoneMayWrite},     {"lock", Spoil::symbolicLink},
        {"earlier file", Spoil::someoneElses},   {"earlier file", Spoil::everyoneMayWrite},
        {"earlier file", Spoil::symbolicLink},
    };
    for (const Case& c : cases) {
        const char* spoilt[] = {"another user's (a sudo run)", "anyone may write it", "its group may write it",
                                "a symbolic link"};
        SCOPED_TRACE(c.file + ": " + spoilt[static_cast<int>(c.spoil)]);
        // Leaves out only this case, so a run without root still checks the other ways of
        // spoiling.
        if (c.spoil == Spoil::someoneElses && ::geteuid() != 0) continue;  // chown needs root
        Suite suite;
        // The earlier file matters only while there is no database, so these cases must not create
        // one.
        const bool databaseMissing = c.file == "earlier file";
        if (databaseMissing) {
            writeFile(suite.legacy(), plist_codec::encodeBinary({{"velk.base", std::string("https://theirs.example")}}));
            fs::permissions(suite.legacy(), fs::perms(0600));
        } else {
            ASSERT_TRUE(setBase(*suite.open(), "https://mine.example"));
        }
        const fs::path target = c.file == "folder"         ? suite.folder.path()
                                : c.file == "database"     ? suite.database()
                                : c.file == "lock"         ? suite.lock()
                                : c.file == "earlier file" ? suite.legacy()
                                                           : fs::path(suite.database().string() + c.file);
        // SQLite normally removes the -wal and -shm files when the last connection closes, so they
        // may be gone by now. An empty private file takes their place, so that there is something
        // to spoil.
        if (!fs::exists(target)) {
            writeFile(target, "");
            fs::permissions(target, fs::perms(0600));
        }
        const bool folder = c.file == "folder";
        std::string reason;
        switch (c.spoil) {
        case Spoil::someoneElses:
            ASSERT_EQ(::lchown(target.c_str(), someoneElse, someoneElse), 0);
            reason = "belongs to user 65534";
            break;
        case Spoil::everyoneMayWrite:
            // The folder gets the mode usual for shared temporary folders. The sticky bit stops
            // others from deleting entries but not from adding their own, so it must not make the
            // folder acceptable.
            fs::permissions(target, fs::perms(folder ? 01777 : 0666));
            reason = "can be written by other users";
            break;
        case Spoil::groupMayWrite:
            fs::permissions(target, fs::perms(folder ? 0770 : 0660));
            reason = "can be written by other users";
            break;
        case Spoil::symbolicLink:
            // The link leads to the untouched file in the same folder. Following it would give
            // good contents, so the refusal must come from the link itself.
            fs::rename(target, target.string() + ".real");
            fs::create_symlink(target.filename().string() + ".real", target);
            reason = "is a symbolic link";
            break;
        }
        // Reading follows the link where there is one, so this compares the real contents before
        // and after.
        const std::string before = databaseMissing ? readFile(suite.legacy()) : readFile(suite.database());

        auto store = suite.open(std::chrono::milliseconds(200));
        SettingsRead read;
        // Starts out true so that the check below passes only if setBase really returned false.
        bool written = true;
        const std::string said = stderrOf([&] {
            read = store->readObject("velk.base");
            // The second read is there for the count below: two reads through one store may
            // complain only once between them.
            store->readObject("velk.ui.language");
            written = setBase(*store, "https://theirs.example");
        });

        EXPECT_EQ(read.value, std::nullopt);
        ASSERT_TRUE(read.unreadable);
        EXPECT_NE(read.unreadable->find(reason), std::string::npos) << *read.unreadable;
        EXPECT_FALSE(written);
        EXPECT_EQ(linesWith(said, "cannot be read: "), 1u) << said;
        EXPECT_EQ(linesWith(said, "did not take a change: "), 1u) << said;
        if (databaseMissing) {
            // symlink_status does not follow links, so even a dangling link in the database's
            // place would be noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(suite.database()))) << "nothing was started from it";
            EXPECT_EQ(readFile(suite.legacy()), before);
        } else {
            EXPECT_EQ(readFile(suite.database()), before);
        }
    }
}

// A suite that exists but cannot be read now is told apart from one that does not exist: its
// values are unknown, never absent. A damaged one still reads as empty (the next write keeps
// its bytes and starts afresh).
TEST(SqliteSettingsStore, UnreadableIsToldApartFromMissingAndDamaged) {
    struct Case {
        std::string name;
        std::function<void(const Suite&)> make;
        bool unreadable;
    };
    // In the cases marked false the suite may be treated as empty. Those marked true must come
    // with a reason, so that a caller does not take an unknown value for an unset one.
    const Case cases[] = {
        {"no folder", [](const Suite& s) { fs::remove_all(s.folder.path()); }, false},
        {"no database", [](const Suite&) {}, false},
        {"damaged database",
         [](const Suite& s) {
             writeFile(s.database(), "not a database");
             // Sets private permissions explicitly, so that the contents and not the mode decide
             // this case.
             fs::permissions(s.database(), fs::perms(0600));
         },
         false},
        {"a folder where the database belongs", [](const Suite& s) { fs::create_directory(s.database()); }, true},
        {"a FIFO where the database belongs", [](const Suite& s) { makeFifo(s.database()); }, true},
        {"a folder where the log belongs", [](const Suite& s) {
             setBase(*s.open(), "https://mine.example");
             // Removing first clears the path in case the log is still there; if it is already
             // gone, remove does nothing.
             fs::remove(s.folder.path() / "suite.sqlite-wal");
             fs::create_directory(s.folder.path() / "suite.sqlite-wal");
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Suite suite;
        c.make(suite);
        SettingsRead read;
        // Capturing here only keeps the expected complaints out of the test's output.
        stderrOf([&] { read = suite.open()->readObject("velk.base"); });
        EXPECT_EQ(read.value, std::nullopt);
        EXPECT_EQ(read.unreadable.has_value(), c.unreadable) << read.unreadable.value_or("");
    }
}

// A small tmpfs of its own, as root, to make the disk under the suite read-only or full.
class SuiteDisk {
public:
    // A constructor cannot use ASSERT, so a failed set-up is kept as a reason, and the test skips
    // itself when that reason is not empty.
    SuiteDisk() {
        if (::geteuid() != 0) {
            reason_ = "needs root to mount a tmpfs";
            return;
        }
        // The mounted root brings its own mode and hides that of the folder below it. It is kept
        // private because a suite in a folder that others may write is refused. The 512 KiB limit
        // makes the disk quick to fill.
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SuiteDisk() {
        // The body runs before folder_ is destroyed, so the mount is detached before the folder
        // goes. MNT_DETACH works even when a file on the disk is still open.
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    const std::string& unavailable() const { return reason_; }
    fs::path database() const { return folder_.path() / "suite.sqlite"; }
    fs::path legacy() const { return folder_.path() / "suite.plist"; }
    // A remount changes the flags of the existing mount, which is why source and type may be null
    // here.
    void readOnly() { ASSERT_EQ(::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0); }
    void fill() {
        std::ofstream filler(folder_.path() / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        // Flushing after each 4 KiB block passes the data to the system at once, so the loop ends
        // at the first block that no longer fits.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

private:
    TemporaryFolder folder_;
    bool mounted_ = false;
    std::string reason_;
};

// The disk under the suite refuses what SQLite needs to read a WAL database (a log index to
// make): the stored address is then read, or said to be unknown, but never taken for absent.
TEST(SqliteSettingsStore, ADiskThatRefusesTheSuiteNeverMakesItsValuesAbsent) {
    for (const char* fault : {"read-only", "full, with no log index left"}) {
        SCOPED_TRACE(fault);
        SuiteDisk disk;
        if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
        {
            // The scope ends the first store, so its connection does not keep the log files in use
            // when they are removed below.
            SqliteSettingsStore store(SqliteSettingsStore::openSuite(disk.database(), disk.legacy()));
            ASSERT_TRUE(setBase(store, "https://mine.example"));
        }
        // Without these two files the next connection has to create them before it can read in the
        // usual way, and that is just what the read-only or full disk refuses.
        fs::remove(disk.database().string() + "-wal");
        fs::remove(disk.database().string() + "-shm");
        if (std::string_view(fault) == "read-only") disk.readOnly();
        else disk.fill();

        SqliteSettingsStore store(SqliteSettingsStore::openSuite(disk.database(), disk.legacy()));
        SettingsRead read;
        bool written = true;
        const std::string said = stderrOf([&] {
            read = store.readObject("velk.base");
            written = setBase(store, "https://other.example");
        });
        // Either outcome is accepted, because it depends on the fault whether the file can still
        // be read: the right value, or none together with a reason. No value and no reason would
        // mean absent, and that fails.
        if (read.value) EXPECT_EQ(read.value, PropertyValue(std::string("https://mine.example")));
        else EXPECT_TRUE(read.unreadable) << "the stored address read as absent";
        EXPECT_FALSE(written);
        EXPECT_EQ(linesWith(said, "did not take a change: "), 1u) << said;
    }
}

// Holds the suite's lock from another process, as a writer stopped with Ctrl-Z would, until
// released: either the flock every writer takes, or an SQLite write transaction of a writer
// that takes no flock.
class LockHolder {
public:
    enum class Kind { flock, transaction };
    LockHolder(const Suite& suite, Kind kind) {
        // Two pipes link the processes: over ready the child reports whether it got the lock, and
        // over release the parent tells it to let go by closing its end.
        int ready[2], release[2];
        // Returning early leaves held_ false, which the test checks before it relies on the lock.
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            bool held = false;
            if (kind == Kind::flock) {
                const int fd = ::open(suite.lock().c_str(), O_RDWR | O_CREAT, 0600);
                held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            } else {
                sqlite3* db = nullptr;
                // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first
                // change. The transaction is not committed, so SQLite discards the update once the
                // child is gone.
                const char* write = "BEGIN IMMEDIATE; UPDATE counter SET revision = revision + 1;";
                held = sqlite3_open(suite.database().c_str(), &db) == SQLITE_OK &&
                       sqlite3_exec(db, write, nullptr, nullptr, nullptr) == SQLITE_OK;
            }
            const char byte = held ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            char ignored;
            // Blocks until the pipe reports its end, which happens once no write end is open. The
            // child therefore closed its own copy first; the parent's death would also free it.
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 'n';
        // Waits for the child's answer, so the lock is in place once the constructor returns. If
        // the child dies first, the read gives 0 bytes and held_ stays false.
        held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    bool held() const { return held_; }
    void release() {
        // Makes a repeated call harmless: a test may release by hand, watched may do so after its
        // limit, and the destructor releases once more.
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        // Waiting for the child to end means that its locks are gone when release() returns, so a
        // write may follow right away.
        int status = 0;
        ::waitpid(child_, &status, 0);
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Runs `work` on a thread of its own and gives how long it took; work that takes longer than
// `limit` fails the test, and `unstick` is called so that it ends rather than hang the run.
template <typename Work>
std::chrono::milliseconds watched(Work work, std::chrono::seconds limit, const std::function<void()>& unstick) {
    // A steady clock is not moved by changes of the system time, so the measured waits stay
    // meaningful.
    const auto start = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after " << limit.count() << " s";
        unstick();
    }
    // Waits in both cases, since the work refers to variables of the calling test and must not
    // outlive them.
    running.wait();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A writer that holds the lock and does not let go: reads go on at once, and a write fails
// when its bounded wait runs out, saying why, instead of waiting for ever.
TEST(SqliteSettingsStore, AHeldLockHoldsUpNoReadAndAWriteWaitsOnlyItsTime) {
    using namespace std::chrono_literals;
    for (LockHolder::Kind kind : {LockHolder::Kind::flock, LockHolder::Kind::transaction}) {
        SCOPED_TRACE(kind == LockHolder::Kind::flock ? "the suite's flock" : "an SQLite write transaction");
        Suite suite;
        ASSERT_TRUE(setBase(*suite.open(), "https://mine.example"));
        LockHolder holder(suite, kind);
        // Without this check the test could pass its read part although no lock was ever held.
        ASSERT_TRUE(holder.held());
        auto store = suite.open(400ms);

        SettingsRead read;
        // The limit of 10 s only guards against a hang; the real demand is the bound of 1 s
        // checked below.
        const auto readTime = watched([&] { read = store->readObject("velk.base"); }, 10s, [&] { holder.release(); });
        EXPECT_EQ(read.value, PropertyValue(std::string("https://mine.example")));
        EXPECT_LT(readTime, 1s);

        bool written = true;
        std::string said;
        const auto write = [&] { said = stderrOf([&] { written = setBase(*store, "https://new.example"); }); };
        const auto writeTime = watched(write, 10s, [&] { holder.release(); });
        EXPECT_FALSE(written);
        // The lower bound sits a little under the 400 ms wait to allow for timer inaccuracy, yet
        // still shows that the write did wait. The upper bound leaves room for a slow machine.
        EXPECT_GE(writeTime, 350ms);
        EXPECT_LT(writeTime, 3s);
        EXPECT_EQ(linesWith(said, "did not take a change: "), 1u) << said;

        holder.release();
        // The same store object succeeds now, so a write that ran out of time must not leave it in
        // a failed state or holding a lock.
        EXPECT_TRUE(setBase(*store, "https://new.example"));
        EXPECT_EQ(store->stringForKey("velk.base"), "https://new.example");
    }
}

// A lock file that is not a file stops every write, and the reason names it.
TEST(SqliteSettingsStore, ALockThatIsNoFileStopsWritesAndSaysSo) {
    Suite suite;
    ASSERT_TRUE(setBase(*suite.open(), "https://mine.example"));
    // The first write left a lock file; a folder takes its place, which can be neither opened for
    // writing nor used as the lock.
    fs::remove(suite.lock());
    fs::create_directory(suite.lock());
    auto store = suite.open();
    bool written = true;
    const std::string said = stderrOf([&] { written = setBase(*store, "https://new.example"); });
    EXPECT_FALSE(written);
    EXPECT_NE(said.find("its lock \"" + suite.lock().string() + "\" is a folder"), std::string::npos) << said;
    EXPECT_EQ(store->stringForKey("velk.base"), "https://mine.example") << "reads do not need the lock";
}

// Deleting the database starts an empty suite: neither the property-list file imported long
// ago nor the log of the deleted database brings old values back.
TEST(SqliteSettingsStore, DeletingTheDatabaseBringsNoOldValuesBack) {
    // With withLog false the -wal and -shm files stay behind, as when somebody deletes only the
    // database file.
    auto removeDatabase = [](const Suite& suite, bool withLog) {
        fs::remove(suite.database());
        if (withLog) {
            fs::remove(suite.database().string() + "-wal");
            fs::remove(suite.database().string() + "-shm");
        }
    };
    {
        SCOPED_TRACE("the earlier file, imported once");
        Suite suite;
        writeFile(suite.legacy(), plist_codec::encodeBinary({{"velk.base", std::string("https://old.example")}}));
        fs::permissions(suite.legacy(), fs::perms(0600));
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), "https://old.example");
        removeDatabase(suite, true);
        // The earlier file is still there and unchanged but must not be imported again, so the
        // memory of the import has to outlast the database and its log files.
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), std::nullopt);
        ASSERT_TRUE(setBase(*suite.open(), "https://new.example"));
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), "https://new.example");

        // A property-list file written anew since is a new suite to import.
        removeDatabase(suite, true);
        // The pause gives the rewritten file a clearly later modification time than the one
        // imported before.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writeFile(suite.legacy(), plist_codec::encodeBinary({{"velk.base", std::string("https://rewritten.example")}}));
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), "https://rewritten.example");
    }
    {
        SCOPED_TRACE("the log of a database deleted while a program had it open");
        Suite suite;
        // This store stays open to the end of the block. A last close would clear the log away,
        // and the case needs it left beside the missing database.
        auto running = suite.open();
        ASSERT_TRUE(setBase(*running, "https://old.example"));
        removeDatabase(suite, false);
        auto next = suite.open();
        ASSERT_TRUE(next->modifyObject("velk.ui.language", [](std::optional<PropertyValue>& value) {
            value = std::string("fr");
            return true;
        }));
        // Had the leftover log been applied to the new database, the old address would have come
        // back here.
        EXPECT_EQ(suite.open()->stringForKey("velk.base"), std::nullopt);
        EXPECT_EQ(suite.open()->stringForKey("velk.ui.language"), "fr");
    }
}

TEST(DirectoryAppGroup, KeepsContainerAndSuiteUnderTheRoot) {
    TemporaryFolder folder;
    // The home folder does not exist yet, so the group has to create the whole path down to the
    // container.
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
    // Plain files occupy both names, so creating the folders fails even for root, whom permissions
    // would not stop.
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
    // The first usable entry wins. VELK_HOME is taken as it is, while the other two get a velk
    // folder added. An empty VELK_HOME counts as unset, and a relative XDG_DATA_HOME is passed
    // over in favour of HOME.
    const Case cases[] = {
        {{{"VELK_HOME", "/v"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/v")},
        {{{"VELK_HOME", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/x/velk")},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, fs::path("/h/.local/share/velk")},
        {{{"HOME", "/h"}}, fs::path("/h/.local/share/velk")},
    };
    for (const Case& c : cases) {
        // Passing the look-up in as a function lets each case have its own environment without
        // touching that of the test process.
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
