/*
 * Owns the process-wide state and fills it: CRC tables, then the SHA-256 routine that suits the
 * processor.
 */
#include "vesk_digest/digest_internal.h"

veskdgi_state veskdgi_global;

static void choose_routine(int sha_instructions)
{
    veskdgi_global.sha256_blocks = sha_instructions ? veskdgi_sha256_blocks_shani : veskdgi_sha256_blocks_portable;
    veskdgi_global.features = sha_instructions ? 2 : 0;
}

void veskdgi_initialise(void)
{
    veskdgi_build_crc_tables(veskdgi_global.crc_tables);
    choose_routine(veskdgi_cpu_has_sha256());
    veskdgi_global.initialised = 1;
}

uint32_t veskdg_features(void)
{
    veskdgi_ensure_initialised();
    return veskdgi_global.features;
}

void veskdgi_select_routine(int portable)
{
    /* Must come first, or a later first-time initialisation would overwrite the routine selected
       here. */
    veskdgi_ensure_initialised();
    choose_routine(!portable && veskdgi_cpu_has_sha256());
}
