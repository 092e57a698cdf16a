// Opening and closing the kernel connection, the settings table and the notification thread,
// against the device model.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/arch/arch_011_udd/base_arch_profiling.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "job_event_receivers.h"
#include "kernel_test_support.h"
#include "platform/arch_timer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KERNEL_TEST_ASAN)
// Clang answers through __has_feature and GCC through this macro; the defined() test avoids a
// second definition where both are present.
#define KERNEL_TEST_ASAN 1
#endif
#ifdef KERNEL_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using kernel_test::eventually;
using vora_sim::Kernel;

// Opens and closes the kernel connection against a simulated kernel and checks the requests it
// logged, the text printed and the state left behind. Tests prepare the model with settings,
// versions or injected errors, call open(), and then post notifications that a separate thread
// picks up. Since that thread works on its own time, its effects are polled with eventually, and
// the two thread helpers read the model's log to tell when it is idle. The open_ flag ties the
// tests to TearDown, which closes what a test left open before the model is torn down.
class ArchMain : public kernel_test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // Enabled features and received events outlive the fixture object, so both are cleared to
        // keep an earlier test from leaking into this one.
        _vora_instrumented_reset_enabled_features();
        kernel_test::clear_received_events();
    }
    void TearDown() override
    {
        // Skipped when the open failed or the test has already closed, so the connection is not
        // closed twice.
        if (open_) _vora_base_arch_close();
        _vora_instrumented_reset_enabled_features();
        ModelTest::TearDown();
    }

    // Tests that run in this process open through here, because TearDown relies on open_ being
    // right.
    vora_err_code open()
    {
        vora_err_code err = _vora_base_arch_open();
        open_ = err == VORA_ERR_NO_ERROR;
        return err;
    }
    void close()
    {
        _vora_base_arch_close();
        open_ = false;
    }

    /* True once the notification thread is blocked in a wait that began after `after` requests. */
    bool thread_waiting(size_t after = 0)
    {
        return eventually([&] {
            // Each poll scans its own copy of the log, so the thread may add requests meanwhile.
            auto log = model().log();
            for (size_t i = after; i < log.size(); ++i)
                if (log[i].code == VORA_IOC_WAIT_FOR_NOTIFICATION && !log[i].finished) return true;
            return false;
        });
    }

    /* True once the notification thread has taken everything queued and waits again. */
    bool thread_drained()
    {
        return eventually([&] {
            // An empty queue alone is not enough: the thread may still be handling the last item
            // it took. Only a newer wait that is unfinished shows that it came back.
            if (model().pending_notifications() != 0) return false;
            auto log = model().log();
            // The test happens before the decrement, so a log of 3 entries is visited as 2, 1, 0
            // and the unsigned index never wraps inside the loop.
            for (size_t i = log.size(); i-- > 0;)
                if (log[i].code == VORA_IOC_WAIT_FOR_NOTIFICATION) return !log[i].finished;
            return false;
        });
    }

    bool open_ = false;
};

TEST_F(ArchMain, OpenAndCloseIssueTheirRequestsInOrder)
{
    // These counters run on across tests, so only the differences are compared.
    const u32 inits = arch_timer_init_calls(), cleanups = arch_timer_cleanup_calls();
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    // The third request comes from another thread and may not be logged yet when open returns;
    // without this wait the count of 3 below would be a race.
    ASSERT_TRUE(thread_waiting());
    EXPECT_NE(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);
    EXPECT_EQ(arch_timer_init_calls(), inits + 1);

    std::vector<u32> codes = model().ioctl_codes();
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], VORA_IOC_GET_API_VERSION);
    EXPECT_EQ(codes[1], VORA_IOC_GET_USER_SETTINGS);
    EXPECT_EQ(codes[2], VORA_IOC_WAIT_FOR_NOTIFICATION);
    // The log also holds the opening of the device, which ioctl_codes leaves out, so codes[0] is
    // log[1] and the thread's wait is log[3].
    auto log = model().log();
    EXPECT_EQ(log[0].code, vora_sim::kRequestOpen);
    EXPECT_EQ(log[1].in_as<_vora_uk_get_api_version_s>().version, 0x140014u);
    EXPECT_EQ(log[1].thread, log[2].thread);
    EXPECT_NE(log[3].thread, log[1].thread) << "the wait comes from the notification thread";

    close();
    log = model().log();
    EXPECT_EQ(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);
    EXPECT_EQ(arch_timer_cleanup_calls(), cleanups + 1);
    EXPECT_EQ(model().open_connections(), 0u);
    std::vector<u32> tail;
    // Entries 0 to 3 belong to the open, so the tail is exactly what the close added: first the
    // quit message, then the closing of the device.
    for (size_t i = 4; i < log.size(); ++i) tail.push_back(log[i].code);
    ASSERT_EQ(tail, (std::vector<u32>{VORA_IOC_POST_NOTIFICATION, vora_sim::kRequestClose}));
    EXPECT_EQ(log[4].in_as<_vora_uk_post_notification_s>().type, (u32)_VORA_NOTIFICATION_APPLICATION_QUIT);
    /* The thread took the quit itself (not the shutdown a close hands a waiter): it was joined first. */
    EXPECT_TRUE(log[3].finished);
    EXPECT_EQ(log[3].out_as<_vora_uk_wait_for_notification_s>().type, (u32)_VORA_NOTIFICATION_APPLICATION_QUIT);
}

TEST_F(ArchMain, VersionCheckFailuresCloseTheDevice)
{
    // In 0x130013 both halves are 0x13, a well-formed version 19 that differs from the expected
    // 20. In 0x00140013 the halves are 20 and 19, so the number itself is rejected. The last row
    // has the right version, but the request fails.
    const struct {
        u32 kernel_version;
        int inject;
        const char *message;
    } rows[] = {
        {0x130013, 0,
         "ERROR in Vora driver:\n * Device driver API mismatch\n * Device driver API version: 19\n * User space API "
         "version: 20\n"},
        {0x00140013, 0, "ERROR in Vora driver:\n * Vora device driver does not seem to be valid\n"},
        {0x140014, EIO,
         "ERROR in Vora driver:\n * Vora device driver failed the API version check\n * The solution is probably to "
         "rebuild the libraries and the Vora device driver.\n"},
    };
    for (const auto &row : rows) {
        // Drops the previous row's version, injected error and log, so the single request expected
        // below belongs to this row.
        model().reset();
        model().set_api_version(row.kernel_version);
        if (row.inject) model().inject_errno(VORA_IOC_GET_API_VERSION, row.inject);
        testing::internal::CaptureStdout();
        EXPECT_EQ(open(), VORA_ERR_FUNCTION_FAILED);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, row.message);
        EXPECT_EQ(model().open_connections(), 0u);
        EXPECT_EQ(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);
        // The version request is the only one: the open gives up before asking for the settings.
        EXPECT_EQ(model().ioctl_codes(), std::vector<u32>{VORA_IOC_GET_API_VERSION});
    }
}

TEST_F(ArchMain, FailedSettingsRequestClosesTheDeviceAndFails)
{
    /* Whatever the kernel layer's code (fault, bad arguments, no memory), the open reports a
     * failed function, not the code read as a driver code. */
    for (int err : {EIO, EINVAL, ENOMEM}) {
        model().reset();
        model().inject_errno(VORA_IOC_GET_USER_SETTINGS, err);
        EXPECT_EQ(open(), VORA_ERR_FUNCTION_FAILED) << err;
        EXPECT_EQ(model().open_connections(), 0u);
        EXPECT_EQ(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);
        // The two requests are the version check and the settings; a third would be the
        // notification thread's wait.
        EXPECT_EQ(model().ioctl_codes().size(), 2u) << "no notification thread was started";
    }

    // Here the device itself cannot be opened. The captured text is thrown away, as only the
    // result matters.
    model().inject_errno(vora_sim::kRequestOpen, ENOENT);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(), VORA_ERR_FUNCTION_FAILED);
    testing::internal::GetCapturedStdout();
}

TEST_F(ArchMain, SettingsComeFromTheKernelAndFollowItsChanges)
{
    // Set before the open, so the value arrives with the settings request and can be read at once,
    // without polling.
    model().set_setting(8, 5);
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    EXPECT_EQ(_vora_base_get_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES), 5u);
    EXPECT_EQ(_vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED), 0u);

    model().change_setting(10, 1);
    // This change travels as a notification, so the table follows only after the thread has
    // handled it.
    EXPECT_TRUE(eventually([] { return _vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED) == 1; }));

    /* A setting number from outside the driver's range is reported and ignored. */
    ASSERT_TRUE(thread_drained());
    // The capture sits between two drained points: the first keeps earlier work out of it, the
    // second makes sure the message has been printed before the text is read.
    testing::internal::CaptureStdout();
    // The setting number is 11, one above the highest valid one, 10.
    _vora_uk_settings_changed_s bad = {11, 9};
    model().post(-1, _VORA_NOTIFICATION_SETTINGS_CHANGED, &bad, sizeof(bad));
    ASSERT_TRUE(thread_drained());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: "), std::string::npos);
    EXPECT_NE(out.find("Setting out of range.\n"), std::string::npos) << out;

    // A valid change after the bad one shows that the thread is still running.
    model().change_setting(10, 0);
    EXPECT_TRUE(eventually([] { return _vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED) == 0; }));

    /* The single-setting request. */
    model().set_setting(4, 44);
    EXPECT_EQ(arch_get_setting(4), 44u);
    // This request answers 0 for a number out of range, whereas _vora_base_arch_get_setting stops
    // the process on the same number.
    EXPECT_EQ(arch_get_setting(11), 0u);
}

TEST_F(ArchMain, SettingAboveTenIsACheck)
{
    // Death tests match against stderr, while the driver prints its assert text to stdout, hence
    // the redirection.
    EXPECT_DEATH(kernel_test::with_stdout_on_stderr([] { _vora_base_arch_get_setting(11); }), "ASSERT EXIT: .*setting is out of range.");
}

TEST_F(ArchMain, InterruptedWaitsDoNotStopTheThread)
{
    // Injected before the open, because the thread starts waiting as part of it. Three waits are
    // interrupted, so the change below has to arrive through a later one.
    model().inject_errno(VORA_IOC_WAIT_FOR_NOTIFICATION, EINTR, 3);
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    model().change_setting(2, 1);
    EXPECT_TRUE(eventually([] { return _vora_base_get_setting(VORA_SETTING_DEPTHBUFFER_CAPTURE_ENABLED) == 1; }));
}

TEST_F(ArchMain, UnknownNotificationsArePrintedAndSkipped)
{
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    ASSERT_TRUE(thread_drained());
    testing::internal::CaptureStdout();
    // 0x99 is 153, the decimal number in the first message. 0x50000 has a value above the low 16
    // bits and is refused by its type instead.
    model().post(-1, 0x99);
    model().post(-1, 0x50000);
    // Acts as an end marker: it is posted last, so once the setting reads 3 the two messages
    // before it have been printed.
    model().change_setting(1, 3);
    EXPECT_TRUE(eventually([] { return _vora_base_get_setting(VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED) == 3; }));
    std::string out = testing::internal::GetCapturedStdout();
    // Comparing the whole text also proves that the valid change printed nothing.
    EXPECT_EQ(out, "Unknown core notification recevied: 153\nUnknown notification type received: 0x50000. Ignoring\n");
}

TEST_F(ArchMain, JobNotificationsReachTheJobLayers)
{
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    kernel_test::FakeJob pp_job = {2, 7}, gp_job = {3, 8};
    _vora_uk_pp_job_finished_s pp;
    // Clears the fields this test does not set, so the posted bytes are all defined.
    memset(&pp, 0, sizeof(pp));
    pp.user_job_ptr = &pp_job;
    pp.status = _VORA_UK_JOB_STATUS_END_SUCCESS;
    _vora_uk_gp_job_suspended_s stalled = {&gp_job, 0, 42};
    model().post(-1, _VORA_NOTIFICATION_PP_FINISHED, &pp, sizeof(pp));
    model().post(-1, _VORA_NOTIFICATION_GP_STALLED, &stalled, sizeof(stalled));
    ASSERT_TRUE(eventually([] { return kernel_test::received_events().size() == 2; }));
    // The events are checked in posting order, PP first and then GP, and the job pointers must
    // come back unchanged.
    auto events = kernel_test::received_events();
    EXPECT_TRUE(events[0].pp);
    EXPECT_EQ(events[0].event_id, (u32)_VORA_NOTIFICATION_PP_FINISHED);
    EXPECT_EQ(events[0].user_job_ptr, &pp_job);
    EXPECT_FALSE(events[1].pp);
    EXPECT_EQ(events[1].event_id, (u32)_VORA_NOTIFICATION_GP_STALLED);
    EXPECT_EQ(events[1].user_job_ptr, &gp_job);
}

TEST_F(ArchMain, FailedWaitEndsTheThreadAndCloseStillWorks)
{
    // Only one wait is made to fail; the thread must end on it and not try again.
    model().inject_errno(VORA_IOC_WAIT_FOR_NOTIFICATION, EIO, 1);
    // Starts before the open, since the thread may print its error before open returns.
    testing::internal::CaptureStdout();
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    ASSERT_TRUE(eventually([] {
        auto log = Kernel::instance().log();
        // The failed wait being the newest entry shows that no further request followed it.
        return !log.empty() && log.back().code == VORA_IOC_WAIT_FOR_NOTIFICATION && log.back().finished;
    }));
    // The output is read only after this close, which joins the thread, so its message is complete
    // by then. The exact comparison also shows that the close printed nothing itself.
    close();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error -1 received from _vora_uku_wait_for_notification(), should never happen, exiting worker "
                   "thread\n");
    EXPECT_EQ(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);
}

TEST_F(ArchMain, FailedQuitPostSkipsTheJoin)
{
    /* The thread is never joined, so its handle stays allocated. */
#ifdef KERNEL_TEST_ASAN
    __lsan_disable();
#endif
    // The thread handle is allocated inside this call, so leak tracking is off just around it and
    // other leaks in the test are still reported.
    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
#ifdef KERNEL_TEST_ASAN
    __lsan_enable();
#endif
    // The thread must already be blocked, so that closing the device is what ends its wait.
    ASSERT_TRUE(thread_waiting());
    model().inject_errno(VORA_IOC_POST_NOTIFICATION, EIO);
    testing::internal::CaptureStdout();
    close();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "_vora_uku_post_notification failed to post quit message\n");
    EXPECT_EQ(vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT);
    /* Closing the device ends the thread's wait; it then stops by itself. */
    EXPECT_TRUE(eventually([] {
        // Waits until no request is left unfinished, so the unjoined thread is out of the model
        // before the fixture is torn down.
        for (const auto &r : Kernel::instance().log())
            if (r.code == VORA_IOC_WAIT_FOR_NOTIFICATION && !r.finished) return false;
        return true;
    }));
}

TEST_F(ArchMain, RequestsBeforeTheFirstOpenReachNoDevice)
{
    /* In a fresh process the context word is closed, so a profiling start issued before any
     * open (a plug-in loaded early) fails without a request. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test again in a new process, which gives the untouched context
    // word this needs. The exit codes 2, 3 and 4 tell which check failed, and _exit leaves without
    // running exit handlers.
    EXPECT_EXIT(
        {
            if (vora_uk_ctx != VORA_UKU_CLOSED_CONTEXT) _exit(2);
            if (_vora_base_arch_profiling_start(100) != 0) _exit(3);
            if (!model().log().empty()) _exit(4);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ArchMain, ExitWithTheConnectionOpenDoesNotHang)
{
    /* A fresh process opens the connection and exits with the notification thread still waiting
     * in the model; the alarm turns a hang at exit into a failure. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through exit, not _exit, because exit handlers and static destructors are
    // what could hang. If they do, the alarm kills the process after 5 seconds, which does not
    // count as exit code 0. TearDown never runs in the child, so the connection is opened directly
    // and open_ is left alone.
    EXPECT_EXIT(
        {
            alarm(5);
            if (_vora_base_arch_open() != VORA_ERR_NO_ERROR) _exit(2);
            if (!thread_waiting()) _exit(3);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ArchMain, BankTableAndSmallQueries)
{
    // Read before any open: the bank table does not depend on the connection.
    const _vora_mem_info *first = _vora_base_arch_get_mem_info();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size, 0x80000000u);
    EXPECT_EQ(first->flags, 0x3Fu);
    EXPECT_EQ(first->maximum_order_supported, 30u);
    EXPECT_EQ(first->identifier, 0u);
    ASSERT_NE(first->next, nullptr);
    // The second bank has the flags of the first plus bit 0x40, and it ends the list.
    EXPECT_EQ(first->next->flags, 0x7Fu);
    EXPECT_EQ(first->next->identifier, 1u);
    EXPECT_EQ(first->next->next, nullptr);

    // Asking changes the answer: the first call returns 1 and the next 0, so the order of these
    // two lines matters.
    EXPECT_EQ(arch_l2_counters_needs_reset(), 1u);
    EXPECT_EQ(arch_l2_counters_needs_reset(), 0u);

    ASSERT_EQ(open(), VORA_ERR_NO_ERROR);
    _vora_base_vsync_event_report(_VORA_UK_VSYNC_EVENT_BEGIN_WAIT);
    EXPECT_TRUE(model().vsync_events().empty()) << "the public hook does nothing in this build";
    _vora_base_arch_vsync_event_report(_VORA_UK_VSYNC_EVENT_END_WAIT);
    // The list holds only the 1 of the end event, so the begin event sent through the public hook
    // did not arrive late either.
    EXPECT_EQ(model().vsync_events(), std::vector<u32>{1});
}

} // namespace
