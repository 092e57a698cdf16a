// Images: creation, buffers with plane aliasing, references, CPU lock
// sessions and the shared-use lock flag.
#include "shared/vora_image.h"

namespace {

// Builds images out of per-plane, per-level surfaces and lets the CPU map them in tracked lock
// sessions. A new image counts one reference for its creator and one more for each adopted
// surface, which the surface's destroy callback gives back; vora_image_deref_surfaces followed by
// vora_image_deref gives up the creator's hold. A session holds its surface, and through it the
// image, until it is closed. Memory is bound to a plane on creation or at the first lock and then
// shared with the planes that alias it. The session list lock is taken before a surface's access
// lock when both are needed.
constexpr u32 kMaxImageSize = 4096;
constexpr u32 kImageMemRights = VORA_PP_READ | VORA_CPU_READ | VORA_CPU_WRITE;
// Bit masks over the access mode: 5 is bits 0 and 2, 6 is bits 1 and 2. Mode 1 therefore only
// reads, mode 2 only writes, and mode 4 matches both masks and counts as reading and writing.
constexpr u32 kModeReads = 5;
constexpr u32 kModeWrites = 6;

// Describes an active plane. The first two scales multiply the image's width and height, and the
// third multiplies the caller's pitch. The alias is the index of the plane whose memory this one
// reads.
constexpr yuv_format_plane_info plane(f32 ws, f32 hs, f32 ps, vk3_texel_format format, vora_bool reverse,
                                      vora_bool rbswap, u32 alias = VORA_IMAGE_NO_PLANE_ALIAS)
{
    return yuv_format_plane_info{VORA_TRUE, ws, hs, ps, format, reverse, rbswap, alias};
}

constexpr yuv_format_plane_info kNoPlane{VORA_FALSE, 0.0f, 0.0f, 0.0f, VK3_TEXEL_FORMAT_NO_TEXTURE,
                                         VORA_FALSE, VORA_FALSE, VORA_IMAGE_NO_PLANE_ALIAS};

constexpr vora_bool F = VORA_FALSE;
constexpr vora_bool T = VORA_TRUE;
constexpr vk3_texel_format L8 = VK3_TEXEL_FORMAT_L_8;
constexpr vk3_texel_format AL88 = VK3_TEXEL_FORMAT_AL_88;
constexpr vk3_texel_format ARGB8888 = VK3_TEXEL_FORMAT_ARGB_8888;
constexpr vk3_texel_format RGB888 = VK3_TEXEL_FORMAT_RGB_888;

// The number after the format code equals the count of active planes that own their memory; the
// other active planes name their owner as alias. For 0x30F2 at 640x480 with pitch 640, planes 1
// and 2 are 320x240 with pitch 640 and both read the memory of plane 3, which is 320x240 with
// pitch scale 0. An owner and its aliases may differ in texel size, as in 0x30F4, where plane 0
// has full width in AL88 and its owner, plane 4, half width in ARGB8888.
const yuv_format_info kYuvFormats[] = {
    {0x30F1, 3, {plane(1, 1, 1, L8, F, F), plane(0.5f, 0.5f, 0.5f, L8, F, F), plane(0.5f, 0.5f, 0.5f, L8, F, F),
                 kNoPlane, kNoPlane}},
    {0x30F8, 3, {plane(1, 1, 1, L8, F, F), plane(0.5f, 0.5f, 0.5f, L8, F, F), plane(0.5f, 0.5f, 0.5f, L8, F, F),
                 kNoPlane, kNoPlane}},
    {0x30F5, 3, {plane(1, 1, 1, L8, F, F), plane(0.5f, 1, 0.5f, L8, F, F), plane(0.5f, 1, 0.5f, L8, F, F),
                 kNoPlane, kNoPlane}},
    {0x30F6, 3, {plane(1, 1, 1, L8, F, F), plane(1, 1, 1, L8, F, F), plane(1, 1, 1, L8, F, F), kNoPlane,
                 kNoPlane}},
    {0x30F2, 2, {plane(1, 1, 1, L8, F, F), plane(0.5f, 0.5f, 1, AL88, F, F, 3), plane(0.5f, 0.5f, 1, AL88, T, F, 3),
                 plane(0.5f, 0.5f, 0, AL88, F, F), kNoPlane}},
    {0x30F3, 2, {plane(1, 1, 1, L8, F, F), plane(0.5f, 0.5f, 1, AL88, T, F, 3), plane(0.5f, 0.5f, 1, AL88, F, F, 3),
                 plane(0.5f, 0.5f, 0, AL88, F, F), kNoPlane}},
    {0x30F4, 1, {plane(1, 1, 2, AL88, F, F, 4), plane(0.5f, 1, 2, ARGB8888, F, T, 4),
                 plane(0.5f, 1, 2, ARGB8888, T, F, 4), kNoPlane, plane(0.5f, 1, 0, ARGB8888, F, F)}},
    {0x30F7, 1, {plane(1, 1, 3, RGB888, F, T, 4), plane(1, 1, 3, RGB888, F, F, 4), plane(1, 1, 3, RGB888, F, T, 4),
                 kNoPlane, plane(1, 1, 0, RGB888, F, F)}},
};

vora_image *image_new(u32 width, u32 height, u32 miplevels, vora_image_creation_mode mode,
                      vora_base_ctx_handle base_ctx)
{
    // Zeroed memory matters here: an empty pixel_buffer slot and a missing yuv_info are both
    // recognised by being NULL.
    vora_image *image = (vora_image *)_vora_sys_calloc(1, sizeof(vora_image));
    if (NULL == image) return NULL;
    image->locklist = __vora_named_list_allocate();
    if (NULL == image->locklist) {
        _vora_sys_free(image);
        return NULL;
    }
    image->width = width;
    image->height = height;
    image->miplevels = miplevels;
    image->creation_mode = mode;
    image->base_ctx = base_ctx;
    // This first reference belongs to the creator. Adopted surfaces add their own on top, so the
    // image outlives a surface that is destroyed early.
    _vora_sys_atomic_initialize(&image->references, 1);
    _vora_sys_atomic_initialize(&image->vei_locked, 0);
    return image;
}

/* The image owns the surface: one image reference, dropped by its DESTROY. */
void image_adopt_surface(vora_image *image, u32 plane_index, u32 level, vora_surface *surface)
{
    image->pixel_buffer[plane_index][level] = surface;
    _vora_sys_atomic_inc(&image->references);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_DESTROY, vora_image_surface_destroy_callback, image);
}

bool plane_is_aliased(const vora_image *image, u32 plane_index)
{
    // The index is not checked here, so callers must have limited it to VORA_IMAGE_MAX_PLANES. An
    // image without YUV info has no aliased planes.
    return NULL != image->yuv_info && VORA_IMAGE_NO_PLANE_ALIAS != image->yuv_info->plane[plane_index].plane_alias;
}

/* Rectangles that share an edge overlap. Computed in 64 bits: the edges of
 * caller rectangles may lie beyond the 32-bit range. */
bool rectangles_overlap(const vora_image_lock_session *a, const vora_image_lock_session *b)
{
    // The comparison is strict, so a rectangle at x 0 with width 16 still overlaps one that starts
    // at x 16, but not one that starts at x 17.
    if ((s64)a->x + a->width < b->x || (s64)b->x + b->width < a->x) return false;
    if ((s64)a->y + a->height < b->y || (s64)b->y + b->height < a->y) return false;
    return true;
}

bool rectangle_within(const vora_image_lock_session *outer, s32 x, s32 y, s32 width, s32 height)
{
    return x >= outer->x && y >= outer->y && (s64)x + width <= (s64)outer->x + outer->width &&
           (s64)y + height <= (s64)outer->y + outer->height;
}

/* A copy on write by a frame builder on another thread replaces the surface's memory under its
 * access lock and may free the old memory: the binding is read and its count taken under that lock. */
bool memory_in_use(vora_surface *surface)
{
    _vora_surface_access_lock(surface);
    const bool in_use =
        NULL != surface->mem_ref && _vora_shared_mem_ref_get_usage_ref_count(surface->mem_ref) > 0;
    _vora_surface_access_unlock(surface);
    return in_use;
}

/* Ends a session taken off the lock list: unmaps the memory the session mapped and
 * drops the surface reference it held. The image may be released here. */
void session_close(vora_image_lock_session *session)
{
    vora_surface *surface = session->surface;
    vora_shared_mem_ref *mem_ref = session->mem_ref;
    if (NULL != mem_ref) {
        // The unmap comes before the dereference, because dropping the owner reference may free
        // the block that is still mapped.
        if (NULL != mem_ref->vora_memory) _vora_mem_ptr_unmap_area(mem_ref->vora_memory);
        _vora_shared_mem_ref_owner_deref(mem_ref);
    }
    // Surface and memory were copied out of the session above, so it can be freed before the last
    // step. The surface goes last because its destruction can take the image with it.
    _vora_sys_free(session);
    _vora_surface_deref(surface);
}

/* The bytes a buffer's memory must hold for the surface, as its allocation counts them. */
u64 buffer_bytes(const vora_surface *surface)
{
    // Summed in 64 bits so that the offset and the padding cannot wrap. A linear surface of width
    // 100 leaves a remainder of 4 when divided by 16, so a datasize of 20000 at offset 0 needs
    // 20128 bytes; at width 96 it stays 20000.
    u64 size = (u64)surface->datasize + surface->mem_offset;
    if (surface->format.pixel_format != VORA_PIXEL_FORMAT_NONE &&
        surface->format.pixel_layout == VORA_PIXEL_LAYOUT_LINEAR && 0 != surface->format.width % 16)
        size += 128;
    return size;
}

} // namespace

VORA_C_BEGIN

const yuv_format_info *vora_image_get_yuv_info(u32 yuv_format)
{
    // An unknown code yields NULL, which the rest of the code reads as an image with a single
    // plane and not as an error.
    for (const yuv_format_info &info : kYuvFormats)
        if (info.format == yuv_format) return &info;
    return NULL;
}

vora_bool vora_image_supported_yuv_format(u32 yuv_format)
{
    return NULL != vora_image_get_yuv_info(yuv_format) ? VORA_TRUE : VORA_FALSE;
}

void vora_image_set_plane_format(vora_image *image, u32 plane_index, vora_surface_specifier *sformat)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    VORA_DEBUG_ASSERT_POINTER(sformat);
    // A non-YUV image or an index out of range leaves the specifier as it was. Otherwise the texel
    // format and both order flags are overwritten in the caller's own structure, while sizes and
    // pitch stay untouched.
    if (NULL == image->yuv_info || plane_index >= VORA_IMAGE_MAX_PLANES) return;
    const yuv_format_plane_info *p = &image->yuv_info->plane[plane_index];
    sformat->texel_format = p->texel_format;
    sformat->red_blue_swap = p->red_blue_swap;
    sformat->reverse_order = p->reverse_order;
}

vora_bool vora_image_get_buffer_size(vora_image *image, u32 plane_index, u32 miplevel, u16 *width, u16 *height)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    VORA_DEBUG_ASSERT_POINTER(width);
    VORA_DEBUG_ASSERT_POINTER(height);
    // The level is checked against the array limit, not against the image's own level count, so
    // the result can describe a level the image does not have.
    if (plane_index >= VORA_IMAGE_MAX_PLANES || miplevel >= VORA_IMAGE_MAX_MIPLEVELS) return VORA_FALSE;

    u32 w = 0;
    u32 h = 0;
    if (NULL != image->yuv_info) {
        const yuv_format_plane_info *p = &image->yuv_info->plane[plane_index];
        if (p->active) {
            // The conversion truncates: a width of 5 with scale 0.5 gives 2, and a width of 1
            // gives 0, which makes the function report that the plane has no buffer.
            w = (u32)((f32)image->width * p->width_scale);
            h = (u32)((f32)image->height * p->height_scale);
        }
    } else if (0 == plane_index) {
        w = image->width;
        h = image->height;
    }
    // Also catches inactive planes and, in a non-YUV image, every plane but 0, since both leave
    // the sizes at zero.
    if (0 == w || 0 == h) return VORA_FALSE;

    if (miplevel > 0) {
        // Each level halves the size, rounding down but never below 1. A 320x240 plane is 80x60 at
        // level 2; a 5x1 plane is 1x1 there, its height raised from 0.
        const u32 d = (u32)_vora_sys_pow(2.0f, (f32)miplevel);
        w = w / d;
        h = h / d;
        if (0 == w) w = 1;
        if (0 == h) h = 1;
    }
    *width = (u16)w;
    *height = (u16)h;
    return VORA_TRUE;
}

vora_image *vora_image_create(u32 miplevels, vora_surface_flags flags, vora_surface_specifier *sformat,
                              u32 yuv_format, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(sformat);
    if (0 == miplevels || miplevels > VORA_IMAGE_MAX_MIPLEVELS) {
        VORA_DEBUG_ERROR(("Can't create a vora image with %u mipmap levels", miplevels));
        return NULL;
    }
    vora_image *image = image_new(sformat->width, sformat->height, miplevels, VORA_IMAGE_CREATED_IMPLICIT, base_ctx);
    if (NULL == image) return NULL;
    image->yuv_info = vora_image_get_yuv_info(yuv_format);

    for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++) {
        // Writes the plane's format into sformat, from which every level below copies its
        // specifier. This must therefore run before the level loop.
        vora_image_set_plane_format(image, p, sformat);
        for (u32 level = 0; level < miplevels; level++) {
            vora_surface_specifier spec = *sformat;
            u16 w = 0;
            u16 h = 0;
            // A plane with no size gets no surface. Its slot stays NULL, and later code has to
            // skip it.
            if (!vora_image_get_buffer_size(image, p, level, &w, &h)) continue;
            spec.width = w;
            spec.height = h;
            u32 pitch = sformat->pitch;
            // Computed in 32 bits because the scale can push it past the 16-bit field: a pitch of
            // 40000 with scale 2 gives 80000. Such a pitch skips the allocation and takes the
            // failure path below instead of being cut short.
            if (NULL != image->yuv_info) pitch = (u32)((f32)sformat->pitch * image->yuv_info->plane[p].pitch_scale);
            vora_surface *surface = NULL;
            if (pitch <= 0xFFFF) {
                spec.pitch = (u16)pitch;
                surface = _vora_surface_alloc_empty(flags, &spec, base_ctx);
            }
            if (NULL == surface) {
                // The surfaces go first, while the creator's reference still keeps the image
                // alive. Each destroyed surface gives back one image reference, and the second
                // call drops the last one and frees the image.
                vora_image_deref_surfaces(image);
                vora_image_deref(image);
                return NULL;
            }
            image_adopt_surface(image, p, level, surface);
        }
    }
    /* Buffers that fail here get their memory when they are first locked. */
    (void)vora_image_allocate_buffers(image);
    return image;
}

vora_image *vora_image_create_from_surface(vora_surface *surface, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    /* The surface's destroy slot holds the image's own reference; a surface that
     * already has a destroy callback (another image's) would lose that one, and
     * the earlier image would never be released. Such a surface is refused and
     * the caller keeps its reference. */
    if (NULL != surface->eventfunc[VORA_SURFACE_EVENT_DESTROY]) {
        VORA_DEBUG_ERROR(("The surface already serves an image or has a destroy callback"));
        return NULL;
    }
    vora_image *image = image_new(surface->format.width, surface->format.height, 1, VORA_IMAGE_CREATED_FROM_SURFACE,
                                  base_ctx);
    if (NULL == image) return NULL;
    // From here the image holds the caller's surface reference and drops it in
    // vora_image_deref_surfaces; the caller must not drop it again.
    image_adopt_surface(image, 0, 0, surface);
    return image;
}

vora_image *vora_image_create_from_cpu_memory(vora_surface_flags flags, vora_surface_specifier *sformat,
                                              vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(sformat);
    vora_image *image = image_new(sformat->width, sformat->height, 1, VORA_IMAGE_CREATED_FROM_EXTMEM, base_ctx);
    if (NULL == image) return NULL;
    vora_surface *surface = _vora_surface_alloc(flags, sformat, 0, base_ctx);
    if (NULL == surface) {
        // No surface has been adopted yet, so the creator's reference is the only one and this
        // frees the image at once.
        vora_image_deref(image);
        return NULL;
    }
    image_adopt_surface(image, 0, 0, surface);
    return image;
}

vora_image *vora_image_create_from_xsm_or_vora_memory(vora_surface_flags flags, vora_surface_specifier *sformat,
                                                      vora_image_memory_type memory_type, void *ext_mem, u32 offset,
                                                      vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(sformat);
    // Checked before the memory is wrapped, so a refusal leaves nothing to undo. The same holds
    // for the memory types refused in the switch.
    if (0 == sformat->pitch) {
        VORA_DEBUG_ERROR(("Zero pitch in %s", __func__));
        return NULL;
    }
    vora_shared_mem_ref *mem_ref = NULL;
    switch (memory_type) {
    case VORA_IMAGE_VORA_MEM:
        VORA_DEBUG_ASSERT_POINTER(ext_mem);
        mem_ref = _vora_shared_mem_ref_alloc_existing_mem((vora_mem_handle)ext_mem);
        if (NULL == mem_ref) return NULL;
        break;
    case VORA_IMAGE_XSM_MEM:
    case VORA_IMAGE_DMA_BUF:
        return NULL;
    default:
        VORA_DEBUG_ERROR(("Unsupported memory type %d in %s", (int)memory_type, __func__));
        return NULL;
    }

    vora_image *image = image_new(sformat->width, sformat->height, 1, VORA_IMAGE_CREATED_FROM_EXTMEM, base_ctx);
    vora_surface *surface = NULL;
    // A failed image and a failed surface both end with surface NULL, so one block cleans up for
    // the two cases.
    if (NULL != image) surface = _vora_surface_alloc_ref(flags, sformat, mem_ref, offset, base_ctx);
    if (NULL == surface) {
        /* The caller keeps its block on every failure. */
        mem_ref->vora_memory = NULL;
        _vora_shared_mem_ref_owner_deref(mem_ref);
        if (NULL != image) vora_image_deref(image);
        return NULL;
    }
    image_adopt_surface(image, 0, 0, surface);
    return image;
}

vora_image *vora_image_create_from_external_memory(u32 width, u32 height, vora_surface_flags flags,
                                                   vora_surface_specifier *sformat, void *ext_mem,
                                                   vora_image_memory_type memory_type, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(sformat);
    VORA_DEBUG_ASSERT_POINTER(base_ctx);
    /* Checked before the sizes go into the 16-bit fields of the specifier. */
    if (width > kMaxImageSize) {
        VORA_DEBUG_ERROR(("Can't create a vora surface with such width: %d", (int)width));
        return NULL;
    }
    if (height > kMaxImageSize) {
        VORA_DEBUG_ERROR(("Can't create a vora surface with such height: %d", (int)height));
        return NULL;
    }
    sformat->width = (u16)width;
    sformat->height = (u16)height;
    // With the width limited to 4096, four bytes per texel give at most 16384, which fits the
    // 16-bit pitch. A width of 0 gives pitch 0, which the vora memory path refuses.
    sformat->pitch = (u16)(width * (_vora_surface_specifier_bpp(sformat) / 8));

    switch (memory_type) {
    case VORA_IMAGE_CPU_MEM:
        // Rounds the row up to a multiple of 8 bytes: 5 texels of 2 bytes are 10 bytes and become
        // 16. The vora memory path keeps the unrounded pitch, as the layout of that block is
        // already given.
        sformat->pitch = (u16)((sformat->pitch + 7u) & ~7u);
        return vora_image_create_from_cpu_memory(flags, sformat, base_ctx);
    case VORA_IMAGE_VORA_MEM:
    case VORA_IMAGE_XSM_MEM:
    case VORA_IMAGE_DMA_BUF:
        return vora_image_create_from_xsm_or_vora_memory(flags, sformat, memory_type, ext_mem, 0, base_ctx);
    default:
        VORA_DEBUG_ERROR(("Unsupported memory type %d in %s", (int)memory_type, __func__));
        return NULL;
    }
}

vora_bool vora_image_allocate_buffer(vora_image *image, u32 plane_index, u32 miplevel)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    VORA_DEBUG_ASSERT(plane_index < VORA_IMAGE_MAX_PLANES && miplevel < VORA_IMAGE_MAX_MIPLEVELS,
                      ("Buffer index out of range"));
    vora_surface *surface = image->pixel_buffer[plane_index][miplevel];
    VORA_DEBUG_ASSERT_POINTER(surface);
    // An aliased plane never allocates. It counts as done here and gets its memory when the plane
    // that owns it is bound.
    if (plane_is_aliased(image, plane_index)) return VORA_TRUE;
    /* The binding is read and set under the access lock, under which a copy on write on another
     * thread replaces it. */
    _vora_surface_access_lock(surface);
    const bool bound = NULL != surface->mem_ref;
    _vora_surface_access_unlock(surface);
    // A bound surface keeps its memory, so the function can be called again for each lock and for
    // buffers whose first allocation failed.
    if (bound) return VORA_TRUE;

    u64 size = buffer_bytes(surface);
    /* The planes that read this memory are as large as their own descriptions: an interleaved
     * plane of odd width describes longer rows than the plane that owns the memory. */
    if (NULL != image->yuv_info) {
        // Takes the largest need among the owner and its aliases. In 0x30F4 at width 5, a row of
        // plane 0 holds 5 AL88 texels, 10 bytes, while its owner, plane 4, holds 2 ARGB8888
        // texels, 8 bytes.
        for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++) {
            const vora_surface *aliased = image->pixel_buffer[p][miplevel];
            if (image->yuv_info->plane[p].plane_alias != plane_index || NULL == aliased) continue;
            const u64 need = buffer_bytes(aliased);
            if (need > size) size = need;
        }
    }
    // An empty surface has nothing to allocate, and a size beyond 32 bits is refused instead of
    // being cut by the conversion to size_t on 32-bit targets.
    if (0 == surface->datasize || size > 0xFFFFFFFFull) return VORA_FALSE;
    vora_shared_mem_ref *mem_ref = _vora_shared_mem_ref_alloc_mem(image->base_ctx, (size_t)size, 64, kImageMemRights);
    if (NULL == mem_ref) return VORA_FALSE;
    _vora_surface_access_lock(surface);
    // The allocation ran without the access lock, so another thread may have bound memory
    // meanwhile. The first binding wins; the loser drops its own block and still reports success,
    // since the surface has memory.
    const bool raced = NULL != surface->mem_ref;
    if (!raced) surface->mem_ref = mem_ref;
    _vora_surface_access_unlock(surface);
    if (raced) {
        _vora_shared_mem_ref_owner_deref(mem_ref);
        return VORA_TRUE;
    }
    // Hands the new memory to the planes that alias this one at the same level. Without it they
    // would have no memory, as they never allocate any themselves.
    vora_image_update_aliased_buffers(image, plane_index, miplevel);
    return VORA_TRUE;
}

vora_bool vora_image_allocate_buffers(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    vora_bool all = VORA_TRUE;
    for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++)
        for (u32 level = 0; level < VORA_IMAGE_MAX_MIPLEVELS; level++)
            if (NULL != image->pixel_buffer[p][level] && !vora_image_allocate_buffer(image, p, level)) all = VORA_FALSE;
    return all;
}

void vora_image_update_aliased_buffers(vora_image *image, u32 plane_index, u32 miplevel)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    if (NULL == image->yuv_info) return;
    vora_surface *source = image->pixel_buffer[plane_index][miplevel];
    VORA_DEBUG_ASSERT_POINTER(source);
    for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++) {
        if (image->yuv_info->plane[p].plane_alias != plane_index) continue;
        vora_surface *aliased_surface = image->pixel_buffer[p][miplevel];
        VORA_DEBUG_ASSERT_POINTER(aliased_surface);
        // The new reference is taken before the old one is dropped. If both planes already share
        // the same block, the opposite order could free it in between. Each plane thus holds an
        // owner reference of its own.
        if (NULL != source->mem_ref) _vora_shared_mem_ref_owner_addref(source->mem_ref);
        if (NULL != aliased_surface->mem_ref) _vora_shared_mem_ref_owner_deref(aliased_surface->mem_ref);
        aliased_surface->mem_ref = source->mem_ref;
    }
}

vora_surface *vora_image_get_buffer(vora_image *image, u32 plane_index, u32 mipmap, vora_bool exclude_aliased_buffers)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    if (plane_index >= VORA_IMAGE_MAX_PLANES) {
        VORA_DEBUG_ERROR(("plane index above %i", (int)VORA_IMAGE_MAX_PLANES));
        return NULL;
    }
    if (mipmap >= VORA_IMAGE_MAX_MIPLEVELS) {
        VORA_DEBUG_ERROR(("mipmap level above %i", (int)VORA_IMAGE_MAX_MIPLEVELS));
        return NULL;
    }
    // The checks above protect the array; this one applies the image's own level count. A slot
    // inside both limits can still be NULL if its plane has no size.
    if (mipmap >= image->miplevels) return NULL;
    // Locking, unlocking and setting data ask for this, so the CPU reaches shared memory only
    // through the plane that owns it.
    if (exclude_aliased_buffers && plane_is_aliased(image, plane_index)) return NULL;
    return image->pixel_buffer[plane_index][mipmap];
}

void vora_image_surface_destroy_callback(vora_surface *surface, vora_surface_event event, void *trigger_data,
                                         void *image)
{
    (void)surface;
    (void)event;
    (void)trigger_data;
    VORA_DEBUG_ASSERT_POINTER(image);
    // Gives back the reference taken when the surface was adopted. The image is freed here if this
    // was the last one, for example when a lock session kept the surface alive after the creator
    // let go.
    vora_image_deref((vora_image *)image);
}

void vora_image_deref_surfaces(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++) {
        for (u32 level = 0; level < VORA_IMAGE_MAX_MIPLEVELS; level++) {
            vora_surface *surface = image->pixel_buffer[p][level];
            if (NULL == surface) continue;
            // The slot is cleared before the dereference, so the image never points to a surface
            // that has just been destroyed. The caller must hold an image reference throughout, as
            // the destroy callbacks could otherwise free the image in the middle of the loop.
            image->pixel_buffer[p][level] = NULL;
            _vora_surface_deref(surface);
        }
    }
}

vora_bool vora_image_deref(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    // The return value tells the caller whether the image is gone; after true the pointer must not
    // be used.
    if (0 != _vora_sys_atomic_dec_and_return(&image->references)) return VORA_FALSE;
    vora_image_release(image);
    return VORA_TRUE;
}

void vora_image_release(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    // The list holds no sessions by now: an open session keeps its surface, the surface keeps an
    // image reference, and the count could not have reached zero. That is why no callback is
    // passed to free entries.
    if (NULL != image->locklist) __vora_named_list_free(image->locklist, NULL);
    _vora_sys_free(image);
}

vora_bool vora_image_surface_is_mapped(vora_image *image, vora_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    vora_bool mapped = VORA_FALSE;
    __vora_named_list_lock(image->locklist);
    u32 iterator = 0;
    for (void *item = __vora_named_list_iterate_begin(image->locklist, &iterator); NULL != item;
         item = __vora_named_list_iterate_next(image->locklist, &iterator)) {
        if (static_cast<vora_image_lock_session *>(item)->surface == surface) {
            mapped = VORA_TRUE;
            break;
        }
    }
    __vora_named_list_unlock(image->locklist);
    // The answer holds for the moment the list was locked; a session may open or close as soon as
    // the lock is released.
    return mapped;
}

vora_image_err_code vora_image_set_data(vora_image *image, u32 plane_index, u32 miplevel, u32 offset, void *data)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    (void)offset;
    if (NULL == data) return VORA_IMAGE_ERR_BAD_PARAMETER;
    vora_surface *surface = vora_image_get_buffer(image, plane_index, miplevel, VORA_TRUE);
    if (NULL == surface) return VORA_IMAGE_ERR_BAD_BUFFER;
    // An open session is reported before use by the hardware, so a surface that is both gives the
    // access mode error.
    if (vora_image_surface_is_mapped(image, surface)) return VORA_IMAGE_ERR_BAD_ACCESS_MODE;
    if (memory_in_use(surface)) return VORA_IMAGE_ERR_IN_USE;
    _vora_sys_printf("VORA_IMAGE: XSM is not enabled, can't wrap memory\n");
    return VORA_IMAGE_ERR_BAD_PARAMETER;
}

vora_image_err_code vora_image_lock(vora_image *image, vora_image_access_mode access_mode, u16 plane_index,
                                    u16 miplevel, s32 x, s32 y, s32 width, s32 height,
                                    vora_bool multiple_write_locks_allowed, vora_bool multiple_read_locks_allowed,
                                    s32 *session_id, void **data)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    VORA_DEBUG_ASSERT_POINTER(session_id);
    if (0 != ((u32)access_mode & ~7u)) return VORA_IMAGE_ERR_BAD_PARAMETER;
    vora_surface *surface = vora_image_get_buffer(image, plane_index, miplevel, VORA_TRUE);
    if (NULL == surface) return VORA_IMAGE_ERR_BAD_BUFFER;

    // The session is prepared before the list lock is taken. It enters the list only after every
    // check has passed, and each failure after this point has to free it.
    vora_image_lock_session *session =
        (vora_image_lock_session *)_vora_sys_calloc(1, sizeof(vora_image_lock_session));
    if (NULL == session) return VORA_IMAGE_ERR_BAD_ALLOC;
    session->access_mode = access_mode;
    session->x = x;
    session->y = y;
    session->width = width;
    session->height = height;
    session->session_id = -1;

    vora_image_err_code err = VORA_IMAGE_ERR_NO_ERROR;
    void *ptr = NULL;
    u32 id = 0;
    // Held from the conflict check to the insertion. If it were released in between, two threads
    // could both find no conflict and open sessions that exclude each other.
    __vora_named_list_lock(image->locklist);
    u32 iterator = 0;
    for (void *item = __vora_named_list_iterate_begin(image->locklist, &iterator); NULL != item;
         item = __vora_named_list_iterate_next(image->locklist, &iterator)) {
        const vora_image_lock_session *open = static_cast<const vora_image_lock_session *>(item);
        if (!rectangles_overlap(open, session)) continue;
        // The caller's two flags are tested against the modes of the sessions already open, not
        // against the new session's mode. With an open session in mode 1, a caller that allows
        // several readers but not several writers passes; with one in mode 4 it is refused. Only
        // the rectangles are compared, whichever plane or level the open session is on.
        if ((!multiple_write_locks_allowed && 0 != (open->access_mode & kModeWrites)) ||
            (!multiple_read_locks_allowed && 0 != (open->access_mode & kModeReads))) {
            err = VORA_IMAGE_ERR_BAD_LOCK;
            break;
        }
    }
    if (VORA_IMAGE_ERR_NO_ERROR == err && memory_in_use(surface)) err = VORA_IMAGE_ERR_IN_USE;
    if (VORA_IMAGE_ERR_NO_ERROR == err && !vora_image_allocate_buffer(image, plane_index, miplevel))
        err = VORA_IMAGE_ERR_BAD_ALLOC;
    if (VORA_IMAGE_ERR_NO_ERROR == err) {
        id = __vora_named_list_get_unused_name(image->locklist);
        // Zero and values above the signed range are refused because the id is returned as an s32,
        // and unlocking accepts positive ids only.
        if (0 == id || id > 0x7FFFFFFFu) err = VORA_IMAGE_ERR_BAD_ALLOC;
    }
    if (VORA_IMAGE_ERR_NO_ERROR == err) {
        u32 flag = VORA_MEM_PTR_NO_PRE_UPDATE;
        if (0 != (access_mode & kModeReads)) flag |= VORA_MEM_PTR_READABLE;
        if (0 != (access_mode & kModeWrites)) flag |= VORA_MEM_PTR_WRITABLE;
        /* The pixels start at the surface's offset in its block. The session holds the memory it
         * maps, which a copy on write may take from the surface before the session ends. */
        _vora_surface_access_lock(surface);
        vora_shared_mem_ref *mem_ref = surface->mem_ref;
        const u32 offset = surface->mem_offset;
        _vora_shared_mem_ref_owner_addref(mem_ref);
        _vora_surface_access_unlock(surface);
        // Maps the whole surface, not just the rectangle, so the pointer returned to the caller
        // addresses the surface's first byte and not the texel at x, y.
        ptr = _vora_mem_ptr_map_area(mem_ref->vora_memory, offset, surface->datasize, 64, flag);
        if (NULL == ptr) {
            _vora_shared_mem_ref_owner_deref(mem_ref);
            err = VORA_IMAGE_ERR_BAD_ALLOC;
        } else {
            session->mem_ref = mem_ref;
        }
    }
    if (VORA_IMAGE_ERR_NO_ERROR == err) {
        session->session_id = (s32)id;
        session->surface = surface;
        if (VORA_ERR_NO_ERROR != __vora_named_list_insert(image->locklist, id, session)) {
            // Undoes the mapping and then the owner reference, in reverse order of taking them.
            // The surface reference is not taken yet, so it needs no undoing.
            _vora_mem_ptr_unmap_area(session->mem_ref->vora_memory);
            _vora_shared_mem_ref_owner_deref(session->mem_ref);
            err = VORA_IMAGE_ERR_BAD_ALLOC;
        }
    }
    if (VORA_IMAGE_ERR_NO_ERROR != err) {
        __vora_named_list_unlock(image->locklist);
        _vora_sys_free(session);
        return err;
    }
    // Taken before the list lock is released. Another thread could otherwise remove the new
    // session and drop a surface reference that had not been counted yet.
    _vora_surface_addref(surface);
    __vora_named_list_unlock(image->locklist);
    *session_id = (s32)id;
    if (NULL != data) *data = ptr;
    return VORA_IMAGE_ERR_NO_ERROR;
}

vora_image_err_code vora_image_unlock(vora_image *image, u16 plane_index, u16 miplevel, s32 x, s32 y, s32 width,
                                      s32 height, s32 session_id)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    if (NULL == vora_image_get_buffer(image, plane_index, miplevel, VORA_TRUE)) return VORA_IMAGE_ERR_BAD_BUFFER;

    __vora_named_list_lock(image->locklist);
    // The session is found by its id alone. The plane and level serve only to check that such a
    // buffer exists.
    vora_image_lock_session *session =
        session_id > 0 ? (vora_image_lock_session *)__vora_named_list_get(image->locklist, (u32)session_id) : NULL;
    if (NULL == session) {
        __vora_named_list_unlock(image->locklist);
        return VORA_IMAGE_ERR_BAD_LOCK;
    }
    vora_image_err_code err = VORA_IMAGE_ERR_NO_ERROR;
    // Only sessions that write are checked. For a session at 0, 0 of 16x16, unlocking 8, 8 of 8x8
    // fits exactly, while 8, 8 of 16x8 ends at 24 and gives the parameter error. The session is
    // closed in both cases, so the caller must not unlock it again.
    if (0 != (session->access_mode & kModeWrites) && !rectangle_within(session, x, y, width, height))
        err = VORA_IMAGE_ERR_BAD_PARAMETER;
    // Removal under the lock makes sure that just one thread gets to close the session, even if
    // two unlock the same id.
    __vora_named_list_remove(image->locklist, (u32)session_id);
    __vora_named_list_unlock(image->locklist);
    /* Last: the surface reference may be the one keeping the image alive. */
    session_close(session);
    return err;
}

vora_image_err_code vora_image_unlock_all_sessions(vora_image *image)
{
    if (NULL == image) return VORA_IMAGE_ERR_NO_ERROR;
    /* Keeps the image alive while its sessions drop their surface references. */
    _vora_sys_atomic_inc(&image->references);
    for (;;) {
        __vora_named_list_lock(image->locklist);
        u32 iterator = 0;
        vora_image_lock_session *session =
            (vora_image_lock_session *)__vora_named_list_iterate_begin(image->locklist, &iterator);
        // Takes out one session per round and starts again at the front. The sessions are closed
        // without the list lock, and other threads may change the list meanwhile, so an iterator
        // kept across rounds would not be reliable.
        if (NULL != session) __vora_named_list_remove(image->locklist, iterator);
        __vora_named_list_unlock(image->locklist);
        if (NULL == session) break;
        session_close(session);
    }
    // Ends the temporary hold. If the sessions kept the last surfaces of an abandoned image alive,
    // this call frees it, so the caller needs a reference of its own to go on using the image.
    vora_image_deref(image);
    return VORA_IMAGE_ERR_NO_ERROR;
}

vora_bool _vora_image_create_sync_handle(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    // Resets the flag to unlocked whatever its state, so a lock held at this moment is lost.
    _vora_sys_atomic_set(&image->vei_locked, 0);
    return VORA_TRUE;
}

vora_bool _vora_image_lock_sync_handle(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    u32 expected = 0;
    // Changes 0 to 1 in one atomic step, so only one of several competing callers gets true. The
    // others get false at once; nothing waits here, and trying again is up to the caller.
    return __atomic_compare_exchange_n(&image->vei_locked.u.val, &expected, 1u, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? VORA_TRUE
               : VORA_FALSE;
}

vora_bool _vora_image_unlock_sync_handle(vora_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    u32 expected = 1;
    // Changes 1 to 0 and returns false if the flag was not set, so a second unlock in a row is
    // reported. No owner is recorded: a thread other than the one that locked can unlock.
    return __atomic_compare_exchange_n(&image->vei_locked.u.val, &expected, 0u, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? VORA_TRUE
               : VORA_FALSE;
}

VORA_C_END
