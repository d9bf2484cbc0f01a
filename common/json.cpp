#include "common/json.h"

#include <cmath>
#include <limits>

namespace velk::json {

namespace dom = simdjson::dom;

std::optional<std::string_view> Value::text() const {
    std::string_view out;
    if (element_.get(out) != simdjson::SUCCESS) return std::nullopt;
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
        if (element.get(text) != simdjson::SUCCESS) return std::nullopt;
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
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

std::optional<Value> Parser::parse(std::string_view bytes) {
    dom::element element;
    // An empty view may carry no buffer at all; simdjson would copy from that null pointer.
    if (bytes.data() == nullptr) bytes = std::string_view("", 0);
    // simdjson copies into a padded buffer itself when the input lacks the padding.
    if (parser_->parse(bytes.data(), bytes.size()).get(element) != simdjson::SUCCESS) return std::nullopt;
    return Value(element);
}

std::optional<Object> Parser::parseObject(std::string_view bytes) {
    auto value = parse(bytes);
    return value ? value->object() : std::nullopt;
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
