// A base driver context over the device model, for the loader's link tests:
// the model kernel stands in for the device and is reset around each test.
#ifndef VORA_TESTS_BINARY_SHADER_DRIVER_BS_DRIVER_FIXTURE_H
#define VORA_TESTS_BINARY_SHADER_DRIVER_BS_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include "base/os/linux/vora_uku.h"
#include "base/vora_base_context.h"
#include "sim/kernel/sim_kernel.h"

class DriverModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = _vora_uku_set_device_table(vora_sim::kernel_device_table());
        vora_sim::Kernel::instance().reset();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
    }
    void TearDown() override
    {
        if (ctx_ != nullptr) {
            _vora_base_context_destroy(ctx_);
        }
        vora_sim::Kernel::instance().reset();
        _vora_uku_set_device_table(previous_);
    }

    vora_base_ctx_handle ctx_ = nullptr;

private:
    const _vora_uku_device_table *previous_ = nullptr;
};

#endif
