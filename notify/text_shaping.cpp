#include "notify/text_shaping.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>


namespace velk::notify {
namespace {

// Removed everywhere, one after the other in this order.
constexpr std::array<std::string_view, 7> removedMarkup = {"**", "__", "`", "### ", "## ", "# ", "> "};
constexpr std::array<std::string_view, 2> listMarkers = {"- ", "* "};
// 。！？!? as UTF-8.
constexpr std::array<std::string_view, 5> sentenceTerminators = {"\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F", "!",
                                                                 "?"};
constexpr std::string_view ellipsis = "\xE2\x80\xA6";
constexpr int cutLength = replyLengthLimit - 1;

// Markup, markers, brackets, stops and white space count only as whole user-perceived
// characters: a "> " whose space carries a combining mark, or the CR of a CR LF pair, is
// part of another character. Every character looked for here is of the grapheme break class
// "Other", and next to such a character only three rules can join a neighbour to it: CR
// before LF, a mark or joiner that extends it, and a prepended character before it. Each
// looks at one code point on either side, so a boundary is told without scanning the text.

// ICU's UTF-8 stepping macros use C casts inside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
const std::uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

UChar32 codePointAt(std::string_view text, std::size_t at) {
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(at);
    U8_NEXT(bytesOf(text), i, static_cast<std::int32_t>(text.size()), c);
    return c;
}

UChar32 codePointBefore(std::string_view text, std::size_t at) {
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(at);
    U8_PREV(bytesOf(text), 0, i, c);
    return c;
}

// The length of the code point that starts at `at` (1 for a byte that is not UTF-8).
std::size_t codePointLength(std::string_view text, std::size_t at) {
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(at);
    U8_NEXT(bytesOf(text), i, static_cast<std::int32_t>(text.size()), c);
    return static_cast<std::size_t>(i) - at;
}
#pragma GCC diagnostic pop

int breakClass(UChar32 c) { return c < 0 ? U_GCB_OTHER : u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK); }

// Whether a character boundary lies at byte `at` of `text`, when a character of the class
// "Other" stands on at least one side of it. Both ends of the text are boundaries.
bool isBoundary(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size()) return true;
    const UChar32 before = codePointBefore(text, at);
    const UChar32 after = codePointAt(text, at);
    if (before == '\r' && after == '\n') return false;
    const int beforeClass = breakClass(before);
    const int afterClass = breakClass(after);
    const auto isControl = [](int kind) { return kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF; };
    if (isControl(beforeClass) || isControl(afterClass)) return true;
    if (afterClass == U_GCB_EXTEND || afterClass == U_GCB_ZWJ || afterClass == U_GCB_SPACING_MARK) return false;
    return beforeClass != U_GCB_PREPEND;
}

// Whether text[begin, end) is made of whole characters.
bool isWhole(std::string_view text, std::size_t begin, std::size_t end) {
    return isBoundary(text, begin) && isBoundary(text, end);
}

// Whether the byte at `at` is `c` standing as a character of its own.
bool isCharacter(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c && isWhole(text, at, at + 1);
}

bool isHorizontalSpace(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

// `text` without horizontal white space at either end, a whole character at a time: a space
// that carries a combining mark is a visible character and stays.
std::string_view trimmedCharacters(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t next = begin + codePointLength(text, begin);
        if (!isHorizontalSpace(codePointAt(text, begin)) || !isWhole(text, begin, next)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const UChar32 c = codePointBefore(text, end);
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isHorizontalSpace(c) || !isWhole(text, start, end)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Removes every occurrence of one marker that stands as whole characters, left to right and
// without overlaps, from text that arrives in pieces: an occurrence is decided once the code
// point after it has arrived, and the code point before the bytes still to read is kept to
// look back at.
class MarkerRemover {
public:
    explicit MarkerRemover(std::string_view marker) : marker_(marker) {}

    void feed(std::string_view piece, std::string& out, bool last) {
        pending_.append(piece);
        const std::string_view data = pending_;
        // The marker, then up to four bytes of the code point after it.
        const std::size_t lookahead = marker_.size() + 3;
        const std::size_t decidable =
            std::max(context_, last ? data.size() : data.size() - std::min(data.size(), lookahead));
        std::size_t from = context_;
        std::size_t search = context_;
        while (true) {
            const std::size_t at = data.find(marker_, search);
            if (at == std::string_view::npos || at >= decidable) break;
            if (!isWhole(data, at, at + marker_.size())) {
                search = at + 1;
                continue;
            }
            out.append(data.substr(from, at - from));
            from = at + marker_.size();
            search = from;
        }
        const std::size_t keep = std::max(from, decidable);
        out.append(data.substr(from, keep - from));
        const std::size_t contextStart = keep - std::min<std::size_t>(keep, 4);
        pending_.erase(0, contextStart);
        context_ = keep - contextStart;
    }

private:
    std::string_view marker_;
    std::string pending_;
    std::size_t context_ = 0;  // bytes at the start of pending_ already written, kept to look back at
};

// The removal passes one after the other, as if each ran over the whole text, but fed a
// block at a time so that the text is read once and written once.
std::string removeMarkup(std::string_view text) {
    constexpr std::size_t blockSize = 64 * 1024;
    std::vector<MarkerRemover> passes;
    for (std::string_view marker : removedMarkup) passes.emplace_back(marker);
    std::string out;
    out.reserve(text.size());
    std::string block;
    std::string next;
    for (std::size_t offset = 0;; offset += blockSize) {
        const bool last = offset + blockSize >= text.size();
        block.assign(text.substr(std::min(offset, text.size()), blockSize));
        for (MarkerRemover& pass : passes) {
            next.clear();
            pass.feed(block, next, last);
            block.swap(next);
        }
        out.append(block);
        if (last) break;
    }
    return out;
}

// Replaces every "[[target]]" and "[[target|label]]" by its target, in place: the matches of
// \[\[([^\]|]+)(\|[^\]]+)?\]\] replaced by "$1", leftmost first, where a bracket or a bar
// counts only as a whole character (one carrying a mark is a character of the target). A
// backtracking regex engine retries every "[[" and rescans up to the next "]", which is
// quadratic on long runs of brackets; every match and every failed attempt here ends at the
// first "]" after its start, so skipping past that "]" after a failure keeps the scan linear
// and gives the same result. `text` may be the beginning of a longer text that ends after a
// line feed: the result is where, in the replaced text, an attempt begins that the rest could
// still complete (nothing before it can change any more), or npos when every attempt was settled.
std::size_t replaceLinks(std::string& text, bool whole) {
    const std::size_t n = text.size();
    std::size_t write = 0;
    std::size_t copied = 0;
    std::size_t searchFrom = 0;
    const auto move = [&text, &write](std::size_t from, std::size_t to) {
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to),
                  text.begin() + static_cast<std::ptrdiff_t>(write));
        write += to - from;
    };
    // Reads `text` before any byte is moved: `move` only ever writes behind the scan.
    const auto isClosing = [&text](std::size_t at) { return isCharacter(text, at, ']'); };
    std::size_t open = std::string::npos;  // the unsettled attempt's start in `text`
    while (true) {
        const std::size_t start = text.find("[[", searchFrom);
        if (start == std::string::npos) break;
        if (!isCharacter(text, start, '[') || !isCharacter(text, start + 1, '[')) {
            searchFrom = start + 1;
            continue;
        }
        const std::size_t targetBegin = start + 2;
        std::size_t targetEnd = targetBegin;
        while (targetEnd < n && !isClosing(targetEnd) && !isCharacter(text, targetEnd, '|')) ++targetEnd;
        if (targetEnd == targetBegin) {
            // Empty target: the next "[[" cannot begin before the "]" or "|" seen here.
            searchFrom = start + 1;
            continue;
        }
        if (targetEnd == n) {  // no "]" follows, so nothing further can match
            if (!whole) open = start;
            break;
        }
        std::size_t closing = targetEnd;  // the first "]" after the target
        bool labelOK = true;
        if (text[targetEnd] == '|') {
            closing = targetEnd + 1;
            while (closing < n && !isClosing(closing)) ++closing;
            if (closing == n) {
                if (!whole) open = start;
                break;
            }
            labelOK = closing > targetEnd + 1;
        }
        if (labelOK && isClosing(closing + 1)) {
            move(copied, start);
            move(targetBegin, targetEnd);
            copied = closing + 2;
            searchFrom = copied;
        } else {
            // Every start before `closing` meets the same "]" and fails the same way.
            searchFrom = closing + 1;
        }
    }
    const std::size_t openInOutput = open == std::string::npos ? open : write + (open - copied);
    move(copied, n);
    text.resize(write);
    return openInOutput;
}


// The first line, split at lone line feeds (a CR LF pair is one character and stays
// inside its line), that is not empty once trimmed of horizontal whitespace. With
// `LineEnd::Required` a last line without its line feed does not count.
enum class LineEnd { Required, Optional };
std::optional<std::string_view> firstNonEmptyLine(std::string_view text, LineEnd end) {
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t at = lineStart;
        while (true) {
            at = text.find('\n', at);
            if (at == std::string_view::npos || at == 0 || text[at - 1] != '\r') break;
            ++at;
        }
        const std::size_t lineEnd = at == std::string_view::npos ? text.size() : at;
        if (at == std::string_view::npos && end == LineEnd::Required) break;
        std::string_view line = trimmedCharacters(text.substr(lineStart, lineEnd - lineStart));
        if (!line.empty()) return line;
        if (at == std::string_view::npos) break;
        lineStart = at + 1;
    }
    return std::nullopt;
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
using UTextHandle = std::unique_ptr<UText, UTextCloser>;

UTextHandle openUTF8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* opened = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return nullptr;
    return UTextHandle(opened);
}

std::unique_ptr<icu::BreakIterator> characterBreaks(UText* text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) return nullptr;
    breaks->setText(text, status);
    if (U_FAILURE(status)) return nullptr;
    return breaks;
}

// Where the first user-perceived character that is a sentence terminator ends. Candidates
// are found by their bytes and kept only when they form a whole character on their own
// (a "!" carrying a combining mark is another character).
std::optional<std::size_t> endOfFirstTerminator(std::string_view line) {
    UTextHandle text;
    std::unique_ptr<icu::BreakIterator> breaks;
    // The next occurrence of each terminator at or after `from`, refreshed only once passed,
    // so that the search stays linear.
    std::array<std::size_t, sentenceTerminators.size()> next{};
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = line.find(sentenceTerminators[i]);
    std::size_t from = 0;
    while (true) {
        std::size_t best = std::string_view::npos;
        std::size_t bestLength = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (next[i] != std::string_view::npos && next[i] < from) next[i] = line.find(sentenceTerminators[i], from);
            if (next[i] < best) {
                best = next[i];
                bestLength = sentenceTerminators[i].size();
            }
        }
        if (best == std::string_view::npos) return std::nullopt;
        if (!breaks) {
            text = openUTF8(line);
            if (!text) return std::nullopt;
            breaks = characterBreaks(text.get());
            if (!breaks) return std::nullopt;
        }
        const auto begin = static_cast<int32_t>(best);
        const auto end = static_cast<int32_t>(best + bestLength);
        if (breaks->isBoundary(begin) && breaks->following(begin) == end) return best + bestLength;
        from = best + 1;
    }
}

const icu::RegexPattern* fullStopPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("[.](\\s|$)"), 0, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

// Where the first match of "[.](\s|$)" ends, as a byte offset into `line`, taking the stop
// and the white space after it as whole characters: a stop or a space carrying a mark is
// another character, and CR LF is one character of white space.
std::optional<std::size_t> endOfFullStop(std::string_view line) {
    const icu::RegexPattern* pattern = fullStopPattern();
    if (pattern == nullptr || line.find('.') == std::string_view::npos) return std::nullopt;
    UTextHandle text = openUTF8(line);
    if (!text) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    matcher->reset(text.get());
    for (int64_t from = 0; matcher->find(from, status) && U_SUCCESS(status);) {
        const int64_t start = matcher->start64(status);
        const int64_t found = matcher->end64(status);
        if (U_FAILURE(status) || start < 0 || found <= start) return std::nullopt;
        const auto stop = static_cast<std::size_t>(start);
        auto end = static_cast<std::size_t>(found);
        if (end > stop + 1 && line[end - 1] == '\r' && end < line.size() && line[end] == '\n') ++end;
        if (isWhole(line, stop, stop + 1) && isBoundary(line, end)) return end;
        from = start + 1;
    }
    return std::nullopt;
}

// Keeps the first 139 characters and appends "…" when the text has 141 or more.
std::string limitLength(std::string_view text) {
    // Fewer bytes than the limit means fewer characters too.
    if (text.size() <= static_cast<std::size_t>(replyLengthLimit)) return std::string(text);
    UTextHandle handle = openUTF8(text);
    if (!handle) return std::string(text);
    std::unique_ptr<icu::BreakIterator> breaks = characterBreaks(handle.get());
    if (!breaks) return std::string(text);
    int32_t cut = 0;
    int count = 0;
    for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE; boundary = breaks->next()) {
        ++count;
        if (count == cutLength) cut = boundary;
        if (count > replyLengthLimit) {
            std::string out(text.substr(0, static_cast<std::size_t>(cut)));
            out.append(ellipsis);
            return out;
        }
    }
    return std::string(text);
}

}  // namespace

// Where a prefix of `text` of at least `size` bytes ends: just after a line feed, or at the
// end of the text.
std::size_t prefixEnd(std::string_view text, std::size_t size) {
    if (size >= text.size()) return text.size();
    const std::size_t lineFeed = text.find('\n', size);
    return lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
}

std::string shapeReplyText(std::string_view text) {
    // Only the first line with text matters, so the work starts on a prefix that ends at a
    // line feed and grows (doubling, so the total stays linear) until that line is settled:
    // no marker holds a line feed, so the prefix's markup is removed exactly as in the whole
    // text, and of the links only one still open at the prefix's end could change it.
    std::string plain;
    std::string_view line;
    for (std::size_t size = prefixEnd(text, 64 * 1024);; size = prefixEnd(text, 2 * size)) {
        const bool whole = size == text.size();
        plain = removeMarkup(text.substr(0, size));
        const std::size_t open = replaceLinks(plain, whole);
        const std::string_view settled = std::string_view(plain).substr(0, open);
        std::optional<std::string_view> found = firstNonEmptyLine(settled, whole ? LineEnd::Optional : LineEnd::Required);
        if (found) {
            line = *found;
            break;
        }
        if (whole) return {};
    }

    for (std::string_view marker : listMarkers) {
        if (line.starts_with(marker) && isBoundary(line, marker.size())) {
            line.remove_prefix(marker.size());
            break;
        }
    }

    if (std::optional<std::size_t> end = endOfFirstTerminator(line)) return limitLength(line.substr(0, *end));
    if (std::optional<std::size_t> end = endOfFullStop(line)) {
        return limitLength(trimmedCharacters(line.substr(0, *end)));
    }
    return limitLength(line);
}

bool isReplySettled(std::string_view text) {
    // The same prefix rule as in shapeReplyText: up to a line feed, where no marker and no
    // failed link attempt can be changed by what follows.
    const std::size_t lastLineFeed = text.rfind('\n');
    if (lastLineFeed == std::string_view::npos) return false;
    std::string plain = removeMarkup(text.substr(0, lastLineFeed + 1));
    const std::size_t open = replaceLinks(plain, false);
    return firstNonEmptyLine(std::string_view(plain).substr(0, open), LineEnd::Required).has_value();
}

std::string shortenHomePath(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = path.find('/', from);
        pieces.push_back(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    if (pieces.size() < 3 || !pieces[0].empty() || pieces[1] != "Users" || pieces[2].empty()) return std::string(path);
    std::string rest;
    for (std::size_t i = 3; i < pieces.size(); ++i) {
        if (i > 3) rest += '/';
        rest.append(pieces[i]);
    }
    return rest.empty() ? std::string("~") : "~/" + rest;
}

}  // namespace velk::notify
