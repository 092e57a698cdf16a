// Opening and closing the kernel connection for the base context, the settings table, the bank
// table and the notification thread.
#ifndef VORA_BASE_ARCH_MAIN_H
#define VORA_BASE_ARCH_MAIN_H

#include "base/vora_uku_records.h"
#include "base/vora_settings.h"
#include "base/vora_types.h"

VORA_C_BEGIN

/* The process-wide user-kernel context: the device's descriptor after a successful open, -1 after
 * close, 0 before the first open. */
extern void *vora_uk_ctx;

/* The context word as a thread other than the opening and closing one reads it: open publishes it
 * and close withdraws it atomically, since events and requests may come from any thread. */
static inline void *_vora_base_arch_uk_ctx(void) { return __atomic_load_n(&vora_uk_ctx, __ATOMIC_ACQUIRE); }

/* One GPU memory bank, linked into the kernel's bank table. */
typedef struct _vora_mem_info {
    u32 size;                    /* bytes */
    u32 flags;                   /* _vora_bus_usage bits */
    u32 maximum_order_supported; /* log2 of the largest block */
    u32 identifier;
    struct _vora_mem_info *next;
} _vora_mem_info;

/* Checks the kernel's version, reads its settings, starts the notification thread. */
vora_err_code _vora_base_arch_open(void);
/* Stops the notification thread and closes the device. */
void _vora_base_arch_close(void);

u32 _vora_base_arch_get_setting(u32 setting);
/* Asks the kernel for one setting; 0 on failure. */
u32 arch_get_setting(u32 setting);
/* 1 on the first call, 0 afterwards. */
u32 arch_l2_counters_needs_reset(void);
_vora_mem_info *_vora_base_arch_get_mem_info(void);
void _vora_base_arch_vsync_event_report(u32 event);

VORA_C_END

#endif
