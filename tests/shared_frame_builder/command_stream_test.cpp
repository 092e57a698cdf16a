// The PLBU command stream a frame hands to the GPU: preamble, patching, save and restore,
// scissor, viewport and quads.
#include "frame_builder_support.h"
#include "sim/kernel/sim_gp_cmdlist.h"
#include "shared/vora_gp_plbu_cmd.h"

namespace fb_test {
namespace {

// Reads back the PLBU commands that a frame gives its GP job and compares them with the expected
// encodings. ready() starts a frame on a 64x32 output, and submit() flushes or swaps it and has
// plbu_of() walk the command list the device model received. The tests then check by position: in
// a fresh frame eleven preamble commands come first, then what the frame added, then the end
// command. Some checks look at commands before submission instead, through the frame's preamble
// pointer, a caller's buffer or the job's write pointer.
class CommandStream : public FrameBuilderTest {
protected:
    /* The PLBU commands of the n-th GP job the model received. */
    std::vector<u64> plbu_of(size_t n)
    {
        auto jobs = gp_jobs();
        EXPECT_LT(n, jobs.size());
        // EXPECT_LT records the failure but lets the function go on, so this return keeps jobs[n]
        // from reading past the end. Callers then stop at their own size assertion.
        if (n >= jobs.size()) return {};
        auto walk = vora_sim::walk_gp_command_list(model(), jobs[n].frame_registers[2], jobs[n].frame_registers[3]);
        EXPECT_TRUE(walk.complete);
        return walk.commands;
    }
    /* Flushes, or swaps, and waits; the PLBU commands of the GP job this made, read before the
     * job completes: after that its command memory may serve the next job. */
    std::vector<u64> submit(vora_frame_builder *fb, bool swap)
    {
        model().hold_completions();
        // The number of jobs received so far is also the index that the next one will get.
        const size_t before = gp_jobs().size();
        EXPECT_EQ(VORA_ERR_NO_ERROR, swap ? _vora_frame_builder_swap(fb) : _vora_frame_builder_flush(fb));
        std::vector<u64> cmds = plbu_of(before);
        model().release_completions();
        if (swap) {
            _vora_frame_builder_wait_all(fb);
        } else {
            _vora_frame_builder_wait_frame(fb);
        }
        return cmds;
    }
    // Many expected numbers below come from this output size: 64.0f and 32.0f in the viewport
    // registers, and 0, 0, 63, 31 for the full scissor box, whose right and bottom edges are
    // inclusive.
    vora_frame_builder *ready(u32 props = VORA_FRAME_BUILDER_PROPS_NONE)
    {
        vora_frame_builder *fb = builder(1, props);
        _vora_frame_builder_set_output(fb, 0, color(64, 32), VORA_OUTPUT_COLOR);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        return fb;
    }
};

TEST_F(CommandStream, PreamblePlaceholdersAreWrittenThenPatched)
{
    vora_frame_builder *fb = ready();
    const u64 *pre = current(fb)->pre_plbu_cmd_head;
    ASSERT_NE(nullptr, pre);
    // A register write has 0x10000000 plus the register number in its high word and the value in
    // its low word, here register 0x10B and value 1. The swap must replace that value with 0x200,
    // and 0xAAAADEAD and 0xBBBBDEAD with the heap's addresses.
    EXPECT_EQ(0x1000010B00000001ull, pre[0]);
    EXPECT_EQ(0x28000FFF5555DEA0ull, pre[4]);
    EXPECT_EQ(0x10000103AAAADEADull, pre[9]);
    EXPECT_EQ(0x10000104BBBBDEADull, pre[10]);
    EXPECT_EQ(1, current(fb)->job_inited);

    model().hold_completions();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    std::vector<u64> cmds = plbu_of(0);
    ASSERT_EQ(12u, cmds.size()) << "11 patched preamble commands and the end";
    const vora_internal_frame *frame = fb->iframes[0];
    const vora_tilelist *t = frame->tilelists;
    EXPECT_EQ(vora_plbu_reg_write(0x10B, 0x200), cmds[0]);
    EXPECT_EQ(vora_plbu_reg_write(0x10C, 0), cmds[1]);
    EXPECT_EQ(vora_plbu_reg_write(0x109, (1u << 8) | (3u << 24)), cmds[2]);
    EXPECT_EQ(0x3000000000000004ull, cmds[3]);
    // The patch stores the pointer count less one next to the 0x28 prefix, and the address of the
    // pointer array in the low word. For 300 pointers the high word would be 0x2800012B.
    EXPECT_EQ(((u64)(0x28000000u + t->tile_pointers_to_load - 1) << 32) | _vora_mem_vora_addr_get(t->pointer_array_mem, 0),
              cmds[4]);
    EXPECT_EQ(vora_plbu_reg_write_float(0x108, 64.0f), cmds[6]);
    EXPECT_EQ(vora_plbu_reg_write_float(0x106, 32.0f), cmds[8]);
    vora_mem_handle heap = frame->plbu_heap_held->plbu_heap;
    EXPECT_EQ(vora_plbu_reg_write(0x103, _vora_mem_heap_get_start_address(heap)), cmds[9]);
    EXPECT_EQ(vora_plbu_reg_write(0x104, _vora_mem_heap_get_end_address_of_first_block(heap)), cmds[10]);
    EXPECT_EQ(VORA_PLBU_CMD_END, cmds[11]);
    model().release_completions();
    _vora_frame_builder_wait_all(fb);
}

TEST_F(CommandStream, WithoutAHeapTheHeapRegistersAreZero)
{
    vora_frame_builder *fb = ready(VORA_FRAME_BUILDER_PROPS_NOT_ALLOCATE_HEAP);
    std::vector<u64> cmds = submit(fb, true);
    ASSERT_EQ(12u, cmds.size());
    // The two heap placeholders must be patched even without a heap, or 0xAAAADEAD and 0xBBBBDEAD
    // would reach the GPU as addresses. The commands stay in the list, so its length does not
    // change.
    EXPECT_EQ(0x1000010300000000ull, cmds[9]);
    EXPECT_EQ(0x1000010400000000ull, cmds[10]);
}

TEST_F(CommandStream, PlainFlushSavesAndTheNextJobRestores)
{
    vora_frame_builder *fb = ready();
    std::vector<u64> first = submit(fb, false);
    // The flush did not end the frame, so this use continues it with a new job, which has to load
    // what the first job stored.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    std::vector<u64> second = submit(fb, true);

    const vora_addr stack = _vora_mem_vora_addr_get(fb->iframes[0]->gp_context_stack, 0);
    // Eleven preamble commands, six register stores with the save-done command, and the end make
    // 19.
    ASSERT_EQ(11u + 7u + 1u, first.size());
    const u32 saved[6] = {0x103, 0x104, 0x107, 0x108, 0x105, 0x106};
    // Register saved[i] goes to byte 4 * i of the context stack: 0x103 to 0, 0x108 to 12 and 0x106
    // to 20. The loads must use the same offsets, or a register would come back with another one's
    // value.
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(vora_plbu_store_reg(saved[i], stack + 4 * i), first[11 + i]);
    EXPECT_EQ(VORA_PLBU_CMD_SAVE_DONE, first[17]);
    EXPECT_EQ(VORA_PLBU_CMD_END, first[18]);

    ASSERT_EQ(16u + 1u, second.size());
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[4], second[4]) << "the same tile pointers";
    EXPECT_EQ(vora_plbu_load_reg(0x103, stack), second[5]);
    EXPECT_EQ(vora_plbu_load_reg(0x106, stack + 20), second[14]);
    // The scissor is not among the six stored registers, so the resumed job sets it with a command
    // of its own. The end follows directly, which shows that a swap adds no stores.
    EXPECT_EQ(vora_plbu_scissor(0, 0, 63, 31), second[15]);
    EXPECT_EQ(VORA_PLBU_CMD_END, second[16]);

    /* The model ran the save: the stack holds the heap start the first job had. */
    u32 words[6];
    _vora_mem_read(words, fb->iframes[0]->gp_context_stack, 0, sizeof words);
    // The low word of command 9 is the value the first job wrote to 0x103, stored in slot 0. Slot
    // 3 belongs to 0x108, which the preamble set to 64.0f.
    EXPECT_EQ((u32)first[9], words[0]);
    EXPECT_EQ(vora_plbu_float_bits(64.0f), words[3]);
}

TEST_F(CommandStream, ScissorAndViewportEmitOnlyOnChange)
{
    vora_frame_builder *fb = ready();
    u64 buffer[8] = {};
    u32 index = 0;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_scissor(fb, 0, 0, 63, 31, buffer, &index, 8));
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_viewport(fb, 0.0f, 0.0f, 64.0f, 32.0f, buffer, &index, 8));
    EXPECT_EQ(0u, index) << "the full box at frame start emits nothing";
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_scissor(fb, 1, 2, 3, 4, buffer, &index, 8));
    ASSERT_EQ(1u, index);
    // Each argument has its own field. The low word is 1 << 30 | 4 << 15 | 2 = 0x40020002, and the
    // high word is 0x70000000 | 3 << 13 = 0x70006000.
    EXPECT_EQ(0x7000600040020002ull, buffer[0]);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_scissor(fb, 1, 2, 3, 4, buffer, &index, 8));
    EXPECT_EQ(1u, index);
    // Only the bottom edge differs, yet four commands are written, taking index from 1 to 5. The
    // write of 0x106, which carries the bottom edge, is the last.
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_viewport(fb, 0.0f, 0.0f, 64.0f, 31.5f, buffer, &index, 8));
    ASSERT_EQ(5u, index);
    EXPECT_EQ(vora_plbu_reg_write_float(0x106, 31.5f), buffer[4]);
    EXPECT_EQ(31.5f, current(fb)->vpbox.bottom);
    // With no buffer given, the command goes into the frame's own GP job, where the swap below
    // finds it.
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_scissor(fb, 63, 0, 63, 31, nullptr, nullptr, 0));
    // The edges are inclusive, so 63 is the last valid column of a 64 pixel wide output and 64 is
    // refused.
    EXPECT_CHECK_FAILS(_vora_frame_builder_scissor(fb, 0, 0, 64, 31, nullptr, nullptr, 0), "is not within the frame_builder");
    // Index is 5 and a changed viewport needs four entries, which would make 9 in a buffer of 8.
    EXPECT_CHECK_FAILS(_vora_frame_builder_viewport(fb, 1, 0, 64, 32, buffer, &index, 8), "plbu stream buffer overflow");

    /* The scissor went into the job: the swap runs it through the model. */
    std::vector<u64> cmds = submit(fb, true);
    // Eleven preamble commands, one scissor and the end. What was written to the caller's buffer
    // above is not among them.
    ASSERT_EQ(13u, cmds.size());
    EXPECT_EQ(vora_plbu_scissor(63, 0, 63, 31), cmds[11]);
}

TEST_F(CommandStream, QuadWritesEightCommands)
{
    vora_frame_builder *fb = ready();
    vora_gp_job_handle job = current(fb)->gp_job;
    // The job's mapping pointer advances as commands are written, so the old value marks the
    // quad's first command.
    u64 *before = job->plbu->mapping;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vorak3_draw_quad(fb, 0x40000040u, 0x40000080u));
    ASSERT_EQ(before + 8, job->plbu->mapping);
    // The first address loses its low six bits and lands in the high word: 0x40000040 >> 6 is
    // 0x1000001, times 4 is 0x4000004, which gives 0x84000004. The second address fills the low
    // word unchanged.
    EXPECT_EQ(0x8000000000000000ull | (((u64)(0x40000040u >> 6) << 2) << 32) | 0x40000080u, before[0]);
    EXPECT_EQ(vora_plbu_reg_write(0x10F, 0x3F800000u), before[3]);
    EXPECT_EQ(vora_plbu_reg_write(0x100, 0x40000040u), before[6]);
    EXPECT_EQ(0x002F000003000000ull, before[7]);
    // The quad's addresses are made-up numbers, so the frame is reset here and never flushed by
    // the test.
    _vora_frame_builder_reset(fb);
}

} // namespace
} // namespace fb_test
