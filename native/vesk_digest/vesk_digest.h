#pragma once
/* CRC-32 (zlib/PNG flavour, chainable) and SHA-256 over caller memory.
 * The library allocates nothing; the caller owns the SHA-256 context. */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VESKDG_API /* exports and ordinals come from vesk_digest.def */
#else
#define VESKDG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 112 bytes, 8-byte aligned; the layout is part of the binary interface. */
typedef struct veskdg_sha256_ctx {
    uint32_t state[8];  /* H0..H7 in host byte order */
    uint64_t total;     /* message bytes taken in so far */
    uint8_t block[64];  /* bytes of the incomplete block */
    uint32_t buffered;  /* bytes held in block, 0..63 */
    uint32_t reserved;
} veskdg_sha256_ctx;

/* Start with crc 0; feed each following piece with the previous result.
 * len 0 returns crc unchanged and does not read data. */
VESKDG_API uint32_t veskdg_crc32(uint32_t crc, const void* data, size_t len);

/* 2 when the SHA-256 instructions are used, else 0. */
VESKDG_API uint32_t veskdg_features(void);

/* Writes the digest to out[0..31]. Does not reset ctx: call init to hash again. */
VESKDG_API void veskdg_sha256_final(veskdg_sha256_ctx* ctx, uint8_t* out);

/* Returns 0. */
VESKDG_API int veskdg_sha256_init(veskdg_sha256_ctx* ctx);

/* Size of the context in bytes (112). */
VESKDG_API size_t veskdg_sha256_size(void);

VESKDG_API void veskdg_sha256_update(veskdg_sha256_ctx* ctx, const void* data, size_t len);

#ifdef __cplusplus
}
#endif
