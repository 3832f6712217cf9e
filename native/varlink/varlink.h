#pragma once
/* Environment variables of the current process, names and values in UTF-8.
 * Changes reach the child processes started afterwards. Not thread-safe:
 * callers serialise their calls. */

#if defined(_WIN32)
#define VARLINK_API /* exports and ordinals come from varlink.def */
#else
#define VARLINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The value, or null when the variable is missing, empty or cannot be given
 * whole. Valid until the next call of any of these functions; not to be freed. */
VARLINK_API const char* get_env(const char* name);

/* Non-zero on success. An empty value sets the empty text; it does not remove. */
VARLINK_API int set_env(const char* name, const char* value);

/* Non-zero on success. */
VARLINK_API int unset_env(const char* name);

#ifdef __cplusplus
}
#endif
