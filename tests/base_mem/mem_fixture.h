// Shared set-up of the GPU memory tests: the device model behind the
// user-kernel layer, and helpers to open the memory system and look into its
// banks and the model's mappings.
#ifndef TESTS_BASE_MEM_FIXTURE_H
#define TESTS_BASE_MEM_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/arch/arch_011_udd/base_arch_virtual_mem.h"
#include "base/common/mem/base_common_mem.h"
#include "base/os/linux/vora_uku.h"
#include "sim/kernel/sim_kernel.h"

namespace mem_test {

constexpr u32 KiB = 1024;
constexpr u32 MiB = 1024 * 1024;
constexpr u32 kRightsAll = 0x3F;

inline vora_sim::Kernel &model() { return vora_sim::Kernel::instance(); }

/* Model mappings of bank memory (not external). */
inline size_t bank_mappings()
{
    size_t n = 0;
    for (const auto &m : model().mappings()) n += m.external ? 0 : 1;
    return n;
}

/* mmap requests the model has seen since the log was last cleared. */
inline size_t mmap_requests()
{
    size_t n = 0;
    for (const auto &r : model().log()) n += (r.code == vora_sim::kRequestMmap) ? 1 : 0;
    return n;
}

inline vora_mem *desc(vora_mem_handle h) { return reinterpret_cast<vora_mem *>(h); }
inline arch_mem *arch(vora_mem_handle h) { return reinterpret_cast<arch_mem *>(h); }

/* Entries on one free list. */
inline u32 list_length(const vora_embedded_list_link *head)
{
    u32 n = 0;
    for (const vora_embedded_list_link *l = head->next; l != head; l = l->next) ++n;
    return n;
}

/* Installs the model's device table over a fresh model; restores it after. */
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

private:
    const _vora_uku_device_table *previous_ = nullptr;
};

/* The whole memory system open over the model, with the free-size check on. */
class MemTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        _vora_base_common_mem_debug_set_free_size_check(VORA_TRUE);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_open(nullptr));
        open_ = true;
        model().clear_log();
    }
    void TearDown() override
    {
        if (open_) _vora_base_common_mem_close(nullptr);
        ModelTest::TearDown();
    }
    void close()
    {
        _vora_base_common_mem_close(nullptr);
        open_ = false;
    }
    static vora_mem_bank *bank(u32 i) { return _vora_base_common_mem_debug_get_bank(i); }

    bool open_ = false;
};

/* Captures what the process writes to file descriptor 1 while in scope. */
class StdoutCapture {
public:
    StdoutCapture()
    {
        path_ = ::testing::TempDir() + "vora_mem_stdout_" + std::to_string(getpid()) + ".txt";
        fflush(stdout);
        saved_ = dup(1);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() { finish(); }
    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
            std::ifstream in(path_, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            text_ = ss.str();
            unlink(path_.c_str());
        }
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    int saved_ = -1;
};

} // namespace mem_test

/* Internal checks print on standard output; death tests read standard error. */
#define EXPECT_MEM_CHECK_FAILS(statement, message_regex)                 \
    do {                                                                 \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                  \
        EXPECT_DEATH(                                                    \
            {                                                            \
                fflush(stdout);                                          \
                dup2(2, 1);                                              \
                statement;                                               \
            },                                                           \
            "ASSERT EXIT: In file: [^\n]*\n" message_regex);             \
    } while (0)

#endif
