// Built with EGL's include folders: its own headers and the public ones are there.
#include "egl/egl_display.h"
#include "shared/vora_surface.h"
