#include "common/json.h"

#include <cmath>
#include <limits>

namespace velk::json {

namespace dom = simdjson::dom;

namespace {

using namespace std::string_view_literals;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// What a number out of range is rewritten to before the second parse, and the text that
// stands for it in the parsed document. No reader takes that text (readText), so the
// number reads as missing under every type, and it is not null, which some readers take
// for "clear this".
constexpr std::string_view outOfRangeJSON = R"("\u0000velk:number-out-of-range")";
constexpr std::string_view outOfRangeText = "\0velk:number-out-of-range"sv;

bool readText(dom::element element, std::string_view& out) {
    return element.get(out) == simdjson::SUCCESS && out != outOfRangeText;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is exactly one number in JSON's grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberToken(std::string_view token) {
    std::size_t i = 0;
    const std::size_t n = token.size();
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < n && isDigit(token[i])) ++i;
        return i > from;
    };
    if (i < n && token[i] == '-') ++i;
    if (i < n && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// Only a number with an exponent or with more than 18 digits can leave the range of a
// double or of 64-bit integers; the others are not looked at twice.
bool mayBeOutOfRange(std::string_view token) {
    if (token.find_first_of("eE") != std::string_view::npos) return true;
    std::size_t digits = 0;
    for (char c : token) digits += isDigit(c) ? 1 : 0;
    return digits > 18;
}

// `bytes` with every well-formed number that simdjson cannot hold replaced by the marker
// text; empty when there is none (the document's fault lies elsewhere). Strings are
// stepped over, escapes included, so a number inside a text is never touched.
std::optional<std::string> withOutOfRangeNumbersMarked(std::string_view bytes) {
    dom::parser single;
    std::string out;
    std::size_t copied = 0;
    bool marked = false;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const char c = bytes[i];
        if (c == '"') {
            for (++i; i < n && bytes[i] != '"'; ++i) {
                if (bytes[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !isDigit(c)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && (isDigit(bytes[end]) || bytes[end] == '-' || bytes[end] == '+' || bytes[end] == '.' ||
                           bytes[end] == 'e' || bytes[end] == 'E')) {
            ++end;
        }
        const std::string_view token = bytes.substr(i, end - i);
        dom::element ignored;
        if (mayBeOutOfRange(token) && isNumberToken(token) &&
            single.parse(token.data(), token.size()).get(ignored) != simdjson::SUCCESS) {
            if (!marked) out.reserve(n + 64);
            out.append(bytes.substr(copied, i - copied));
            out.append(outOfRangeJSON);
            copied = end;
            marked = true;
        }
        i = end;
    }
    if (!marked) return std::nullopt;
    out.append(bytes.substr(copied));
    return out;
}

}  // namespace

std::optional<std::string_view> Value::text() const {
    std::string_view out;
    if (!readText(element_, out)) return std::nullopt;
    return out;
}

std::optional<double> Value::number() const {
    switch (element_.type()) {
        case dom::element_type::INT64: return static_cast<double>(element_.get_int64().value_unsafe());
        case dom::element_type::UINT64: return static_cast<double>(element_.get_uint64().value_unsafe());
        case dom::element_type::DOUBLE: return element_.get_double().value_unsafe();
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> Value::integer() const {
    switch (element_.type()) {
        case dom::element_type::INT64: return element_.get_int64().value_unsafe();
        case dom::element_type::UINT64: {
            std::uint64_t value = element_.get_uint64().value_unsafe();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(value);
        }
        case dom::element_type::DOUBLE: {
            double value = std::trunc(element_.get_double().value_unsafe());
            // 2^63 is exactly representable; anything at or beyond it does not fit.
            if (!(value > -9223372036854775808.0 - 1.0 && value < 9223372036854775808.0)) return std::nullopt;
            return static_cast<std::int64_t>(value);
        }
        default: return std::nullopt;
    }
}

std::optional<bool> Value::flag() const {
    bool out = false;
    if (element_.get(out) != simdjson::SUCCESS) return std::nullopt;
    return out;
}

std::optional<Object> Value::object() const {
    dom::object out;
    if (element_.get(out) != simdjson::SUCCESS) return std::nullopt;
    return Object(out);
}

std::optional<Array> Value::array() const {
    dom::array out;
    if (element_.get(out) != simdjson::SUCCESS) return std::nullopt;
    return Array(out);
}

bool Value::isNull() const { return element_.is_null(); }

std::optional<std::vector<Object>> Array::objects() const {
    std::vector<Object> out;
    out.reserve(array_.size());
    for (dom::element element : array_) {
        dom::object object;
        if (element.get(object) != simdjson::SUCCESS) return std::nullopt;
        out.emplace_back(object);
    }
    return out;
}

std::optional<std::vector<std::string_view>> Array::texts() const {
    std::vector<std::string_view> out;
    out.reserve(array_.size());
    for (dom::element element : array_) {
        std::string_view text;
        if (!readText(element, text)) return std::nullopt;
        out.push_back(text);
    }
    return out;
}

std::optional<Value> Object::member(std::string_view key) const {
    dom::element element;
    if (object_.at_key(key).get(element) != simdjson::SUCCESS) return std::nullopt;
    return Value(element);
}

std::optional<std::string_view> Object::text(std::string_view key) const {
    auto value = member(key);
    return value ? value->text() : std::nullopt;
}

std::optional<double> Object::number(std::string_view key) const {
    auto value = member(key);
    return value ? value->number() : std::nullopt;
}

std::optional<std::int64_t> Object::integer(std::string_view key) const {
    auto value = member(key);
    return value ? value->integer() : std::nullopt;
}

std::optional<bool> Object::flag(std::string_view key) const {
    auto value = member(key);
    return value ? value->flag() : std::nullopt;
}

std::optional<Object> Object::object(std::string_view key) const {
    auto value = member(key);
    return value ? value->object() : std::nullopt;
}

std::optional<Array> Object::array(std::string_view key) const {
    auto value = member(key);
    return value ? value->array() : std::nullopt;
}

std::optional<std::vector<Object>> Object::objectArray(std::string_view key) const {
    auto value = array(key);
    return value ? value->objects() : std::nullopt;
}

std::optional<std::vector<std::string_view>> Object::textArray(std::string_view key) const {
    auto value = array(key);
    return value ? value->texts() : std::nullopt;
}

Parser::Parser() : parser_(std::make_unique<dom::parser>()) {}
Parser::Parser(std::size_t maxDepth) : parser_(std::make_unique<dom::parser>()) {
    // Allocating for an empty document only records the depth; parse() grows the rest.
    if (parser_->allocate(0, maxDepth) != simdjson::SUCCESS) parser_ = std::make_unique<dom::parser>();
}
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

std::optional<Value> Parser::parse(std::string_view bytes) {
    dom::element element;
    // An empty view may carry no buffer at all; simdjson would copy from that null pointer.
    if (bytes.data() == nullptr) bytes = std::string_view("", 0);
    if (bytes.starts_with(byteOrderMark)) bytes.remove_prefix(byteOrderMark.size());
    // simdjson copies into a padded buffer itself when the input lacks the padding.
    simdjson::error_code error = parser_->parse(bytes.data(), bytes.size()).get(element);
    if (error == simdjson::NUMBER_ERROR) {
        // simdjson refuses the whole document for one number it cannot hold; such a
        // number is marked and the document read again. The parsed document keeps copies
        // of its texts, so the rewritten bytes need not outlive the parse.
        std::optional<std::string> marked = withOutOfRangeNumbersMarked(bytes);
        if (!marked) return std::nullopt;
        error = parser_->parse(marked->data(), marked->size()).get(element);
    }
    if (error != simdjson::SUCCESS) return std::nullopt;
    return Value(element);
}

std::optional<Object> Parser::parseObject(std::string_view bytes) {
    auto value = parse(bytes);
    return value ? value->object() : std::nullopt;
}

std::optional<Object> Parser::parseObject(std::string_view bytes, std::size_t spare) {
    if (bytes.data() == nullptr || spare < simdjson::SIMDJSON_PADDING) return parseObject(bytes);
    dom::element element;
    if (parser_->parse(bytes.data(), bytes.size(), false).get(element) != simdjson::SUCCESS) return std::nullopt;
    return Value(element).object();
}

std::optional<Array> Parser::parseArray(std::string_view bytes) {
    auto value = parse(bytes);
    return value ? value->array() : std::nullopt;
}

std::optional<Document> Document::parseObject(std::string_view bytes) {
    Parser parser;
    auto value = parser.parse(bytes);
    if (!value || !value->object()) return std::nullopt;
    return Document(std::move(parser), *value);
}

std::optional<Document> Document::parseArray(std::string_view bytes) {
    Parser parser;
    auto value = parser.parse(bytes);
    if (!value || !value->array()) return std::nullopt;
    return Document(std::move(parser), *value);
}

}  // namespace velk::json
