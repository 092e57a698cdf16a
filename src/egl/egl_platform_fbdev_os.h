// The framebuffer back end reaches the framebuffer device through this table of OS entry points:
// libc by default, or a stand-in device installed by a test.
#ifndef VORA_EGL_PLATFORM_FBDEV_OS_H
#define VORA_EGL_PLATFORM_FBDEV_OS_H

#include <stddef.h>
#include <sys/types.h>

typedef struct egl_fbdev_os {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, size_t length);
    int (*close)(int fd);
    long (*page_size)(void);
} egl_fbdev_os;

/* The table in use. */
const egl_fbdev_os *__egl_platform_fbdev_os(void);
/* Installs a table (null: the libc one) and returns the previous one. */
const egl_fbdev_os *__egl_platform_fbdev_set_os(const egl_fbdev_os *os);

#endif
