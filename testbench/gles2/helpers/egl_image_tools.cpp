// The EGL image extension entry points, looked up through eglGetProcAddress.
#include "egl_image_tools.h"

PFNEGLCREATEIMAGEKHRPROC _eglCreateImageKHR = nullptr;
PFNEGLDESTROYIMAGEKHRPROC _eglDestroyImageKHR = nullptr;

int egl_image_tools_init_extensions(void)
{
    _eglCreateImageKHR = (PFNEGLCREATEIMAGEKHRPROC)eglGetProcAddress("eglCreateImageKHR");
    if (_eglCreateImageKHR == nullptr) return 1;
    _eglDestroyImageKHR = (PFNEGLDESTROYIMAGEKHRPROC)eglGetProcAddress("eglDestroyImageKHR");
    return _eglDestroyImageKHR != nullptr ? 0 : 1;
}
