#include "vesk_digest/digest_internal.h"

#include <immintrin.h>

/* Only this function may use the SHA extensions: the rest of the library
 * must run on any x86-64 processor, so there is no -msha for the target. */
#define VESKDGI_SHANI __attribute__((target("sha,sse4.1,ssse3")))

/* Four rounds on the message words in m (already big-endian). */
#define ROUNDS(g, m)                                                                        \
    do {                                                                                    \
        __m128i wk = _mm_add_epi32(m, _mm_loadu_si128((const __m128i*)&veskdgi_sha256_k[4 * (g)])); \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                       \
        wk = _mm_shuffle_epi32(wk, 0x0E);                                                   \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);                                       \
    } while (0)

/* next += W[t-7..t-4]; then the sigma1 part: next becomes W[t..t+3]. */
#define SCHEDULE(next, cur, prev) \
    next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)), cur)

#define LOAD(m, i) m = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * (i))), bswap)

VESKDGI_SHANI void veskdgi_sha256_blocks_shani(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    /* The context holds A..H in order; the instructions want ABEF and CDGH
     * (lanes named from high to low). */
    const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&state[0]), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&state[4]), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i m0, m1, m2, m3;

        LOAD(m0, 0);
        ROUNDS(0, m0);
        LOAD(m1, 1);
        ROUNDS(1, m1);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        LOAD(m2, 2);
        ROUNDS(2, m2);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        LOAD(m3, 3);

#define QUAD(g, cur, next, prev)              \
    ROUNDS(g, cur);                           \
    SCHEDULE(next, cur, prev);                \
    prev = _mm_sha256msg1_epu32(prev, cur)

        QUAD(3, m3, m0, m2);
        QUAD(4, m0, m1, m3);
        QUAD(5, m1, m2, m0);
        QUAD(6, m2, m3, m1);
        QUAD(7, m3, m0, m2);
        QUAD(8, m0, m1, m3);
        QUAD(9, m1, m2, m0);
        QUAD(10, m2, m3, m1);
        QUAD(11, m3, m0, m2);
        QUAD(12, m0, m1, m3);
#undef QUAD
        ROUNDS(13, m1);
        SCHEDULE(m2, m1, m0);
        ROUNDS(14, m2);
        SCHEDULE(m3, m2, m1);
        ROUNDS(15, m3);

        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    /* Back to A..H. */
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i*)&state[0], _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i*)&state[4], _mm_alignr_epi8(dchg, feba, 8));
}
