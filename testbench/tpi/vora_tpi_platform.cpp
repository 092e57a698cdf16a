// The two functions that every platform of the test platform provides itself.
#include "vora_tpi.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

void vora_tpi_abort(void)
{
    // SIGSEGV rather than abort(), so that a test program's crash handler prints a backtrace.
    raise(SIGSEGV);
    // Only reached when the signal is ignored or blocked.
    signal(SIGSEGV, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGSEGV);
    abort();
}

void* vora_tpi_memcpy(void* destination, const void* source, u32 num)
{
    return memcpy(destination, source, num);
}
