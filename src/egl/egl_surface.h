// EGL surfaces: the surface record, its colour buffers and the surface operations.
#ifndef VORA_EGL_SURFACE_H
#define VORA_EGL_SURFACE_H

#include "base/vora_dependency_system.h"
#include "egl/egl_common.h"
#include "egl/egl_thread.h"
#include "shared/vora_surface.h"

// Holds the state of one EGL surface in a single record, whether a window, a pbuffer or a pixmap
// stands behind it, with its colour buffers embedded in it. Swapping and copying go through two
// function pointers kept in the record. Fields that several threads touch without a common lock
// are reached through the inline accessors, which make each access atomic. Functions that take an
// EGLSurface start from the application's handle, while those that take an egl_surface pointer
// work on the record itself.
typedef enum vora_egl_surface_type {
    // Being zero, this is the type a zero-filled record shows, so pbuffer and pixmap surfaces
    // depend on their type being set explicitly.
    VORA_EGL_WINDOW_SURFACE = 0,
    VORA_EGL_PBUFFER_SURFACE = 1,
    VORA_EGL_PIXMAP_SURFACE = 2,
    VORA_EGL_INVALID_SURFACE = 3
} vora_egl_surface_type;

// Each capability is its own bit, so they combine: direct rendering with pitch is 1 | 4 = 5. A
// further one would have to be 8 to stay distinct from every combination. Such sums are not
// enumerators, which is why the record keeps them in a plain u32.
typedef enum egl_surface_caps {
    SURFACE_CAP_NONE = 0,
    SURFACE_CAP_DIRECT_RENDERING = 1,
    SURFACE_CAP_WRITEBACK_CONVERSION = 2,
    SURFACE_CAP_PITCH = 4
} egl_surface_caps;

// Sizes the array embedded in egl_surface, so valid indices are 0 to 2 and num_buffers must not
// exceed 3. Changing it changes the record's layout for all code built against this header.
#define EGL_SURFACE_MAX_BUFFERS 3

typedef struct egl_buffer {
    struct vora_surface *render_target;
    // Back pointer to the record that embeds this entry. The entry has no lifetime of its own: a
    // pointer to it dangles once the surface is freed.
    struct egl_surface *surface;
    void *data;
    int id;
    int flags;
    vora_ds_consumer_handle ds_consumer_pp_render;
    vora_named_list *lock_list;
} egl_buffer;

typedef struct egl_internal_render_context {
    u32 current_position_offset;
    u32 current_varyings_offset;
    vora_mem_handle position_buffer;
    vora_mem_handle varyings_buffer;
    s32 rsw_index;
    u32 pre_index_bias;
    u32 post_index_bias;
    vora_addr rsw_base_addr;
    vora_addr vertex_array_base_addr;
    vora_bool base_addr_dirty;
} egl_internal_render_context;

// Only pointers to these two structs are stored here, so code that looks inside them needs their
// full definitions from elsewhere.
struct egl_frame_swap_parameters;
struct egl_lock_surface_attributes;

// Uses the struct tag because the egl_surface typedef comes later, and that record itself stores a
// pointer of this type. The interval arrives as an argument, separate from the field in the
// record.
typedef void (*egl_surface_swap_func)(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                      struct egl_surface *surface, struct vora_surface *target, EGLint interval);
typedef void (*egl_surface_copy_func)(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                      struct egl_surface *surface, struct vora_surface *target,
                                      EGLNativePixmapType pixmap);

typedef struct egl_surface {
    EGLNativeWindowType win;
    EGLNativePixmapType pixmap;
    // Must be set on the draw surface before a fence can be made: _egl_create_fence fails with
    // EGL_BAD_MATCH while it is null.
    struct vora_frame_builder *frame_builder;
    // The record has room for both a native window and a native pixmap, so this field, not either
    // handle, says what kind of surface it is.
    vora_egl_surface_type type;
    u32 caps; /* egl_surface_caps bits */
    egl_buffer buffer[EGL_SURFACE_MAX_BUFFERS];
    struct egl_frame_swap_parameters *last_swap;
    // Does not cover the whole record: a swap uses internal_target without it, and the validity
    // flag, the interval and the size rely on atomic accessors instead.
    vora_mutex_handle lock;
    struct vora_surface *internal_target;
    struct vora_image *pixmap_image;
    unsigned current_buffer;
    unsigned num_buffers;
    unsigned num_frames;
    egl_internal_render_context render_context;
    // A plain integer, unlike the atomic count in a sync, so changes from several threads must be
    // serialised by a lock.
    EGLint references;
    EGLBoolean is_current;
    EGLBoolean is_null_window;
    // Go through __egl_surface_is_valid and __egl_surface_set_valid; a plain access would race
    // with a destroy. A zero-filled record counts as invalid until the flag is set.
    EGLBoolean is_valid;
    vora_atomic_int do_readback;
    /* eglSurfaceAttrib turned EGL_BUFFER_PRESERVED off: the next swap, on the thread that renders
     * to the surface, drops the preserve target (the swap uses internal_target without the
     * surface's mutex). */
    EGLBoolean drop_internal_target;
    EGLint interval;
    EGLint vsync_recorded;
    struct egl_display *dpy;
    struct egl_config *config;
    u32 width;
    u32 height;
    EGLenum alpha_format;
    EGLClientBuffer client_buffer;
    EGLenum colorspace;
    EGLint horizontal_resolution;
    // When set, width and height can end up smaller than requested, because allocation may lower
    // them to a size that can be made.
    EGLBoolean largest_pbuffer;
    EGLBoolean mipmap_texture;
    EGLint mipmap_level;
    EGLint pixel_aspect_ratio;
    EGLenum render_buffer;
    EGLenum swap_behavior;
    EGLenum multisample_resolve;
    EGLenum texture_format;
    EGLenum texture_target;
    EGLint vertical_resolution;
    EGLBoolean is_bound;
    struct egl_context *bound_context;
    void *bound_texture_obj;
    u32 bound_api_version;
    egl_surface_swap_func swap_func;
    egl_surface_copy_func copy_func;
    void *platform;
    struct egl_lock_surface_attributes *lock_surface;
    EGLBoolean force_resize;
    EGLBoolean immediate_mode;
    u32 usage;
    vora_mutex_handle jobs_mutex;
    vora_lock_handle jobs_lock;
    s32 jobs;
    vora_named_list *lock_list;
} egl_surface;

/* The validity flag is checked by eglSurfaceAttrib without the main lock while a destroy under it
 * clears the flag, so every access is atomic. */
static inline EGLBoolean __egl_surface_is_valid(const egl_surface *surface)
{
    // Acquire pairs with the release store in the setter, so a thread that sees the new value also
    // sees what was written before it. A true result is only a snapshot: a destroy can clear the
    // flag straight afterwards.
    return __atomic_load_n(&surface->is_valid, __ATOMIC_ACQUIRE);
}
static inline void __egl_surface_set_valid(egl_surface *surface, EGLBoolean valid)
{
    __atomic_store_n(&surface->is_valid, valid, __ATOMIC_RELEASE);
}

/* The swap interval is set under the main lock (eglSwapInterval, eglMakeCurrent) and read by swaps
 * and by the display step on the notification thread without it, so every access is atomic. */
static inline EGLint __egl_surface_interval(const egl_surface *surface)
{
    // Relaxed order is enough because the interval is a single number that publishes no other
    // data. A swap running beside a change may use either the old or the new value.
    return __atomic_load_n(&surface->interval, __ATOMIC_RELAXED);
}
static inline void __egl_surface_set_interval(egl_surface *surface, EGLint interval)
{
    __atomic_store_n(&surface->interval, interval, __ATOMIC_RELAXED);
}

/* A swap resizes a window surface with none of EGL's locks held while eglQuerySurface reads the size
 * under them, so those accesses are atomic. */
static inline u32 __egl_surface_width(const egl_surface *surface)
{
    return __atomic_load_n(&surface->width, __ATOMIC_RELAXED);
}
static inline u32 __egl_surface_height(const egl_surface *surface)
{
    return __atomic_load_n(&surface->height, __ATOMIC_RELAXED);
}
static inline void __egl_surface_set_size(egl_surface *surface, u32 width, u32 height)
{
    // The two stores are atomic separately, not as a pair. While a surface goes from 640x480 to
    // 800x600, a concurrent reader can get 800 with 480, so code needing a matching pair must
    // exclude the resize.
    __atomic_store_n(&surface->width, width, __ATOMIC_RELAXED);
    __atomic_store_n(&surface->height, height, __ATOMIC_RELAXED);
}

EGLSurface _egl_create_window_surface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                      const EGLint *attrib_list, void *thread_state);
EGLSurface _egl_create_pbuffer_surface(EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list, void *thread_state);
EGLSurface _egl_create_pbuffer_from_client_buffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                  EGLConfig config, const EGLint *attrib_list, void *thread_state);
EGLSurface _egl_create_pixmap_surface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                      const EGLint *attrib_list, void *thread_state);
EGLBoolean _egl_destroy_surface(EGLDisplay dpy, EGLSurface surface, void *thread_state);
EGLBoolean _egl_destroy_surface_internal(EGLDisplay dpy, egl_surface *surface, EGLBoolean tag_invalid,
                                         void *thread_state);
EGLBoolean _egl_query_surface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value, void *thread_state);
EGLBoolean _egl_surface_attrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value, void *thread_state);
EGLSurface _egl_get_current_surface(EGLint readdraw, void *thread_state);

egl_surface *__egl_create_surface(void *thread_state, struct egl_display *display, vora_egl_surface_type type,
                                  struct egl_config *config, EGLNativeWindowType window, EGLNativePixmapType pixmap,
                                  const EGLint *attrib, struct vora_surface *color_buffer_dst);
EGLint __egl_release_surface(egl_surface *surface, void *thread_state);
void __egl_release_surface_content(egl_surface *surface);
EGLBoolean __egl_is_lockable_window_surface(const egl_surface *surface);
void __egl_set_surface_defaults(egl_surface *surface, struct egl_config *config, EGLNativePixmapType *pixmap,
                                vora_egl_surface_type type);
EGLBoolean __egl_parse_surface_attribute_list(__egl_thread_state *tstate, const EGLint *attrib,
                                              struct egl_config *config, egl_surface *surface, u32 *width, u32 *height,
                                              vora_egl_surface_type type);
EGLBoolean __egl_surface_allocate(egl_surface *surface, __egl_thread_state *tstate);
/* Makes a pbuffer's platform side with create; with EGL_LARGEST_PBUFFER a size that cannot be
 * made is lowered to one within 8 pixels of the largest that can. */
typedef EGLBoolean (*egl_surface_create_func)(egl_surface *surface, void *param);
// The callback has no size argument, so the size being tried must reach it through surface or
// param. It may run more than once for one surface, so a failed try should leave nothing
// allocated. If the largest possible width were 1000, a result of 992 or more would meet the 8
// pixel tolerance.
EGLBoolean __egl_surface_allocate_pbuffer(egl_surface *surface, egl_surface_create_func create, void *param);
void __egl_surface_to_surface_specifier(vora_surface_specifier *spec, const egl_surface *surface);
void _egl_surface_job_incref(egl_surface *surface);
void _egl_surface_job_decref(egl_surface *surface);
void _egl_surface_wait_for_jobs(egl_surface *surface);
void _egl_surface_release_all_dependencies(egl_surface *surface);

/* Event callbacks EGL sets on the vora_surface objects it hands out (trigger data: the memory
 * reference). */
void _egl_surface_cpu_access_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                      void *data);
void _egl_surface_gpu_write_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                     void *data);
void _egl_surface_gpu_read_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                    void *data);
// Has the same signature as the callbacks that mark the start of an access, so the compiler cannot
// notice if the two are swapped when they are set.
void _egl_surface_cpu_access_done_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                           void *data);
void _egl_surface_gpu_write_done_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                          void *data);
void _egl_surface_gpu_read_done_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                         void *data);
void _egl_surface_update_texture_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                          void *data);

// One descriptor shared by the whole process, not held per surface. This is only a declaration;
// exactly one source file must define it.
extern s32 drm_fd;

#endif
