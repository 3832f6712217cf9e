#pragma once
/* Internals shared by the library's files and its tests; nothing here is exported. */
#include "vesk_digest/vesk_digest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the SHA-256 compression function over `blocks` 64-byte blocks. */
typedef void (*veskdgi_block_fn)(uint32_t state[8], const uint8_t* data, size_t blocks);

void veskdgi_sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks);
/* Needs SSSE3, SSE4.1 and the SHA extensions. */
void veskdgi_sha256_blocks_shani(uint32_t state[8], const uint8_t* data, size_t blocks);

extern const uint32_t veskdgi_sha256_k[64];

/* Process-wide state, written once by veskdgi_initialise. */
typedef struct veskdgi_state {
    uint32_t crc_tables[8][256];
    veskdgi_block_fn sha256_blocks;
    uint32_t features;
    int initialised;
} veskdgi_state;

extern veskdgi_state veskdgi_global;

/* Runs veskdgi_initialise exactly once per process, whoever calls first. */
void veskdgi_ensure_initialised(void);
/* The one-time initialisation body. */
void veskdgi_initialise(void);

void veskdgi_build_crc_tables(uint32_t tables[8][256]);
/* CPUID: highest leaf >= 7, SSSE3, SSE4.1 and the SHA extensions. */
int veskdgi_cpu_has_sha256(void);

/* Tests only: run the public functions on the portable block routine
 * (portable != 0) or on the one the processor check chose. */
void veskdgi_select_routine(int portable);

#ifdef __cplusplus
}
#endif
