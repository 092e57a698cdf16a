// The pixel-processor model end to end on a job built like the base-driver test kit's: tile list,
// render state, vertex array, shader and frame buffer in a fake GPU memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/vora_job_types.h"
#include "pp_asm.h"
#include "pp_programs.h"
#include "shared/vk3_rsw.h"
#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_job.h"
#include "pp_job_support.h"

namespace {

using namespace vora_sim::pp;

// Builds complete jobs in a fake memory, runs them through the pixel-processor model, and compares
// the report and the frame buffer pixels with known values. KitJob lays out shader, render state,
// vertices, tile list and registers for a working one-tile job, and the tests then change a few
// words or registers before the run. The constants below are the shared memory map, so the
// constructor and the later patches address the same places. One test copies the registers into a
// job record instead, to exercise two cores.
constexpr u32 kBase = 0x10000000u;
constexpr u32 kShader = kBase;
constexpr u32 kRsw = kBase + 0x1000u;
constexpr u32 kVertices = kBase + 0x2000u;
constexpr u32 kTileList = kBase + 0x3000u;
constexpr u32 kFrameBuffer = kBase + 0x4000u;
// 64 KiB leaves space above the 512-byte frame buffer, where the texture test puts its descriptor,
// table and texels at offsets 0x5000 to 0x5200.
constexpr u32 kMemorySize = 0x10000u;

struct FakeMemory : pp_job_test::FlatMemory {
    FakeMemory() : FlatMemory(kBase, kMemorySize) {}
};

/* A one-tile job drawing the triangle (1,1), (15-i,1), (1,15-i) with the given shader. */
struct KitJob {
    FakeMemory mem;
    PpJobRegisters regs;

    // A larger i shortens both legs: with i = 11 the corners are (1,1), (4,1) and (1,4). The
    // shader must not be empty, since its first word supplies the instruction length for the
    // render state.
    KitJob(const std::vector<u32> &shader, u32 i)
    {
        mem.put(kShader, shader);
        vk3_rsw rsw = pp_job_test::drawing_rsw(kShader, shader[0] & 0x1Fu);
        // The triangle draws with the state 64 bytes into the table, so tests that patch the
        // render state add 64 before the field's byte offset.
        mem.write(kRsw + 64u, &rsw, sizeof rsw);
        float v[12] = {1, 1, 0.5f, 0.5f, 15.0f - i, 1, 0.5f, 0.5f, 1, 15.0f - i, 0.5f, 0.5f};
        mem.write(kVertices, v, sizeof v);
        // Three two-word commands: begin tile (0, 0), draw the triangle, end the list. They sit at
        // byte offsets 0, 8 and 16, and the fault tests overwrite the one at 8.
        mem.put(kTileList, {0x00000000, 0xB8000000, 0x00020000, 0x00080008, 0x00000000, 0xBC000000});
        // 512 bytes are 16 x 16 pixels of two bytes. The fill leaves 0x1F1F in a pixel the model
        // fails to write, which matches neither the clear colour nor a shader colour.
        std::memset(&mem.bytes[kFrameBuffer - kBase], 0x1F, 512);
        regs.frame[0] = kTileList;
        regs.frame[1] = kRsw;
        regs.frame[2] = kVertices;
        regs.frame[3] = 24;
        regs.frame[4] = 0xFFFFFFFFu;
        // Red is the lowest byte of the clear colour, so 0xFF00FF00 is opaque green, stored as
        // 0x07E0 in R5G6B5.
        for (int r = 6; r <= 9; ++r) regs.frame[r] = 0xFF00FF00u;
        regs.wb[0][0] = 2;
        regs.wb[0][1] = kFrameBuffer;
        // The linear line length counts units of 8 bytes: 16 pixels x 2 bytes = 32 bytes = 4.
        // Four-byte pixels or a 32-pixel line need 8.
        regs.wb[0][5] = 4;
    }
};

bool inside(u32 x, u32 y, u32 i)
{
    // Pixels are sampled at their centres. The slanted edge is x + y = 16 - i, and a centre adds
    // 0.5 to both coordinates, so a covered pixel has x + y + 1 below 16 - i; centres exactly on
    // that edge are left out. For i = 0 this gives 13 + 12 + ... + 1 = 91 pixels. The subtraction
    // is unsigned, so i must not exceed 14.
    return y >= 1 && x >= 1 && x + y <= 14 - i;
}

TEST(PpJob, KitTrianglesMatchTheReferenceImages)
{
    struct Case {
        const char *name;
        const std::vector<u32> *shader;
        u32 i;
        u16 color;
        u64 covered;
    } cases[] = {
        {"simple, array 0", &pp_programs::kSimpleBlue, 0, 0x001F, 91},
        {"simple, array 11", &pp_programs::kSimpleBlue, 11, 0x001F, 3},
        {"dummy, array 5", &pp_programs::kDummy, 5, 0xFFFF, 36},
        {"heavy, array 0", &pp_programs::kHeavy, 0, 0xFFE0, 91},
    };
    for (const Case &c : cases) {
        KitJob job(*c.shader, c.i);
        PpJobReport report = run_pp_core(job.regs, job.mem);
        ASSERT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), report.status) << c.name << ": " << report.error;
        EXPECT_EQ(1u, report.tiles);
        EXPECT_EQ(1u, report.triangles);
        EXPECT_EQ(c.covered, report.fragments) << c.name;
        // Mismatches are counted and reported once, which avoids up to 256 separate failures for a
        // single bad image.
        int wrong = 0;
        for (u32 y = 0; y < 16; ++y) {
            for (u32 x = 0; x < 16; ++x) {
                u16 expected = inside(x, y, c.i) ? c.color : 0x07E0;
                if (job.mem.u16_at(kFrameBuffer + (y * 16 + x) * 2) != expected) ++wrong;
            }
        }
        EXPECT_EQ(0, wrong) << c.name;
        /* Nothing past the 512-byte frame buffer is touched. */
        EXPECT_EQ(0u, job.mem.u32_at(kFrameBuffer + 512));
    }
}

TEST(PpJob, WriteBackFormatsAndLayouts)
{
    /* The dummy shader writes white; pixel (0, 0) keeps the clear colour (red 0x11, green 0x22,
     * blue 0x33, alpha 0x44 in the clear register). */
    struct Case {
        const char *name;
        u32 format, layout, scanline, flags;
        u32 bytes;
        // The clear colour packed in the row's format. For A1R5G5B5, 0x11, 0x22 and 0x33 shrink to
        // 2, 4 and 6 and alpha 0x44 to 0, giving 2 << 10 | 4 << 5 | 6 = 0x0886. R5G6B5 keeps six
        // bits of green: 2 << 11 | 8 << 5 | 6 = 0x1106.
        u32 background;
    } cases[] = {
        {"A8R8G8B8", 3, 0, 8, 0, 4, 0x44112233},
        {"A8R8G8B8 swapped", 3, 0, 8, 4, 4, 0x44332211},
        {"A1R5G5B5", 1, 0, 4, 0, 2, 0x0886},
        {"A4R4G4B4", 2, 0, 4, 0, 2, 0x4123},
        {"R5G6B5 blocked", 0, 2, 1, 0, 2, 0x1106},
    };
    for (const Case &c : cases) {
        KitJob job(pp_programs::kDummy, 0);
        for (int r = 6; r <= 9; ++r) job.regs.frame[r] = 0x44332211u;
        job.regs.wb[0][2] = c.format;
        job.regs.wb[0][4] = c.layout;
        job.regs.wb[0][5] = c.scanline;
        job.regs.wb[0][6] = c.flags;
        PpJobReport report = run_pp_core(job.regs, job.mem);
        ASSERT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), report.status) << c.name << ": " << report.error;
        u32 white = c.bytes == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        auto pixel = [&](u32 x, u32 y) {
            u32 index = y * 16 + x;
            if (c.layout == 2) {
                /* Block-interleaved slot: bit 2k = x_k ^ y_k, bit 2k+1 = y_k. */
                index = 0;
                // Pixel (1, 1) has x ^ y = 0 and y = 1 in bit 0, so it lands in slot 2; pixel (2,
                // 12) lands in slot 4 + 48 + 192 = 244.
                for (u32 k = 0; k < 4; ++k) index |= (((x >> k) ^ (y >> k)) & 1u) << (2 * k) | ((y >> k) & 1u) << (2 * k + 1);
            }
            u32 address = kFrameBuffer + index * c.bytes;
            return c.bytes == 4 ? job.mem.u32_at(address) : job.mem.u16_at(address);
        };
        EXPECT_EQ(c.background, pixel(0, 0)) << c.name;
        EXPECT_EQ(white, pixel(1, 1)) << c.name;
        // (2, 12) sums to 14 and is among the last covered pixels before the slanted edge, while
        // (13, 2) sums to 15 and falls just outside. A transposed or shifted image would be caught
        // by this pair.
        EXPECT_EQ(white, pixel(2, 12)) << c.name;
        EXPECT_EQ(c.background, pixel(13, 2)) << c.name;
    }
}

TEST(PpJob, MultiCoreJobWalksEachCoresList)
{
    KitJob job(pp_programs::kSimpleBlue, 0);
    /* Core 1 renders tile (1, 0), to the right of core 0's tile, into a 32-pixel wide buffer. */
    job.mem.put(kTileList + 0x100, {0x00000000, 0xB8000001, 0x00020000, 0x00080008, 0x00000000, 0xBC000000});
    _vora_uk_pp_start_job_s record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.frame_registers, job.regs.frame, sizeof record.frame_registers);
    std::memcpy(record.wb0_registers, job.regs.wb[0], sizeof record.wb0_registers);
    record.wb0_registers[5] = 8;
    // Core 0 takes its list from frame register 0, so entry 0 of this array belongs to core 1.
    record.frame_registers_addr_frame[0] = kTileList + 0x100;
    record.num_cores = 2;
    PpJobReport report = run_pp_job(record, job.mem);
    ASSERT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), report.status) << report.error;
    EXPECT_EQ(2u, report.tiles);
    // Core 1 draws the same triangle, but its tile spans x = 16 to 31, beyond the triangle, so it
    // adds a tile and no fragments.
    EXPECT_EQ(91u, report.fragments);
    EXPECT_EQ(0x001F, job.mem.u16_at(kFrameBuffer + (1 * 32 + 1) * 2));
    // Column 17 is column 1 of the second tile: it must show the clear colour, not a repeat of the
    // first tile's blue.
    EXPECT_EQ(0x07E0, job.mem.u16_at(kFrameBuffer + (1 * 32 + 17) * 2));
}

TEST(PpJob, BranchContinuesInTheNamedList)
{
    KitJob job(pp_programs::kSimpleBlue, 0);
    u32 bin = kTileList + 0x400;
    // The branch command stores the target address shifted right by 3 with its low two bits
    // dropped, so a list must start on a 32-byte boundary. Here 0x10003400 becomes 0x02000680, and
    // the command word is 0xE2000682.
    job.mem.put(kTileList, {0x00000000, 0xB8000000, 0xE0000002u | ((bin >> 3) & 0x1FFFFFFCu), 0xB0000000});
    // This list has no begin-tile command; the triangle is drawn into the tile opened before the
    // branch, so that state must survive the jump.
    job.mem.put(bin, {0x00020000, 0x00080008, 0x00000000, 0xBC000000});
    PpJobReport report = run_pp_core(job.regs, job.mem);
    ASSERT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), report.status) << report.error;
    EXPECT_EQ(91u, report.fragments);
}

TEST(PpJob, TexturesComeFromTheRenderStateTable)
{
    using namespace pp_asm;
    /* The varying unit moves a constant coordinate to the texture unit; the lookup's colour is
     * the fragment's. A pad word keeps the constant out of the first word. */
    Word lookup = word({{Unit::Var, var(4, 0, 0, 12, 0xE4, -1, 0)}, {Unit::Tex, tex(0, 0xE4, true)},
                        {Unit::Mul4, vec_alu(31, vec(14), vec(0), 0, 0xF)}},
                       {kHalf, kHalf});
    std::vector<u32> shader = program({word({}), lookup});
    constexpr u32 kTd = kBase + 0x5000u, kTable = kBase + 0x5100u, kTexels = kBase + 0x5200u;
    // The same job runs with one descriptor and then with none, so the count in the render state
    // is the sole cause of the second result.
    for (u32 count : {1u, 0u}) {
        KitJob job(shader, 0);
        u32 td[16];
        vk3_texture_descriptor_set_defaults(td);
        VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_RGB_565);
        // The address field holds units of 64 bytes, so the texels must be 64-byte aligned:
        // 0x10005200 / 64 = 0x400148.
        VORA_TD_SET_MIPMAP_ADDRESS_0(td, kTexels / 64u);
        job.mem.write(kTd, td, sizeof td);
        job.mem.put(kTable, {kTd});
        job.mem.put(kTexels, {0x001F});
        // Bytes 48 and 52 of the render state hold the descriptor table's address and, from bit
        // 14, the number of descriptors.
        job.mem.put(kRsw + 64 + 48, {kTable, count << 14});
        PpJobReport report = run_pp_core(job.regs, job.mem);
        if (count == 0) {
            EXPECT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_ILLEGAL_JOB), report.status);
            EXPECT_NE(std::string::npos, report.error.find("sampler 0 beyond the 0 texture descriptors")) << report.error;
            continue;
        }
        ASSERT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), report.status) << report.error;
        EXPECT_EQ(0x001Fu, job.mem.u16_at(kFrameBuffer + (2 * 16 + 2) * 2));
        EXPECT_EQ(0x07E0u, job.mem.u16_at(kFrameBuffer + (15 * 16 + 15) * 2));
    }
}

TEST(PpJob, FaultsEndTheJobWithAStatusAndAReason)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing; they reach the
        // job through the argument.
        void (*damage)(KitJob &);
        u32 status;
        const char *reason;
    } cases[] = {
        {"unknown tile list command", [](KitJob &j) { j.mem.put(kTileList + 8, {0x12345678, 0x9ABCDEF0}); },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "unknown tile list command 0x12345678 0x9ABCDEF0"},
        {"triangle before a tile", [](KitJob &j) { j.mem.put(kTileList, {0x00020000, 0x00080008}); },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "triangle before any tile"},
        {"tile list outside memory", [](KitJob &j) { j.regs.frame[0] = 0x00001000; },
         VORA_JOB_STATUS_END_SEG_FAULT, "tile list command at 0x00001000"},
        {"frame buffer outside memory", [](KitJob &j) { j.regs.wb[0][1] = kBase + kMemorySize - 256; },
         VORA_JOB_STATUS_END_SEG_FAULT, "write-back"},
        {"no shader", [](KitJob &j) { j.mem.put(kRsw + 64 + 36, {0}); },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "names no shader"},
        {"shader not modelled", [](KitJob &j) {
             std::vector<u32> words = pp_asm::assemble({{Unit::Mul4, pp_asm::vec_alu(4, pp_asm::vec(0), pp_asm::vec(0), 0, 0xF)}}, {});
             j.mem.put(kShader, words);
             // The word at byte 36 joins the shader address with the first instruction's length in
             // its low five bits. The replacement is a single instruction, so its word count is
             // that length and has to be updated with the code.
             j.mem.put(kRsw + 64 + 36, {kShader | static_cast<u32>(words.size())}); },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "multiplier operation mul_w1 is not modelled"},
        {"shader outside memory", [](KitJob &j) { j.mem.put(kRsw + 64 + 36, {0x00001000u | 5u}); },
         VORA_JOB_STATUS_END_SEG_FAULT, "instruction at 0x00001000 lies outside GPU memory"},
        {"uniforms in a job", [](KitJob &j) {
             std::vector<u32> words = pp_asm::assemble({{Unit::Load, pp_asm::load(0, 2, 0)}}, {});
             j.mem.put(kShader, words);
             j.mem.put(kRsw + 64 + 36, {kShader | static_cast<u32>(words.size())}); },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "loading uniforms here is not modelled"},
        {"downsampling", [](KitJob &j) { j.regs.wb[0][3] = 0x100; },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "downsampling is not modelled"},
        {"pixel format", [](KitJob &j) { j.regs.wb[0][2] = 14; },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "pixel format 14"},
        {"lower-left origin", [](KitJob &j) { j.regs.frame[3] |= 0x20; },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "lower-left origin"},
        {"endless list", [](KitJob &j) {
             // Offset 0x20 lies past the 24-byte main list and meets the branch's 32-byte
             // alignment. The main list jumps there, and the list there jumps to itself, so the
             // end command is never reached.
             u32 bin = kTileList + 0x20;
             u32 branch = 0xE0000002u | ((bin >> 3) & 0x1FFFFFFCu);
             j.mem.put(kTileList + 8, {branch, 0xB0000000});
             j.mem.put(bin, {branch, 0xB0000000});
         },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "does not end"},
    };
    for (const Case &c : cases) {
        // A new job for each row keeps one row's damage out of the next.
        KitJob job(pp_programs::kSimpleBlue, 0);
        c.damage(job);
        PpJobReport report = run_pp_core(job.regs, job.mem);
        EXPECT_EQ(c.status, report.status) << c.name << ": " << report.error;
        EXPECT_NE(std::string::npos, report.error.find(c.reason)) << c.name << ": " << report.error;
    }
}

} // namespace
