// Timeline events from another thread while the kernel connection opens and closes: the context
// word they read is published and withdrawn without a data race.
#include <atomic>
#include <thread>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "kernel_test_support.h"

namespace {

/* The model's table, except that event requests return at once: they take none of the model's
 * locks, so nothing orders the event thread's read of the context word after open and close. */
const _vora_uku_device_table *model_table = nullptr;

int ioctl_without_events(int fd, unsigned long request, void *arg)
{
    if (request == VORA_IOC_PROFILING_ADD_EVENT) return 0;
    return model_table->ioctl(fd, request, arg);
}

TEST(KernelContextWord, EventsDuringOpenAndCloseDoNotRaceTheContextWord)
{
    model_table = vora_sim::kernel_device_table();
    _vora_uku_device_table table = *model_table;
    table.ioctl = ioctl_without_events;
    const _vora_uku_device_table *previous = _vora_uku_set_device_table(&table);
    vora_sim::Kernel &model = vora_sim::Kernel::instance();
    model.reset();
    (void)_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING);

    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop.load(std::memory_order_relaxed)) _vora_base_profiling_add_event(0x1000001, 0, 0, 0, 0, 0);
    });
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(_vora_base_arch_open(), VORA_ERR_NO_ERROR);
        _vora_base_arch_close();
    }
    stop.store(true);
    emitter.join();
    EXPECT_EQ(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);

    model.reset();
    _vora_instrumented_reset_enabled_features();
    _vora_uku_set_device_table(previous);
}

} // namespace
