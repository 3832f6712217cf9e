/*
 * Streams SHA-256 over input of any split: init sets the state, update compresses whole blocks and
 * keeps the rest in the context, final pads and writes 32 bytes. The block routine comes from the
 * process-wide state, so each step ensures initialisation first.
 */
#include "vesk_digest/digest_internal.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

_Static_assert(sizeof(veskdg_sha256_ctx) == 112, "context size is part of the ABI");
_Static_assert(offsetof(veskdg_sha256_ctx, total) == 32, "context layout");
_Static_assert(offsetof(veskdg_sha256_ctx, block) == 40, "context layout");
_Static_assert(offsetof(veskdg_sha256_ctx, buffered) == 104, "context layout");
_Static_assert(_Alignof(veskdg_sha256_ctx) == 8, "context alignment");

size_t veskdg_sha256_size(void)
{
    return sizeof(veskdg_sha256_ctx);
}

int veskdg_sha256_init(veskdg_sha256_ctx* ctx)
{
    static const uint32_t initial[8] = {
        0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
        0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
    };
    veskdgi_ensure_initialised();
    memcpy(ctx->state, initial, sizeof initial);
    ctx->total = 0;
    ctx->buffered = 0;
    return 0;
}

void veskdg_sha256_update(veskdg_sha256_ctx* ctx, const void* data, size_t len)
{
    if (len == 0)
        return;
    veskdgi_ensure_initialised();
    assert(ctx->buffered < 64);
    const veskdgi_block_fn blocks = veskdgi_global.sha256_blocks;
    const uint8_t* p = (const uint8_t*)data;
    ctx->total += len;
    /* A started block is filled first, since blocks must be compressed in input order. With 60
       bytes held and 10 new ones, 4 complete it and 6 go on. */
    if (ctx->buffered != 0) {
        size_t take = 64 - ctx->buffered;
        if (take > len)
            take = len;
        memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += (uint32_t)take;
        p += take;
        len -= take;
        if (ctx->buffered < 64)
            return;
        blocks(ctx->state, ctx->block, 1);
        ctx->buffered = 0;
    }
    if (len >= 64) {
        const size_t whole = len / 64;
        blocks(ctx->state, p, whole);
        p += whole * 64;
        len -= whole * 64;
    }
    /* Fewer than 64 bytes remain here, so buffered stays below 64 between calls. */
    memcpy(ctx->block, p, len);
    ctx->buffered = (uint32_t)len;
}

void veskdg_sha256_final(veskdg_sha256_ctx* ctx, uint8_t* out)
{
    veskdgi_ensure_initialised();
    assert(ctx->buffered < 64);
    uint8_t pad[128] = {0x80};
    /* Padding must end on a block boundary with 8 bytes for the length. With 55 held, fill is 1
       and 55 + 1 + 8 = 64; with 56, fill is 64 and the end is 128. */
    const size_t fill = ctx->buffered < 56 ? 56 - ctx->buffered : 120 - ctx->buffered;
    const uint64_t total = ctx->total;
    const uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i)
        pad[fill + i] = (uint8_t)(bits >> (56 - 8 * i));
    veskdg_sha256_update(ctx, pad, fill + 8);
    /* The update above also counted the padding, so the message length is put back. */
    ctx->total = total;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = (uint8_t)(ctx->state[i] >> 24);
        out[4 * i + 1] = (uint8_t)(ctx->state[i] >> 16);
        out[4 * i + 2] = (uint8_t)(ctx->state[i] >> 8);
        out[4 * i + 3] = (uint8_t)ctx->state[i];
    }
}
