// Platform services of the test platform: the results directory, file size,
// sleeps that signals cannot shorten, semaphore timeouts, barriers, threads
// and the abort.
#include "vora_tpi.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const vora_tpi_uint64 ms = 1000000ull;

TEST(TpiPlatform, ResultsFilesGoUnderResultsDirectory)
{
    child_outcome c = run_in_child([] {
        char dir[] = "/tmp/tpi_results_XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
            return 10;
        }
        for (int round = 0; round < 2; round++) {
            vora_tpi_file* f = vora_tpi_fopen(VORA_TPI_DIR_RESULTS, "out.ppm", "w");
            if (f == nullptr) {
                return 11 + round;
            }
            vora_tpi_fputs("P3\n", f);
            vora_tpi_fclose(f);
        }
        struct stat st;
        if (stat("results/out.ppm", &st) != 0 || st.st_size != 3) {
            return 13;
        }
        vora_tpi_file* data = vora_tpi_fopen(VORA_TPI_DIR_DATA, "results/out.ppm", "r");
        if (data == nullptr) {
            return 14;
        }
        vora_tpi_fclose(data);
        unlink("results/out.ppm");
        rmdir("results");
        rmdir(dir);
        return 0;
    });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.exit_code, 0);
}

TEST(TpiPlatform, FileSizeKeepsPosition)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(vora_tpi_fwrite("0123456789", 1, 10, f), 10u);
    ASSERT_EQ(fseek(f, 4, SEEK_SET), 0);
    EXPECT_EQ(vora_tpi_fsize(f), 10u);
    EXPECT_EQ(ftell(f), 4);
    char c = 0;
    EXPECT_EQ(vora_tpi_fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, '4');
    vora_tpi_fclose(f);
}

void on_signal(int)
{
}

// Signals the target thread every 10 ms until the sleep under test has returned.
struct interrupter {
    pthread_t target;
    volatile bool done;
    pthread_mutex_t lock;
};

void* send_signals(void* arg)
{
    interrupter* in = static_cast<interrupter*>(arg);
    for (;;) {
        pthread_mutex_lock(&in->lock);
        bool done = in->done;
        pthread_mutex_unlock(&in->lock);
        if (done) {
            return nullptr;
        }
        pthread_kill(in->target, SIGUSR1);
        vora_tpi_sleep_ns(10 * ms, VORA_TPI_FALSE);
    }
}

TEST(TpiPlatform, SleepAndSignals)
{
    struct sigaction action;
    struct sigaction previous;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // The interruptible sleep is long, so that the signals sent every 10 ms reach it
    // however loaded the machine is: sleeping it out would show as the wrong status and
    // the whole interval.
    struct row {
        vora_tpi_bool interruptible;
        vora_tpi_uint64 interval;
        vora_tpi_sleep_status want;
        bool whole_interval;
    };
    const row rows[] = {
        {VORA_TPI_FALSE, 300 * ms, VORA_TPI_SLEEP_STATUS_OK, true},
        {VORA_TPI_TRUE, 60000 * ms, VORA_TPI_SLEEP_STATUS_INTERRUPTED, false},
    };
    for (const row& r : rows) {
        interrupter in;
        in.target = pthread_self();
        in.done = false;
        pthread_mutex_init(&in.lock, nullptr);
        vora_tpi_thread thread;
        vora_tpi_uint64 start = vora_tpi_get_time_ns();
        ASSERT_NE(start, 0u);
        ASSERT_TRUE(vora_tpi_thread_create(&thread, send_signals, &in));
        vora_tpi_sleep_status status = vora_tpi_sleep_ns(r.interval, r.interruptible);
        vora_tpi_uint64 elapsed = vora_tpi_get_time_ns() - start;
        pthread_mutex_lock(&in.lock);
        in.done = true;
        pthread_mutex_unlock(&in.lock);
        vora_tpi_thread_wait(&thread, nullptr);
        pthread_mutex_destroy(&in.lock);
        EXPECT_EQ(status, r.want) << r.interruptible;
        if (r.whole_interval) {
            EXPECT_GE(elapsed, r.interval);
        } else {
            EXPECT_LT(elapsed, r.interval);
        }
    }
    sigaction(SIGUSR1, &previous, nullptr);

    vora_tpi_uint64 now = vora_tpi_get_time_ns();
    EXPECT_EQ(vora_tpi_sleep_until_ns(now + 5 * ms, VORA_TPI_TRUE), VORA_TPI_SLEEP_STATUS_OK);
    EXPECT_GE(vora_tpi_get_time_ns(), now + 5 * ms);
}

TEST(TpiPlatform, SemaphoreWaits)
{
    vora_tpi_sem sem;
    ASSERT_TRUE(vora_tpi_sem_init(&sem, 1));
    // An available count is taken without waiting for the time-out: with a time-out of
    // 100 s, a wait for it would show far beyond any delay a loaded machine adds.
    vora_tpi_uint64 start = vora_tpi_get_time_ns();
    EXPECT_TRUE(vora_tpi_sem_wait(&sem, 100000 * ms));
    EXPECT_LT(vora_tpi_get_time_ns() - start, 30000 * ms);

    // A wait without a count ends at its time-out, not before; the upper bound only
    // catches a wait that does not end.
    start = vora_tpi_get_time_ns();
    EXPECT_FALSE(vora_tpi_sem_wait(&sem, 1500 * ms));
    vora_tpi_uint64 waited = vora_tpi_get_time_ns() - start;
    EXPECT_GE(waited, 1490 * ms);
    EXPECT_LT(waited, 30000 * ms);

    vora_tpi_sem_post(&sem);
    EXPECT_TRUE(vora_tpi_sem_wait(&sem, 0));
    vora_tpi_sem_term(&sem);
}

struct barrier_run {
    vora_tpi_barrier barrier;
    vora_tpi_bool results[3];
    int index;
};

barrier_run g_barrier;

void* wait_at_barrier(void* arg)
{
    intptr_t i = (intptr_t)arg;
    g_barrier.results[i] = vora_tpi_barrier_wait(&g_barrier.barrier);
    return (void*)(i + 100);
}

TEST(TpiPlatform, BarrierReleasesEveryThreadWithSuccess)
{
    ASSERT_TRUE(vora_tpi_barrier_init(&g_barrier.barrier, 3));
    vora_tpi_thread threads[2];
    for (intptr_t i = 0; i < 2; i++) {
        ASSERT_TRUE(vora_tpi_thread_create(&threads[i], wait_at_barrier, (void*)i));
    }
    g_barrier.results[2] = vora_tpi_barrier_wait(&g_barrier.barrier);
    for (intptr_t i = 0; i < 2; i++) {
        void* exitcode = nullptr;
        vora_tpi_thread_wait(&threads[i], &exitcode);
        EXPECT_EQ(exitcode, (void*)(i + 100));
    }
    for (vora_tpi_bool r : g_barrier.results) {
        EXPECT_TRUE(r);
    }
    EXPECT_TRUE(vora_tpi_barrier_destroy(&g_barrier.barrier));
}

TEST(TpiPlatform, MemoryHelpers)
{
    EXPECT_TRUE(vora_tpi_init());
    char* p = static_cast<char*>(vora_tpi_alloc(8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vora_tpi_memcpy(p, "abcdefg", 8), p);
    EXPECT_STREQ(p, "abcdefg");
    vora_tpi_free(p);
    EXPECT_TRUE(vora_tpi_shutdown());
    EXPECT_EQ(vora_tpi_stdout(), stdout);
    EXPECT_EQ(vora_tpi_stderr(), stderr);
}

TEST(TpiPlatform, AbortEndsWithSegmentationFault)
{
    child_outcome c = run_in_child([]() -> int {
        vora_tpi_abort();
    });
    EXPECT_FALSE(c.exited);
    EXPECT_EQ(c.signal, SIGSEGV);
}

} // namespace
