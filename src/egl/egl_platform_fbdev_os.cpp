// The libc entry points of the framebuffer device, and the switch to another table.
#include "egl/egl_platform_fbdev_os.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

// Wraps the libc calls in functions that fit a table of pointers, and keeps the table in use
// behind an atomic pointer that can be exchanged at run time.
int libc_open(const char *path, int flags) { return ::open(path, flags); }
int libc_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
void *libc_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int libc_munmap(void *addr, size_t length) { return ::munmap(addr, length); }
int libc_close(int fd) { return ::close(fd); }
long libc_page_size(void) { return ::sysconf(_SC_PAGESIZE); }

const egl_fbdev_os libc_os = {libc_open, libc_ioctl, libc_mmap, libc_munmap, libc_close, libc_page_size};

std::atomic<const egl_fbdev_os *> current_os{&libc_os};

} // namespace

const egl_fbdev_os *__egl_platform_fbdev_os(void) { return current_os.load(std::memory_order_acquire); }

const egl_fbdev_os *__egl_platform_fbdev_set_os(const egl_fbdev_os *os)
{
    // Null maps to the libc table, so the stored pointer is never null. The previous table comes
    // back, which lets a caller put it back later.
    return current_os.exchange(NULL != os ? os : &libc_os, std::memory_order_acq_rel);
}
