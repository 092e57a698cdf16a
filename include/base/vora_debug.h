// Internal checks of the driver. A violated invariant prints the assertion
// banner on standard output and ends the process; a recoverable error prints
// the error banner and goes on. Checks are compiled into every build.
//
//   VORA_DEBUG_ASSERT(cond, ("format", args...));
//   VORA_DEBUG_ASSERT_POINTER(ptr);
//   VORA_DEBUG_ERROR(("format", args...));
//   VORA_DEBUG_PRINT(level, ("format", args...));   (only with VORA_DEBUG_LEVEL)
#ifndef VORA_BASE_DEBUG_H
#define VORA_BASE_DEBUG_H

#include "base/vora_runtime.h"

#define VORA_DEBUG_BANNER_STARS \
    "*********************************************************************"

/* Banner, location line, message and a closing line end, one printf each. */
#define VORA_DEBUG_BANNER_(label, msg)                                                             \
    do {                                                                                          \
        _vora_sys_printf("%s\n", VORA_DEBUG_BANNER_STARS);                                        \
        _vora_sys_printf("%s", label);                                                            \
        _vora_sys_printf("In file: %s  function: %s()   line:%4d\n", __FILE__, __func__, __LINE__); \
        _vora_sys_printf msg;                                                                     \
        _vora_sys_printf("\n");                                                                   \
    } while (0)

#define VORA_DEBUG_ASSERT(cond, msg)                 \
    do {                                             \
        if (!(cond)) {                               \
            VORA_DEBUG_BANNER_("ASSERT EXIT: ", msg); \
            _vora_sys_abort();                       \
        }                                            \
    } while (0)

#define VORA_DEBUG_ASSERT_POINTER(ptr) VORA_DEBUG_ASSERT(NULL != (ptr), ("%s", "Null pointer " #ptr))

#define VORA_DEBUG_ERROR(msg) VORA_DEBUG_BANNER_("ERROR: ", msg)

#ifdef VORA_DEBUG_LEVEL
#define VORA_DEBUG_PRINT(level, msg)          \
    do {                                      \
        if ((level) <= VORA_DEBUG_LEVEL) {    \
            _vora_sys_printf msg;             \
        }                                     \
    } while (0)
#else
/* Compiled out, but the arguments stay type-checked. */
#define VORA_DEBUG_PRINT(level, msg) \
    do {                             \
        if (0) {                     \
            (void)(level);           \
            _vora_sys_printf msg;    \
        }                            \
    } while (0)
#endif

#endif
