// The exported whole-texture copiers and the layout swizzle over a sweep of
// sizes, pitches and buffer alignments, against a blocked layout addressed
// here from its bit definition: every byte of the destination and of a guard
// area after it is compared, slots outside the texture included.
#include <string.h>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

// The sizes sit on and around the 16-texel tile edge. 15, 16 and 17 give a partial tile, a full
// tile and a one-texel spill into a second, and 48 gives exactly three tiles. They serve as widths
// and as heights.
const u32 kSizes[] = {1, 2, 15, 16, 17, 31, 33, 48};
// The guard bytes follow the last tile and are compared like the rest, so a copier that writes
// past its blocked size fails.
constexpr size_t kGuard = 64;
constexpr u8 kFill = 0xA5;

/* Byte offset of texel (x, y) in a blocked texture w texels wide. */
size_t blocked_offset(u32 x, u32 y, u32 w, u32 bytes)
{
    // A partly filled tile still takes a whole place in its row, so the count rounds up: w = 17
    // gives 2.
    const u32 tiles_across = (w + 15) / 16;
    // Tiles lie row by row, 256 slots each, and slot_by_bits places the texel inside its tile.
    // With w = 33 and 4 bytes, texel (16, 16) is in tile 1 * 3 + 1 = 4, so its tile starts at byte
    // 4096.
    return ((size_t)(y / 16) * tiles_across + x / 16) * 256 * bytes + (size_t)slot_by_bits(x % 16, y % 16) * bytes;
}

// Reads byte by byte, lowest first, so p needs no alignment: 11 22 33 gives 0x332211. bytes must
// not exceed 4, as the shift would pass the width of a u32.
u32 load(const u8 *p, u32 bytes)
{
    u32 t = 0;
    for (u32 k = 0; k < bytes; k++) t |= (u32)p[k] << (8 * k);
    return t;
}

// The counterpart of load: writes the low bytes of t, lowest first, and drops the bits above them.
void store(u8 *p, u32 t, u32 bytes)
{
    for (u32 k = 0; k < bytes; k++) p[k] = (u8)(t >> (8 * k));
}

// Computes c * a / 255 in integers by adding ca / 256 as a correction and 128 for rounding. For c
// = a = 255, 65025 + 254 + 128 = 65407, and the shift gives 255, so full alpha leaves the channel
// as it was.
u32 premult(u32 c, u32 a)
{
    const u32 ca = c * a;
    return (ca + (ca >> 8) + 128) >> 8;
}

// One case of the sweep. The byte counts size the buffers and locate the texels, run calls the
// copier under test, and the transforms state which value it must leave in each slot.
struct copier {
    const char *name;
    u32 in_bytes, out_bytes;
    /* Runs the copier into dst (and dst2 where it has one). */
    std::function<void(u8 *dst, u8 *dst2, const u8 *src, u32 w, u32 h, s32 pitch)> run;
    // Takes the texel as load returns it. The result goes through store, which keeps only
    // out_bytes of it.
    std::function<u32(u32)> transform;
    std::function<u32(u32)> transform2; /* of the second destination; null: none */
};

// rev says that alpha is the lowest byte instead of the highest; alpha itself is kept. For t =
// 0x80FF0000 without rev, a is 0x80 and the 0xFF channel becomes 0x80, giving 0x80800000.
u32 premult_texel(u32 t, bool rev)
{
    if (rev) {
        const u32 a = t & 0xFF;
        return premult(t >> 24, a) << 24 | premult((t >> 16) & 0xFF, a) << 16 | premult((t >> 8) & 0xFF, a) << 8 | a;
    }
    const u32 a = t >> 24;
    return a << 24 | premult((t >> 16) & 0xFF, a) << 16 | premult((t >> 8) & 0xFF, a) << 8 | premult(t & 0xFF, a);
}

// Rotating by 16 exchanges bytes 0 and 2 and bytes 1 and 3, and the mask picks which bytes take
// the exchanged value. With mask 0x00FF00FF, 0x11223344 becomes 0x11443322.
u32 swap_texel(u32 t, u32 mask)
{
    const u32 rotated = t >> 16 | t << 16;
    return (mask & rotated) | (t & ~mask);
}

// Builds the table both whole-texture tests walk. The lambdas give the copiers one signature, and
// those for a single destination ignore the second pointer.
std::vector<copier> copiers()
{
    std::vector<copier> v;
    auto id = [](u32 t) { return t; };
    v.push_back({"tex8", 1, 1, [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex8_l_to_tex8_b(d, s, w, h, p); }, id, nullptr});
    v.push_back({"tex16", 2, 2, [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex16_l_to_tex16_b(d, s, w, h, p); }, id, nullptr});
    v.push_back({"tex24", 3, 3, [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex24_l_to_tex24_b(d, s, w, h, p); }, id, nullptr});
    v.push_back({"tex32", 4, 4, [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex32_l_to_tex32_b(d, s, w, h, p); }, id, nullptr});
    // The two masks are complements: the first exchanges bytes 0 and 2, the second bytes 1 and 3.
    for (u32 mask : {0x00FF00FFu, 0xFF00FF00u}) {
        v.push_back({"swap", 4, 4,
                     [mask](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) {
                         _vora_convert_tex32_l_to_tex32_b_swap(d, s, w, h, p, mask);
                     },
                     [mask](u32 t) { return swap_texel(t, mask); }, nullptr});
    }
    // Only the upper half of the texel survives: 0xAABBCCDD is stored as the two bytes BB AA.
    v.push_back({"tex32_to_16", 4, 2, [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex32_l_to_tex16_b(d, s, w, h, p); },
                 [](u32 t) { return t >> 16; }, nullptr});
    // The low byte moves to the top and the other three move down: 0x11223344 becomes 0x44112233.
    v.push_back({"tex8_24", 4, 4, [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex8_24_l_to_tex24_8_b(d, s, w, h, p); },
                 [](u32 t) { return t << 24 | t >> 8; }, nullptr});
    for (bool rev : {false, true}) {
        const vora_bool r = rev ? VORA_TRUE : VORA_FALSE;
        // The first destination gets the premultiplied texels and the second the source texels
        // unchanged, hence id as the second transform. r and rev are captured by value because the
        // lambdas outlive this loop pass.
        v.push_back({"premult", 4, 4,
                     [r](u8 *d, u8 *d2, const u8 *s, u32 w, u32 h, s32 p) {
                         _vora_convert_tex32_l_to_tex32_b_premult(d, d2, s, w, h, p, r);
                     },
                     [rev](u32 t) { return premult_texel(t, rev); }, id});
        const u32 mask = rev ? 0xFFu : 0xFF000000u;
        v.push_back({"alpha_to_one", 4, 4,
                     [r](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) {
                         // Passes null for the second destination, so this case covers the
                         // single-output path; the next one asks for both outputs.
                         _vora_convert_tex32_l_to_tex32_b_alpha_to_one(d, nullptr, s, w, h, p, r);
                     },
                     [mask](u32 t) { return t | mask; }, nullptr});
        v.push_back({"alpha_to_one_both", 4, 4,
                     [r](u8 *d, u8 *d2, const u8 *s, u32 w, u32 h, s32 p) {
                         _vora_convert_tex32_l_to_tex32_b_alpha_to_one(d, d2, s, w, h, p, r);
                     },
                     [mask](u32 t) { return t | mask; }, [mask](u32 t) { return t | mask; }});
    }
    return v;
}

/* The expected destination: fill everywhere, the transformed texels at their slots. */
std::vector<u8> expected(const u8 *src, u32 w, u32 h, s32 pitch, u32 in_bytes, u32 out_bytes,
                         const std::function<u32(u32)> &fn, size_t size)
{
    std::vector<u8> out(size, kFill);
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            // The row offset is computed as a signed value, so a negative pitch steps back from
            // src.
            const u32 t = load(src + (ptrdiff_t)y * pitch + (size_t)x * in_bytes, in_bytes);
            store(&out[blocked_offset(x, y, w, out_bytes)], fn(t), out_bytes);
        }
    }
    return out;
}

} // namespace

TEST(CopierSweep, WholeTextureCopiersMatchTheBlockedLayout)
{
    u32 seed = 1;
    for (const copier &c : copiers()) {
        for (u32 w : kSizes) {
            for (u32 h : kSizes) {
                for (u32 extra : {0u, 1u, 13u}) {
                    for (u32 misalign : {0u, 1u, 2u}) {
                        // An extra of 1 or 13 bytes makes the rows of multi-byte texels start at
                        // changing alignments.
                        const s32 pitch = (s32)(w * c.in_bytes + extra);
                        std::vector<u8> src_buf = random_bytes((size_t)pitch * h + 8, seed++);
                        const u8 *src = src_buf.data() + misalign;
                        const size_t size = blocked_bytes(w, h, c.out_bytes) + kGuard;
                        std::vector<u8> dst_buf(size + 8, kFill), dst2_buf(size + 8, kFill);
                        // The offsets 0, 1 and 2 become 0, 3 and 2 here, so source and destination
                        // are also tried at unlike alignments. The 8 spare bytes in each buffer
                        // make room for the shift.
                        u8 *dst = dst_buf.data() + (misalign * 3) % 4;
                        u8 *dst2 = dst2_buf.data() + misalign;
                        memset(dst, kFill, size);
                        memset(dst2, kFill, size);
                        c.run(dst, dst2, src, w, h, pitch);
                        const std::vector<u8> want = expected(src, w, h, pitch, c.in_bytes, c.out_bytes, c.transform, size);
                        // Compares the whole size, so unused slots of partial tiles and the guard
                        // must still hold the fill.
                        ASSERT_EQ(0, memcmp(dst, want.data(), size))
                            << c.name << " " << w << "x" << h << " pitch " << pitch << " misalign " << misalign;
                        // An entry built with nullptr is an empty function and tests false, so
                        // dst2 is compared just for copiers with a second output.
                        if (c.transform2) {
                            const std::vector<u8> want2 =
                                expected(src, w, h, pitch, c.in_bytes, c.out_bytes, c.transform2, size);
                            ASSERT_EQ(0, memcmp(dst2, want2.data(), size))
                                << c.name << " second copy " << w << "x" << h << " pitch " << pitch;
                        }
                    }
                }
            }
        }
    }
}

TEST(CopierSweep, WholeTextureCopiersTakeBottomUpPitches)
{
    /* A negative pitch walks the rows upwards from the given first row. */
    for (const copier &c : copiers()) {
        for (u32 w : {1u, 17u, 33u}) {
            for (u32 h : {1u, 16u, 19u}) {
                const s32 stride = (s32)(w * c.in_bytes + 3);
                std::vector<u8> src_buf = random_bytes((size_t)stride * h, w * 100 + h);
                // The first row handed over is the last one in memory, and row y is read y strides
                // before it. With h = 1 it is the start of the buffer.
                const u8 *first_row = src_buf.data() + (size_t)stride * (h - 1);
                const size_t size = blocked_bytes(w, h, c.out_bytes) + kGuard;
                std::vector<u8> dst(size, kFill), dst2(size, kFill);
                c.run(dst.data(), dst2.data(), first_row, w, h, -stride);
                const std::vector<u8> want = expected(first_row, w, h, -stride, c.in_bytes, c.out_bytes, c.transform, size);
                ASSERT_EQ(0, memcmp(dst.data(), want.data(), size)) << c.name << " " << w << "x" << h;
            }
        }
    }
}

// Swizzles linear data into blocks, checks the block contents, then swizzles back and compares
// with the source. The linear side carries the pitch in each call and the blocked side passes 0.
TEST(CopierSweep, SwizzleRoundTripsOverSizesAndPitches)
{
    const struct {
        vk3_texel_format f;
        u32 bytes;
    } formats[] = {{VK3_TEXEL_FORMAT_L_8, 1},         {VK3_TEXEL_FORMAT_RGB_565, 2}, {VK3_TEXEL_FORMAT_AL_88, 2},
                   {VK3_TEXEL_FORMAT_RGB_888, 3},     {VK3_TEXEL_FORMAT_ARGB_8888, 4},
                   {VK3_TEXEL_FORMAT_ARGB_2_10_10_10, 4}, {VK3_TEXEL_FORMAT_ARGB_FP16, 8},
                   {VK3_TEXEL_FORMAT_RGB_16_16_16, 6}};
    u32 seed = 99;
    for (const auto &fmt : formats) {
        for (u32 w : kSizes) {
            for (u32 h : kSizes) {
                const s32 pitch = (s32)(w * fmt.bytes + 5);
                std::vector<u8> src = random_bytes((size_t)pitch * h, seed++);
                const size_t size = blocked_bytes(w, h, fmt.bytes) + kGuard;
                std::vector<u8> blocked(size, kFill);
                ASSERT_EQ(VORA_ERR_NO_ERROR,
                          _vk3_texture_swizzle(blocked.data(), VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, src.data(),
                                               VK3_TEXTURE_ADDRESSING_MODE_LINEAR, (s32)w, (s32)h, fmt.f, 0, pitch));
                // load and store hold a texel in a u32, so the 6 and 8 byte formats are compared
                // texel by texel with memcmp instead.
                if (fmt.bytes <= 4) {
                    const std::vector<u8> want =
                        expected(src.data(), w, h, pitch, fmt.bytes, fmt.bytes, [](u32 t) { return t; }, size);
                    ASSERT_EQ(0, memcmp(blocked.data(), want.data(), size)) << (int)fmt.f << " " << w << "x" << h;
                } else {
                    for (u32 y = 0; y < h; y++) {
                        for (u32 x = 0; x < w; x++) {
                            ASSERT_EQ(0, memcmp(&blocked[blocked_offset(x, y, w, fmt.bytes)],
                                                &src[(size_t)y * pitch + (size_t)x * fmt.bytes], fmt.bytes));
                        }
                    }
                }
                std::vector<u8> back((size_t)pitch * h, kFill);
                ASSERT_EQ(VORA_ERR_NO_ERROR,
                          _vk3_texture_swizzle(back.data(), VK3_TEXTURE_ADDRESSING_MODE_LINEAR, blocked.data(),
                                               VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, (s32)w, (s32)h, fmt.f, pitch,
                                               0));
                for (u32 y = 0; y < h; y++) {
                    ASSERT_EQ(0, memcmp(&back[(size_t)y * pitch], &src[(size_t)y * pitch], (size_t)w * fmt.bytes));
                    // The 5 padding bytes after each row must keep the fill: the way back may
                    // write texels only.
                    for (u32 k = w * fmt.bytes; k < (u32)pitch; k++) ASSERT_EQ(kFill, back[(size_t)y * pitch + k]);
                }
            }
        }
    }
}
