// The PP job a flush builds: frame registers, write-back units, split count and fragment stack.
#include "frame_builder_support.h"
#include "shared/vk3_registers.h"

namespace fb_test {
namespace {

// Checks the register words that a flush hands to the PP, by reading back the job record the model
// received. The register tests set outputs, clear values or origin on a builder, then call
// render(), which uses, swaps and waits for one frame before it returns the newest job. Two
// further fixtures fix the number of PP cores, on which the split count and the fragment stack
// size depend. The stack tests work on the current frame between use and swap, because that is
// where the demand is recorded.
class Registers : public FrameBuilderTest {
protected:
    /* Swaps one cleared frame and returns the PP job record the model received. */
    _vora_uk_pp_start_job_s render(vora_frame_builder *fb)
    {
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        // The jobs are read only after the wait, when the frame has completed.
        _vora_frame_builder_wait_all(fb);
        auto jobs = pp_jobs();
        EXPECT_FALSE(jobs.empty());
        // EXPECT_FALSE does not stop the function, so an empty list returns a zeroed record
        // instead of calling back() on an empty vector.
        return jobs.empty() ? _vora_uk_pp_start_job_s() : jobs.back();
    }
};

TEST_F(Registers, TileBufferBitsFollowTheColourFormat)
{
    struct Case {
        // The expected word has four bits per channel: R5G6B5 gives 8, 5, 6, 5 from the top, so
        // the missing alpha still counts as 8 bits.
        vora_pixel_format format;
        u32 bits;
    } cases[] = {{VORA_PIXEL_FORMAT_R5G6B5, 0x8565}, {VORA_PIXEL_FORMAT_A8R8G8B8, 0x8888}};
    for (const Case &c : cases) {
        vora_frame_builder *fb = builder();
        _vora_frame_builder_set_output(fb, 0, color(32, 32, c.format), VORA_OUTPUT_COLOR);
        EXPECT_EQ(c.bits, render(fb).frame_registers[VK5_FRAME_REG_TILEBUFFER_BITS]);
        EXPECT_EQ(c.bits, fb->tilebuffer_color_format);
    }
}

TEST_F(Registers, ClearValuesAndCommonRegisters)
{
    vora_frame_builder *fb = builder();
    vora_surface *s = color(32, 32);
    _vora_frame_builder_set_output(fb, 0, s, VORA_OUTPUT_COLOR);
    // Channel values have 16 bits and the register keeps the top 8 of each, the first channel
    // lowest: 0xFFFF, 0x8000, 0, 0xFFFF become FF, 80, 00, FF, which reads as 0xFF0080FF.
    const u32 clear[4] = {0xFFFF, 0x8000, 0, 0xFFFF};
    for (u32 i = 0; i < 4; i++) _vora_frame_builder_set_clear_value(fb, 1u << i, clear[i]);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH, 0x123456);
    const _vora_uk_pp_start_job_s job = render(fb);
    // All four clear registers must hold the same colour.
    for (u32 r = VK3_FRAME_REG_ABGR_CLEAR_VALUE_0; r <= VK3_FRAME_REG_ABGR_CLEAR_VALUE_3; r++) {
        EXPECT_EQ(0xFF0080FFu, job.frame_registers[r]);
    }
    EXPECT_EQ(0x123456u, job.frame_registers[VK3_FRAME_REG_Z_CLEAR_VALUE]);
    EXPECT_EQ(0u, job.frame_registers[VK3_FRAME_REG_REND_LIST_ADDR]);
    EXPECT_EQ(_vora_mem_vora_addr_get(fb->dummy_rsw_mem, 0), job.frame_registers[VK3_FRAME_REG_REND_RSW_BASE]);
    EXPECT_EQ(2u, job.frame_registers[VK3_FRAME_REG_FEATURE_ENABLE]);
    EXPECT_EQ(0x10Cu, job.frame_registers[VK5_FRAME_REG_SCALING_CONFIG]);
    EXPECT_EQ(1u, job.frame_registers[VK3_FRAME_REG_ORIGIN_OFFSET_Y]);
    EXPECT_EQ(0x77u, job.frame_registers[VK3_FRAME_REG_SUBPIXEL_SPECIFIER]);
    EXPECT_EQ(fb->identifier, job.frame_builder_id);
    /* The bin grid goes to the kernel as the DLBU words. */
    const vora_tilelist *t = fb->iframes[0]->tilelists;
    EXPECT_EQ(_vora_mem_vora_addr_get(t->slave_tile_list_mem, 0), job.dlbu_registers[0]);
    // 32x32 pixels are 2x2 tiles of 16, and each half of the word holds its count less one.
    EXPECT_EQ(1u | (1u << 16), job.dlbu_registers[1]);
    EXPECT_EQ(2u << 28, job.dlbu_registers[2]);
    /* The model wrote the clear colour. */
    u32 pixel = 0;
    // Reads the last pixel, row 31 and column 31 at 4 bytes each. The surface is ARGB while the
    // register is ABGR, so red and blue trade places: 0xFF0080FF is stored as 0xFFFF8000.
    _vora_mem_read(&pixel, s->mem_ref->vora_memory, s->mem_offset + 31 * s->format.pitch + 31 * 4, 4);
    EXPECT_EQ(0xFFFF8000u, pixel);
}

TEST_F(Registers, OutputsTakeWriteBackUnitsInSlotOrder)
{
    vora_frame_builder *fb = builder();
    vora_surface *a = color(100, 60);
    vora_surface *b = color(100, 60, VORA_PIXEL_FORMAT_R5G6B5);
    _vora_frame_builder_set_output(fb, 0, a, VORA_OUTPUT_COLOR);
    // Slot 1 stays empty, yet slot 2 gets the second write-back unit: units are handed out without
    // gaps, and the third one stays off with a zero first register.
    _vora_frame_builder_set_output(fb, 2, b, VORA_OUTPUT_COLOR);
    const _vora_uk_pp_start_job_s job = render(fb);
    EXPECT_EQ(_vora_mem_vora_addr_get(a->mem_ref->vora_memory, a->mem_offset), job.wb0_registers[1]);
    EXPECT_EQ(_vora_mem_vora_addr_get(b->mem_ref->vora_memory, b->mem_offset), job.wb1_registers[1]);
    EXPECT_EQ(2u, job.wb1_registers[0]);
    EXPECT_EQ((u32)VORA_PIXEL_FORMAT_R5G6B5, job.wb1_registers[2]);
    EXPECT_EQ(0u, job.wb2_registers[0]);
    EXPECT_EQ(a->format.pitch / 8u, job.wb0_registers[5]) << "linear scanline in 8-byte units";
    EXPECT_EQ((u32)VK3_WBx_TARGET_FLAGS_BOUNDING_BOX_ENABLE, job.wb0_registers[6]);
    // The bounding box holds the last pixel included, so 100x60 gives 99 and 59.
    EXPECT_EQ(99u, job.frame_registers[VK3_FRAME_REG_BOUNDING_BOX_LEFT_RIGHT]);
    EXPECT_EQ(59u, job.frame_registers[VK3_FRAME_REG_BOUNDING_BOX_BOTTOM]);
    EXPECT_EQ(0x8888u, job.frame_registers[VK5_FRAME_REG_TILEBUFFER_BITS]) << "first colour output decides";

    vora_frame_builder *blocks = builder();
    _vora_frame_builder_set_output(blocks, 0,
                                   surface(color_spec(64, 64, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS)),
                                   VORA_OUTPUT_COLOR);
    // A block-interleaved surface counts its stride in 16-pixel blocks, 64 / 16 = 4, not in 8-byte
    // units.
    EXPECT_EQ(4u, render(blocks).wb0_registers[5]);
}

TEST_F(Registers, LowerLeftOrigin)
{
    vora_frame_builder *fb = builder(1, VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT);
    _vora_frame_builder_set_output(fb, 0, color(64, 480), VORA_OUTPUT_COLOR);
    // Whatever the render prints to stderr is captured and dropped; only the register words are
    // judged.
    testing::internal::CaptureStderr();
    const _vora_uk_pp_start_job_s job = render(fb);
    testing::internal::GetCapturedStderr();
    // With the origin at the lower left the offset depends on the height: 2 * 480 - 1 = 959, where
    // an upper-left frame has 1.
    EXPECT_EQ(959u, job.frame_registers[VK3_FRAME_REG_ORIGIN_OFFSET_Y]);
    EXPECT_EQ(0xC0Cu, job.frame_registers[VK5_FRAME_REG_SCALING_CONFIG]);
    EXPECT_EQ(1u, job.frame_registers[VK3_FRAME_REG_TIEBREAK_MODE]);
    EXPECT_EQ(0x22u, job.frame_registers[VK3_FRAME_REG_FEATURE_ENABLE]);
    (void)_vora_frame_builder_get_framebuilder_completion_status(fb);
}

TEST_F(Registers, SuspiciousValuesPrint)
{
    // The check only prints. 0x1004 leaves 4 in its low three bits, each digit of 0x9999 is above
    // 8 and gets its own line from the top down, and 30 is not a known register.
    testing::internal::CaptureStdout();
    _vora_error_check_frame_reg(VK3_FRAME_REG_FS_STACK_ADDR, 0x1004);
    _vora_error_check_frame_reg(VK5_FRAME_REG_TILEBUFFER_BITS, 0x9999);
    _vora_error_check_frame_reg(30, 1);
    EXPECT_EQ("vk3_frame_reg_write : FS_STACK_ADDR bits 2:0 are not 0. got 0x1004\n"
              "vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 15:12 are not <= 8. got 0x9999\n"
              "vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 11:8 are not <= 8. got 0x9999\n"
              "vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 7:4 are not <= 8. got 0x9999\n"
              "vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 0:3 are not <= 8. got 0x9999\n"
              "vk3_frame_reg_write : invalid frame register: 0x1e\n",
              testing::internal::GetCapturedStdout());
}

class FourCores : public FrameBuilderTest {
protected:
    void configure() override { model().set_pp_cores(4); }
};

TEST_F(FourCores, SplitSuggestion)
{
    // A 16x16 frame is a single tile, which cannot be shared out, so four cores still give one
    // split.
    EXPECT_EQ(1u, suggest_pp_split_count(16, 16));
    EXPECT_EQ(4u, suggest_pp_split_count(100, 20));
    EXPECT_EQ(4u, suggest_pp_split_count(1920, 1080));
    vora_frame_builder *fb = builder();
    EXPECT_EQ(4u, fb->curr_pp_split_count);
    _vora_frame_builder_set_split_count(fb, 2);
    EXPECT_EQ(2u, fb->curr_pp_split_count);
    EXPECT_CHECK_FAILS(_vora_frame_builder_set_split_count(fb, 9), "split_cnt out of range");
}

class TwoCores : public FrameBuilderTest {
protected:
    void configure() override { model().set_pp_cores(2); }
};

TEST_F(TwoCores, FragmentStackSizeAndReuse)
{
    vora_frame_builder *fb = builder();
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    vora_fs_stack *st = &current(fb)->fs_stack;
    _vora_frame_builder_update_fragment_stack(fb, 2, 5);
    EXPECT_EQ(2u, st->start);
    // The calls pass the start and the whole size; grow is the difference, 5 - 2 = 3.
    EXPECT_EQ(3u, st->grow);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _fragment_stack_alloc(fb));
    // Both cores need their own stack in the one block: (2 + 3) * 1024 bytes * 2 cores = 10240.
    EXPECT_EQ(10240u, _vora_mem_size_get(st->fs_stack_mem));

    // Both blocks can hold the 10240 bytes needed. 12288 is close enough to be reused, while
    // 24576, more than twice the need, is replaced.
    struct Case {
        u32 size;
        bool kept;
    } cases[] = {{12288, true}, {24576, false}};
    for (const Case &c : cases) {
        vora_mem_handle block = _vora_mem_alloc(ctx_, c.size, 64, VORA_PP_READ | VORA_PP_WRITE);
        _vora_mem_free(st->fs_stack_mem);
        st->fs_stack_mem = block;
        ASSERT_EQ(VORA_ERR_NO_ERROR, _fragment_stack_alloc(fb));
        EXPECT_EQ(c.kept, st->fs_stack_mem == block) << c.size;
    }

    /* A stack size below the start adds no growth (it used to wrap to a huge grow). */
    _vora_frame_builder_update_fragment_stack(fb, 4, 1);
    EXPECT_EQ(4u, st->start);
    // The earlier grow of 3 survives, so demands accumulate over a frame's calls instead of
    // replacing each other.
    EXPECT_EQ(3u, st->grow);
    /* A demand whose byte size leaves 32 bits is out of memory, not a wrapped small block. */
    _vora_frame_builder_update_fragment_stack(fb, 0x200000, 0x200000);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _fragment_stack_alloc(fb));
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_frame_builder_swap(fb));
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state) << "a failed flush resets the frame";
    // The reset clears the recorded demand too, so the oversized start does not carry over into
    // the next use of the frame.
    EXPECT_EQ(0u, current(fb)->fs_stack.start);
}

TEST_F(TwoCores, PerCoreStackAddresses)
{
    vora_frame_builder *fb = builder();
    _vora_frame_builder_set_output(fb, 0, color(64, 64), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    _vora_frame_builder_update_fragment_stack(fb, 2, 5);
    model().hold_completions();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    // The release must come before the wait, which depends on the completions held back during the
    // swap.
    model().release_completions();
    _vora_frame_builder_wait_all(fb);
    auto jobs = pp_jobs();
    ASSERT_EQ(1u, jobs.size());
    // The start sits in the upper half and the whole size, start plus grow, in the lower:
    // 0x00020005.
    EXPECT_EQ((2u << 16) | 5u, jobs[0].frame_registers[VK3_FRAME_REG_FS_STACK_SIZE_AND_INIT_VAL]);
    // The first core takes its address from the frame register and the second from the extra
    // array, one stack of 5120 bytes further on.
    EXPECT_EQ(jobs[0].frame_registers[VK3_FRAME_REG_FS_STACK_ADDR] + 5u * 1024u, jobs[0].frame_registers_addr_stack[0]);
}

} // namespace
} // namespace fb_test
