// The framebuffer device as the operating system offers it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vora_tpi_egl.h"

// Passes each request straight to the system call and returns its result unchanged, so failure
// shows as -1, or as MAP_FAILED from the mapping. Callers have to test for both forms.
int vora_tpi_fbdev_open(const char *path, int flags)
{
    return open(path, flags);
}

int vora_tpi_fbdev_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

void *vora_tpi_fbdev_mmap(size_t length, int prot, int fd)
{
    // The mapping starts at offset 0, so the caller adds the device's yoffset itself.
    return mmap(NULL, length, prot, MAP_SHARED, fd, 0);
}

int vora_tpi_fbdev_munmap(void *addr, size_t length)
{
    return munmap(addr, length);
}

int vora_tpi_fbdev_close(int fd)
{
    return close(fd);
}
