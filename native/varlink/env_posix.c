/*
 * Passes changes straight to the C library, while reads go through one static buffer that grows to
 * the longest value seen and is reused.
 */
#include "varlink/varlink.h"

#include <stdlib.h>
#include <string.h>

/* A copy, so that the text stays valid when the environment changes. */
static char* result;
static size_t result_capacity;

const char* get_env(const char* name)
{
    const char* value = getenv(name);
    if (value == NULL || value[0] == '\0')
        return NULL;
    const size_t size = strlen(value) + 1;
    if (size > result_capacity) {
        /* If growing fails, the old buffer and its capacity stay valid for later calls. */
        char* grown = realloc(result, size);
        if (grown == NULL)
            return NULL;
        result = grown;
        result_capacity = size;
    }
    memcpy(result, value, size);
    return result;
}

int set_env(const char* name, const char* value)
{
    return setenv(name, value, 1) == 0;
}

int unset_env(const char* name)
{
    return unsetenv(name) == 0;
}
