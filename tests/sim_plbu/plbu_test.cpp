// The polygon-list builder model on hand-built command lists in the device model's memory: which
// bins a quad reaches, the bin-list commands, lists that continue in the heap and in the next
// job, and the draws it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/vora_base_context.h"
#include "base/vora_gp_job.h"
#include "base/vora_job_types.h"
#include "base/vora_mem.h"
#include "sim/plbu/plbu.h"
#include "tests/support/vora_test_support.h"

namespace {

using vora_sim::plbu::PlbuReport;

/* Offsets in the job's memory block. */
constexpr u32 kList = 0x0000;
// One word per bin; the 0x400 bytes up to kRsw hold 256 pointers.
constexpr u32 kPointers = 0x1000;
constexpr u32 kRsw = 0x1400;
constexpr u32 kIndices = 0x1800;
// Room for 128 vertex blocks of 64 bytes up to kSlots. A draw of one rectangle takes one block, so
// the tests that draw 40 times stay well inside.
constexpr u32 kVertices = 0x2000;
constexpr u32 kSlots = 0x4000;
constexpr u32 kHeap = 0x6000;
// Size of the whole block and also the end of the heap, which runs from kHeap to here: 0x4000
// bytes, or 32 blocks of 512.
constexpr u32 kSize = 0xA000;

// A register write carries 0x10000000 plus the register number in the high word and the value in
// the low word, so reg(0x10B, 0x200) is 0x1000010B00000200.
u64 reg(u32 r, u32 v) { return (u64)(0x10000000u + r) << 32 | v; }
u64 regf(u32 r, float f)
{
    u32 v;
    memcpy(&v, &f, 4);
    return reg(r, v);
}

/* One rectangle as the frame builder's quads give it: right top, left top, left bottom. */
struct Rect {
    float x0, y0, x1, y1;
};

// Tests queue commands in cmds_ through setup(), scissor() and draw(), which also write the
// pointers, vertices and indices to model memory. run() then closes the list, executes it and
// empties cmds_, after which bin_list() reads back what the builder wrote. next_block_ carries on
// across runs unless a test resets it.
class Plbu : public vora_test::ModelTest {
public:
    void SetUp() override
    {
        ModelTest::SetUp();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
        // The 1024-byte alignment matters because commands store shifted addresses: vertex blocks
        // lose 6 low bits and render states 3, which must be zero for the address to survive.
        mem_ = _vora_mem_alloc(ctx_, kSize, 1024, VORA_GP_READ | VORA_GP_WRITE | VORA_CPU_READ | VORA_CPU_WRITE);
        ASSERT_NE(nullptr, mem_);
        base_ = _vora_mem_vora_addr_get(mem_, 0);
    }
    void TearDown() override
    {
        _vora_mem_free(mem_);
        _vora_base_context_destroy(ctx_);
        ModelTest::TearDown();
    }

    u32 at(u32 offset) const { return base_ + offset; }

    /* The preamble of a frame of tiles_x x tiles_y tiles; the pointer array gets the slot starts. */
    void setup(u32 tiles_x, u32 tiles_y, u32 scale_x = 0, u32 scale_y = 0, bool heap = true)
    {
        // Rounds up, so a partly filled bin at the edge still counts: 4 tiles at scale 1 give (4 +
        // 1) >> 1 = 2 bins, and 5 tiles would give 3.
        bins_x_ = (tiles_x + (1u << scale_x) - 1) >> scale_x;
        bins_ = bins_x_ * ((tiles_y + (1u << scale_y) - 1) >> scale_y);
        std::vector<u32> pointers(bins_);
        for (u32 i = 0; i < bins_; i++) pointers[i] = at(kSlots) + i * 512;
        // Only the pointer array is rewritten, not the slots. When one test runs several frames, a
        // bin that is no longer reached reads as empty only if the new run ends its list at the
        // slot start.
        model().gpu_write(at(kPointers), pointers.data(), pointers.size() * 4);
        // Assigns rather than appends, so anything queued before setup() is dropped. Tile counts
        // are stored minus one: 4 x 2 tiles give 0x03000100 in register 0x109.
        cmds_ = {reg(0x10B, 0x200), reg(0x10C, scale_x | scale_y << 16), reg(0x109, (tiles_y - 1) << 8 | (tiles_x - 1) << 24),
                 3ull << 60 | (bins_x_ & 0xFF)};
        load_pointers();
        for (u64 c : {regf(0x107, 0), regf(0x108, tiles_x * 16.0f), regf(0x105, 0), regf(0x106, tiles_y * 16.0f)})
            cmds_.push_back(c);
        // The two heap registers must stay the last commands of setup(), because
        // FinishedJobReportsWhereTheHeapStopped cuts off exactly two to put in its own heap.
        cmds_.push_back(reg(0x103, heap ? at(kHeap) : 0));
        cmds_.push_back(reg(0x104, heap ? at(kSize) : 0));
    }
    // The count is stored minus one, so 8 bins give 0x28000007 in the high word. Kept apart from
    // setup() so that a continuing job can load the pointers without resetting them.
    void load_pointers() { cmds_.push_back((u64)(0x28000000u + bins_ - 1) << 32 | at(kPointers)); }
    /* A render state command and one draw of the rectangles, each from its own vertex block. */
    void draw(const std::vector<Rect> &rects, u32 rsw = 0)
    {
        const u32 vb = at(kVertices) + next_block_ * 64;
        // Rounds up to whole 64-byte blocks: one rectangle is 3 vertices of 16 bytes, 48 in all,
        // and takes 1 block; two are 96 bytes and take 2.
        next_block_ += (u32)(rects.size() * 48 + 63) / 64;
        std::vector<float> v;
        std::vector<u8> idx;
        for (const Rect &r : rects) {
            for (float f : {r.x1, r.y0, 0.0f, 1.0f, r.x0, r.y0, 0.0f, 1.0f, r.x0, r.y1, 0.0f, 1.0f}) v.push_back(f);
            for (int k = 0; k < 3; k++) idx.push_back((u8)idx.size());
        }
        model().gpu_write(vb, v.data(), v.size() * 4);
        // All draws share this index array, although the list runs only after the last draw is
        // queued. That works because each draw writes the same sequence 0, 1, 2, ... from the
        // start.
        model().gpu_write(at(kIndices), idx.data(), idx.size());
        cmds_.push_back((u64)(0x80000000u + ((vb >> 6) << 2)) << 32 | (at(kRsw) + rsw));
        for (u64 c : {reg(0x10B, 0x200), regf(0x10E, 0), regf(0x10F, 1), reg(0x10A, 0), reg(0x101, at(kIndices)), reg(0x100, vb)})
            cmds_.push_back(c);
        // The draw command must stay last: the refusal cases alter it through cmds_.back() or
        // insert a register write just before it.
        cmds_.push_back(0x002Full << 48 | (u64)idx.size() << 24);
    }
    /* Scissor command for the inclusive box. */
    void scissor(u32 left, u32 top, u32 right, u32 bottom)
    {
        // Four 15-bit fields below the opcode. The bounds are inclusive, so 16 to 47 covers tile
        // columns 1 and 2 exactly.
        cmds_.push_back(7ull << 60 | (u64)right << 45 | (u64)left << 30 | (u64)bottom << 15 | top);
    }
    PlbuReport run()
    {
        cmds_.push_back(5ull << 60);
        model().gpu_write(at(kList), cmds_.data(), cmds_.size() * 8);
        PlbuReport r = vora_sim::plbu::run_plbu(model(), at(kList), at(kList) + (u32)cmds_.size() * 8);
        // The next run starts from an empty list; the case without tile pointers and the continued
        // job both depend on this.
        cmds_.clear();
        return r;
    }
    /* The commands of a bin's list up to its End of list, branches followed. */
    std::vector<std::pair<u32, u32>> bin_list(u32 bin)
    {
        std::vector<std::pair<u32, u32>> out;
        u32 a = at(kSlots) + bin * 512;
        // The limit turns a list that loops or never ends into a test failure instead of a hang. A
        // failed read leaves the loop the same way.
        for (int n = 0; n < 4096; n++) {
            u32 c[2];
            if (!model().gpu_read(a, c, 8)) break;
            if (c[0] == 0 && c[1] == 0xBC000000u) return out;
            if (c[1] == 0xB0000000u) {
                // The branch holds the target address divided by 8; the mask drops two more low
                // bits, so targets are multiples of 32 bytes.
                a = (c[0] & 0x1FFFFFFCu) << 3;
                continue;
            }
            out.push_back({c[0], c[1]});
            a += 8;
        }
        ADD_FAILURE() << "bin " << bin << " does not end";
        return out;
    }
    static u32 quads(const std::vector<std::pair<u32, u32>> &list)
    {
        u32 n = 0;
        // A top nibble of 2 marks a quad; state commands, which start with 8, are not counted.
        for (auto &c : list) n += c.second >> 28 == 2;
        return n;
    }
    std::set<u32> bins_with_quads()
    {
        std::set<u32> out;
        for (u32 b = 0; b < bins_; b++)
            if (quads(bin_list(b)) > 0) out.insert(b);
        return out;
    }

    vora_base_ctx_handle ctx_ = nullptr;
    vora_mem_handle mem_ = nullptr;
    u32 base_ = 0;
    u32 bins_ = 0, bins_x_ = 0, next_block_ = 0;
    std::vector<u64> cmds_;
};

/* Bins of a 4 x 2 tile frame (bins 0-3 above 4-7 unless scaled) that a rectangle reaches. */
TEST_F(Plbu, QuadsReachTheBinsOfTheirPixels)
{
    // A pixel counts when its centre lies inside the rectangle. Pixel 16 has its centre at 16.5,
    // so a right edge at 16.5 stays in bin 0 while 16.6 reaches bin 1. At scale 1 a bin spans 32
    // pixels, so x from 8 to 40 touches bins 0 and 1.
    struct Case {
        const char *name;
        Rect rect;
        std::set<u32> bins;
        std::function<void(Plbu &)> before = nullptr;
        u32 scale = 0;
    } cases[] = {
        {"one tile", {0, 0, 16, 16}, {0}},
        {"six tiles", {8, 8, 40, 24}, {0, 1, 2, 4, 5, 6}},
        {"pixel centres on the edge stay out", {0.5f, 0.5f, 16.5f, 16.5f}, {0}},
        {"just past the edge", {0, 0, 16.6f, 16}, {0, 1}},
        {"outside the frame", {70, 0, 90, 10}, {}},
        {"hanging over the top left", {-100, -100, 8, 8}, {0}},
        {"no area", {0, 0, 0, 16}, {}},
        {"bins of 2 x 2 tiles", {8, 8, 40, 24}, {0, 1}, nullptr, 1},
        {"scissor on tile edges", {0, 0, 64, 32}, {1, 2, 5, 6}, [](Plbu &t) { t.scissor(16, 0, 47, 31); }},
        {"scissor elsewhere", {0, 0, 16, 16}, {}, [](Plbu &t) { t.scissor(32, 0, 63, 31); }},
        {"viewport on tile edges", {0, 0, 64, 32}, {4, 5},
         [](Plbu &t) {
             // Queued after setup(), so these replace its full-frame viewport: y 16 to 32 leaves
             // the lower row and x 0 to 32 its first two columns, bins 4 and 5.
             for (u64 c : {regf(0x105, 16), regf(0x106, 32), regf(0x107, 0), regf(0x108, 32)}) t.cmds_.push_back(c);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setup(4, 2, c.scale, c.scale);
        if (c.before) c.before(*this);
        draw({c.rect});
        PlbuReport r = run();
        ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, r.status) << r.error;
        EXPECT_EQ(c.bins, bins_with_quads());
    }
}

TEST_F(Plbu, BinListHoldsTheStateAndTheQuad)
{
    setup(4, 2);
    draw({{0, 0, 16, 16}, {2, 2, 6, 6}}, 64);
    PlbuReport r = run();
    ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, r.status) << r.error;
    const u32 vb = at(kVertices);
    // Both quads come from one draw, so the state appears once. Each quad packs its three indices,
    // the first two in the low word 17 bits apart and the third in the high word: 0, 1, 2 and then
    // 3, 4, 5.
    const std::vector<std::pair<u32, u32>> expected = {
        {(at(kRsw) + 64) >> 3, 0x80000000u | vb >> 6},
        {0u | 1u << 17, 0x20000000u | 2u << 2},
        {3u | 4u << 17, 0x20000000u | 5u << 2},
    };
    EXPECT_EQ(expected, bin_list(0));
    EXPECT_TRUE(bin_list(1).empty());
    EXPECT_EQ(2u, r.primitives);
}

/* A bin that outgrows its 512-byte slot branches into heap blocks; the next job of the frame
 * loads the stored write positions and appends behind the first job's commands. */
TEST_F(Plbu, ListsContinueInTheHeapAndInTheNextJob)
{
    setup(4, 2);
    // Alternating render states put a state command before each quad: 80 commands of 8 bytes are
    // 640 bytes, more than the 512-byte slot but within one extra heap block.
    for (int i = 0; i < 40; i++) draw({{0, 0, 8, 8}}, (i % 2) * 64);
    PlbuReport first = run();
    ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, first.status) << first.error;
    EXPECT_EQ(40u, quads(bin_list(0)));
    EXPECT_EQ(80u, bin_list(0).size()) << "every quad follows a change of state";
    const u32 heap_next = first.registers[3];
    EXPECT_EQ(at(kHeap) + 512, heap_next) << "one heap block";
    u32 stored[2];
    ASSERT_TRUE(model().gpu_read(at(kPointers), stored, sizeof stored));
    EXPECT_EQ(first.bins[0], stored[0]);
    EXPECT_GE(stored[0], at(kHeap));
    // Bin 1 received nothing, so its write position is still the start of its slot.
    EXPECT_EQ(at(kSlots) + 512, stored[1]);

    /* The continuation: configuration and pointers again, the heap from where the first stopped. */
    for (u64 c : {reg(0x10B, 0x200), reg(0x10C, 0), reg(0x109, 1 << 8 | 3 << 24), (u64)(3ull << 60 | 4)}) cmds_.push_back(c);
    // setup() would reset the pointers to the slot starts and lose the first job's lists; this
    // loads the positions that job stored.
    load_pointers();
    for (u64 c : {regf(0x107, 0), regf(0x108, 64), regf(0x105, 0), regf(0x106, 32), reg(0x103, heap_next), reg(0x104, at(kSize))})
        cmds_.push_back(c);
    draw({{0, 0, 64, 32}});
    PlbuReport second = run();
    ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, second.status) << second.error;
    // Reading from the slot start finds the 40 quads of the first job and the full-frame quad of
    // the second.
    EXPECT_EQ(41u, quads(bin_list(0)));
    for (u32 b = 1; b < 8; b++) EXPECT_EQ(1u, quads(bin_list(b))) << "bin " << b;
}

TEST_F(Plbu, RefusesDrawsItCannotBin)
{
    struct Case {
        const char *name;
        std::function<void(Plbu &)> build;
        u32 status;
        const char *reason;
    } cases[] = {
        {"scissor edge inside a tile",
         [](Plbu &t) {
             t.setup(4, 2);
             // The right edge 7 ends inside tile 0; an accepted edge is the last pixel of a tile,
             // such as 15 or 31.
             t.scissor(0, 0, 7, 31);
             t.draw({{0, 0, 64, 32}});
         },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "inside a tile cuts the quad"},
        {"other draw mode",
         [](Plbu &t) {
             t.setup(4, 2);
             t.draw({{0, 0, 16, 16}});
             t.cmds_.back() ^= 1ull << 48;
         },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "draw mode 0x2E is not modelled"},
        {"indices not in threes",
         [](Plbu &t) {
             t.setup(4, 2);
             t.draw({{0, 0, 16, 16}});
             t.cmds_.back() += 1ull << 24;
         },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "quad draw of 4 indices"},
        {"no tile pointers",
         [](Plbu &t) {
             // Without setup() the list holds no pointer load, since the previous run() emptied
             // cmds_.
             t.draw({{0, 0, 16, 16}});
         },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "before the tile pointers are loaded"},
        {"vertex register apart from the base",
         [](Plbu &t) {
             t.setup(4, 2);
             t.draw({{0, 0, 16, 16}});
             t.cmds_.insert(t.cmds_.end() - 1, reg(0x100, t.at(kVertices) + 0x400));
         },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "apart from the vertex base"},
        {"depth range",
         [](Plbu &t) {
             t.setup(4, 2);
             t.draw({{0, 0, 16, 16}});
             t.cmds_.insert(t.cmds_.end() - 1, regf(0x10F, 0.5f));
         },
         VORA_JOB_STATUS_END_UNKNOWN_ERR, "register 0x10F = 0x3F000000"},
        {"bin stride",
         [](Plbu &t) {
             t.setup(4, 2);
             // Comes after the stride of 4 from setup() and overrides it.
             t.cmds_.push_back(3ull << 60 | 3);
             t.draw({{0, 0, 16, 16}});
         },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "bin stride 3 does not match the 4 bins"},
        {"non-finite vertex",
         [](Plbu &t) {
             t.setup(4, 2);
             t.draw({{0, 0, 16, __builtin_inff()}});
         },
         VORA_JOB_STATUS_END_ILLEGAL_JOB, "non-finite coordinate"},
        {"index array outside memory",
         [](Plbu &t) {
             t.setup(4, 2);
             t.draw({{0, 0, 16, 16}});
             t.cmds_.insert(t.cmds_.end() - 1, reg(0x101, 0x100));
         },
         VORA_JOB_STATUS_END_SEG_FAULT, "index array at 0x00000100"},
        {"no heap for a long list",
         [](Plbu &t) {
             // Both heap registers are 0, so bin 0 has nowhere to go once its 512-byte slot is
             // full.
             t.setup(4, 2, 0, 0, false);
             for (int i = 0; i < 40; i++) t.draw({{0, 0, 8, 8}}, (i % 2) * 64);
         },
         VORA_JOB_STATUS_END_OOM, "the tile heap is full"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        next_block_ = 0;
        c.build(*this);
        PlbuReport r = run();
        EXPECT_EQ(c.status, r.status);
        EXPECT_NE(std::string::npos, r.error.find(c.reason)) << r.error;
    }
}

/* A GP job run through the kernel model: its finished notification tells where the polygon-list
 * builder left the tile heap, which the driver records as the heap's fill position and sizes the
 * next frames' heaps from. */
TEST_F(Plbu, FinishedJobReportsWhereTheHeapStopped)
{
    vora_sim::plbu::install_plbu_model();
    vora_mem_handle heap = _vora_mem_heap_alloc(ctx_, 4096, 65536, 4096);
    ASSERT_NE(nullptr, heap);
    const u32 heap_start = _vora_mem_heap_get_start_address(heap);
    setup(4, 2);
    // Removes the heap registers setup() queued, so the job uses the driver's heap instead of the
    // one in the test block.
    cmds_.resize(cmds_.size() - 2);
    cmds_.push_back(reg(0x103, heap_start));
    cmds_.push_back(reg(0x104, _vora_mem_heap_get_end_address_of_first_block(heap)));
    for (int i = 0; i < 40; i++) draw({{0, 0, 8, 8}}, (i % 2) * 64);
    // This job does not go through run(), so the closing command is added by hand.
    cmds_.push_back(5ull << 60);

    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_add_plbu_cmds(job, cmds_.data(), (u32)cmds_.size()));
    _vora_gp_job_set_tile_heap(job, heap);
    // Static because the callback is a lambda without captures, and atomic because the completion
    // may arrive on another thread. It is cleared before the start, as 0 means not finished yet.
    static std::atomic<u32> status;
    status = 0;
    _vora_gp_job_set_callback(
        job,
        [](vora_base_ctx_handle, void *, vora_job_completion_status s, vora_gp_job_handle) -> vora_bool {
            status = (u32)s;
            return VORA_TRUE;
        },
        nullptr);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_NORMAL));
    ASSERT_TRUE(vora_test::poll_until([] { return status != 0; }, std::chrono::seconds(5)));
    ASSERT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, status.load());
    EXPECT_EQ(40u, quads(bin_list(0)));
    EXPECT_EQ(512u, _vora_mem_heap_used_bytes_get(heap)) << "bin 0 took one 512-byte heap block";
    _vora_mem_free(heap);
}

} // namespace
