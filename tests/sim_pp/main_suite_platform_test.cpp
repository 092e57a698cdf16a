// The base-driver PP job test program run in-process against the device model, with and without
// a kernel that refuses the job's start.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/os/linux/vora_uku.h"
#include "base/vora_uku_records.h"
#include "sim/kernel/sim_kernel.h"
#include "sim/pp/pp_job.h"

/* The program itself, with its entry point renamed. */
#define main main_suite_platform_main
#include "testbench/base/base_api_tests/main_suite_platform.cpp"
#undef main

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

ProgramRun run_program(bool refuse_start)
{
    // The previous device table is kept and put back at the end, so later tests in the same
    // process do not inherit the model's.
    const _vora_uku_device_table *previous = _vora_uku_set_device_table(vora_sim::kernel_device_table());
    vora_sim::Kernel &model = vora_sim::Kernel::instance();
    model.reset();
    vora_sim::pp::install_pp_model();
    // Queued after the reset and before the program runs, so that its start request meets the
    // error.
    if (refuse_start) model.inject_errno(VORA_IOC_PP_START_JOB, EINVAL);
    // A writable array, because argv takes char pointers that are not const; the list ends in a
    // null pointer as for a real main.
    char name[] = "main_suite_platform";
    char *argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    ProgramRun run;
    run.status = main_suite_platform_main(1, argv);
    // Collected before the model is reset, so each test can search the text and print it on
    // failure.
    run.out = testing::internal::GetCapturedStdout();
    model.reset();
    _vora_uku_set_device_table(previous);
    return run;
}

TEST(MainSuitePlatform, PassesWhenTheModelRendersTheJob)
{
    ProgramRun run = run_program(false);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Running test bq05.bq05\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("All 1 tests passed")) << run.out;
}

TEST(MainSuitePlatform, RefusedStartFailsBothChecks)
{
    ProgramRun run = run_program(true);
    EXPECT_EQ(4, run.status) << run.out;
    // A refused start leaves no finished job and no rendered pixels. Finding both messages shows
    // that the program goes on to the framebuffer check after the job count has failed.
    EXPECT_NE(std::string::npos, run.out.find("Wrong number of pp_jobs finished returned: '0', expected '1'")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Data written to framebuffer is wrong")) << run.out;
}

} // namespace
