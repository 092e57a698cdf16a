// Frame dumps to the profiling annotation channel: every N-th window frame's linear colour output,
// written when the frame is reset after rendering.
#include "shared/vora_fbdump.h"

#include <atomic>

#include "base/vora_settings.h"

namespace {

/* Process-wide count of window frames since the last capture. Flushes of different window
 * builders run on different threads; nothing else is ordered by it. */
std::atomic<u32> fbdump_frame_counter{1};

constexpr u32 kNameLength = 11;
constexpr u32 kImageFormatSize = 24;

void put16(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

void put32(u8 *p, u32 v)
{
    for (u32 i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}

void write_record(const vora_surface_info_type *info, const u8 *pixels)
{
    const vora_surface_specifier &f = info->surface->format;
    u32 k = _vora_base_get_setting(VORA_SETTING_BUFFER_CAPTURE_RESIZE_FACTOR);
    if (0u == k) k = 1;
    /* Rounded up in 64 bits: the factor is a user setting and may be near the top of its range. */
    const u32 width = (u32)(((u64)f.width + k - 1u) / k);
    const u32 height = (u32)(((u64)f.height + k - 1u) / k);
    const u32 bpp = (u32)__vora_pixel_format_get_bpp(f.pixel_format);
    const u32 bytes_pp = bpp / 8u;
    vora_surface_specifier spec = f;
    u32 mask[4];
    if (!_vora_pixel_format_get_channel_mask(&spec, &mask[0], &mask[1], &mask[2], &mask[3])) return;
    const u32 pitch = 0u != f.pitch ? f.pitch : (u32)f.width * bytes_pp;

    u8 header[8];
    header[0] = 0x1C;
    header[1] = 0x01;
    put16(header + 2, kNameLength);
    put32(header + 4, 4u + 4u + kImageFormatSize + width * height * bytes_pp);
    u8 size_word[4];
    put32(size_word, kImageFormatSize);
    u8 image_format[kImageFormatSize];
    put16(image_format, width);
    put16(image_format + 2, height);
    put32(image_format + 4, bpp);
    for (u32 i = 0; i < 4; i++) put32(image_format + 8 + 4 * i, mask[i]);

    _vora_base_profiling_annotate_write(header, sizeof header);
    _vora_base_profiling_annotate_write("Framebuffer", kNameLength);
    _vora_base_profiling_annotate_write("GPU1", 4);
    _vora_base_profiling_annotate_write(size_word, sizeof size_word);
    _vora_base_profiling_annotate_write(image_format, sizeof image_format);
    if (1u == k) {
        for (u32 y = 0; y < height; y++) _vora_base_profiling_annotate_write(pixels + y * pitch, width * bytes_pp);
        return;
    }
    for (u32 y = 0; y < height; y++) {
        for (u32 x = 0; x < width; x++) {
            _vora_base_profiling_annotate_write(pixels + (y * k) * pitch + (x * k) * bytes_pp, bytes_pp);
        }
    }
}

/* A dump prepared for a frame, with the colour output as the frame's PP work left it once that is
 * known: by the frame's reset, later work may already be writing the surface again. */
struct pending_dump {
    vora_surface_info_type info;
    u8 *pixels;
};

/* Writes the record of the pixels given, or of the recorded memory when there are none, then drops
 * the argument's references. */
void dump_and_release(vora_surface_info_type *surface_info, const u8 *kept)
{
    if (_vora_base_profiling_annotate_setup()) {
        if (NULL != kept) {
            write_record(surface_info, kept);
        } else {
            const u8 *pixels = (const u8 *)_vora_mem_ptr_map_area(surface_info->mem_ref->vora_memory,
                                                                  surface_info->mem_offset,
                                                                  surface_info->surface->datasize, 64,
                                                                  VORA_MEM_PTR_READABLE);
            if (NULL != pixels) {
                write_record(surface_info, pixels);
                _vora_mem_ptr_unmap_area(surface_info->mem_ref->vora_memory);
            }
        }
    }
    _vora_shared_mem_ref_usage_deref(surface_info->mem_ref);
    _vora_surface_deref(surface_info->surface);
}

void dump_callback(vora_frame_cb_param param)
{
    pending_dump *dump = (pending_dump *)param;
    dump_and_release(&dump->info, dump->pixels);
    if (NULL != dump->pixels) _vora_sys_free(dump->pixels);
    _vora_sys_free(dump);
}

} // namespace

VORA_C_BEGIN

vora_bool _vora_pixel_format_get_channel_mask(vora_surface_specifier *surface_format, u32 *mask_r, u32 *mask_g,
                                              u32 *mask_b, u32 *mask_a)
{
    VORA_DEBUG_ASSERT(NULL != surface_format, ("Null pointer surface_format"));
    VORA_DEBUG_ASSERT(NULL != mask_r, ("Null pointer mask_r"));
    VORA_DEBUG_ASSERT(NULL != mask_g, ("Null pointer mask_g"));
    VORA_DEBUG_ASSERT(NULL != mask_b, ("Null pointer mask_b"));
    VORA_DEBUG_ASSERT(NULL != mask_a, ("Null pointer mask_a"));
    switch (surface_format->pixel_format) {
    case VORA_PIXEL_FORMAT_R5G6B5:
        *mask_r = 0xF800u, *mask_g = 0x07E0u, *mask_b = 0x001Fu, *mask_a = 0;
        break;
    case VORA_PIXEL_FORMAT_A1R5G5B5:
        *mask_r = 0x7C00u, *mask_g = 0x03E0u, *mask_b = 0x001Fu, *mask_a = 0x8000u;
        break;
    case VORA_PIXEL_FORMAT_A4R4G4B4:
        *mask_r = 0x0F00u, *mask_g = 0x00F0u, *mask_b = 0x000Fu, *mask_a = 0xF000u;
        break;
    case VORA_PIXEL_FORMAT_A8R8G8B8:
        *mask_r = 0x00FF0000u, *mask_g = 0x0000FF00u, *mask_b = 0x000000FFu, *mask_a = 0xFF000000u;
        break;
    default:
        return VORA_FALSE;
    }
    if (surface_format->red_blue_swap) {
        const u32 r = *mask_r;
        *mask_r = *mask_b;
        *mask_b = r;
    }
    return VORA_TRUE;
}

vora_bool _vora_fbdump_is_requested(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    if (VORA_FRAME_BUILDER_TYPE_EGL_WINDOW != (frame_builder->identifier >> 24)) return VORA_FALSE;
    const u32 n = _vora_base_get_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES);
    u32 counter = fbdump_frame_counter.load(std::memory_order_relaxed);
    for (;;) {
        const vora_bool capture = (0u != n && counter >= n) ? VORA_TRUE : VORA_FALSE;
        const u32 next = capture ? 1u : counter + 1u;
        if (fbdump_frame_counter.compare_exchange_weak(counter, next, std::memory_order_relaxed)) return capture;
    }
}

void _vora_fbdump_dump_callback(vora_surface_info_type *surface_info)
{
    VORA_DEBUG_ASSERT(NULL != surface_info, ("Null pointer surface_info"));
    dump_and_release(surface_info, NULL);
    _vora_sys_free(surface_info);
}

void _vora_fbdump_keep_frame_output(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    /* The frame's PP consumer still holds its outputs for writing: nothing else writes them now.
     * Callbacks are added to a rendering frame only under its mutex. */
    _vora_sys_mutex_lock(frame->mutex);
    for (s32 i = 0; NULL != frame->callback_list && i < frame->callback_list_size; i++) {
        if (dump_callback != frame->callback_list[i].func) continue;
        pending_dump *dump = (pending_dump *)frame->callback_list[i].param;
        const u32 size = dump->info.surface->datasize;
        if (NULL == dump->pixels) dump->pixels = (u8 *)_vora_sys_malloc(size);
        /* Without room the dump reads the memory at the reset, as it finds it then. */
        if (NULL != dump->pixels) {
            _vora_mem_read(dump->pixels, dump->info.mem_ref->vora_memory, dump->info.mem_offset, size);
        }
    }
    _vora_sys_mutex_unlock(frame->mutex);
}

vora_err_code _vora_fbdump_setup_callbacks(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    if (0u == _vora_base_get_setting(VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED)) return VORA_ERR_NO_ERROR;
    if (!_vora_fbdump_is_requested(frame_builder)) return VORA_ERR_NO_ERROR;
    vora_internal_frame *frame = frame_builder->iframes[frame_builder->iframe_current];
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = frame_builder->output_buffers[i].buffer;
        if (NULL == s || 0u == (frame_builder->output_buffers[i].usage & VORA_OUTPUT_COLOR) ||
            VORA_PIXEL_LAYOUT_LINEAR != s->format.pixel_layout) {
            continue;
        }
        pending_dump *dump = (pending_dump *)_vora_sys_malloc(sizeof(pending_dump));
        if (NULL == dump) continue;
        dump->pixels = NULL;
        vora_surface_info_type *info = &dump->info;
        /* A copy on write by another frame builder replaces the surface's memory under its access
         * lock and drops the surface's reference on the old one: read and hold it under that lock. */
        _vora_surface_access_lock(s);
        info->surface = s;
        info->mem_ref = s->mem_ref;
        info->mem_offset = s->mem_offset;
        _vora_shared_mem_ref_usage_addref(info->mem_ref);
        _vora_surface_access_unlock(s);
        if (VORA_ERR_NO_ERROR != _vora_frame_add_callback(frame, dump_callback, (vora_frame_cb_param)dump)) {
            _vora_shared_mem_ref_usage_deref(info->mem_ref);
            _vora_sys_free(dump);
            continue;
        }
        _vora_surface_addref(s);
        break;
    }
    return VORA_ERR_NO_ERROR;
}

VORA_C_END
