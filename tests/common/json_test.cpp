/*
 * Pins down how JSON text is accepted and how typed members are read from it.
 * Document::parseObject and parseArray check the syntax and the top-level type, and the Object
 * they lead to answers each typed read with a value or with nothing. Two kinds of failure are kept
 * apart: broken JSON refuses the whole document, while a member of the wrong type or out of range
 * is missing on its own. Parser offers the same object reading for many texts in turn, optionally
 * using spare room behind a string.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace velk::json {
namespace {

TEST(Json, MembersOfAnotherTypeCountAsMissing) {
    auto document = Document::parseObject(
        R"({"text":"a","number":1.5,"integer":7,"flag":true,"object":{},"array":[1],"null":null})");
    ASSERT_TRUE(document);
    Object root = document->object();
    EXPECT_EQ(root.text("text"), "a");
    EXPECT_FALSE(root.text("number"));
    EXPECT_FALSE(root.number("text"));
    EXPECT_EQ(root.number("number"), 1.5);
    // A fraction is cut off toward zero when read as an integer, so 1.5 gives 1; it does not count
    // as another type.
    EXPECT_EQ(root.integer("number"), 1);
    EXPECT_EQ(root.integer("integer"), 7);
    // Numbers and booleans do not stand in for each other: 7 is no flag, and true is no number.
    EXPECT_FALSE(root.flag("integer"));
    EXPECT_EQ(root.flag("flag"), true);
    EXPECT_FALSE(root.number("flag"));
    EXPECT_TRUE(root.object("object"));
    EXPECT_FALSE(root.object("array"));
    // For a typed read, an explicit null and an absent key look the same; telling them apart takes
    // member() and isNull().
    EXPECT_FALSE(root.text("null"));
    EXPECT_FALSE(root.text("absent"));
}

TEST(Json, ArraysAreUsableOnlyWhenEveryElementHasTheType) {
    auto document = Document::parseObject(R"({"texts":["a","b"],"mixed":["a",1],"objects":[{},{"k":1}],"empty":[]})");
    ASSERT_TRUE(document);
    Object root = document->object();
    EXPECT_EQ(root.textArray("texts")->size(), 2u);
    // One wrong element makes the whole array missing, so a caller never gets a shortened list.
    EXPECT_FALSE(root.textArray("mixed"));
    EXPECT_FALSE(root.objectArray("mixed"));
    EXPECT_EQ(root.objectArray("objects")->size(), 2u);
    // An empty array is present with size 0, which differs from the missing result of a mixed one.
    EXPECT_EQ(root.objectArray("empty")->size(), 0u);
}

TEST(Json, TopLevelMustBeWhatTheReaderNeeds) {
    struct Case {
        const char* bytes;
        bool object;
        bool array;
    };
    const Case cases[] = {
        {"{}", true, false},
        {"[]", false, true},
        {"\"text\"", false, false},
        {"12", false, false},
        {"{\"a\":", false, false},
        {"", false, false},
        {"{\"a\":\"\xff\"}", false, false},  // invalid UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Both readers get every input, so a valid document of the other top-level type must be
        // refused too, not only broken text.
        EXPECT_EQ(Document::parseObject(c.bytes).has_value(), c.object);
        EXPECT_EQ(Document::parseArray(c.bytes).has_value(), c.array);
    }
}

TEST(Json, IntegersOutOfRangeAreMissing) {
    auto document = Document::parseObject(R"({"big":18446744073709551615,"huge":1e300,"negative":-2.9})");
    ASSERT_TRUE(document);
    // This is 2^64 - 1: it fits an unsigned 64-bit integer but not the signed result, so it is
    // missing and does not wrap to -1.
    EXPECT_FALSE(document->object().integer("big"));
    EXPECT_FALSE(document->object().integer("huge"));
    // Cutting toward zero gives -2, where rounding down would give -3.
    EXPECT_EQ(document->object().integer("negative"), -2);
    // The same member still reads as a double, since only the integer range was exceeded.
    EXPECT_TRUE(document->object().number("big"));
}

TEST(Json, ADocumentIsJudgedOnlyByTheMembersRead) {
    // Numbers simdjson cannot hold (beyond 64 bits as integers, beyond a double's range)
    // and texts escaping a lone surrogate are valid JSON: the document is read, and such a
    // member reads as missing.
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"integer beyond 64 bits", R"({"read":"yes","n":123456789012345678901234567890})"},
        {"negative integer beyond 64 bits", R"({"read":"yes","n":-9223372036854775809})"},
        {"exponent beyond a double", R"({"read":"yes","n":1e400})"},
        {"negative, capital E", R"({"read":"yes","n":-1.5E+400})"},
        {"inside an array and a nested object", R"({"a":[1,1e400,{"b":[99999999999999999999999]}],"read":"yes","n":1e999})"},
        {"byte-order mark first", "\xEF\xBB\xBF{\"read\":\"yes\"}"},
        {"both", "\xEF\xBB\xBF{\"read\":\"yes\",\"n\":2e308}"},
        {"lone high surrogate", R"({"read":"yes","n":"a\ud800b"})"},
        {"lone low surrogate after an escaped quote", R"({"n":"\"\udc00","read":"yes"})"},
        {"high surrogate before another escape", R"({"read":"yes","n":"\uD83D\u0041"})"},
        {"in a member not read, beside one read", R"({"name":"Ann","junk":"\ud800","read":"yes","n":"\udfff"})"},
        {"as a key", R"({"\ud800":1,"read":"yes","n":[1e400,"\ud800"]})"},
        {"beside a number out of range", R"({"n":1e400,"x":"\ud800","read":"yes"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = Document::parseObject(c.bytes);
        ASSERT_TRUE(document);
        const Object root = document->object();
        EXPECT_EQ(root.text("read"), "yes");
        // In the row with only a byte-order mark there is no "n" at all, so these reads hold there
        // simply because the key is absent.
        EXPECT_FALSE(root.number("n"));
        EXPECT_FALSE(root.integer("n"));
        EXPECT_FALSE(root.text("n"));
        // The member may be gone or present with an unreadable value, but it must not turn into
        // null, or a caller could clear something the sender never asked to clear.
        EXPECT_FALSE(root.member("n") && root.member("n")->isNull()) << "not null: null may mean clear";
    }

    // The same within arrays, and a text that spells such a number is left alone.
    auto document = Document::parseObject(R"({"ns":[1,1e400],"ts":["1e400","x\"1e400"],"t":"99999999999999999999999"})");
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->object().textArray("ns"));
    // Digits inside a string are not numbers, even after an escaped quote: treating that quote as
    // the end of the text would make the second element look like a bare 1e400.
    EXPECT_EQ(document->object().textArray("ts")->size(), 2u);
    EXPECT_EQ(document->object().text("t"), "99999999999999999999999");
    EXPECT_EQ(document->object().textArray("ts")->at(1), "x\"1e400");

    // A pair of surrogates is one character, and an escaped backslash before "u" no escape.
    document = Document::parseObject(R"({"pair":"\ud83d\ude00","plain":"\\ud800"})");
    ASSERT_TRUE(document);
    // The pair d83d, de00 joins to U+1F600, which is these four bytes in UTF-8.
    EXPECT_EQ(document->object().text("pair"), "\xF0\x9F\x98\x80");
    // The two backslashes in the JSON read as one, leaving the six plain characters of the text.
    EXPECT_EQ(document->object().text("plain"), "\\ud800");

    // What is not JSON stays refused: a malformed number, a structure broken after a huge
    // number, a mark in the middle.
    for (const char* bytes : {R"({"n":01})", R"({"n":1e400,})", R"({"n":1e})", "{\"n\":1}\xEF\xBB\xBF",
                              "\xEF\xBB\xBF\xEF\xBB\xBF{}", R"({"n":"\ud800","t":"\x"})", R"({"n":"\ud800)"}) {
        SCOPED_TRACE(bytes);
        // Several of these combine a tolerated value with a real error, so accepting 1e400 or a
        // lone surrogate must not hide what is broken after it.
        EXPECT_FALSE(Document::parseObject(bytes));
    }
}

TEST(Json, ReusableParserReadsManySmallDocuments) {
    Parser parser;
    for (int i = 0; i < 3; ++i) {
        // The object is read within the turn that parsed it, before the parser is given its next
        // text.
        auto object = parser.parseObject(R"({"delta":"x"})");
        ASSERT_TRUE(object);
        EXPECT_EQ(object->text("delta"), "x");
    }
    // After earlier successes the parser must answer for this text alone and not hand back the
    // previous object.
    EXPECT_FALSE(parser.parseObject("[1]"));
}

TEST(Json, ForEachObjectStopsAtTheFirstElementOfAnotherType) {
    auto document = Document::parseObject(R"({"good":[{"n":1},{"n":2}],"bad":[{"n":1},2,{"n":3}]})");
    ASSERT_TRUE(document);
    std::vector<std::int64_t> seen;
    EXPECT_TRUE(document->object().array("good")->forEachObject([&](Object o) { seen.push_back(*o.integer("n")); }));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    seen.clear();
    // The callback has already run for the elements before the wrong one, so a caller gets false
    // together with partial effects: 1 is seen, 2 stops the walk and 3 is never reached.
    EXPECT_FALSE(document->object().array("bad")->forEachObject([&](Object o) { seen.push_back(*o.integer("n")); }));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1}));
}

}  // namespace
}  // namespace velk::json

namespace velk::json {
namespace {

// A string with room past its end is read in place; the answer is the same either way,
// and too little room falls back to a copy.
TEST(Json, ReadsAStringWithSpareRoomInPlace) {
    // One parser serves every size of room and also the failing texts, so a refused text must not
    // spoil the next turn.
    Parser parser;
    for (std::size_t room : {std::size_t{0}, std::size_t{8}, std::size_t{200}}) {
        std::string text = R"({"name":"plan","size":12})";
        text.reserve(text.size() + room);
        // simdjson may read beyond the end of its input, hence the second argument: the bytes
        // allocated behind the text. It is taken from capacity() because reserve() may allocate
        // more than was asked for.
        auto object = parser.parseObject(text, text.capacity() - text.size());
        ASSERT_TRUE(object) << room;
        EXPECT_EQ(object->text("name"), "plan");
        EXPECT_EQ(object->integer("size"), 12);

        std::string broken = R"({"name":)";
        broken.reserve(broken.size() + room);
        EXPECT_FALSE(parser.parseObject(broken, broken.capacity() - broken.size())) << room;
        std::string array = "[1]";
        array.reserve(array.size() + room);
        EXPECT_FALSE(parser.parseObject(array, array.capacity() - array.size())) << room;
    }
}

}  // namespace
}  // namespace velk::json
