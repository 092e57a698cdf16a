// The framebuffer stand-in of fbdev_fake.h.
#include "platform/fbdev_fake.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace {

// Simulates one framebuffer device in process memory, reached through a table of open, ioctl,
// mmap, munmap, close and page-size functions. They share the single static record `device`: calls
// are counted and their arguments saved there, and its fail fields make chosen calls fail. A reset
// has to come first, because it allocates the pixel memory and fills in the screen information
// that the ioctls copy out.
constexpr int fake_descriptor = 1000;

vora_fbdev_fake device;

/* Device memory is placed below 2 GiB on 64-bit hosts, as the back end asks of a real mapping;
 * high placement puts it above 4 GiB instead. */
unsigned char *map_memory(size_t size, bool high)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void *hint = NULL;
#if UINTPTR_MAX > 0xFFFFFFFFu && defined(MAP_32BIT)
    if (high) {
        // Without MAP_FIXED this address (32 TiB) is only a preference, and the kernel may place
        // the block elsewhere.
        hint = reinterpret_cast<void *>(uintptr_t{0x200000000000});
    } else {
        flags |= MAP_32BIT;
    }
#else
    (void)high;
#endif
    void *memory = mmap(hint, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    return MAP_FAILED == memory ? NULL : static_cast<unsigned char *>(memory);
}

void unmap_memory(void)
{
    // Falls back to one byte just as the mapping did, since munmap rejects a zero length.
    // memory_size must still hold the value used for mapping.
    if (NULL != device.memory) munmap(device.memory, device.memory_size > 0 ? device.memory_size : 1);
    device.memory = NULL;
}

int fake_open(const char *path, int flags)
{
    ++device.opens;
    strncpy(device.last_open_path, path, sizeof(device.last_open_path) - 1);
    device.last_open_path[sizeof(device.last_open_path) - 1] = '\0';
    device.last_open_flags = flags;
    if (device.fail_open) {
        errno = ENOENT;
        return -1;
    }
    ++device.open_descriptors;
    return fake_descriptor;
}

int fake_ioctl(int fd, unsigned long request, void *arg)
{
    if (fake_descriptor != fd) {
        errno = EBADF;
        return -1;
    }
    switch (request) {
    case FBIOGET_VSCREENINFO:
        ++device.get_vscreeninfos;
        // The count was raised just before, so a fail_get_vscreeninfo_at of 2 fails the second
        // query alone, and 0 matches no normal count. Breaking out leads to the shared EINVAL
        // return.
        if (device.fail_get_vscreeninfo || device.get_vscreeninfos == device.fail_get_vscreeninfo_at) break;
        memcpy(arg, &device.var, sizeof(device.var));
        return 0;
    case FBIOGET_FSCREENINFO:
        if (device.fail_get_fscreeninfo) break;
        memcpy(arg, &device.fix, sizeof(device.fix));
        return 0;
    case FBIOPAN_DISPLAY: {
        const struct fb_var_screeninfo *var = static_cast<const struct fb_var_screeninfo *>(arg);
        // Recorded before the failure check, so refused pans show up too. Once the array is full,
        // further pans still take effect but leave no record.
        if (device.num_pans < VORA_FBDEV_FAKE_MAX_RECORDS) device.pans[device.num_pans++] = var->yoffset;
        if (device.fail_pan) break;
        device.var.yoffset = var->yoffset;
        return 0;
    }
    case FBIOPUTCMAP: {
        const struct fb_cmap *cmap = static_cast<const struct fb_cmap *>(arg);
        if (device.num_cmaps < VORA_FBDEV_FAKE_MAX_RECORDS) device.cmap_lengths[device.num_cmaps++] = cmap->len;
        if (device.fail_putcmap) break;
        return 0;
    }
    default: break;
    }
    errno = EINVAL;
    return -1;
}

void *fake_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    (void)addr;
    (void)offset;
    ++device.mmaps;
    device.last_mmap_prot = prot;
    device.last_mmap_flags = flags;
    device.last_mmap_length = length;
    // Every successful call returns the same block, so several mappings alias each other.
    if (fake_descriptor != fd || device.fail_mmap || 0 == length || length > device.memory_size) return MAP_FAILED;
    return device.memory;
}

int fake_munmap(void *addr, size_t length)
{
    ++device.munmaps;
    device.last_munmap_length = length;
    // The block stays mapped here; only a reset or a move to high memory releases it.
    return addr == device.memory ? 0 : -1;
}

int fake_close(int fd)
{
    ++device.closes;
    if (fake_descriptor != fd) return -1;
    --device.open_descriptors;
    return 0;
}

long fake_page_size(void) { return device.page_size; }

const egl_fbdev_os fake_os = {fake_open, fake_ioctl, fake_mmap, fake_munmap, fake_close, fake_page_size};

} // namespace

vora_fbdev_fake *vora_fbdev_fake_device(void) { return &device; }

void vora_fbdev_fake_reset(unsigned xres, unsigned yres, unsigned yres_virtual, unsigned bits_per_pixel)
{
    // Must precede the memset, which wipes the pointer and size needed for unmapping.
    unmap_memory();
    memset(&device, 0, sizeof(device));
    // For example, 1920 by 2160 virtual rows at 32 bits gives 1920 * 2160 * 4 = 16588800 bytes.
    device.memory_size = (size_t)xres * yres_virtual * (bits_per_pixel / 8u);
    device.memory = map_memory(device.memory_size > 0 ? device.memory_size : 1, false);
    device.page_size = 4096;
    device.var.xres = device.var.xres_virtual = xres;
    device.var.yres = yres;
    device.var.yres_virtual = yres_virtual;
    device.var.bits_per_pixel = bits_per_pixel;
    if (32 == bits_per_pixel) {
        device.var.red = {16, 8, 0};
        device.var.green = {8, 8, 0};
        device.var.blue = {0, 8, 0};
        device.var.transp = {24, 8, 0};
    } else {
        // Every depth other than 32 gets the 5-6-5 layout; transp keeps zero length from the
        // memset.
        device.var.red = {11, 5, 0};
        device.var.green = {5, 6, 0};
        device.var.blue = {0, 5, 0};
    }
    device.fix.smem_start = 0x40000000ul;
    device.fix.smem_len = xres * yres_virtual * (bits_per_pixel / 8u);
    device.fix.line_length = xres * (bits_per_pixel / 8u);
}

void vora_fbdev_fake_place_memory_high(void)
{
    size_t size = device.memory_size > 0 ? device.memory_size : 1;
    unmap_memory();
    // The new block is zero-filled, and pointers obtained from earlier mmap calls are no longer
    // valid.
    device.memory = map_memory(size, true);
}

const egl_fbdev_os *vora_fbdev_fake_os(void) { return &fake_os; }
