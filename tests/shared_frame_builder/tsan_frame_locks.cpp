// The client's view of a frame that the notification thread finishes and the cleanup worker
// resets: queries of the current frame right after a swap, and deferred callbacks added to a
// frame that is still rendering.
#include <atomic>
#include <thread>

#include "frame_builder_support.h"

namespace fb_test {
namespace {

class FrameLockThreads : public FrameBuilderTest {};

/* EGL asks whether the current frame is modified at every swap; after a swap of a one-frame ring
 * (or when the ring wraps) that frame is still being finished and reset on other threads. */
TEST_F(FrameLockThreads, QueriesOfTheCurrentFrameWhileItIsFinished)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    for (int f = 0; f < 20; f++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        for (int i = 0; i < 2000 && VORA_TRUE == _vora_frame_builder_is_modified(fb); i++) {
            (void)_vora_frame_builder_incremental_rendering_requested(fb);
            std::this_thread::yield();
        }
        _vora_frame_builder_wait_all(fb);
    }
}

std::atomic<int> callbacks_run{0};
void count_run(vora_frame_cb_param) { callbacks_run++; }

/* A callback may be added to a rendering frame under its mutex; it must run exactly once, when
 * the frame is reset, also when that reset is already under way on the cleanup worker. */
TEST_F(FrameLockThreads, CallbackAddedUnderTheMutexWhileTheFrameFinishes)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    vora_internal_frame *frame = current(fb);
    int added = 0;
    callbacks_run = 0;
    for (int f = 0; f < 30; f++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        /* A few hundred, a yield apart: enough to meet the reset, which runs while they come in. */
        for (int i = 0; i < 400; i++) {
            _vora_sys_mutex_lock(frame->mutex);
            const bool reset_done = FRAME_UNMODIFIED == frame->state;
            if (!reset_done) {
                EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_add_callback(frame, count_run, 0));
                added++;
            }
            _vora_sys_mutex_unlock(frame->mutex);
            if (reset_done) break;
            std::this_thread::yield();
        }
        _vora_frame_builder_wait_all(fb);
    }
    /* Callbacks added after a reset had run the list run at the next reset, the last at the free. */
    free_builder(fb);
    EXPECT_EQ(added, callbacks_run.load());
}

} // namespace
} // namespace fb_test
