// The pixel-processor job test kit.
#include "base_test_pp_util_k3.h"

#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/vk3_rsw.h"

namespace {

/* Register identifiers and values the kit programs. */
constexpr vora_reg_id VK3_FRAME_REG_REND_LIST_ADDR = 0;
constexpr vora_reg_id VK3_FRAME_REG_REND_RSW_BASE = 1;
constexpr vora_reg_id VK3_FRAME_REG_REND_VERTEX_BASE = 2;
constexpr vora_reg_id VK3_FRAME_REG_FEATURE_ENABLE = 3;
constexpr vora_reg_id VK3_FRAME_REG_Z_CLEAR_VALUE = 4;
constexpr vora_reg_id VK3_FRAME_REG_STENCIL_CLEAR_VALUE = 5;
constexpr vora_reg_id VK3_FRAME_REG_ABGR_CLEAR_VALUE_0 = 6;
constexpr vora_reg_id VK3_FRAME_REG_ABGR_CLEAR_VALUE_1 = 7;
constexpr vora_reg_id VK3_FRAME_REG_ABGR_CLEAR_VALUE_2 = 8;
constexpr vora_reg_id VK3_FRAME_REG_ABGR_CLEAR_VALUE_3 = 9;
constexpr vora_reg_id VK3_WB0_REG_SOURCE_SELECT = 64;
constexpr vora_reg_id VK3_WB0_REG_TARGET_ADDR = 65;
constexpr vora_reg_id VK3_WB0_REG_TARGET_PIXEL_FORMAT = 66;
constexpr vora_reg_id VK3_WB0_REG_TARGET_AA_FORMAT = 67;
constexpr vora_reg_id VK3_WB0_REG_TARGET_LAYOUT = 68;
constexpr vora_reg_id VK3_WB0_REG_TARGET_SCANLINE_LENGTH = 69;
constexpr vora_reg_id VK3_WB0_REG_TARGET_FLAGS = 70;
constexpr vora_reg_id VK3_WB0_REG_MRT_ENABLE = 71;
constexpr vora_reg_id VK3_WB0_REG_MRT_OFFSET = 72;
constexpr vora_reg_id VK3_WB0_REG_GLOBAL_TEST_ENABLE = 73;
constexpr vora_reg_id VK3_WB0_REG_GLOBAL_TEST_REF_VALUE = 74;
constexpr vora_reg_id VK3_WB0_REG_GLOBAL_TEST_CMP_FUNC = 75;
// The two early-Z bits are separate flags; the job sets both, 8 | 16 = 24.
constexpr u32 VK3_FEATURE_EARLYZ_DISABLE1 = 8;
constexpr u32 VK3_FEATURE_EARLYZ_DISABLE2 = 16;
constexpr u32 VK3_WBx_SOURCE_ARGB = 2;
constexpr u32 VK3_WBx_AA_FORMAT_0X = 0;

// Access flags for the kit's GPU blocks, except the RSW list, which is allocated with read access
// only.
constexpr u32 kAccess = VORA_PP_READ | VORA_PP_WRITE;
// Full green in RGB 565. It must describe the same colour as the clear value in
// pp_test_framework_stream_job_create, or the pixels outside the triangle fail the comparison.
constexpr u32 kBackgroundColor = 0x07E0;

const u32 test_dummy_shader[] = {0x00020425, 0x0000000C, 0x01E007CF, 0xB0000000, 0x000005F5};

const u32 test_blue_color_shader[] = {0x00020425, 0x0000050C, 0x000007CF, 0x000001E0, 0x00000400};

const u32 test_heavy_color_shader[] = {
    0x023A3006, 0x2000000C, 0x600307CF, 0x000003E4, 0x00000000, 0x00000000, 0x021A3807, 0xBE470030,
    0x8800039C, 0x202421F3, 0x00000001, 0x00000000, 0x00000000, 0x02501003, 0x00000E72, 0x000007CE,
    0x023B3C0A, 0x03FF0002, 0x00418801, 0x211C80D0, 0x40EB9E47, 0x070008E6, 0xA000001C, 0x03FFFFFF,
    0x00000A48, 0x17800780, 0x022B2007, 0x00463106, 0x0000E030, 0xFFFFEC00, 0x0052403F, 0x0000003C,
    0x00000000, 0x00021025, 0x0B90850C, 0x03C0000F, 0x00000000, 0x00000000};

/* Bits 0-4 of a shader's first word, read back from GPU memory. */
u32 first_instruction_length(vora_mem_handle shader)
{
    u32 first_word = 0;
    _vora_mem_read(&first_word, shader, 0, sizeof(first_word));
    // For test_dummy_shader the first word 0x00020425 gives 0x25 & 0x1F = 5. The shader must
    // already be written to its block when this is called.
    return first_word & 0x1Fu;
}

// Puts all frames in one block, back to back, so frame i starts at i * framebuffer_size; job
// creation, checking and clearing all rely on that. On failure the block stays in pptf for
// pp_test_framework_context_free to release.
vora_bool make_framebuffers(vora_base_ctx_handle ctxh, pp_test_framework *pptf, u32 num_fbs)
{
    pptf->number_of_framebuffers = num_fbs;
    pptf->framebuffer_size = PPTF_FRAMEBUFFER_SIZE;
    /* Refuse counts whose byte size does not fit 32 bits. */
    if (num_fbs > 0xFFFFFFFFu / PPTF_FRAMEBUFFER_SIZE) return VORA_FALSE;
    u32 size = num_fbs * PPTF_FRAMEBUFFER_SIZE;
    pptf->framebuffer = _vora_mem_alloc(ctxh, size, 0, kAccess);
    if (NULL == pptf->framebuffer) return VORA_FALSE;
    void *p = _vora_mem_ptr_map_area(pptf->framebuffer, 0, size, 0, VORA_MEM_PTR_WRITABLE);
    if (NULL == p) return VORA_FALSE;
    // Every 16-bit pixel starts as 0x1F1F, which is neither the background nor either triangle
    // colour, so a frame the job never touched cannot match the reference.
    _vora_sys_memset(p, 0x1F, size);
    _vora_mem_ptr_unmap_area(pptf->framebuffer);
    return VORA_TRUE;
}

// Builds one right triangle per array, each one pixel shorter along both legs than the one before.
// Jobs pick an array by index, so neighbouring jobs should give different images.
vora_bool make_vertex_arrays(vora_base_ctx_handle ctxh, pp_test_framework *pptf)
{
    for (u32 i = 0; i < PPTF_VERTEX_ARRAYS; ++i) {
        pptf->vdb_list[i] = _vora_mem_alloc(ctxh, 4096, 0, kAccess);
        if (NULL == pptf->vdb_list[i]) return VORA_FALSE;
        // Three vertices of four floats, each starting with x and y. Array 0 has corners (1, 1),
        // (15, 1) and (1, 15); array 1 uses 14 in place of 15. make_reference_images depends on
        // this geometry, so the two must change together.
        const float far_edge = 15.0f - static_cast<float>(i);
        const float vertices[12] = {1.0f, 1.0f, 0.5f, 0.5f, far_edge, 1.0f, 0.5f, 0.5f, 1.0f, far_edge, 0.5f, 0.5f};
        void *p = _vora_mem_ptr_map_area(pptf->vdb_list[i], 0, sizeof(vertices), 0, VORA_MEM_PTR_WRITABLE);
        if (NULL == p) return VORA_FALSE;
        _vora_sys_memcpy(p, vertices, sizeof(vertices));
        _vora_mem_ptr_unmap_area(pptf->vdb_list[i]);
    }
    return VORA_TRUE;
}

// Selects the shader words and the colour they are expected to produce in one place, so that the
// reference images follow the shader. It has to run before the RSWs and the reference images are
// made, as both use what it stores.
vora_bool make_color_shader(vora_base_ctx_handle ctxh, pp_test_framework *pptf, pp_test_framework_shader shader)
{
    VORA_DEBUG_ASSERT(NULL == pptf->color_shader, ("Error"));
    const u32 *words;
    u32 size;
    switch (shader) {
    case PPTF_SHADER_SIMPLE:
        words = test_blue_color_shader;
        size = sizeof(test_blue_color_shader);
        // Full blue in RGB 565.
        pptf->triangle_color = 0x001F;
        break;
    case PPTF_SHADER_HEAVY:
        words = test_heavy_color_shader;
        size = sizeof(test_heavy_color_shader);
        // Red and green at full strength in RGB 565, that is yellow.
        pptf->triangle_color = 0xFFE0;
        break;
    default:
        VORA_DEBUG_ASSERT(0, ("Error"));
        // An unknown shader value also ends the construction where the assert does not stop the
        // program.
        return VORA_FALSE;
    }
    pptf->background_color = kBackgroundColor;
    pptf->color_shader = _vora_mem_alloc(ctxh, size, 0, kAccess);
    if (NULL == pptf->color_shader) return VORA_FALSE;
    _vora_mem_write(pptf->color_shader, 0, words, size);
    return VORA_TRUE;
}

// Fills the first of the two entries in rsw_list; write_drawing_rsw fills the second. dummy_shader
// must already hold its code, because its address and its first word both go into the entry.
void write_dummy_rsw(pp_test_framework *pptf)
{
    VORA_DEBUG_ASSERT(NULL != pptf->dummy_shader, ("Null pointer pptf->dummy_shader"));
    vk3_rsw rsw;
    // Fields that are not encoded below stay zero.
    _vora_sys_memset(&rsw, 0, sizeof(rsw));
    __vk3_rsw_encode(&rsw, 8, 0xF, 12, 0xF);
    __vk3_rsw_encode(&rsw, 8, 1, 3, 0);
    // Word 9 is shared: the shader address takes bits 6 to 31 and the first instruction length
    // bits 0 to 4. The low six address bits have no place in the word, so the shader has to start
    // on a 64-byte boundary.
    __vk3_rsw_encode(&rsw, 9, 0xFFFFFFC0u, 0, _vora_mem_vora_addr_get(pptf->dummy_shader, 0));
    __vk3_rsw_encode(&rsw, 13, 1, 6, 0);
    __vk3_rsw_encode(&rsw, 9, 0x1F, 0, first_instruction_length(pptf->dummy_shader));
    _vora_mem_write(pptf->rsw_list, 0, &rsw, sizeof(rsw));
}

// Builds the entry used with the colour shader from a table of fixed fields, then adds the shader
// address and first instruction length, which are known only at run time. color_shader must be
// written before this is called.
void write_drawing_rsw(pp_test_framework *pptf)
{
    VORA_DEBUG_ASSERT(NULL != pptf->color_shader, ("Error"));
    /* (word, bit mask, shift, value), in the order the fields are encoded. */
    static const u32 fields[][4] = {
        {2, 0xF, 28, 0xF},  {8, 1, 3, 1},       {8, 0xF, 16, 0},    {8, 0xF, 20, 0},    {8, 0xF, 24, 0},
        {8, 0xF, 28, 0},    {8, 0xF, 12, 0xF},  {7, 0xFF, 0, 0xFF}, {5, 0xFF, 16, 0},   {5, 0xFF, 24, 0xFF},
        {5, 7, 0, 7},       {5, 7, 3, 0},       {5, 7, 6, 0},       {5, 7, 9, 0},       {7, 0xFF, 8, 0xFF},
        {6, 0xFF, 16, 0},   {6, 0xFF, 24, 0xFF}, {6, 7, 0, 7},      {6, 7, 3, 0},       {6, 7, 6, 0},
        {6, 7, 9, 0},       {8, 7, 0, 7},       {2, 7, 0, 2},       {2, 7, 6, 3},       {2, 1, 9, 1},
        {2, 1, 10, 0},      {2, 7, 11, 3},      {2, 1, 14, 0},      {2, 1, 15, 0},      {2, 7, 3, 2},
        {2, 7, 16, 3},      {2, 1, 19, 1},      {2, 7, 20, 3},      {2, 1, 23, 0},      {3, 7, 1, 7},
        {3, 1, 0, 0},       {4, 0xFFFF, 0, 0},  {4, 0xFFFF, 16, 0xFFFF}, {2, 1, 31, 1}, {2, 1, 28, 1},
        {2, 1, 29, 1},      {2, 1, 30, 1},      {8, 0xF, 12, 0xF},  {8, 1, 3, 0},
    };
    // In the table above, {2, 7, 20, 3} stands for the value 3 in bits 20 to 22 of word 2. Some
    // bits are listed more than once: bit 3 of word 8 is given as 1 near the start and as 0 in the
    // last row. Do not reorder or merge rows without checking how __vk3_rsw_encode treats a field
    // that is already set.
    vk3_rsw rsw;
    _vora_sys_memset(&rsw, 0, sizeof(rsw));
    for (const u32 *f : fields) __vk3_rsw_encode(&rsw, f[0], f[1], f[2], f[3]);
    __vk3_rsw_encode(&rsw, 9, 0xFFFFFFC0u, 0, _vora_mem_vora_addr_get(pptf->color_shader, 0));
    __vk3_rsw_encode(&rsw, 9, 0x1F, 0, first_instruction_length(pptf->color_shader));
    // The offset of one vk3_rsw selects the second entry and leaves the dummy entry intact.
    _vora_mem_write(pptf->rsw_list, sizeof(vk3_rsw), &rsw, sizeof(rsw));
}

// Writes an opening pair of words, one pair per polygon and a closing pair. The list is shared by
// all jobs of the kit.
vora_bool make_tile_list(vora_base_ctx_handle ctxh, pp_test_framework *pptf, u32 num_polys)
{
    /* Refuse polygon counts whose list size does not fit 32 bits. */
    if (num_polys > 0xFFFFFFFFu / 8u - 2u) return VORA_FALSE;
    // One polygon needs (1 + 2) * 2 = 6 words, or 24 bytes. At the largest accepted count,
    // 536870909, the list takes 4294967288 bytes, which still fits a u32.
    u32 words = (num_polys + 2u) * 2u;
    pptf->polygon_list = _vora_mem_alloc(ctxh, words * 4u, 0, kAccess);
    if (NULL == pptf->polygon_list) return VORA_FALSE;
    u32 *list = static_cast<u32 *>(_vora_mem_ptr_map_area(pptf->polygon_list, 0, words * 4u, 0, VORA_MEM_PTR_WRITABLE));
    if (NULL == list) return VORA_FALSE;
    u32 n = 0;
    list[n++] = 0x00000000;
    list[n++] = 0xB8000000;
    // Every polygon gets the same pair of words, so a higher count repeats the same triangle. That
    // is why the reference images do not take num_polys into account.
    for (u32 i = 0; i < num_polys; ++i) {
        list[n++] = 0x00020000;
        list[n++] = 0x00080008;
    }
    list[n++] = 0x00000000;
    list[n++] = 0xBC000000;
    _vora_mem_ptr_unmap_area(pptf->polygon_list);
    return VORA_TRUE;
}

// Computes on the CPU what each vertex array should produce. It needs framebuffer_size from
// make_framebuffers and the two colours from make_color_shader, so it runs after both.
vora_bool make_reference_images(pp_test_framework *pptf)
{
    for (u32 i = 0; i < PPTF_VERTEX_ARRAYS; ++i) {
        // The loops below store 256 u16 pixels, 512 bytes, so framebuffer_size must be at least
        // that large. Images already allocated are left for pp_test_framework_context_free if a
        // later one fails.
        pptf->fb_correct[i] = static_cast<u16 *>(_vora_sys_malloc(pptf->framebuffer_size));
        if (NULL == pptf->fb_correct[i]) return VORA_FALSE;
        for (u32 j = 0; j < 16; ++j) {
            for (u32 k = 0; k < 16; ++k) {
                // The slanted edge of triangle i runs along x + y = 16 - i, and a pixel counts
                // when its centre (k + 0.5, j + 0.5) lies strictly inside it, hence j + k + i <=
                // 14. With i = 0, row 1 is coloured from column 1 to 13; the centre of column 14
                // falls exactly on the edge and stays background.
                vora_bool inside = j >= 1 && k >= 1 && j + k + i <= 14;
                pptf->fb_correct[i][j * 16 + k] = inside ? pptf->triangle_color : pptf->background_color;
            }
        }
    }
    return VORA_TRUE;
}

} // namespace

// Builds the kit in steps, each skipped once an earlier one has failed. The caller owns the result
// and releases it with pp_test_framework_context_free; on failure everything made so far is freed
// and NULL is returned.
pp_test_framework_handle pp_test_framework_context_allocate(suite *test_suite, vora_base_ctx_handle ctxh, u32 num_fbs,
                                                            u32 num_polys, pp_test_framework_shader shader)
{
    (void)test_suite;
    // Zeroed memory makes every handle start as NULL, which lets the free function tell what a
    // half-built kit really holds.
    pp_test_framework *pptf = static_cast<pp_test_framework *>(_vora_sys_calloc(1, sizeof(pp_test_framework)));
    if (NULL == pptf) return NULL;

    vora_bool ok = make_framebuffers(ctxh, pptf, num_fbs) && make_vertex_arrays(ctxh, pptf);
    if (ok) {
        pptf->dummy_shader = _vora_mem_alloc(ctxh, sizeof(test_dummy_shader), 0, kAccess);
        ok = NULL != pptf->dummy_shader;
        if (ok) _vora_mem_write(pptf->dummy_shader, 0, test_dummy_shader, sizeof(test_dummy_shader));
    }
    ok = ok && make_color_shader(ctxh, pptf, shader);
    if (ok) {
        // Room for two entries, the dummy one and the drawing one.
        pptf->rsw_list = _vora_mem_alloc(ctxh, 2 * sizeof(vk3_rsw), 0, VORA_PP_READ);
        ok = NULL != pptf->rsw_list;
    }
    // Both entries read a shader's first word back from GPU memory, so this step must follow the
    // two shader uploads.
    if (ok) {
        write_dummy_rsw(pptf);
        write_drawing_rsw(pptf);
    }
    ok = ok && make_tile_list(ctxh, pptf, num_polys) && make_reference_images(pptf);
    if (!ok) {
        pp_test_framework_context_free(pptf);
        return NULL;
    }
    return pptf;
}

vora_pp_job_handle pp_test_framework_job_create(vora_base_ctx_handle ctxh, pp_test_framework_handle pptf_h,
                                                u32 job_array_index)
{
    // A NULL stream is the only difference from a stream job.
    return pp_test_framework_stream_job_create(ctxh, pptf_h, job_array_index, NULL);
}

// Prepares a job that renders into frame job_array_index, and returns it without starting it, so
// the caller can still set a callback or fetch the wait handle. Returns NULL if no job can be
// created. The job stores GPU addresses of the kit's blocks, so the kit must stay alive until the
// job has finished.
vora_pp_job_handle pp_test_framework_stream_job_create(vora_base_ctx_handle ctxh, pp_test_framework_handle pptf_h,
                                                       u32 job_array_index, vora_stream_handle stream)
{
    VORA_DEBUG_ASSERT(NULL != pptf_h, ("Null pointer pptf"));
    VORA_DEBUG_ASSERT(job_array_index < pptf_h->number_of_framebuffers, ("Error"));
    vora_pp_job_handle job = _vora_pp_job_new(ctxh, 1, stream);
    if (NULL == job) return NULL;

    // Arrays are reused in turn when there are more frames than arrays.
    // pp_test_framework_check_job_result applies the same modulo to choose its reference, so both
    // must stay in step.
    const u32 vertex_array = job_array_index % PPTF_VERTEX_ARRAYS;
    // Read as ABGR this is alpha 0xFF, blue 0, green 0xFF and red 0, the same green as
    // kBackgroundColor in 16 bits.
    const u32 clear = 0xFF00FF00u;
    const struct {
        vora_reg_id reg;
        vora_reg_value value;
    } regs[] = {
        {VK3_FRAME_REG_REND_LIST_ADDR, _vora_mem_vora_addr_get(pptf_h->polygon_list, 0)},
        {VK3_FRAME_REG_REND_RSW_BASE, _vora_mem_vora_addr_get(pptf_h->rsw_list, 0)},
        {VK3_FRAME_REG_REND_VERTEX_BASE, _vora_mem_vora_addr_get(pptf_h->vdb_list[vertex_array], 0)},
        {VK3_FRAME_REG_FEATURE_ENABLE, VK3_FEATURE_EARLYZ_DISABLE1 | VK3_FEATURE_EARLYZ_DISABLE2},
        {VK3_FRAME_REG_Z_CLEAR_VALUE, 0xFFFFFFFFu},
        {VK3_FRAME_REG_STENCIL_CLEAR_VALUE, 0},
        {VK3_FRAME_REG_ABGR_CLEAR_VALUE_0, clear},
        {VK3_FRAME_REG_ABGR_CLEAR_VALUE_1, clear},
        {VK3_FRAME_REG_ABGR_CLEAR_VALUE_2, clear},
        {VK3_FRAME_REG_ABGR_CLEAR_VALUE_3, clear},
        {VK3_WB0_REG_SOURCE_SELECT, VK3_WBx_SOURCE_ARGB},
        {VK3_WB0_REG_TARGET_ADDR,
         _vora_mem_vora_addr_get(pptf_h->framebuffer, job_array_index * pptf_h->framebuffer_size)},
        {VK3_WB0_REG_TARGET_PIXEL_FORMAT, 0},
        {VK3_WB0_REG_TARGET_AA_FORMAT, VK3_WBx_AA_FORMAT_0X},
        {VK3_WB0_REG_TARGET_LAYOUT, 0},
        {VK3_WB0_REG_TARGET_SCANLINE_LENGTH, 4},
        {VK3_WB0_REG_TARGET_FLAGS, 0},
        {VK3_WB0_REG_MRT_ENABLE, 0},
        {VK3_WB0_REG_MRT_OFFSET, 0},
        {VK3_WB0_REG_GLOBAL_TEST_ENABLE, 0},
        {VK3_WB0_REG_GLOBAL_TEST_REF_VALUE, 0},
        {VK3_WB0_REG_GLOBAL_TEST_CMP_FUNC, 0},
    };
    for (const auto &r : regs) _vora_pp_job_set_common_render_reg(job, r.reg, r.value);
    return job;
}

// Call this only after the job has finished, as it does no waiting itself. The comparison is exact
// over the whole frame, so a single differing pixel fails the test, and so does a frame that
// cannot be mapped.
void pp_test_framework_check_job_result(suite *test_suite, pp_test_framework_handle pptf_h, u32 job_array_index)
{
    VORA_DEBUG_ASSERT(NULL != pptf_h, ("Null pointer pptf"));
    VORA_DEBUG_ASSERT(job_array_index < pptf_h->number_of_framebuffers, ("Error"));
    void *fb = _vora_mem_ptr_map_area(pptf_h->framebuffer, job_array_index * pptf_h->framebuffer_size,
                                      pptf_h->framebuffer_size, 0, VORA_MEM_PTR_READABLE);
    if (NULL == fb) {
        fail(test_suite, "Could not map vora fb memory");
        return;
    }
    if (0 != _vora_sys_memcmp(fb, pptf_h->fb_correct[job_array_index % PPTF_VERTEX_ARRAYS], pptf_h->framebuffer_size)) {
        fail(test_suite, "Data written to framebuffer is wrong");
    }
    _vora_mem_ptr_unmap_area(pptf_h->framebuffer);
}

// Lets a frame be used for another job: zero is none of the colours in the reference images, so
// the result of an earlier job cannot pass for a new one.
void pp_test_framework_clear_job_result(suite *test_suite, pp_test_framework_handle pptf_h, u32 job_array_index)
{
    VORA_DEBUG_ASSERT(NULL != pptf_h, ("Null pointer pptf"));
    VORA_DEBUG_ASSERT(job_array_index < pptf_h->number_of_framebuffers, ("Error"));
    void *fb = _vora_mem_ptr_map_area(pptf_h->framebuffer, job_array_index * pptf_h->framebuffer_size,
                                      pptf_h->framebuffer_size, 0, VORA_MEM_PTR_WRITABLE);
    if (NULL == fb) {
        // test_suite may be NULL here, in which case a failed mapping goes unreported and the
        // frame keeps its old content.
        if (NULL != test_suite) fail(test_suite, "Could not map vora fb memory");
        return;
    }
    _vora_sys_memset(fb, 0, pptf_h->framebuffer_size);
    _vora_mem_ptr_unmap_area(pptf_h->framebuffer);
}

// Also accepts a partly built kit, since pp_test_framework_context_allocate calls it on failure;
// members still NULL are skipped. pptf_h itself must not be NULL, and no job may still be using
// the blocks.
void pp_test_framework_context_free(pp_test_framework_handle pptf_h)
{
    VORA_DEBUG_ASSERT(NULL != pptf_h, ("Null pointer pptf"));
    vora_mem_handle blocks[] = {pptf_h->polygon_list, pptf_h->rsw_list, pptf_h->color_shader, pptf_h->dummy_shader,
                                pptf_h->framebuffer};
    for (vora_mem_handle mem : blocks) {
        if (NULL != mem) _vora_mem_free(mem);
    }
    for (vora_mem_handle mem : pptf_h->vdb_list) {
        if (NULL != mem) _vora_mem_free(mem);
    }
    // The reference images are ordinary CPU memory from _vora_sys_malloc, so they go back through
    // _vora_sys_free and not _vora_mem_free.
    for (u16 *image : pptf_h->fb_correct) {
        if (NULL != image) _vora_sys_free(image);
    }
    // The structure goes last because the loops above read their handles from it; the caller's
    // handle is invalid afterwards.
    _vora_sys_free(pptf_h);
}
