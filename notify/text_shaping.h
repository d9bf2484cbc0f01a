#pragma once

#include <string>
#include <string_view>

// Turning replies and paths into what fits on one notification line. Lengths are counted
// in user-perceived characters (extended grapheme clusters). Input is UTF-8.
namespace velk::notify {

inline constexpr int replyLengthLimit = 140;

// The first plain sentence of a markdown reply, at most 140 characters ("…" ends a cut
// one). Empty when the reply has nothing to show. Linear in the size of the reply.
std::string shapeReplyText(std::string_view text);

// Whether shapeReplyText gives the same for `text` followed by anything at all: once the
// first line holding text has ended, nothing after it counts.
bool isReplySettled(std::string_view text);

// "/Users/NAME/rest" as "~/rest", "/Users/NAME" and "/Users/NAME/" as "~"; anything else
// unchanged.
std::string shortenHomePath(std::string_view path);

}  // namespace velk::notify
