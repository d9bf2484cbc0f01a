#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

// Typed reading of JSON from outside. A member of another JSON type than the one asked
// for counts as missing; an array is usable only when every element has the expected
// type; a document whose top level is not what the reader needs is no answer. A document
// is judged only by the members a reader takes: a number too large for a double or, as an
// integer, for 64 bits, and a text escaping a lone surrogate ("\ud800"), are valid JSON and
// read as missing, wherever they stand, and a UTF-8 byte-order mark before the document is
// passed over. Views
// (Value, Object, Array) are valid while the Document or Parser they came from lives and
// has not parsed anything else.
namespace velk::json {

class Object;
class Array;

class Value {
public:
    explicit Value(simdjson::dom::element element) : element_(element) {}

    std::optional<std::string_view> text() const;
    // Any JSON number.
    std::optional<double> number() const;
    // A JSON number with its fraction dropped; empty when it does not fit in 64 bits.
    std::optional<std::int64_t> integer() const;
    // JSON true or false only.
    std::optional<bool> flag() const;
    std::optional<Object> object() const;
    std::optional<Array> array() const;
    bool isNull() const;

private:
    simdjson::dom::element element_;
};

class Array {
public:
    explicit Array(simdjson::dom::array array) : array_(array) {}

    std::size_t size() const { return array_.size(); }
    // Each of these is empty unless every element has the type.
    std::optional<std::vector<Object>> objects() const;
    std::optional<std::vector<std::string_view>> texts() const;

    // Walks the elements in order.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (simdjson::dom::element element : array_) visit(Value(element));
    }

    // Visits the elements in one pass while each is an object; returns false at the first
    // element that is not, so a reader can drop what it built (the whole array is unusable).
    template <typename Visit>
    bool forEachObject(Visit&& visit) const;

private:
    simdjson::dom::array array_;
};

class Object {
public:
    explicit Object(simdjson::dom::object object) : object_(object) {}

    std::optional<Value> member(std::string_view key) const;
    std::optional<std::string_view> text(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<bool> flag(std::string_view key) const;
    std::optional<Object> object(std::string_view key) const;
    std::optional<Array> array(std::string_view key) const;
    // Arrays whose every element is an object, resp. a text; otherwise empty.
    std::optional<std::vector<Object>> objectArray(std::string_view key) const;
    std::optional<std::vector<std::string_view>> textArray(std::string_view key) const;

    template <typename Visit>
    void forEachMember(Visit&& visit) const {
        for (auto field : object_) visit(field.key, Value(field.value));
    }

private:
    simdjson::dom::object object_;
};

template <typename Visit>
bool Array::forEachObject(Visit&& visit) const {
    for (simdjson::dom::element element : array_) {
        simdjson::dom::object object;
        if (element.get(object) != simdjson::SUCCESS) return false;
        visit(Object(object));
    }
    return true;
}

// A reusable parser: each parse invalidates the views of the one before. Use one per
// thread for many small documents (stream lines).
class Parser {
public:
    Parser();
    // For documents nested at most `maxDepth` arrays and objects deep (1024 by default): a
    // reader of one piece of a larger document gives it what is left of the whole's depth.
    explicit Parser(std::size_t maxDepth);
    ~Parser();
    Parser(Parser&&) noexcept;
    Parser& operator=(Parser&&) noexcept;

    // Empty when the bytes are not JSON (invalid UTF-8 included) or the top level is not an object.
    std::optional<Object> parseObject(std::string_view bytes);
    std::optional<Array> parseArray(std::string_view bytes);
    std::optional<Value> parse(std::string_view bytes);
    // The same for bytes followed by `spare` allocated bytes the parser may read past their
    // end (a string's capacity beyond its size): with enough of them the bytes are read in
    // place instead of copied first, which for a large document saves its size in memory.
    std::optional<Object> parseObject(std::string_view bytes, std::size_t spare);

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
};

// A parsed document that owns its memory.
class Document {
public:
    static std::optional<Document> parseObject(std::string_view bytes);
    static std::optional<Document> parseArray(std::string_view bytes);

    Value root() const { return root_; }
    Object object() const { return *root_.object(); }  // for a document from parseObject
    Array array() const { return *root_.array(); }     // for a document from parseArray

private:
    Document(Parser parser, Value root) : parser_(std::move(parser)), root_(root) {}
    Parser parser_;
    Value root_;
};

}  // namespace velk::json
