/*
 * Computes a reflected CRC-32 with eight tables, eight bytes per step and the tail bytewise.
 */
#include "vesk_digest/digest_internal.h"

void veskdgi_build_crc_tables(uint32_t t[8][256])
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    /* t[k][i] is the effect of byte i followed by k zero bytes, so p[0], with seven bytes after
       it, uses t[7]. */
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
}

static uint32_t load_le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t veskdg_crc32(uint32_t crc, const void* data, size_t len)
{
    veskdgi_ensure_initialised();
    if (len == 0)
        return crc;
    const uint32_t(*t)[256] = (const uint32_t(*)[256])veskdgi_global.crc_tables;
    const uint8_t* p = (const uint8_t*)data;
    /* Inverted here and on return, so an earlier result can be passed in to continue. */
    uint32_t c = ~crc;
    for (; len >= 8; len -= 8, p += 8) {
        const uint32_t x = c ^ load_le32(p);
        c = t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][x >> 24]
            ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; len > 0; --len, ++p)
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    return ~c;
}
