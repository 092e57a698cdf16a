// The platform interface: the functions through which EGL core uses the framebuffer back end.
#ifndef VORA_EGL_EGL_PLATFORM_H
#define VORA_EGL_EGL_PLATFORM_H

#include <linux/fb.h>

#include "base/vora_mem_ref.h"
#include "egl/egl_common.h"
#include "egl/egl_display.h"

// Sets the contract between EGL core and the framebuffer back end. Core passes native handles; the
// back end turns a display handle into an id and finds the matching _fbdev_display in a linked
// list, which holds the CPU mapping, the screen description and the GPU wrapping of up to three
// buffers. __egl_platform_initialize must run before __egl_platform_init_display, which creates
// the record that the other display calls look up. The swap functions share one signature, the one
// _egl_swap_buffers uses to call a surface's swap_func.
#define EGL_FBDEV_MAX_BUFFERS 3u

// One open display. The back end allocates it zeroed, links it at the end of the list and frees it
// in __egl_platform_deinit_display, so pointers to it must not be kept past that call.
typedef struct _fbdev_display {
    // GPU memory wrapping each buffer, in whole pages. Neighbouring blocks can overlap when a
    // frame is not a whole number of pages.
    vora_mem_handle fb_mem[EGL_FBDEV_MAX_BUFFERS];
    // The display's own reference to each block; surfaces made over a buffer add theirs. NULL
    // means that the buffer cannot be rendered to directly.
    vora_shared_mem_ref *fb_mem_ref[EGL_FBDEV_MAX_BUFFERS];
    // Bytes from the start of the page-aligned block to the buffer's first pixel.
    u32 fb_mem_offset[EGL_FBDEV_MAX_BUFFERS];
    // CPU address of the whole mapping, all virtual lines included. The element type is u16 at any
    // depth, so cast to a byte pointer before adding a byte offset.
    u16 *fb;
    // Key of the list lookup, taken from the native display handle.
    u32 id;
    // Negative for the in-memory display. The sign decides how fb is released and whether there is
    // a descriptor to close.
    s32 framebuffer_device;
    // Starts as 1, or as 1 to 4 when the environment sets R0 to R3.
    u32 orientation;
    // Counted in pixels, not bytes; it is multiplied by the pixel size when a surface is made.
    u32 offset;
    // Left edge of the chosen quadrant in pixels, with y_ofs its top line. Both are 0 without a
    // quadrant setting.
    u32 x_ofs;
    u32 y_ofs;
    // The wish from the environment, kept apart from num_dr_buffers so that a shortfall can be
    // reported.
    u32 num_dr_buffers_requested;
    // The smallest of the request, what the device holds and EGL_FBDEV_MAX_BUFFERS. It stays 0 for
    // the in-memory display.
    u32 num_dr_buffers;
    // The xres, yres_virtual and bits_per_pixel values must stay as they were at opening, because
    // the size to unmap is computed from them again.
    struct fb_var_screeninfo var_info;
    struct fb_fix_screeninfo fix_info;
    struct _fbdev_display *next;
} _fbdev_display;

typedef struct _fbdev {
    _fbdev_display *display;
} _fbdev;

/* Displays. */
EGLBoolean __egl_platform_initialize(void);
// Frees the list head only. Displays still open must be closed first, since
// __egl_platform_deinit_display does nothing once the head is gone.
void __egl_platform_terminate(void);
EGLNativeDisplayType __egl_platform_default_display(void);
EGLBoolean __egl_platform_display_valid(EGLNativeDisplayType dpy);
// Succeeds at once for a display that is already open, without counting the calls.
EGLBoolean __egl_platform_init_display(EGLNativeDisplayType dpy, vora_base_ctx_handle base_ctx);
// Closes the display however often it was initialised; a handle that is not open is ignored.
void __egl_platform_deinit_display(EGLNativeDisplayType dpy);
// Leaves format untouched for a display that is not open, so the caller should fill it in
// beforehand.
void __egl_platform_display_get_format(EGLNativeDisplayType dpy, egl_display_native_format *format);
void __egl_platform_set_display_orientation(EGLNativeDisplayType dpy, EGLint orientation);
// Returns 0 when the display is not open.
EGLint __egl_platform_get_display_orientation(EGLNativeDisplayType dpy);
// The event number travels in the pointer value itself; event_data is not dereferenced.
void __egl_platform_power_event(void *event_data);
EGLBoolean __egl_platform_wait_native(EGLint engine);
EGLBoolean __egl_platform_supports_vsync(void);

/* Inside the back end. */
_fbdev_display *__egl_platform_display_find(u32 id);
// Not limited to EGL_FBDEV_MAX_BUFFERS: callers must cap the result before indexing the arrays.
u32 __egl_platform_display_get_num_buffers(_fbdev_display *display);
// Writes format only on a match, so set it to VORA_PIXEL_FORMAT_NONE first and test it afterwards.
void __egl_platform_matching_vora_format(_fbdev_display *display, vora_pixel_format *format);
// All or nothing: EGL_FALSE if even one of the num_buffers buffers cannot be wrapped. The count
// must not exceed EGL_FBDEV_MAX_BUFFERS.
EGLBoolean __egl_platform_display_map_framebuffer_memory(u32 num_buffers, _fbdev_display *display,
                                                         vora_base_ctx_handle base_ctx);
struct egl_surface;
struct vora_surface;
// Returns NULL when the buffer was not wrapped, the pixel format has no match, or the window does
// not fit in the block.
struct vora_surface *__egl_platform_display_create_vora_surface_from_framebuffer(u32 buffer_index,
                                                                                _fbdev_display *display,
                                                                                const struct egl_surface *fb_surface,
                                                                                u32 width, u32 height,
                                                                                vora_base_ctx_handle base_ctx);

/* Windows, surfaces and swap. */
struct egl_surface;

/* The platform record of a lockable window surface. */
typedef struct egl_surface_platform {
    EGLBoolean previous_frame_copied;
    EGLBoolean blit_on_swap;
    unsigned visible_buffer;
    unsigned char *mapped_fb_memory[2];
    unsigned display_pitch;
    unsigned char *offscreen_buffer;
} egl_surface_platform;

typedef enum vora_vsync_event {
    VORA_VSYNC_EVENT_BEGIN_WAIT = 0,
    VORA_VSYNC_EVENT_END_WAIT = 1
} vora_vsync_event;

EGLBoolean __egl_platform_window_valid(EGLNativeDisplayType dpy, EGLNativeWindowType win);
EGLBoolean __egl_platform_window_compatible(EGLNativeDisplayType dpy, EGLNativeWindowType win, struct egl_config *config);
EGLNativeWindowType __egl_platform_create_null_window(EGLNativeDisplayType dpy);
EGLBoolean __egl_platform_get_window_size(EGLNativeWindowType win, void *platform, u32 *width, u32 *height);
void __egl_platform_set_window_size(EGLNativeWindowType win, u32 width, u32 height);
EGLBoolean __egl_platform_create_surface(struct egl_surface *surface, vora_base_ctx_handle base_ctx);
EGLBoolean __egl_platform_create_surface_window(struct egl_surface *surface, vora_base_ctx_handle base_ctx);
EGLBoolean __egl_platform_create_surface_pbuffer(struct egl_surface *surface, vora_base_ctx_handle base_ctx);
EGLBoolean __egl_platform_create_surface_pixmap(struct egl_surface *surface, vora_base_ctx_handle base_ctx);
void __egl_platform_destroy_surface(struct egl_surface *surface);
EGLBoolean __egl_platform_resize_surface(struct egl_surface *surface, u32 *width, u32 *height,
                                         vora_base_ctx_handle base_ctx);
EGLBoolean __egl_platform_supports_direct_rendering(struct egl_surface *surface, _fbdev_display *display);
EGLBoolean __egl_platform_supports_single_buffer_rendering(struct egl_surface *surface, _fbdev_display *display,
                                                           vora_base_ctx_handle base_ctx);
void __egl_platform_swap_buffers(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                 struct egl_surface *surface, struct vora_surface *target, EGLint interval);
void __egl_platform_swap_buffers_direct_rendering(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                                  struct egl_surface *surface, struct vora_surface *target,
                                                  EGLint interval);
void __egl_platform_swap_buffers_buffer_blit(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                             struct egl_surface *surface, struct vora_surface *target,
                                             EGLint interval);
void __egl_platform_swap_buffers_nop(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                     struct egl_surface *surface, struct vora_surface *target, EGLint interval);
// Has the swap signature too. A swap of a lockable window passes a NULL target, so a function
// installed for such a surface must not rely on it.
void __egl_platform_locksurface_blit_to_window(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                               struct egl_surface *surface, struct vora_surface *target,
                                               EGLint interval);
void __egl_platform_locksurface_blit(unsigned char *dst, unsigned dst_pitch, const unsigned char *src,
                                     unsigned src_pitch, unsigned line_bytes, unsigned lines);
unsigned __egl_platform_get_buffer(struct egl_surface *surface);
EGLBoolean __egl_platform_lock_surface_map_buffer(EGLNativeDisplayType dpy, struct egl_surface *surface,
                                                  EGLBoolean preserve_contents);
EGLBoolean __egl_platform_lock_surface_unmap_buffer(EGLNativeDisplayType dpy, struct egl_surface *surface);
void __egl_platform_begin_new_frame(struct egl_surface *surface);
// Called just before the frame is posted, while the sync lock is released. The rectangles arrive
// as the caller of the swap gave them.
void __egl_platform_set_swap_region(struct egl_surface *surface, EGLint numrects, const EGLint *rects);
void __egl_platform_update_image(struct vora_surface *surface, void *data);

/* The pan request: FBIOPAN_DISPLAY with the given fb_var_screeninfo; 1 on success, else 0. */
int egl_platform_backend_swap(int fb_dev, void *var_info);

/* CPU memory that the bitmap-pointer query can answer with: zeroed, and on 64-bit hosts placed
 * below 2 GiB so that its address fits an EGLint. Null when out of memory. */
void *__egl_platform_alloc_low_memory(size_t size);
// The size must be the one given at allocation, because some builds unmap the memory by size.
void __egl_platform_free_low_memory(void *memory, size_t size);
/* Extra mmap flags for the framebuffer mapping, placing it below 2 GiB on 64-bit hosts. */
int __egl_platform_low_memory_map_flags(void);

/* Pixmaps. */
EGLBoolean __egl_platform_pixmap_valid(EGLNativePixmapType pixmap);
EGLBoolean __egl_platform_pixmap_support_xsm(EGLNativePixmapType pixmap);
EGLBoolean __egl_platform_pixmap_config_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                   struct egl_config *config, EGLBoolean renderable_usage);
struct egl_context;
struct egl_image;
struct vora_surface_specifier;
EGLBoolean __egl_platform_pixmap_surface_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                    struct egl_surface *surface, EGLBoolean alpha_check);
EGLBoolean __egl_platform_pixmap_egl_image_compatible(EGLNativePixmapType pixmap, struct egl_context *context);
EGLBoolean __egl_platform_pixmap_copybuffers_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                        struct egl_surface *surface);
EGLBoolean __egl_platform_pixmap_is_yuv(EGLNativePixmapType pixmap);
EGLint __egl_platform_get_pixmap_colorspace(EGLNativePixmapType pixmap);
EGLint __egl_platform_get_pixmap_alphaformat(EGLNativePixmapType pixmap);
void __egl_platform_get_pixmap_size(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap, u32 *width, u32 *height,
                                    u32 *pitch);
void __egl_platform_get_pixmap_format(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                      struct vora_surface_specifier *sformat);
struct vora_image *__egl_platform_map_pixmap(EGLNativeDisplayType dpy, struct egl_image *image,
                                             EGLNativePixmapType pixmap);
void __egl_platform_unmap_pixmap(EGLNativePixmapType pixmap, struct egl_image *image);
void __egl_platform_unmap_image_buffer(void *buffer);
vora_mem_handle __egl_platform_pixmap_get_vora_memory(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                      vora_base_ctx_handle base_ctx, struct egl_surface *surface);
void __egl_platform_copy_buffers(vora_base_ctx_handle base_ctx, EGLNativeDisplayType dpy, struct egl_surface *surface,
                                 struct vora_surface *target, EGLNativePixmapType pixmap);
void __egl_platform_copy_buffers_blit(vora_base_ctx_handle base_ctx, EGLNativeDisplayType dpy,
                                      struct egl_surface *surface, struct vora_surface *target,
                                      EGLNativePixmapType pixmap);

/* Pixel converters of the window blit; pitches in bytes. */
void _egl_convert_get_shifts(int shifts[4], vora_pixel_format format);
void _egl_convert_get_component_size(int sizes[4], vora_pixel_format format);
u32 _egl_convert_expand_to_8bit(u32 value, int size);
// In this and the converters below, the source is described by its format, the destination by a
// shift and a size for each of four components.
void _egl_convert_16bit_to_32bit(u32 *dst, const u16 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4]);
void _egl_convert_16bit_to_16bit(u16 *dst, const u16 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4]);
void _egl_convert_32bit_to_32bit(u32 *dst, const u32 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4]);
void _egl_convert_32bit_to_16bit(u16 *dst, const u32 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4]);

#endif
