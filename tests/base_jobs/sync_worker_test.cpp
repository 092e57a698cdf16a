// Sync handles and the cleanup worker.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/common/base_common_context.h"
#include "base/vora_mem.h"
#include "base/vora_sync.h"
#include "base/vora_worker.h"
#include "jobs_test_support.h"

namespace {

// Checks when and on which thread sync handles complete, and in what order the cleanup worker runs
// its tasks. A sync handle counts references and is started by a flush; its callback runs on the
// thread that flushes it without references or drops the last one afterwards. The callbacks and
// tasks write to logs that the tests read once the work is known to be over. Misuse of sync
// handles ends the process and is checked in child processes.
struct CallbackLog {
    std::mutex m;
    std::vector<void *> args;
    std::vector<std::thread::id> threads;
    std::vector<vora_base_ctx_handle> ctxs;
};

// The parameter is a pair of the log and a marker value to record. The caller keeps the pair on
// its stack, so it must stay alive until the handle has completed.
void record_callback(vora_base_ctx_handle ctx, void *param)
{
    auto *log = static_cast<std::pair<CallbackLog *, void *> *>(param);
    std::lock_guard<std::mutex> lk(log->first->m);
    log->first->args.push_back(log->second);
    log->first->threads.push_back(std::this_thread::get_id());
    log->first->ctxs.push_back(ctx);
}

/* Sync handles need only a context pointer: no device is involved. */
class SyncHandle : public ::testing::Test {
protected:
    vora_base_context record_{};
    vora_base_ctx_handle ctx_ = &record_;
    CallbackLog log_;
};

TEST_F(SyncHandle, FlushWithoutReferencesCompletesOnTheFlushingThread)
{
    vora_sync_handle h = _vora_sync_handle_new(ctx_);
    ASSERT_NE(nullptr, h);
    // The marker is only compared and not dereferenced, so any recognisable value will do.
    std::pair<CallbackLog *, void *> arg(&log_, (void *)0x1234);
    _vora_sync_handle_cb_function_set(h, record_callback, &arg);
    // Has to come before the flush, as asking a started handle for its wait handle ends the
    // process.
    vora_base_wait_handle wh = _vora_base_common_sync_handle_get_wait_handle(h);
    ASSERT_NE(nullptr, wh);
    EXPECT_EQ(wh, _vora_base_common_sync_handle_get_wait_handle(h));

    _vora_sync_handle_flush(h);
    // With no references the handle completes inside the flush, so the log is read at once and
    // without the lock. The handle h is not used again after this.
    ASSERT_EQ(1u, log_.args.size());
    EXPECT_EQ((void *)0x1234, log_.args[0]);
    EXPECT_EQ(std::this_thread::get_id(), log_.threads[0]);
    EXPECT_EQ(ctx_, log_.ctxs[0]);
    _vora_wait_on_handle(wh); /* already triggered: returns at once and frees the wait handle */
}

TEST_F(SyncHandle, LastReleaseCompletesOnTheReleasingThread)
{
    vora_sync_handle h = _vora_base_common_sync_handle_core_new(ctx_);
    ASSERT_NE(nullptr, h);
    std::pair<CallbackLog *, void *> arg(&log_, nullptr);
    _vora_sync_handle_cb_function_set(h, record_callback, &arg);
    // The count goes to 2 here and to 3 after the flush; two releases bring it down to 1, so the
    // callback must not have run yet.
    _vora_base_common_sync_handle_register_reference(h);
    _vora_base_common_sync_handle_register_reference(h);
    _vora_sync_handle_flush(h);
    /* Started with references outstanding: new ones are still accepted. */
    _vora_base_common_sync_handle_register_reference(h);
    _vora_base_common_sync_handle_release_reference(h);
    _vora_base_common_sync_handle_release_reference(h);
    EXPECT_TRUE(log_.args.empty());

    std::thread::id releaser;
    std::thread t([&] {
        releaser = std::this_thread::get_id();
        _vora_base_common_sync_handle_release_reference(h);
    });
    // The join makes both the releasing thread's id and the log entries visible to this thread
    // before they are compared.
    t.join();
    ASSERT_EQ(1u, log_.threads.size());
    EXPECT_EQ(releaser, log_.threads[0]);
}

// Links two handles so that the child's completion drops the reference the parent holds for it,
// which in turn completes the parent.
TEST_F(SyncHandle, MonitoredHandleCompletionReleasesItsParent)
{
    vora_sync_handle parent = _vora_base_common_sync_handle_core_new(ctx_);
    vora_sync_handle child = _vora_base_common_sync_handle_core_new(ctx_);
    ASSERT_NE(nullptr, parent);
    ASSERT_NE(nullptr, child);
    std::pair<CallbackLog *, void *> parent_arg(&log_, (void *)1), child_arg(&log_, (void *)2);
    _vora_sync_handle_cb_function_set(parent, record_callback, &parent_arg);
    _vora_sync_handle_cb_function_set(child, record_callback, &child_arg);
    _vora_sync_handle_add_to_sync_handle(parent, child);
    // Gives the child a reference of its own. Without it the child's flush would complete both
    // handles at once, and the log would not be empty below.
    _vora_base_common_sync_handle_register_reference(child);
    _vora_sync_handle_flush(parent);
    _vora_sync_handle_flush(child);
    EXPECT_TRUE(log_.args.empty());

    std::thread t([&] { _vora_base_common_sync_handle_release_reference(child); });
    t.join();
    // One release runs both callbacks on the same thread, the child's (2) first and then the
    // parent's (1).
    ASSERT_EQ(2u, log_.args.size());
    EXPECT_EQ((void *)2, log_.args[0]);
    EXPECT_EQ((void *)1, log_.args[1]);
    EXPECT_EQ(log_.threads[0], log_.threads[1]);
}

TEST_F(SyncHandle, NullHandleHasNoWaitHandle)
{
    EXPECT_EQ(nullptr, _vora_base_common_sync_handle_get_wait_handle(nullptr));
}

using SyncHandleDeathTest = SyncHandle;

TEST_F(SyncHandleDeathTest, ContractViolationsEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        // A plain function pointer is enough because the cases capture nothing; each builds its
        // own handles from the context passed in.
        void (*run)(vora_base_ctx_handle ctx);
        const char *message;
    };
    const Case cases[] = {
        {"second flush",
         [](vora_base_ctx_handle ctx) {
             // The reference keeps the handle pending after the first flush. Without it the handle
             // would already have completed, and the second flush would not meet a started one.
             vora_sync_handle h = _vora_base_common_sync_handle_core_new(ctx);
             _vora_base_common_sync_handle_register_reference(h);
             _vora_sync_handle_flush(h);
             _vora_sync_handle_flush(h);
         },
         "Multiple starts of a sync handle detected"},
        {"release without reference",
         [](vora_base_ctx_handle ctx) {
             // A new handle has no references, so the very first release is already one too many.
             _vora_base_common_sync_handle_release_reference(_vora_base_common_sync_handle_core_new(ctx));
         },
         "Illegal ref.count of sync_handle="},
        {"memory list on a core handle",
         [](vora_base_ctx_handle ctx) {
             // No memory lies behind the value 0x40: the check has to stop the process before the
             // memory handle is used.
             _vora_base_common_sync_handle_add_mem_to_free_list(_vora_base_common_sync_handle_core_new(ctx),
                                                               (vora_mem_handle)0x40);
         },
         "Memory free list not supported on the core sync handles"},
        {"callback after start",
         [](vora_base_ctx_handle ctx) {
             vora_sync_handle h = _vora_base_common_sync_handle_core_new(ctx);
             _vora_base_common_sync_handle_register_reference(h);
             _vora_sync_handle_flush(h);
             _vora_sync_handle_cb_function_set(h, nullptr, nullptr);
         },
         "Setting callback after sync handle start is not supported"},
        {"second parent",
         [](vora_base_ctx_handle ctx) {
             // The child is attached to one parent and then to another; the second attachment must
             // be refused.
             vora_sync_handle child = _vora_base_common_sync_handle_core_new(ctx);
             _vora_sync_handle_add_to_sync_handle(_vora_base_common_sync_handle_core_new(ctx), child);
             _vora_sync_handle_add_to_sync_handle(_vora_base_common_sync_handle_core_new(ctx), child);
         },
         "The sync object is already monitored by another sync object"},
        {"null context", [](vora_base_ctx_handle) { _vora_base_common_sync_handle_core_new(nullptr); },
         "Invalid handlectx"},
        {"wait handle after start",
         [](vora_base_ctx_handle ctx) {
             vora_sync_handle h = _vora_base_common_sync_handle_core_new(ctx);
             _vora_base_common_sync_handle_register_reference(h);
             _vora_sync_handle_flush(h);
             _vora_base_common_sync_handle_get_wait_handle(h);
         },
         "Get wait handle called on started sync object 0x"},
        {"memory after start",
         [](vora_base_ctx_handle ctx) {
             vora_sync_handle h = _vora_base_common_sync_handle_core_new(ctx);
             _vora_base_common_sync_handle_register_reference(h);
             _vora_sync_handle_flush(h);
             _vora_base_common_sync_handle_add_mem_to_free_list(h, (vora_mem_handle)0x40);
         },
         "Adding memory to sync handle auto-free list after calling start is not supported"},
        {"monitoring after start",
         [](vora_base_ctx_handle ctx) {
             vora_sync_handle parent = _vora_base_common_sync_handle_core_new(ctx);
             _vora_base_common_sync_handle_register_reference(parent);
             _vora_sync_handle_flush(parent);
             _vora_sync_handle_add_to_sync_handle(parent, _vora_base_common_sync_handle_core_new(ctx));
         },
         "Registering a new dependency for a sync object after having called start is not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so handles left behind by a case do not affect
        // the next one. The message is searched for as a pattern, which lets some cases stop short
        // of the address printed after it.
        EXPECT_CHECK_FAILS(c.run(ctx_), c.message);
    }
}

using SyncHandleMemory = jobs_test::ContextTest;

TEST_F(SyncHandleMemory, FullHandleFreesItsWholeMemoryListAtCompletion)
{
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    // A full handle is needed here, since the core kind used above refuses a memory list.
    vora_sync_handle h = _vora_sync_handle_new(ctx_);
    ASSERT_NE(nullptr, h);
    for (u32 size : {4096u, 128u, 256u}) {
        vora_mem_handle mem = _vora_mem_alloc(ctx_, size, 64, VORA_PP_READ);
        ASSERT_NE(nullptr, mem);
        _vora_base_common_sync_handle_add_mem_to_free_list(h, mem);
    }
    // Holds back the completion, so that the flush alone must not free any of the 4096 + 128 + 256
    // = 4480 bytes.
    _vora_base_common_sync_handle_register_reference(h);
    _vora_sync_handle_flush(h);
    EXPECT_EQ(before + 4096 + 128 + 256, _vora_base_common_mem_get_total_allocated_size());
    _vora_base_common_sync_handle_release_reference(h);
    // Checked without polling: the last release frees the whole list before it returns.
    EXPECT_EQ(before, _vora_base_common_mem_get_total_allocated_size());
}

/* ---------------------------------------------------------------- worker */

struct TaskLog {
    // Guards both lists, which the worker's thread fills while a test may be polling them.
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

// Tasks are handed to the worker by address, so each one must stay in place until it has run.
struct Task {
    TaskLog *log;
    int id;
};

void run_task(void *param)
{
    Task *t = static_cast<Task *>(param);
    std::lock_guard<std::mutex> lk(t->log->m);
    t->log->order.push_back(t->id);
    t->log->threads.push_back(std::this_thread::get_id());
}

TEST(Worker, RunsTasksInOrderAndRefusesThemAfterQuit)
{
    vora_base_worker_handle w = _vora_base_worker_create(VORA_FALSE);
    ASSERT_NE(nullptr, w);
    TaskLog log;
    std::vector<Task> tasks;
    // The vector is filled completely before any address is taken from it. Adding tasks to the
    // worker while it still grew could move the elements under a running task.
    for (int i = 0; i < 50; ++i) tasks.push_back(Task{&log, i});
    for (Task &t : tasks) ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_worker_task_add(w, run_task, &t));

    // Returns only after the accepted tasks have run, so the log is read below without the lock.
    _vora_base_worker_quit(w);
    ASSERT_EQ(50u, log.order.size()); /* everything accepted before quit has run */
    for (int i = 0; i < 50; ++i) EXPECT_EQ(i, log.order[i]);
    EXPECT_NE(std::this_thread::get_id(), log.threads[0]);

    // A refused task must not run later either, which the unchanged count of 50 confirms after the
    // worker is destroyed.
    Task late{&log, 99};
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_worker_task_add(w, run_task, &late));
    _vora_base_worker_destroy(w); /* already stopped: not joined twice */
    EXPECT_EQ(50u, log.order.size());
}

struct Chain {
    vora_base_worker_handle worker;
    TaskLog *log;
    Task next;
};

// Runs its own entry and then adds a follow-up with the next id from the worker's thread, which
// must be accepted while a task is still running.
void add_from_task(void *param)
{
    Chain *c = static_cast<Chain *>(param);
    run_task(&c->next);
    // Allocated on the heap because it is used after this function has returned; the follow-up
    // deletes it once it has run.
    Task *again = new Task{c->log, c->next.id + 1};
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_worker_task_add(c->worker, [](void *p) {
        run_task(p);
        delete static_cast<Task *>(p);
    }, again));
}

TEST(Worker, DestroyStopsARunningWorkerAfterItsTasks)
{
    vora_base_worker_handle w = _vora_base_worker_create(VORA_TRUE);
    ASSERT_NE(nullptr, w);
    TaskLog log;
    Chain chain{w, &log, Task{&log, 1}};
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_worker_task_add(w, add_from_task, &chain));
    // Waits until the follow-up has run as well. Otherwise task 3 could be queued before the
    // follow-up is added, and the order would be 1, 3, 2.
    ASSERT_TRUE(jobs_test::eventually([&] {
        std::lock_guard<std::mutex> lk(log.m);
        return log.order.size() == 2;
    }));
    Task last{&log, 3};
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_worker_task_add(w, run_task, &last));
    // Called without a quit before it, so the destruction itself has to let task 3 run and stop
    // the thread before the log is read.
    _vora_base_worker_destroy(w);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), log.order);
}

} // namespace
