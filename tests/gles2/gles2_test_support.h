// A suite with a result set and a current test, for checking the messages the helpers record.
#ifndef TESTS_GLES2_SUPPORT_H
#define TESTS_GLES2_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite.h"

// Gives a test a live suite whose failures land in results_, so the texts the check helpers record
// can be read back through messages(), in list order with a null message as an empty string. SetUp
// makes the pool first because the result set and the suite are created from it.
class RecordingSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(_test_mempool_init(&pool_, 1024), MEM_OK);
        results_ = create_result_set(&pool_);
        ASSERT_NE(results_, nullptr);
        suite_ = create_suite(&pool_, "s", nullptr, nullptr, results_);
        ASSERT_NE(suite_, nullptr);
        add_test(suite_, "t", nullptr);
        suite_->this_test = suite_->first_test;
        ASSERT_EQ(_test_mempool_init(&suite_->fixture_pool, 0), MEM_OK);
    }
    void TearDown() override
    {
        // suite_ was created from pool_, so this must come before pool_ goes.
        _test_mempool_destroy(&suite_->fixture_pool);
        remove_result_set(results_);
        _test_mempool_destroy(&pool_);
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (result *r = results_->first_result; r != nullptr; r = r->next_result) out.push_back(r->message ? r->message : "");
        return out;
    }

    mempool pool_;
    result_set *results_ = nullptr;
    suite *suite_ = nullptr;
};

#endif
