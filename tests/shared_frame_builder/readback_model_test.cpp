// Readback rendered on the device model: frames whose only draws are readback quads go through
// the polygon-list builder's binning and the pixel processor, and the outputs must come back
// pixel for pixel.
#include <string.h>

#include "base/common/dependency_system/base_common_ds.h"
#include "frame_builder_support.h"
#include "shared/vora_readback.h"
#include "sim/kernel/sim_kernel.h"

namespace fb_test {
namespace {

class ReadbackOnModel : public FrameBuilderTest {
protected:
    /* Fills every byte of the surface's pixel memory from a seed. */
    static void fill(vora_surface *s, u32 seed)
    {
        std::vector<u8> bytes(s->datasize);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)((i * 2654435761u + seed * 40503u) >> 13);
        _vora_mem_write(s->mem_ref->vora_memory, s->mem_offset, bytes.data(), (u32)bytes.size());
    }
    /* The surface's pixel bytes: whole rows of linear surfaces (pitch padding left out), the
     * whole block memory of blocked ones. */
    static std::vector<u8> pixels(vora_surface *s, u32 x0 = 0, u32 y0 = 0, u32 w = 0, u32 h = 0)
    {
        const vora_surface_specifier &f = s->format;
        if (w == 0) w = f.width;
        if (h == 0) h = f.height;
        std::vector<u8> out;
        if (f.pixel_layout != VORA_PIXEL_LAYOUT_LINEAR) {
            out.resize(s->datasize);
            _vora_mem_read(out.data(), s->mem_ref->vora_memory, s->mem_offset, (u32)out.size());
            return out;
        }
        const u32 bpp = _vora_surface_specifier_bpp(&f) / 8;
        out.resize((size_t)w * h * bpp);
        for (u32 y = 0; y < h; y++)
            _vora_mem_read(&out[(size_t)y * w * bpp], s->mem_ref->vora_memory, s->mem_offset + (y0 + y) * f.pitch + x0 * bpp,
                           w * bpp);
        return out;
    }
    /* Clear values that differ from every test pattern, so that a missing reload shows. */
    static void clear_to_magenta(vora_frame_builder *fb)
    {
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, 0xFFFF);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, 0);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B, 0xFFFF);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A, 0x8000);
    }
    /* A builder whose colour output is its own readback surface, readied for drawing. */
    vora_frame_builder *preserving(vora_surface *out)
    {
        vora_frame_builder *fb = builder(1);
        _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_readback(fb, 0, out, VORA_OUTPUT_COLOR);
        clear_to_magenta(fb);
        EXPECT_EQ(VORA_PLANE_UNCHANGED, fb->buffer_state_per_plane & 0xFu);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        return fb;
    }
    void flush_and_wait(vora_frame_builder *fb, bool swap = false)
    {
        ASSERT_EQ(VORA_ERR_NO_ERROR, swap ? _vora_frame_builder_swap(fb) : _vora_frame_builder_flush(fb));
        _vora_frame_builder_wait_all(fb);
        EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));
    }
};

/* A frame readied with use and flushed without draws runs the first-draw readback and keeps the
 * output's content: linear and blocked layouts, 16- and 32-bit pixels, sizes that are not a
 * multiple of the tile size (bounding box), and grids 256 tiles wide (4096 x 16, 4096 x 48),
 * whose bins take two tiles so that the bin stride fits its 8-bit field. */
TEST_F(ReadbackOnModel, PreservedOutputKeepsItsContent)
{
    struct Case {
        u16 w, h;
        vora_pixel_format format;
        vora_pixel_layout layout;
    } cases[] = {
        {64, 32, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_LINEAR},
        {100, 20, VORA_PIXEL_FORMAT_R5G6B5, VORA_PIXEL_LAYOUT_LINEAR},
        {48, 48, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS},
        {37, 70, VORA_PIXEL_FORMAT_A4R4G4B4, VORA_PIXEL_LAYOUT_LINEAR},
        {4096, 16, VORA_PIXEL_FORMAT_R5G6B5, VORA_PIXEL_LAYOUT_LINEAR},
        {4096, 48, VORA_PIXEL_FORMAT_R5G6B5, VORA_PIXEL_LAYOUT_LINEAR},
    };
    u32 seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format << " layout " << c.layout);
        vora_surface *out = surface(color_spec(c.w, c.h, c.format, c.layout));
        ASSERT_NE(nullptr, out);
        fill(out, seed++);
        const std::vector<u8> before = pixels(out);
        vora_frame_builder *fb = preserving(out);
        flush_and_wait(fb);
        EXPECT_TRUE(before == pixels(out)) << "the output lost its content";
    }
}

/* Many readbacks into one frame overflow the bins' first list blocks: the lists continue in the
 * tile heap, and the last readback wins everywhere. Both flush kinds must hand the PLBU a preamble
 * whose heap addresses were patched at activation (a plain flush hands its job over earlier). */
TEST_F(ReadbackOnModel, LongBinListsContinueInTheHeap)
{
    for (bool swap : {true, false}) {
        SCOPED_TRACE(swap ? "swap" : "plain flush");
        u32 heap_used = 0;
        model().set_gp_executor([&heap_used](const _vora_uk_gp_start_job_s &job, u32 *) {
            vora_sim::plbu::PlbuReport r = vora_sim::plbu::run_plbu(model(), job.frame_registers[2], job.frame_registers[3]);
            EXPECT_EQ("", r.error);
            heap_used = r.registers[3] - job.frame_registers[4];
            return r.status;
        });
        vora_surface *out = color(64, 32);
        vora_surface *src[2] = {color(64, 32), color(64, 32)};
        fill(out, 7);
        fill(src[0], 8);
        fill(src[1], 9);
        vora_frame_builder *fb = preserving(out);
        for (int i = 0; i < 40; i++)
            ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_readback(fb, src[i % 2], VORA_OUTPUT_COLOR, 0, 0, 64, 32));
        flush_and_wait(fb, swap);
        EXPECT_TRUE(pixels(src[1]) == pixels(out));
        EXPECT_GE(heap_used, 8u * 512u) << "every bin of the 4x2 grid should have taken a heap block";
    }
}

/* A plain flush ends the frame's first GP job; drawing continues in the next job, whose bin lists
 * carry on behind the first job's, so the second render holds both draws. */
TEST_F(ReadbackOnModel, DrawingContinuesAfterAPlainFlush)
{
    vora_surface *out = color(64, 48);
    vora_surface *patch = color(32, 16);
    fill(out, 3);
    fill(patch, 4);
    const std::vector<u8> original = pixels(out);
    vora_frame_builder *fb = preserving(out);
    flush_and_wait(fb);
    ASSERT_TRUE(original == pixels(out));

    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_readback(fb, patch, VORA_OUTPUT_COLOR, 16, 16, 32, 16));
    flush_and_wait(fb);
    EXPECT_TRUE(pixels(patch) == pixels(out, 16, 16, 32, 16));
    EXPECT_TRUE(pixels(out, 0, 0, 64, 16) == std::vector<u8>(original.begin(), original.begin() + 64 * 16 * 4));
}

/* A cleaned frame starts from the clear values and is never reloaded: neither at its first flush
 * nor when drawing continues after a plain flush, which must not bring the readback surface's
 * older content back over the cleared frame. */
TEST_F(ReadbackOnModel, CleanedFrameStaysClearedAcrossAPlainFlush)
{
    vora_surface *out = color(64, 32);
    vora_surface *previous = color(64, 32);
    fill(out, 5);
    fill(previous, 6);
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_readback(fb, 0, previous, VORA_OUTPUT_COLOR);
    clear_to_magenta(fb);
    ASSERT_EQ(VORA_PLANE_UNCHANGED, fb->buffer_state_per_plane & 0xFu);
    _vora_frame_builder_clean(fb);
    flush_and_wait(fb);
    const std::vector<u8> cleared = pixels(out);
    ASSERT_FALSE(pixels(previous) == cleared);

    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    flush_and_wait(fb);
    EXPECT_TRUE(cleared == pixels(out)) << "the readback surface was reloaded over the cleared frame";
    flush_and_wait(fb, true);
    EXPECT_TRUE(cleared == pixels(out));
}

/* The first-draw reload fails: its read connection finds the dependency system's connection pool
 * empty and the new block cannot be allocated. The use reports the error; the next use must
 * reload again rather than take the frame as readied, or the flush writes the clear colour over
 * the preserved content. */
TEST_F(ReadbackOnModel, UseAfterAFailedReloadReloadsAgain)
{
    vora_surface *out = surface(color_spec(64, 32));
    ASSERT_NE(nullptr, out);
    fill(out, 7);
    const std::vector<u8> before = pixels(out);
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_readback(fb, 0, out, VORA_OUTPUT_COLOR);
    clear_to_magenta(fb);

    /* Another consumer takes connections until one of them takes a new block, then the rest of it. */
    vora_ds_consumer_handle hog =
        vora_ds_consumer_allocate(ctx_, nullptr, [](vora_base_ctx_handle, void *, vora_ds_error) {}, nullptr);
    ASSERT_NE(nullptr, hog);
    std::vector<vora_ds_resource_handle> resources;
    bool block_taken = false;
    u32 left = 0;
    for (u32 i = 0; i < 2 * VORA_DS_CONNECTIONS_PER_BLOCK && (!block_taken || left > 0); i++) {
        vora_ds_resource_handle r = vora_ds_resource_allocate(ctx_, nullptr, nullptr);
        ASSERT_NE(nullptr, r);
        resources.push_back(r);
        const u32 allocations = vora_ds_test::allocation_count();
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(hog, r, VORA_DS_READ));
        if (vora_ds_test::allocation_count() != allocations) {
            block_taken = true;
            left = VORA_DS_CONNECTIONS_PER_BLOCK - 1;
        } else if (block_taken) {
            left--;
        }
    }
    ASSERT_TRUE(block_taken && 0 == left);

    vora_ds_test::fail_allocation(1);
    EXPECT_NE(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    vora_ds_test::fail_allocation(0);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    EXPECT_FALSE(current(fb)->readback_first_drawcall);
    flush_and_wait(fb);
    EXPECT_TRUE(before == pixels(out)) << "the output lost its content";

    vora_ds_consumer_release_all_connections(hog);
    vora_ds_consumer_free(hog);
    for (vora_ds_resource_handle r : resources) vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
}

} // namespace
} // namespace fb_test
