#include "files/catalog_records.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <simdjson.h>

namespace velk::files {

namespace {

namespace dom = simdjson::dom;
namespace ondemand = simdjson::ondemand;

// How deep a piece may nest so that the whole answer stays within the JSON reader's limit
// (simdjson's 1024): a record sits in the top-level object and in "files".
constexpr std::size_t answerDepth = simdjson::DEFAULT_MAX_DEPTH;
constexpr std::size_t recordDepth = answerDepth - 2;

// Records are parsed together, as one array, once this many bytes of them are complete.
constexpr std::size_t batchBytes = 256 * 1024;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether an error is one of a value rather than of the document's shape: a string the
// reader cannot unescape (a lone surrogate) or a number it cannot hold.
bool isValueFault(simdjson::error_code error) {
    return error == simdjson::STRING_ERROR || error == simdjson::NUMBER_ERROR;
}

// The raw text of a value, consuming it; empty when the value is broken.
std::optional<std::string_view> rawValue(ondemand::value& value) {
    ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
    std::string_view raw;
    simdjson::error_code error = simdjson::SUCCESS;
    if (type == ondemand::json_type::object) {
        ondemand::object object;
        error = value.get_object().get(object);
        if (!error) error = object.raw_json().get(raw);
    } else if (type == ondemand::json_type::array) {
        ondemand::array array;
        error = value.get_array().get(array);
        if (!error) error = array.raw_json().get(raw);
    } else {
        raw = value.raw_json_token();
    }
    if (error) return std::nullopt;
    return raw;
}

// A record the whole-record reader refused, rebuilt from the wanted members that read on
// their own. Empty when the record's own shape is broken.
std::optional<std::string> rebuiltRecord(std::string_view record, std::span<const std::string_view> members,
                                         json::Parser& check) {
    const simdjson::padded_string padded(record);
    ondemand::parser parser;
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(padded).get(document) || document.get_object().get(object)) return std::nullopt;

    std::vector<std::string_view> taken;
    std::string rebuilt = "{";
    for (auto field : object) {
        if (field.error()) return std::nullopt;
        std::string_view key;
        // A key that cannot be unescaped names no member this reader wants.
        const bool named = !field.unescaped_key().get(key);
        ondemand::value value;
        if (field.value().get(value)) return std::nullopt;
        auto raw = rawValue(value);
        if (!raw) return std::nullopt;
        if (!named || std::ranges::find(members, key) == members.end() || std::ranges::find(taken, key) != taken.end())
            continue;
        taken.push_back(*std::ranges::find(members, key));
        std::string member = "\"" + std::string(key) + "\":" + std::string(*raw);
        if (!check.parseObject("{" + member + "}")) continue;
        if (rebuilt.size() > 1) rebuilt += ',';
        rebuilt += member;
    }
    return rebuilt + "}";
}

dom::parser parserForDepth(std::size_t depth) {
    dom::parser parser;
    // Allocating for an empty document only records the depth; parsing grows the rest.
    if (parser.allocate(0, depth) != simdjson::SUCCESS) return dom::parser();
    return parser;
}

// Where the string whose body starts at or before `from` ends: the offset of its closing
// quote, or npos when it has not arrived yet. A quote counts when an even number of
// backslashes stands before it.
std::size_t closingQuote(std::string_view bytes, std::size_t from) {
    while (true) {
        const void* found = std::memchr(bytes.data() + from, '"', bytes.size() - from);
        if (!found) return std::string_view::npos;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        std::size_t backslashes = 0;
        while (bytes[quote - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

}  // namespace

// One parser per depth a piece may have, each reused for every piece of its kind.
struct CatalogRecordReader::Parsers {
    // Complete records as one array standing in for "files".
    dom::parser batch = parserForDepth(answerDepth - 1);
    // A value outside "files", or a key, as the one element of an array.
    dom::parser member = parserForDepth(answerDepth);
    // An element of "files" that is not an object, as the one element of an array.
    dom::parser element = parserForDepth(answerDepth - 1);
    // A record on its own, once its batch failed.
    dom::parser record = parserForDepth(recordDepth);
    json::Parser typedRecord{recordDepth};
    json::Parser typedMember{recordDepth};
    std::string wrapped;

    // Parses `piece` as the one element of an array; SUCCESS or the first error.
    simdjson::error_code parseWrapped(dom::parser& parser, std::string_view piece, dom::element& out) {
        wrapped.clear();
        wrapped.reserve(piece.size() + 2 + simdjson::SIMDJSON_PADDING);
        wrapped.append("[").append(piece).append("]");
        return parser.parse(wrapped.data(), wrapped.size(), false).get(out);
    }
};

CatalogRecordReader::CatalogRecordReader(std::span<const std::string_view> members, Visit visit)
    : members_(members), visit_(std::move(visit)), parsers_(std::make_unique<Parsers>()) {}

CatalogRecordReader::~CatalogRecordReader() = default;

bool CatalogRecordReader::feed(std::string_view bytes) {
    if (walk_ == RecordWalk::unreadable) return false;
    buffer_.append(bytes);
    if (!advance() || !flushRecords()) {
        fail();
        return false;
    }
    // Drops what was consumed; only the unit in progress, if any, is kept.
    const std::size_t keep = unit_ == Unit::none ? position_ : unitStart_;
    buffer_.erase(0, keep);
    position_ -= keep;
    unitStart_ -= std::min(unitStart_, keep);
    scanned_ -= std::min(scanned_, keep);
    return true;
}

RecordWalk CatalogRecordReader::finish() {
    if (walk_ == RecordWalk::unreadable) return walk_;
    ended_ = true;
    if (!advance() || !flushRecords() || unit_ != Unit::none || expect_ != Expect::end) fail();
    return walk_;
}

bool CatalogRecordReader::advance() {
    while (true) {
        if (unit_ != Unit::none) {
            if (!scanUnit()) return true;
            if (!unitDone()) return false;
            continue;
        }
        if (expect_ == Expect::byteOrderMark) {
            const std::string_view start = std::string_view(buffer_).substr(position_);
            if (start.size() < byteOrderMark.size() && !ended_ && byteOrderMark.starts_with(start)) return true;
            if (start.starts_with(byteOrderMark)) position_ += byteOrderMark.size();
            expect_ = Expect::document;
        }
        while (position_ < buffer_.size() && isSpace(buffer_[position_])) ++position_;
        if (position_ == buffer_.size()) return true;
        const char c = buffer_[position_];
        const auto startUnit = [&](Unit unit) {
            unit_ = unit;
            unitStart_ = scanned_ = position_;
            depth_ = 0;
            inString_ = false;
        };
        switch (expect_) {
            case Expect::byteOrderMark:
            case Expect::document:
                if (c != '{') return false;
                ++position_;
                expect_ = Expect::firstKey;
                break;
            case Expect::firstKey:
                if (c == '}') {
                    ++position_;
                    expect_ = Expect::end;
                    break;
                }
                [[fallthrough]];
            case Expect::key:
                if (c != '"') return false;
                startUnit(Unit::key);
                break;
            case Expect::colon:
                if (c != ':') return false;
                ++position_;
                expect_ = Expect::value;
                break;
            case Expect::value:
                if (filesNext_) {
                    filesNext_ = false;
                    if (c == '[') {
                        walk_ = RecordWalk::walked;
                        ++position_;
                        expect_ = Expect::firstElement;
                        break;
                    }
                }
                startUnit(Unit::value);
                break;
            case Expect::memberEnd:
                if (c != ',' && c != '}') return false;
                ++position_;
                expect_ = c == ',' ? Expect::key : Expect::end;
                break;
            case Expect::firstElement:
                if (c == ']') {
                    ++position_;
                    expect_ = Expect::memberEnd;
                    break;
                }
                [[fallthrough]];
            case Expect::element:
                startUnit(Unit::element);
                break;
            case Expect::elementEnd:
                if (c != ',' && c != ']') return false;
                ++position_;
                expect_ = c == ',' ? Expect::element : Expect::memberEnd;
                break;
            case Expect::end:
                return false;
        }
    }
}

// Scans the unit in progress on from where the last scan stopped; true once it is complete,
// with `position_` just past it.
bool CatalogRecordReader::scanUnit() {
    const std::string_view bytes = buffer_;
    std::size_t i = scanned_;
    const char first = bytes[unitStart_];
    if (first == '"') {
        const std::size_t quote = closingQuote(bytes, std::max(i, unitStart_ + 1));
        if (quote == std::string_view::npos) {
            scanned_ = bytes.size();
            return false;
        }
        position_ = quote + 1;
        return true;
    }
    if (first == '{' || first == '[') {
        while (i < bytes.size()) {
            if (inString_) {
                const std::size_t quote = closingQuote(bytes, i);
                if (quote == std::string_view::npos) {
                    i = bytes.size();
                    break;
                }
                inString_ = false;
                i = quote + 1;
                continue;
            }
            const char c = bytes[i++];
            if (c == '"') {
                inString_ = true;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if ((c == '}' || c == ']') && --depth_ == 0) {
                position_ = i;
                return true;
            }
        }
        scanned_ = i;
        return false;
    }
    // A number or a literal ends where white space or a structural character begins.
    while (i < bytes.size() && !isSpace(bytes[i]) && bytes[i] != ',' && bytes[i] != '}' && bytes[i] != ']') ++i;
    scanned_ = i;
    if (i == bytes.size()) return false;
    position_ = i;
    return true;
}

// Judges the unit just scanned; false when the answer is no longer readable.
bool CatalogRecordReader::unitDone() {
    const Unit unit = unit_;
    unit_ = Unit::none;
    const std::string_view piece = std::string_view(buffer_).substr(unitStart_, position_ - unitStart_);
    // Nothing where a value belongs (",]" or ":}").
    if (piece.empty()) return false;
    dom::element parsed;
    switch (unit) {
        case Unit::key: {
            std::string_view key = piece.substr(1, piece.size() - 2);
            const bool plain =
                std::ranges::all_of(key, [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
            bool named = plain;
            if (!plain) {
                const auto error = parsers_->parseWrapped(parsers_->member, piece, parsed);
                if (error && !isValueFault(error)) return false;
                // A key that cannot be unescaped names nothing this reader wants.
                named = !error && parsed.at(0).get(key) == simdjson::SUCCESS;
            }
            if (named && key == "files" && !filesSeen_) filesSeen_ = filesNext_ = true;
            expect_ = Expect::colon;
            return true;
        }
        case Unit::value: {
            const auto error = parsers_->parseWrapped(parsers_->member, piece, parsed);
            if (error && !isValueFault(error)) return false;
            expect_ = Expect::memberEnd;
            return true;
        }
        case Unit::element:
            expect_ = Expect::elementEnd;
            if (piece.front() == '{') {
                records_.emplace_back(unitStart_, position_);
                if (position_ - records_.front().first >= batchBytes) return flushRecords();
                return true;
            } else {
                walk_ = RecordWalk::notRecords;
                const auto error = parsers_->parseWrapped(parsers_->element, piece, parsed);
                return !error || isValueFault(error);
            }
        case Unit::none:
            break;
    }
    return true;
}

// Parses the complete records as one array and visits them; a batch that fails is read
// record by record, so that a value the reader cannot take costs only its own record.
bool CatalogRecordReader::flushRecords() {
    if (records_.empty()) return true;
    std::size_t total = 2 + simdjson::SIMDJSON_PADDING;
    for (const auto& [start, end] : records_) total += end - start + 1;
    batch_.clear();
    batch_.reserve(total);
    batch_ += '[';
    for (const auto& [start, end] : records_) {
        if (batch_.size() > 1) batch_ += ',';
        batch_.append(buffer_, start, end - start);
    }
    batch_ += ']';

    dom::array records;
    if (parsers_->batch.parse(batch_.data(), batch_.size(), false).get(records) == simdjson::SUCCESS) {
        if (walk_ == RecordWalk::walked) {
            for (dom::element record : records) visit_(json::Object(record.get_object().value_unsafe()));
        }
    } else {
        for (const auto& [start, end] : records_) {
            if (!readRecordAlone(std::string_view(buffer_).substr(start, end - start))) return false;
        }
    }
    records_.clear();
    return true;
}

bool CatalogRecordReader::readRecordAlone(std::string_view record) {
    if (auto whole = parsers_->typedRecord.parseObject(record)) {
        if (walk_ == RecordWalk::walked) visit_(*whole);
        return true;
    }
    dom::element ignored;
    if (!isValueFault(parsers_->record.parse(record.data(), record.size()).get(ignored))) return false;
    auto rebuilt = rebuiltRecord(record, members_, parsers_->typedMember);
    if (!rebuilt) return false;
    if (auto object = parsers_->typedRecord.parseObject(*rebuilt); object && walk_ == RecordWalk::walked) visit_(*object);
    return true;
}

}  // namespace velk::files
