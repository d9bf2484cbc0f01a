#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

// Reads the service's catalog answer as it arrives, record by record, so that a catalog of
// a million records never exists whole in memory, neither as bytes nor as a parsed tree.
//
// The answer is judged as a whole JSON document would be: anything that is not JSON makes it
// unreadable, wherever it stands. Only values the JSON reader cannot hold (a lone surrogate
// escape such as "\ud800", a number beyond the range of a double, a malformed number) are
// let through: such a value counts as a missing member of its own record, and anywhere
// outside "files" it does not count at all, so one such value never costs the catalog.
namespace velk::files {

enum class RecordWalk {
    walked,      // every element of "files" was an object and was visited
    notRecords,  // "files" is missing, not an array, or holds an element that is not an object
    unreadable,  // not JSON, not an object at the top, or broken by more than a value
};

class CatalogRecordReader {
public:
    using Visit = std::function<void(const json::Object& record)>;

    // `members`: the record members the visitor reads. A record that reads whole is passed
    // as it stands; any other is passed as an object of only those of `members` that read
    // on their own (the first occurrence of each).
    CatalogRecordReader(std::span<const std::string_view> members, Visit visit);
    ~CatalogRecordReader();
    CatalogRecordReader(const CatalogRecordReader&) = delete;
    CatalogRecordReader& operator=(const CatalogRecordReader&) = delete;

    // Takes the next bytes of the answer; false once it is unreadable, so the rest need not
    // be fetched. The records complete so far are visited before it returns.
    bool feed(std::string_view bytes);
    // After the last bytes. After a result other than `walked`, what was visited must be dropped.
    RecordWalk finish();

private:
    struct Parsers;

    bool advance();
    bool scanUnit();
    bool unitDone();
    bool flushRecords();
    bool readRecordAlone(std::string_view record);
    void fail() { walk_ = RecordWalk::unreadable; }

    enum class Expect {
        byteOrderMark,  // the first bytes: a UTF-8 byte-order mark is passed over
        document,       // the top-level object's "{"
        firstKey,       // a key or "}" right after "{"
        key,            // a key after ","
        colon,
        value,          // a member's value
        memberEnd,      // "," or "}"
        firstElement,   // an element or "]" right after the "[" of "files"
        element,
        elementEnd,     // "," or "]"
        end,            // nothing but white space after the top-level object
    };
    enum class Unit { none, key, value, element };

    std::span<const std::string_view> members_;
    Visit visit_;
    std::unique_ptr<Parsers> parsers_;
    RecordWalk walk_ = RecordWalk::notRecords;
    bool filesSeen_ = false;
    bool filesNext_ = false;  // the value being read is the first "files"
    Expect expect_ = Expect::byteOrderMark;

    // Bytes not yet consumed; `position_` is the next byte to look at.
    std::string buffer_;
    std::size_t position_ = 0;
    bool ended_ = false;

    // The unit (a key, a member's value or an element of "files") being scanned: where it
    // starts, and how far the scan got with what state, so a unit split between two pieces
    // is never scanned twice.
    Unit unit_ = Unit::none;
    std::size_t unitStart_ = 0;
    std::size_t scanned_ = 0;
    std::size_t depth_ = 0;
    bool inString_ = false;

    // Complete records not yet parsed: [start, end) offsets into `buffer_`.
    std::vector<std::pair<std::size_t, std::size_t>> records_;
    std::string batch_;
};

}  // namespace velk::files
