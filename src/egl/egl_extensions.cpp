// The extension functions that eglGetProcAddress hands out.
#include "egl/egl_thread.h"

namespace {

// Answers a lookup by function name with the matching entry of a fixed table, comparing names one
// by one from the top.
struct extension_entry {
    const char *name;
    __egl_proc address;
};

// The functions have differing types and are stored as __egl_proc, so a caller must cast back to
// the true type before calling. A new extension needs a row here to be found.
const extension_entry extension_table[] = {
    {"eglCreateImageKHR", reinterpret_cast<__egl_proc>(&eglCreateImageKHR)},
    {"eglDestroyImageKHR", reinterpret_cast<__egl_proc>(&eglDestroyImageKHR)},
    {"eglCreateSyncKHR", reinterpret_cast<__egl_proc>(&eglCreateSyncKHR)},
    {"eglDestroySyncKHR", reinterpret_cast<__egl_proc>(&eglDestroySyncKHR)},
    {"eglClientWaitSyncKHR", reinterpret_cast<__egl_proc>(&eglClientWaitSyncKHR)},
    {"eglSignalSyncKHR", reinterpret_cast<__egl_proc>(&eglSignalSyncKHR)},
    {"eglGetSyncAttribKHR", reinterpret_cast<__egl_proc>(&eglGetSyncAttribKHR)},
    {"eglLockSurfaceKHR", reinterpret_cast<__egl_proc>(&eglLockSurfaceKHR)},
    {"eglUnlockSurfaceKHR", reinterpret_cast<__egl_proc>(&eglUnlockSurfaceKHR)},
};

} // namespace

__egl_proc _egl_get_proc_address_internal(const char *name)
{
    if (NULL == name) return NULL;
    for (const extension_entry &entry : extension_table) {
        if (0 == _vora_sys_strcmp(name, entry.name)) return entry.address;
    }
    // A name without a row, such as eglInitialize, ends here.
    return NULL;
}
