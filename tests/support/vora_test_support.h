// Set-up shared by the base-driver tests: the device model behind the user-kernel layer, polling
// for asynchronous effects and capturing what the process prints on standard output.
#ifndef VORA_TESTS_SUPPORT_H
#define VORA_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/os/linux/vora_uku.h"
#include "base/vora_base_context.h"
#include "sim/kernel/sim_kernel.h"

namespace vora_test {

inline vora_sim::Kernel &model() { return vora_sim::Kernel::instance(); }

/* Installs the model's device table over a fresh model; restores the previous table after. */
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = _vora_uku_set_device_table(vora_sim::kernel_device_table());
        model().reset();
    }
    void TearDown() override
    {
        model().reset();
        _vora_uku_set_device_table(previous_);
    }
    static vora_sim::Kernel &model() { return vora_test::model(); }

private:
    const _vora_uku_device_table *previous_ = nullptr;
};

/* A base context over a fresh model for the duration of each test. */
class ModelContextTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
    }
    void TearDown() override
    {
        if (ctx_ != nullptr) _vora_base_context_destroy(ctx_);
        ModelTest::TearDown();
    }
    vora_base_ctx_handle ctx_ = nullptr;
};

/* The seeds of a local sweep over many seeds: VORA_SEQ_SEEDS="first count"
 * overrides the defaults in *first and *count. */
inline void sweep_seeds(unsigned *first, unsigned *count)
{
    if (const char *env = getenv("VORA_SEQ_SEEDS")) sscanf(env, "%u %u", first, count);
}

/* Polls every 5 ms until cond holds or about limit passes; the last poll's answer. */
inline bool poll_until(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    const std::chrono::milliseconds step(5);
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += step) {
        if (cond()) return true;
        std::this_thread::sleep_for(step);
    }
    return cond();
}

/* Reads a whole file into a string. */
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Captures what the process writes to file descriptor 1 while in scope. */
class StdoutCapture {
public:
    StdoutCapture()
    {
        path_ = ::testing::TempDir() + "vora_stdout_" + std::to_string(getpid()) + ".txt";
        fflush(stdout);
        saved_ = dup(1);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() { finish(); }

    /* Stops capturing and returns everything written meanwhile. */
    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
            text_ = read_file(path_);
            unlink(path_.c_str());
        }
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    int saved_ = -1;
};

} // namespace vora_test

#endif
