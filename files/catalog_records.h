#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "common/json.h"

// The typed JSON reader takes a document only when it can hold every value in it: one lone
// surrogate escape ("\ud800") or one number beyond the range of a double anywhere in a
// catalog answer would make the whole answer unreadable. This reader walks such an answer
// record by record instead, so that a value it cannot take costs only its own member.
namespace velk::files {

enum class RecordWalk {
    walked,      // every element of "files" was an object and was visited
    notRecords,  // "files" is missing, not an array, or holds an element that is not an object
    unreadable,  // not JSON, not an object at the top, or broken by more than a value
};

// For an answer the typed reader refused: visits every record of its "files" array in order.
// A record that reads whole is passed as it stands; any other is passed as an object of
// only those of `members` that read on their own (the first occurrence of each), so a
// member that cannot be read counts as missing. Members of the answer other than "files"
// are not judged. After a result other than `walked`, what was visited must be dropped.
RecordWalk forEachReadableRecord(std::string_view body, std::span<const std::string_view> members,
                                 const std::function<void(const json::Object& record)>& visit);

}  // namespace velk::files
