// The OS entry points through which the user-kernel layer reaches the device node. The Linux
// table calls libc on the real node; the device model supplies its own; tests may install another.
#ifndef VORA_UKU_DEVICE_H
#define VORA_UKU_DEVICE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "base/vora_types.h"

VORA_C_BEGIN

/* Each entry behaves as its libc namesake: -1 (or MAP_FAILED) with errno set on failure. */
typedef struct _vora_uku_device_table {
    int (*open)(const char *path, int flags);
    int (*fstat)(int fd, struct stat *buf);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, size_t length);
    int (*close)(int fd);
} _vora_uku_device_table;

/* The table over libc. */
const _vora_uku_device_table *_vora_uku_linux_device_table(void);

/* The table in use: the model's in a model build, else the Linux one, unless a test set another. */
const _vora_uku_device_table *_vora_uku_get_device_table(void);

/* Test hook: installs a table (null restores the build's default) and returns the previous one.
 * Install only while the device is closed. */
const _vora_uku_device_table *_vora_uku_set_device_table(const _vora_uku_device_table *table);

VORA_C_END

#endif
