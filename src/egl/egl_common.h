// EGL's records and the common declarations every EGL source file uses. The Khronos types come
// from the system's headers, with plain pointers as native types.
#ifndef VORA_EGL_COMMON_H
#define VORA_EGL_COMMON_H

/* The extension entry points are defined here, with the prototypes of the system headers. */
#ifndef EGL_EGLEXT_PROTOTYPES
#define EGL_EGLEXT_PROTOTYPES 1
#endif
#include "egl/vora_egl_platform.h"

#include "base/vora_debug.h"
#include "base/vora_linked_list.h"
#include "base/vora_mem.h"
#include "base/vora_named_list.h"
#include "base/vora_runtime.h"
#include "base/vora_sync.h"
#include "base/vora_types.h"
#include "shared/vora_pixel_format.h"

/* Records of the shared rendering code that EGL keeps pointers to. */
struct vora_surface;
struct vora_image;
struct vora_frame_builder;
struct vora_ds_consumer;

struct __egl_main_context;
struct __egl_thread_state;
struct __egl_thread_state_api;
struct egl_display;
struct egl_config;
struct egl_context;
struct egl_surface;
struct egl_image;
struct egl_sync;
struct egl_sync_node;

/* EGL object handles are 32-bit numbers carried in pointer-sized Khronos types. */
static inline u32 __egl_handle_value(const void *handle) { return (u32)(uintptr_t)handle; }
/* A handle value with bits above 31 set names nothing. */
static inline bool __egl_handle_fits(const void *handle) { return ((uintptr_t)handle >> 31 >> 1) == 0; }
static inline void *__egl_handle_from_value(u32 value) { return (void *)(uintptr_t)value; }

#endif
