// The framebuffer back end, pixmap side: the rules for native pixmaps, mapping a pixmap to an
// image, copying a surface into a pixmap, and the pixel converters of the window blit.
#include <string.h>

#include "base/vora_mem.h"
#include "egl/egl_config.h"
#include "egl/egl_image.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"
#include "shared/vora_image.h"
#include "shared/vora_pixel_format.h"
#include "shared/vora_surface.h"
#include "shared/vora_surface_specifier.h"

namespace {

// One row pairs the exact component sizes and total bit count a pixmap may declare with the texel
// format its pixels are read as. All six sizes form the key, so rows differing in a single size
// are different formats.
struct pixmap_format_row {
    u8 alpha, red, green, blue, luminance, buffer_size;
    vk3_texel_format texel_format;
};

// pixmap_texel_format takes the first row that matches, so no two rows may share the same six
// sizes. Buffer size counts padding bits too: 8-8-8 without alpha is ARGB_8888 at 32 bits but
// RGB_888 at 24. In the padded case the texel format still has an alpha field, and
// __egl_platform_get_pixmap_format reports the missing alpha through its last specifier argument.
constexpr pixmap_format_row pixmap_formats[] = {
    {0, 5, 6, 5, 0, 16, VK3_TEXEL_FORMAT_RGB_565},   {8, 8, 8, 8, 0, 32, VK3_TEXEL_FORMAT_ARGB_8888},
    {0, 0, 0, 0, 8, 8, VK3_TEXEL_FORMAT_L_8},        {8, 0, 0, 0, 8, 16, VK3_TEXEL_FORMAT_AL_88},
    {8, 0, 0, 0, 0, 8, VK3_TEXEL_FORMAT_A_8},        {4, 4, 4, 4, 0, 16, VK3_TEXEL_FORMAT_ARGB_4444},
    {1, 5, 5, 5, 0, 16, VK3_TEXEL_FORMAT_ARGB_1555}, {0, 8, 8, 8, 0, 32, VK3_TEXEL_FORMAT_ARGB_8888},
    {0, 8, 8, 8, 0, 24, VK3_TEXEL_FORMAT_RGB_888},
};

constexpr u32 xsm_pitch_alignment = 8;

/* The texel format of the pixmap's sizes. A pixmap whose bytes per pixel disagree with its bit
 * count is refused: its lines would not fit the surface lines the format gives. */
vk3_texel_format pixmap_texel_format(const fbdev_pixmap *p)
{
    for (const pixmap_format_row &row : pixmap_formats) {
        if (row.alpha == p->alpha_size && row.red == p->red_size && row.green == p->green_size &&
            row.blue == p->blue_size && row.luminance == p->luminance_size && row.buffer_size == p->buffer_size) {
            // A 5-6-5 pixmap of 16 bits must have 2 bytes per pixel; with 4 the product is 32 and
            // the pixmap is refused. Returning at once is enough because no later row can hold the
            // same sizes.
            if (p->bytes_per_pixel * 8u != row.buffer_size) return VK3_TEXEL_FORMAT_NO_TEXTURE;
            return row.texel_format;
        }
    }
    return VK3_TEXEL_FORMAT_NO_TEXTURE;
}

/* Drops the image's surfaces and the creator's reference, which frees it. */
void drop_image(vora_image *image)
{
    // The surfaces are released while the image is still alive, since the image may be gone after
    // the second call. Callers must not touch the pointer afterwards.
    vora_image_deref_surfaces(image);
    (void)vora_image_deref(image);
}

// Gives NULL for a NULL image, and the slot itself may also be empty, so the caller tests the
// result before using it.
vora_surface *image_main_surface(vora_image *image)
{
    return NULL != image ? image->pixel_buffer[0][0] : NULL;
}

// Works in one of two ways. A pixmap with XSM support has its own data pointer handed to the image
// and nothing is copied here; any other pixmap gets an image with CPU memory, into which its lines
// are copied one by one. Returns NULL on failure, after releasing whatever image was already made.
vora_image *map_pixmap_rgb(fbdev_pixmap *p, __egl_main_context *egl)
{
    const u32 width = p->width;
    const u32 height = p->height;
    const EGLBoolean xsm = __egl_platform_pixmap_support_xsm(p);
    if (width > 0xFFFFu || height > 0xFFFFu) return NULL;
    const u32 line = width * p->bytes_per_pixel;
    // Pixmap lines are packed, so width alone decides the pitch of shared memory. At 2 bytes per
    // pixel a width of 104 gives 208 bytes and passes, while 101 gives 202, which leaves 2 over 8
    // and is refused. Copied pixmaps skip this test because the surface has a pitch of its own.
    if (EGL_TRUE == xsm && 0 != line % xsm_pitch_alignment) {
        _vora_sys_printf("EGL : pitch %lu is not aligned to hardware requirement of %d bytes.\n", (unsigned long)line,
                         (int)xsm_pitch_alignment);
        return NULL;
    }
    vora_surface_specifier spec;
    __egl_platform_get_pixmap_format(NULL, p, &spec);
    /* Refused only without either format: AL_88 and RGB_888 pixmaps have a texel format but no
     * pixel format, and are mapped to be read as textures. */
    if (VK3_TEXEL_FORMAT_NO_TEXTURE == spec.texel_format && VORA_PIXEL_FORMAT_NONE == spec.pixel_format) return NULL;

    vora_image *image = vora_image_create_from_external_memory(
        width, height, EGL_TRUE == xsm ? VORA_SURFACE_FLAG_DONT_MOVE : VORA_SURFACE_FLAGS_NONE, &spec,
        EGL_TRUE == xsm ? static_cast<void *>(p->data) : NULL, EGL_TRUE == xsm ? VORA_IMAGE_XSM_MEM : VORA_IMAGE_CPU_MEM,
        egl->base_ctx);
    if (NULL == image) return NULL;

    if (EGL_TRUE == xsm) {
        // Flipping is done by reordering lines during the copy below. Shared memory is not copied,
        // so there is no step at which to flip it and the mapping is refused.
        if (0 != egl->flip_pixmap) {
            drop_image(image);
            return NULL;
        }
        return image;
    }
    vora_surface *surface = image_main_surface(image);
    // The copy needs a surface with real memory behind it. A pitch shorter than a pixmap line
    // would make each write run into the next line, and the last one past the end of the image.
    if (NULL == surface || NULL == surface->mem_ref || NULL == surface->mem_ref->vora_memory ||
        surface->format.pitch < line) {
        drop_image(image);
        return NULL;
    }
    const unsigned char *src = reinterpret_cast<const unsigned char *>(p->data);
    for (u32 y = 0; y < height; ++y) {
        const u32 target_line = 0 != egl->flip_pixmap ? height - 1u - y : y;
        // The target steps by the surface pitch and the source by the packed line length. Only
        // line bytes are written, so padding at the end of a surface line keeps its content.
        _vora_mem_write(surface->mem_ref->vora_memory, surface->mem_offset + target_line * surface->format.pitch,
                        src + (size_t)y * line, line);
    }
    return image;
}

// Creates the image from the pixmap's YUV code first, then attaches the pixmap's memory plane by
// plane at computed offsets. Every failure after creation has to go through drop_image, or the
// image would leak.
vora_image *map_pixmap_yuv(fbdev_pixmap *p, __egl_main_context *egl)
{
    vora_surface_specifier spec;
    __egl_platform_get_pixmap_format(NULL, p, &spec);
    const u32 width = p->width;
    const u32 height = p->height;
    const u32 code = p->format;
    // The sizes are narrowed to 16 bits in the specifier below; without this test a width of 65537
    // would silently become 1.
    if (width > 0xFFFFu || height > 0xFFFFu) return NULL;
    _vora_surface_specifier_ex(&spec, (u16)width, (u16)height, 0, VORA_PIXEL_FORMAT_NONE, VK3_TEXEL_FORMAT_ARGB_8888,
                               _vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_LINEAR),
                               VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE, VORA_SURFACE_COLORSPACE_lRGB,
                               VORA_SURFACE_ALPHAFORMAT_NONPRE, 0 == p->alpha_size ? VORA_TRUE : VORA_FALSE);
    vora_image *image = vora_image_create(1, VORA_SURFACE_FLAG_DONT_MOVE, &spec, code, egl->base_ctx);
    if (NULL == image) return NULL;

    u32 planes[3];
    u32 offsets[3];
    u32 count;
    // Selects which image planes are filled and where each begins in the pixmap's single block of
    // memory. The first count entries of planes and offsets are set by each case, and the loop
    // below reads no further than that.
    switch (code) {
    case 0x30F1:
    case 0x30F8:
        count = 3;
        // Three planes follow each other without gaps, the second and third having half the width
        // and half the height. For 640 by 480 they begin at 0, 307200 and 307200 + 320 * 240 =
        // 384000.
        planes[0] = 0, offsets[0] = 0;
        planes[1] = 1, offsets[1] = width * height;
        planes[2] = 2, offsets[2] = width * height + (width / 2u) * (height / 2u);
        break;
    case 0x30F2:
    case 0x30F3:
        count = 2;
        // Two planes: the second begins right after the full-size first one, at 307200 for 640 by
        // 480. It goes to plane index 3 of the image, not 1, so the planes array cannot be
        // replaced by the loop counter.
        planes[0] = 0, offsets[0] = 0;
        planes[1] = 3, offsets[1] = width * height;
        break;
    // Reached when vora_image_supported_yuv_format accepts a code this switch has no layout for. A
    // format newly accepted there needs a case here as well.
    default:
        _vora_sys_printf("Error: EGL was given an unknown YUV format in %s (0x%x)\n", __func__, code);
        drop_image(image);
        return NULL;
    }
    if (EGL_TRUE == __egl_platform_pixmap_support_xsm(p)) {
        for (u32 i = 0; i < count; ++i) {
            // One plane that cannot be attached spoils the whole image, so it is dropped together
            // with the planes already set.
            if (VORA_IMAGE_ERR_NO_ERROR != vora_image_set_data(image, planes[i], 0, offsets[i], p->data)) {
                _vora_sys_printf("Error: EGL failed to create compatible YUV image\n");
                drop_image(image);
                return NULL;
            }
        }
    } else {
        _vora_sys_printf("Warning: EGL was given a native pixmap without XSM support! Implicitly allocating buffers\n");
    }
    return image;
}

/* Shift of a value; counts of 32 or more give 0. */
u32 shl(u32 value, int count) { return count >= 32 || count < 0 ? 0u : value << count; }
// A negative count also gives 0, as in shl. Both guards matter because C++ leaves shifts by a
// negative count or by the full width undefined, and callers compute counts by subtracting
// component sizes.
u32 shr(u32 value, int count) { return count >= 32 || count < 0 ? 0u : value >> count; }
// A size of 5 gives 31. Size 0 gives an empty mask, which makes an absent component read as 0, and
// 32 is handled apart because shifting a 32-bit one by 32 is undefined.
u32 low_mask(int size) { return size <= 0 ? 0u : size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1u; }

/* A component of size from_size brought to to_size bits: the top bits when narrowing, shifted up
 * when widening. */
u32 resize_component(u32 value, int from_size, int to_size)
{
    // A component the target lacks adds no bits to the pixel.
    if (to_size <= 0) return 0;
    // Narrowing 6-bit 63 to 5 bits shifts right by 1 and gives 31.
    if (from_size > to_size) return shr(value, from_size - to_size) & low_mask(to_size);
    // Widening fills the low bits with zeros: 5-bit 31 becomes 62 in 6 bits, not 63. Equal sizes
    // shift by 0 and pass the value through.
    return shl(value, to_size - from_size) & low_mask(to_size);
}

/* The source format's components in red, green, blue, alpha order: the alpha-first formats keep
 * alpha in their most significant component. */
void source_components_rgba(vora_pixel_format format, int shifts[4], int sizes[4])
{
    int s[4];
    int z[4];
    _egl_convert_get_shifts(s, format);
    _egl_convert_get_component_size(z, format);
    // The two tables list components from the most significant down, and only the 5-6-5 row has a
    // last size of 0, so a nonzero last size means that alpha comes first.
    const bool alpha_first = 0 != z[3];
    for (int k = 0; k < 4; ++k) {
        // For the 1-5-5-5 row, red comes from entry 1 (shift 10), green from 2 (shift 5), blue
        // from 3 (shift 0) and alpha wraps round to entry 0 (shift 15, size 1).
        const int from = alpha_first ? (k + 1) % 4 : k;
        shifts[k] = s[from];
        sizes[k] = z[from];
    }
}

} // namespace

// Accepts only a pixmap with a CPU data pointer and without the DMA_BUF flag. This is the one
// pixmap query here that takes NULL as a normal answer of false; most others assert on it.
EGLBoolean __egl_platform_pixmap_valid(EGLNativePixmapType pixmap)
{
    if (NULL == pixmap) return EGL_FALSE;
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    return (0 == (p->flags & FBDEV_PIXMAP_DMA_BUF) && NULL != p->data) ? EGL_TRUE : EGL_FALSE;
}

// Either flag is enough. The answer decides in the mapping functions whether the pixmap's memory
// is attached directly.
EGLBoolean __egl_platform_pixmap_support_xsm(EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    return 0 != (p->flags & (FBDEV_PIXMAP_SUPPORTS_XSM | FBDEV_PIXMAP_DMA_BUF)) ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean __egl_platform_pixmap_config_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                   egl_config *config, EGLBoolean renderable_usage)
{
    (void)dpy;
    (void)renderable_usage;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    VORA_DEBUG_ASSERT_POINTER(config);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    // Every component size has to match exactly, with no conversion considered, and an empty
    // pixmap is refused. Bytes per pixel are not compared here, which is why
    // __egl_platform_pixmap_copybuffers_compatible tests them itself.
    return (p->buffer_size == config->buffer_size && p->red_size == config->red_size &&
            p->green_size == config->green_size && p->blue_size == config->blue_size &&
            p->alpha_size == config->alpha_size && p->luminance_size == config->luminance_size && 0 != p->width &&
            0 != p->height)
               ? EGL_TRUE
               : EGL_FALSE;
}

EGLBoolean __egl_platform_pixmap_surface_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                    egl_surface *surface, EGLBoolean alpha_check)
{
    (void)dpy;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    VORA_DEBUG_ASSERT_POINTER(surface);
    // With alpha_check set the dimensions are not compared at all; a caller that needs equal sizes
    // must pass EGL_FALSE.
    if (EGL_TRUE == alpha_check) return EGL_TRUE;
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    return (p->width == surface->width && p->height == surface->height) ? EGL_TRUE : EGL_FALSE;
}

// Rules out no pixmap at this stage. Unsupported formats are turned away later, when
// __egl_platform_map_pixmap returns NULL.
EGLBoolean __egl_platform_pixmap_egl_image_compatible(EGLNativePixmapType pixmap, egl_context *context)
{
    (void)context;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    return EGL_TRUE;
}

EGLBoolean __egl_platform_pixmap_copybuffers_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                        egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    /* A pixmap whose bytes per pixel disagree with its bit depth has lines of another length than
     * the colour buffer's: it cannot be copied into. */
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    // NULL is answered here, before the two helpers below, which assert on it.
    if (NULL == p || p->bytes_per_pixel * 8u != p->buffer_size) return EGL_FALSE;
    return (EGL_TRUE == __egl_platform_pixmap_config_compatible(dpy, pixmap, surface->config, EGL_FALSE) &&
            EGL_TRUE == __egl_platform_pixmap_surface_compatible(dpy, pixmap, surface, EGL_FALSE))
               ? EGL_TRUE
               : EGL_FALSE;
}

EGLBoolean __egl_platform_pixmap_is_yuv(EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    // The decision rests on the format field alone; the component sizes play no part in it.
    return VORA_TRUE == vora_image_supported_yuv_format(p->format) ? EGL_TRUE : EGL_FALSE;
}

EGLint __egl_platform_get_pixmap_colorspace(EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    // A pixmap without the flag counts as linear, so there is no error result.
    return 0 != (p->flags & FBDEV_PIXMAP_COLORSPACE_sRGB) ? EGL_COLORSPACE_sRGB : EGL_COLORSPACE_LINEAR;
}

EGLint __egl_platform_get_pixmap_alphaformat(EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    // Alpha is taken as not premultiplied unless the flag says otherwise.
    return 0 != (p->flags & FBDEV_PIXMAP_ALPHA_FORMAT_PRE) ? EGL_ALPHA_FORMAT_PRE : EGL_ALPHA_FORMAT_NONPRE;
}

void __egl_platform_get_pixmap_size(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap, u32 *width, u32 *height,
                                    u32 *pitch)
{
    (void)dpy;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    // Each output is optional. The pitch is computed as a packed line, the same rule the copy
    // loops rely on: 100 pixels of 2 bytes give 200.
    if (NULL != width) *width = p->width;
    if (NULL != height) *height = p->height;
    if (NULL != pitch) *pitch = p->width * p->bytes_per_pixel;
}

// Fills the specifier from the pixmap's sizes and flags, with width, height and pitch left at 0
// for the caller to supply. There is no return value: an unsupported pixmap is logged and yields a
// specifier with neither format, which the caller has to test for, as map_pixmap_rgb does.
void __egl_platform_get_pixmap_format(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                      vora_surface_specifier *sformat)
{
    (void)dpy;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    VORA_DEBUG_ASSERT_POINTER(sformat);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    const vk3_texel_format texel = pixmap_texel_format(p);
    if (VK3_TEXEL_FORMAT_NO_TEXTURE == texel) {
        _vora_sys_printf("EGL : unsupported pixmap format: %i %i %i %i %i (RGBAL)\n", p->red_size, p->green_size,
                         p->blue_size, p->alpha_size, p->luminance_size);
    }
    // A missing texel format is not passed to the conversion; it becomes the missing pixel format
    // directly.
    const vora_pixel_format pixel =
        VK3_TEXEL_FORMAT_NO_TEXTURE == texel ? VORA_PIXEL_FORMAT_NONE : _vora_texel_to_pixel_format(texel);
    _vora_surface_specifier_ex(
        sformat, 0, 0, 0, pixel, texel, _vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_LINEAR),
        VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
        EGL_COLORSPACE_sRGB == __egl_platform_get_pixmap_colorspace(pixmap) ? VORA_SURFACE_COLORSPACE_sRGB
                                                                             : VORA_SURFACE_COLORSPACE_lRGB,
        EGL_ALPHA_FORMAT_PRE == __egl_platform_get_pixmap_alphaformat(pixmap) ? VORA_SURFACE_ALPHAFORMAT_PRE
                                                                               : VORA_SURFACE_ALPHAFORMAT_NONPRE,
        0 == p->alpha_size ? VORA_TRUE : VORA_FALSE);
}

// Needs a current main context with a base context, otherwise returns NULL. On success the caller
// receives the image with its creator's reference still held.
struct vora_image *__egl_platform_map_pixmap(EGLNativeDisplayType dpy, egl_image *image, EGLNativePixmapType pixmap)
{
    (void)dpy;
    (void)image;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || NULL == egl->base_ctx) return NULL;
    fbdev_pixmap *p = static_cast<fbdev_pixmap *>(pixmap);
    // The YUV test comes first because the RGB path recognises pixmaps by component sizes and
    // would never look at the format code.
    if (EGL_TRUE == __egl_platform_pixmap_is_yuv(pixmap)) return map_pixmap_yuv(p, egl);
    return map_pixmap_rgb(p, egl);
}

void __egl_platform_unmap_pixmap(EGLNativePixmapType pixmap, egl_image *image)
{
    (void)image;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    /* EGL allocates no pixmap records: one that carries FBDEV_PIXMAP_EGL_MEMORY was made by the
     * application, which still owns it (it may be on its stack or still in use), so it is not freed. */
}

void __egl_platform_unmap_image_buffer(void *buffer) { (void)buffer; }

// This back end offers no memory handle for a pixmap, so callers must be ready for NULL whatever
// they pass.
vora_mem_handle __egl_platform_pixmap_get_vora_memory(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                      vora_base_ctx_handle base_ctx, egl_surface *surface)
{
    (void)dpy;
    (void)pixmap;
    (void)base_ctx;
    (void)surface;
    return NULL;
}

// Dispatches through the pointer stored in the surface, which must be set before the first copy. A
// function stored there needs the parameter list of __egl_platform_copy_buffers_blit.
void __egl_platform_copy_buffers(vora_base_ctx_handle base_ctx, EGLNativeDisplayType dpy, egl_surface *surface,
                                 struct vora_surface *target, EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(surface->copy_func);
    surface->copy_func(base_ctx, dpy, surface, target, pixmap);
}

// Copies the colour buffer to the pixmap with the CPU, without converting pixels, so both must
// already have the same format. It has no return value: an unknown display, missing memory or
// sizes that do not fit leave the pixmap unchanged.
void __egl_platform_copy_buffers_blit(vora_base_ctx_handle base_ctx, EGLNativeDisplayType dpy, egl_surface *surface,
                                      struct vora_surface *target, EGLNativePixmapType pixmap)
{
    (void)base_ctx;
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT(NULL != target, ("No target specified"));
    VORA_DEBUG_ASSERT(NULL != pixmap, ("No native pixmap specified"));
    VORA_DEBUG_ASSERT_POINTER(__egl_get_main_context());
    if (NULL == __egl_platform_display_find((u32)(uintptr_t)dpy)) return;
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    const u32 line = p->width * p->bytes_per_pixel;
    const u32 pitch = target->format.pitch;
    if (NULL == target->mem_ref || NULL == target->mem_ref->vora_memory) return;
    /* Never read past the colour buffer: its lines must hold the pixmap's. */
    if (line > pitch || p->height > surface->height || surface->height > target->format.height) return;
    vora_mem_handle src = target->mem_ref->vora_memory;
    unsigned char *dst = reinterpret_cast<unsigned char *>(p->data);
    if (0 != __egl_get_main_context()->flip_pixmap) {
        for (u32 i = 0; i < p->height; ++i) {
            _vora_mem_read(dst + (size_t)i * line, src, (surface->height - 1u - i) * pitch + target->mem_offset, line);
        }
    } else if (pitch == line) {
        // Equal pitches mean that neither side has padding, so all lines form one block and a
        // single read is enough.
        _vora_mem_read(dst, src, target->mem_offset, pitch * p->height);
    } else {
        for (u32 i = 0; i < p->height; ++i) {
            // With 200-byte pixmap lines and a pitch of 208, reads start at 0, 208 and 416 while
            // writes go to 0, 200 and 400, which drops the padding.
            _vora_mem_read(dst + (size_t)i * line, src, i * pitch + target->mem_offset, line);
        }
    }
}

// Gives the bit position of each component from the most significant down, in the same order as
// _egl_convert_get_component_size. The two tables must be changed together.
void _egl_convert_get_shifts(int shifts[4], vora_pixel_format format)
{
    static constexpr int table[4][4] = {{11, 5, 0, 0}, {15, 10, 5, 0}, {12, 8, 4, 0}, {24, 16, 8, 0}};
    if (format < VORA_PIXEL_FORMAT_R5G6B5 || format > VORA_PIXEL_FORMAT_A8R8G8B8) {
        VORA_DEBUG_ASSERT(0, ("Invalid format 0x%x", (unsigned)format));
        // Where the assertion does not stop the program, the zeros keep callers from using
        // uninitialised shifts.
        for (int k = 0; k < 4; ++k) shifts[k] = 0;
        return;
    }
    // The format value is the row index, so the rows must stay in the order of the enum's values.
    // The range test above keeps the index inside the table.
    for (int k = 0; k < 4; ++k) shifts[k] = table[format][k];
}

void _egl_convert_get_component_size(int sizes[4], vora_pixel_format format)
{
    static constexpr int table[4][4] = {{5, 6, 5, 0}, {1, 5, 5, 5}, {4, 4, 4, 4}, {8, 8, 8, 8}};
    if (format < VORA_PIXEL_FORMAT_R5G6B5 || format > VORA_PIXEL_FORMAT_A8R8G8B8) {
        VORA_DEBUG_ASSERT(0, ("Invalid format 0x%x", (unsigned)format));
        // Zero sizes produce empty masks, so a converter given an unknown format writes pixels of
        // value 0.
        for (int k = 0; k < 4; ++k) sizes[k] = 0;
        return;
    }
    for (int k = 0; k < 4; ++k) sizes[k] = table[format][k];
}

// Shifts the value to the top of the byte and leaves the low bits 0: 5-bit 31 becomes 248, not
// 255. Size 0 would shift by 8, and the mask then leaves nothing.
u32 _egl_convert_expand_to_8bit(u32 value, int size)
{
    VORA_DEBUG_ASSERT(size <= 7, ("source format is bigger than destination (%d bits)", size));
    return shl(value, 8 - size) & 0xFFu;
}

// Expands red, green and blue to 8 bits and places them at the target's shifts. Alpha is not
// carried over and its target bits stay 0. A 5-6-5 pixel of 0xF800 with a red shift of 16 becomes
// 0x00F80000.
void _egl_convert_16bit_to_32bit(u32 *dst, const u16 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4])
{
    (void)dst_size;
    int shifts[4];
    int sizes[4];
    source_components_rgba(src_format, shifts, sizes);
    for (int y = 0; y < height; ++y) {
        // Pitches are in bytes, so the row address is computed on a byte pointer and only then
        // cast back to pixels.
        const u16 *s = reinterpret_cast<const u16 *>(reinterpret_cast<const unsigned char *>(src) + (size_t)y * src_pitch);
        u32 *d = reinterpret_cast<u32 *>(reinterpret_cast<unsigned char *>(dst) + (size_t)y * dst_pitch);
        for (int x = 0; x < width; ++x) {
            u32 value[3];
            for (int k = 0; k < 3; ++k)
                value[k] = _egl_convert_expand_to_8bit(shr(s[x], shifts[k]) & low_mask(sizes[k]), sizes[k]);
            d[x] = shl(value[0], dst_shift[0]) | shl(value[1], dst_shift[1]) | shl(value[2], dst_shift[2]);
        }
    }
}

// Takes each pixel apart and rebuilds it with the target's sizes and shifts, alpha included. Going
// from 5-6-5 to 1-5-5-5, green loses its lowest bit and alpha is 0, because the source has no such
// component.
void _egl_convert_16bit_to_16bit(u16 *dst, const u16 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4])
{
    int shifts[4];
    int sizes[4];
    source_components_rgba(src_format, shifts, sizes);
    for (int y = 0; y < height; ++y) {
        const u16 *s = reinterpret_cast<const u16 *>(reinterpret_cast<const unsigned char *>(src) + (size_t)y * src_pitch);
        u16 *d = reinterpret_cast<u16 *>(reinterpret_cast<unsigned char *>(dst) + (size_t)y * dst_pitch);
        for (int x = 0; x < width; ++x) {
            u32 pixel = 0;
            for (int k = 0; k < 4; ++k) {
                const u32 component = shr(s[x], shifts[k]) & low_mask(sizes[k]);
                pixel |= shl(resize_component(component, sizes[k], dst_size[k]), dst_shift[k]);
            }
            d[x] = (u16)pixel;
        }
    }
}

// Reads the source by bytes instead of through the shift tables, so the source format argument has
// no effect and the memory order given below is assumed for every call.
void _egl_convert_32bit_to_32bit(u32 *dst, const u32 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4])
{
    (void)src_format;
    for (int y = 0; y < height; ++y) {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(src) + (size_t)y * src_pitch;
        u32 *d = reinterpret_cast<u32 *>(reinterpret_cast<unsigned char *>(dst) + (size_t)y * dst_pitch);
        for (int x = 0; x < width; ++x) {
            const unsigned char *b = s + (size_t)x * 4u;
            /* Red, green, blue and alpha sit in bytes 2, 1, 0 and 3 of a pixel in memory. */
            const u32 rgba[4] = {b[2], b[1], b[0], b[3]};
            u32 pixel = 0;
            // Eight-bit targets keep the value as it is. A target alpha size of 0 clears alpha
            // instead of copying the source byte.
            for (int k = 0; k < 4; ++k) pixel |= shl(resize_component(rgba[k], 8, dst_size[k]), dst_shift[k]);
            d[x] = pixel;
        }
    }
}

// Keeps the top bits of each component, without rounding or dithering. For a 5-6-5 target, red
// 0xFF, green 0x80 and blue 0x40 become 31, 32 and 8, which combine to 0xFC08.
void _egl_convert_32bit_to_16bit(u16 *dst, const u32 *src, int width, int height, int dst_pitch, int src_pitch,
                                 vora_pixel_format src_format, int dst_shift[4], int dst_size[4])
{
    (void)src_format;
    for (int y = 0; y < height; ++y) {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(src) + (size_t)y * src_pitch;
        u16 *d = reinterpret_cast<u16 *>(reinterpret_cast<unsigned char *>(dst) + (size_t)y * dst_pitch);
        for (int x = 0; x < width; ++x) {
            const unsigned char *b = s + (size_t)x * 4u;
            // The byte order is the same as in _egl_convert_32bit_to_32bit, and the two have to
            // stay in step.
            const u32 rgba[4] = {b[2], b[1], b[0], b[3]};
            u32 pixel = 0;
            for (int k = 0; k < 4; ++k)
                pixel |= shl(shr(rgba[k], 8 - dst_size[k]) & low_mask(dst_size[k]), dst_shift[k]);
            d[x] = (u16)pixel;
        }
    }
}
