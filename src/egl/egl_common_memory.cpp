// The memory-name interface for buffer sharing between processes; this build shares no buffers.
#include "egl/egl_common.h"

// Stubs for sharing buffers by name: the calls ignore their arguments, and those that return a
// handle return NULL, so callers must be ready for NULL.
typedef void *egl_memory_handle;
typedef u32 egl_buffer_name;

egl_memory_handle _egl_memory_create_handle_from_name(int drm_fd, egl_buffer_name buf_name)
{
    (void)drm_fd;
    (void)buf_name;
    return NULL;
}

vora_mem_handle _egl_memory_create_vora_memory_from_handle(vora_base_ctx_handle ctx, egl_memory_handle mem_handle,
                                                           u32 offset)
{
    (void)ctx;
    (void)mem_handle;
    (void)offset;
    return NULL;
}

egl_memory_handle _egl_memory_get_handle_from_vora_memory(vora_mem_handle mem)
{
    (void)mem;
    return NULL;
}

egl_buffer_name _egl_memory_get_name_from_handle(int drm_fd, egl_memory_handle mem_handle)
{
    (void)drm_fd;
    (void)mem_handle;
    // The "no name" value has all bits set, so a test against zero would not catch it.
    return 0xFFFFFFFFu;
}

void _egl_memory_release_reference(egl_memory_handle mem_handle) { (void)mem_handle; }
