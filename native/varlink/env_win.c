#include "varlink/varlink.h"

#include <windows.h>

enum { wide_capacity = 8192, result_capacity = 16384 };

static wchar_t name_buffer[wide_capacity];
static wchar_t value_buffer[wide_capacity];
static char result_buffer[result_capacity];

/* The whole text with its terminator; 0 when it does not fit, so that a
 * cut or earlier text is never used in its place. */
static int to_wide(const char* text, wchar_t* out)
{
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, wide_capacity) != 0;
}

const char* get_env(const char* name)
{
    if (!to_wide(name, name_buffer))
        return NULL;
    /* 0: missing or empty; capacity or more: the size it would need. */
    const DWORD length = GetEnvironmentVariableW(name_buffer, value_buffer, wide_capacity);
    if (length == 0 || length >= wide_capacity)
        return NULL;
    if (WideCharToMultiByte(CP_UTF8, 0, value_buffer, -1, result_buffer, result_capacity, NULL, NULL) == 0)
        return NULL;
    return result_buffer;
}

int set_env(const char* name, const char* value)
{
    if (!to_wide(name, name_buffer) || !to_wide(value, value_buffer))
        return 0;
    return SetEnvironmentVariableW(name_buffer, value_buffer);
}

int unset_env(const char* name)
{
    if (!to_wide(name, name_buffer))
        return 0;
    return SetEnvironmentVariableW(name_buffer, NULL);
}
