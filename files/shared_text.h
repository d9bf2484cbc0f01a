#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// An immutable text whose copies share one allocation. A catalog of a million files is
// listed, cached and handed out whole, several times over; with its texts shared a copy of
// an item costs a few counts instead of a few allocations, and a folder's identifier is
// stored once for all of its files.
namespace velk::files {

class TextArena;

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string_view text);  // NOLINT(google-explicit-constructor)
    SharedText(const char* text) : SharedText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = 0; }
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    ~SharedText();

    // A text of `size` bytes that `fill(char*)` writes in place, without a string between.
    template <typename Fill>
    static SharedText made(std::size_t size, Fill&& fill) {
        SharedText text;
        if (size > 0) fill(text.allocate(size));
        return text;
    }

    std::string_view view() const;
    operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
    operator std::string() const { return str(); }        // NOLINT(google-explicit-constructor)
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    // As std::string::substr, a copy.
    std::string substr(std::size_t position, std::size_t count = std::string_view::npos) const {
        return std::string(view().substr(position, count));
    }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

    // One overload per kind of text, so that no comparison needs a conversion to pick one.
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
    friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
    friend class TextArena;
    struct Block;
    // Makes this text's block for `size` bytes and gives where they go.
    char* allocate(std::size_t size);
    const Block* block() const;
    // The text's block, 0 for the empty text. The lowest bit marks a block in an arena,
    // which counts its texts' references for all of them.
    std::uintptr_t block_ = 0;
};

// Makes many texts that live about as long as each other (a catalog's), packed together:
// making one costs no allocation of its own, and neither copying nor dropping one touches
// its bytes, only its arena's count. The arena's memory goes once the arena and every text
// made in it are gone, so one text kept can keep them all. Not for use by several threads
// at once; the texts made are, like any SharedText.
class TextArena {
public:
    TextArena() = default;
    ~TextArena();
    TextArena(TextArena&& other) noexcept;
    TextArena& operator=(TextArena&& other) noexcept;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    SharedText make(std::string_view text);
    // As SharedText::made.
    template <typename Fill>
    SharedText made(std::size_t size, Fill&& fill) {
        SharedText text;
        if (size > 0) fill(allocate(text, size));
        return text;
    }

private:
    friend class SharedText;
    struct Shared;
    char* allocate(SharedText& text, std::size_t size);
    Shared* shared_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace velk::files

template <>
struct std::hash<velk::files::SharedText> {
    std::size_t operator()(const velk::files::SharedText& text) const noexcept {
        return std::hash<std::string_view>{}(text.view());
    }
};
