#include "image/rgb_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_SWAP_SSSE3 1
#endif

namespace velmora {

namespace {

void CopySwappingRedBluePlain(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        out[3 * i] = in[3 * i + 2];
        out[3 * i + 1] = in[3 * i + 1];
        out[3 * i + 2] = in[3 * i];
    }
}

#ifdef VELMORA_SWAP_SSSE3
// A byte at a time this loop was a tenth of a batch's time; one shuffle turns five pixels. Each
// step reads and writes 16 bytes but advances 15, so the 16th byte (the next pixel's first) is
// written again, correctly, by the next step or by the plain tail.
__attribute__((target("ssse3"))) void CopySwappingRedBlueSsse3(const uint8_t* in, uint8_t* out,
                                                               size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    // 3 * (i + 6) >= 3 * i + 16: the step's 16 bytes lie inside both rows.
    for (; i + 6 <= pixels; i += 5) {
        const __m128i five = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(five, order));
    }
    CopySwappingRedBluePlain(in + 3 * i, out + 3 * i, pixels - i);
}
#endif

}  // namespace

void CopySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
#ifdef VELMORA_SWAP_SSSE3
    static const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
    if (ssse3) {
        CopySwappingRedBlueSsse3(in, out, pixels);
        return;
    }
#endif
    CopySwappingRedBluePlain(in, out, pixels);
}

}  // namespace velmora
