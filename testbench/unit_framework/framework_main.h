// The common main of the test programs: command line, output mask, crash
// handler and exit status.
#ifndef UNIT_FRAMEWORK_FRAMEWORK_MAIN_H
#define UNIT_FRAMEWORK_FRAMEWORK_MAIN_H

#include "suite.h"

typedef int (*suite_func)(int mask, test_specifier* test_spec);
typedef int (*parse_func)(test_specifier* test_spec, mempool* pool, const char* arg);

typedef struct flag_mapping {
    unsigned int flag;
    const char* name;
} flag_mapping;

int test_main(suite_func suitefunc, parse_func parsefunc, int argc, char** argv);
void print_framework_usage(void);
void suite_enable_backtrace(void);
void suite_signal_handler_enable(int signal, void (*func)(int));
void suite_signal_handler_disable(int signal);
void suite_segfault_handler(int signo);

#endif
