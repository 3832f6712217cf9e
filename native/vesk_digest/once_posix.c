/*
 * Lets pthread_once run the initialisation; concurrent callers wait for it.
 */
#include "vesk_digest/digest_internal.h"

#include <pthread.h>

static pthread_once_t once = PTHREAD_ONCE_INIT;

void veskdgi_ensure_initialised(void)
{
    pthread_once(&once, veskdgi_initialise);
}
