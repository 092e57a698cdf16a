// The pixel-processor model's primitive commands: render state commands that move the render
// state and vertex bases, quads (parallelograms) next to triangles, varyings of the readback
// layout, and the render states it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/vora_job_types.h"
#include "pp_programs.h"
#include "shared/vk3_rsw.h"
#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_job.h"
#include "pp_job_support.h"

namespace {

using namespace vora_sim::pp;

constexpr u32 kBase = 0x20000000u;
constexpr u32 kShader = kBase;
constexpr u32 kShader2 = kBase + 0x40u;
constexpr u32 kRsw = kBase + 0x1000u;
constexpr u32 kVertices = kBase + 0x2000u;
constexpr u32 kVaryings = kBase + 0x2800u;
constexpr u32 kTd = kBase + 0x2C00u;
constexpr u32 kTexels = kBase + 0x3000u;
constexpr u32 kTileList = kBase + 0x4000u;
constexpr u32 kFrameBuffer = kBase + 0x5000u;
constexpr u32 kMemorySize = 0x8000u;

class Memory : public pp_job_test::FlatMemory {
public:
    Memory() : FlatMemory(kBase, kMemorySize) {}
    u32 pixel(u32 x, u32 y) const { return u32_at(kFrameBuffer + (y * 16 + x) * 4); }
};

using pp_job_test::drawing_rsw;

/* One 16x16 A8R8G8B8 tile cleared to black, with render states 0 (blue shader) and 1 (dummy
 * shader, white) at kRsw and the given tile-list commands after the Set tile command. */
struct Job {
    Memory mem;
    PpJobRegisters regs;

    explicit Job(const std::vector<u32> &commands)
    {
        mem.put(kShader, pp_programs::kSimpleBlue);
        mem.put(kShader2, pp_programs::kDummy);
        vk3_rsw blue = drawing_rsw(kShader, 5), white = drawing_rsw(kShader2, 5);
        mem.write(kRsw, &blue, sizeof blue);
        mem.write(kRsw + 64, &white, sizeof white);
        std::vector<u32> list = {0, 0xB8000000};
        list.insert(list.end(), commands.begin(), commands.end());
        list.insert(list.end(), {0, 0xBC000000});
        mem.put(kTileList, list);
        regs.frame[0] = kTileList;
        regs.frame[1] = kRsw;
        regs.frame[2] = kVertices;
        regs.frame[6] = 0xFF000000u;
        regs.wb[0][0] = 2;
        regs.wb[0][1] = kFrameBuffer;
        regs.wb[0][2] = 3;
        regs.wb[0][5] = 8;
    }
    void vertices(u32 at, const std::vector<float> &xy)
    {
        std::vector<float> v;
        for (size_t i = 0; i + 1 < xy.size(); i += 2) v.insert(v.end(), {xy[i], xy[i + 1], 0.0f, 1.0f});
        mem.write(at, v.data(), v.size() * 4);
    }
    PpJobReport run() { return run_pp_core(regs, mem); }
};

/* Quad i0 i1 i2 with render state r, as the model encodes it. */
std::vector<u32> quad(u32 i0, u32 i1, u32 i2, u32 r = 0) { return {i0 | i1 << 17, 0x20000000u | r << 19 | i2 << 2 | i1 >> 15}; }
std::vector<u32> triangle(u32 i0, u32 i1, u32 i2, u32 r = 0) { return {i0 | i1 << 17, r << 19 | i2 << 2 | i1 >> 15}; }
std::vector<u32> state(u32 rsw, u32 vertices) { return {rsw >> 3, 0x80000000u | vertices >> 6}; }

std::vector<u32> cat(std::initializer_list<std::vector<u32>> parts)
{
    std::vector<u32> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr u32 kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

/* A skewed parallelogram covers the pixels whose centres lie strictly inside it, and its fourth
 * corner is v0 + v2 - v1; the same vertices as a triangle cover only half of it. */
TEST(PpPrimitive, QuadsAreParallelograms)
{
    const std::vector<float> xy = {12, 2, 4, 2, 1, 14}; /* fourth corner (9, 14) */
    auto inside_quad = [](double x, double y) {
        /* Edges: y = 2, y = 14, and the slanted sides through (4, 2)-(1, 14) and (12, 2)-(9, 14). */
        double left = 4 - (y - 2) / 4, right = 12 - (y - 2) / 4;
        return y > 2 && y < 14 && x > left && x < right;
    };
    struct Case {
        const char *name;
        std::vector<u32> list;
        bool whole;
    } cases[] = {
        {"quad", quad(0, 1, 2), true},
        {"triangle", triangle(0, 1, 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(c.list);
        job.vertices(kVertices, xy);
        PpJobReport r = job.run();
        ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, r.status) << r.error;
        u32 covered = 0;
        for (u32 y = 0; y < 16; y++) {
            for (u32 x = 0; x < 16; x++) {
                double cx = x + 0.5, cy = y + 0.5;
                /* The triangle keeps the part on v1's side of the diagonal v0-v2. */
                bool in_triangle = inside_quad(cx, cy) && (cx - 12) * (14 - 2) - (cy - 2) * (1 - 12) < 0;
                bool expect = c.whole ? inside_quad(cx, cy) : in_triangle;
                covered += expect;
                EXPECT_EQ(expect ? kBlue : kBlack, job.mem.pixel(x, y)) << "pixel (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(covered, r.fragments);
    }
}

/* Render state commands replace both bases for the rest of the tile; a primitive's render state
 * index counts 64-byte words from the current base. */
TEST(PpPrimitive, RenderStateCommandsMoveTheBases)
{
    Job job(cat({quad(0, 1, 2, 1), state(kRsw, kVertices + 0x100), quad(0, 1, 2), state(kRsw + 64, kVertices), quad(3, 4, 5)}));
    job.vertices(kVertices, {4, 0, 0, 0, 0, 4, /* 3-5 */ 16, 12, 12, 12, 12, 16});
    job.vertices(kVertices + 0x100, {8, 6, 6, 6, 6, 8});
    PpJobReport r = job.run();
    ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, r.status) << r.error;
    EXPECT_EQ(kWhite, job.mem.pixel(1, 1)) << "register bases, render state 1";
    EXPECT_EQ(kBlue, job.mem.pixel(7, 7)) << "moved vertex base, render state 0";
    EXPECT_EQ(kWhite, job.mem.pixel(13, 13)) << "moved render state base";
    EXPECT_EQ(kBlack, job.mem.pixel(10, 2));
}

/* The readback's varying layout feeds texture coordinates to the texturing shader: a quad whose
 * coordinates run backwards mirrors a 16x16 texture. */
TEST(PpPrimitive, ReadbackVaryingsAreInterpolated)
{
    Job job(cat({state(kRsw + 128, kVertices), quad(0, 1, 2)}));
    job.mem.put(kShader + 0x80, pp_programs::kTexturing);
    vk3_rsw rsw = drawing_rsw(kShader + 0x80, 6);
    __vk3_rsw_encode(&rsw, 10, 7, 0, 1);
    __vk3_rsw_encode(&rsw, 13, 0x1F, 0, 1);
    __vk3_rsw_encode(&rsw, 13, 1, 5, 1);
    __vk3_rsw_encode(&rsw, 13, 0x3FFF, 14, 1);
    __vk3_rsw_encode(&rsw, 12, 0xFFFFFFF, 4, (kTd + 64) >> 4);
    __vk3_rsw_encode(&rsw, 15, 0xFFFFFFF, 4, kVaryings >> 4);
    job.mem.write(kRsw + 128, &rsw, sizeof rsw);
    vk3_td td;
    vk3_texture_descriptor_set_defaults(td);
    VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_ARGB_8888);
    VORA_TD_SET_TEXTURE_FORMAT(td, VK3_TEXTURE_FORMAT_NON_NORMALIZED);
    VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
    VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
    VORA_TD_SET_TEXTURE_DIMENSION_S(td, 16);
    VORA_TD_SET_TEXTURE_DIMENSION_T(td, 16);
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, kTexels >> 6);
    job.mem.write(kTd, td, sizeof td);
    job.mem.put(kTd + 64, {kTd});
    std::vector<u32> texels(256);
    for (u32 i = 0; i < 256; i++) texels[i] = 0xFF000000u | i * 0x010203u;
    job.mem.put(kTexels, texels);
    job.vertices(kVertices, {16, 0, 0, 0, 0, 16});
    const float st[6] = {0, 16, 16, 16, 16, 0};
    job.mem.write(kVaryings, st, sizeof st);
    PpJobReport r = job.run();
    ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, r.status) << r.error;
    for (u32 y = 0; y < 16; y += 5)
        for (u32 x = 0; x < 16; x += 3) EXPECT_EQ(texels[(15 - y) * 16 + (15 - x)], job.mem.pixel(x, y)) << x << ", " << y;
}

TEST(PpPrimitive, RefusedRenderStatesAndCommands)
{
    struct Case {
        const char *name;
        std::function<void(Job &)> damage;
        u32 status;
        const char *reason;
    } cases[] = {
        {"depth write", [](Job &j) { j.mem.put(kRsw + 12, {1u << 11 | 1u}); }, VORA_JOB_STATUS_END_UNKNOWN_ERR,
         "depth or stencil writes"},
        {"other varying layout", [](Job &j) { j.mem.put(kRsw + 40, {2}); }, VORA_JOB_STATUS_END_UNKNOWN_ERR,
         "varying layout"},
        {"varyings of different w",
         [](Job &j) {
             j.mem.put(kRsw + 40, {1});
             j.mem.put(kRsw + 52, {0x21});
             j.mem.put(kRsw + 60, {kVaryings});
             j.mem.put(kVertices + 12, {0x40000000u});
         },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "perspective-correct varyings"},
        {"state command with a wide address", [](Job &j) { j.mem.put(kTileList + 8, {0xE0000000u, 0x80000000u}); },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "render state command 0xE0000000"},
        {"vertex past the address space", [](Job &j) { j.mem.put(kTileList + 8, {0, 0x83FFFFFFu, 0x1FFFF, 0x20000000u}); },
         VORA_JOB_STATUS_END_SEG_FAULT, "vertex"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(quad(0, 1, 2));
        job.vertices(kVertices, {16, 0, 0, 0, 0, 16});
        c.damage(job);
        PpJobReport r = job.run();
        EXPECT_EQ(c.status, r.status);
        EXPECT_NE(std::string::npos, r.error.find(c.reason)) << r.error;
    }
}

} // namespace
