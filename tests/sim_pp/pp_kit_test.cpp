// The base-driver PP job test kit on a base context over the device model, whose pixel processor
// renders the kit's jobs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/os/linux/vora_uku.h"
#include "base/vora_uku_records.h"
#include "base/vora_sync.h"
#include "pp_job/base_test_pp_util_k3.h"
#include "sim/kernel/sim_kernel.h"
#include "sim/pp/pp_job.h"

namespace {

// Drives the PP job test kit through a base context whose device calls reach an in-process kernel
// model instead of a driver, so the kit's memory, job registers and rendered pixels can be read
// back and compared. The fixture puts the model's device table in place before it creates the
// context, and TearDown undoes this in reverse. A test stores its kit in the fixture, which then
// frees it before the context. Failures the kit reports do not reach gtest: they collect in a
// private suite's result set, and a test has to look at them through failures().
vora_sim::Kernel &model() { return vora_sim::Kernel::instance(); }

/* A base context over a fresh model that renders PP jobs, and a framework suite that collects
 * the kit's failures. */
class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = _vora_uku_set_device_table(vora_sim::kernel_device_table());
        model().reset();
        // Comes after the reset and is repeated for each test, so an executor installed by one
        // test, as in JobRegistersFollowTheTable, does not carry over to the next.
        vora_sim::pp::install_pp_model();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
        ASSERT_EQ(MEM_OK, _test_mempool_init(&pool_, 1024));
        results_ = create_result_set(&pool_);
        ASSERT_NE(nullptr, results_);
        suite_ = create_suite(&pool_, "kit", nullptr, nullptr, results_);
        ASSERT_NE(nullptr, suite_);
        add_test(suite_, "kit", [](suite *) {});
        // The suite is never run by its framework, so the current test, which has an empty body,
        // is set by hand before the kit's checks are called with this suite.
        suite_->this_test = suite_->first_test;
    }
    void TearDown() override
    {
        // gtest calls TearDown even when an ASSERT in SetUp fails, so these handles may still be
        // null. The check on the kit matters most, because freeing a null kit aborts the process.
        // The result set goes before the pool it was allocated from.
        if (kit_ != nullptr) pp_test_framework_context_free(kit_);
        if (ctx_ != nullptr) _vora_base_context_destroy(ctx_);
        if (results_ != nullptr) remove_result_set(results_);
        _test_mempool_destroy(&pool_);
        model().reset();
        _vora_uku_set_device_table(previous_);
    }

    /* Messages the kit recorded, in order. */
    std::vector<std::string> failures() const
    {
        std::vector<std::string> out;
        for (result *r = results_->first_result; r != nullptr; r = r->next_result) out.push_back(r->message);
        return out;
    }

    // The offset is in bytes but the count is in 32-bit words: offset 64 with count 16 reads
    // render state 1.
    std::vector<u32> read_words(vora_mem_handle mem, u32 offset, u32 count)
    {
        std::vector<u32> words(count);
        _vora_mem_read(words.data(), mem, offset, count * 4u);
        return words;
    }

    // A frame buffer is 16x16 pixels of 16 bits, 512 bytes, and the buffers lie back to back in
    // one allocation, so buffer 13 starts at byte 6656.
    std::vector<u16> frame_buffer(u32 index)
    {
        std::vector<u16> fb(256);
        _vora_mem_read(fb.data(), kit_->framebuffer, index * 512u, 512);
        return fb;
    }

    /* Starts the kit's job for one frame buffer and waits for it; returns its status. */
    vora_job_completion_status run_job(u32 index)
    {
        vora_pp_job_handle job = pp_test_framework_job_create(ctx_, kit_, index);
        EXPECT_NE(nullptr, job);
        if (job == nullptr) return VORA_JOB_STATUS_END_UNKNOWN_ERR;
        vora_base_wait_handle wait = _vora_pp_job_get_wait_handle(job);
        // Reset for each run, so a callback that never comes cannot leave the success of an
        // earlier job to be returned. Wait handle and callback are both set up before the start,
        // so a job that finishes at once is not missed.
        status_ = VORA_JOB_STATUS_END_UNKNOWN_ERR;
        _vora_pp_job_set_callback(
            job,
            [](vora_base_ctx_handle, void *param, vora_job_completion_status status, vora_pp_job_handle) {
                *static_cast<vora_job_completion_status *>(param) = status;
            },
            &status_);
        _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
        _vora_wait_on_handle(wait);
        // Relies on the callback having run by the time the wait ends.
        return status_;
    }

    vora_base_ctx_handle ctx_ = nullptr;
    pp_test_framework_handle kit_ = nullptr;
    mempool pool_;
    result_set *results_ = nullptr;
    suite *suite_ = nullptr;
    vora_job_completion_status status_ = VORA_JOB_STATUS_END_UNKNOWN_ERR;

private:
    const _vora_uku_device_table *previous_ = nullptr;
};

TEST_F(KitTest, OneBufferOnePolygonKitHoldsTheSpecifiedWords)
{
    kit_ = pp_test_framework_context_allocate(suite_, ctx_, 1, 1, PPTF_SHADER_SIMPLE);
    ASSERT_NE(nullptr, kit_);
    // The middle pair is the triangle: 0x00020000 holds vertex 0 and, from bit 17, vertex 1;
    // 0x00080008 holds render state 1 from bit 19 and vertex 2 from bit 2. The tile command comes
    // before it and the end of the list after it.
    EXPECT_EQ((std::vector<u32>{0, 0xB8000000, 0x00020000, 0x00080008, 0, 0xBC000000}), read_words(kit_->polygon_list, 0, 6));
    // The fill value differs from both the triangle and the background colour, so an undrawn
    // buffer cannot pass for a rendered one.
    EXPECT_EQ(std::vector<u16>(256, 0x1F1F), frame_buffer(0));
    EXPECT_EQ(0x001F, kit_->triangle_color);
    EXPECT_EQ(0x07E0, kit_->background_color);

    u32 dummy_addr = _vora_mem_vora_addr_get(kit_->dummy_shader, 0);
    u32 color_addr = _vora_mem_vora_addr_get(kit_->color_shader, 0);
    std::vector<u32> dummy(16, 0), drawing(16, 0);
    dummy[8] = 0x0000F000;
    // The low five bits hold the length of the shader's first instruction, 5 words here, and share
    // the word with the address. That works because shader addresses are multiples of 64, which is
    // checked below.
    dummy[9] = dummy_addr | 5u;
    const u32 drawing_words[] = {0, 0, 0xF03B1AD2, 0x0000000E, 0xFFFF0000, 0xFF000007, 0xFF000007, 0x0000FFFF, 0x0000F007};
    for (u32 w = 0; w < 9; ++w) drawing[w] = drawing_words[w];
    drawing[9] = color_addr | 5u;
    EXPECT_EQ(dummy, read_words(kit_->rsw_list, 0, 16));
    EXPECT_EQ(drawing, read_words(kit_->rsw_list, 64, 16));
    EXPECT_EQ(0u, dummy_addr & 63u);
    EXPECT_EQ(0u, color_addr & 63u);

    int triangle0 = 0, triangle11 = 0;
    for (u32 p = 0; p < 256; ++p) {
        triangle0 += kit_->fb_correct[0][p] == kit_->triangle_color;
        triangle11 += kit_->fb_correct[11][p] == kit_->triangle_color;
        // The top row and the left column stay background in all twelve images.
        if (p < 16 || p % 16 == 0) {
            for (int i = 0; i < 12; ++i) EXPECT_EQ(0x07E0, kit_->fb_correct[i][p]) << "image " << i << " pixel " << p;
        }
    }
    EXPECT_EQ(91, triangle0);
    EXPECT_EQ(3, triangle11);
    // With the count of 3 above, these three positions fix image 11 completely.
    EXPECT_EQ(kit_->triangle_color, kit_->fb_correct[11][1 * 16 + 1]);
    EXPECT_EQ(kit_->triangle_color, kit_->fb_correct[11][1 * 16 + 2]);
    EXPECT_EQ(kit_->triangle_color, kit_->fb_correct[11][2 * 16 + 1]);
}

TEST_F(KitTest, JobsRenderTheReferenceImages)
{
    struct Case {
        pp_test_framework_shader shader;
        u32 buffers, index, length;
        u16 color;
    } cases[] = {
        {PPTF_SHADER_SIMPLE, 1, 0, 5, 0x001F},
        {PPTF_SHADER_HEAVY, 1, 0, 6, 0xFFE0},
        /* Frame buffer 13 of 14 draws vertex array 1 and compares with reference image 1. */
        {PPTF_SHADER_SIMPLE, 14, 13, 5, 0x001F},
    };
    for (const Case &c : cases) {
        kit_ = pp_test_framework_context_allocate(suite_, ctx_, c.buffers, 3, c.shader);
        ASSERT_NE(nullptr, kit_);
        EXPECT_EQ(c.color, kit_->triangle_color);
        // Byte 64 + 36 is word 9 of render state 1, whose low five bits give the first
        // instruction's length: 5 for the simple shader, 6 for the heavy one.
        EXPECT_EQ(c.length, read_words(kit_->rsw_list, 64 + 36, 1)[0] & 0x1Fu);
        EXPECT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), static_cast<u32>(run_job(c.index)));
        pp_test_framework_check_job_result(suite_, kit_, c.index);
        // Repeats the kit's own check independently. There are 12 reference images, so buffer 13
        // uses image 13 % 12 = 1.
        EXPECT_EQ(std::vector<u16>(kit_->fb_correct[c.index % 12], kit_->fb_correct[c.index % 12] + 256), frame_buffer(c.index));
        if (c.index > 0) {
            // The preceding buffer must still hold its fill, which shows that the job did not
            // write into it.
            EXPECT_EQ(std::vector<u16>(256, 0x1F1F), frame_buffer(c.index - 1));
        }
        pp_test_framework_context_free(kit_);
        // Cleared so that TearDown does not free the same kit again.
        kit_ = nullptr;
    }
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures().empty()) << failures().front();
}

TEST_F(KitTest, JobRegistersFollowTheTable)
{
    kit_ = pp_test_framework_context_allocate(suite_, ctx_, 14, 1, PPTF_SHADER_SIMPLE);
    ASSERT_NE(nullptr, kit_);
    _vora_uk_pp_start_job_s seen;
    std::memset(&seen, 0, sizeof seen);
    // Takes the place of the renderer: it keeps a copy of the start request and reports success
    // without drawing. run_job waits for the job, so the copy is complete before it is read.
    model().set_pp_executor([&seen](const _vora_uk_pp_start_job_s &job) {
        seen = job;
        return static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS);
    });
    ASSERT_EQ(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), static_cast<u32>(run_job(13)));

    const u32 clear = 0xFF00FF00u;
    const u32 frame[10] = {_vora_mem_vora_addr_get(kit_->polygon_list, 0),
                           _vora_mem_vora_addr_get(kit_->rsw_list, 0),
                           _vora_mem_vora_addr_get(kit_->vdb_list[1], 0),
                           24, 0xFFFFFFFFu, 0, clear, clear, clear, clear};
    const u32 wb0[12] = {2, _vora_mem_vora_addr_get(kit_->framebuffer, 0) + 13u * 512u, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<u32>(frame, frame + 10), std::vector<u32>(seen.frame_registers, seen.frame_registers + 10));
    EXPECT_EQ(std::vector<u32>(wb0, wb0 + 12), std::vector<u32>(seen.wb0_registers, seen.wb0_registers + 12));
    EXPECT_EQ(1u, seen.num_cores);
}

TEST_F(KitTest, WrongFrameBuffersFailTheCheck)
{
    kit_ = pp_test_framework_context_allocate(suite_, ctx_, 2, 1, PPTF_SHADER_SIMPLE);
    ASSERT_NE(nullptr, kit_);
    pp_test_framework_check_job_result(suite_, kit_, 0);
    pp_test_framework_clear_job_result(suite_, kit_, 1);
    EXPECT_EQ(std::vector<u16>(256, 0), frame_buffer(1));
    pp_test_framework_check_job_result(suite_, kit_, 1);

    /* A start the kernel refuses leaves the fill bytes in place. */
    model().inject_errno(VORA_IOC_PP_START_JOB, EINVAL);
    // run_job returns here only because the wait also ends for a job whose start was refused.
    EXPECT_NE(static_cast<u32>(VORA_JOB_STATUS_END_SUCCESS), static_cast<u32>(run_job(0)));
    pp_test_framework_check_job_result(suite_, kit_, 0);
    // One message per failed check: buffer 0 never drawn, buffer 1 cleared to zero, and buffer 0
    // again after the refused start.
    EXPECT_EQ(std::vector<std::string>(3, "Data written to framebuffer is wrong"), failures());
}

TEST_F(KitTest, ImpossibleSizesGiveNoKit)
{
    EXPECT_EQ(nullptr, pp_test_framework_context_allocate(suite_, ctx_, 0, 1, PPTF_SHADER_SIMPLE));
    // At 512 bytes a buffer, 0x00800001 buffers need 0x100000200 bytes, which wraps to 512 in 32
    // bits. On the next line, 0x20000000 triangles of 8 bytes wrap to 0.
    EXPECT_EQ(nullptr, pp_test_framework_context_allocate(suite_, ctx_, 0x00800001u, 1, PPTF_SHADER_SIMPLE));
    EXPECT_EQ(nullptr, pp_test_framework_context_allocate(suite_, ctx_, 1, 0x20000000u, PPTF_SHADER_SIMPLE));
}

using KitDeathTest = KitTest;

TEST_F(KitDeathTest, IndexAndHandleChecks)
{
    /* The model's threads are running: re-execute the test binary for each check. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kit_ = pp_test_framework_context_allocate(suite_, ctx_, 1, 1, PPTF_SHADER_SIMPLE);
    ASSERT_NE(nullptr, kit_);
    // EXPECT_DEATH matches stderr only, so the child first points its stdout there to have
    // messages from either stream count. Index 1 is the first one out of range for a kit with one
    // buffer.
    EXPECT_DEATH((dup2(2, 1), pp_test_framework_job_create(ctx_, kit_, 1)), "Error");
    EXPECT_DEATH((dup2(2, 1), pp_test_framework_check_job_result(suite_, kit_, 1)), "Error");
    EXPECT_DEATH((dup2(2, 1), pp_test_framework_clear_job_result(suite_, kit_, 5)), "Error");
    EXPECT_DEATH((dup2(2, 1), pp_test_framework_context_free(nullptr)), "Null pointer pptf");
    EXPECT_DEATH((dup2(2, 1), pp_test_framework_context_allocate(suite_, ctx_, 1, 1, static_cast<pp_test_framework_shader>(2))),
                 "Error");
}

} // namespace
