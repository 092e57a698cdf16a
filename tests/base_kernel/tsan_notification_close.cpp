// The kernel connection opens and closes while notifications keep arriving for it: setting
// changes posted to every connection, unknown core notifications, and timeline events from another
// thread. Every close must end its notification thread, withdraw the context word and leave no
// connection open; the settings the last connection received must be read back.
#include <atomic>
#include <thread>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "kernel_test_support.h"

namespace {

TEST(KernelNotificationClose, OpenAndCloseWhileNotificationsArrive)
{
    const _vora_uku_device_table *previous = _vora_uku_set_device_table(vora_sim::kernel_device_table());
    vora_sim::Kernel &model = vora_sim::Kernel::instance();
    model.reset();
    (void)_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING);

    std::atomic<bool> stop{false};
    std::thread poster([&] {
        for (u32 i = 0; !stop.load(); ++i) {
            model.change_setting(10, i & 0xFF);
            if (i % 16 == 0) model.post(-1, 0x7F); /* an unknown core notification */
        }
    });
    std::thread events([&] {
        while (!stop.load()) {
            _vora_base_profiling_add_event(0x1000001, 0, 0, 0, 0, 0);
            (void)_vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED);
        }
    });

    testing::internal::CaptureStdout();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_open());
        if (round % 4 == 0) std::this_thread::yield();
        _vora_base_arch_close();
        EXPECT_EQ(VORA_UKU_CLOSED_CONTEXT, _vora_base_arch_uk_ctx());
        EXPECT_EQ(0u, model.open_connections()) << "round " << round;
    }
    stop.store(true);
    poster.join();
    events.join();
    (void)testing::internal::GetCapturedStdout();

    /* A quiet connection still receives and applies a change. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_open());
    model.change_setting(10, 0x1234);
    EXPECT_TRUE(kernel_test::eventually([] { return _vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED) == 0x1234; }));
    _vora_base_arch_close();
    EXPECT_EQ(0u, model.open_connections());

    model.reset();
    _vora_instrumented_reset_enabled_features();
    _vora_uku_set_device_table(previous);
}

} // namespace
