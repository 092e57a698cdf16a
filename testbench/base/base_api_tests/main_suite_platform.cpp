// The base-driver PP job test program: one suite "bq05" with one test that opens the base driver,
// builds a PP job with the test kit, starts it, waits for it and compares the frame buffer with
// the CPU reference.
#include "framework_main.h"
#include "pp_job/base_test_pp_util_k3.h"
#include "vora_tpi.h"

#include "base/vora_sync.h"

namespace {

struct fixture {
    s32 dummy;
};

/* PP jobs that completed successfully; written by the notification thread before the wait
 * handle is triggered, read by the test thread after the wait. */
u32 finished_pp_jobs = 0;

// Returns the pool allocation as it is, so a failed allocation reaches the caller as NULL. The
// memory belongs to the suite's fixture pool, which is why remove_fixture has nothing to free.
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
    // A job that ends with any other status leaves the count at 0, and test_bq05 turns that into a
    // failure.
    if (VORA_JOB_STATUS_END_SUCCESS == status) ++finished_pp_jobs;
}

// Stores the low bytes of value, least significant first, whatever the byte order of the host. The
// file size 822 is 0x336, so four bytes come out as 36 03 00 00. bytes must not exceed 4, since a
// shift by 32 or more is undefined for a u32.
void put_le(u8 *at, u32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = (u8)(value >> (8 * i));
}

/* Writes frame buffer `index` as a 24-bit BMP file in the results directory, so that the frame
 * the job rendered can be looked at; asked for with --dump-images. */
void dump_frame(suite *test_suite, pp_test_framework_handle kit, u32 index)
{
    // A row is 16 * 3 = 48 bytes, already a multiple of four, so the row padding that BMP demands
    // is not needed; a side that is not a multiple of four would need it. The 54 header bytes are
    // the 14-byte file header and the 40-byte info header.
    const u32 side = 16, row_bytes = side * 3, header_bytes = 54;
    const u16 *fb = static_cast<const u16 *>(_vora_mem_ptr_map_area(
        kit->framebuffer, index * kit->framebuffer_size, kit->framebuffer_size, 0, VORA_MEM_PTR_READABLE));
    if (NULL == fb) {
        warn(test_suite, "Could not map vora fb memory for the image");
        return;
    }
    // Zero filling covers the header fields that are not set below, such as the compression field,
    // where 0 means uncompressed.
    u8 file[header_bytes + side * row_bytes] = {};
    file[0] = 'B';
    file[1] = 'M';
    put_le(file + 2, sizeof file, 4);
    put_le(file + 10, header_bytes, 4);
    put_le(file + 14, 40, 4);
    put_le(file + 18, side, 4);
    put_le(file + 22, side, 4);
    put_le(file + 26, 1, 2);
    put_le(file + 28, 24, 2);
    put_le(file + 34, side * row_bytes, 4);
    /* Bottom-up rows of blue, green, red bytes from the RGB 565 pixels. */
    for (u32 row = 0; row < side; ++row) {
        // Frame row 0 lands in the last file row, at offset 54 + 15 * 48 = 774, and row 15
        // directly after the header.
        u8 *out = file + header_bytes + (side - 1 - row) * row_bytes;
        for (u32 column = 0; column < side; ++column) {
            const u32 pixel = fb[row * side + column];
            // Multiplying before dividing stretches each channel to the full 0 to 255 range: a
            // 5-bit 31 becomes 255 and a 6-bit 63 becomes 255, which a plain left shift would not
            // reach.
            out[3 * column + 0] = (u8)((pixel & 0x1F) * 255 / 31);
            out[3 * column + 1] = (u8)(((pixel >> 5) & 0x3F) * 255 / 63);
            out[3 * column + 2] = (u8)((pixel >> 11) * 255 / 31);
        }
    }
    // The pixels are already copied into file, so the mapping is released before any file access.
    _vora_mem_ptr_unmap_area(kit->framebuffer);
    const char *name = dsprintf(test_suite, "bq05_frame%u.bmp", (unsigned)index);
    vora_tpi_file *out = NULL != name ? vora_tpi_fopen(VORA_TPI_DIR_RESULTS, name, "wb") : NULL;
    bool written = NULL != out && 1 == vora_tpi_fwrite(file, sizeof file, 1, out);
    // The close result counts too, because buffered data may only reach the file at that point. A
    // lost image gives a warning and does not fail the test.
    if (NULL != out && 0 != vora_tpi_fclose(out)) written = false;
    if (!written) warn(test_suite, dsprintf(test_suite, "Could not write the image results/%s", name ? name : ""));
}

// Each resource is opened inside the success branch of the one before it, so every failure path
// closes just what was opened, in reverse order: kit, memory system, PP system, context.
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
                        // Only this path, where the job was never started, frees the job here.
                        _vora_pp_job_free(job);
                    } else {
                        _vora_pp_job_set_callback(job, callback_pp, NULL);
                        // The callback and the zeroed count must be in place before the start,
                        // because the job may complete on the notification thread at once; a later
                        // reset could wipe out its count.
                        finished_pp_jobs = 0;
                        _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, NULL);
                        _vora_wait_on_handle(wait_handle);
                        if (1 != finished_pp_jobs) {
                            fail(test_suite, dsprintf(test_suite, "%s returned: '%d', expected '%d'",
                                                      "Wrong number of pp_jobs finished", (int)finished_pp_jobs, 1));
                        }
                        // The frame is compared even after a wrong count, so one run can report
                        // both problems. This and the dump must come before the kit is freed,
                        // since the kit owns the frame and the reference.
                        pp_test_framework_check_job_result(test_suite, kit, 0);
                        if (test_suite->test_spec->dump_images) dump_frame(test_suite, kit, 0);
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

// The suite lives in a pool of its own, while results belongs to the caller and outlives it. When
// the mode is not MODE_EXECUTE the tests are only listed, and the status stays
// result_status_unknown.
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
    // The suite was created in this pool, so it is removed before the pool goes.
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
    // The return value comes from the collected results and the mask, so it must be taken before
    // the result set is removed.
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
