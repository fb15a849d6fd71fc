/*
 * Owns one malloc block at a time, keeping the pointer null and the size 0 whenever there is none.
 */
#include "base/byte_buffer.h"

#include <cstdlib>
#include <utility>

namespace velmora {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    // Without this test a self-move would free the very block it is about to take over.
    if (this != &other) {
        Free();
        size_ = std::exchange(other.size_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

int ByteBuffer::Allocate(uint32_t n) {
    // The old block goes first, so its bytes are lost even when the new allocation fails.
    Free();
    // malloc(0) may hand back a pointer; an empty buffer has none.
    if (n == 0) return 0;
    data_ = static_cast<uint8_t*>(std::malloc(n));
    if (data_ == nullptr) return 0;
    size_ = n;
    return 1;
}

int ByteBuffer::Free() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    return 1;
}

}  // namespace velmora
