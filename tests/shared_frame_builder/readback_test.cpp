// Readback: the texture descriptor, render state word and quads that reload a surface into the
// tile buffer, and a preserved output reloaded on the device model.
#include "frame_builder_support.h"
#include "shared/vk3_texture_descriptor.h"
#include "shared/vora_readback.h"

namespace fb_test {
namespace {

struct Quad {
    u32 rsw[16];
    u32 td[16];
};

class Readback : public FrameBuilderTest {
protected:
    vora_frame_builder *ready()
    {
        vora_frame_builder *fb = builder(1);
        _vora_frame_builder_set_output(fb, 0, color(64, 32), VORA_OUTPUT_COLOR);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        return fb;
    }
    /* Reads the RSW and descriptor of every quad drawn since `from` in the current GP job. */
    std::vector<Quad> quads(vora_frame_builder *fb, u64 *from)
    {
        std::vector<Quad> out;
        for (u64 *c = from; c < current(fb)->gp_job->plbu->mapping; c += 8) {
            Quad q;
            EXPECT_TRUE(model().gpu_read((u32)c[0], q.rsw, sizeof q.rsw));
            u32 table = 0;
            EXPECT_TRUE(model().gpu_read(q.rsw[12] & ~0xFu, &table, 4));
            EXPECT_TRUE(model().gpu_read(table, q.td, sizeof q.td));
            out.push_back(q);
        }
        return out;
    }
    static u32 bits(u32 w, u32 lo, u32 n) { return (w >> lo) & ((1u << n) - 1u); }
};

TEST_F(Readback, ColourOfALinearSurface)
{
    vora_frame_builder *fb = ready();
    vora_surface *src = color(64, 32);
    ASSERT_EQ(256u, src->format.pitch);
    u64 *from = current(fb)->gp_job->plbu->mapping;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_readback(fb, src, VORA_OUTPUT_COLOR, 0, 0, 64, 32));
    auto q = quads(fb, from);
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(64u, _vk3_td_get(q[0].td, 98, 86));
    EXPECT_EQ(32u, _vk3_td_get(q[0].td, 111, 99));
    EXPECT_EQ(0u, _vk3_td_get(q[0].td, 206, 205));
    EXPECT_EQ((u32)VK3_TEXEL_FORMAT_ARGB_8888, _vk3_td_get(q[0].td, 5, 0));
    EXPECT_EQ(1u, _vk3_td_get(q[0].td, 41, 39));
    EXPECT_EQ(_vora_mem_vora_addr_get(src->mem_ref->vora_memory, src->mem_offset) / 64u,
              _vk3_td_get(q[0].td, 247, 222));
    EXPECT_EQ(0xFu, bits(q[0].rsw[2], 28, 4));
    EXPECT_EQ(0u, q[0].rsw[3] & ((1u << 0) | (1u << 10) | (1u << 11) | (1u << 12)));
    EXPECT_EQ(7u, bits(q[0].rsw[3], 1, 3));
    EXPECT_EQ(15u, bits(q[0].rsw[8], 12, 4));
    EXPECT_EQ(6u, bits(q[0].rsw[9], 0, 5));
    EXPECT_EQ(1u, bits(q[0].rsw[13], 14, 14));
    EXPECT_EQ(0xFFFF0000u, q[0].rsw[4]);
    /* Texture coordinates (W,0), (0,0), (0,H). */
    float st[6];
    ASSERT_TRUE(model().gpu_read(q[0].rsw[15] & ~0xFu, st, sizeof st));
    EXPECT_EQ(64.0f, st[0]);
    EXPECT_EQ(32.0f, st[5]);
    EXPECT_EQ(1u, _vora_shared_mem_ref_get_usage_ref_count(src->mem_ref));
    _vora_frame_builder_reset(fb);
    EXPECT_EQ(0u, _vora_shared_mem_ref_get_usage_ref_count(src->mem_ref));
}

TEST_F(Readback, DepthAndStencilDrawTwoQuads)
{
    vora_frame_builder *fb = ready();
    vora_surface *src = surface(color_spec(64, 32, VORA_PIXEL_FORMAT_S8Z24));
    u64 *from = current(fb)->gp_job->plbu->mapping;
    ASSERT_EQ(VORA_ERR_NO_ERROR,
              _vora_frame_builder_readback(fb, src, VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL, 0, 0, 64, 32));
    auto q = quads(fb, from);
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ((u32)VK3_TEXEL_FORMAT_VERBATIM_COPY32, _vk3_td_get(q[0].td, 5, 0));
    EXPECT_EQ((1u << 0) | (1u << 10) | (1u << 11), q[0].rsw[3] & 0x1C01u);
    EXPECT_EQ(0u, bits(q[0].rsw[2], 28, 4));
    EXPECT_EQ((1u << 10) | (1u << 12), q[1].rsw[3] & 0x1C01u);
    EXPECT_EQ(0xFFFFu, q[1].rsw[7] & 0xFFFFu);
    EXPECT_EQ(7u | (1u << 3) | (1u << 6) | (1u << 9), q[1].rsw[5]);
    EXPECT_EQ(0xFFFFFFu, fb->depth_clear_value);
    EXPECT_EQ(2u, _vora_shared_mem_ref_get_usage_ref_count(src->mem_ref));
    _vora_frame_builder_reset(fb);
}

TEST_F(Readback, AlphaToOneShaderAndMrtMasks)
{
    vora_frame_builder *fb = ready();
    vora_surface_specifier spec = color_spec(64, 32);
    spec.alpha_to_one = VORA_TRUE;
    vora_surface *src = surface(spec);
    u64 *from = current(fb)->gp_job->plbu->mapping;
    ASSERT_EQ(VORA_ERR_NO_ERROR,
              _vora_frame_builder_readback(fb, src, VORA_OUTPUT_COLOR | VORA_OUTPUT_MRT, 0, 0, 64, 32));
    auto q = quads(fb, from);
    ASSERT_EQ(4u, q.size());
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(1u << i, bits(q[i].rsw[8], 12, 4));
        EXPECT_EQ(9u, bits(q[i].rsw[9], 0, 5));
        u32 shader[9];
        ASSERT_TRUE(model().gpu_read(q[i].rsw[9] & ~0x3Fu, shader, sizeof shader));
        EXPECT_EQ(0x000231E9u, shader[0]);
        EXPECT_EQ(0x000001E0u, shader[7]);
    }
    _vora_frame_builder_reset(fb);
}

/* With GPU memory exhausted the draw fails after the usage reference is taken: the reference
 * stays, for the frame's callback to drop exactly once. */
TEST_F(Readback, FailureKeepsOneUsageReference)
{
    vora_frame_builder *fb = ready();
    vora_surface *src = color(64, 32);
    vora_mem_pool *pool = &current(fb)->frame_pool;
    vora_addr a = 0;
    while (pool->current_block->size - pool->current_block->allocated >= 64u) _vora_mem_pool_alloc(pool, 64, &a);
    std::vector<vora_mem_handle> hog;
    for (u32 size = 1u << 28; size >= 4096u; size >>= 1) {
        for (;;) {
            vora_mem_handle h = _vora_mem_alloc(ctx_, size, 64, VORA_PP_READ);
            if (NULL == h) break;
            hog.push_back(h);
        }
    }
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_frame_builder_readback(fb, src, VORA_OUTPUT_COLOR, 0, 0, 64, 32));
    for (vora_mem_handle h : hog) _vora_mem_free(h);
    EXPECT_EQ(1u, _vora_shared_mem_ref_get_usage_ref_count(src->mem_ref));
    _vora_frame_builder_reset(fb);
    EXPECT_EQ(0u, _vora_shared_mem_ref_get_usage_ref_count(src->mem_ref));
}

/* The first draw of a frame with an unchanged colour plane reloads the readback surface over the
 * whole output (the reloaded pixels are checked on the model in readback_model_test.cpp). */
TEST_F(Readback, FirstDrawReloadsAPreservedOutput)
{
    vora_frame_builder *fb = builder(1);
    vora_surface *out = color(64, 32);
    _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_readback(fb, 0, out, VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_PLANE_UNCHANGED, fb->buffer_state_per_plane & 0xFu);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    u64 *end = current(fb)->gp_job->plbu->mapping;
    auto q = quads(fb, end - 8);
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(_vora_mem_vora_addr_get(out->mem_ref->vora_memory, out->mem_offset) / 64u,
              _vk3_td_get(q[0].td, 247, 222));
    EXPECT_EQ(0xFu, bits(q[0].rsw[2], 28, 4));
    float pos[12];
    const u32 vertices = (((u32)((end - 8)[0] >> 32) & 0x7FFFFFFFu) >> 2) << 6;
    ASSERT_TRUE(model().gpu_read(vertices, pos, sizeof pos));
    EXPECT_EQ(64.0f, pos[0]);
    EXPECT_EQ(0.0f, pos[4]);
    EXPECT_EQ(32.0f, pos[9]);
    EXPECT_EQ(1.0f, pos[11]);
    _vora_frame_builder_reset(fb);
}

/* A depth-and-stencil readback surface is reloaded at the first draw, but not into a plane cleared
 * since the swap: that plane starts from its clear value, and the reload of the other plane must
 * not draw the old content over it (word 3 bits 0, 10 and 11 and an empty stencil write mask for
 * depth; bits 10 and 12 and a full one for stencil). An undefined plane is reloaded as before. */
TEST_F(Readback, FirstDrawReloadSparesClearedPlanes)
{
    const u32 ds_usage = VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL;
    const struct {
        u32 output_usage; /* the surface's usage as an output */
        u32 cleared;      /* planes cleared before the first draw */
        u32 depth_quads;  /* quads expected */
        u32 stencil_quads;
    } cases[] = {
        {ds_usage, 0, 1, 1},
        {ds_usage, VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL, 1, 0},
        {ds_usage, VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH, 0, 1},
        {ds_usage, VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH | VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL, 0, 0},
        {VORA_OUTPUT_DEPTH, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "output usage 0x" << std::hex << c.output_usage << " cleared 0x" << c.cleared);
        vora_frame_builder *fb = builder(1);
        vora_surface *ds = surface(color_spec(64, 32, VORA_PIXEL_FORMAT_S8Z24));
        _vora_frame_builder_set_output(fb, 0, color(64, 32), VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_output(fb, 1, ds, c.output_usage);
        _vora_frame_builder_set_readback(fb, 1, ds, ds_usage);
        ASSERT_EQ((c.output_usage & VORA_OUTPUT_STENCIL) ? 0x222u : 0x122u, fb->buffer_state_per_plane);
        _vora_frame_builder_set_clearstate(fb, c.cleared);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        auto q = quads(fb, current(fb)->pre_plbu_cmd_head + 11);
        ASSERT_EQ(c.depth_quads + c.stencil_quads, q.size());
        u32 depth = 0, stencil = 0;
        for (const Quad &quad : q) {
            if (quad.rsw[3] & 1u) {
                depth++;
                EXPECT_EQ((1u << 0) | (1u << 10) | (1u << 11), quad.rsw[3] & 0x1C01u);
                EXPECT_EQ(0u, quad.rsw[7] & 0xFFFFu) << "a depth reload writes no stencil";
            } else {
                stencil++;
                EXPECT_EQ((1u << 10) | (1u << 12), quad.rsw[3] & 0x1C01u);
                EXPECT_EQ(0xFFFFu, quad.rsw[7] & 0xFFFFu);
            }
        }
        EXPECT_EQ(c.depth_quads, depth);
        EXPECT_EQ(c.stencil_quads, stencil);
        _vora_frame_builder_reset(fb);
        free_builder(fb);
    }
}

} // namespace
} // namespace fb_test
