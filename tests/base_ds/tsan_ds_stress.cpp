// Threaded stress of the dependency system: consumers on several threads
// connect to shared resources, flush (or flush and wait) and release. The
// activate callback checks that no resource ever has a writer together with
// another user, except an upgraded write (a consumer that reads a resource
// and then writes it is let through while earlier readers still work).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/common/base_common_context.h"
#include "base/common/dependency_system/base_common_ds.h"
#include "base/vora_dependency_system.h"

namespace {

constexpr int kResources = 4;
constexpr int kThreads = 4;
constexpr int kConsumersPerThread = 2;
constexpr int kIterations = 1500;

// An Upgrade connects twice to the same resource, first for reading and then for writing, while
// the other two connect once.
enum class Use { Read, Write, Upgrade };

// The test's own count of who holds a resource, kept apart from the dependency system's
// bookkeeping. on_activate raises a counter and finish lowers it before the release, so a counter
// is not left raised when the next consumer is let in.
struct ResourceUse {
    vora_ds_resource_handle handle = nullptr;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};          /* plain writes */
    std::atomic<int> upgraded_writers{0}; /* writes let through beside earlier readers */
    std::atomic<bool> freed{false};
};

struct Stress;

// One consumer slot, reused for many iterations. Its address is the owner pointer handed to both
// callbacks, so it has to stay in place while the consumer exists.
struct Work {
    Stress *stress = nullptr;
    vora_ds_consumer_handle consumer = nullptr;
    std::vector<std::pair<int, Use>> uses;
    std::atomic<bool> activated{false};
    // Not reset between iterations; the worker compares it with the value it read at the start of
    // the round.
    std::atomic<int> releases{0};
};

struct Stress {
    vora_base_context ctx{};
    ResourceUse res[kResources];
    std::atomic<int> violations{0};
    std::atomic<int> error_activations{0};
    std::atomic<int> activations{0};
    std::atomic<int> iterations{0};
    std::atomic<bool> display_done{false};
    /* Connect sequences of different consumers do not interleave, so every
     * resource queues consumers in one global order and no wait cycle forms. */
    std::mutex connect_order;
};

void on_activate(vora_base_ctx_handle, void *owner, vora_ds_error error)
{
    Work *w = static_cast<Work *>(owner);
    Stress *s = w->stress;
    // Errors are only counted here, and the test expects zero at the end.
    if (error != VORA_DS_OK) s->error_activations++;
    for (auto &u : w->uses) {
        ResourceUse &r = s->res[u.first];
        switch (u.second) {
        case Use::Read:
            // Only plain writers count against a reader; an upgraded writer may be present. Each
            // case checks before it raises its own counter, so a consumer does not trip over its
            // own use.
            if (r.writers.load() != 0) s->violations++;
            r.readers++;
            break;
        case Use::Write:
            if (r.readers.load() != 0 || r.writers.load() != 0 || r.upgraded_writers.load() != 0) s->violations++;
            r.writers++;
            break;
        case Use::Upgrade:
            // Readers are left out of this check because an upgraded write may run beside them,
            // but a second writer of either kind is a violation.
            if (r.writers.load() != 0 || r.upgraded_writers.load() != 0) s->violations++;
            r.upgraded_writers++;
            break;
        }
    }
    s->activations++;
    // Set last, so a worker that sees it true also finds the counters raised and finish cannot
    // lower them too early.
    w->activated.store(true);
}

vora_ds_release on_release(vora_base_ctx_handle, void *owner, vora_ds_error)
{
    Work *w = static_cast<Work *>(owner);
    // A release callback before the activation of the same round is counted as a violation too.
    if (!w->activated.load()) w->stress->violations++;
    w->releases++;
    return VORA_DS_RELEASE;
}

void on_resource_release(vora_base_ctx_handle, void *owner)
{
    static_cast<ResourceUse *>(owner)->freed = true;
}

/* The work is done: the user stops using the resources, then releases. */
void finish(Work &w)
{
    // The counters must drop before the connections are released, because the release can activate
    // a waiting consumer whose on_activate checks these same counters.
    for (auto &u : w.uses) {
        ResourceUse &r = w.stress->res[u.first];
        (u.second == Use::Read ? r.readers : u.second == Use::Write ? r.writers : r.upgraded_writers)--;
    }
}

bool wait_activated(Work &w)
{
    // The limit turns an activation that never comes into a reported failure instead of a test
    // that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!w.activated.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

void worker(Stress *s, int seed, std::atomic<int> *stuck)
{
    // A fixed seed per thread repeats the sequence of draws, but not the interleaving of the
    // threads.
    std::mt19937 rng(seed);
    Work works[kConsumersPerThread];
    for (Work &w : works) {
        w.stress = s;
        w.consumer = vora_ds_consumer_allocate(&s->ctx, &w, on_activate, on_release);
        ASSERT_NE(nullptr, w.consumer);
    }
    /* At least kIterations each, and on until the display step is through. */
    for (int it = 0; it < kIterations || !s->display_done.load(); ++it) {
        s->iterations++;
        // The slots take turns, and a round ends with its release, so a slot is idle when it comes
        // up again.
        Work &w = works[it % kConsumersPerThread];
        w.uses.clear();
        // This has to come before the flush: cleared later, it could wipe out an activation
        // already reported, and wait_activated would run to its deadline.
        w.activated = false;
        const int releases_before = w.releases.load();
        /* One to three distinct resources, in index order. */
        const unsigned mask = 1u + rng() % ((1u << kResources) - 1u);
        {
            // Index order alone is not enough. If A and B both queue on resource 0 in that order,
            // but B reaches resource 1 first, each waits for the other. The lock ends before the
            // flush, so a waiting consumer does not keep others from connecting.
            std::lock_guard<std::mutex> order(s->connect_order);
            for (int i = 0; i < kResources; ++i) {
                // The mask is at least 1, so no round is without a resource; a mask of 5 picks
                // resources 0 and 2.
                if (!(mask & (1u << i))) continue;
                const unsigned pick = rng() % 20;
                // Of the 20 values, 0 to 9 give a read, 10 to 16 a write and 17 to 19 an upgrade.
                const Use use = pick < 10 ? Use::Read : pick < 17 ? Use::Write : Use::Upgrade;
                vora_ds_resource_handle r = s->res[i].handle;
                if (use != Use::Write) {
                    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(w.consumer, r, VORA_DS_READ));
                }
                if (use != Use::Read) {
                    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(w.consumer, r, VORA_DS_WRITE));
                }
                w.uses.emplace_back(i, use);
            }
        }
        const bool two_step = rng() % 2;
        // With a count of 2 the first decrement below must not release anything and the second
        // must.
        if (two_step) vora_ds_consumer_release_ref_count_set_initial(w.consumer, 2);
        if (rng() % 3 == 0) {
            ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_consumer_flush_and_wait(w.consumer, 0));
            // The waiting flush may return only after on_activate has run, so no polling is needed
            // here.
            EXPECT_TRUE(w.activated.load());
        } else {
            vora_ds_consumer_flush(w.consumer);
            if (!wait_activated(w)) {
                (*stuck)++;
                return;
            }
        }
        finish(w);
        if (two_step) {
            vora_ds_consumer_release_ref_count_dec(w.consumer);
            EXPECT_EQ(releases_before, w.releases.load());
            vora_ds_consumer_release_ref_count_dec(w.consumer);
        } else {
            vora_ds_consumer_release_all_connections(w.consumer);
        }
        // Both ways of releasing must have called on_release exactly once by the time they return.
        EXPECT_EQ(releases_before + 1, w.releases.load());
    }
    for (Work &w : works) vora_ds_consumer_free(w.consumer);
}

TEST(DsStress, WritersNeverShareAndEveryConsumerActivates)
{
    Stress s;
    // The context is set up by hand, with just the magic and the dependency system, and no call to
    // the base context's creation.
    s.ctx.magic = VORA_BASE_CONTEXT_MAGIC;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_common_dependency_system_open(&s.ctx));
    for (ResourceUse &r : s.res) {
        r.handle = vora_ds_resource_allocate(&s.ctx, &r, on_resource_release);
        ASSERT_NE(nullptr, r.handle);
    }

    /* Beside the workers, a display step marks resource 0 with
     * connect-and-activate-without-callback, as EGL does for the buffer
     * being shown, and records whether it had to force its way in. */
    int forced_beside_writer = 0;
    // Plain integers are enough: only the display thread writes them, and the main thread reads
    // them after the join.
    int display_marks = 0;
    // Forced connections are counted as a difference, so those from before this test do not show
    // up in the result.
    const u32 forced_before = vora_ds_test::forced_connection_count();
    std::thread display([&] {
        vora_ds_consumer_handle d = vora_ds_consumer_allocate(&s.ctx, nullptr, nullptr, nullptr);
        while (display_marks < 3) {
            ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(d, s.res[0].handle, VORA_DS_READ));
            // A mark beside a writer is only recorded, not counted as a violation. This consumer
            // has no callbacks, so it does not appear in the readers counter either.
            if (s.res[0].writers.load() != 0 || s.res[0].upgraded_writers.load() != 0) forced_beside_writer++;
            display_marks++;
            vora_ds_consumer_release_all_connections(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        vora_ds_consumer_free(d);
        s.display_done = true;
    });

    std::atomic<int> stuck{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, &s, 1234 + t, &stuck);
    for (auto &t : threads) t.join();
    display.join();

    EXPECT_EQ(0, stuck.load()) << "a consumer never activated";
    EXPECT_EQ(0, s.violations.load());
    EXPECT_EQ(0, s.error_activations.load());
    // Each round flushes once, so a missing or a doubled activation makes the two totals differ.
    EXPECT_EQ(s.iterations.load(), s.activations.load());

    const u32 forced = vora_ds_test::forced_connection_count() - forced_before;
    std::printf("display marks: %d, forced after the wait ran out: %u, of them beside a writer: %d\n", display_marks,
                forced, forced_beside_writer);
    ::testing::Test::RecordProperty("forced_connections", (int)forced);
    ::testing::Test::RecordProperty("forced_beside_writer", forced_beside_writer);

    for (ResourceUse &r : s.res) {
        // All threads have joined and released by now, so a dependency still present would be a
        // leaked connection.
        EXPECT_FALSE(vora_common_ds_resource_has_dependencies(r.handle));
        vora_ds_resource_release_connections(r.handle, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
        EXPECT_TRUE(r.freed.load());
    }
    vora_common_dependency_system_close(&s.ctx);
}

} // namespace
