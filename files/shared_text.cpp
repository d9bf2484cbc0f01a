#include "files/shared_text.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>

namespace velk::files {

// Laid out as the header, the length again as a size_t when it does not fit in 32 bits,
// then the bytes.
struct SharedText::Block {
    static constexpr std::uint32_t longText = std::numeric_limits<std::uint32_t>::max();

    std::atomic<std::uint32_t> references{1};
    std::uint32_t shortSize = 0;

    std::size_t size() const {
        if (shortSize != longText) return shortSize;
        std::size_t size = 0;
        std::memcpy(&size, reinterpret_cast<const char*>(this + 1), sizeof size);
        return size;
    }
    const char* bytes() const {
        return reinterpret_cast<const char*>(this + 1) + (shortSize == longText ? sizeof(std::size_t) : 0);
    }
};

SharedText::SharedText(std::string_view text) {
    if (!text.empty()) std::memcpy(allocate(text.size()), text.data(), text.size());
}

char* SharedText::allocate(std::size_t size) {
    const bool isLong = size >= Block::longText;
    const std::size_t extra = isLong ? sizeof(std::size_t) : 0;
    void* memory = ::operator new(sizeof(Block) + extra + size);
    block_ = new (memory) Block;
    block_->shortSize = isLong ? Block::longText : static_cast<std::uint32_t>(size);
    char* start = reinterpret_cast<char*>(block_ + 1);
    if (isLong) std::memcpy(start, &size, sizeof size);
    return start + extra;
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
    if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(block_, copy.block_);
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
}

SharedText::~SharedText() {
    if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
}

std::string_view SharedText::view() const {
    if (!block_) return {};
    return {block_->bytes(), block_->size()};
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace velk::files
