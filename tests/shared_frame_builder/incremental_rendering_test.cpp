// Incremental rendering: a dirty frame rendered into offscreen buffers and reloaded into a fresh
// frame; frames with nothing to keep are only reset.
#include "frame_builder_support.h"
#include "shared/vk3_texture_descriptor.h"

namespace fb_test {
namespace {

class IncrementalRender : public FrameBuilderTest {
protected:
    /* A builder with a colour output and a blocked depth-stencil output, drawn into. */
    vora_frame_builder *drawn(u8 dirty_mask)
    {
        vora_frame_builder *fb = builder(1);
        _vora_frame_builder_set_output(fb, 0, color(64, 32), VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_output(
            fb, 1, surface(color_spec(64, 32, VORA_PIXEL_FORMAT_S8Z24, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS)),
            VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_write_lock(fb, dirty_mask));
        _vora_frame_builder_write_unlock(fb);
        return fb;
    }
    /* The memory references that the fresh frame's deferred callbacks drop, in order, once each. */
    static std::vector<vora_shared_mem_ref *> kept_refs(vora_internal_frame *frame, size_t from)
    {
        std::vector<vora_shared_mem_ref *> out;
        for (s32 i = (s32)from; i < frame->callback_list_size; i++) {
            auto *r = (vora_shared_mem_ref *)frame->callback_list[i].param;
            if (out.empty() || out.back() != r) out.push_back(r);
        }
        return out;
    }
};

TEST_F(IncrementalRender, NothingToKeepOnlyResets)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(64, 32), VORA_OUTPUT_COLOR);
    /* All planes unchanged: reset, the state keeps its unchanged bits. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    fb->buffer_state_per_plane = 0x222u;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_incremental_render(fb));
    EXPECT_EQ(0x222u, fb->buffer_state_per_plane & 0x222u);
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
    /* A frame not drawn into: nothing allocated, nothing started. */
    _vora_frame_builder_set_clearstate(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
    fb->buffer_state_per_plane = 0x248u;
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_incremental_render(fb));
    EXPECT_EQ(before, _vora_base_common_mem_get_total_allocated_size());
    EXPECT_TRUE(gp_jobs().empty());
}

TEST_F(IncrementalRender, ColourAndDepthAreReloaded)
{
    vora_frame_builder *fb = drawn(VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS | VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH);
    vora_surface *outputs[3];
    for (u32 i = 0; i < 3; i++) outputs[i] = fb->output_buffers[i].buffer;
    fb->buffer_state_per_plane = (fb->buffer_state_per_plane & ~0xF00u) | 0x200u; /* stencil unchanged */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_incremental_render(fb));
    _vora_frame_builder_wait_all(fb);

    /* The swap rendered into two blocked offscreen surfaces, not into the outputs. */
    auto pp = pp_jobs();
    ASSERT_EQ(1u, pp.size());
    EXPECT_NE(_vora_mem_vora_addr_get(outputs[0]->mem_ref->vora_memory, outputs[0]->mem_offset),
              pp[0].wb0_registers[1]);
    EXPECT_EQ((u32)VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS, pp[0].wb0_registers[4]);
    EXPECT_EQ((u32)VORA_PIXEL_FORMAT_A8R8G8B8, pp[0].wb0_registers[2]);
    EXPECT_EQ((u32)VORA_PIXEL_FORMAT_S8Z24, pp[0].wb1_registers[2]);
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(outputs[i], fb->output_buffers[i].buffer);

    /* The fresh frame reloads both: colour quad then depth quad, read dependencies on both. */
    vora_internal_frame *frame = current(fb);
    EXPECT_EQ(FRAME_DIRTY, frame->state);
    u64 *end = frame->gp_job->plbu->mapping;
    u32 rsw[2][16];
    ASSERT_TRUE(model().gpu_read((u32)end[-16], rsw[0], 64));
    ASSERT_TRUE(model().gpu_read((u32)end[-8], rsw[1], 64));
    EXPECT_EQ(0xF0000000u, rsw[0][2] & 0xF0000000u);
    EXPECT_EQ(1u, rsw[1][3] & 1u);
    EXPECT_EQ(0u, rsw[1][2] & 0xF0000000u);
    EXPECT_EQ(0x002F000003000000ull, end[-1]);
    EXPECT_EQ(0x002F000003000000ull, end[-9]);
    auto refs = kept_refs(frame, 0);
    ASSERT_EQ(2u, refs.size());
    EXPECT_EQ(8192u, _vora_mem_size_get(refs[0]->vora_memory));
    EXPECT_EQ(2, _vora_sys_atomic_get(&refs[0]->owners));

    /* Resetting the fresh frame releases the offscreen memory. */
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    _vora_frame_builder_reset(fb);
    EXPECT_GE(before - _vora_base_common_mem_get_total_allocated_size(), 2u * 8192u);
}

/* A plane that was never drawn (unchanged) is not copied offscreen: the fresh frame must reload it
 * from its readback surface as the first frame did, or the next render writes the clear value
 * over the content it was to keep. Drawn planes come back from the offscreen surfaces. */
TEST_F(IncrementalRender, UnchangedPlaneIsReloadedFromItsReadbackSurface)
{
    struct Case {
        u8 drawn;            /* planes written through the write lock */
        u32 readback_usage;  /* the readback surface's usage */
        u32 unchanged_shift; /* the plane left unchanged */
    } cases[] = {
        {VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH | VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL, VORA_OUTPUT_COLOR, 0},
        {VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS, VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "unchanged plane at bit " << c.unchanged_shift);
        vora_frame_builder *fb = drawn(c.drawn);
        const u32 slot = (c.readback_usage & VORA_OUTPUT_COLOR) ? 0 : 1;
        vora_surface *kept = fb->output_buffers[slot].buffer;
        _vora_frame_builder_set_readback(fb, 0, kept, c.readback_usage);
        ASSERT_EQ(VORA_PLANE_UNCHANGED, (fb->buffer_state_per_plane >> c.unchanged_shift) & 0xFu);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_incremental_render(fb));

        /* The fresh frame's readback quads (8 commands each, the RSW address first; depth and
         * stencil take two): the kept plane from its readback surface, then the drawn planes
         * from offscreen. */
        vora_internal_frame *frame = current(fb);
        u64 *begin = frame->pre_plbu_cmd_head + 11, *end = frame->gp_job->plbu->mapping;
        ASSERT_EQ(0, (end - begin) % 8);
        std::vector<u32> sources;
        for (u64 *q = begin; q < end; q += 8) {
            u32 rsw[16], table = 0, td[16];
            ASSERT_TRUE(model().gpu_read((u32)q[0] & ~0x3Fu, rsw, sizeof rsw));
            ASSERT_TRUE(model().gpu_read(rsw[12] & ~0xFu, &table, 4));
            ASSERT_TRUE(model().gpu_read(table, td, sizeof td));
            sources.push_back(_vk3_td_get(td, 247, 222) * 64u);
        }
        const u32 kept_addr = _vora_mem_vora_addr_get(kept->mem_ref->vora_memory, kept->mem_offset);
        ASSERT_FALSE(sources.empty());
        EXPECT_EQ(kept_addr, sources.front()) << "the kept plane is not reloaded";
        EXPECT_NE(kept_addr, sources.back()) << "the drawn planes are not reloaded from offscreen";
        EXPECT_EQ(0x888u, fb->buffer_state_per_plane);
        _vora_frame_builder_reset(fb);
    }
}

TEST_F(IncrementalRender, MultisampleTakesFourPlanes)
{
    vora_frame_builder *fb = drawn(VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
    fb->preserve_multisample = VORA_TRUE;
    fb->buffer_state_per_plane = 0x228u;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_incremental_render(fb));
    _vora_frame_builder_wait_all(fb);
    auto refs = kept_refs(current(fb), 0);
    ASSERT_EQ(1u, refs.size());
    EXPECT_EQ(4u * 8192u, _vora_mem_size_get(refs[0]->vora_memory));
    _vora_frame_builder_reset(fb);
}

/* Rendered on the model: a linear output of 24 x 20 pixels downsampled 2 x 2 clips its write-back
 * to a bounding box of 24 x 20. The offscreen copy holds the whole 48 x 40 frame at full
 * resolution and must be written whole, or the fresh frame reloads only a quarter of it. */
TEST_F(IncrementalRender, OffscreenCopyOfASupersampledLinearOutputIsWhole)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(24, 20),
                                   VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_Y_2X);
    ASSERT_EQ(48u, fb->output_width);
    ASSERT_TRUE(fb->bounding_box_used);
    vora_surface *src = surface(color_spec(48, 40, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    std::vector<u8> bytes(src->datasize);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)((i * 2654435761u) >> 13);
    _vora_mem_write(src->mem_ref->vora_memory, src->mem_offset, bytes.data(), (u32)bytes.size());

    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_write_lock(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_readback(fb, src, VORA_OUTPUT_COLOR, 0, 0, 48, 40));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_incremental_render(fb));
    _vora_frame_builder_wait_all(fb);
    EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));
    EXPECT_TRUE(fb->bounding_box_used) << "the output's own bounding box is kept";
    EXPECT_TRUE(fb->bounding_box_enable[0]);

    /* Both are 48 x 40 block-interleaved: every pixel of the frame sits at the same offset. */
    auto pp = pp_jobs();
    ASSERT_EQ(1u, pp.size());
    const u32 offscreen = pp[0].wb0_registers[1];
    const u32 source = _vora_mem_vora_addr_get(src->mem_ref->vora_memory, src->mem_offset);
    u32 wrong = 0;
    for (u32 y = 0; y < 40; y++) {
        for (u32 x = 0; x < 48; x++) {
            u32 slot = 0;
            for (u32 k = 0; k < 4; k++) {
                slot |= ((((x >> k) ^ (y >> k)) & 1u) << (2 * k)) | (((y >> k) & 1u) << (2 * k + 1));
            }
            const u32 offset = (((y / 16) * 3 + x / 16) * 256 + slot) * 4;
            u32 got = 0, want = 0;
            ASSERT_TRUE(model().gpu_read(offscreen + offset, &got, 4));
            ASSERT_TRUE(model().gpu_read(source + offset, &want, 4));
            wrong += got != want;
        }
    }
    EXPECT_EQ(0u, wrong) << "pixels of the frame missing from the offscreen copy";
    _vora_frame_builder_reset(fb);
}

} // namespace
} // namespace fb_test
