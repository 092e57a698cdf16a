// A suite with its result set for helper tests that look at what the helpers record.
#ifndef TESTS_EGL_HELPER_TEST_SUPPORT_H
#define TESTS_EGL_HELPER_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "suite.h"

class recording_suite {
public:
    recording_suite()
    {
        _test_mempool_init(&pool_, 0);
        results_ = create_result_set(&pool_);
        suite_ = create_suite(&pool_, "helper", NULL, NULL, results_);
        _test_mempool_init(&suite_->fixture_pool, 0);
    }
    ~recording_suite()
    {
        _test_mempool_destroy(&suite_->fixture_pool);
        remove_result_set(results_);
        _test_mempool_destroy(&pool_);
    }
    suite *get() { return suite_; }
    /* Messages recorded with the given status, in order. */
    std::vector<std::string> messages(result_status status) const
    {
        std::vector<std::string> out;
        for (const result *r = results_->first_result; r != NULL; r = r->next_result) {
            if (r->status == status && r->message != NULL) out.push_back(r->message);
        }
        return out;
    }

private:
    mempool pool_;
    result_set *results_;
    suite *suite_;
};

#endif
