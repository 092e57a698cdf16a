// The frame dump's record, written by the dump callback for a prepared surface,
// against a record built here from its layout, over resize factors up to the
// largest value the capture setting can hold.
#include <stdio.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_settings.h"
#include "shared/vora_fbdump.h"
#include "surfaces_support.h"

using namespace surfaces_test;

namespace {

void put(std::vector<u8> &out, u32 v, int bytes)
{
    for (int i = 0; i < bytes; i++) out.push_back((u8)(v >> (8 * i)));
}

/* The record of a w x h A8R8G8B8 surface whose pixel (x, y) is pixel(x, y), shrunk by k. */
std::vector<u8> reference_record(u32 w, u32 h, u32 k, u32 (*pixel)(u32, u32))
{
    const u64 kk = k == 0 ? 1 : k;
    const u32 dw = (u32)((w + kk - 1) / kk), dh = (u32)((h + kk - 1) / kk);
    std::vector<u8> out = {0x1C, 0x01};
    put(out, 11, 2);
    put(out, 4 + 4 + 24 + dw * dh * 4, 4);
    for (char c : std::string("FramebufferGPU1")) out.push_back((u8)c);
    put(out, 24, 4);
    put(out, dw, 2);
    put(out, dh, 2);
    put(out, 32, 4);
    put(out, 0x00FF0000, 4);
    put(out, 0x0000FF00, 4);
    put(out, 0x000000FF, 4);
    put(out, 0xFF000000, 4);
    for (u32 y = 0; y < dh; y++) {
        for (u32 x = 0; x < dw; x++) put(out, pixel((u32)(x * kk), (u32)(y * kk)), 4);
    }
    return out;
}

u32 pattern(u32 x, u32 y)
{
    return 0x80000000u | y << 12 | x;
}

class FrameDumpRecord : public ModelTest, public ::testing::WithParamInterface<u32> {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        model().set_setting(VORA_SETTING_BUFFER_CAPTURE_RESIZE_FACTOR, GetParam());
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
        channel_ = tmpfile();
        ASSERT_NE(nullptr, channel_);
        _vora_osu_annotate_set_stream(channel_);
    }
    void TearDown() override
    {
        _vora_osu_annotate_set_stream(nullptr);
        if (channel_) fclose(channel_);
        model().release_completions();
        if (ctx_) _vora_base_context_destroy(ctx_);
        ModelTest::TearDown();
    }
    std::vector<u8> channel_bytes()
    {
        fflush(channel_);
        rewind(channel_);
        std::vector<u8> out;
        for (int c; (c = fgetc(channel_)) != EOF;) out.push_back((u8)c);
        return out;
    }
    vora_base_ctx_handle ctx_ = nullptr;
    FILE *channel_ = nullptr;
};

} // namespace

TEST_P(FrameDumpRecord, RecordMatchesTheLayout)
{
    const u32 w = 5, h = 3;
    const vora_surface_specifier spec = linear_spec(w, h, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_surface *surface = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 64, ctx_);
    ASSERT_NE(nullptr, surface);
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            const u32 v = pattern(x, y);
            _vora_mem_write(surface->mem_ref->vora_memory, surface->mem_offset + y * surface->format.pitch + x * 4, &v,
                            4);
        }
    }
    /* A prepared dump: one surface reference and one usage reference, as the frame builder takes them. */
    vora_surface_info_type *info = (vora_surface_info_type *)_vora_sys_malloc(sizeof(vora_surface_info_type));
    ASSERT_NE(nullptr, info);
    info->surface = surface;
    info->mem_ref = surface->mem_ref;
    info->mem_offset = surface->mem_offset;
    _vora_shared_mem_ref_usage_addref(info->mem_ref);
    _vora_surface_addref(surface);
    _vora_fbdump_dump_callback(info);

    EXPECT_EQ(reference_record(w, h, GetParam(), pattern), channel_bytes());
    EXPECT_EQ(1u, refs(surface));
    EXPECT_EQ(0, _vora_shared_mem_ref_get_usage_ref_count(surface->mem_ref));
    _vora_surface_deref(surface);
}

INSTANTIATE_TEST_SUITE_P(ResizeFactors, FrameDumpRecord,
                         ::testing::Values(0u, 1u, 2u, 3u, 5u, 6u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu));
