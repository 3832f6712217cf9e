#pragma once

/* The boundary between the runner (vesk_vantrel) and the application library
   (app). Plain C, so that either side can be rebuilt alone; both sides check
   the version before anything else. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VANTREL_HOST_VERSION 1u

/* Called from inside the runner's catch block when an exception escapes an
   event handler; `what` is its text in UTF-8, never null. */
typedef void (*VantrelExceptionHandler)(void* context, const char* what);

typedef struct VantrelHost {
    uint32_t version; /* VANTREL_HOST_VERSION */
    uint32_t size;    /* sizeof(VantrelHost) as the runner was built */
    /* QMainWindow*, titled "VESK.Vantrel", 1280x720, not yet shown: the
       application shows it once its first screen is up. */
    void* main_window;
    /* Opaque runner state, handed back to the functions below. */
    void* runner;
    /* Replaces the handler of escaping exceptions; null removes it. */
    void (*set_exception_handler)(void* runner, VantrelExceptionHandler handler, void* context);
} VantrelHost;

/* Name of the entry point that the runner resolves in app. */
#define VANTREL_APP_ENTRY_NAME "vantrel_app_main"

/* Starts the application. 0: the runner runs its event loop, and the loop's
   result is the exit code. Any other value: the runner exits with it at once.
   argv_utf8 holds the program's arguments without the program path. */
typedef int (*VantrelAppMain)(const VantrelHost* host, int argc, const char* const* argv_utf8);

#if defined(_WIN32)
#define VANTREL_APP_EXPORT __declspec(dllexport)
#else
#define VANTREL_APP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif
