// The device tables of the user-kernel layer: libc on the real device node, or the device model.
#include "base/vora_uku_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#ifdef VORA_DEVICE_MODEL
#include "sim/sim_kernel_device.h"
#endif

namespace {

// Provides the table of system calls used to reach the device node, and lets a caller replace it
// at run time. The linux_ functions forward to libc and fill linux_table. Lookups return the
// installed table or, while none is installed, the default chosen at build time. The installed
// pointer is a single atomic shared by all threads.
int linux_open(const char *path, int flags) { return ::open(path, flags); }
int linux_fstat(int fd, struct stat *buf) { return ::fstat(fd, buf); }
int linux_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
void *linux_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int linux_munmap(void *addr, size_t length) { return ::munmap(addr, length); }
int linux_close(int fd) { return ::close(fd); }

// Filled by position, so the order must follow the fields of _vora_uku_device_table.
const _vora_uku_device_table linux_table = {linux_open, linux_fstat, linux_ioctl, linux_mmap, linux_munmap, linux_close};

const _vora_uku_device_table *default_table()
{
#ifdef VORA_DEVICE_MODEL
    return vora_sim::kernel_device_table();
#else
    return &linux_table;
#endif
}

std::atomic<const _vora_uku_device_table *> installed_table{nullptr};

} // namespace

VORA_C_BEGIN

const _vora_uku_device_table *_vora_uku_linux_device_table(void) { return &linux_table; }

const _vora_uku_device_table *_vora_uku_get_device_table(void)
{
    const _vora_uku_device_table *table = installed_table.load(std::memory_order_acquire);
    return table != nullptr ? table : default_table();
}

const _vora_uku_device_table *_vora_uku_set_device_table(const _vora_uku_device_table *table)
{
    // Only the pointer is stored, so a table must outlive its use. Passing NULL goes back to the
    // default.
    const _vora_uku_device_table *previous = installed_table.exchange(table, std::memory_order_acq_rel);
    return previous != nullptr ? previous : default_table();
}

VORA_C_END
