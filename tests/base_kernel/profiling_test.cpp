// Timeline events, the profiling requests and the software counters, against the device model.
// The timeline feature bit outlives the kernel connection, so every case starts with it cleared.
#include <string.h>

#include <vector>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "job_event_receivers.h"
#include "kernel_test_support.h"

namespace {

using kernel_test::eventually;
using vora_sim::Kernel;

// Checks which timeline events reach the device model, how the profiling requests report success
// and failure, and what a software counter dump delivers. Each case opens the connection through
// the fixture, acts through the driver's functions and then reads back what the model recorded.
// The opening waits for the notification thread to block, so its start events cannot fall between
// a case's own. Closing also ends that thread, after which the event list is complete.
class Profiling : public kernel_test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        _vora_instrumented_reset_enabled_features();
    }
    void TearDown() override
    {
        if (open_) _vora_base_arch_close();
        _vora_instrumented_reset_enabled_features();
        ModelTest::TearDown();
    }
    void open()
    {
        ASSERT_EQ(_vora_base_arch_open(), VORA_ERR_NO_ERROR);
        open_ = true;
        ASSERT_TRUE(kernel_test::notification_thread_waits());
    }
    void close()
    {
        // Clearing open_ keeps TearDown from closing a second time.
        _vora_base_arch_close();
        open_ = false;
    }
    static size_t add_event_requests()
    {
        size_t n = 0;
        // Each comparison adds 0 or 1, so n counts the add-event requests that got as far as the
        // device.
        for (u32 code : Kernel::instance().ioctl_codes()) n += code == VORA_IOC_PROFILING_ADD_EVENT;
        return n;
    }
    bool open_ = false;
};

TEST_F(Profiling, OffWhenTheKernelDoesNotAskForIt)
{
    open();
    EXPECT_EQ(_vora_base_profiling_get_enable_state(), 0u);
    _vora_base_profiling_add_event(0x1000001, 0, 0, 0, 0, 0);
    kernel_test::FakeJob job = {2, 3};
    _vora_uk_pp_job_finished_s pp;
    memset(&pp, 0, sizeof(pp));
    pp.user_job_ptr = &job;
    model().post(-1, _VORA_NOTIFICATION_PP_FINISHED, &pp, sizeof(pp));
    // Posted after the PP notification as a marker: once the new setting is visible, the thread
    // has already dealt with the job before it.
    model().change_setting(10, 1);
    ASSERT_TRUE(eventually([] { return _vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED) == 1; }));
    close();
    EXPECT_EQ(add_event_requests(), 0u);
    EXPECT_TRUE(model().profiling_events().empty());
}

TEST_F(Profiling, NotificationThreadMarksItsLife)
{
    // Must precede open, which reads the setting and turns the feature bit on for every API.
    model().set_setting(0, 1);
    open();
    EXPECT_EQ(_vora_base_profiling_get_enable_state(), 1u);
    for (u32 api = 0; api < CINSTR_CLIENTAPI_MAX; ++api)
        EXPECT_EQ(_vora_instrumented_get_enabled_features((cinstr_clientapi_t)api), (u32)CINSTR_FEATURE_TIMELINE_PROFILING);

    kernel_test::FakeJob pp_job = {2, 11}, gp_job = {4, 12};
    _vora_uk_pp_job_finished_s pp;
    memset(&pp, 0, sizeof(pp));
    pp.user_job_ptr = &pp_job;
    _vora_uk_gp_job_finished_s gp;
    memset(&gp, 0, sizeof(gp));
    gp.user_job_ptr = &gp_job;
    model().post(-1, _VORA_NOTIFICATION_PP_FINISHED, &pp, sizeof(pp));
    model().post(-1, _VORA_NOTIFICATION_GP_FINISHED, &gp, sizeof(gp));
    // Again the last notification, so seeing its value means both jobs were handled.
    model().change_setting(5, 1);
    ASSERT_TRUE(eventually([] { return _vora_base_get_setting(VORA_SETTING_BUFFER_CAPTURE_COMPOSITOR) == 1; }));
    close();

    struct Expected {
        u32 id;
        u32 data2, data3;
    };
    // The first and last entries frame the thread's life. Between them are four pairs, each
    // beginning with 0x3000000: the PP job, the GP job, the setting change and the close. Only the
    // job entries carry data, the frame builder and flush ids, such as 2 and 11 for pp_job.
    const std::vector<Expected> expected = {
        {0x1000002, 0, 0}, {0x3000000, 0, 0}, {0x4000029, 2, 11}, {0x3000000, 0, 0}, {0x4000028, 4, 12},
        {0x3000000, 0, 0}, {0x4000000, 0, 0}, {0x3000000, 0, 0}, {0x4000000, 0, 0}, {0x2000002, 0, 0},
    };
    auto events = model().profiling_events();
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event_id, expected[i].id) << "event " << i;
        EXPECT_EQ(events[i].data[0], 0u);
        EXPECT_EQ(events[i].data[1], 0u);
        EXPECT_EQ(events[i].data[2], expected[i].data2) << "event " << i;
        EXPECT_EQ(events[i].data[3], expected[i].data3) << "event " << i;
        EXPECT_EQ(events[i].data[4], 0u);
    }
}

TEST_F(Profiling, RecordingFollowsTheFeatureBitOnly)
{
    open();
    // The feature bit is still clear, so the event is dropped before any request is made.
    _vora_base_profiling_add_event(0x100, 1, 2, 3, 4, 5);
    EXPECT_EQ(add_event_requests(), 0u);
    EXPECT_EQ(_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING),
              CINSTR_ERROR_SUCCESS);
    _vora_base_profiling_add_event(0x100, 1, 2, 3, 4, 5);
    auto events = model().profiling_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_id, 0x100u);
    EXPECT_EQ(events[0].data[4], 5u);
    EXPECT_EQ(_vora_base_profiling_get_enable_state(), 0u) << "the enable state is the kernel's setting";
}

TEST_F(Profiling, StartStopFetchAndClear)
{
    open();
    EXPECT_EQ(_vora_base_profiling_start(10), 10u);
    // Profiling is already running, so this second start fails.
    EXPECT_EQ(_vora_base_profiling_start(10), 0u) << "a failed start reads as 0";
    _vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING);
    _vora_base_profiling_add_event(0x7, 9, 8, 7, 6, 5);
    // Stop returns the number of events recorded, here the single one added above.
    EXPECT_EQ(_vora_base_profiling_stop(), 1u);

    cinstr_profiling_entry_t e;
    memset(&e, 0, sizeof(e));
    ASSERT_TRUE(_vora_base_profiling_get_event(0, &e));
    EXPECT_EQ(e.event_id, 0x7u);
    EXPECT_EQ(e.data[0], 9u);
    // The caller passes no timestamp, so a nonzero value was filled in during recording.
    EXPECT_NE(e.timestamp, 0u);

    cinstr_profiling_entry_t untouched;
    // The pattern makes any write visible: index 1 is one past the only event, and a failed fetch
    // must leave the entry alone.
    memset(&untouched, 0xA5, sizeof(untouched));
    cinstr_profiling_entry_t copy = untouched;
    EXPECT_FALSE(_vora_base_profiling_get_event(1, &untouched));
    EXPECT_EQ(memcmp(&untouched, &copy, sizeof(copy)), 0);

    _vora_base_profiling_clear();
    EXPECT_FALSE(_vora_base_profiling_get_event(0, &e));

    // A stop that fails in the device reads as 0, the same as a stop with no events.
    model().inject_errno(VORA_IOC_PROFILING_STOP, EIO);
    EXPECT_EQ(_vora_base_profiling_stop(), 0u);
}

TEST_F(Profiling, SoftwareCounters)
{
    open();
    vora_sw_counters *c = _vora_sw_counters_alloc();
    ASSERT_NE(c, nullptr);
    for (u32 v : c->counter) EXPECT_EQ(v, 0u);
    // Three dumps follow: fresh, with two counters set, and after a reset. A dump does not clear
    // the counters, which is why the reset is separate.
    _vora_sw_counters_dump(c);
    c->counter[17] = 3;
    c->counter[92] = 9;
    _vora_sw_counters_dump(c);
    _vora_sw_counters_reset(c);
    _vora_sw_counters_dump(c);
    _vora_sw_counters_free(c);

    auto reports = model().sw_counter_reports();
    ASSERT_EQ(reports.size(), 3u);
    // There are 93 counters, so index 92, set above, is the last and shows that the whole array is
    // sent.
    EXPECT_EQ(reports[0], std::vector<u32>(93, 0));
    EXPECT_EQ(reports[1][17], 3u);
    EXPECT_EQ(reports[1][92], 9u);
    EXPECT_EQ(reports[2], std::vector<u32>(93, 0));

    // A null pointer must end the process with this message.
    EXPECT_DEATH(kernel_test::with_stdout_on_stderr([] { _vora_sw_counters_dump(nullptr); }),
                 "ASSERT EXIT: .*Null pointer counters");
}

} // namespace
