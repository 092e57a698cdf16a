// Readback: reloading a surface into the tile buffer at the start of a frame by drawing a
// screen-aligned quad that samples it texel for texel into colour, depth or stencil.
#include "shared/vora_readback.h"

#include "shared/vk3_rsw.h"
#include "shared/vk3_texel_format.h"
#include "shared/vk3_texture_descriptor.h"

namespace {

// The low five bits of a program's first word are passed on as its first instruction length, so
// this word and the array must be changed together.
const u32 texturing_shader[6] = {0x000005E6u, 0xF1003C20u, 0x00000000u, 0x39001000u, 0x00000E4Eu, 0x000007CFu};
// Chosen for sources with alpha_to_one set, unless they are Z16.
const u32 texturing_shader_alpha_one[9] = {0x000231E9u, 0xFF003C20u, 0x00000000u, 0x39001000u, 0x00000A4Eu,
                                           0x300317C7u, 0x000003E4u, 0x000001E0u, 0x00000000u};
// Holds the same six words as texturing_shader, but a change to one does not reach the other.
const u32 z16_shader[6] = {0x000005E6u, 0xF1003C20u, 0x00000000u, 0x39001000u, 0x00000E4Eu, 0x000007CFu};

// Sixteen 32-bit words, the size of the local descriptor that is copied out.
constexpr u32 TD_BYTES = 64u;

vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

// Releases the usage reference taken in _vora_internal_frame_readback_specific, which passes the
// memory as the callback's parameter.
void drop_usage(vora_frame_cb_param param) { _vora_shared_mem_ref_usage_deref((vora_shared_mem_ref *)param); }

/* Builds one RSW sampling src with the given write mask; its GPU address goes to *out_rsw_addr. */
vora_err_code build_readback_rsw(vora_mem_pool *pool, vora_surface *src, u32 usage, vora_addr varying_addr,
                                 u32 write_mask, vora_addr *out_rsw_addr)
{
    VORA_DEBUG_ASSERT(NULL != pool, ("Null pointer pool"));
    VORA_DEBUG_ASSERT(NULL != out_rsw_addr, ("Null pointer out_rsw_addr"));
    // Z16 is tested first, so alpha_to_one has no effect on such a source.
    const u32 *shader = texturing_shader;
    u32 shader_size = sizeof(texturing_shader);
    if (VORA_PIXEL_FORMAT_Z16 == src->format.pixel_format) {
        shader = z16_shader;
        shader_size = sizeof(z16_shader);
    } else if (src->format.alpha_to_one) {
        shader = texturing_shader_alpha_one;
        shader_size = sizeof(texturing_shader_alpha_one);
    }
    vora_addr shader_addr = 0;
    // The program is copied into the frame pool to get a GPU address. The error returns below free
    // nothing, as each block taken here belongs to that pool.
    void *shader_mem = _vora_mem_pool_alloc(pool, shader_size, &shader_addr);
    if (NULL == shader_mem) return VORA_ERR_OUT_OF_MEMORY;
    _vora_sys_memcpy(shader_mem, shader, shader_size);

    vk3_rsw rsw;
    // For the six-word programs 0x5E6 & 0x1F gives 6, and for the nine-word one 0x231E9 & 0x1F
    // gives 9.
    _vora_readback_init_readback_rsw(&rsw, usage, src->format.texel_format, shader_addr, shader[0] & 0x1Fu,
                                     varying_addr);
    u32 num_td = 0;
    u32 td_table = 0;
    vora_err_code err = _vora_readback_create_readback_texture_descriptors(pool, src, usage, &num_td, &td_table);
    if (VORA_ERR_NO_ERROR != err) return err;
    // Has to follow the init call, which clears the whole RSW and would wipe these fields.
    _vora_readback_add_texture_descriptors_to_rsw(&rsw, td_table, num_td, write_mask);

    vora_addr rsw_addr = 0;
    void *rsw_mem = _vora_mem_pool_alloc(pool, VK3_RSW_SIZE, &rsw_addr);
    if (NULL == rsw_mem) return VORA_ERR_OUT_OF_MEMORY;
    // The RSW is put together in a local and copied once complete; the caller's address is set
    // only on success.
    _vora_sys_memcpy(rsw_mem, &rsw, VK3_RSW_SIZE);
    *out_rsw_addr = rsw_addr;
    return VORA_ERR_NO_ERROR;
}

} // namespace

VORA_C_BEGIN

void _vora_readback_init_readback_rsw(vk3_rsw *rsw, u32 usage, vk3_texel_format texel_format,
                                      vora_addr readback_shader_address, u32 first_shader_instruction_length,
                                      vora_addr varying_block_address)
{
    // Each flag is exactly 0 or 1, because it is also written directly into RSW fields below.
    const u32 color = (usage & VORA_OUTPUT_COLOR) ? 1u : 0u;
    const u32 depth = (usage & VORA_OUTPUT_DEPTH) ? 1u : 0u;
    const u32 stencil = (usage & VORA_OUTPUT_STENCIL) ? 1u : 0u;
    // Fields not encoded below rely on being 0.
    _vora_sys_memset(rsw, 0, sizeof(*rsw));
    __vk3_rsw_encode(rsw, 2, 0x7u, 0, 2);
    __vk3_rsw_encode(rsw, 2, 0x7u, 3, 2);
    __vk3_rsw_encode(rsw, 2, 0x7u, 6, 3);
    __vk3_rsw_encode(rsw, 2, 0x1u, 9, 1);
    __vk3_rsw_encode(rsw, 2, 0x7u, 11, 3);
    __vk3_rsw_encode(rsw, 2, 0x7u, 16, 3);
    __vk3_rsw_encode(rsw, 2, 0x1u, 19, 1);
    __vk3_rsw_encode(rsw, 2, 0x7u, 20, 3);
    // Each call gives the word, the field's mask, its shift and the value. This 4-bit field at bit
    // 28 is filled only for a colour readback and is 0 for depth or stencil alone.
    __vk3_rsw_encode(rsw, 2, 0xFu, 28, color ? 0xFu : 0u);
    __vk3_rsw_encode(rsw, 3, 0x1u, 0, depth);
    __vk3_rsw_encode(rsw, 3, 0x7u, 1, 7);
    // Set for stencil, and also for depth read from a 24_8 source; a depth readback from Z16
    // leaves it 0.
    __vk3_rsw_encode(rsw, 3, 0x1u, 10,
                     (stencil || (depth && VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8 == texel_format)) ? 1u : 0u);
    __vk3_rsw_encode(rsw, 3, 0x1u, 11, depth);
    __vk3_rsw_encode(rsw, 3, 0x1u, 12, stencil);
    __vk3_rsw_encode(rsw, 4, 0xFFFFu, 16, 0xFFFFu);
    // Words 5 and 6 get identical values; their three upper fields are 1 only when stencil is read
    // back.
    for (u32 word = 5; word <= 6; word++) {
        __vk3_rsw_encode(rsw, word, 0x7u, 0, 7);
        __vk3_rsw_encode(rsw, word, 0x7u, 3, stencil);
        __vk3_rsw_encode(rsw, word, 0x7u, 6, stencil);
        __vk3_rsw_encode(rsw, word, 0x7u, 9, stencil);
    }
    __vk3_rsw_encode(rsw, 7, 0xFFu, 0, stencil ? 0xFFu : 0u);
    __vk3_rsw_encode(rsw, 7, 0xFFu, 8, stencil ? 0xFFu : 0u);
    __vk3_rsw_encode(rsw, 8, 0x7u, 0, 7);
    __vk3_rsw_encode(rsw, 9, 0x1Fu, 0, first_shader_instruction_length & 0x1Fu);
    // The address shares its word with the instruction length in the low bits, so the program must
    // start on a 64-byte boundary or its low six bits are lost.
    __vk3_rsw_encode(rsw, 9, 0x3FFFFFFu, 6, readback_shader_address >> 6);
    __vk3_rsw_encode(rsw, 10, 0x7u, 0, 1);
    __vk3_rsw_encode(rsw, 13, 0x1u, 0, 1);
    __vk3_rsw_encode(rsw, 13, 0x1u, 5, 1);
    // Only bits 4 and up of the address are stored, so the varyings need a 16-byte boundary.
    __vk3_rsw_encode(rsw, 15, 0x0FFFFFFFu, 4, varying_block_address >> 4);
}

// Allocates 68 bytes: the 64-byte descriptor followed by a table of one word that holds the
// descriptor's address. The caller receives the address of the table, not of the descriptor.
vora_err_code _vora_readback_create_readback_texture_descriptors(vora_mem_pool *pool, vora_surface *src_target,
                                                                 u32 usage, u32 *num_td, u32 *td_remap_local_addr)
{
    VORA_DEBUG_ASSERT(NULL != pool, ("Null pointer pool"));
    VORA_DEBUG_ASSERT(NULL != src_target, ("Null pointer src_render_target"));
    (void)usage;
    const vora_surface_specifier &f = src_target->format;
    VORA_DEBUG_ASSERT(VK3_TEXEL_FORMAT_NO_TEXTURE != f.texel_format,
                      ("Readback texture does not carry a texel format. It cannot be read from using Vora."));
    vora_addr td_addr = 0;
    u32 *readback_td = (u32 *)_vora_mem_pool_alloc(pool, TD_BYTES + 4u, &td_addr);
    if (NULL == readback_td) return VORA_ERR_OUT_OF_MEMORY;

    u32 td[16];
    vk3_texture_descriptor_set_defaults(td);
    // Coordinates count texels instead of running from 0 to 1, which is why the varyings hold the
    // surface's width and height.
    VORA_TD_SET_TEXTURE_FORMAT(td, VK3_TEXTURE_FORMAT_NON_NORMALIZED);
    // Point sampling takes single texels, so neighbouring values are not blended.
    VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
    VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
    VORA_TD_SET_TEXEL_ORDER_INVERT(td, f.reverse_order ? 1u : 0u);
    VORA_TD_SET_TEXEL_RED_BLUE_SWAP(td, f.red_blue_swap ? 1u : 0u);
    // A 24_8 source is sampled as a plain 32-bit copy. Only the descriptor sees this substitute;
    // the RSW setup is given the surface's own format and tests for 24_8 there.
    const vk3_texel_format tf =
        VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8 == f.texel_format ? VK3_TEXEL_FORMAT_VERBATIM_COPY32 : f.texel_format;
    VORA_DEBUG_ASSERT((u32)tf <= 63u, ("Bitfield given is too large for the field"));
    VORA_TD_SET_TEXEL_FORMAT(td, (u32)tf);
    u32 dim_s = f.width;
    u32 mode = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;
    if (VORA_PIXEL_LAYOUT_LINEAR == f.pixel_layout) {
        const u32 bytes = (u32)__vk3_texel_format_get_size(f.texel_format);
        // A linear surface is described by its row pitch, so that each row starts at the right
        // place: a 100 texel wide surface with a pitch of 512 bytes and 4 bytes a texel gets 128.
        // If the pitch or the texel size is 0, the width is used.
        dim_s = (0u != f.pitch && 0u != bytes) ? f.pitch / bytes : f.width;
        mode = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
    } else {
        VORA_DEBUG_ASSERT(VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS == f.pixel_layout,
                          ("incorrect layout: %d\n", (int)f.pixel_layout));
    }
    // The limit applies to the width derived from the pitch, which may be larger than the visible
    // one.
    VORA_DEBUG_ASSERT(dim_s <= 8191u && f.height <= 8191u, ("Bitfield given is too large for the field"));
    VORA_TD_SET_TEXTURE_DIMENSION_S(td, dim_s);
    VORA_TD_SET_TEXTURE_DIMENSION_T(td, f.height);
    VORA_TD_SET_TEXTURE_ADDRESSING_MODE(td, mode);
    /* Another frame builder may be copying the source on write: its binding is read under the lock. */
    _vora_surface_access_lock(src_target);
    const vora_addr pixels = _vora_mem_vora_addr_get(src_target->mem_ref->vora_memory, src_target->mem_offset);
    _vora_surface_access_unlock(src_target);
    // The address is stored in units of 64 bytes, so the memory offset must keep the pixels on
    // such a boundary.
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, pixels / 64u);

    _vora_sys_memcpy(readback_td, td, TD_BYTES);
    // The word after the descriptor is the one-entry table, and it sits at td_addr + 64.
    readback_td[16] = td_addr;
    *num_td = 1;
    *td_remap_local_addr = td_addr + TD_BYTES;
    return VORA_ERR_NO_ERROR;
}

// Call this after _vora_readback_init_readback_rsw, which zeroes the RSW. The table address loses
// its low four bits, and the write mask has four bits, one per sample.
void _vora_readback_add_texture_descriptors_to_rsw(vk3_rsw *rsw, vora_addr td_address, u32 num_td, u32 write_mask)
{
    __vk3_rsw_encode(rsw, 13, 0x3FFFu, 14, num_td);
    __vk3_rsw_encode(rsw, 12, 0x0FFFFFFFu, 4, td_address >> 4);
    __vk3_rsw_encode(rsw, 8, 0xFu, 12, write_mask);
}

// Expects a single plane in usage, as _vora_internal_frame_readback passes it; MRT may be set
// beside it. On an error, quads already drawn and blocks already taken from the pool remain in the
// frame.
vora_err_code _vora_internal_frame_readback_specific(vora_frame_builder *frame_builder, vora_surface *src, u32 usage,
                                                     u16 offset_x, u16 offset_y, u16 width, u16 height)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != src, ("Null pointer src"));
    vora_internal_frame *frame = current_frame(frame_builder);

    /* The usage reference is dropped only by the callback, when the frame that reads it is reset.
     * The memory is read once, under the access lock: a copy on write by another frame builder
     * replaces it and drops the surface's own reference. */
    _vora_surface_access_lock(src);
    vora_shared_mem_ref *mem = src->mem_ref;
    _vora_shared_mem_ref_usage_addref(mem);
    _vora_surface_access_unlock(src);
    vora_err_code err = _vora_frame_add_callback(frame, drop_usage, (vora_frame_cb_param)mem);
    if (VORA_ERR_NO_ERROR != err) {
        // Without a registered callback nobody else would drop the reference. Once the callback is
        // registered, the error returns below must not drop it again.
        _vora_shared_mem_ref_usage_deref(mem);
        return err;
    }

    vora_mem_pool *pool = &frame->frame_pool;
    // All 24 bits set. The value stays changed in the frame builder even if a later step fails.
    if (usage & VORA_OUTPUT_DEPTH) frame_builder->depth_clear_value = 0xFFFFFFu;

    // The dependency on src is registered before any quad that samples it is drawn.
    err = _vora_frame_builder_add_surface_read_dependency(frame_builder, src);
    if (VORA_ERR_NO_ERROR != err) return err;

    vora_addr varying_addr = 0, position_addr = 0;
    float *varying = (float *)_vora_mem_pool_alloc(pool, 24, &varying_addr);
    if (NULL == varying) return VORA_ERR_OUT_OF_MEMORY;
    float *position = (float *)_vora_mem_pool_alloc(pool, 48, &position_addr);
    if (NULL == position) return VORA_ERR_OUT_OF_MEMORY;
    const float w = (float)src->format.width, h = (float)src->format.height;
    // Three pairs of texel coordinates, in the same corner order as the positions below: top
    // right, top left, bottom left.
    const float tex[6] = {w, 0.0f, 0.0f, 0.0f, 0.0f, h};
    _vora_sys_memcpy(varying, tex, sizeof(tex));
    const float x = (float)offset_x, y = (float)offset_y;
    // The quad covers the requested rectangle, while the coordinates span the whole surface, so
    // texels match pixels one to one only if both have the same size. A 64x32 source at offset
    // (16, 8) with that size has corners (80, 8), (16, 8) and (16, 40), which take texels (64, 0),
    // (0, 0) and (0, 32).
    const float pos[12] = {x + (float)width, y, 0.0f, 1.0f, x, y, 0.0f, 1.0f, x, y + (float)height, 0.0f, 1.0f};
    _vora_sys_memcpy(position, pos, sizeof(pos));

    // With MRT four quads are drawn at the same position, with masks 1, 2, 4 and 8, so each writes
    // one sample. Otherwise one quad with mask 15 covers all four.
    const u32 samples = (usage & VORA_OUTPUT_MRT) ? 4u : 1u;
    for (u32 i = 0; i < samples; i++) {
        const u32 mask = (usage & VORA_OUTPUT_MRT) ? (1u << i) : 15u;
        vora_addr rsw_addr = 0;
        // Each round builds its own program copy, descriptor and RSW, because the write mask is
        // part of the RSW.
        err = build_readback_rsw(pool, src, usage, varying_addr, mask, &rsw_addr);
        if (VORA_ERR_NO_ERROR != err) return err;
        err = _vorak3_draw_quad(frame_builder, position_addr, rsw_addr);
        if (VORA_ERR_NO_ERROR != err) return err;
    }
    return VORA_ERR_NO_ERROR;
}

// Splits the request into one pass per plane, since each pass sets up its RSW for one output. An
// error stops the loop, but the planes already drawn stay in the frame.
vora_err_code _vora_internal_frame_readback(vora_frame_builder *frame_builder, vora_surface *src, u32 usage,
                                            u16 offset_x, u16 offset_y, u16 width, u16 height)
{
    const u32 planes = VORA_OUTPUT_COLOR | VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL;
    const u32 order[3] = {VORA_OUTPUT_DEPTH, VORA_OUTPUT_STENCIL, VORA_OUTPUT_COLOR};
    for (u32 i = 0; i < 3; i++) {
        if (0u == (usage & order[i])) continue;
        // Clears the other two planes and keeps the remaining flags: depth, stencil and MRT
        // together become depth with MRT, then stencil with MRT.
        const u32 one = usage & ~(planes & ~order[i]);
        // Each pass takes its own usage reference on the source and registers its own callback to
        // drop it.
        vora_err_code err =
            _vora_internal_frame_readback_specific(frame_builder, src, one, offset_x, offset_y, width, height);
        if (VORA_ERR_NO_ERROR != err) return err;
    }
    // Reached only if each requested plane succeeded, so a failed readback records no event.
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_READBACK, (u32)_vora_sys_get_pid(), 0, frame_builder->identifier, usage & 7u, 0);
    return VORA_ERR_NO_ERROR;
}

// Checks the two pointers and forwards; the rectangle and the usage flags are passed on as they
// are.
vora_err_code _vora_frame_builder_readback(vora_frame_builder *frame_builder, vora_surface *src, u32 usage,
                                           u16 offset_x, u16 offset_y, u16 width, u16 height)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != src, ("Null pointer src"));
    return _vora_internal_frame_readback(frame_builder, src, usage, offset_x, offset_y, width, height);
}

VORA_C_END
