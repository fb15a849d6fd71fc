#pragma once

#include <cstdint>
#include <span>

namespace velmora {

// A heap block from malloc with its size; the bytes are not initialised.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ~ByteBuffer() { Free(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;

    // On failure the buffer is empty.
    int Allocate(uint32_t n);
    int Free();
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    uint32_t Size() const { return size_; }
    std::span<uint8_t> Bytes() { return {data_, size_}; }
    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

  private:
    uint32_t size_ = 0;
    uint8_t* data_ = nullptr;
};

}  // namespace velmora
