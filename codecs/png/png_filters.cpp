#include "codecs/png/png_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELMORA_PNG_FILTERS_SSE2 1
#endif

namespace velmora::png {

namespace {

inline uint64_t Magnitude(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// The filters of one byte, given its left (a), upper (b) and upper-left (c) neighbours.
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c);
}

inline uint8_t Filtered(FilterType type, uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    switch (type) {
        case kFilterSub:
            return static_cast<uint8_t>(x - a);
        case kFilterUp:
            return static_cast<uint8_t>(x - b);
        case kFilterAverage:
            return static_cast<uint8_t>(x - ((a + b) >> 1));
        case kFilterPaeth:
            return static_cast<uint8_t>(x - PaethPredictor(a, b, c));
        case kFilterNone:
            break;
    }
    return x;
}

// Bytes [from, to) one at a time; the first `bpp` bytes have no left neighbours (zeros).
void SumPlain(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp,
              std::array<uint64_t, 5>& sums) {
    for (size_t i = from; i < to; ++i) {
        const uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const uint8_t c = i >= bpp ? prior[i - bpp] : 0;
        for (const FilterType type : {kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth})
            sums[type] += Magnitude(Filtered(type, row[i], a, prior[i], c));
    }
}

void ApplyPlain(FilterType type, const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp,
                uint8_t* out) {
    for (size_t i = from; i < to; ++i) {
        const uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const uint8_t c = i >= bpp ? prior[i - bpp] : 0;
        out[i] = Filtered(type, row[i], a, prior[i], c);
    }
}

#ifdef VELMORA_PNG_FILTERS_SSE2
// Filtering was as costly as libdeflate's compression one byte at a time; every filter is a
// function of the unfiltered neighbours only, so sixteen bytes go at once. SSE2 is part of every
// x86-64, so no run-time check is needed.
constexpr size_t kLanes = 16;

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bytes as signed values, by magnitude: min(v, -v) as unsigned bytes (128 stays 128).
inline __m128i Magnitudes(__m128i v) {
    return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

inline __m128i SumInto(__m128i sum, __m128i filtered) {
    return _mm_add_epi64(sum, _mm_sad_epu8(Magnitudes(filtered), _mm_setzero_si128()));
}

// floor((a + b) / 2): the rounding-up average less the bit it rounded.
inline __m128i FloorAverage(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// libpng's Paeth choice in 16-bit lanes: a where pa is least, else b where pb <= pc, else c.
inline __m128i PaethPredictors(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    __m128i masks[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i a16 = half == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
        const __m128i b16 = half == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
        const __m128i c16 = half == 0 ? _mm_unpacklo_epi8(c, zero) : _mm_unpackhi_epi8(c, zero);
        const __m128i bc = _mm_sub_epi16(b16, c16);
        const __m128i ac = _mm_sub_epi16(a16, c16);
        const __m128i pa = Abs16(bc);
        const __m128i pb = Abs16(ac);
        const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
        // Two masks per lane, packed below into bytes: "not a" and, of the rest, "c".
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i cOverB = _mm_cmpgt_epi16(pb, pc);
        masks[half] = _mm_packs_epi16(notA, cOverB);  // low 8 bytes notA, high 8 bytes cOverB
    }
    const __m128i notA = _mm_unpacklo_epi64(masks[0], masks[1]);
    const __m128i cOverB = _mm_unpackhi_epi64(masks[0], masks[1]);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(cOverB, c), _mm_andnot_si128(cOverB, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

std::array<uint64_t, 5> FilterMagnitudesSse2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
    std::array<uint64_t, 5> sums{};
    const size_t lead = std::min(bpp, n);
    SumPlain(row, prior, 0, lead, bpp, sums);
    __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
    size_t i = lead;
    for (; i + kLanes <= n; i += kLanes) {
        const __m128i x = Load(row + i);
        const __m128i a = Load(row + i - bpp);
        const __m128i b = Load(prior + i);
        const __m128i c = Load(prior + i - bpp);
        none = SumInto(none, x);
        sub = SumInto(sub, _mm_sub_epi8(x, a));
        up = SumInto(up, _mm_sub_epi8(x, b));
        average = SumInto(average, _mm_sub_epi8(x, FloorAverage(a, b)));
        paeth = SumInto(paeth, _mm_sub_epi8(x, PaethPredictors(a, b, c)));
    }
    const __m128i totals[5] = {none, sub, up, average, paeth};
    for (size_t type = 0; type < 5; ++type) {
        uint64_t halves[2];
        std::memcpy(halves, &totals[type], sizeof halves);
        sums[type] += halves[0] + halves[1];
    }
    SumPlain(row, prior, i, n, bpp, sums);
    return sums;
}

void ApplyFilterSse2(FilterType type, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp,
                     uint8_t* out) {
    const size_t lead = std::min(bpp, n);
    ApplyPlain(type, row, prior, 0, lead, bpp, out);
    size_t i = lead;
    for (; i + kLanes <= n; i += kLanes) {
        const __m128i x = Load(row + i);
        const __m128i a = Load(row + i - bpp);
        const __m128i b = Load(prior + i);
        __m128i filtered = x;
        switch (type) {
            case kFilterSub:
                filtered = _mm_sub_epi8(x, a);
                break;
            case kFilterUp:
                filtered = _mm_sub_epi8(x, b);
                break;
            case kFilterAverage:
                filtered = _mm_sub_epi8(x, FloorAverage(a, b));
                break;
            case kFilterPaeth:
                filtered = _mm_sub_epi8(x, PaethPredictors(a, b, Load(prior + i - bpp)));
                break;
            case kFilterNone:
                break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filtered);
    }
    ApplyPlain(type, row, prior, i, n, bpp, out);
}
#endif

}  // namespace

std::array<uint64_t, 5> FilterMagnitudes(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
#ifdef VELMORA_PNG_FILTERS_SSE2
    return FilterMagnitudesSse2(row, prior, n, bpp);
#else
    std::array<uint64_t, 5> sums{};
    SumPlain(row, prior, 0, n, bpp, sums);
    return sums;
#endif
}

void ApplyFilter(FilterType type, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp,
                 uint8_t* out) {
    if (type == kFilterNone) {
        // An empty row may come with null pointers, which memcpy must not be given.
        if (n != 0) std::memcpy(out, row, n);
        return;
    }
#ifdef VELMORA_PNG_FILTERS_SSE2
    ApplyFilterSse2(type, row, prior, n, bpp, out);
#else
    ApplyPlain(type, row, prior, 0, n, bpp, out);
#endif
}

}  // namespace velmora::png
