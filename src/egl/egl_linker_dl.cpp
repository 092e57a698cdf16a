// The driver-library probe: the driver library must be loadable under the name "libVora.so"; a
// second open keeps a handle on it. No symbol is looked up.
#include "egl/egl_linker_dl.h"

#include <dlfcn.h>

namespace {

// Two opens of the same library do the work: the first is a test whose handle is closed at once,
// the second leaves its handle in the linker until deinit closes it. Initialisation fails when the
// test open fails.
const char driver_library_name[] = "libVora.so";

// Takes the field's address so that it can be reset to NULL, which makes a repeated deinit
// harmless.
void close_handle(void **handle)
{
    if (NULL == *handle) return;
    dlclose(*handle);
    *handle = NULL;
}

} // namespace

EGLBoolean egl_linker_verify_monolithic(egl_linker *linker)
{
    (void)linker;
    // The dlerror call after this discards any pending message, so a later dlerror caller does not
    // receive it.
    void *handle = dlopen(driver_library_name, RTLD_LAZY);
    (void)dlerror();
    if (NULL == handle) {
        _vora_sys_printf("Failed to open libVora\n");
        return EGL_FALSE;
    }
    dlclose(handle);
    return EGL_TRUE;
}

EGLBoolean egl_linker_init_shared(egl_linker *linker)
{
    (void)linker;
    return EGL_TRUE;
}

EGLBoolean egl_linker_init_vg(egl_linker *linker)
{
    (void)linker;
    return EGL_FALSE;
}

EGLBoolean egl_linker_init_gles(egl_linker *linker)
{
    (void)linker;
    return EGL_FALSE;
}

EGLBoolean egl_linker_init(egl_linker *linker)
{
    if (EGL_FALSE == egl_linker_verify_monolithic(linker)) return EGL_FALSE;

    linker->handle_shared = dlopen(driver_library_name, RTLD_LAZY);
    if (NULL == linker->handle_shared) {
        _vora_sys_printf("* Could not load libVora.so\n");
        return EGL_TRUE;
    }
    if (EGL_FALSE == egl_linker_init_shared(linker)) {
        _vora_sys_printf("** Unable to link symbols for shared\n");
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

void egl_linker_deinit(egl_linker *linker)
{
    // Only the handles are closed; the record itself stays with its owner.
    if (NULL == linker) return;
    close_handle(&linker->handle_vg);
    close_handle(&linker->handle_gles1);
    close_handle(&linker->handle_gles2);
    close_handle(&linker->handle_shared);
}
