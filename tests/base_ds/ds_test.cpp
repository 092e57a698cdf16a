// The dependency system beyond the scenario tables: the connection pool,
// flush and wait, connect-and-activate, allocation failures, the debug print
// and the internal checks.
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "ds_fixture.h"

namespace {

// Keeps the low 32 bits of an address, the form in which the debug print shows handles and owners
// with %X. The expected trees below are built with it, so on a 64-bit build both sides drop the
// same upper half.
unsigned p32(const void *p)
{
    // The step through uintptr_t is needed because a pointer cannot be cast straight to a narrower
    // integer type.
    return (unsigned)(uintptr_t)p;
}

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC rejects it in this position on a definition.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Longer results are cut to 255 characters by vsnprintf; the callers format one line of a tree
    // at a time, which stays far below that.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Walks the manager's circular list of blocks until it is back at the list header, so an empty
// list gives 0. The header is part of the manager and is not counted.
u32 block_count(vora_ds_manager *m)
{
    u32 n = 0;
    for (vora_embedded_list_link *l = m->blocks_alloced.next; l != &m->blocks_alloced; l = l->next) n++;
    return n;
}

using DsPoolTest = DsTest;

// An alias, not a new class: it gives the pool tests a suite name of their own on the same
// fixture.
TEST_F(DsPoolTest, ConnectionsComeFromBlocksOf256)
{
    vora_ds_manager *m = ctx_.dependency_system_context;
    // Opening the system already set up one block, before any connection was asked for.
    ASSERT_EQ(1u, block_count(m));
    /* The block's first connection is handed out first. */
    vora_ds_manager_connection_block *first_block = reinterpret_cast<vora_ds_manager_connection_block *>(
        reinterpret_cast<char *>(m->blocks_alloced.next) - offsetof(vora_ds_manager_connection_block, blocks));
    vora_ds_consumer_handle a = C("A");
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, R("R"), VORA_DS_READ));
    vora_ds_connection *c0 = reinterpret_cast<vora_ds_connection *>(
        reinterpret_cast<char *>(a->connections_linked_list_header.next) - offsetof(vora_ds_connection, element_on_consumer_list));
    // The connection is found by going back from its list link to the start of its record. It has
    // to lie at the very start of the block's storage.
    EXPECT_EQ(first_block->block_ptr, (void *)c0);

    /* 256 simultaneous connections fit one block; the 257th adds one. */
    std::vector<vora_ds_resource_handle> many;
    // The loop starts at 1 because the connection to R is the first of the 256: 255 more fill the
    // block exactly. Each write goes to a resource of its own, so nothing ever blocks A.
    for (int i = 1; i < 256; ++i) {
        many.push_back(vora_ds_resource_allocate(&ctx_, nullptr, nullptr));
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, many.back(), VORA_DS_WRITE));
    }
    EXPECT_EQ(1u, block_count(m));
    many.push_back(vora_ds_resource_allocate(&ctx_, nullptr, nullptr));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, many.back(), VORA_DS_WRITE));
    EXPECT_EQ(2u, block_count(m));

    vora_ds_consumer_flush(a);
    EXPECT_EQ("A+", take_log());
    // The resources are shut down while A is still connected to them. A's release then takes away
    // their last connections, so the handles in many must not be used after it.
    for (auto r : many) vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    vora_ds_consumer_release_all_connections(a);
    EXPECT_EQ("A-", take_log());
    /* Blocks stay until close, and connections are reused from them. */
    C("B");
    // The count is read after B exists, so that whatever setting B up allocates stays outside the
    // measurement.
    const u32 before = vora_ds_test::allocation_count();
    // 300 rounds are enough to show reuse. A took 257 connections before; if none came back, 257 +
    // 300 = 557 would exceed the 512 that two blocks hold and a third block would be needed.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("B"), R("R"), i % 2 ? VORA_DS_READ : VORA_DS_WRITE));
        vora_ds_consumer_flush(C("B"));
        vora_ds_consumer_release_all_connections(C("B"));
    }
    EXPECT_EQ(before, vora_ds_test::allocation_count()) << "the steady state allocates nothing";
    EXPECT_EQ(2u, block_count(m));
    take_log();
}

TEST_F(DsPoolTest, ResourceHoldsAtMost65535Connections)
{
    /* Writers: each connect, and each scheduling as they go, stops at the nearest write, so
     * filling and emptying the queue stays linear. */
    std::vector<vora_ds_consumer_handle> writers;
    // 0xFFFF rounds give 65535 queued writes, the last count that is accepted. The consumers are
    // left unflushed, so no callback runs while the queue fills.
    for (int i = 0; i < 0xFFFF; ++i) {
        writers.push_back(vora_ds_consumer_allocate(&ctx_, nullptr, nullptr, nullptr));
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(writers.back(), R("R"), VORA_DS_WRITE)) << i;
    }
    // Both ways of connecting must refuse the 65536th connection. The checks after them show that
    // the refusal neither raised the count nor activated A.
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_ds_connect(C("A"), R("R"), VORA_DS_READ));
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_ds_connect_and_activate_without_callback(C("B"), R("R"), VORA_DS_READ));
    EXPECT_EQ(0xFFFF, R("R")->ref_count_connections_out);
    EXPECT_EQ(0, vora_ds_consumer_active(C("A")));
    for (auto c : writers) vora_ds_consumer_free(c); /* preparing, count 0: dropped without callback */
    EXPECT_EQ(0, R("R")->ref_count_connections_out);
}

TEST_F(DsTest, OwnWriteCoversLaterConnects)
{
    /* A read or a second write behind the consumer's own write adds nothing:
     * queued behind it, it could never be triggered. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("A"), R("R"), VORA_DS_WRITE));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("A"), R("R"), VORA_DS_READ));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("A"), R("R"), VORA_DS_WRITE));
    EXPECT_EQ(1, R("R")->ref_count_connections_out);
    // Three connects made one connection, so one flush and one release give a single activation
    // and a single release callback.
    vora_ds_consumer_flush(C("A"));
    vora_ds_consumer_release_all_connections(C("A"));
    EXPECT_EQ("A+ A-", take_log());
}

TEST_F(DsTest, AllocationFailuresChangeNothing)
{
    // The argument counts allocations from this call on: 1 makes the next one fail, 2 the one
    // after it, and 0 switches the failures off. It is therefore set again right before each call
    // under test.
    vora_ds_test::fail_allocation(1);
    EXPECT_EQ(nullptr, vora_ds_resource_allocate(&ctx_, nullptr, nullptr));
    vora_ds_test::fail_allocation(1);
    EXPECT_EQ(nullptr, vora_ds_consumer_allocate(&ctx_, nullptr, nullptr, nullptr));

    /* Exhaust the first block, then fail the second block's record and storage. */
    vora_ds_consumer_handle a = C("A"), b = C("B");
    std::vector<vora_ds_resource_handle> many;
    for (int i = 0; i < 257; ++i) many.push_back(vora_ds_resource_allocate(&ctx_, nullptr, nullptr));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, many[i], VORA_DS_READ));
    // Both consumers and all 257 resources exist by now, so the allocations being counted are
    // those for the second block: n = 1 hits its record, n = 2 its storage.
    for (u32 n : {1u, 2u}) {
        vora_ds_test::fail_allocation(n);
        EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_ds_connect(a, many[256], VORA_DS_READ));
        vora_ds_test::fail_allocation(n);
        EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_ds_connect_and_activate_without_callback(b, many[256], VORA_DS_READ));
        // A failed connect must leave no trace: the resource has no queue entry and is still
        // unused, and b was not activated although its call does both steps in one.
        EXPECT_FALSE(vora_common_ds_resource_has_dependencies(many[256]));
        EXPECT_EQ(VORA_DS_RESOURCE_STATE_UNUSED, many[256]->state);
        EXPECT_EQ(0, vora_ds_consumer_active(b));
    }
    vora_ds_test::fail_allocation(0);
    // The same connect works once memory is back, so the failed attempts left the pool usable.
    EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, many[256], VORA_DS_READ));

    /* A flush-and-wait that cannot allocate its waiter leaves the consumer unflushed. */
    vora_ds_test::fail_allocation(1);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_ds_consumer_flush_and_wait(a, 0));
    EXPECT_EQ(VORA_DS_CONSUMER_STATE_PREPARING, a->state);
    // The remaining 1 stands for the flush that has not happened. All 257 reads are let through
    // and add nothing, so the plain flush below can still activate the consumer.
    EXPECT_EQ(1, a->ref_count_untrigged_connections);
    vora_ds_test::fail_allocation(0);

    vora_ds_consumer_flush(a);
    EXPECT_EQ("A+", take_log());
    vora_ds_consumer_release_all_connections(a);
    for (auto r : many) vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    take_log();
}

// Does without the fixture because it has to watch the opening itself fail, on a context of its
// own.
TEST(DsOpenTest, OpenFailsCleanlyAndCloseClearsTheSlot)
{
    vora_base_context ctx{};
    ctx.magic = VORA_BASE_CONTEXT_MAGIC;
    /* Manager, block record, block storage. */
    for (u32 n : {1u, 2u, 3u}) {
        vora_ds_test::fail_allocation(n);
        EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_common_dependency_system_open(&ctx)) << n;
        // After a failure at any of the three allocations the context's slot is still null, so the
        // next round can call open again on the same context.
        EXPECT_EQ(nullptr, ctx.dependency_system_context);
    }
    vora_ds_test::fail_allocation(0);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_common_dependency_system_open(&ctx));
    EXPECT_EQ(VORA_DS_MANAGER_MAGIC, ctx.dependency_system_context->magic_number);
    // The manager can be reached through the context and through the global pointer. Both must
    // name the same object after open, and close must clear both.
    EXPECT_EQ(ctx.dependency_system_context, vora_global_ds_manager);
    vora_common_dependency_system_close(&ctx);
    EXPECT_EQ(nullptr, ctx.dependency_system_context);
    EXPECT_EQ(nullptr, vora_global_ds_manager);
}

// The test has one thread, so nobody could wake the consumer if the call went to sleep: a wrong
// wait would show up as a hang.
TEST_F(DsTest, FlushAndWaitOnFreeResourcesReturnsAtOnce)
{
    vora_ds_consumer_handle w = vora_ds_consumer_allocate(&ctx_, nullptr, nullptr, nullptr);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(w, R("R"), VORA_DS_WRITE));
    EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_consumer_flush_and_wait(w, 0x10));
    EXPECT_EQ(VORA_DS_CONSUMER_STATE_ACTIVATED, w->state);
    vora_ds_consumer_free(w); /* activated, release count 0: released, then freed */
    EXPECT_FALSE(vora_common_ds_resource_has_dependencies(R("R")));
}

TEST_F(DsTest, FlushAndWaitBlocksUntilActivated)
{
    /* A writer holds the resource; the waiting reader wakes when it releases. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("A"), R("R"), VORA_DS_WRITE));
    vora_ds_consumer_flush(C("A"));
    // This consumer has no callbacks, so its activation and release leave nothing in the log; the
    // final check sees A's two entries alone.
    vora_ds_consumer_handle w = vora_ds_consumer_allocate(&ctx_, nullptr, nullptr, nullptr);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(w, R("R"), VORA_DS_READ));
    std::atomic<bool> woke{false};
    std::thread t([&] {
        EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_consumer_flush_and_wait(w, 0));
        woke = true;
    });
    auto state = [&] {
        vora_ds_consumer_state st;
        __atomic_load(&w->state, &st, __ATOMIC_RELAXED); /* written by the other thread */
        return st;
    };
    while (state() != VORA_DS_CONSUMER_STATE_WAITING) std::this_thread::yield();
    // The state turns to waiting before the call has had a chance to return wrongly. The pause
    // gives the thread time to do so, and woke would then be set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    // Releasing the writer lets the queued read through, which activates the waiting consumer and
    // ends the other thread's call. Without this step the join below would never return.
    vora_ds_consumer_release_all_connections(C("A"));
    t.join();
    EXPECT_TRUE(woke.load());
    vora_ds_consumer_free(w);
    EXPECT_EQ("A+ A-", take_log());
}

TEST_F(DsTest, FlushAndWaitInsideCallbackPrintsBanner)
{
    // Static because the callback is a plain function pointer: a lambda that captured a local
    // variable would not convert to one.
    static vora_ds_consumer_handle inner;
    inner = vora_ds_consumer_allocate(&ctx_, nullptr, nullptr, nullptr);
    vora_ds_consumer_handle outer = vora_ds_consumer_allocate(
        &ctx_, nullptr, [](vora_base_ctx_handle, void *, vora_ds_error) { vora_ds_consumer_flush_and_wait(inner, 0); },
        nullptr);
    ::testing::internal::CaptureStdout();
    // The outer consumer has no connections, so this flush activates it at once and the callback
    // runs before the flush returns, while standard output is being captured.
    vora_ds_consumer_flush(outer);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ERROR: "));
    EXPECT_NE(std::string::npos,
              out.find("Waiting for DS release in DS callback is not legal. Implementation error; Might lead to hang.\n"));
    // The banner is only a warning here: the call carries on, and since the inner consumer has
    // nothing to wait for it is activated and does not hang.
    EXPECT_EQ(VORA_DS_CONSUMER_STATE_ACTIVATED, inner->state);
    vora_ds_consumer_free(inner);
    vora_ds_consumer_free(outer);
}

TEST_F(DsTest, ConnectAndActivateWithoutCallback)
{
    /* Free resource: activated at once, no activate callback. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(C("A"), R("R"), VORA_DS_WRITE));
    EXPECT_EQ(VORA_DS_CONSUMER_STATE_ACTIVATED, C("A")->state);
    EXPECT_EQ(VORA_DS_RESOURCE_STATE_BLOCKED, R("R")->state);
    EXPECT_EQ("", take_log());

    /* Busy resource: waits about a second (100 polls of 10 ms), then connects
     * anyway at the head of the queue, keeping the writer's blocked state. */
    const u32 forced = vora_ds_test::forced_connection_count();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(C("B"), R("R"), VORA_DS_READ));
    const auto waited = std::chrono::steady_clock::now() - t0;
    // 100 polls of 10 ms make 1000 ms; the limit of 900 leaves some slack while still ruling out
    // an early return.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    // The counter tells a forced connect from a normal one, which the return value does not: both
    // give no error.
    EXPECT_EQ(forced + 1, vora_ds_test::forced_connection_count());
    EXPECT_EQ(VORA_DS_RESOURCE_STATE_BLOCKED, R("R")->state);
    vora_ds_connection *head = reinterpret_cast<vora_ds_connection *>(
        reinterpret_cast<char *>(R("R")->connections_out.next) - offsetof(vora_ds_connection, element_on_resource_list));
    // B stands in front of A's write, although A connected first.
    EXPECT_EQ(C("B"), head->connection_consumer);

    vora_ds_consumer_release_all_connections(C("B"));
    vora_ds_consumer_release_all_connections(C("A"));
    // Neither consumer has a "+" entry because both were activated without the callback. Their
    // release callbacks run as usual.
    EXPECT_EQ("B- A-", take_log());

    /* A resource freed by another thread during the wait lets it connect early. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(C("A"), R("R"), VORA_DS_WRITE));
    // The release comes about 30 ms into a wait that may last a second, so the poll finds the
    // resource free long before it gives up.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        vora_ds_consumer_release_all_connections(C("A"));
    });
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(C("B"), R("R"), VORA_DS_WRITE));
    t.join();
    // Still one more than at the start: that one came from the busy case above, so this connect
    // was not forced.
    EXPECT_EQ(forced + 1, vora_ds_test::forced_connection_count());
    vora_ds_consumer_release_all_connections(C("B"));

    /* Shut-down resources are refused. */
    vora_ds_resource_release_connections(R("S"), VORA_DS_KEEP, VORA_DS_ABORT_NONE);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("C"), R("S"), VORA_DS_READ));
    // C's connection keeps S from going away at the shut-down, so D meets a resource that is shut
    // down but still has a user. C connected before that and can still be flushed and released.
    vora_ds_resource_release_connections(R("S"), VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, vora_ds_connect_and_activate_without_callback(C("D"), R("S"), VORA_DS_READ));
    vora_ds_consumer_flush(C("C"));
    vora_ds_consumer_release_all_connections(C("C"));
    take_log();
}

TEST_F(DsTest, ReleaseCallbackMayReleaseAnotherConsumer)
{
    /* The frame builder's pattern: the PP consumer's release callback releases
     * the GP consumer, still under the mutex. */
    static vora_ds_consumer_handle gp;
    gp = C("G");
    vora_ds_consumer_handle pp = vora_ds_consumer_allocate(
        &ctx_, nullptr, nullptr, [](vora_base_ctx_handle, void *, vora_ds_error) {
            // Takes gp's release count from 1 to 0, which releases gp from inside pp's release.
            // The callback must then answer VORA_DS_RELEASE; keeping is a fatal error, as the
            // ReleaseCallbackKeeps case shows.
            vora_ds_consumer_release_ref_count_dec(gp);
            return VORA_DS_RELEASE;
        });
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(gp, R("R"), VORA_DS_WRITE));
    // The count of 1 is set before the flush, so gp stays activated until someone takes it back.
    // Here pp's callback does that.
    vora_ds_consumer_release_ref_count_set_initial(gp, 1);
    vora_ds_consumer_flush(gp);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(pp, R("S"), VORA_DS_WRITE));
    EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_consumer_flush_and_wait(pp, 0));
    vora_ds_consumer_release_all_connections(pp);
    EXPECT_EQ("G+ G-", take_log());
    EXPECT_EQ(VORA_DS_CONSUMER_STATE_UNUSED, gp->state);
    vora_ds_consumer_free(pp);
}

/* A forced out with the error flag still has a read of R queued behind E's write when it is
 * released; giving back its read of S activates B, whose callback releases E (as an EGL swap
 * releases the previous display step). */
struct ReleaseMeetsOwnQueuedRead : DsTest {
    // The activate callback is a static function and does not use its context argument, so it
    // finds the running test here. It has to be set before B can be activated.
    static ReleaseMeetsOwnQueuedRead *self;
    vora_ds_consumer_handle a = nullptr;
    bool free_a_in_b = false;
    // Filled in by B's callback and checked after A's release has returned.
    bool a_queued_on_r_in_b = false;

    // The order of steps matters. R's queue is looked at first, while E is still connected and A
    // still exists; then A is freed if the test asks for it; E goes last, because its release
    // schedules R's queue again in the middle of A's own release.
    static void b_activated(vora_base_ctx_handle, void *, vora_ds_error)
    {
        self->log_.push_back("B+");
        vora_ds_resource *r = self->R("R");
        for (vora_embedded_list_link *l = r->connections_out.next; l != &r->connections_out; l = l->next) {
            const vora_ds_connection *k = reinterpret_cast<const vora_ds_connection *>(
                reinterpret_cast<const char *>(l) - offsetof(vora_ds_connection, element_on_resource_list));
            self->a_queued_on_r_in_b |= k->connection_consumer == self->a;
        }
        if (self->free_a_in_b) {
            self->actors_["A"].freed = true;
            vora_ds_consumer_free(self->a);
        }
        vora_ds_consumer_release_all_connections(self->C("E"));
    }

    void set_up_and_release_a()
    {
        self = this;
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("E"), R("R"), VORA_DS_WRITE));
        vora_ds_consumer_flush(C("E"));
        a = C("A");
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, R("R"), VORA_DS_READ)); /* behind E */
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, R("S"), VORA_DS_READ));
        vora_ds_consumer_flush(a);
        // A is activated with the error flag although its read of R is still blocked by E. This
        // creates the case under test: a consumer being released while one of its connections has
        // not been let through.
        vora_ds_consumer_release_ref_count_set_initial(a, 1); /* forced out, its read of R still queued */
        vora_common_ds_consumer_set_callback_activate(C("B"), b_activated);
        // B's write of S queues behind A's read, so B stays waiting until A gives S back.
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("B"), R("S"), VORA_DS_WRITE));
        vora_ds_consumer_flush(C("B"));
        EXPECT_EQ("E+ A+!", take_log());
        vora_ds_consumer_release_all_connections(a);
        // Both tests expect this order. Giving back S activates B, B's callback releases E, and
        // A's own release callback comes last, even when B's callback has already freed A.
        EXPECT_EQ("B+ E- A-!", take_log());
        /* Its old connections had left every queue before any callback ran. */
        EXPECT_FALSE(a_queued_on_r_in_b);
    }
};
ReleaseMeetsOwnQueuedRead *ReleaseMeetsOwnQueuedRead::self = nullptr;

TEST_F(ReleaseMeetsOwnQueuedRead, ReleasedConsumerKeepsItsActivationCount)
{
    set_up_and_release_a();
    /* E's release let R's queue through, but the read there was A's old one: A, unused, still
     * counts only its missing flush, and works again. */
    EXPECT_EQ(1, a->ref_count_untrigged_connections);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, R("T"), VORA_DS_WRITE));
    vora_ds_consumer_flush(a);
    EXPECT_EQ("A+", take_log());
    vora_ds_consumer_release_all_connections(a);
    vora_ds_consumer_release_all_connections(C("B"));
    EXPECT_EQ("A- B-", take_log());
}

TEST_F(ReleaseMeetsOwnQueuedRead, ConsumerFreedByACallbackOfItsReleaseIsNotTouchedAgain)
{
    /* B's callback frees A before E's release schedules R: nothing there may name A any more
     * (AddressSanitizer sees a write into the freed record otherwise). */
    free_a_in_b = true;
    set_up_and_release_a();
    vora_ds_consumer_release_all_connections(C("B"));
    EXPECT_EQ("B-", take_log());
}

TEST_F(DsTest, DebugPrintShowsTheTree)
{
    /* A writes R and is working; B reads S and R and waits for A. */
    vora_ds_consumer_handle a = C("A"), b = C("B");
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(a, R("R"), VORA_DS_WRITE));
    vora_ds_consumer_flush(a);
    // S is connected before R, and the tree lists a consumer's connections in that order.
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(b, R("S"), VORA_DS_READ));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(b, R("R"), VORA_DS_READ));
    vora_ds_consumer_flush(b);
    // The owner printed for a consumer or resource is the address of the fixture's record for it.
    const void *ra = &actors_["R"], *sa = &actors_["S"], *aa = &actors_["A"], *ba = &actors_["B"];

    // Each level is indented by two spaces. Below a blocked connection the print goes on to the
    // consumers queued on that resource; below one that is let through it stops. R's queue holds A
    // and then B itself, and B appears as "Consumer Parent" instead of being printed again without
    // end.
    const std::string b_tree = fmt("Consumer 0x%X Waiting Owner 0x%X\n", p32(b), p32(ba)) +
                               fmt("  Resource 0x%X Trigged Read Owner 0x%X\n", p32(R("S")), p32(sa)) +
                               fmt("  Resource 0x%X Blocked Read Owner 0x%X\n", p32(R("R")), p32(ra)) +
                               fmt("    Consumer 0x%X Activated Owner 0x%X\n", p32(a), p32(aa)) +
                               fmt("      Resource 0x%X Trigged Write Owner 0x%X\n", p32(R("R")), p32(ra)) +
                               "    Consumer Parent\n";
    ::testing::internal::CaptureStdout();
    vora_common_ds_system_debug_print_consumer(b);
    EXPECT_EQ(b_tree, ::testing::internal::GetCapturedStdout());

    /* A temporary consumer prints no owner; a resource prints its queue one level deeper. */
    Actor &p = actor("P");
    make_temporary(p);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(p.consumer, R("S"), VORA_DS_READ));
    // B's subtree is the one from above, one level deeper. P reads S beside B's read and is let
    // through at once, yet it is still preparing because it has not been flushed.
    const std::string s_tree = fmt("Resource 0x%X Owner 0x%X\n", p32(R("S")), p32(sa)) +
                               fmt("  Consumer 0x%X Waiting Owner 0x%X\n", p32(b), p32(ba)) +
                               fmt("    Resource 0x%X Trigged Read Owner 0x%X\n", p32(R("S")), p32(sa)) +
                               fmt("    Resource 0x%X Blocked Read Owner 0x%X\n", p32(R("R")), p32(ra)) +
                               fmt("      Consumer 0x%X Activated Owner 0x%X\n", p32(a), p32(aa)) +
                               fmt("        Resource 0x%X Trigged Write Owner 0x%X\n", p32(R("R")), p32(ra)) +
                               "      Consumer Parent\n" +
                               fmt("  Temp.Consumer 0x%X Preparing\n", p32(p.consumer)) +
                               fmt("    Resource 0x%X Trigged Read Owner 0x%X\n", p32(R("S")), p32(sa));
    ::testing::internal::CaptureStdout();
    vora_common_ds_system_debug_print_resource(R("S"));
    EXPECT_EQ(s_tree, ::testing::internal::GetCapturedStdout());

    vora_ds_consumer_release_all_connections(a);
    vora_ds_consumer_flush(p.consumer);
    vora_ds_consumer_release_all_connections(p.consumer);
    vora_ds_consumer_release_all_connections(b);
    // B+ stands before A-: a release first activates whoever was waiting and then runs the
    // releasing consumer's own callback.
    EXPECT_EQ("A+ B+ A- P+ P- B-", take_log());
}

TEST_F(DsTest, DebugPrintStopsDescendingAtLevelFive)
{
    /* A chain: A waits on B's write of R, B on C's write of S, C on D's write
     * of T, D on E's write of U; E works. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C("E"), R("U"), VORA_DS_WRITE));
    vora_ds_consumer_flush(C("E"));
    const char *chain[][2] = {{"D", "T"}, {"C", "S"}, {"B", "R"}};
    // The writes go in before the reads, so each write is at the head of its queue and the read
    // that follows has to wait for it. The other way round the reads would be let through and the
    // writers would wait.
    for (auto &w : chain) ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C(w[0]), R(w[1]), VORA_DS_WRITE));
    const char *reads[][2] = {{"D", "U"}, {"C", "T"}, {"B", "S"}, {"A", "R"}};
    for (auto &r : reads) ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(C(r[0]), R(r[1]), VORA_DS_READ));
    for (auto &r : reads) vora_ds_consumer_flush(C(r[0]));
    EXPECT_EQ("E+", take_log());
    ::testing::internal::CaptureStdout();
    vora_common_ds_system_debug_print_consumer(C("A"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    /* A (0), R (1), B (2), S (3), C (4), T (5), D (6), U (7): no deeper. */
    EXPECT_NE(std::string::npos, out.find(fmt("\n            Consumer 0x%X Waiting", p32(C("D")))));
    // At two spaces a level, twelve put D at level 6 and fourteen put U at level 7. E would come
    // next, at level 8, and must be absent.
    EXPECT_NE(std::string::npos, out.find(fmt("\n              Resource 0x%X Blocked Read", p32(R("U")))));
    EXPECT_EQ(std::string::npos, out.find(fmt("Consumer 0x%X", p32(C("E")))));
    // Releasing from the working end unwinds the chain: each release activates the next consumer
    // before its own callback runs, hence D+ before E-. A is last and has nobody behind it.
    for (const char *n : {"E", "D", "C", "B", "A"}) vora_ds_consumer_release_all_connections(C(n));
    EXPECT_EQ("D+ E- C+ D- B+ C- A+ B- A-", take_log());
}

/* ------------------------------------------------------------ internal checks */

struct DeathCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char *name;
    // Takes the base fixture because DsDeathTest is declared further down and itself needs this
    // struct as its parameter type. The functions cast back to DsDeathTest, which holds since the
    // test passes its own this pointer.
    void (*run)(DsTest *);
    // Matched as a regular expression anywhere in the output, so a dot stands for any character.
    const char *message;
};

class DsDeathTest : public DsTest, public ::testing::WithParamInterface<DeathCase> {
public:
    // The case functions are not members of the fixture; these two forwarders give them its named
    // consumers and resources.
    vora_ds_consumer_handle consumer(const char *n) { return C(n); }
    vora_ds_resource_handle resource(const char *n) { return R(n); }
};

const DeathCase kDeathCases[] = {
    {"BadConsumerMagic",
     [](DsTest *) {
         // A zeroed record has no valid magic number, which is what the check looks for.
         vora_ds_consumer fake{};
         vora_ds_consumer_flush(&fake);
     },
     "Illegal consumer"},
    {"BadResourceMagic",
     [](DsTest *t) {
         vora_ds_resource fake{};
         vora_ds_connect(static_cast<DsDeathTest *>(t)->consumer("A"), &fake, VORA_DS_READ);
     },
     "Illegal resource"},
    {"ReleaseCountBelowZero", [](DsTest *t) { vora_ds_consumer_release_ref_count_dec(static_cast<DsDeathTest *>(t)->consumer("A")); },
     "Illegal ref_count setting"},
    {"InitialReleaseCountZero",
     [](DsTest *t) { vora_ds_consumer_release_ref_count_set_initial(static_cast<DsDeathTest *>(t)->consumer("A"), 0); },
     "Wrong usage."},
    {"ReleaseCallbackKeeps",
     [](DsTest *t) {
         vora_ds_consumer_handle c = static_cast<DsDeathTest *>(t)->consumer("A");
         vora_ds_consumer_set_callback_release(c, [](vora_base_ctx_handle, void *, vora_ds_error) { return VORA_DS_KEEP; });
         // The callback's answer is looked at when it runs, so the consumer has to be activated
         // and released to reach the check.
         vora_ds_consumer_flush(c);
         vora_ds_consumer_release_all_connections(c);
     },
     "We do not support CMU behaviour anymore. Dependencies will be released before the callback"},
    {"FlushTwice",
     [](DsTest *t) {
         vora_ds_consumer_handle c = static_cast<DsDeathTest *>(t)->consumer("A");
         // With no connections the first flush activates the consumer, so the second one meets a
         // consumer that is past being flushed.
         vora_ds_consumer_flush(c);
         vora_ds_consumer_flush(c);
     },
     "Error in vora dependency system"},
    {"ConnectAfterFree",
     [](DsTest *t) {
         DsDeathTest *d = static_cast<DsDeathTest *>(t);
         vora_ds_consumer_handle c = d->consumer("A");
         // The count keeps the consumer alive through the free below. With a count of 0 an
         // activated consumer is released and freed at once, and the connect would use a record
         // that is gone.
         vora_ds_consumer_release_ref_count_set_initial(c, 1);
         vora_ds_consumer_flush(c);
         vora_ds_consumer_free(c); /* marked, kept until its count drops */
         vora_ds_connect(c, d->resource("R"), VORA_DS_READ);
     },
     "Consumer should not be in delete state when being connected"},
    {"AbortOfUnflushedConsumer",
     [](DsTest *t) {
         DsDeathTest *d = static_cast<DsDeathTest *>(t);
         // A is connected but never flushed, which is the state an abort does not accept.
         vora_ds_connect(d->consumer("A"), d->resource("R"), VORA_DS_READ);
         vora_ds_resource_release_connections(d->resource("R"), VORA_DS_KEEP, VORA_DS_ABORT_WAITING);
     },
     "Error in vora dependency system"},
};

// In the threadsafe style the test program is started again for the death statement, so the
// fixture is set up anew in the child and the failed check ends that process, not the test run.
TEST_P(DsDeathTest, EndsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    /* The banner goes to standard output: send it where the check looks. */
    EXPECT_DEATH(
        {
            dup2(2, 1);
            GetParam().run(this);
        },
        GetParam().message);
}

// The generator puts the case name in place of the index, giving names such as
// Checks/DsDeathTest.EndsTheProcess/FlushTwice.
INSTANTIATE_TEST_SUITE_P(Checks, DsDeathTest, ::testing::ValuesIn(kDeathCases),
                         [](const ::testing::TestParamInfo<DeathCase> &info) { return std::string(info.param.name); });

} // namespace
