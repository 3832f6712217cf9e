/*
 * Runs the initialisation through a Windows one-time guard.
 */
#include "vesk_digest/digest_internal.h"

#include <windows.h>

static INIT_ONCE once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK initialise_once(PINIT_ONCE guard, PVOID parameter, PVOID* context)
{
    (void)guard;
    (void)parameter;
    (void)context;
    veskdgi_initialise();
    /* FALSE would mark the attempt as failed, and the next caller would repeat it. */
    return TRUE;
}

void veskdgi_ensure_initialised(void)
{
    InitOnceExecuteOnce(&once, initialise_once, NULL, NULL);
}
