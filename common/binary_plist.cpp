/*
 * Reads and writes binary property lists: a magic, the objects, a table of their offsets and a
 * trailer that says how to read the table. Decoding starts from the trailer and follows references
 * recursively from the top object, checking each offset and count against the object area before
 * reading. Encoding first numbers the whole value tree, so the reference width is known, then
 * writes the objects in number order while noting their offsets. A list of texts has its own
 * encoder, which computes all sizes up front and hands the same layout out in pieces without
 * building a tree.
 */
#include "common/binary_plist.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

namespace velk::binary_plist {

namespace {

// Property lists count time from 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978'307'200.0;
constexpr std::size_t trailerSize = 32;

// Reads width bytes, most significant first: 01 2C gives 300. It checks no bounds, so callers must
// first make sure the bytes are there, and a width above 8 would shift the leading bytes out.
std::uint64_t readBigEndian(const unsigned char* at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
}

// Writes one code point in one to four bytes; U+20AC becomes E2 82 AC. Surrogates are not checked
// here, which is why utf16() replaces lone ones before calling.
void appendUTF8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Decodes one list from a view of its bytes, which must outlive the decoder. run() sets the
// widths, the object count and the table position that the other methods depend on, so nothing
// else may be called before it.
class Decoder {
public:
    explicit Decoder(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {
        // A list may share one value among many places; what that expands to is bounded
        // by a multiple of the input, so a small damaged list cannot ask for gigabytes.
        valuesLeft_ = 8 * size_ + 1024;
        bytesLeft_ = 8 * size_ + 1024;
    }

    std::optional<PropertyValue> run() {
        // This comes first because both the magic comparison and the trailer reads below rely on
        // the length.
        if (size_ < magic.size() + trailerSize) return std::nullopt;
        if (std::memcmp(data_, magic.data(), magic.size()) != 0) return std::nullopt;
        const unsigned char* trailer = data_ + size_ - trailerSize;
        // The first six trailer bytes are not looked at. Then come two one-byte widths and three
        // eight-byte numbers: object count, top object and table offset.
        offsetWidth_ = trailer[6];
        refWidth_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        const std::uint64_t top = readBigEndian(trailer + 16, 8);
        offsetTable_ = readBigEndian(trailer + 24, 8);
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || refWidth_ < 1 || refWidth_ > 8) return std::nullopt;
        const std::uint64_t tableEnd = size_ - trailerSize;
        // From here on offsetTable_ lies between the magic and the trailer, and it serves as the
        // end of the object area in the later checks.
        if (offsetTable_ < magic.size() || offsetTable_ > tableEnd) return std::nullopt;
        // Dividing avoids a product that could overflow: with 10 bytes between table start and
        // trailer and 2-byte offsets, at most 5 objects are accepted. This keeps the table reads
        // in offsetOf() inside the data.
        if (objectCount_ == 0 || objectCount_ > (tableEnd - offsetTable_) / offsetWidth_) return std::nullopt;
        if (top >= objectCount_) return std::nullopt;
        return value(top, 0);
    }

private:
    // Where object `ref` starts; empty when the offset leaves the object area.
    std::optional<std::uint64_t> offsetOf(std::uint64_t ref) const {
        if (ref >= objectCount_) return std::nullopt;
        const std::uint64_t offset = readBigEndian(data_ + offsetTable_ + ref * offsetWidth_, offsetWidth_);
        // An accepted offset is below offsetTable_, so the marker byte at it can be read without
        // another check.
        if (offset < magic.size() || offset >= offsetTable_) return std::nullopt;
        return offset;
    }

    // The element count after a marker byte, and where the elements start.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> countAt(std::uint64_t offset) const {
        const unsigned low = data_[offset] & 0x0F;
        // A low half of 0 to 14 is the count itself; 15 says that an integer object with the count
        // follows.
        if (low != 0x0F) return std::pair{std::uint64_t{low}, offset + 1};
        if (offset + 2 > offsetTable_ || (data_[offset + 1] & 0xF0) != 0x10) return std::nullopt;
        // The low half of the integer's marker is the power of two of its width. For 5F 10 14 the
        // width is 1, the count is 20 and the elements start three bytes after the marker.
        const std::size_t width = std::size_t{1} << (data_[offset + 1] & 0x0F);
        if (width > 8 || offset + 2 + width > offsetTable_) return std::nullopt;
        return std::pair{readBigEndian(data_ + offset + 2, width), offset + 2 + width};
    }

    // Tells whether count items of the given width fit between start and the offset table. start
    // must not be beyond offsetTable_, or the subtraction would wrap. The division comes first so
    // that the product in the second line cannot overflow.
    bool fits(std::uint64_t start, std::uint64_t count, std::uint64_t width) const {
        if (width != 0 && count > (offsetTable_ - start) / width) return false;
        return start + count * width <= offsetTable_;
    }

    // Takes one value and the given number of payload bytes from the budgets. When either runs out
    // it returns false and the callers give up on the whole list.
    bool spend(std::uint64_t bytes) {
        if (valuesLeft_ == 0 || bytes > bytesLeft_) return false;
        --valuesLeft_;
        bytesLeft_ -= bytes;
        return true;
    }

    // Decodes object ref and, for containers, what it refers to. A container that refers back to
    // itself ends at the depth limit. An empty result passes up through every level, so one bad
    // object fails the whole list.
    std::optional<PropertyValue> value(std::uint64_t ref, std::size_t depth) {
        if (depth > maxDepth) return std::nullopt;
        auto offset = offsetOf(ref);
        if (!offset) return std::nullopt;
        const unsigned char marker = data_[*offset];
        const unsigned kind = marker >> 4;
        const unsigned low = marker & 0x0F;
        const std::uint64_t start = *offset + 1;
        // Charged on every visit, so an object shared by many places is paid for each time. Data
        // and text are charged again below, with their payload size.
        if (!spend(0)) return std::nullopt;

        switch (kind) {
            case 0x0:
                if (marker == 0x08) return PropertyValue(false);
                if (marker == 0x09) return PropertyValue(true);
                return std::nullopt;
            case 0x1: {
                // Widths are powers of two from 1 to 16 bytes.
                if (low > 4) return std::nullopt;
                const std::size_t width = std::size_t{1} << low;
                if (!fits(start, width, 1)) return std::nullopt;
                // Sixteen-byte integers carry the value in their low eight bytes.
                const unsigned char* at = data_ + start + (width == 16 ? 8 : 0);
                // Widths of 1, 2 and 4 are read as unsigned, so 10 C8 is 200. Only the eight-byte
                // forms can turn negative: eight FF bytes give -1.
                const std::uint64_t raw = readBigEndian(at, width == 16 ? 8 : width);
                return PropertyValue(static_cast<std::int64_t>(raw));
            }
            case 0x2: {
                if (low != 2 && low != 3) return std::nullopt;
                const std::size_t width = std::size_t{1} << low;
                if (!fits(start, width, 1)) return std::nullopt;
                const std::uint64_t raw = readBigEndian(data_ + start, width);
                if (width == 4) return PropertyValue(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw))));
                return PropertyValue(std::bit_cast<double>(raw));
            }
            case 0x3: {
                if (marker != 0x33 || !fits(start, 8, 1)) return std::nullopt;
                // Zero here is the reference date itself and becomes 978307200 seconds since 1970.
                const double sinceReference = std::bit_cast<double>(readBigEndian(data_ + start, 8));
                return PropertyValue(Date{sinceReference + referenceDateOffset});
            }
            case 0x4:
            case 0x5:
            case 0x6: {
                auto counted = countAt(*offset);
                if (!counted) return std::nullopt;
                const auto [count, at] = *counted;
                const std::uint64_t width = kind == 0x6 ? 2 : 1;
                // fits() has to come before spend(): once the count is known to fit, count * width
                // cannot overflow. For UTF-16 the count is in units of two bytes.
                if (!fits(at, count, width) || !spend(count * width)) return std::nullopt;
                const char* first = reinterpret_cast<const char*>(data_ + at);
                if (kind == 0x4) return PropertyValue(Bytes(data_ + at, data_ + at + count));
                if (kind == 0x5) return PropertyValue(std::string(first, count));
                return PropertyValue(utf16(data_ + at, count));
            }
            case 0xA: {
                auto counted = countAt(*offset);
                if (!counted) return std::nullopt;
                const auto [count, at] = *counted;
                // Checked before the reserve, so the memory asked for stays in proportion to the
                // bytes that are really there.
                if (!fits(at, count, refWidth_)) return std::nullopt;
                PropertyArray array;
                array.reserve(count);
                for (std::uint64_t i = 0; i < count; ++i) {
                    const std::uint64_t element = readBigEndian(data_ + at + i * refWidth_, refWidth_);
                    // Skipped elements leave no gap, so later ones move down: a list of 1, null, 2
                    // decodes to two elements.
                    if (isUnknownKind(element)) continue;
                    auto decoded = value(element, depth + 1);
                    if (!decoded) return std::nullopt;
                    array.push_back(std::move(*decoded));
                }
                return PropertyValue(std::move(array));
            }
            case 0xD: {
                auto counted = countAt(*offset);
                if (!counted) return std::nullopt;
                const auto [count, at] = *counted;
                // The count is of pairs, so there are twice as many references; the first test
                // keeps count * 2 from wrapping.
                if (count > std::numeric_limits<std::uint64_t>::max() / 2 || !fits(at, count * 2, refWidth_)) return std::nullopt;
                PropertyDictionary dictionary;
                for (std::uint64_t i = 0; i < count; ++i) {
                    const std::uint64_t keyRef = readBigEndian(data_ + at + i * refWidth_, refWidth_);
                    // All key references come before all value references. With two pairs the
                    // order is key 0, key 1, value 0, value 1, so the value for i = 1 is the
                    // fourth reference.
                    const std::uint64_t valueRef = readBigEndian(data_ + at + (count + i) * refWidth_, refWidth_);
                    auto key = value(keyRef, depth + 1);
                    // Keys must be texts. This is tested before the value is looked at, so a bad
                    // key fails the list even if its value would be skipped.
                    if (!key || !key->get<std::string>()) return std::nullopt;
                    if (isUnknownKind(valueRef)) continue;
                    auto decoded = value(valueRef, depth + 1);
                    if (!decoded) return std::nullopt;
                    dictionary.emplace(std::move(std::get<std::string>(key->value)), std::move(*decoded));
                }
                return PropertyValue(std::move(dictionary));
            }
            default: return std::nullopt;
        }
    }

    // Null and keyed-archive UIDs are valid list values the suite has no type for.
    bool isUnknownKind(std::uint64_t ref) const {
        auto offset = offsetOf(ref);
        // A bad reference is not reported as unknown, so the caller goes on to value(), which
        // fails on it rather than skipping it.
        if (!offset) return false;
        const unsigned char marker = data_[*offset];
        return marker == 0x00 || (marker >> 4) == 0x8;
    }

    static std::string utf16(const unsigned char* at, std::uint64_t units) {
        std::string text;
        text.reserve(units);
        for (std::uint64_t i = 0; i < units; ++i) {
            char32_t unit = static_cast<char32_t>(readBigEndian(at + 2 * i, 2));
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
                const auto next = static_cast<char32_t>(readBigEndian(at + 2 * (i + 1), 2));
                if (next >= 0xDC00 && next < 0xE000) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    // The extra step of i uses up the second half.
                    appendUTF8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A surrogate still here has no partner, and UTF-8 has no form for it, so U+FFFD takes
            // its place.
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
            appendUTF8(text, unit);
        }
        return text;
    }

    const unsigned char* data_;
    std::size_t size_;
    // Values and payload bytes that may still be produced; a 100-byte list starts with 1824 of
    // each.
    std::uint64_t valuesLeft_ = 0;
    std::uint64_t bytesLeft_ = 0;
    std::size_t offsetWidth_ = 0;
    std::size_t refWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t offsetTable_ = 0;
};

// Decodes UTF-8 leniently into UTF-16 code units: an invalid byte becomes U+FFFD.
std::vector<char16_t> toUTF16(std::string_view text) {
    std::vector<char16_t> units;
    units.reserve(text.size());
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = at[i];
        // The sequence length from the lead byte's top bits; 0 marks a byte that cannot start a
        // sequence, such as a stray continuation byte.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = 0xFFFD;
        if (length == 1) {
            code = lead;
        } else if (length > 1 && i + length <= size) {
            // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
            // four.
            code = lead & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                if ((at[i + k] & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                code = (code << 6) | (at[i + k] & 0x3F);
            }
            // The smallest code point each length may carry, indexed by length. It rejects
            // overlong forms: C0 80 yields 0, below 0x80.
            constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (length == 0 || code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
                code = 0xFFFD;
                length = 0;
            }
        } else {
            length = 0;
        }
        // After a failure only one byte is passed over and the next is tried afresh, so E2 82 41
        // becomes U+FFFD, U+FFFD, 'A'.
        i += length == 0 ? 1 : length;
        if (length == 0) code = 0xFFFD;
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

void appendBigEndianTo(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The smallest of the widths 1, 2, 4 and 8 that holds the number. TextArrayEncoding uses this one
// and Encoder its own copy; the two must agree for both to produce the same layout.
std::size_t widthFor(std::uint64_t largest) {
    if (largest <= 0xFF) return 1;
    if (largest <= 0xFFFF) return 2;
    if (largest <= 0xFFFFFFFF) return 4;
    return 8;
}

// The bytes of a marker with its count: the count in the low four bits, or 0xF and the count
// as an integer object.
std::size_t markerSize(std::uint64_t count) { return count < 0x0F ? 1 : 2 + widthFor(count); }

// Must write exactly markerSize(count) bytes, since offsets are computed from that. A count of 300
// for an array gives AF 11 01 2C. 15 already needs the long form, because 0xF in the low half is
// the sign for it.
void appendMarker(std::string& out, unsigned kind, std::uint64_t count) {
    if (count < 0x0F) {
        out.push_back(static_cast<char>((kind << 4) | count));
        return;
    }
    out.push_back(static_cast<char>((kind << 4) | 0x0F));
    const std::size_t width = widthFor(count);
    out.push_back(static_cast<char>(0x10 | std::countr_zero(width)));
    appendBigEndianTo(out, count, width);
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One text object: ASCII as it stands, anything else as UTF-16.
std::size_t textSize(std::string_view text) {
    if (isASCII(text)) return markerSize(text.size()) + text.size();
    // The marker counts UTF-16 units, not UTF-8 bytes: "é" is two bytes of input but one unit, so
    // the object takes 1 + 2 = 3 bytes.
    const std::size_t units = toUTF16(text).size();
    return markerSize(units) + 2 * units;
}

// Has to stay in step with textSize(), which predicts its length; a difference would shift the
// offsets of all later texts.
void appendText(std::string& out, std::string_view text) {
    if (isASCII(text)) {
        appendMarker(out, 0x5, text.size());
        out.append(text);
        return;
    }
    const std::vector<char16_t> units = toUTF16(text);
    appendMarker(out, 0x6, units.size());
    for (char16_t unit : units) appendBigEndianTo(out, unit, 2);
}

// Encodes one value tree: number() lists the nodes, then run() writes them. Nodes hold pointers
// into the tree, so the tree must stay unchanged until run() returns. An encoder is good for one
// run, as nodes_ is not cleared and out_ is moved away.
class Encoder {
public:
    std::string run(const PropertyValue& root) {
        number(root);
        // The highest reference is the node count less one. The width must be settled before the
        // first write(), because containers write their references with it.
        refWidth_ = widthFor(nodes_.size() - 1);
        out_.append(magic);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(nodes_.size());
        for (const Node& node : nodes_) {
            offsets.push_back(out_.size());
            write(node);
        }
        const std::uint64_t tableOffset = out_.size();
        // The table starts after every object, so a width that holds its offset holds all the
        // others.
        const std::size_t offsetWidth = widthFor(tableOffset);
        for (std::uint64_t offset : offsets) appendBigEndian(offset, offsetWidth);
        out_.append(6, '\0');
        out_.push_back(static_cast<char>(offsetWidth));
        out_.push_back(static_cast<char>(refWidth_));
        appendBigEndian(nodes_.size(), 8);
        // The top object is 0, since number() gives the root the first index.
        appendBigEndian(0, 8);
        appendBigEndian(tableOffset, 8);
        return std::move(out_);
    }

private:
    struct Node {
        const PropertyValue* value = nullptr;  // null for a dictionary key
        const std::string* key = nullptr;
        std::vector<std::uint64_t> children;   // refs: an array's elements; a dictionary's keys then values
    };

    static std::size_t widthFor(std::uint64_t largest) {
        if (largest <= 0xFF) return 1;
        if (largest <= 0xFFFF) return 2;
        if (largest <= 0xFFFFFFFF) return 4;
        return 8;
    }

    // Gives the value an index and then numbers what it contains, returning the index as its
    // reference. For {a: 1, b: [2]} the root is 0, the keys are 1 and 2, the values 3 and 4, and
    // the inner 2 is 5. Equal values are not shared; each gets a node.
    std::uint64_t number(const PropertyValue& value) {
        const std::uint64_t index = nodes_.size();
        nodes_.push_back({&value, nullptr, {}});
        std::vector<std::uint64_t> children;
        if (const auto* array = value.get<PropertyArray>()) {
            children.reserve(array->size());
            for (const PropertyValue& element : *array) children.push_back(number(element));
        } else if (const auto* dictionary = value.get<PropertyDictionary>()) {
            children.reserve(dictionary->size() * 2);
            for (const auto& entry : *dictionary) {
                children.push_back(nodes_.size());
                nodes_.push_back({nullptr, &entry.first, {}});
            }
            for (const auto& entry : *dictionary) children.push_back(number(entry.second));
        }
        // Stored by index only now, because the recursive calls grow nodes_ and may move its
        // elements; a reference taken earlier could dangle.
        nodes_[index].children = std::move(children);
        return index;
    }

    void appendBigEndian(std::uint64_t value, std::size_t width) {
        for (std::size_t i = width; i-- > 0;) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }

    void marker(unsigned kind, std::uint64_t count) {
        if (count < 0x0F) {
            out_.push_back(static_cast<char>((kind << 4) | count));
            return;
        }
        out_.push_back(static_cast<char>((kind << 4) | 0x0F));
        integer(static_cast<std::int64_t>(count));
    }

    void integer(std::int64_t number) {
        const auto raw = static_cast<std::uint64_t>(number);
        // Negative numbers take all eight bytes, because the shorter widths are read back as
        // unsigned: -1 in one byte would return as 255.
        const std::size_t width = number < 0 ? 8 : widthFor(raw);
        out_.push_back(static_cast<char>(0x10 | std::countr_zero(width)));
        appendBigEndian(raw, width);
    }

    void text(const std::string& value) {
        bool ascii = true;
        for (unsigned char c : value) ascii = ascii && c < 0x80;
        if (ascii) {
            marker(0x5, value.size());
            out_.append(value);
            return;
        }
        const std::vector<char16_t> units = toUTF16(value);
        marker(0x6, units.size());
        for (char16_t unit : units) appendBigEndian(unit, 2);
    }

    // Appends one object to out_. A key node has no value to visit, so it must be handled before
    // the visitor, which dereferences node.value.
    void write(const Node& node) {
        if (node.key != nullptr) return text(*node.key);
        struct Visitor {
            Encoder& encoder;
            const Node& node;
            void operator()(const std::string& value) const { encoder.text(value); }
            void operator()(const Bytes& bytes) const {
                encoder.marker(0x4, bytes.size());
                encoder.out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            void operator()(std::int64_t number) const { encoder.integer(number); }
            void operator()(double number) const {
                // Reals are written with eight bytes, also those that were read from a four-byte
                // form.
                encoder.out_.push_back(static_cast<char>(0x23));
                encoder.appendBigEndian(std::bit_cast<std::uint64_t>(number), 8);
            }
            void operator()(bool flag) const { encoder.out_.push_back(static_cast<char>(flag ? 0x09 : 0x08)); }
            void operator()(const Date& date) const {
                encoder.out_.push_back(static_cast<char>(0x33));
                encoder.appendBigEndian(std::bit_cast<std::uint64_t>(date.secondsSince1970 - referenceDateOffset), 8);
            }
            void operator()(const PropertyArray& array) const { refs(0xA, array.size()); }
            void operator()(const PropertyDictionary& dictionary) const { refs(0xD, dictionary.size()); }
            void refs(unsigned kind, std::uint64_t count) const {
                encoder.marker(kind, count);
                // For a dictionary, count is the number of pairs while children holds twice as
                // many references, keys first, as the decoder expects.
                for (std::uint64_t child : node.children) encoder.appendBigEndian(child, encoder.refWidth_);
            }
        };
        std::visit(Visitor{*this, node}, node.value->value);
    }

    // The position in this list is the object's reference, so the order may not change between
    // numbering and writing.
    std::vector<Node> nodes_;
    std::size_t refWidth_ = 1;
    std::string out_;
};

}  // namespace

std::optional<PropertyValue> decode(std::string_view bytes) { return Decoder(bytes).run(); }

std::string encode(const PropertyValue& value) { return Encoder().run(value); }

std::string encodeTextArray(const TextList& texts) {
    const TextArrayEncoding encoding(texts);
    std::string out;
    out.reserve(encoding.size());
    // The piece taker accepts everything, so write() cannot stop early and its result needs no
    // check.
    encoding.write([&](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

// Laid out as encode() lays out an array: the array object (node 0) with its references,
// each text in order, the offset table, the trailer. The sizes come first, so the widths are
// known before anything is written.
TextArrayEncoding::TextArrayEncoding(const TextList& texts) : texts_(texts) {
    const std::uint64_t count = texts.count;
    // The array is object 0 and the texts are 1 to count, so count itself is the largest
    // reference.
    refWidth_ = widthFor(count);
    textsStart_ = magic.size() + markerSize(count) + refWidth_ * count;
    tableOffset_ = textsStart_;
    std::string scratch;
    // Walks all the texts once just to measure them. write() asks for them again, so they must be
    // the same on every call or the offsets and size() no longer match.
    for (std::size_t index = 0; index < count; ++index) tableOffset_ += textSize(texts.text(index, scratch));
    offsetWidth_ = widthFor(tableOffset_);
    // One table entry per text and one for the array, then the 32 bytes of the trailer.
    size_ = tableOffset_ + offsetWidth_ * (count + 1) + 32;
}

// Hands the encoding to take in order, and returns false as soon as take does. A piece is only
// valid during the call, since the buffer is cleared and reused after it.
bool TextArrayEncoding::write(const std::function<bool(std::string_view piece)>& take) const {
    constexpr std::size_t pieceSize = 64 * 1024;
    std::string piece;
    piece.reserve(pieceSize + 4096);
    const auto handOver = [&](bool last) {
        // Pieces go out once they reach 64 KiB, so they can be larger: a text is appended whole
        // before the size is tested. The last one may be smaller.
        if (piece.size() < pieceSize && !last) return true;
        const bool goOn = piece.empty() || take(piece);
        piece.clear();
        return goOn;
    };
    const std::size_t count = texts_.count;
    piece.append(magic);
    appendMarker(piece, 0xA, count);
    for (std::uint64_t ref = 1; ref <= count; ++ref) {
        appendBigEndianTo(piece, ref, refWidth_);
        if (!handOver(false)) return false;
    }
    std::string scratch;
    for (std::size_t index = 0; index < count; ++index) {
        appendText(piece, texts_.text(index, scratch));
        if (!handOver(false)) return false;
    }
    // The table's first entry is the array, which directly follows the magic.
    appendBigEndianTo(piece, magic.size(), offsetWidth_);
    std::uint64_t offset = textsStart_;
    for (std::size_t index = 0; index < count; ++index) {
        appendBigEndianTo(piece, offset, offsetWidth_);
        // Offsets are worked out again from the text sizes instead of being kept, which saves a
        // list of count numbers at the price of another pass over the texts.
        offset += textSize(texts_.text(index, scratch));
        if (!handOver(false)) return false;
    }
    piece.append(6, '\0');
    piece.push_back(static_cast<char>(offsetWidth_));
    piece.push_back(static_cast<char>(refWidth_));
    appendBigEndianTo(piece, count + 1, 8);
    appendBigEndianTo(piece, 0, 8);
    appendBigEndianTo(piece, tableOffset_, 8);
    return handOver(true);
}

}  // namespace velk::binary_plist
