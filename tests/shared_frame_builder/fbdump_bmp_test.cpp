// A frame dump taken from a window frame rendered on the device model, wrapped in a BMP file
// with the record's channel masks (the bit-fields form) and opened with a separate BMP reader:
// the colours it decodes must be those of the rendered output.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/os/linux/vora_osu.h"
#include "base/vora_settings.h"
#include "fbdump_support.h"

namespace fb_test {
namespace {

u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
u32 le16(const u8 *p) { return p[0] | p[1] << 8; }
void put16(std::vector<u8> &v, u32 x) { v.insert(v.end(), {(u8)x, (u8)(x >> 8)}); }
void put32(std::vector<u8> &v, u32 x) { v.insert(v.end(), {(u8)x, (u8)(x >> 8), (u8)(x >> 16), (u8)(x >> 24)}); }

/* The image of one frame dump record. */
struct Record {
    u32 width = 0, height = 0, bpp = 0;
    u32 mask[4] = {}; /* red, green, blue, alpha */
    std::vector<u8> pixels;
};

bool parse_record(const std::vector<u8> &b, Record *r)
{
    if (b.size() < 40 + 11 || b[0] != 0x1C || b[1] != 0x01 || le16(&b[2]) != 11) return false;
    if (le32(&b[4]) != b.size() - 8 - 11 || le32(&b[8 + 11 + 4]) != 24) return false;
    const u8 *f = &b[8 + 11 + 8];
    r->width = le16(f);
    r->height = le16(f + 2);
    r->bpp = le32(f + 4);
    for (int i = 0; i < 4; i++) r->mask[i] = le32(f + 8 + 4 * i);
    r->pixels.assign(b.begin() + 40 + 11, b.end());
    return r->pixels.size() == (size_t)r->width * r->height * (r->bpp / 8);
}

/* A bottom-up BMP with a version 4 header: compression BI_BITFIELDS and the four masks. */
std::vector<u8> wrap_bmp(const Record &r)
{
    const u32 row = r.width * (r.bpp / 8), stride = (row + 3) & ~3u, offset = 14 + 108;
    std::vector<u8> v = {'B', 'M'};
    put32(v, offset + stride * r.height);
    put32(v, 0);
    put32(v, offset);
    put32(v, 108);
    put32(v, r.width);
    put32(v, r.height);
    put16(v, 1);
    put16(v, r.bpp);
    put32(v, 3);
    put32(v, stride * r.height);
    put32(v, 2835);
    put32(v, 2835);
    put32(v, 0);
    put32(v, 0);
    for (u32 m : r.mask) put32(v, m);
    put32(v, 0x73524742u); /* sRGB */
    v.resize(v.size() + 36 + 12, 0);
    for (u32 y = r.height; y-- > 0;) {
        v.insert(v.end(), r.pixels.begin() + (size_t)y * row, r.pixels.begin() + (size_t)(y + 1) * row);
        v.resize(v.size() + stride - row, 0);
    }
    return v;
}

/* A BMP reader of its own: bit-field images of 16 and 32 bits with a version 3, 4 or 5 header,
 * either row order. Gives each pixel as 8-bit A, R, G, B, or an error. */
struct Bitmap {
    int width = 0, height = 0;
    std::vector<u32> argb;
};

std::string read_bmp(const std::vector<u8> &b, Bitmap *out)
{
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return "not a BMP file";
    if (le32(&b[2]) != b.size()) return "file size field";
    const u32 offset = le32(&b[10]), dib = le32(&b[14]);
    if (dib != 40 && dib != 108 && dib != 124) return "header size";
    const int w = (int)le32(&b[18]), h = (int)le32(&b[22]);
    const u32 bpp = le16(&b[28]), compression = le32(&b[30]);
    if (le16(&b[26]) != 1 || w <= 0 || h == 0) return "geometry";
    if (compression != 3 || (bpp != 16 && bpp != 32)) return "only bit-field images of 16 or 32 bits";
    u32 mask[4] = {le32(&b[54]), le32(&b[58]), le32(&b[62]), dib >= 108 ? le32(&b[66]) : 0u};
    u32 seen = 0;
    for (u32 m : mask) {
        if (m & seen) return "overlapping masks";
        if (m != 0 && ((m >> __builtin_ctz(m)) & ((m >> __builtin_ctz(m)) + 1)) != 0) return "mask not contiguous";
        if (bpp == 16 && m > 0xFFFF) return "mask wider than the pixel";
        seen |= m;
    }
    if (mask[0] == 0 || mask[1] == 0 || mask[2] == 0) return "missing colour mask";
    const u32 rows = (u32)(h < 0 ? -h : h), stride = ((u32)w * bpp / 8 + 3) & ~3u;
    if (offset < 14 + dib || (u64)offset + (u64)stride * rows > b.size()) return "pixel array outside the file";
    out->width = w;
    out->height = (int)rows;
    out->argb.assign((size_t)w * rows, 0);
    for (u32 y = 0; y < rows; y++) {
        const u8 *line = &b[offset + (size_t)(h > 0 ? rows - 1 - y : y) * stride];
        for (int x = 0; x < w; x++) {
            const u32 px = bpp == 16 ? le16(line + 2 * x) : le32(line + 4 * x);
            u32 c[4];
            for (int i = 0; i < 4; i++) {
                if (mask[i] == 0) {
                    c[i] = 255;
                    continue;
                }
                const u32 shift = __builtin_ctz(mask[i]), max = mask[i] >> shift;
                c[i] = (((px & mask[i]) >> shift) * 255u + max / 2) / max;
            }
            out->argb[(size_t)y * w + x] = c[3] << 24 | c[0] << 16 | c[1] << 8 | c[2];
        }
    }
    return "";
}

class FbDumpBmp : public CaptureChannelTest {
protected:
    FbDumpBmp() : CaptureChannelTest(1, 1) {}
    /* What the channel received since the last call. */
    std::vector<u8> take_channel()
    {
        std::vector<u8> out = channel_bytes();
        out.erase(out.begin(), out.begin() + (long)taken_);
        taken_ += out.size();
        return out;
    }
    size_t taken_ = 0;
};

/* Field positions (shift, width) of A, R, G, B in a pixel, taken from the pixel format's layout. */
struct Layout {
    vora_pixel_format format;
    u32 bytes;
    u32 shift[4], width[4];
};

TEST_F(FbDumpBmp, DumpedWindowFrameOpensAsABitFieldsBmp)
{
    const Layout layouts[] = {
        {VORA_PIXEL_FORMAT_R5G6B5, 2, {0, 11, 5, 0}, {0, 5, 6, 5}},
        {VORA_PIXEL_FORMAT_A8R8G8B8, 4, {24, 16, 8, 0}, {8, 8, 8, 8}},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(testing::Message() << "pixel format " << l.format);
        /* An odd width makes the BMP rows of 16-bit pixels need padding. */
        const u32 w = 37, h = 20;
        vora_surface *out = color(w, h, l.format);
        std::vector<u8> pattern(out->datasize);
        for (size_t i = 0; i < pattern.size(); i++) pattern[i] = (u8)(i * 131 + (i >> 7) * 17);
        _vora_mem_write(out->mem_ref->vora_memory, out->mem_offset, pattern.data(), (u32)pattern.size());
        /* The frame reloads the pattern and renders it, then the swap dumps it. */
        vora_frame_builder *fb = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
        _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_readback(fb, 0, out, VORA_OUTPUT_COLOR);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        _vora_frame_builder_wait_all(fb);
        _vora_frame_builder_reset(fb);
        ASSERT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));

        Record rec;
        ASSERT_TRUE(parse_record(take_channel(), &rec));
        ASSERT_EQ(w, rec.width);
        ASSERT_EQ(h, rec.height);
        Bitmap bmp;
        ASSERT_EQ("", read_bmp(wrap_bmp(rec), &bmp));
        ASSERT_EQ((int)w, bmp.width);
        ASSERT_EQ((int)h, bmp.height);
        for (u32 y = 0; y < h; y++) {
            for (u32 x = 0; x < w; x++) {
                u32 px = 0;
                memcpy(&px, &pattern[y * out->format.pitch + x * l.bytes], l.bytes);
                u32 expected = 0;
                for (int i = 0; i < 4; i++) {
                    const u32 max = (1u << l.width[i]) - 1u;
                    const u32 v = l.width[i] == 0 ? 255u : (((px >> l.shift[i]) & max) * 255u + max / 2) / max;
                    expected |= v << (24 - 8 * i);
                }
                ASSERT_EQ(expected, bmp.argb[y * w + x]) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

/* A swapped window frame's record shows the surface as that frame left it, even when the next frame
 * of the ring has rendered into the same surface before the cleanup worker reached the first
 * frame's reset: whether the first frame rendered, or its GP job hung and its PP work was dropped. */
TEST_F(FbDumpBmp, RecordShowsItsOwnFrameWhenTheNextFrameRendersBeforeTheReset)
{
    const u32 kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kPattern = 0x12345678u;
    const struct {
        const char *name;
        bool hang;
        u32 first_record;
    } cases[] = {{"first frame rendered", false, kRed}, {"first frame's GP job hung", true, kPattern}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vora_surface *out = color(16, 16);
        const std::vector<u32> pattern(out->datasize / 4, kPattern);
        _vora_mem_write(out->mem_ref->vora_memory, out->mem_offset, pattern.data(), out->datasize);
        vora_frame_builder *fb = builder(2, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
        _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
        /* The cleanup worker, which runs the frames' resets and so their dumps, waits for the gate. */
        std::atomic<bool> gate{false};
        struct Opener {
            std::atomic<bool> &gate;
            ~Opener() { gate = true; }
        } opener{gate};
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_cleanup_thread_enqueue(
                                         ctx_,
                                         [](void *p) {
                                             while (!((std::atomic<bool> *)p)->load())
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                         },
                                         &gate));
        vora_internal_frame *second = nullptr;
        for (u32 colour : {kRed, kBlue}) {
            const u32 v[4] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, colour >> 24};
            _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, v[0] << 8);
            _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, v[1] << 8);
            _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B, v[2] << 8);
            _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A, v[3] << 8);
            _vora_frame_builder_set_clearstate(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
            second = current(fb);
            ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
            /* The first frame's GP job is the next job started. */
            if (c.hang && colour == kRed) model().inject_job_status(_VORA_UK_JOB_STATUS_END_HANG);
            testing::internal::CaptureStdout();
            const vora_err_code swapped = _vora_frame_builder_swap(fb);
            (void)testing::internal::GetCapturedStdout();
            ASSERT_EQ(VORA_ERR_NO_ERROR, swapped);
        }
        /* The second frame has rendered; the first frame's reset still waits on the worker. */
        const bool rendered = vora_test::poll_until(
            [second] {
                _vora_sys_mutex_lock(second->mutex);
                const bool complete = FRAME_COMPLETE == second->state;
                _vora_sys_mutex_unlock(second->mutex);
                return complete;
            },
            std::chrono::milliseconds(10000));
        EXPECT_EQ(0u, take_channel().size()) << "a dump ran before the worker was let go";
        gate = true;
        ASSERT_TRUE(rendered);
        testing::internal::CaptureStdout();
        _vora_frame_builder_wait_all(fb);
        (void)testing::internal::GetCapturedStdout();
        (void)_vora_frame_builder_get_framebuilder_completion_status(fb);

        const std::vector<u8> both = take_channel();
        const size_t size = 40 + 11 + 16 * 16 * 4;
        ASSERT_EQ(2 * size, both.size());
        const u32 expected[2] = {c.first_record, kBlue};
        for (u32 f = 0; f < 2; f++) {
            Record rec;
            ASSERT_TRUE(parse_record(
                std::vector<u8>(both.begin() + (long)(f * size), both.begin() + (long)((f + 1) * size)), &rec));
            for (size_t i = 0; i < rec.pixels.size(); i += 4)
                ASSERT_EQ(expected[f], le32(&rec.pixels[i])) << "frame " << f << ", pixel " << i / 4;
        }
        free_builder(fb);
    }
}

} // namespace
} // namespace fb_test
