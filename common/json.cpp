#include "common/json.h"

#include <cmath>
#include <limits>

namespace velk::json {

namespace dom = simdjson::dom;

namespace {

using namespace std::string_view_literals;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// What a value the parser cannot hold (a number out of range, a text with a lone surrogate
// escape) is rewritten to before the second parse, and the text that stands for it in the
// parsed document. No reader takes that text (readText), so the value reads as missing
// under every type, and it is not null, which some readers take for "clear this".
constexpr std::string_view unreadableJSON = R"("\u0000velk:unreadable-value")";
constexpr std::string_view unreadableText = "\0velk:unreadable-value"sv;

bool readText(dom::element element, std::string_view& out) {
    return element.get(out) == simdjson::SUCCESS && out != unreadableText;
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of the "\uXXXX" escape at `at`, or -1 when there is none there.
int escapedCodeUnit(std::string_view bytes, std::size_t at) {
    if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexValue(bytes[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Whether the string token's contents (between its quotes) escape a surrogate that has no
// partner: valid JSON, which no UTF-8 reader can hold.
bool holdsLoneSurrogate(std::string_view contents) {
    const auto isHigh = [](int unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    const auto isLow = [](int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (contents[i] != '\\') continue;
        const int unit = escapedCodeUnit(contents, i);
        if (unit < 0) {
            ++i;  // another escape: its character is never a quote or a backslash to look at
            continue;
        }
        if (isLow(unit)) return true;
        if (isHigh(unit)) {
            if (!isLow(escapedCodeUnit(contents, i + 6))) return true;
            i += 6;
        }
        i += 5;
    }
    return false;
}

// `bytes` with every well-formed value that simdjson cannot hold (a number out of the range
// of a double or of 64 bits, a text escaping a lone surrogate) replaced by the marker text;
// empty when there is none (the document's fault lies elsewhere). Strings are stepped over,
// escapes included, so a number inside a text is never touched.
std::optional<std::string> withUnreadableValuesMarked(std::string_view bytes) {
    dom::parser single;
    std::string out;
    std::size_t copied = 0;
    bool marked = false;
    const auto mark = [&](std::size_t from, std::size_t to) {
        if (!marked) out.reserve(bytes.size() + 64);
        out.append(bytes.substr(copied, from - copied));
        out.append(unreadableJSON);
        copied = to;
        marked = true;
    };
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const char c = bytes[i];
        if (c == '"') {
            const std::size_t open = i;
            for (++i; i < n && bytes[i] != '"'; ++i) {
                if (bytes[i] == '\\') ++i;
            }
            ++i;
            if (i <= n && holdsLoneSurrogate(bytes.substr(open + 1, i - open - 2))) mark(open, i);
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
            mark(i, end);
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
    if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR) {
        // simdjson refuses the whole document for one number or text it cannot hold; such
        // values are marked and the document read again, so that only a reader of that very
        // member finds it missing. The parsed document keeps copies of its texts, so the
        // rewritten bytes need not outlive the parse.
        std::optional<std::string> marked = withUnreadableValuesMarked(bytes);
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
