#pragma once

// Private to codecs/jpeg, like jpeg_errors.h: libjpeg's types stay out of every other header.

#include <array>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace velmora::jpeg {

// The whole-picture coefficient arrays an encoder keeps for optimised Huffman coding or
// progressive scans (the picture's size again), placed in memory the kernel may back with 2 MiB
// pages. libjpeg writes every block once and reads it twice; in 4 KiB pages that is a page fault
// and a TLB miss per page, which on a virtual machine cost about as much as the encoding (a
// 24-megapixel picture: about half of the encoder's CPU). The arrays hold the same bytes as
// libjpeg's own, so the file is unchanged.
class CoefficientMemory {
  public:
    CoefficientMemory() = default;
    ~CoefficientMemory() { ReleaseAll(); }
    CoefficientMemory(const CoefficientMemory&) = delete;
    CoefficientMemory& operator=(const CoefficientMemory&) = delete;

    // Takes over `compressor`'s coefficient arrays; after jpeg_CreateCompress, before
    // jpeg_start_compress, and the holder outlives the compressor. Uses its client_data.
    void Attach(j_compress_ptr compressor);

  private:
    struct Array {
        // Filled when libjpeg realizes its arrays.
        JBLOCKARRAY rows = nullptr;
        JDIMENSION blocksPerRow = 0;
        JDIMENSION rowCount = 0;
        void* mapping = nullptr;
        size_t mappingBytes = 0;
    };

    static jvirt_barray_ptr Request(j_common_ptr object, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                    JDIMENSION rowCount, JDIMENSION maxAccess);
    static void Realize(j_common_ptr object);
    static JBLOCKARRAY Access(j_common_ptr object, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count,
                              boolean writable);
    static void FreePool(j_common_ptr object, int pool);
    static void SelfDestruct(j_common_ptr object);
    static CoefficientMemory& Of(j_common_ptr object) {
        return *static_cast<CoefficientMemory*>(object->client_data);
    }
    Array* Find(jvirt_barray_ptr array);
    void ReleaseAll();

    // One array per component at most.
    std::array<Array, MAX_COMPONENTS> arrays_{};
    size_t count_ = 0;
    // libjpeg's own methods, for everything else.
    decltype(jpeg_memory_mgr::request_virt_barray) request_ = nullptr;
    decltype(jpeg_memory_mgr::realize_virt_arrays) realize_ = nullptr;
    decltype(jpeg_memory_mgr::access_virt_barray) access_ = nullptr;
    decltype(jpeg_memory_mgr::free_pool) freePool_ = nullptr;
    decltype(jpeg_memory_mgr::self_destruct) selfDestruct_ = nullptr;
};

}  // namespace velmora::jpeg
