// Finding bytes in the text of the inputs, sixty-four bytes at a time.
// Internal to the merge.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Merge {

#if defined(__SSE2__)
// A bit per byte of the 64 bytes at `p` (all readable) that is `a` or `b`,
// the lowest bit for the first byte.
inline std::uint64_t MaskOf(const char* p, char a, char b) {
    const __m128i as = _mm_set1_epi8(a), bs = _mm_set1_epi8(b);
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, as), _mm_cmpeq_epi8(v, bs));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hits))) << (16 * k);
    }
    return mask;
}
#endif

// The bytes come from memory that no cache holds yet, and the host does not
// fetch them ahead by itself: a scan asks for them this far ahead.
constexpr long ScanAhead = 1024;  // bytes

}  // namespace Merge
