// The profiler's annotation channel: one unbuffered stream on the annotation
// device, opened at most once per process and never closed.
#include <pthread.h>
#include <stdio.h>

#include <atomic>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

namespace {

std::atomic<FILE *> zarek_annotate{nullptr};
pthread_mutex_t annotate_setup_mutex = PTHREAD_MUTEX_INITIALIZER;

} // namespace

VORA_C_BEGIN

vora_bool _vora_osu_annotate_setup(void)
{
    if (nullptr != zarek_annotate.load()) return VORA_TRUE;

    // Concurrent setups open one stream between them; a missing device leaves
    // the channel closed and the next setup tries again.
    pthread_mutex_lock(&annotate_setup_mutex);
    if (nullptr == zarek_annotate.load()) {
        FILE *stream = fopen("/dev/zarek/annotate", "wb");
        if (nullptr != stream) {
            setvbuf(stream, nullptr, _IONBF, 0);
            zarek_annotate.store(stream);
        }
    }
    pthread_mutex_unlock(&annotate_setup_mutex);
    return (nullptr != zarek_annotate.load()) ? VORA_TRUE : VORA_FALSE;
}

void _vora_osu_annotate_write(const void *data, u32 length)
{
    VORA_DEBUG_ASSERT_POINTER(data);
    FILE *stream = zarek_annotate.load();
    if (nullptr == stream || 0 == length) return;

    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    u32 done = 0;
    while (done < length) {
        size_t n = fwrite(bytes + done, 1, length - done, stream);
        // A write that makes no progress means the device failed: drop the rest.
        if (0 == n) break;
        done += (u32)n;
    }
    fflush(stream);
}

void _vora_osu_annotate_set_stream(FILE *stream)
{
    zarek_annotate.store(stream);
}

VORA_C_END
