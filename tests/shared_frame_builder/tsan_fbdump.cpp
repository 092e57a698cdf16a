// The frame-dump counter shared by window frame builders flushing on several threads.
#include <atomic>
#include <thread>

#include "base/vora_settings.h"
#include "frame_builder_support.h"
#include "shared/vora_fbdump.h"

namespace fb_test {
namespace {

// Sets a capture interval of four frames, then lets four threads, each with its own window
// builder, ask the shared counter whether to dump.
class FbDumpThreads : public FrameBuilderTest {
protected:
    void configure() override { model().set_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES, 4); }
};

TEST_F(FbDumpThreads, CounterCountsEveryWindowFrameOnce)
{
    vora_frame_builder *fbs[4];
    for (auto &fb : fbs) fb = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    /* Start right after a capture. */
    int tries = 0;
    // Four calls cover a whole interval, so the bound ends the loop even if no capture comes.
    while (!_vora_fbdump_is_requested(fbs[0]) && ++tries < 4) {
    }
    const int per_thread = 2000;
    std::atomic<int> captures{0};
    std::vector<std::thread> threads;
    for (auto *fb : fbs) {
        threads.emplace_back([fb, &captures] {
            for (int i = 0; i < per_thread; i++)
                if (_vora_fbdump_is_requested(fb)) captures.fetch_add(1, std::memory_order_relaxed);
        });
    }
    for (auto &t : threads) t.join();
    // 8000 calls at one capture in four make 2000; an increment lost between threads would lower
    // the total.
    EXPECT_EQ(4 * per_thread / 4, captures.load());
}

} // namespace
} // namespace fb_test
