// Sleeping, timing and aborting for the API tests.
#ifndef API_TESTS_UTILS_H
#define API_TESTS_UTILS_H

#include <stdint.h>

void api_suite_sys_usleep(uint64_t usec);
uint64_t api_suite_sys_get_time_usec(void);
[[noreturn]] void api_suite_sys_abort(void);

#endif
