// The texture unit's sampler on descriptors built with the driver's own descriptor setters, and
// the system's hand-written texturing programs running on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shared/convert/vk3_texture_layout.h"
#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_run.h"
#include "sim/pp/pp_texture.h"
#include "pp_programs.h"

namespace {

using namespace vora_sim::pp;

// Checks how sample_texture decodes, addresses, wraps and filters texels and which descriptors it
// refuses, then runs the pp_programs texturing programs through vora_sim_pp_run_program. TexMemory
// supplies the texel bytes and Td the descriptor words; they meet only at the base address
// kTexBase, so a test fills both before it samples. sample() joins the two for one coordinate, and
// expect_rgba compares the four channels it returns. A refused sample comes back as a fault kind
// with a message, and the table of faulty descriptors matches both.
constexpr u32 kTexBase = 0x10000;

/* GPU memory holding texels from kTexBase on. */
struct TexMemory {
    std::vector<u8> bytes;
    MemoryRead read()
    {
        // The reader captures this, not a copy of the bytes, so the TexMemory must outlive every
        // reader taken from it, and a later put() shows through readers already handed out.
        return [this](u32 address, void *dst, size_t size) {
            // The order of the tests keeps the unsigned subtractions from wrapping: the address is
            // known to be at or above the base before the base is taken off, and the offset to be
            // within the buffer before it is taken off the size. With 64 bytes held, a read of 8
            // at offset 60 leaves 64 - 60 = 4, less than 8, and is refused.
            if (address < kTexBase || address - kTexBase > bytes.size() || bytes.size() - (address - kTexBase) < size) return false;
            std::memcpy(dst, bytes.data() + (address - kTexBase), size);
            return true;
        };
    }
    template <typename T> void put(const std::vector<T> &texels)
    {
        // Copies the elements as the host lays them out and replaces what was there before.
        // Multi-byte texels therefore land low byte first only on a little-endian host.
        const u8 *first = reinterpret_cast<const u8 *>(texels.data());
        bytes.assign(first, first + texels.size() * sizeof(T));
    }
};

// A descriptor for one texture level at kTexBase, point sampled both ways. Tests change single
// fields of w afterwards with the same setters.
struct Td {
    u32 w[16];
    Td(u32 format, u32 width, u32 height)
    {
        // Must come before the setters: w starts uninitialised, and defaults written later would
        // undo the fields set below.
        vk3_texture_descriptor_set_defaults(w);
        VORA_TD_SET_TEXEL_FORMAT(w, format);
        VORA_TD_SET_TEXTURE_DIMENSION_S(w, width);
        VORA_TD_SET_TEXTURE_DIMENSION_T(w, height);
        // The address field counts units of 64 bytes, so 0x10000 is stored as 0x400.
        VORA_TD_SET_MIPMAP_ADDRESS_0(w, kTexBase / 64u);
        VORA_TD_SET_POINT_SAMPLE_MINIFY(w, 1);
        VORA_TD_SET_POINT_SAMPLE_MAGNIFY(w, 1);
    }
};

// The outcome of one sample. rgba has no initial value, so it may be read only once fault is known
// to be None.
struct Sample {
    SampleFault fault;
    std::string error;
    float rgba[4];
};

Sample sample(const Td &td, TexMemory &mem, float s, float t, float lod = 0.0f, float face = 0.0f)
{
    Sample out;
    // The fourth component selects the cube face; the third stays 0 because no test here samples a
    // 3D texture successfully. The sign of lod picks the filter: below 0 magnifies, above 0
    // minifies.
    float coord[4] = {s, t, 0.0f, face};
    out.fault = sample_texture(td.w, mem.read(), coord, lod, out.rgba, &out.error);
    return out;
}

void expect_rgba(const Sample &got, float r, float g, float b, float a, const char *what)
{
    // A fatal assertion leaves only this helper, so rgba is not read after a fault, while the
    // calling test goes on with its next case.
    ASSERT_EQ(SampleFault::None, got.fault) << what << ": " << got.error;
    const float want[4] = {r, g, b, a};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(want[i], got.rgba[i], 1e-6) << what << " channel " << i;
}

TEST(PpTexture, TexelFormatsAndChannelOrders)
{
    const float k40 = 0x40 / 255.0f, kC0 = 0xC0 / 255.0f, k33 = 0x33 / 255.0f;
    struct Case {
        const char *name;
        u32 format;
        // swap exchanges red and blue; reverse takes the channels from the other end of the texel.
        // With both on, 4444 texel 0xF00F gives alpha F from the low nibble, then red 0, green 0
        // and blue F, and the swap turns that into red 1 and blue 0.
        bool swap, reverse;
        // The texel as a number, least significant byte first in memory. The fp16 case holds alpha
        // 0x3C00 (1), red 0x3800 (0.5), green 0x4000 (2) and blue 0xBC00 (-1) from the top down.
        u64 texel;
        unsigned bytes;
        float rgba[4];
    } cases[] = {
        {"565 red", VK3_TEXEL_FORMAT_RGB_565, false, false, 0xF800, 2, {1, 0, 0, 1}},
        {"565 green", VK3_TEXEL_FORMAT_RGB_565, false, false, 0x07E0, 2, {0, 1, 0, 1}},
        {"565 swapped", VK3_TEXEL_FORMAT_RGB_565, true, false, 0xF800, 2, {0, 0, 1, 1}},
        {"8888", VK3_TEXEL_FORMAT_ARGB_8888, false, false, 0xC0FF4000, 4, {1, k40, 0, kC0}},
        {"8888 reversed", VK3_TEXEL_FORMAT_ARGB_8888, false, true, 0x00C040FF, 4, {k40, kC0, 0, 1}},
        {"4444 swapped and reversed", VK3_TEXEL_FORMAT_ARGB_4444, true, true, 0xF00F, 2, {1, 0, 0, 1}},
        {"x888 ignores its top byte", VK3_TEXEL_FORMAT_xRGB_8888, false, false, 0x00FFFFFF, 4, {1, 1, 1, 1}},
        {"al88", VK3_TEXEL_FORMAT_AL_88, false, false, 0x40C0, 2, {kC0, kC0, kC0, k40}},
        {"al88 reversed", VK3_TEXEL_FORMAT_AL_88, false, true, 0x40C0, 2, {k40, k40, k40, kC0}},
        {"l8", VK3_TEXEL_FORMAT_L_8, false, false, 0x33, 1, {k33, k33, k33, 1}},
        {"a8", VK3_TEXEL_FORMAT_A_8, false, false, 0x33, 1, {0, 0, 0, k33}},
        {"i8", VK3_TEXEL_FORMAT_I_8, false, false, 0x33, 1, {k33, k33, k33, k33}},
        {"888 packed in three bytes", VK3_TEXEL_FORMAT_RGB_888, false, false, 0xFF4000, 3, {1, k40, 0, 1}},
        {"fp16", VK3_TEXEL_FORMAT_ARGB_FP16, false, false, 0x3C00380040000000ull | 0xBC00u, 8, {0.5f, 2.0f, -1.0f, 1.0f}},
    };
    for (const Case &c : cases) {
        TexMemory mem;
        std::vector<u8> bytes(c.bytes);
        // Splitting by shifts fixes the byte order whatever the host and also serves the
        // three-byte format, which has no integer type: 0xFF4000 becomes 00, 40, FF.
        for (unsigned i = 0; i < c.bytes; ++i) bytes[i] = static_cast<u8>(c.texel >> (8 * i));
        mem.put(bytes);
        Td td(c.format, 1, 1);
        VORA_TD_SET_TEXEL_RED_BLUE_SWAP(td.w, c.swap ? 1 : 0);
        VORA_TD_SET_TEXEL_ORDER_INVERT(td.w, c.reverse ? 1 : 0);
        expect_rgba(sample(td, mem, 0.5f, 0.5f), c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3], c.name);
    }
}

TEST(PpTexture, AddressingWrapAndFiltering)
{
    /* A 20 x 20 L_16 texture whose texel holds x + 20 y. */
    std::vector<u16> linear(400);
    for (u32 i = 0; i < 400; ++i) linear[i] = static_cast<u16>(i);
    // 20 texels need two 16-texel blocks in each direction, so the blocked copy takes 2 x 2 blocks
    // of 256 texels, more than the 400 of the linear one.
    std::vector<u16> blocked(2 * 2 * 256, 0);
    _vk3_texture_interleave_16x16_blocked(blocked.data(), linear.data(), 20, 20, 40, VK3_TEXEL_FORMAT_L_16);
    TexMemory lin, blk;
    lin.put(linear);
    blk.put(blocked);
    Td td_lin(VK3_TEXEL_FORMAT_L_16, 20, 20), td_blk(VK3_TEXEL_FORMAT_L_16, 20, 20);
    VORA_TD_SET_TEXTURE_ADDRESSING_MODE(td_blk.w, VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED);
    // Rows and columns on both sides of the block edge at 16, so that a wrong block order or a
    // wrong position inside a block shows up.
    for (u32 y : {0u, 3u, 15u, 17u, 19u}) {
        for (u32 x : {0u, 1u, 16u, 19u}) {
            // Half a texel is added to hit the centre: x = 16 gives 16.5 / 20 = 0.825, which
            // cannot round into a neighbour.
            float s = (x + 0.5f) / 20.0f, t = (y + 0.5f) / 20.0f;
            // Neighbouring texels differ by 1 / 65535, about 1.5e-5, which is still well above the
            // 1e-6 tolerance of expect_rgba.
            float want = static_cast<float>(x + 20 * y) / 65535.0f;
            expect_rgba(sample(td_lin, lin, s, t), want, want, want, 1, "linear");
            expect_rgba(sample(td_blk, blk, s, t), want, want, want, 1, "blocked");
        }
    }

    /* Wrap modes on a row of four texels 0, 1, 2, 3. */
    TexMemory row;
    row.put(std::vector<u8>{0, 85, 170, 255});
    struct Wrap {
        u32 mode;
        float s;
        // The texel expected after wrapping. Repeat keeps the fraction: 1.3 becomes 0.3, times 4
        // is 1.2, texel 1. Mirrored repeat runs backwards in the second period: 1.3 becomes 0.7,
        // times 4 is 2.8, texel 2.
        u32 texel;
    } wraps[] = {{VK3_TEXTURE_WRAP_MODE_REPEAT, 1.3f, 1}, {VK3_TEXTURE_WRAP_MODE_REPEAT, -0.1f, 3},
                 {VK3_TEXTURE_WRAP_MODE_CLAMP_TO_EDGE, 1.5f, 3}, {VK3_TEXTURE_WRAP_MODE_CLAMP_TO_EDGE, -2.0f, 0},
                 {VK3_TEXTURE_WRAP_MODE_MIRRORED_REPEAT, 1.3f, 2}, {VK3_TEXTURE_WRAP_MODE_MIRRORED_REPEAT, -0.1f, 0}};
    for (const Wrap &w : wraps) {
        Td td(VK3_TEXEL_FORMAT_L_8, 4, 1);
        VORA_TD_SET_WRAP_MODE_S(td.w, w.mode);
        float want = w.texel * 85 / 255.0f;
        expect_rgba(sample(td, row, w.s, 0.5f), want, want, want, 1, "wrap");
    }

    /* Bilinear between texels 1 and 2 when magnifying; point when minifying; texel coordinates. */
    Td td(VK3_TEXEL_FORMAT_L_8, 4, 1);
    VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td.w, 0);
    // s = 0.5 on four texels is position 2.0, the edge between the centres 1.5 and 2.5, so both
    // texels weigh one half: 127.5 / 255 = 0.5.
    float mid = (85 + 170) / 2.0f / 255.0f;
    expect_rgba(sample(td, row, 0.5f, 0.5f, -1.0f), mid, mid, mid, 1, "bilinear");
    // Minifying still uses point sampling, and position 2.0 belongs to texel 2, hence 170.
    expect_rgba(sample(td, row, 0.5f, 0.5f, 1.0f), 170 / 255.0f, 170 / 255.0f, 170 / 255.0f, 1, "minified point");
    VORA_TD_SET_TEXTURE_FORMAT(td.w, VK3_TEXTURE_FORMAT_NON_NORMALIZED);
    expect_rgba(sample(td, row, 2.0f, 0.5f, -1.0f), mid, mid, mid, 1, "texel coordinates");

    /* Cube faces follow each other, each on a 64-byte boundary. */
    TexMemory faces;
    // Each face holds a single one-byte texel but occupies 64 bytes, so a sampler that packed the
    // faces tightly would read the zero padding.
    std::vector<u8> six(6 * 64, 0);
    for (u32 f = 0; f < 6; ++f) six[f * 64] = static_cast<u8>(40 * f);
    faces.put(six);
    Td cube(VK3_TEXEL_FORMAT_L_8, 1, 1);
    VORA_TD_SET_TEXTURE_FORMAT(cube.w, VK3_TEXTURE_FORMAT_CUBE_MAP);
    for (u32 f = 0; f < 6; ++f) {
        float want = 40.0f * f / 255.0f;
        expect_rgba(sample(cube, faces, 0.5f, 0.5f, 0.0f, static_cast<float>(f)), want, want, want, 1, "cube face");
    }
}

TEST(PpTexture, UnmodelledAndFaultyDescriptorsAreRefused)
{
    TexMemory mem;
    mem.put(std::vector<u8>(64, 0));
    struct Case {
        const char *name;
        // Spoils a descriptor that is valid beforehand, so the refusal can come only from the
        // fields set here.
        void (*setup)(u32 *td);
        SampleFault fault;
        const char *reason;
    } cases[] = {
        {"sub-byte texels", [](u32 *td) { VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_4); }, SampleFault::Unmodelled, "texel format 4"},
        {"palette", [](u32 *td) { VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_PAL_8); }, SampleFault::Unmodelled, "texel format 30"},
        {"shadow map", [](u32 *td) { VORA_TD_SET_TEXTURE_FORMAT(td, VK3_TEXTURE_FORMAT_NORMALIZED_SHADOW_MAP); },
         SampleFault::Unmodelled, "shadow-map comparison"},
        {"3D", [](u32 *td) { VORA_TD_SET_TEXTURE_DIMENSIONALITY(td, VK3_TEXTURE_DIMENSIONALITY_3D); }, SampleFault::Unmodelled, "3D"},
        {"border", [](u32 *td) { VORA_TD_SET_WRAP_MODE_T(td, VK3_TEXTURE_WRAP_MODE_CLAMP_TO_BORDER); }, SampleFault::Unmodelled, "wrap mode 3"},
        {"interleaved", [](u32 *td) { VORA_TD_SET_TEXTURE_ADDRESSING_MODE(td, VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED); },
         SampleFault::Unmodelled, "addressing mode 1"},
        {"swap unsupported", [](u32 *td) { VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8); VORA_TD_SET_TEXEL_RED_BLUE_SWAP(td, 1); },
         SampleFault::Program, "channel order"},
        {"zero width", [](u32 *td) { VORA_TD_SET_TEXTURE_DIMENSION_S(td, 0); }, SampleFault::Program, "zero dimension"},
        {"texels outside memory", [](u32 *td) { VORA_TD_SET_TEXTURE_DIMENSION_S(td, 8000); VORA_TD_SET_TEXTURE_DIMENSION_T(td, 8000); },
         SampleFault::Memory, "outside GPU memory"},
    };
    for (const Case &c : cases) {
        Td td(VK3_TEXEL_FORMAT_ARGB_8888, 1, 1);
        c.setup(td.w);
        // 0.99 still means the single texel of a 1 x 1 texture, but in the 8000-wide case it is
        // column 7920, far past the 64 bytes of memory.
        Sample got = sample(td, mem, 0.99f, 0.99f);
        EXPECT_EQ(c.fault, got.fault) << c.name << ": " << got.error;
        EXPECT_NE(std::string::npos, got.error.find(c.reason)) << c.name << ": " << got.error;
    }
    /* A cube face outside 0-5. */
    Td cube(VK3_TEXEL_FORMAT_L_8, 1, 1);
    VORA_TD_SET_TEXTURE_FORMAT(cube.w, VK3_TEXTURE_FORMAT_CUBE_MAP);
    EXPECT_EQ(SampleFault::Program, sample(cube, mem, 0.5f, 0.5f, 0.0f, 6.0f).fault);
}

/* The readback's programs copy texel for texel: lane i reads the texel under its pixel. */
TEST(PpTexture, HandWrittenReadbackProgramsRunOnTheModel)
{
    std::vector<u32> texels = {0x80102030, 0xFF405060, 0x00708090, 0x7FA0B0C0};
    TexMemory mem;
    mem.put(texels);
    Td td(VK3_TEXEL_FORMAT_ARGB_8888, 2, 2);
    // Texel coordinates let the varyings below be pixel centres, with no division by the texture
    // size.
    VORA_TD_SET_TEXTURE_FORMAT(td.w, VK3_TEXTURE_FORMAT_NON_NORMALIZED);
    struct Case {
        const char *name;
        const std::vector<u32> *words;
        bool alpha_one;
    } cases[] = {{"texturing", &pp_programs::kTexturing, false},
                 {"texturing alpha one", &pp_programs::kTexturingAlphaOne, true},
                 {"z16", &pp_programs::kZ16, false}};
    for (const Case &c : cases) {
        PpProgramRun run;
        // The run keeps pointers to the program words and the descriptor, and its reader refers to
        // mem, so these must stay alive until the program has run.
        run.words = c.words->data();
        run.word_count = c.words->size();
        run.env.descriptors = &td.w;
        run.env.descriptor_count = 1;
        run.env.memory = mem.read();
        for (int i = 0; i < 4; ++i) {
            // Bit 0 of the lane number is x and bit 1 is y, so lane 3 samples (1.5, 1.5), the
            // centre of the last texel, and lane i meets texels[i].
            run.quad.lane[i].varyings[0] = (i & 1) + 0.5f;
            run.quad.lane[i].varyings[1] = (i >> 1) + 0.5f;
        }
        PpProgramResult result;
        ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << c.name << ": " << result.error;
        for (int i = 0; i < 4; ++i) {
            u32 t = texels[i];
            // Unpacks ARGB: 0x80102030 gives red 0x10, green 0x20, blue 0x30 and alpha 0x80, each
            // over 255.
            float want[4] = {((t >> 16) & 0xFF) / 255.0f, ((t >> 8) & 0xFF) / 255.0f, (t & 0xFF) / 255.0f,
                             c.alpha_one ? 1.0f : (t >> 24) / 255.0f};
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(want[k], result.quad.lane[i].color[k]) << c.name << " lane " << i;
        }
    }
}

} // namespace
