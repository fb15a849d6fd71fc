#pragma once

#include <cstdint>
#include <span>

#include "base/mapped_temp_store.h"

namespace velmora {

// Working bytes of one read (a raster, compressed data, a row pair) in a mapped temporary file,
// deleted when the holder goes, on every path.
class ScratchStore {
  public:
    ScratchStore() = default;
    ~ScratchStore() { store_.Release(true); }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    // 0 when the store cannot be made (no space, no temporary folder); nothing is left then.
    int Create(uint32_t size) { return store_.Create(size, "PXLSTORE"); }
    uint8_t* View() const { return store_.View(); }
    uint32_t Size() const { return store_.Size(); }
    std::span<uint8_t> Bytes() const { return {store_.View(), store_.Size()}; }
    // Why the last Create failed.
    const Status& Failure() const { return store_.Failure(); }

  private:
    MappedTempStore store_;
};

}  // namespace velmora
