#include "codecs/jpeg/jpeg_coefficient_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include <jerror.h>

namespace velmora::jpeg {

namespace {

// The size of a huge page on x86-64 and most arm64 kernels; a mapping aligned to it can be
// backed by them from its first byte.
constexpr size_t kHugePageBytes = size_t{2} << 20;
// The least array held here: its four system calls (map, two pieces of advice, unmap) cost less
// than the 64 page faults it saves. Under it, libjpeg's arrays come from the heap, whose pages a
// smaller picture reuses. Above it they were fresh every picture all the same: glibc gives the
// heap's top back once two chroma arrays of a 2 MP picture are freed, so the next picture faulted
// them in again, 4 KiB at a time.
constexpr uint64_t kLeastHeldBytes = uint64_t{256} << 10;

[[noreturn]] void Fail(j_common_ptr object, int code) {
    object->err->msg_code = code;
    (*object->err->error_exit)(object);
    // error_exit never returns (it jumps to the guarded step); should one return, stop here.
    std::abort();
}

}  // namespace

void CoefficientMemory::Attach(j_compress_ptr compressor) {
    jpeg_memory_mgr* const memory = compressor->mem;
    compressor->client_data = this;
    request_ = memory->request_virt_barray;
    realize_ = memory->realize_virt_arrays;
    access_ = memory->access_virt_barray;
    freePool_ = memory->free_pool;
    selfDestruct_ = memory->self_destruct;
    memory->request_virt_barray = Request;
    memory->realize_virt_arrays = Realize;
    memory->access_virt_barray = Access;
    memory->free_pool = FreePool;
    memory->self_destruct = SelfDestruct;
}

jvirt_barray_ptr CoefficientMemory::Request(j_common_ptr object, int pool, boolean preZero,
                                            JDIMENSION blocksPerRow, JDIMENSION rowCount,
                                            JDIMENSION maxAccess) {
    CoefficientMemory& self = Of(object);
    // Only arrays that live as long as one picture and are not small, and no more than there are
    // components; any other stays libjpeg's (a small picture's mapping would cost more system
    // calls than its faults).
    const uint64_t bytes = uint64_t{blocksPerRow} * rowCount * sizeof(JBLOCK);
    if (pool != JPOOL_IMAGE || bytes < kLeastHeldBytes || self.count_ == self.arrays_.size())
        return self.request_(object, pool, preZero, blocksPerRow, rowCount, maxAccess);
    Array& array = self.arrays_[self.count_++];
    array = Array{};
    array.blocksPerRow = blocksPerRow;
    array.rowCount = rowCount;
    // Fresh anonymous pages read as zeros, so an array asked to start zeroed needs nothing more.
    return reinterpret_cast<jvirt_barray_ptr>(&array);
}

void CoefficientMemory::Realize(j_common_ptr object) {
    CoefficientMemory& self = Of(object);
    self.realize_(object);
    for (size_t i = 0; i < self.count_; ++i) {
        Array& array = self.arrays_[i];
        if (array.mapping != nullptr) continue;
        const uint64_t rowBytes = uint64_t{array.blocksPerRow} * sizeof(JBLOCK);
        const uint64_t bytes = rowBytes * array.rowCount;
        if (bytes == 0 || bytes > SIZE_MAX - kHugePageBytes) Fail(object, JERR_OUT_OF_MEMORY);
        // Aligned to a huge page inside a mapping one huge page longer.
        const size_t mappingBytes = static_cast<size_t>(bytes) + kHugePageBytes;
        void* const mapping =
            ::mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) Fail(object, JERR_OUT_OF_MEMORY);
        array.mapping = mapping;
        array.mappingBytes = mappingBytes;
        const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
        auto* const blocks =
            reinterpret_cast<uint8_t*>((start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1});
        // Advice only: without huge pages the array works as libjpeg's would.
        ::madvise(blocks, static_cast<size_t>(bytes), MADV_HUGEPAGE);
        // The encoder writes every block, so all the pages are made present in one call: a fault
        // per page (4 KiB ones where no huge page was free, and the tail past the last whole one)
        // cost a batch of two-megapixel pictures an eighth of its CPU on a virtual machine. Older
        // kernels lack the advice, and without the memory the pages fault in as before.
        ::madvise(blocks, static_cast<size_t>(bytes), MADV_POPULATE_WRITE);
        // The row pointers go with the picture's pool, which libjpeg frees itself.
        array.rows = static_cast<JBLOCKARRAY>(
            (*object->mem->alloc_small)(object, JPOOL_IMAGE, sizeof(JBLOCKROW) * array.rowCount));
        for (JDIMENSION row = 0; row < array.rowCount; ++row)
            array.rows[row] = reinterpret_cast<JBLOCKROW>(blocks + rowBytes * row);
    }
}

JBLOCKARRAY CoefficientMemory::Access(j_common_ptr object, jvirt_barray_ptr handle, JDIMENSION first,
                                      JDIMENSION count, boolean writable) {
    CoefficientMemory& self = Of(object);
    const Array* const array = self.Find(handle);
    if (array == nullptr) return self.access_(object, handle, first, count, writable);
    if (array->rows == nullptr || first > array->rowCount || count > array->rowCount - first)
        Fail(object, JERR_BAD_VIRTUAL_ACCESS);
    return array->rows + first;
}

void CoefficientMemory::FreePool(j_common_ptr object, int pool) {
    CoefficientMemory& self = Of(object);
    if (pool == JPOOL_IMAGE) self.ReleaseAll();
    self.freePool_(object, pool);
}

void CoefficientMemory::SelfDestruct(j_common_ptr object) {
    CoefficientMemory& self = Of(object);
    self.ReleaseAll();
    self.selfDestruct_(object);
}

CoefficientMemory::Array* CoefficientMemory::Find(jvirt_barray_ptr handle) {
    for (size_t i = 0; i < count_; ++i) {
        if (reinterpret_cast<jvirt_barray_ptr>(&arrays_[i]) == handle) return &arrays_[i];
    }
    return nullptr;
}

void CoefficientMemory::ReleaseAll() {
    for (size_t i = 0; i < count_; ++i) {
        if (arrays_[i].mapping != nullptr) ::munmap(arrays_[i].mapping, arrays_[i].mappingBytes);
        arrays_[i] = Array{};
    }
    count_ = 0;
}

}  // namespace velmora::jpeg
