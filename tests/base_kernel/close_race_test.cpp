// Requests racing the close of the kernel connection: a request that read the context word before
// the close must neither be inside the device when its descriptor is closed nor reach the
// descriptor afterwards (the number may already name another file by then).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "kernel_test_support.h"

namespace {

/* The model's table, with profiling events that can be held inside the device and a record of
 * what reaches the device around a close. */
struct Gate {
    const _vora_uku_device_table *model = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    std::thread::id holder; /* only this thread's events are held */
    bool held = false;
    bool closed_while_inside = false;
    std::atomic<int> inside{0};
    std::atomic<int> closes{0};
    std::atomic<int> closed_fd{-1};
    std::atomic<int> requests_on_closed{0};
} gate;

int gated_ioctl(int fd, unsigned long request, void *arg)
{
    if (fd == gate.closed_fd.load()) gate.requests_on_closed.fetch_add(1);
    gate.inside.fetch_add(1);
    if (request == VORA_IOC_PROFILING_ADD_EVENT) {
        std::unique_lock<std::mutex> lk(gate.m);
        if (gate.hold && std::this_thread::get_id() == gate.holder) {
            gate.held = true;
            gate.cv.notify_all();
            gate.cv.wait(lk, [] { return !gate.hold; });
        }
    }
    const int r = gate.model->ioctl(fd, request, arg);
    gate.inside.fetch_sub(1);
    return r;
}

int gated_close(int fd)
{
    if (gate.inside.load() != 0) gate.closed_while_inside = true;
    gate.closed_fd.store(fd);
    gate.closes.fetch_add(1);
    return gate.model->close(fd);
}

class CloseRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        gate.model = vora_sim::kernel_device_table();
        table_ = *gate.model;
        table_.ioctl = gated_ioctl;
        table_.close = gated_close;
        previous_ = _vora_uku_set_device_table(&table_);
        vora_sim::Kernel::instance().reset();
        gate.closed_while_inside = false;
        gate.closed_fd = -1;
        gate.requests_on_closed = 0;
        gate.closes = 0;
    }
    void TearDown() override
    {
        vora_sim::Kernel::instance().reset();
        _vora_instrumented_reset_enabled_features();
        _vora_uku_set_device_table(previous_);
    }
    _vora_uku_device_table table_{};
    const _vora_uku_device_table *previous_ = nullptr;
};

TEST_F(CloseRace, CloseWaitsForARequestInsideTheDevice)
{
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_open());
    (void)_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING);
    ASSERT_TRUE(kernel_test::notification_thread_waits());
    {
        std::lock_guard<std::mutex> lk(gate.m);
        gate.hold = true;
        gate.held = false;
    }
    std::thread event([] {
        {
            std::lock_guard<std::mutex> lk(gate.m);
            gate.holder = std::this_thread::get_id();
        }
        _vora_base_profiling_add_event(0x1000001, 0, 0, 0, 0, 0);
    });
    {
        std::unique_lock<std::mutex> lk(gate.m);
        gate.cv.wait(lk, [] { return gate.held; });
    }
    std::thread closer([] { _vora_base_arch_close(); });
    /* Give the close every chance to reach the device while the event is inside. */
    (void)vora_test::poll_until([] { return gate.closes.load() != 0; }, std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lk(gate.m);
        gate.hold = false;
    }
    gate.cv.notify_all();
    event.join();
    closer.join();
    EXPECT_FALSE(gate.closed_while_inside) << "the descriptor was closed under a request";
    EXPECT_EQ(1, gate.closes.load());
    EXPECT_EQ(VORA_UKU_CLOSED_CONTEXT, _vora_base_arch_uk_ctx());
}

TEST_F(CloseRace, StaleContextNeverReachesTheClosedDescriptor)
{
    void *ctx = VORA_UKU_CLOSED_CONTEXT;
    ASSERT_EQ(_VORA_OSK_ERR_OK, _vora_uku_open(&ctx));
    void *stale = ctx; /* what another thread read before the close */
    ASSERT_EQ(_VORA_OSK_ERR_OK, _vora_uku_close(&ctx));

    _vora_uk_get_pp_core_version_s v = {stale, 0};
    EXPECT_EQ(_VORA_OSK_ERR_FAULT, _vora_uku_get_pp_core_version(&v));
    EXPECT_EQ(0, gate.requests_on_closed.load()) << "a request reached the closed descriptor";

    /* A new connection works, also when it gets the same number. */
    ASSERT_EQ(_VORA_OSK_ERR_OK, _vora_uku_open(&ctx));
    _vora_uk_get_pp_core_version_s w = {ctx, 0};
    EXPECT_EQ(_VORA_OSK_ERR_OK, _vora_uku_get_pp_core_version(&w));
    EXPECT_EQ(_VORA_OSK_ERR_OK, _vora_uku_close(&ctx));
}

} // namespace
