/*
 * Packs a line's separate red, green and blue planes into R,G,B triples. InterleavePlanes chooses
 * the path: on x86 processors with SSSE3, InterleaveSsse3 handles blocks of sixteen pixels and
 * hands the rest to InterleavePlain, which does the whole line elsewhere. Both paths write the
 * same 3 * pixels bytes, so a change to the byte order must be made in both.
 */
#include "codecs/pcx/pcx_planes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set by architecture, not by compiler flags: the target attribute lets a baseline build contain
// the SSSE3 code, so it may run only behind the run-time check.
#define VELMORA_PLANES_SSSE3 1
#endif

namespace velmora {

namespace {

void InterleavePlain(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* row,
                     size_t pixels) {
    for (size_t j = 0; j < pixels; ++j) {
        row[3 * j] = red[j];
        row[3 * j + 1] = green[j];
        row[3 * j + 2] = blue[j];
    }
}

#ifdef VELMORA_PLANES_SSSE3
// A byte at a time this was about a twentieth of a 24-bit PCX to BMP conversion; sixteen pixels
// take nine shuffles here. Each output vector takes its bytes from the three planes' vectors
// through a shuffle of each (-1 lanes give zero), joined with or.
__attribute__((target("ssse3"))) void InterleaveSsse3(const uint8_t* red, const uint8_t* green,
                                                      const uint8_t* blue, uint8_t* row, size_t pixels) {
    // Byte n of the 48 output bytes is channel n % 3 of pixel n / 3: byte 16, the first of the
    // second vector, is green of pixel 5, so g1 starts with 5. In each lane exactly one of the
    // three masks has an index, so the or never mixes channels.
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i b2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    size_t j = 0;
    for (; j + 16 <= pixels; j += 16) {
        // Unaligned loads, since the planes lie bytesPerLine apart, which need not be a multiple
        // of 16.
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j));
        uint8_t* const out = row + 3 * j;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r0), _mm_shuffle_epi8(g, g0)),
                                      _mm_shuffle_epi8(b, b0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r1), _mm_shuffle_epi8(g, g1)),
                                      _mm_shuffle_epi8(b, b1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r2), _mm_shuffle_epi8(g, g2)),
                                      _mm_shuffle_epi8(b, b2)));
    }
    // The last 0 to 15 pixels: of 40, two blocks take 32 and this writes 8 from row + 96.
    InterleavePlain(red + j, green + j, blue + j, row + 3 * j, pixels - j);
}
#endif

}  // namespace

void InterleavePlanes(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* row,
                      size_t pixels) {
#ifdef VELMORA_PLANES_SSSE3
    // Asked once, at the first call; later lines reuse the answer.
    static const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
    if (ssse3) {
        InterleaveSsse3(red, green, blue, row, pixels);
        return;
    }
#endif
    InterleavePlain(red, green, blue, row, pixels);
}

}  // namespace velmora
