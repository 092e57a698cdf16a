// The road of a frame on the device model: flush and swap, GP and PP jobs in dependency order,
// completion, frame order within a ring, failures and the tile-heap review.
#include <errno.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "base/common/base_common_context.h"
#include "frame_builder_support.h"

namespace fb_test {
namespace {

/* Executors that log what the model runs around the real PLBU and PP models. */
struct ExecLog {
    struct Entry {
        // Each tag is three characters plus its terminator, so all four bytes are in use and
        // readers compare only the first three.
        char what[4]; /* "GP<", "GP>", "PP<", "PP>" */
        u32 flush_id;
        u32 status;
    };
    std::mutex m;
    std::vector<Entry> entries;
    void add(const char *what, u32 flush_id, u32 status)
    {
        // The test body takes the same mutex when it walks the entries, so a push_back that moves
        // the vector's storage cannot overlap a read.
        std::lock_guard<std::mutex> lk(m);
        Entry e;
        // Copies exactly four bytes whatever the tag, so a caller must pass three characters; a
        // shorter literal would be read past its end.
        memcpy(e.what, what, 4);
        e.flush_id = flush_id;
        e.status = status;
        entries.push_back(e);
    }
};

class FlushPipeline : public FrameBuilderTest {
protected:
    // Wraps both models so that a start entry is logged before a job runs and an end entry with
    // its status after it. The lambdas keep a bare pointer to log_, so the fixture must outlive
    // every job. before_pp is copied into the PP executor, but locals it captures by reference
    // must stay alive until the last PP job has finished.
    void install_logging_executors(std::function<void(const _vora_uk_pp_start_job_s &)> before_pp = nullptr)
    {
        ExecLog *log = &log_;
        model().set_gp_executor([log](const _vora_uk_gp_start_job_s &job, u32 *heap_current_addr) {
            // A start entry has no result yet, so it carries 0; only the entries ending in ">"
            // hold a status worth checking.
            log->add("GP<", job.flush_id, 0);
            u32 status = vora_sim::plbu::execute_gp_job(job, heap_current_addr);
            log->add("GP>", job.flush_id, status);
            return status;
        });
        model().set_pp_executor([log, before_pp](const _vora_uk_pp_start_job_s &job) {
            log->add("PP<", job.flush_id, 0);
            // Runs before the PP model touches memory, so the hook sees the output as it was at
            // job start. The test for an empty function is needed because calling one throws.
            if (before_pp) before_pp(job);
            u32 status = vora_sim::pp::execute_pp_job(job);
            log->add("PP>", job.flush_id, status);
            return status;
        });
    }
    ExecLog log_;
};

// Gives each frame its own colour, so a stale or swapped buffer shows up. The multipliers are odd,
// so each channel takes 256 frames to repeat. Frame 0 is 0xFF000007; frame 1 has red 37, green 101
// and blue 20, which gives 0xFF256514.
u32 argb(u32 frame) { return 0xFF000000u | ((frame * 37u) & 0xFF) << 16 | ((frame * 101u) & 0xFF) << 8 | ((frame * 13u + 7u) & 0xFF); }

TEST_F(FlushPipeline, HundredSwapsOnTheModel)
{
    install_logging_executors();
    const u32 frames = 100;
    vora_frame_builder *fb = builder(2, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    vora_surface *out[2] = {color(800, 480), color(800, 480)};
    std::vector<u32> expected_pixels(800 * 480);
    auto check = [&](u32 frame) {
        vora_surface *s = out[frame % 2];
        std::vector<u32> px(800u * 480u);
        // Rows are read one at a time because the surface advances by its pitch while px is packed
        // at 800 pixels a row.
        for (u32 y = 0; y < 480; y++) _vora_mem_read(&px[y * 800], s->mem_ref->vora_memory, s->mem_offset + y * s->format.pitch, 800 * 4);
        for (u32 i = 0; i < px.size(); i++) {
            if (px[i] != argb(frame)) {
                ADD_FAILURE() << "frame " << frame << " pixel " << i << ": " << std::hex << px[i] << " != " << argb(frame);
                // Stops at the first wrong pixel; a wholly wrong frame would otherwise report
                // 384000 failures.
                return;
            }
        }
    };
    for (u32 f = 0; f < frames; f++) {
        /* The slot the frame renders into was last used two frames ago: that frame is done. */
        _vora_frame_builder_set_output(fb, 0, out[f % 2], VORA_OUTPUT_COLOR);
        const u32 c = argb(f);
        // Clear values are wider than the 8-bit channels of the surface, so each channel goes into
        // the upper byte: frame 1's red 0x25 becomes 0x2500. Alpha keeps the builder's default,
        // which is opaque as argb() expects.
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, ((c >> 16) & 0xFF) << 8);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, ((c >> 8) & 0xFF) << 8);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B, (c & 0xFF) << 8);
        // Nothing is drawn in this test, so the clear values alone decide every pixel.
        _vora_frame_builder_set_clearstate(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        /* Wait for the previous frame (now the current slot) and check it while this one may run. */
        _vora_frame_builder_wait_frame(fb);
        // Frame f - 1 went to the other surface, so reading it does not collide with frame f,
        // which may still be writing out[f % 2]. Frame 0 has no predecessor to check.
        if (f > 0) check(f - 1);
    }
    _vora_frame_builder_wait_all(fb);
    // The loop only reaches frame 98, so the last frame is checked here, once nothing is in
    // flight.
    check(frames - 1);
    EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));

    /* Per frame: GP start, GP finished, PP start, PP finished; PP jobs in swap order. */
    std::lock_guard<std::mutex> lk(log_.m);
    ASSERT_EQ(4u * frames, log_.entries.size());
    std::vector<u32> pp_order;
    for (u32 f = 0; f < frames; f++) {
        // A swap's flush id has the slot from bit 24 up, the swap mark 0x800000 and the flush
        // count in the low 23 bits. Frame 3 runs in slot 1 and gets 0x1800003.
        const u32 id = ((f % 2) << 24) | 0x800000u | f;
        int at[4] = {-1, -1, -1, -1};
        const char *names[4] = {"GP<", "GP>", "PP<", "PP>"};
        for (size_t i = 0; i < log_.entries.size(); i++) {
            for (int k = 0; k < 4; k++) {
                if (log_.entries[i].flush_id == id && memcmp(log_.entries[i].what, names[k], 3) == 0) {
                    at[k] = (int)i;
                    // Odd indices are the two finish tags, the only entries with a real status.
                    if (k % 2 == 1) {
                        EXPECT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, log_.entries[i].status);
                    }
                }
            }
        }
        // Testing only at[0] against -1 is enough: each later position must be greater than the
        // one before, so a missing entry breaks the chain.
        EXPECT_TRUE(at[0] >= 0 && at[0] < at[1] && at[1] < at[2] && at[2] < at[3]) << "frame " << f;
    }
    for (const auto &e : log_.entries)
        if (memcmp(e.what, "PP<", 3) == 0) pp_order.push_back(e.flush_id & 0x7FFFFF);
    // With one swap per frame and no plain flushes, the flush count equals the frame number, so
    // the PP starts must read 0, 1, 2 and so on.
    for (u32 f = 0; f < pp_order.size(); f++) EXPECT_EQ(f, pp_order[f]);

    // The builder and surfaces are released here rather than in TearDown so that the total can be
    // compared within the test. free_builder() takes the builder off the fixture's list, and
    // surfaces_ is cleared below, so TearDown does not release anything twice.
    free_builder(fb);
    for (vora_surface *s : surfaces_) _vora_surface_deref(s);
    surfaces_.clear();
    EXPECT_EQ(start_allocated_, _vora_base_common_mem_get_total_allocated_size());
}

TEST_F(FlushPipeline, FlushIds)
{
    vora_frame_builder *plain = builder(2);
    _vora_frame_builder_set_output(plain, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(plain));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(plain));
    _vora_frame_builder_wait_all(plain);
    // The first plain flush in slot 0 has count 0 and no swap mark, so the whole id is 0.
    EXPECT_EQ(0u, pp_jobs().back().flush_id);
    EXPECT_EQ(0u, gp_jobs().back().flush_id);
    EXPECT_EQ(0u, plain->iframe_current) << "a plain flush does not rotate";

    vora_frame_builder *fb = builder(2);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    EXPECT_EQ(0x800000u, fb->iframes[0]->flush_id);
    EXPECT_EQ(1u, fb->iframe_current);
    // The first swap used count 0 and moved on to slot 1. These four plain flushes take counts 1
    // to 4 without leaving the slot, so the next swap gets 5: slot 1, swap mark and 5 make
    // 0x1800005.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    }
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    EXPECT_EQ(0x1800005u, fb->iframes[1]->flush_id);
    _vora_frame_builder_wait_all(fb);
    EXPECT_EQ(0x1800005u, pp_jobs().back().flush_id);
}

TEST_F(FlushPipeline, EarlyOutsDoNotRotate)
{
    vora_frame_builder *fb = builder(2);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb)) << "unmodified: nothing rendered";
    EXPECT_EQ(0u, fb->iframe_current);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    // Without this wait the swap could find the frame still rendering and take the rotating path
    // tested further down.
    _vora_frame_builder_wait_frame(fb);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb)) << "complete after a plain flush: reset";
    EXPECT_EQ(0u, fb->iframe_current);
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
    // Neither swap started a job; the one PP job comes from the plain flush.
    EXPECT_EQ(1u, pp_jobs().size());

    /* A swap of a frame still rendering from a plain flush marks it and rotates. */
    model().hold_completions();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    // The swap cannot reset a frame that is still rendering, so it leaves this mark; once the work
    // completes the frame is found unmodified.
    EXPECT_TRUE(fb->iframes[0]->reset_on_finish);
    EXPECT_EQ(1u, fb->iframe_current);
    model().release_completions();
    _vora_frame_builder_wait_all(fb);
    EXPECT_EQ(FRAME_UNMODIFIED, fb->iframes[0]->state);

    /* Invalid outputs: the frame is reset and the flush reports success. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    // The output is detached only after use, because use itself insists on a valid output set.
    _vora_frame_builder_set_output(fb, 0, nullptr, 0);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
}

TEST_F(FlushPipeline, PlainFlushAfterASwapHandsOverAJobThatIsFreed)
{
    /* A swap turns the frame's GP job's auto-free off; a later plain flush of the same frame hands
     * that job over and must get it freed (a leaked job also keeps the base context alive). */
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    // The builder has a single frame, so both flushes of a round meet the same one. The second
    // round also covers a swap that follows a plain flush.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
        _vora_frame_builder_wait_all(fb);
    }
    free_builder(fb);
    for (vora_surface *s : surfaces_) _vora_surface_deref(s);
    surfaces_.clear();
    EXPECT_EQ(start_allocated_, _vora_base_common_mem_get_total_allocated_size());
    // Two rounds of two flushes give four GP jobs. This shows that every flush really started one,
    // so the memory comparison above is not passing for want of work.
    EXPECT_EQ(4u, gp_jobs().size());
}

TEST_F(FlushPipeline, WriteOverAnUnflushedReaderCopiesOnWrite)
{
    vora_surface *shared = color(32, 32);
    vora_frame_builder *reader = builder(1);
    _vora_frame_builder_set_output(reader, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(reader));
    // The reader is never flushed, so its read stays pending; a writer that waited for it would
    // not finish.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(reader, shared));
    EXPECT_NE(0u, shared->flags & VORA_SURFACE_FLAG_READ_PENDING);

    vora_shared_mem_ref *old_mem = shared->mem_ref;
    // The extra reference keeps the old record alive, so a new one cannot be allocated at the same
    // address and make the later pointer comparison misleading. It is given back at the end of the
    // test.
    _vora_shared_mem_ref_owner_addref(old_mem);
    vora_frame_builder *writer = builder(1);
    _vora_frame_builder_set_output(writer, 0, shared, VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(writer));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(writer));
    _vora_frame_builder_wait_all(writer);
    EXPECT_NE(old_mem, shared->mem_ref) << "the writer got fresh memory";
    // The address programmed into the job is compared too: swapping the surface's memory is not
    // enough if the frame still renders to the old address.
    EXPECT_EQ(_vora_mem_vora_addr_get(shared->mem_ref->vora_memory, shared->mem_offset), pp_jobs().back().wb0_registers[1]);
    u32 pixel = 0;
    _vora_mem_read(&pixel, shared->mem_ref->vora_memory, shared->mem_offset, 4);
    // Nothing is drawn, so the default clear colour, opaque black, must appear in the new memory.
    EXPECT_EQ(0xFF000000u, pixel);
    // Drops the pending read without ever rendering the reader's frame.
    _vora_frame_builder_reset(reader);
    _vora_shared_mem_ref_owner_deref(old_mem);
}

/* An output written back by dirty tiles only keeps the rest of its old content: when it is copied
 * on write, the old content is copied into the fresh memory before the frame's PP job starts. */
TEST_F(FlushPipeline, WriteDirtyBitOutputStartsFromACopyOfTheOldContent)
{
    vora_surface *shared = color(32, 32);
    std::vector<u32> old_content(32 * 32);
    // All 1024 pixels differ, from 0x12345600 to 0x123459FF, so a partial or shifted copy is
    // noticed as well as a missing one.
    for (u32 i = 0; i < old_content.size(); ++i) old_content[i] = 0x12345600u + i;
    _vora_mem_write(shared->mem_ref->vora_memory, shared->mem_offset, old_content.data(), old_content.size() * 4);
    vora_frame_builder *reader = builder(1);
    _vora_frame_builder_set_output(reader, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(reader));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(reader, shared));

    std::vector<u32> at_start(old_content.size());
    // The hook looks up shared->mem_ref when the PP job starts, after the swap has replaced it, so
    // it reads the fresh memory. It writes to a local vector, which is why wait_all comes before
    // the comparison and before the test returns.
    install_logging_executors([&](const _vora_uk_pp_start_job_s &) {
        _vora_mem_read(at_start.data(), shared->mem_ref->vora_memory, shared->mem_offset, at_start.size() * 4);
    });
    const vora_shared_mem_ref *old_mem = shared->mem_ref;
    vora_frame_builder *writer = builder(1);
    _vora_frame_builder_set_output(writer, 0, shared, VORA_OUTPUT_COLOR | VORA_OUTPUT_WRITE_DIRTY_BIT);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(writer));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(writer));
    EXPECT_NE(old_mem, shared->mem_ref) << "the writer got fresh memory";
    _vora_frame_builder_reset(reader);
    _vora_frame_builder_wait_all(writer);
    EXPECT_EQ(old_content, at_start);
    EXPECT_EQ(FRAME_COW_REALLOC, current(writer)->cow_flavour);
}

/* Two frames flushed at once on two threads write the same two surfaces. A's flush is held up
 * (at the access lock of an output of its own, which the test holds) after it has connected to the
 * first shared surface if it connects one output at a time; B's whole flush then runs. Their write
 * connections must still queue in one order on both surfaces: A first on one and B first on the
 * other would have each frame wait for the other for ever. */
TEST_F(FlushPipeline, ConcurrentFlushesWritingTheSameSurfacesQueueInOneOrder)
{
    vora_surface *first = color(32, 32), *own = color(32, 32), *second = color(32, 32);
    vora_frame_builder *a = builder(1), *b = builder(1);
    _vora_frame_builder_set_output(a, 0, first, VORA_OUTPUT_COLOR);
    // This output sits between the two shared ones, so a flush that connects outputs in index
    // order would stop here with first already taken and second not.
    _vora_frame_builder_set_output(a, 1, own, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(a, 2, second, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(b, 0, first, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(b, 1, second, VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(a));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(b));

    _vora_surface_access_lock(own);
    std::thread flush_a([a] { (void)_vora_frame_builder_swap(a); });
    // Gives A's thread time to reach the held lock. If the pause were too short the test would
    // exercise less, but it would not fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(b));
    // Must come before the join, since A's swap cannot get past this lock while the test holds it.
    _vora_surface_access_unlock(own);
    flush_a.join();

    std::atomic<bool> finished{false};
    // The waits run on a thread of their own because they have no time limit; the test thread can
    // then give up after 20 seconds instead of hanging with them.
    std::thread waiter([&] {
        _vora_frame_builder_wait_all(a);
        _vora_frame_builder_wait_all(b);
        finished = true;
    });
    if (!vora_test::poll_until([&] { return finished.load(); }, std::chrono::milliseconds(20000))) {
        /* The frames wait for each other: nothing can free them, so the program ends here. */
        ADD_FAILURE() << "the two frames never finished";
        // _Exit skips destructors and TearDown, which would get stuck on the same frames, and it
        // does not write out buffered output on POSIX, so the failure text is flushed by hand
        // first.
        fflush(stdout);
        fflush(stderr);
        std::_Exit(1);
    }
    waiter.join();
}

/* EGL's callback record as EGL lays it out. */
struct EglCallbacks {
    // The builder reaches this record through a reinterpret_cast, so the order and types of the
    // members must match what it expects; the compiler cannot check that.
    void *(*get_eglimage_ptr)(void *, int);
    vora_sync_handle (*get_synchandle)(void);
};
// A global, because get_synchandle takes no argument and a lambda that becomes a plain function
// pointer cannot capture.
vora_sync_handle g_sync = nullptr;

TEST_F(FlushPipeline, PpJobJoinsEglsSyncHandle)
{
    EglCallbacks egl = {nullptr, [] { return g_sync; }};
    vora_frame_builder *fb = _vora_frame_builder_alloc(VORA_FRAME_BUILDER_TYPE_EGL_WINDOW, ctx_, 1,
                                                       VORA_FRAME_BUILDER_PROPS_NONE,
                                                       reinterpret_cast<egl_api_shared_function_ptrs *>(&egl));
    ASSERT_NE(nullptr, fb);
    // The builder was allocated directly in order to pass the callbacks, so it has to be
    // registered by hand for TearDown to free it.
    builders_.push_back(fb);
    std::atomic<int> done{0};
    g_sync = _vora_sync_handle_new(ctx_);
    ASSERT_NE(nullptr, g_sync);
    _vora_sync_handle_cb_function_set(g_sync, [](vora_base_ctx_handle, void *p) { ((std::atomic<int> *)p)->fetch_add(1); },
                                      &done);
    vora_base_wait_handle wait = _vora_base_common_sync_handle_get_wait_handle(g_sync);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    // Keeps the PP job unfinished until after the first check; otherwise the callback might
    // already have run by then.
    model().hold_completions();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    _vora_sync_handle_flush(g_sync);
    EXPECT_EQ(0, done.load()) << "the frame's PP job holds the sync handle";
    model().release_completions();
    _vora_wait_on_handle(wait);
    // The wait handle is triggered just before the callback runs, on the completing thread.
    for (int i = 0; i < 30000 && done.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one call is expected, so a callback that runs twice fails as well. The loop above
    // gives up after 30000 sleeps rather than waiting for ever.
    EXPECT_EQ(1, done.load());
    _vora_frame_builder_wait_all(fb);
    // The global outlives the test, so it must not keep pointing at a finished handle.
    g_sync = nullptr;
}

TEST_F(FlushPipeline, HeapReview)
{
    vora_frame_builder *fb = builder(1);
    vora_internal_frame *frame = current(fb);
    vora_heap_holder *h = &fb->plbu_heaps[0];
    // No frame is flushed here: the test attaches the heap to the frame itself and calls the
    // review directly.
    frame->plbu_heap_held = h;
    struct Case {
        u32 used[4];
        u32 init;
        u32 expected;
    } cases[] = {{{10000, 40000, 39000, 0}, 32768, 40960}, {{33000, 100, 0, 0}, 32768, 32768}, {{0, 0, 0, 0}, 40960, 32768}};
    for (const Case &c : cases) {
        h->init_size = c.init;
        // A nonzero count marks the heap as used; the review sets it back to 0, so it has to be
        // set again for each case.
        h->use_count = 1;
        for (u32 i = 0; i < 4; i++) _vora_sys_atomic_set(&fb->past_plbu_size[i], c.used[i]);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_plbu_heap_size_change(ctx_, frame));
        EXPECT_EQ(c.expected, h->init_size);
        EXPECT_EQ(0u, h->use_count);
    }
    h->use_count = 0;
    // The records are still all zero from the last case, which would give 32768. A size of 1 that
    // survives therefore proves the review was skipped.
    h->init_size = 1;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_plbu_heap_size_change(ctx_, frame));
    EXPECT_EQ(1u, h->init_size) << "an unused heap is not reviewed";

    /* A failed resize leaves the heap without blocks and init_size as it was: the next review must
     * resize it even where the need has not moved, as a reset would hand the GPU an empty heap. */
    h->init_size = 32768;
    h->use_count = 1;
    // All four records now ask for 1 MiB, so the review has to grow the heap and runs into the
    // failing mmap.
    for (u32 i = 0; i < 4; i++) _vora_sys_atomic_set(&fb->past_plbu_size[i], 0x100000u);
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
    EXPECT_NE(VORA_ERR_NO_ERROR, _vora_frame_plbu_heap_size_change(ctx_, frame));
    model().inject_errno(vora_sim::kRequestMmap, 0, 0);
    EXPECT_EQ(32768u, h->init_size);
    EXPECT_EQ(0u, _vora_mem_size_get(h->plbu_heap));
    // The need now equals init_size, so comparing sizes alone would find nothing to do; only the
    // empty heap can cause the resize.
    for (u32 i = 0; i < 4; i++) _vora_sys_atomic_set(&fb->past_plbu_size[i], 32768u);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_plbu_heap_size_change(ctx_, frame));
    EXPECT_EQ(32768u, _vora_mem_size_get(h->plbu_heap));
    EXPECT_NE(0u, _vora_mem_heap_get_start_address(h->plbu_heap));
    // The frame never took this heap through a flush, so the pointer set by hand is cleared before
    // TearDown frees the builder.
    frame->plbu_heap_held = nullptr;
    h->init_size = 32768;
}

TEST_F(FlushPipeline, GpHangFailsTheFrame)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    // Holding completions postpones the failure until stdout is being captured; otherwise its
    // message could be printed before the capture starts.
    model().hold_completions();
    model().inject_job_status(_VORA_UK_JOB_STATUS_END_HANG);
    // The swap still succeeds because the job was accepted; the failure only arrives with its
    // completion.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    testing::internal::CaptureStdout();
    model().release_completions();
    _vora_frame_builder_wait_all(fb);
    // Read after wait_all, so the completion callback has already printed.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("_flush_geometry_callback() : Abnormal Vora GP job completion : "
                                              "jobstat: 1048576 = VORA_JOB_STATUS_END_HANG \n"))
        << printed;
    EXPECT_TRUE(pp_jobs().empty()) << "the PP work is abandoned";
    // The frame reports OOM although the GP job hung, and reading the status clears it, so the
    // second query returns success.
    EXPECT_EQ(VORA_JOB_STATUS_END_OOM, _vora_frame_builder_get_framebuilder_completion_status(fb));
    EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
}

TEST_F(FlushPipeline, RefusedPpStartFailsTheFrame)
{
    vora_frame_builder *fb = builder(1);
    std::atomic<int> completed{0};
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    _vora_frame_builder_set_complete_output_callback(
        fb, [](vora_frame_cb_param p) { ((std::atomic<int> *)p)->fetch_add(1); }, (vora_frame_cb_param)&completed);
    // Only the PP start is refused. It follows the GP job, so the swap has already succeeded and
    // the error has to reach the caller through the completion status.
    model().inject_errno(VORA_IOC_PP_START_JOB, EINVAL);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    _vora_frame_builder_wait_all(fb);
    // The completion callback must run once even though nothing was rendered.
    EXPECT_EQ(1, completed.load());
    EXPECT_EQ(VORA_JOB_STATUS_END_OOM, _vora_frame_builder_get_framebuilder_completion_status(fb));
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
}

TEST_F(FlushPipeline, LaterSwapWaitsForTheEarlierFramesPpWork)
{
    // Starts at -1 so that a hook that never ran is not mistaken for zero early starts.
    std::atomic<int> early_starts{-1};
    vora_frame_builder *fb = builder(2);
    install_logging_executors([&](const _vora_uk_pp_start_job_s &job) {
        if (job.flush_id != 0x800000u) return;
        /* While frame 0 renders, frame 1's GP job is done; its PP job must not be started. */
        vora_test::poll_until([&] { return pp_jobs().size() > 1; }, std::chrono::milliseconds(200));
        // Frame 0's own start record is already in the list, hence the minus one. The poll above
        // ends early if a second job appears and otherwise allows it 200 ms.
        early_starts = (int)pp_jobs().size() - 1;
    });
    _vora_frame_builder_set_output(fb, 0, color(64, 64), VORA_OUTPUT_COLOR);
    // Holding completions until both swaps are made ensures frame 1 is queued while frame 0 is
    // still unfinished.
    model().hold_completions();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    /* Another output: nothing but the ring orders frame 1 behind frame 0. */
    _vora_frame_builder_set_output(fb, 0, color(64, 64), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    EXPECT_EQ(2u, gp_jobs().size()) << "both GP jobs start: the frames use different heaps";
    model().release_completions();
    _vora_frame_builder_wait_all(fb);
    EXPECT_EQ(0, early_starts.load());
    auto pp = pp_jobs();
    ASSERT_EQ(2u, pp.size());
    EXPECT_EQ(0x800000u, pp[0].flush_id);
    EXPECT_EQ(0x1800001u, pp[1].flush_id);
}

// Filled in by callbacks on other threads and read by the test only after wait_all.
std::thread::id g_complete_thread, g_reset_thread;

TEST_F(FlushPipeline, DeferredResetThread)
{
    // The running case must come first, because the worker is not started again once it has been
    // stopped.
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "worker stopped" : "worker running");
        if (stopped) _vora_base_common_context_cleanup_thread_stop(ctx_);
        vora_frame_builder *fb = builder(1);
        _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        _vora_frame_builder_set_complete_output_callback(
            fb, [](vora_frame_cb_param) { g_complete_thread = std::this_thread::get_id(); }, 0);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_callback(
                                         fb, [](vora_frame_cb_param) { g_reset_thread = std::this_thread::get_id(); }, 0));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        _vora_frame_builder_wait_all(fb);
        EXPECT_NE(std::this_thread::get_id(), g_complete_thread);
        // With the worker running, the reset callbacks move to another thread than the completion
        // callback; with it stopped they run on the completing thread. Neither case uses the
        // test's thread for completion.
        EXPECT_EQ(stopped, g_complete_thread == g_reset_thread);
        free_builder(fb);
    }
}

} // namespace
} // namespace fb_test
