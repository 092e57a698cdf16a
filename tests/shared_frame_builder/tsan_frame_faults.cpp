// One surface rendered by two frame builders and sampled (read dependencies and a readback) by a
// third, each on its own thread: a renderer's copy on write replaces the surface's memory and
// dependency resource while the others record their reads and writes of it. Also the frame
// dumps of such renderers, and completion statuses stored while the client reads them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/vora_settings.h"
#include "frame_builder_support.h"
#include "shared/vora_fbdump.h"

namespace fb_test {
namespace {

class FrameFaultThreads : public FrameBuilderTest {};

/* Every window frame is dumped. */
class FrameDumpThreads : public FrameBuilderTest {
protected:
    void configure() override
    {
        model().set_setting(VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED, 1);
        model().set_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES, 1);
    }
};

TEST_F(FrameFaultThreads, ReadsAndWritesDuringCopyOnWrite)
{
    vora_surface *shared = color(32, 32);
    vora_frame_builder *renderers[2] = {builder(2), builder(2)};
    vora_frame_builder *sampler = builder(2);
    for (vora_frame_builder *fb : renderers) _vora_frame_builder_set_output(fb, 0, shared, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(sampler, 0, color(32, 32), VORA_OUTPUT_COLOR);
    std::atomic<int> rendering{2};
    auto render = [&](vora_frame_builder *fb) {
        for (int f = 0; f < 150; f++) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
            EXPECT_EQ(VORA_ERR_NO_ERROR, f % 2 ? _vora_frame_builder_flush(fb) : _vora_frame_builder_swap(fb));
        }
        _vora_frame_builder_wait_all(fb);
        rendering--;
    };
    std::thread a(render, renderers[0]);
    std::thread b(render, renderers[1]);
    /* Many reads per frame keep the sampler's reads unflushed while the renderers connect. */
    std::thread sample([&] {
        while (rendering > 0) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(sampler));
            for (int i = 0; i < 50; i++)
                EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(sampler, shared));
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_readback(sampler, shared, VORA_OUTPUT_COLOR, 0, 0, 32, 32));
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(sampler));
        }
        _vora_frame_builder_wait_all(sampler);
    });
    a.join();
    b.join();
    sample.join();
}

/* A read dependency is recorded while another thread holds the dependency system's mutex and
 * copies the surface on write there, which frees the surface's old resource (no job uses it). The
 * recording must connect to the resource the surface has once it gets the mutex, not to one it read
 * before waiting. */
struct CopyWhileConnecting {
    vora_surface *surface;
    std::atomic<bool> holding{false};
};

void copy_on_write_under_the_ds_mutex(vora_base_ctx_handle, void *owner, vora_ds_error)
{
    CopyWhileConnecting *state = (CopyWhileConnecting *)owner;
    state->holding = true;
    /* Not a timing condition: the recording below either waits for the mutex all along or reads
     * the resource first; waiting long makes the second case certain for a recording that does. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _vora_surface_access_lock(state->surface);
    EXPECT_NE(nullptr, _vora_surface_clear_dependencies(state->surface, nullptr));
    _vora_surface_access_unlock(state->surface);
}

TEST_F(FrameFaultThreads, ReadRecordedWhileACopyOnWriteFreesTheOldResource)
{
    for (int round = 0; round < 3; round++) {
        CopyWhileConnecting state;
        state.surface = color(16, 16);
        vora_frame_builder *reader = builder(1);
        _vora_frame_builder_set_output(reader, 0, color(16, 16), VORA_OUTPUT_COLOR);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(reader));
        vora_ds_consumer_handle holder = vora_ds_consumer_allocate(ctx_, &state, copy_on_write_under_the_ds_mutex, nullptr);
        ASSERT_NE(nullptr, holder);
        std::thread recording([&] {
            while (!state.holding) std::this_thread::yield();
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(reader, state.surface));
        });
        /* Nothing to wait for: activated at once, the callback holding the mutex. */
        vora_ds_consumer_flush(holder);
        recording.join();
        vora_ds_consumer_release_all_connections(holder);
        vora_ds_consumer_free(holder);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(reader));
        _vora_frame_builder_wait_all(reader);
    }
}

/* A flush right after a swap of a one-frame ring counts itself in the frame that the cleanup
 * worker is about to reset. */
TEST_F(FrameFaultThreads, FlushCountedWhileTheFrameIsReset)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    for (int f = 0; f < 40; f++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        /* Let the frame finish, so that its reset runs about now. */
        std::this_thread::sleep_for(std::chrono::milliseconds(f % 4));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    }
    _vora_frame_builder_wait_all(fb);
}

/* A window frame sets up its dump of a surface that another frame builder copies on write at the
 * same time (the copy replaces the surface's memory under its access lock). */
TEST_F(FrameDumpThreads, DumpTakesTheMemoryWhileAnotherFrameCopiesOnWrite)
{
    vora_surface *shared = color(32, 32);
    vora_frame_builder *window = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    _vora_frame_builder_set_output(window, 0, shared, VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(window));
    const int rounds = 500;
    std::thread copier([shared] {
        for (int i = 0; i < rounds; i++) {
            _vora_surface_access_lock(shared);
            EXPECT_NE(nullptr, _vora_surface_clear_dependencies(shared, nullptr));
            _vora_surface_access_unlock(shared);
        }
    });
    for (int i = 0; i < rounds; i++) EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_fbdump_setup_callbacks(window));
    copier.join();
    /* Each dump holds the memory it was set up with until the frame's reset writes it. */
    const int dumps = current(window)->callback_list_size;
    EXPECT_EQ(rounds, dumps);
    _vora_frame_builder_reset(window);
}

/* A completion stores a failure while the client reads and clears the statuses: every failure is
 * either reported once or overwritten by a later one before any read, never lost in between. The
 * writer stores each status with one exchange, as the completions do, and learns what it replaced. */
TEST_F(FrameFaultThreads, FailureStoredDuringTheStatusQueryIsNotLost)
{
    vora_frame_builder *fb = builder(1);
    vora_internal_frame *frame = current(fb);
    const u32 count = 200000;
    std::vector<u32> overwritten, reported;
    std::atomic<bool> writing{true};
    std::thread completions([&] {
        for (u32 i = 1; i <= count; i++) {
            const u32 old = __atomic_exchange_n(&frame->completion_status.u.val, 0x80000000u | i, __ATOMIC_SEQ_CST);
            if (old != VORA_JOB_STATUS_END_SUCCESS) overwritten.push_back(old);
        }
        writing = false;
    });
    while (writing) {
        const u32 status = (u32)_vora_frame_builder_get_framebuilder_completion_status(fb);
        if (status != VORA_JOB_STATUS_END_SUCCESS) reported.push_back(status);
    }
    completions.join();
    const u32 last = (u32)_vora_frame_builder_get_framebuilder_completion_status(fb);
    if (last != VORA_JOB_STATUS_END_SUCCESS) reported.push_back(last);

    std::vector<u32> all(overwritten);
    all.insert(all.end(), reported.begin(), reported.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(count, all.size()) << "a status was lost or reported twice";
    for (u32 i = 0; i < count; i++) ASSERT_EQ(0x80000000u | (i + 1u), all[i]);
}

} // namespace
} // namespace fb_test
