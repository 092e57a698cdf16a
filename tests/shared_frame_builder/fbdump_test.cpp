// Frame dumps: which window flushes are captured, which output is taken, and the record written
// to the annotation channel.
#include <string.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_settings.h"
#include "fbdump_support.h"
#include "shared/vora_fbdump.h"

namespace fb_test {
namespace {

// Checks when a window frame is dumped, which output is used and what bytes result. The capture
// counter is shared between window builders, so tests that count flushes call align_counter()
// first. With an interval and a factor of 2, the next window flush is then skipped and the one
// after it writes a record of half the width and height. flush_frame() takes a frame through its
// reset, after which channel_bytes() can be compared. Two tests need no frame and call the dump
// callback or the mask function directly.
class FbDump : public CaptureChannelTest {
protected:
    FbDump() : CaptureChannelTest(2, 2) {}
    /* Moves the shared counter to the state right after a capture. */
    void align_counter(vora_frame_builder *window)
    {
        // Asking counts as a window frame in itself. With an interval of 2, one of two calls in a
        // row must return true, and stopping there leaves a full interval before the next capture.
        for (int i = 0; i < 2; i++)
            if (_vora_fbdump_is_requested(window)) return;
        ADD_FAILURE() << "no capture in two window frames";
    }
    /* Flushes one frame and waits until its deferred callbacks have run. */
    void flush_frame(vora_frame_builder *fb)
    {
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        _vora_frame_builder_wait_all(fb);
        _vora_frame_builder_reset(fb);
    }
    // The cast matters for a top byte of 0x80 or more, which would otherwise be shifted into the
    // sign bit of an int.
    static u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
    static u32 le16(const u8 *p) { return p[0] | p[1] << 8; }
};

TEST_F(FbDump, EverySecondWindowFlushAcrossBuilders)
{
    vora_frame_builder *a = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    vora_frame_builder *b = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    vora_frame_builder *fbo = builder(1);
    vora_frame_builder *pixmap = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_PIXMAP);
    _vora_frame_builder_set_output(a, 0, color(16, 16), VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(b, 0, color(16, 16), VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(fbo, 0, color(16, 16), VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(pixmap, 0, color(16, 16), VORA_OUTPUT_COLOR);
    align_counter(a);
    // A 16x16 output shrinks to 8x8 pixels of 4 bytes, so a record takes 51 + 256 = 307 bytes.
    const size_t record = 40 + 11 + 8 * 8 * 4;
    // The window flushes in this list are a, b, a, b, b, a, so the captures fall on the second,
    // fourth and sixth: b, b and a. The fbo and pixmap flushes in between must not move the
    // counter.
    vora_frame_builder *order[] = {a, fbo, b, pixmap, a, b, b, a};
    size_t expected = 0;
    u32 window_flushes = 0;
    for (vora_frame_builder *fb : order) {
        flush_frame(fb);
        if (fb == a || fb == b) {
            window_flushes++;
            if (window_flushes % 2 == 0) expected += record;
        }
        // The size covers the whole channel so far, so it also shows that a skipped flush wrote
        // nothing.
        EXPECT_EQ(expected, channel_bytes().size()) << "after window flush " << window_flushes;
    }
    EXPECT_EQ(3u * record, expected);
}

TEST_F(FbDump, RecordOfAShrunkR5G6B5Surface)
{
    vora_surface *s = color(480, 272, VORA_PIXEL_FORMAT_R5G6B5);
    // The pitch is in bytes; halved, it counts 16-bit pixels, and rows are placed by it rather
    // than by the width.
    std::vector<u16> px((size_t)s->format.pitch / 2 * 272);
    for (u32 y = 0; y < 272; y++)
        for (u32 x = 0; x < 480; x++) px[y * s->format.pitch / 2 + x] = (u16)(y * 480 + x);
    _vora_mem_write(s->mem_ref->vora_memory, s->mem_offset, px.data(), (u32)(px.size() * 2));

    vora_surface_info_type *info = (vora_surface_info_type *)_vora_sys_malloc(sizeof(vora_surface_info_type));
    info->surface = s;
    info->mem_ref = s->mem_ref;
    info->mem_offset = s->mem_offset;
    // The callback takes over these two references. The test drops neither, and the usage count of
    // 0 afterwards shows that the callback released that one.
    _vora_surface_addref(s);
    _vora_shared_mem_ref_usage_addref(s->mem_ref);
    _vora_fbdump_dump_callback(info);
    EXPECT_EQ(0, _vora_shared_mem_ref_get_usage_ref_count(s->mem_ref));

    auto rec = channel_bytes();
    const size_t pixels = 240 * 136 * 2;
    ASSERT_EQ(40u + 11u + pixels, rec.size());
    EXPECT_EQ(0x1C, rec[0]);
    EXPECT_EQ(0x01, rec[1]);
    EXPECT_EQ(11u, le16(&rec[2]));
    // The size field leaves out the first 8 bytes and the 11 byte name. Here it is 32 + 65280 =
    // 65312, in a record of 65331 bytes.
    EXPECT_EQ(4u + 4u + 24u + pixels, le32(&rec[4]));
    // The 11 letters of the name have no terminator: the four bytes GPU1 follow at once.
    EXPECT_EQ(0, memcmp(&rec[8], "FramebufferGPU1", 15));
    const u8 *fmt = &rec[8 + 11 + 8];
    // The 24 bytes are two 16-bit dimensions, the 32-bit pixel size and four 32-bit channel masks.
    EXPECT_EQ(24u, le32(&rec[8 + 11 + 4]));
    EXPECT_EQ(240u, le16(fmt));
    EXPECT_EQ(136u, le16(fmt + 2));
    EXPECT_EQ(16u, le32(fmt + 4));
    EXPECT_EQ(0xF800u, le32(fmt + 8));
    EXPECT_EQ(0x07E0u, le32(fmt + 12));
    EXPECT_EQ(0x001Fu, le32(fmt + 16));
    EXPECT_EQ(0u, le32(fmt + 20));
    /* Every second pixel of every second row. */
    const u8 *p = &rec[40 + 11];
    // Output pixel (37, 45) must be source pixel (74, 90), whose value is 90 * 480 + 74 = 43274.
    // Any averaging of neighbours would give other numbers.
    for (u32 y = 0; y < 136; y += 45)
        for (u32 x = 0; x < 240; x += 37) EXPECT_EQ((u16)(2 * y * 480 + 2 * x), le16(p + (y * 240 + x) * 2));
}

TEST_F(FbDump, ChannelMasks)
{
    struct Case {
        vora_pixel_format f;
        vora_bool swap;
        bool ok;
        u32 r, g, b, a;
    } cases[] = {
        {VORA_PIXEL_FORMAT_A8R8G8B8, VORA_FALSE, true, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u},
        {VORA_PIXEL_FORMAT_A8R8G8B8, VORA_TRUE, true, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u},
        {VORA_PIXEL_FORMAT_A1R5G5B5, VORA_FALSE, true, 0x7C00u, 0x03E0u, 0x1Fu, 0x8000u},
        {VORA_PIXEL_FORMAT_A4R4G4B4, VORA_FALSE, true, 0x0F00u, 0xF0u, 0xFu, 0xF000u},
        {VORA_PIXEL_FORMAT_ARGB_FP16, VORA_FALSE, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        vora_surface_specifier spec = color_spec(16, 16, c.f);
        // The swap exchanges the red and blue masks; green and alpha stay as they are.
        spec.red_blue_swap = c.swap;
        u32 m[4] = {0, 0, 0, 0};
        EXPECT_EQ(c.ok, (bool)_vora_pixel_format_get_channel_mask(&spec, &m[0], &m[1], &m[2], &m[3])) << c.f;
        // For a format without masks only the false result is checked, not the mask values.
        if (!c.ok) continue;
        EXPECT_EQ(c.r, m[0]);
        EXPECT_EQ(c.g, m[1]);
        EXPECT_EQ(c.b, m[2]);
        EXPECT_EQ(c.a, m[3]);
    }
}

/* A blocked colour output is passed over for the next linear one; a linear FP16 output is
 * prepared but writes nothing. */
TEST_F(FbDump, OutputChoice)
{
    vora_frame_builder *fb = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    vora_surface *blocked = surface(color_spec(16, 16, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    vora_surface *linear = color(16, 16, VORA_PIXEL_FORMAT_R5G6B5);
    _vora_frame_builder_set_output(fb, 0, blocked, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(fb, 1, linear, VORA_OUTPUT_COLOR);
    align_counter(fb);
    flush_frame(fb);
    flush_frame(fb);
    auto rec = channel_bytes();
    ASSERT_EQ(40u + 11u + 8 * 8 * 2, rec.size());
    // 16 bits per pixel identify the R5G6B5 surface at output 1; the blocked one at output 0 has
    // 32.
    EXPECT_EQ(16u, le32(&rec[8 + 11 + 8 + 4]));

    vora_frame_builder *fp = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    vora_surface *fp16 = color(16, 16, VORA_PIXEL_FORMAT_ARGB_FP16);
    _vora_frame_builder_set_output(fp, 0, fp16, VORA_OUTPUT_COLOR);
    align_counter(fp);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fp));
    /* Capture this flush: the counter is at N after one more window frame. */
    EXPECT_FALSE(_vora_fbdump_is_requested(fp));
    /* The model cannot write FP16 back: the frame fails, and its reset drops the dump's reference,
     * as soon as the jobs complete. */
    model().hold_completions();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fp));
    // The one usage reference is held for the pending dump, so it must be read before the
    // completions are released.
    EXPECT_EQ(1, _vora_shared_mem_ref_get_usage_ref_count(fp16->mem_ref)) << "prepared";
    model().release_completions();
    _vora_frame_builder_wait_all(fp);
    _vora_frame_builder_reset(fp);
    EXPECT_EQ(0, _vora_shared_mem_ref_get_usage_ref_count(fp16->mem_ref));
    // The channel has not grown since the first builder's record, so the FP16 frame added no
    // bytes, not even a header.
    EXPECT_EQ(rec.size(), channel_bytes().size());
}

} // namespace
} // namespace fb_test
