// A stand-in for a Linux framebuffer device, for tests: installed as the framebuffer back end's
// table of OS entry points, it answers the screen-information requests from a configurable
// description, maps zeroed memory, records opens, mappings, pans and colour maps, and fails any
// step on command. Written from what the back end expects of a framebuffer device.
#ifndef VORA_PLATFORM_FBDEV_FAKE_H
#define VORA_PLATFORM_FBDEV_FAKE_H

#include <linux/fb.h>
#include <stddef.h>

#include "egl/egl_platform_fbdev_os.h"

#define VORA_FBDEV_FAKE_MAX_RECORDS 64

typedef struct vora_fbdev_fake {
    /* The device's description. */
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    long page_size;
    /* Failures on command. */
    int fail_open;
    int fail_get_vscreeninfo;
    int fail_get_vscreeninfo_at; /* fails only the n-th screen-information read (1-based) */
    int fail_get_fscreeninfo;
    int fail_mmap;
    int fail_pan;
    int fail_putcmap;
    /* What the device saw. */
    int opens;
    int closes;
    int open_descriptors;
    char last_open_path[256];
    int last_open_flags;
    int mmaps;
    int munmaps;
    int last_mmap_prot;
    int last_mmap_flags;
    size_t last_mmap_length;
    int get_vscreeninfos;
    size_t last_munmap_length;
    int num_pans;
    unsigned pans[VORA_FBDEV_FAKE_MAX_RECORDS]; /* yoffset of each pan request */
    int num_cmaps;
    unsigned cmap_lengths[VORA_FBDEV_FAKE_MAX_RECORDS];
    /* The device memory (smem_len bytes, zeroed at reset) that mmap hands out; owned by the fake. */
    unsigned char *memory;
    size_t memory_size;
} vora_fbdev_fake;

/* The process's fake device. */
vora_fbdev_fake *vora_fbdev_fake_device(void);
/* Clears the records and describes an RGB 565 screen (32 bpp gives 8-8-8 at 16, 8, 0) with fresh
 * zeroed memory (below 2 GiB on 64-bit hosts) at physical address 0x40000000. */
void vora_fbdev_fake_reset(unsigned xres, unsigned yres, unsigned yres_virtual, unsigned bits_per_pixel);
/* Moves the device memory (fresh, zeroed) above 4 GiB on 64-bit hosts, where addresses do not fit
 * an EGLint; call after reset. */
void vora_fbdev_fake_place_memory_high(void);
/* The table of OS entry points that reaches the fake device. */
const egl_fbdev_os *vora_fbdev_fake_os(void);

#endif
