// The base-driver PP job test program: one suite "bq05" with one test that opens the base driver,
// builds a PP job with the test kit, starts it, waits for it and compares the frame buffer with
// the CPU reference.
#include "framework_main.h"
#include "pp_job/base_test_pp_util_k3.h"

#include "base/vora_sync.h"

namespace {

struct fixture {
    s32 dummy;
};

/* PP jobs that completed successfully; written by the notification thread before the wait
 * handle is triggered, read by the test thread after the wait. */
u32 finished_pp_jobs = 0;

void *create_fixture(suite *test_suite)
{
    return _test_mempool_alloc(&test_suite->fixture_pool, sizeof(fixture));
}

void remove_fixture(suite *test_suite)
{
    (void)test_suite;
}

void callback_pp(vora_base_ctx_handle ctx, void *cb_param, vora_job_completion_status status,
                 vora_pp_job_handle job_handle)
{
    (void)ctx;
    (void)cb_param;
    (void)job_handle;
    if (VORA_JOB_STATUS_END_SUCCESS == status) ++finished_pp_jobs;
}

void test_bq05(suite *test_suite)
{
    vora_base_ctx_handle ctx = _vora_base_context_create();
    if (NULL == ctx) {
        fail(test_suite, "ctx create failed");
        return;
    }
    if (VORA_ERR_NO_ERROR != _vora_pp_open(ctx)) {
        fail(test_suite, "Failed to open pp system");
    } else {
        if (VORA_ERR_NO_ERROR != _vora_mem_open(ctx)) {
            fail(test_suite, "Failed to open mem system");
        } else {
            pp_test_framework_handle kit = pp_test_framework_context_allocate(test_suite, ctx, 1, 1, PPTF_SHADER_SIMPLE);
            if (NULL == kit) {
                fail(test_suite, "Failed to allocate for pp job");
            } else {
                vora_pp_job_handle job = pp_test_framework_job_create(ctx, kit, 0);
                if (NULL == job) {
                    fail(test_suite, "failed to make job");
                } else {
                    vora_base_wait_handle wait_handle = _vora_pp_job_get_wait_handle(job);
                    if (NULL == wait_handle) {
                        fail(test_suite, "failed to get wait_handle");
                        _vora_pp_job_free(job);
                    } else {
                        _vora_pp_job_set_callback(job, callback_pp, NULL);
                        finished_pp_jobs = 0;
                        _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, NULL);
                        _vora_wait_on_handle(wait_handle);
                        if (1 != finished_pp_jobs) {
                            fail(test_suite, dsprintf(test_suite, "%s returned: '%d', expected '%d'",
                                                      "Wrong number of pp_jobs finished", (int)finished_pp_jobs, 1));
                        }
                        pp_test_framework_check_job_result(test_suite, kit, 0);
                    }
                }
                pp_test_framework_context_free(kit);
            }
            _vora_mem_close(ctx);
        }
        _vora_pp_close(ctx);
    }
    _vora_base_context_destroy(ctx);
}

suite *create_suite_bq05(mempool *pool, result_set *results)
{
    suite *new_suite = create_suite(pool, "bq05", create_fixture, remove_fixture, results);
    if (NULL == new_suite) return NULL;
    add_test(new_suite, "bq05", test_bq05);
    return new_suite;
}

result_status run_suite(result_set *results, test_specifier *test_spec, suite *(*factory)(mempool *, result_set *))
{
    mempool pool;
    if (MEM_OK != _test_mempool_init(&pool, 1024)) return result_status_fatal;
    suite *new_suite = factory(&pool, results);
    if (NULL == new_suite) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    result_status status = result_status_unknown;
    if (MODE_EXECUTE == test_spec->mode) {
        status = execute(new_suite, test_spec);
    } else {
        list(new_suite, test_spec);
    }
    remove_suite(new_suite);
    _test_mempool_destroy(&pool);
    return status;
}

int run_main_suite(int mask, test_specifier *test_spec)
{
    mempool pool;
    if (MEM_OK != _test_mempool_init(&pool, 1024)) return result_status_fatal;
    result_set *results = create_result_set(&pool);
    if (NULL == results) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    (void)run_suite(results, test_spec, create_suite_bq05);
    int worst = print_results(results, mask);
    remove_result_set(results);
    _test_mempool_destroy(&pool);
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    return test_main(run_main_suite, NULL, argc, argv);
}
