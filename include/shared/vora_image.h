// Images: up to 5 planes (YUV formats) by up to 12 mip levels of surfaces,
// with plane aliasing, CPU lock sessions on rectangles of a buffer and the
// shared-use lock flag of the image access interface.
#ifndef VORA_SHARED_VORA_IMAGE_H
#define VORA_SHARED_VORA_IMAGE_H

#include "base/vora_named_list.h"
#include "base/vora_runtime.h"
#include "base/vora_types.h"
#include "shared/vora_surface.h"

#define VORA_IMAGE_MAX_PLANES 5u
#define VORA_IMAGE_MAX_MIPLEVELS 12u
#define VORA_IMAGE_NO_PLANE_ALIAS 0xFFFFFFFFu

VORA_C_BEGIN

typedef enum vora_image_err_code {
    VORA_IMAGE_ERR_NO_ERROR = 0,
    VORA_IMAGE_ERR_BAD_ACCESS_MODE = 1,
    VORA_IMAGE_ERR_BAD_BUFFER = 2,
    VORA_IMAGE_ERR_BAD_ALLOC = 3,
    VORA_IMAGE_ERR_BAD_LOCK = 4,
    VORA_IMAGE_ERR_IN_USE = 5,
    VORA_IMAGE_ERR_BAD_PARAMETER = 6
} vora_image_err_code;

/* Bit values: a mode reads with mask 5 and writes with mask 6. The fixed
 * underlying type lets callers pass any value, which lock refuses. */
typedef enum vora_image_access_mode : u32 {
    VORA_IMAGE_ACCESS_READ_ONLY = 1,
    VORA_IMAGE_ACCESS_WRITE_ONLY = 2,
    VORA_IMAGE_ACCESS_READ_WRITE = 4
} vora_image_access_mode;

typedef enum vora_image_creation_mode {
    VORA_IMAGE_CREATED_IMPLICIT = 0,
    VORA_IMAGE_CREATED_FROM_SURFACE = 1,
    VORA_IMAGE_CREATED_FROM_EXTMEM = 2
} vora_image_creation_mode;

typedef enum vora_image_memory_type {
    VORA_IMAGE_CPU_MEM = 0,
    VORA_IMAGE_VORA_MEM = 2, /* an existing GPU memory handle */
    VORA_IMAGE_XSM_MEM = 3,
    VORA_IMAGE_DMA_BUF = 4
} vora_image_memory_type;

typedef struct yuv_format_plane_info {
    vora_bool active;
    f32 width_scale;
    f32 height_scale;
    f32 pitch_scale; /* 0: the plane gets the minimum pitch */
    vk3_texel_format texel_format;
    vora_bool reverse_order;
    vora_bool red_blue_swap;
    u32 plane_alias; /* the plane whose memory this one reads, or VORA_IMAGE_NO_PLANE_ALIAS */
} yuv_format_plane_info;

typedef struct yuv_format_info {
    u32 format;
    u32 planes_count;
    yuv_format_plane_info plane[VORA_IMAGE_MAX_PLANES];
} yuv_format_info;

typedef struct vora_image {
    u32 width;
    u32 height;
    u32 miplevels;
    vora_surface *pixel_buffer[VORA_IMAGE_MAX_PLANES][VORA_IMAGE_MAX_MIPLEVELS];
    void *userdata;
    vora_named_list *locklist; /* open lock sessions by id */
    const yuv_format_info *yuv_info; /* null for an ordinary image */
    vora_image_creation_mode creation_mode;
    vora_base_ctx_handle base_ctx;
    vora_atomic_int references; /* the creator's plus one per owned surface */
    vora_atomic_int vei_locked; /* shared-use lock flag: 0 or 1 */
} vora_image;

typedef struct vora_image_lock_session {
    vora_image_access_mode access_mode;
    s32 x;
    s32 y;
    s32 width;
    s32 height;
    s32 session_id;        /* -1 until assigned */
    vora_surface *surface; /* one reference held while open */
    /* The memory mapped for the session, with an owner reference: a copy on write during the
     * session gives the surface other memory, and this is the one to unmap. */
    vora_shared_mem_ref *mem_ref;
} vora_image_lock_session;

VORA_EXPORT const yuv_format_info *vora_image_get_yuv_info(u32 yuv_format);
VORA_EXPORT vora_bool vora_image_supported_yuv_format(u32 yuv_format);

/* Applies the plane formats to *sformat as it goes. miplevels outside 1..12 gives null. */
VORA_EXPORT vora_image *vora_image_create(u32 miplevels, vora_surface_flags flags, vora_surface_specifier *sformat,
                                          u32 yuv_format, vora_base_ctx_handle base_ctx);
/* Plane 0, level 0 is the surface; the caller's reference passes to the image on success. */
VORA_EXPORT vora_image *vora_image_create_from_surface(vora_surface *surface, vora_base_ctx_handle base_ctx);
VORA_EXPORT vora_image *vora_image_create_from_external_memory(u32 width, u32 height, vora_surface_flags flags,
                                                               vora_surface_specifier *sformat, void *ext_mem,
                                                               vora_image_memory_type memory_type,
                                                               vora_base_ctx_handle base_ctx);
VORA_EXPORT vora_image *vora_image_create_from_cpu_memory(vora_surface_flags flags, vora_surface_specifier *sformat,
                                                          vora_base_ctx_handle base_ctx);
VORA_EXPORT vora_image *vora_image_create_from_xsm_or_vora_memory(vora_surface_flags flags,
                                                                  vora_surface_specifier *sformat,
                                                                  vora_image_memory_type memory_type, void *ext_mem,
                                                                  u32 offset, vora_base_ctx_handle base_ctx);

VORA_EXPORT void vora_image_set_plane_format(vora_image *image, u32 plane, vora_surface_specifier *sformat);
VORA_EXPORT vora_bool vora_image_get_buffer_size(vora_image *image, u32 plane, u32 miplevel, u16 *width,
                                                 u16 *height);
VORA_EXPORT vora_bool vora_image_allocate_buffer(vora_image *image, u32 plane, u32 miplevel);
VORA_EXPORT vora_bool vora_image_allocate_buffers(vora_image *image);
VORA_EXPORT void vora_image_update_aliased_buffers(vora_image *image, u32 plane, u32 miplevel);
VORA_EXPORT vora_surface *vora_image_get_buffer(vora_image *image, u32 plane, u32 mipmap,
                                                vora_bool exclude_aliased_buffers);

VORA_EXPORT void vora_image_deref_surfaces(vora_image *image);
/* True when this dropped the last reference and the image was released. */
VORA_EXPORT vora_bool vora_image_deref(vora_image *image);
VORA_EXPORT void vora_image_release(vora_image *image);
/* The DESTROY callback of every surface the image owns: drops one image reference. */
VORA_EXPORT void vora_image_surface_destroy_callback(vora_surface *surface, vora_surface_event event,
                                                     void *trigger_data, void *image);

VORA_EXPORT vora_image_err_code vora_image_set_data(vora_image *image, u32 plane, u32 miplevel, u32 offset,
                                                    void *data);
VORA_EXPORT vora_image_err_code vora_image_lock(vora_image *image, vora_image_access_mode access_mode, u16 plane,
                                                u16 miplevel, s32 x, s32 y, s32 width, s32 height,
                                                vora_bool multiple_write_locks_allowed,
                                                vora_bool multiple_read_locks_allowed, s32 *session_id, void **data);
VORA_EXPORT vora_image_err_code vora_image_unlock(vora_image *image, u16 plane, u16 miplevel, s32 x, s32 y,
                                                  s32 width, s32 height, s32 session_id);
VORA_EXPORT vora_image_err_code vora_image_unlock_all_sessions(vora_image *image);
VORA_EXPORT vora_bool vora_image_surface_is_mapped(vora_image *image, vora_surface *surface);

VORA_EXPORT vora_bool _vora_image_create_sync_handle(vora_image *image);
VORA_EXPORT vora_bool _vora_image_lock_sync_handle(vora_image *image);
VORA_EXPORT vora_bool _vora_image_unlock_sync_handle(vora_image *image);

VORA_C_END

#endif
