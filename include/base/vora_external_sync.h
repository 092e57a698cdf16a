// External fences and streams. This build supports no external fences: a
// release does nothing and a merge always fails.
#ifndef VORA_BASE_EXTERNAL_SYNC_H
#define VORA_BASE_EXTERNAL_SYNC_H

#include "base/vora_types.h"

/* A fence descriptor; -1 for none. */
typedef s32 vora_fence_handle;

/* A stream on which the kernel can make fences. */
typedef struct vora_base_stream {
    u32 fd;
} vora_base_stream;
typedef vora_base_stream *vora_stream_handle;

VORA_C_BEGIN

static inline void vora_fence_release(vora_fence_handle fence) { (void)fence; }

static inline vora_fence_handle vora_fence_merge(const char *name, vora_fence_handle fence1, vora_fence_handle fence2)
{
    (void)name;
    (void)fence1;
    (void)fence2;
    return -1;
}

VORA_C_END

#endif
