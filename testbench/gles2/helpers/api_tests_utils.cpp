// Sleeping, timing and aborting for the API tests.
#include "api_tests_utils.h"

#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

void api_suite_sys_usleep(uint64_t usec)
{
    /* No single request reaches one second. */
    while (usec > 999999) {
        usleep(999999);
        usec -= 999999;
    }
    usleep((useconds_t)usec);
}

uint64_t api_suite_sys_get_time_usec(void)
{
    struct timeval tv;
    if (gettimeofday(&tv, NULL) != 0) return 0;
    return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}

void api_suite_sys_abort(void)
{
    abort();
}
