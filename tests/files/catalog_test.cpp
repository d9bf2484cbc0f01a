/*
 * Checks how a catalog answer in JSON becomes files and folders. The first tests take one record
 * or one thread at a time through readFileRecord, folderName and looseFolderTitle. The Catalog
 * tests then pass whole answers to readCatalog, and hand-built files to foldersFor, to check
 * grouping, order and what a bad value costs. The CatalogReader tests feed the same kind of
 * answers in pieces and hold the result to what readCatalog gives for the whole. Most tests are
 * tables of cases, with SCOPED_TRACE naming the row that failed.
 */
#include "files/catalog.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <simdjson.h>

namespace velk::files {
namespace {

// Gives nullopt both for a fixture that does not parse and for a record the rules skip. The added
// failure keeps the two apart: without it, a typo in a fixture would pass as a correctly skipped
// record in rows that expect no file.
std::optional<VelkFile> read(std::string_view recordJson) {
    auto document = json::Document::parseObject(recordJson);
    if (!document) ADD_FAILURE() << "fixture is not a JSON object: " << recordJson;
    return document ? readFileRecord(document->object()) : std::nullopt;
}

// A state drops the record only when it is a string other than exactly "active", so null and 5
// pass while "Active" does not. An archived value drops it when it is true or a number equal to 1,
// so 1.0 drops it while 2 and the string "true" do not. Both file_id and name must be strings. The
// first of two members with the same key decides even when its type is wrong: a file_id of 5
// followed by "1" is a skipped record, not file 1.
TEST(CatalogRecord, AcceptsOrSkipsByTheRecordRules) {
    struct Case {
        const char* name;
        std::string_view json;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", R"({"file_id":"1","name":"a"})", true},
        {"no state", R"({"file_id":"1","name":"a","state":null})", true},
        {"active", R"({"file_id":"1","name":"a","state":"active"})", true},
        {"deleted", R"({"file_id":"1","name":"a","state":"deleted"})", false},
        {"state case matters", R"({"file_id":"1","name":"a","state":"Active"})", false},
        {"state of another type", R"({"file_id":"1","name":"a","state":5})", true},
        {"archived true", R"({"file_id":"1","name":"a","archived":true})", false},
        {"archived false", R"({"file_id":"1","name":"a","archived":false})", true},
        {"archived 1", R"({"file_id":"1","name":"a","archived":1})", false},
        {"archived 1.0", R"({"file_id":"1","name":"a","archived":1.0})", false},
        {"archived 0", R"({"file_id":"1","name":"a","archived":0})", true},
        {"archived 2", R"({"file_id":"1","name":"a","archived":2})", true},
        {"archived a string", R"({"file_id":"1","name":"a","archived":"true"})", true},
        {"a repeated member counts once, as first given", R"({"file_id":"1","name":"a","state":"active","state":"deleted"})", true},
        {"a repeated member of another type first", R"({"file_id":5,"file_id":"1","name":"a"})", false},
        {"no name", R"({"file_id":"1"})", false},
        {"name a number", R"({"file_id":"1","name":7})", false},
        {"no file_id", R"({"name":"a"})", false},
        {"file_id a number", R"({"file_id":1,"name":"a"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.json).has_value(), c.accepted);
    }
}

// The file name is the name with "/" turned into "-", plus a dot and the lower-cased extension
// unless the name already ends that way, ignoring case. So "a/b" with "PDF" gives "a-b.pdf", while
// "Report.PDF" stays as it is. The dot is part of the comparison, which is why the name "pdf"
// becomes "pdf.pdf". Only the name loses its slashes: "x.a/b" turns into "x.a-b", which does not
// end in ".a/b", so the extension is added with its slash kept.
TEST(CatalogRecord, NamesFilesFromNameAndExtension) {
    struct Case {
        std::string_view json;
        std::string filename;
        std::string ext;
    };
    const Case cases[] = {
        {R"({"file_id":"1","name":"a/b","ext":"PDF"})", "a-b.pdf", "pdf"},
        {R"({"file_id":"1","name":"Report.PDF","ext":"pdf"})", "Report.PDF", "pdf"},
        {R"({"file_id":"1","name":"x"})", "x", ""},
        {R"({"file_id":"1","name":"x","ext":7})", "x", ""},
        {R"({"file_id":"1","name":"notes.md.txt","ext":"md"})", "notes.md.txt.md", "md"},
        {R"({"file_id":"1","name":"ÉTÉ.ÄÖ","ext":"äö"})", "ÉTÉ.ÄÖ", "äö"},
        {R"({"file_id":"1","name":"//","ext":""})", "--", ""},
        // The ending is judged after "/" became "-".
        {R"({"file_id":"1","name":"x.a/b","ext":"a/b"})", "x.a-b.a/b", "a/b"},
        {R"({"file_id":"1","name":"REPORT.Pdf","ext":"PDF"})", "REPORT.Pdf", "pdf"},
        {R"({"file_id":"1","name":"pdf","ext":"pdf"})", "pdf.pdf", "pdf"},
        // The Kelvin sign lower-cases to "k", so this name already ends with ".k".
        {R"({"file_id":"1","name":"x.\u212A","ext":"k"})", "x.\u212A", "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto file = read(c.json);
        // A fatal check, because the lines below dereference the file; a skipped record ends the
        // test here instead of reading an empty optional.
        ASSERT_TRUE(file);
        EXPECT_EQ(file->filename, c.filename);
        EXPECT_EQ(file->ext, c.ext);
    }
}

// Fractions are cut off, not rounded, so a current of 3.9 is version 3. Size and time come from
// the last entry of versions, and its time is in milliseconds: 2500 becomes Date{2.5}.
TEST(CatalogRecord, ReadsVersionSizeAndTimeFromTheLatestVersion) {
    auto file = read(R"({"file_id":"42","name":"a","current":3.9,
                        "versions":[{"size":1,"at":1000},{"size":5,"at":2500}]})");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileID, "42");
    EXPECT_EQ(file->version, 3);
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->modified, Date{2.5});

    // What a record gets when these members are absent or unusable: version 1, and no size or
    // time. The record itself is still accepted. Size and time are read independently, so an entry
    // with only "at" has a time and no size. In the row [{"size":4},7] the trailing 7 is not an
    // object, and the size of 4 before it is not used in its place.
    struct Case {
        std::string_view json;
        std::optional<std::int64_t> size;
        std::optional<Date> modified;
        std::int64_t version;
    };
    const Case cases[] = {
        {R"({"file_id":"1","name":"a"})", std::nullopt, std::nullopt, 1},
        {R"({"file_id":"1","name":"a","current":"2","versions":[]})", std::nullopt, std::nullopt, 1},
        {R"({"file_id":"1","name":"a","versions":[{"size":4},7]})", std::nullopt, std::nullopt, 1},
        {R"({"file_id":"1","name":"a","versions":{"size":4}})", std::nullopt, std::nullopt, 1},
        {R"({"file_id":"1","name":"a","versions":[{"size":"4","at":"9"}]})", std::nullopt, std::nullopt, 1},
        {R"({"file_id":"1","name":"a","versions":[{"size":4.7}]})", 4, std::nullopt, 1},
        {R"({"file_id":"1","name":"a","versions":[{"at":1500}]})", std::nullopt, Date{1.5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto one = read(c.json);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->size, c.size);
        EXPECT_EQ(one->modified, c.modified);
        EXPECT_EQ(one->version, c.version);
    }
}

// The thread is trimmed, cut down to what follows the last "/", and relieved of a ".md" ending in
// either case; ":" becomes "-", and an empty result means "Loose". Traced: "  notes/Project X.MD "
// is trimmed to "notes/Project X.MD", then "Project X.MD", then "Project X". Trimming has to come
// before the ending is tested, or the trailing space would hide ".MD". Threads in different
// directories can share a folder: "a/x.md" and "b/x.md" both give "x".
TEST(FolderName, FollowsTheThreadRules) {
    struct Case {
        std::optional<std::string_view> thread;
        std::string folder;
    };
    const Case cases[] = {
        {std::nullopt, "Loose"},
        {"  notes/Project X.MD ", "Project X"},
        {"a:b", "a-b"},
        {".md", "Loose"},
        {"dir/", "Loose"},
        {"   ", "Loose"},
        {"\t\u00a0\u3000", "Loose"},  // tab, no-break space, ideographic space
        {"///", "Loose"},
        {"Receipts", "Receipts"},
        {"a/x.md", "x"},
        {"b/x.md", "x"},
        {"\nx\n", "\nx\n"},  // line breaks are not trimmed
        {"x.mdx", "x.mdx"},
        {"Loose", "Loose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread ? std::string(*c.thread) : "(none)");
        EXPECT_EQ(folderName(c.thread), c.folder);
    }
}

// Only the first language counts: {"en", "ja"} gives the English title although Japanese is in the
// list. For Chinese, a region without a script is enough to choose the traditional form, as
// "zh-TW" and "zh-HK" show. An empty list and a language with no title of its own fall back to
// "Loose".
TEST(LooseFolderTitle, FollowsTheFirstPreferredLanguage) {
    struct Case {
        std::vector<std::string> languages;
        std::string title;
    };
    const Case cases[] = {
        {{"zh-Hant-TW"}, "散頁"}, {{"zh-TW"}, "散頁"},  {{"zh-HK"}, "散頁"},
        {{"zh-Hans-CN"}, "散页"}, {{"ja-JP"}, "どこにも属さない"}, {{"ko-KR"}, "따로 있는 것"},
        {{"fr-FR"}, "Loose"},     {{}, "Loose"},        {{"en", "ja"}, "Loose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages.empty() ? "(none)" : c.languages.front());
        EXPECT_EQ(looseFolderTitle(c.languages), c.title);
    }
}

// Seven records give six files, since the deleted one is dropped, and five folders, since "p/x.md"
// and "q/x.md" both land in "x". Digits sort by value and letters without regard to case, so "A2"
// comes before "a10".
TEST(Catalog, GroupsFilesIntoFoldersInFinderOrderWithLooseLast) {
    auto catalog = readCatalog(R"({"files":[
        {"file_id":"1","name":"one","thread":"b"},
        {"file_id":"2","name":"two"},
        {"file_id":"3","name":"three","thread":"a10"},
        {"file_id":"4","name":"four","thread":"A2"},
        {"file_id":"5","name":"five","thread":"p/x.md"},
        {"file_id":"6","name":"six","thread":"q/x.md"},
        {"file_id":"7","name":"seven","thread":"b","state":"deleted"}],"other":1})",
                               {"ja-JP"});
    ASSERT_TRUE(catalog);
    std::vector<std::string> identifiers, names;
    for (const VelkFolder& folder : catalog->folders) {
        identifiers.push_back(folder.itemIdentifier);
        names.push_back(folder.filename);
        EXPECT_EQ(folder.parentItemIdentifier, containers::root);
    }
    // The loose folder keeps the identifier "folder:Loose" in any language; only its displayed
    // name is translated. An identifier that followed the title would change whenever the user's
    // language does.
    EXPECT_EQ(identifiers, (std::vector<std::string>{"folder:A2", "folder:a10", "folder:b", "folder:x", "folder:Loose"}));
    EXPECT_EQ(names, (std::vector<std::string>{"A2", "a10", "b", "x", "どこにも属さない"}));
    ASSERT_EQ(catalog->files.size(), 6u);
    // Files keep the order of the answer, not of the folders, so indexes 4 and 5 are the records
    // with IDs "5" and "6".
    EXPECT_EQ(catalog->files[4].parentItemIdentifier, "folder:x");
    EXPECT_EQ(catalog->files[5].parentItemIdentifier, "folder:x");
}

// The newest time is the largest one, not the last one seen: in folder "t" the 5000 is followed by
// a file without a time and by 3000, and the folder still gets Date{5}. A folder none of whose
// files has a time, like "u", has none either.
TEST(Catalog, GivesEachFolderTheNewestTimeOfItsFiles) {
    auto catalog = readCatalog(R"({"files":[
        {"file_id":"1","name":"a","thread":"t","versions":[{"at":1000}]},
        {"file_id":"2","name":"b","thread":"t","versions":[{"at":5000}]},
        {"file_id":"3","name":"c","thread":"t"},
        {"file_id":"4","name":"d","thread":"t","versions":[{"at":3000}]},
        {"file_id":"5","name":"e","thread":"u"}]})",
                               {});
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->folders.size(), 2u);
    EXPECT_EQ(catalog->folders[0].newestFile, Date{5});
    EXPECT_EQ(catalog->folders[1].newestFile, std::nullopt);
}

// The process locale ICU would pick up: C, POSIX and C.UTF-8 all give "en_US_POSIX", which
// collates by code point; the others are ordinary locales with their own tailorings.
TEST(Catalog, FolderOrderIsTheSameInEveryLocale) {
    // The ICU default locale belongs to the whole process, so it is put back at the end or later
    // tests would run under the last one set here. The check inside the loop is non-fatal, so a
    // wrong order in one locale still reaches the restore.
    const icu::Locale before = icu::Locale::getDefault();
    const std::vector<std::string> expected = {"a2", "a10", "Alpha", "b", "Delta", "Éclair", "Loose"};
    for (const char* locale : {"en_US_POSIX", "en_US", "de_DE", "sv_SE", "tr_TR", "ja_JP", ""}) {
        SCOPED_TRACE(locale);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        std::vector<VelkFile> files;
        for (const char* folder : {"Delta", "Loose", "b", "a10", "Éclair", "Alpha", "a2"}) {
            // An ID and a parent are all that is filled in: foldersFor is expected to work out the
            // folders from the parent identifiers alone.
            VelkFile file;
            file.fileID = folder;
            file.parentItemIdentifier = std::string("folder:") + folder;
            files.push_back(file);
        }
        std::vector<std::string> names;
        for (const VelkFolder& folder : foldersFor(files, "Loose")) names.push_back(folder.filename);
        EXPECT_EQ(names, expected);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
}

// A value the JSON reader cannot hold costs only its own member, and an identifier holding
// NUL costs only its record; the rest of the catalog stays.
TEST(Catalog, AValueTheReaderCannotTakeCostsOnlyItsRecord) {
    struct Case {
        const char* name;
        std::string_view body;
        std::optional<std::vector<std::string>> files;  // "file ID in folder"; empty: no catalog
    };
    // Three outcomes need telling apart. A lone surrogate costs only the member holding it, so in
    // a thread it leaves the file in "Loose", while in a file_id it costs the record, which cannot
    // do without one. A NUL in a thread costs the record too. A non-object among the files empties
    // the list but leaves a catalog; text that is not well-formed JSON gives no catalog at all.
    const Case cases[] = {
        {"NUL in a file ID", R"({"files":[{"file_id":"a\u0000b","name":"x"},{"file_id":"2","name":"y"}]})",
         std::vector<std::string>{"2 in Loose"}},
        {"NUL in a thread", R"({"files":[{"file_id":"1","name":"x","thread":"p\u0000q"},{"file_id":"2","name":"y"}]})",
         std::vector<std::string>{"2 in Loose"}},
        {"lone surrogate in a file ID",
         R"({"files":[{"file_id":"\ud800","name":"a"},{"file_id":"2","name":"b","thread":"t"}]})",
         std::vector<std::string>{"2 in t"}},
        {"lone surrogate in a thread", R"({"files":[{"file_id":"1","name":"a","thread":"\udfff"},{"file_id":"2","name":"b"}]})",
         std::vector<std::string>{"1 in Loose", "2 in Loose"}},
        {"lone surrogate in a member not read",
         R"({"files":[{"file_id":"1","name":"a","note":"\ud83d x","thread":"t"}]})", std::vector<std::string>{"1 in t"}},
        {"number beyond 64 bits in a member not read",
         R"({"files":[{"owner":123456789012345678901234567890,"file_id":"1","name":"a"},{"file_id":"2","name":"b"}]})",
         std::vector<std::string>{"1 in Loose", "2 in Loose"}},
        {"number beyond a double in the answer", R"({"next":1e400,"files":[{"file_id":"1","name":"a"}]})",
         std::vector<std::string>{"1 in Loose"}},
        {"lone surrogate in a key", R"({"\ud800":1,"files":[{"file_id":"1","name":"a"}]})",
         std::vector<std::string>{"1 in Loose"}},
        {"an element not an object", R"({"files":[{"file_id":"\ud800","name":"a"},3,{"file_id":"2","name":"b"}]})",
         std::vector<std::string>{}},
        {"a bad value and text after the object", R"({"files":[{"file_id":"\ud800","name":"a"}]} x)", std::nullopt},
        {"a bad value and a broken record", R"({"files":[{"file_id":"\ud800","name":"a"},{"file_id" "2"}]})",
         std::nullopt},
        {"a bad value in an answer that is an array", R"([{"file_id":"\ud800"}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto catalog = readCatalog(c.body, {});
        // Fatal, since the comparison at the end of the loop dereferences both optionals; past
        // this line they are either both set or both empty.
        ASSERT_EQ(catalog.has_value(), c.files.has_value());
        if (!catalog) continue;
        std::vector<std::string> files;
        for (const VelkFile& file : catalog->files)
            files.push_back(file.fileID + " in " + file.parentItemIdentifier.substr(folderPrefix.size()));
        EXPECT_EQ(files, *c.files);
    }

    // The members that read on their own keep their values.
    auto catalog = readCatalog(
        R"({"files":[{"file_id":"1","name":"a","ext":"PDF","current":1e400,"versions":[{"size":5,"at":2500}],"x":"\ud800"}]})",
        {});
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->files.size(), 1u);
    EXPECT_EQ(catalog->files[0].filename, "a.pdf");
    // The current of 1e400 does not fit a double and counts as absent, hence the default version 1
    // beside a size and time that were read normally.
    EXPECT_EQ(catalog->files[0].version, 1);
    EXPECT_EQ(catalog->files[0].size, 5);
    EXPECT_EQ(catalog->files[0].modified, Date{2.5});
}

// An answer that is not a complete JSON object gives no catalog; an object whose files member is
// absent, not a list, or holds a non-object gives a catalog with no files. In the row of wrong
// types the first record goes for its unusable file_id, and the second stays because its ill-typed
// members are ignored. Records with the same ID are both kept.
TEST(Catalog, ReadsBadAnswersByTheRules) {
    struct Case {
        const char* name;
        std::string_view body;
        std::optional<std::size_t> files;  // empty: no catalog
    };
    const Case cases[] = {
        {"files a string", R"({"files":"x"})", 0},
        {"no files", R"({"next":null})", 0},
        {"files with a non-object", R"({"files":[{"file_id":"1","name":"a"},3]})", 0},
        {"array body", "[]", std::nullopt},
        {"truncated", R"({"files":[{"file_id":"1","name":)", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty", "", std::nullopt},
        {"every member of a wrong type",
         R"({"files":[{"file_id":[],"name":{}},{"file_id":"2","name":"b","state":[],"archived":{},"ext":1,
             "thread":false,"current":"x","versions":"y"}]})",
         1},
        {"duplicate ids", R"({"files":[{"file_id":"1","name":"a"},{"file_id":"1","name":"b"}]})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto catalog = readCatalog(c.body, {});
        ASSERT_EQ(catalog.has_value(), c.files.has_value());
        if (catalog) {
            EXPECT_EQ(catalog->files.size(), *c.files);
        }
    }
}

// The answer arrives in pieces of any size; the catalog must not depend on where they are cut.
TEST(CatalogReader, PiecesGiveWhatTheWholeAnswerGives) {
    // The checks after the loop refer to these by index, so a new body belongs at the end. They
    // place cuts in awkward spots: quotes and brackets inside a name, a byte order mark, an escape
    // inside the key "files", values the reader cannot hold, and several kinds of broken syntax.
    const std::string_view bodies[] = {
        R"({"files":[{"file_id":"1","name":"a/b","ext":"PDF","thread":"  x/Plan.md ","current":3,
            "versions":[{"size":1,"at":1000},{"size":5,"at":2500}]},{"file_id":"2","name":"q\"\\\"}]{","thread":"y"}],"next":{"a":[1,2,{"b":"}"}]}})",
        "\xEF\xBB\xBF { \"files\" : [ { \"file_id\" : \"1\" , \"name\" : \"a\" } ] } \n",
        R"({"fil\u0065s":[{"file_id":"1","name":"a"}],"files":[{"file_id":"2","name":"b"}]})",
        R"({"files":[{"file_id":"\ud800","name":"a"},{"file_id":"2","name":"b","current":1e400,"x":01}],"n":-}")",
        R"({"files":[{"file_id":"\ud800","name":"a"},{"file_id":"2","name":"b","current":1e400,"x":01}],"n":1e999})",
        R"({"files":[{"file_id":"1","name":"a"},true,{"file_id":"2","name":"b"}]})",
        R"({"files":[{"file_id":"1","name":"a"}]}{})",
        R"({"files":[{"file_id":"1","name":"a"}])",
        R"({"files":[{"file_id":"1","name":"a"}],"n":tru})",
        R"({"files":[{"file_id":"1","name":"a"}],})",
        R"({"files":[{"file_id":"1","name":"a"},]})",
        R"({"files":[{"file_id":"1","name":"a"}] "n":1})",
        R"({"files":{}})",
        "{}",
        "\xEF\xBB",
    };
    for (std::string_view body : bodies) {
        SCOPED_TRACE(body);
        const auto whole = readCatalog(body, {});
        // Pieces of one byte cut at every possible place, including inside escapes and the byte
        // order mark; 2 and 7 give pieces that straddle token boundaries. The last piece may be
        // shorter, as substr stops at the end of the body.
        for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            CatalogReader reader;
            // Once feed returns false the answer is lost: no more pieces are given and finish is
            // not called. A refusal from feed and one from finish both count as no catalog, so a
            // reader may notice an error early or only at the end.
            bool readable = true;
            for (std::size_t offset = 0; offset < body.size() && readable; offset += size)
                readable = reader.feed(body.substr(offset, size));
            const auto pieces = readable ? reader.finish({}) : std::nullopt;
            EXPECT_EQ(pieces, whole) << "pieces of " << size;
        }
    }
    // The loop only shows that pieces and whole agree, which they could also do while both are
    // wrong. These lines fix the actual results, such as the name whose quotes and brackets must
    // not end its record, and the first of two "files" keys winning once its escape is decoded.
    EXPECT_EQ(readCatalog(bodies[0], {})->files.size(), 2u);
    EXPECT_EQ(readCatalog(bodies[0], {})->files[1].filename, R"(q"\"}]{)");
    EXPECT_EQ(readCatalog(bodies[1], {})->files.size(), 1u);
    EXPECT_EQ(readCatalog(bodies[2], {})->files.at(0).fileID, "1");
    EXPECT_EQ(readCatalog(bodies[3], {}), std::nullopt);
    EXPECT_EQ(readCatalog(bodies[4], {})->files.size(), 1u);
    EXPECT_EQ(readCatalog(bodies[5], {})->files.size(), 0u);
    for (std::size_t broken = 6; broken < 12; ++broken) EXPECT_EQ(readCatalog(bodies[broken], {}), std::nullopt) << bodies[broken];
    EXPECT_EQ(readCatalog(bodies[12], {})->files.size(), 0u);
    EXPECT_EQ(readCatalog(bodies[14], {}), std::nullopt);
}

// A reader that expects a catalog compares the records it repeats instead of keeping them,
// and must still give exactly what the answer gives alone, whatever it is: the expected
// catalog itself, another one, a broken answer, in pieces of any size.
TEST(CatalogReader, AnExpectedCatalogChangesNothingButWhatIsHeld) {
    // The first body is the expected catalog; the others part from it at different points: too
    // short, a changed second record, one record too many, a syntax error after all three records
    // matched, a non-object after two matched, and no records at all. Where records had already
    // matched, the reader must still deliver them if the answer is readable, or drop them if it is
    // not.
    const std::string_view bodies[] = {
        R"({"files":[{"file_id":"1","name":"a","thread":"T"},{"file_id":"2","name":"b"},{"file_id":"3","name":"c"}]})",
        R"({"files":[{"file_id":"1","name":"a","thread":"T"},{"file_id":"2","name":"b"}]})",
        R"({"files":[{"file_id":"1","name":"a","thread":"T"},{"file_id":"2","name":"B"},{"file_id":"3","name":"c"}]})",
        R"({"files":[{"file_id":"1","name":"a","thread":"T"},{"file_id":"2","name":"b"},{"file_id":"3","name":"c"},{"file_id":"4","name":"d"}]})",
        R"({"files":[{"file_id":"1","name":"a","thread":"T"},{"file_id":"2","name":"b"},{"file_id":"3","name":"c"}],"n":tru})",
        R"({"files":[{"file_id":"1","name":"a","thread":"T"},{"file_id":"2","name":"b"},true]})",
        R"({"files":[]})",
    };
    const auto expected = std::make_shared<const VelkCatalog>(*readCatalog(bodies[0], {}));
    for (std::string_view body : bodies) {
        SCOPED_TRACE(body);
        const auto alone = readCatalog(body, {});
        for (std::size_t size : {std::size_t{1}, std::size_t{7}, body.size()}) {
            CatalogReader reader(expected);
            bool readable = true;
            for (std::size_t offset = 0; offset < body.size() && readable; offset += size)
                readable = reader.feed(body.substr(offset, size));
            const auto read = readable ? reader.finishShared({}) : nullptr;
            ASSERT_EQ(read != nullptr, alone.has_value()) << "pieces of " << size;
            if (!read) continue;
            EXPECT_EQ(*read, *alone) << "pieces of " << size;
            // Compares pointers, not contents: an answer that repeats the expected catalog must
            // return that very object, and a different answer must return a new one.
            EXPECT_EQ(read == expected, body == bodies[0]) << "pieces of " << size;
        }
    }
}

// Read record by record, the answer is still held to the nesting limit of a whole
// document: as deep as the JSON reader takes the whole, and no deeper.
TEST(CatalogReader, NestingLimitIsTheWholeAnswers) {
    // Builds well-formed JSON whatever the depth, for example "[[]]" for 2, so only the nesting
    // can make a reader refuse it.
    const auto nested = [](std::string_view before, int depth, std::string_view after) {
        return std::string(before) + std::string(depth, '[') + std::string(depth, ']') + std::string(after);
    };
    // The yardstick is simdjson parsing the whole body, rather than a depth written down here, so
    // the test follows the library's own limit.
    const auto wholeReads = [](const std::string& body) {
        simdjson::dom::parser parser;
        simdjson::dom::element ignored;
        return parser.parse(body).get(ignored) == simdjson::SUCCESS;
    };
    struct Case {
        const char* name;
        std::string_view before, after;
    };
    // The text around the brackets adds levels of its own: three in a record (object, list,
    // record), two as an element of files, one beside files. The deepest run that fits therefore
    // differs by row, and a reader that counted depth from the start of each record would disagree
    // with the whole parse.
    const Case cases[] = {
        {"in a record", R"({"files":[{"file_id":"1","name":"a","x":)", "}]}"},
        {"an element of files", R"({"files":[)", "]}"},
        {"beside files", R"({"files":[],"x":)", "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deepest = 0;
        for (int depth = 1010; depth < 1030; ++depth) {
            const std::string body = nested(c.before, depth, c.after);
            // Asks only whether there is a catalog, not how many files: in the second row the
            // nested array is a non-object element, which empties the list without refusing the
            // answer.
            EXPECT_EQ(readCatalog(body, {}).has_value(), wholeReads(body)) << depth;
            if (wholeReads(body)) deepest = depth;
        }
        // Guards against an empty agreement: if the whole parse refused all the depths tried, both
        // sides would match without the limit having been reached from below. Should the library's
        // limit move, the range 1010 to 1029 has to move with it.
        EXPECT_GT(deepest, 1010);
    }
}

}  // namespace
}  // namespace velk::files
