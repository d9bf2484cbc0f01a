/*
 * Implements a counted immutable text and the arena that packs many of them into large chunks. A
 * text is one tagged word: zero for empty, a block address for a text with its own count, or a
 * block address with the lowest bit set for one in an arena. Copying and destroying branch on that
 * bit and adjust either the block's count or the arena's shared one. The arena itself holds one
 * reference, so its chunks are freed when it and its last text have gone, in whichever order.
 */
#include "files/shared_text.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

namespace velk::files {

namespace {

// Free to use as a mark because blocks are aligned to more than one byte, so a real block address
// has this bit clear.
constexpr std::uintptr_t inArena = 1;
// An arena's chunks are aligned to their size, so a text finds its chunk, and the chunk its
// arena, from the text's address alone.
constexpr std::size_t chunkSize = 64 * 1024;
// Longer texts get blocks of their own.
constexpr std::size_t longestArenaText = 2 * 1024;

}  // namespace

// Laid out as the header, the length again as a size_t when it does not fit in 32 bits,
// then the bytes. A block in an arena keeps no count of its own.
struct SharedText::Block {
    static constexpr std::uint32_t longText = std::numeric_limits<std::uint32_t>::max();

    std::atomic<std::uint32_t> references{1};
    std::uint32_t shortSize = 0;

    std::size_t size() const {
        // The largest 32-bit value is the marker itself, so a text of exactly that length is
        // stored the long way too; allocate() tests with >= for this reason.
        if (shortSize != longText) return shortSize;
        std::size_t size = 0;
        // Copied out bytewise because the header's alignment need not suit a size_t.
        std::memcpy(&size, reinterpret_cast<const char*>(this + 1), sizeof size);
        return size;
    }
    const char* bytes() const {
        return reinterpret_cast<const char*>(this + 1) + (shortSize == longText ? sizeof(std::size_t) : 0);
    }
};

// One count for the arena itself and every text made in it, and the chunks they lie in.
struct TextArena::Shared {
    std::atomic<std::size_t> references{1};
    std::vector<void*> chunks;

    ~Shared() {
        for (void* chunk : chunks) ::operator delete(chunk, std::align_val_t(chunkSize));
    }
    void release() {
        // Acquire-release ordering makes what other threads did with the texts happen before the
        // thread that drops the last reference frees the chunks.
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // The arena of a text whose block lies in one of its chunks.
    static Shared& of(std::uintptr_t block) {
        // Clearing the low 16 bits gives the chunk's start, where allocate() put the arena
        // pointer: 0x5234A9 becomes 0x520000. The mark bit is cleared along with them, so a tagged
        // address can be passed as it is.
        return **reinterpret_cast<Shared* const*>(block & ~static_cast<std::uintptr_t>(chunkSize - 1));
    }
};

SharedText::SharedText(std::string_view text) {
    if (!text.empty()) std::memcpy(allocate(text.size()), text.data(), text.size());
}

char* SharedText::allocate(std::size_t size) {
    const bool isLong = size >= Block::longText;
    const std::size_t extra = isLong ? sizeof(std::size_t) : 0;
    void* memory = ::operator new(sizeof(Block) + extra + size);
    Block* made = new (memory) Block;
    made->shortSize = isLong ? Block::longText : static_cast<std::uint32_t>(size);
    block_ = reinterpret_cast<std::uintptr_t>(made);
    char* start = reinterpret_cast<char*>(made + 1);
    if (isLong) std::memcpy(start, &size, sizeof size);
    return start + extra;
}

const SharedText::Block* SharedText::block() const { return reinterpret_cast<const Block*>(block_ & ~inArena); }

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
    // Relaxed is enough, as `other` already holds a reference and the count cannot reach zero
    // meanwhile.
    if (block_ & inArena) TextArena::Shared::of(block_).references.fetch_add(1, std::memory_order_relaxed);
    else if (block_) reinterpret_cast<Block*>(block_)->references.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    // The copy takes its reference before the old block is dropped by its destructor, so assigning
    // a text to itself is harmless.
    SharedText copy(other);
    std::swap(block_, copy.block_);
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    // The old block moves into `other` and is released when that is destroyed or loses it.
    std::swap(block_, other.block_);
    return *this;
}

SharedText::~SharedText() {
    if (block_ & inArena) {
        TextArena::Shared::of(block_).release();
        return;
    }
    auto* own = reinterpret_cast<Block*>(block_);
    if (own && own->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        own->~Block();
        ::operator delete(own);
    }
}

std::string_view SharedText::view() const {
    if (!block_) return {};
    const Block* text = block();
    return {text->bytes(), text->size()};
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

TextArena::~TextArena() {
    if (shared_) shared_->release();
}

TextArena::TextArena(TextArena&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)),
      next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
    // Takes the old state and releases it on return, leaving this arena empty for the swaps, so
    // `other` ends up empty.
    TextArena gone(std::move(*this));
    std::swap(shared_, other.shared_);
    std::swap(next_, other.next_);
    std::swap(end_, other.end_);
    return *this;
}

SharedText TextArena::make(std::string_view text) {
    return made(text.size(), [&](char* out) { std::memcpy(out, text.data(), text.size()); });
}

char* TextArena::allocate(SharedText& text, std::size_t size) {
    // Such a text holds no reference to the arena and does not keep its chunks alive.
    if (size > longestArenaText) return text.allocate(size);
    using Block = SharedText::Block;
    constexpr std::size_t alignment = alignof(Block);
    // Rounds up so that the next header is aligned: with an 8-byte header aligned to 4, 5 bytes of
    // text need 13 and take 16.
    const std::size_t needed = (sizeof(Block) + size + alignment - 1) / alignment * alignment;
    if (!shared_) shared_ = new Shared;
    // A new arena has both pointers null, so the room is 0 and the first text gets a chunk.
    if (static_cast<std::size_t>(end_ - next_) < needed) {
        // Room is made in the list first, so that push_back cannot throw and leak the chunk just
        // allocated.
        shared_->chunks.reserve(shared_->chunks.size() + 1);
        void* chunk = ::operator new(chunkSize, std::align_val_t(chunkSize));
        shared_->chunks.push_back(chunk);
        *static_cast<Shared**>(chunk) = shared_;
        next_ = static_cast<char*>(chunk) + alignment * ((sizeof(Shared*) + alignment - 1) / alignment);
        end_ = static_cast<char*>(chunk) + chunkSize;
    }
    Block* made = new (next_) Block;
    // This block's own count is unused; the reference is taken on the arena below.
    made->references.store(0, std::memory_order_relaxed);
    made->shortSize = static_cast<std::uint32_t>(size);
    next_ += needed;
    shared_->references.fetch_add(1, std::memory_order_relaxed);
    text.block_ = reinterpret_cast<std::uintptr_t>(made) | inArena;
    return reinterpret_cast<char*>(made + 1);
}

}  // namespace velk::files
