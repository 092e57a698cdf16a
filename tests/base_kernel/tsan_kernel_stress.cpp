// Several threads issue requests while the notification thread takes job completions and setting
// changes: the device model, the user-kernel layer and the settings table under ThreadSanitizer.
#include <atomic>
#include <thread>
#include <vector>

#include <string.h>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "kernel_test_support.h"

namespace {

// Four threads each issue 50 rounds of job starts, version queries, profiling events and setting
// reads on one shared connection, while thread 0 also changes a setting that arrives through the
// notification path. The threads only count failures, and the main thread checks the count after
// they are joined. The connection must be open before they start, because they read vora_uk_ctx
// directly, and it closes only after the model is idle.
TEST(KernelStress, ConcurrentRequestsAndNotifications)
{
    const _vora_uku_device_table *previous = _vora_uku_set_device_table(vora_sim::kernel_device_table());
    vora_sim::Kernel &model = vora_sim::Kernel::instance();
    model.reset();
    model.set_setting(0, 1);
    ASSERT_EQ(_vora_base_arch_open(), VORA_ERR_NO_ERROR);

    constexpr int kThreads = 4, kJobs = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                _vora_uk_pp_start_job_s job;
                memset(&job, 0, sizeof(job));
                job.ctx = vora_uk_ctx;
                job.fence = -1;
                job.stream = -1;
                // These jobs end without a notification, so 200 starts add nothing to the
                // connection's queue.
                job.flags = _VORA_PP_JOB_FLAG_NO_NOTIFICATION;
                if (_vora_uku_pp_start_job(&job) != _VORA_OSK_ERR_OK) ++failures;
                _vora_uk_get_pp_core_version_s v = {vora_uk_ctx, 0};
                if (_vora_uku_get_pp_core_version(&v) != _VORA_OSK_ERR_OK) ++failures;
                _vora_base_profiling_add_event(0x100, (u32)t, (u32)i, 0, 0, 0);
                (void)_vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED);
                if (t == 0) model.change_setting(10, (u32)(i & 1));
            }
        });
    }
    for (auto &th : threads) th.join();
    // The threads wrote only 0 and 1, so reading 7 proves that this last change arrived. It is
    // applied asynchronously, hence the polling.
    model.change_setting(10, 7);
    EXPECT_TRUE(kernel_test::eventually([] { return _vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED) == 7; }));
    EXPECT_TRUE(model.wait_idle());
    _vora_base_arch_close();
    EXPECT_EQ(failures.load(), 0);

    model.reset();
    _vora_instrumented_reset_enabled_features();
    _vora_uku_set_device_table(previous);
}

} // namespace
