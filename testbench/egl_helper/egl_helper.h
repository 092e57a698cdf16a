// The native window helper library: native displays, windows and pixmaps, configuration choice,
// display set-up and tear-down, and process and thread services for multi-process tests. The core
// is the same on every platform; one platform layer (X11, framebuffer windows, or stand-alone
// Linux without windows) supplies the rest.
#ifndef EGL_HELPER_H
#define EGL_HELPER_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "egl/vora_egl_platform.h"
#include "suite.h"

/* Pipe: element 0 reads, element 1 writes. */
typedef int pipe_t[2];
/* Socket pair: for descriptor passing element 0 sends and element 1 receives. */
typedef int socket_t[2];

// The framebuffer layer tests this as a bit mask: with the INVALID_DPY bit set it hands back an
// all-ones handle instead of the default display, and still reports success.
typedef enum egl_helper_dpy_flags {
    EGL_HELPER_DPY_FLAG_NONE = 0,
    EGL_HELPER_DPY_FLAG_INVALID_DPY = 1
} egl_helper_dpy_flags;

// The digits give the bits of each channel in the order of the letters, and 0 means the channel is
// absent: ARGB8880 has 8 bits each of alpha, red and green, and no blue. COUNT is a bound, not a
// layout.
typedef enum display_format {
    DISPLAY_FORMAT_INVALID = 0,
    DISPLAY_FORMAT_RGB565 = 1,
    DISPLAY_FORMAT_ARGB8888 = 2,
    DISPLAY_FORMAT_ARGB4444 = 3,
    DISPLAY_FORMAT_ARGB1555 = 4,
    DISPLAY_FORMAT_ARGB8885 = 5,
    DISPLAY_FORMAT_ARGB8880 = 6,
    DISPLAY_FORMAT_ARGB8808 = 7,
    DISPLAY_FORMAT_ARGB8088 = 8,
    DISPLAY_FORMAT_ARGB0888 = 9,
    DISPLAY_FORMAT_ARGB0000 = 10,
    DISPLAY_FORMAT_RGB560 = 11,
    DISPLAY_FORMAT_RGB505 = 12,
    DISPLAY_FORMAT_RGB065 = 13,
    DISPLAY_FORMAT_RGB000 = 14,
    DISPLAY_FORMAT_L8 = 15,
    DISPLAY_FORMAT_AL88 = 16,
    DISPLAY_FORMAT_A8 = 17,
    DISPLAY_FORMAT_COUNT = 18
} display_format;

/* The CPU view of a native pixmap's pixels. */
typedef struct pixmap_spec {
    // The framebuffer layer allocates the record from this suite's fixture pool, so callers must
    // not free it.
    suite *test_suite;
    display_format format;
    // In the framebuffer layer this is the pixmap's own storage, not a copy: writes change the
    // pixmap at once, and the pointer dies with the pixmap.
    void *pixels;
    // Bytes from one row to the next, not pixels. A 16 pixel wide RGB565 pixmap has a pitch of 32.
    EGLint pitch;
    EGLint width;
    EGLint height;
    EGLBoolean alpha;
    // The framebuffer layer keeps the native pixmap handle here, so the record can be traced back
    // to its source.
    void *attachment;
} pixmap_spec;

/* Opaque per-fixture windowing state of the platform layer. */
typedef struct egl_helper_windowing_state egl_helper_windowing_state;

typedef u32 egl_helper_threadproc(void *param);

/* ---- core ---- */
const char *get_eglenum_name(EGLenum e);
// The suite's fixture must have the windowing state pointer as its first member, whatever else it
// holds.
egl_helper_windowing_state *egl_helper_get_windowing_state(suite *test_suite);

// Pass -1 for a type or size that does not matter, and NULL for pixmap_match when no pixmap is
// involved. Returns NULL when nothing matches. With a NULL suite, failures are not recorded.
EGLConfig egl_helper_get_config_exact(suite *test_suite, EGLDisplay dpy, EGLint renderable_type, EGLint surface_type,
                                      EGLint red_size, EGLint green_size, EGLint blue_size, EGLint alpha_size,
                                      EGLNativePixmapType *pixmap_match);
// The result can render with OpenVG and OpenGL ES and can back a window. A size of -1 matches any
// value.
EGLConfig egl_helper_get_dualconfig(suite *test_suite, EGLDisplay dpy, EGLint red_size, EGLint green_size,
                                    EGLint blue_size, EGLint alpha_size);
// Here renderable_type narrows EGL's own search, but the result must still offer OpenVG together
// with OpenGL ES 1 or 2.
EGLConfig egl_helper_get_specific_dualconfig(suite *test_suite, EGLDisplay dpy, EGLint renderable_type,
                                             EGLint red_size, EGLint green_size, EGLint blue_size, EGLint alpha_size);
void egl_helper_get_invalid_config(EGLConfig *invalid_config);

// On success the caller owns both handles and gives them back through
// egl_helper_terminate_display. On failure the display is EGL_NO_DISPLAY, retNativeDpy is not
// written and the native display has already been released.
EGLBoolean egl_helper_prepare_display(suite *test_suite, EGLDisplay *display, EGLBoolean initialize,
                                      EGLNativeDisplayType *retNativeDpy);
void egl_helper_terminate_display(suite *test_suite, EGLDisplay dpy, EGLNativeDisplayType *inoutNativeDpy);
// Problems are raised as warnings, not failures, so the calling test goes on.
void egl_helper_query_check_surface_value(suite *test_suite, EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                          EGLint *value, EGLint wanted_value);
display_format egl_helper_get_display_format(u32 red_size, u32 green_size, u32 blue_size, u32 alpha_size,
                                             u32 luminance_size);

// Returns 0, or the negative result of the first pair that could not be made; later pairs are then
// not written. Entries preset to -1 are skipped by egl_helper_destroy_socketpair.
int egl_helper_create_socketpair(socket_t *pairfds, int num_pairs);
void egl_helper_destroy_socketpair(socket_t *pairfds, int num_pairs);
int egl_helper_send_fd(int *socketfd, int fd);
int egl_helper_recv_fd(int *socketfd, int *fd);

// Returns 0 in the calling process, the process's own index (1 or more) in a child, and -1 on
// failure. Callers branch on this value, because the children return from the same call.
int egl_helper_create_coprocesses(pid_t *pids, pipe_t *pipefds, int world_size);
void egl_helper_wait_coprocesses(pid_t *pids, pipe_t *pipefds, int world_size);
// Ends the calling process by a signal, so no exit handlers run and the parent does not see a
// normal exit status.
[[noreturn]] void egl_helper_exit_coprocess(pipe_t *pipefds, int world_size);
// The count may be less than length, and a failed write appears as (size_t)-1, so compare the
// result with length.
size_t egl_helper_pipe_send(int *pipefd, void *buf, size_t length);
size_t egl_helper_pipe_recv(int *pipefd, void *buf, size_t length);

/* ---- platform layer ---- */
int egl_helper_initialize(void);
void egl_helper_terminate(void);

EGLBoolean egl_helper_get_native_display(suite *test_suite, EGLNativeDisplayType *ret_native_dpy,
                                         egl_helper_dpy_flags flags);
// Releasing the same handle variable twice aborts the program in the framebuffer layer.
void egl_helper_release_native_display(suite *test_suite, EGLNativeDisplayType *inout_native_dpy);

EGLBoolean egl_helper_windowing_init(egl_helper_windowing_state **state, suite *test_suite);
EGLBoolean egl_helper_windowing_deinit(egl_helper_windowing_state **state);
EGLBoolean egl_helper_windowing_set_quadrant(egl_helper_windowing_state *state, int quadrant);

// In the framebuffer layer neither dimension may exceed 65535; a larger one gives EGL_FALSE and
// leaves win unwritten.
EGLBoolean egl_helper_create_window(egl_helper_windowing_state *state, u32 width, u32 height,
                                   EGLNativeWindowType *win);
EGLBoolean egl_helper_create_window_advanced(egl_helper_windowing_state *state, u32 width, u32 height,
                                            EGLNativeWindowType *win);
EGLBoolean egl_helper_destroy_window(egl_helper_windowing_state *state, EGLNativeWindowType win);
EGLBoolean egl_helper_create_invalid_window(egl_helper_windowing_state *state, EGLNativeWindowType *win);
EGLBoolean egl_helper_invalidate_window(egl_helper_windowing_state *state, EGLNativeWindowType win);
u32 egl_helper_get_window_width(egl_helper_windowing_state *state, EGLNativeWindowType win);
u32 egl_helper_get_window_height(egl_helper_windowing_state *state, EGLNativeWindowType win);
EGLBoolean egl_helper_resize_window(egl_helper_windowing_state *state, u32 width, u32 height,
                                   EGLNativeWindowType win);

// In the framebuffer layer this accepts fewer layouts than pixmap creation does, so ask here
// first.
EGLBoolean egl_helper_nativepixmap_supported(display_format format);
EGLBoolean egl_helper_create_nativepixmap_extended(suite *test_suite, u32 width, u32 height, display_format format,
                                                   EGLint renderable_type, EGLNativePixmapType *out_pixmap);
EGLBoolean egl_helper_create_nativepixmap_xsm_extended(suite *test_suite, u32 width, u32 height,
                                                       display_format format, EGLint renderable_type,
                                                       EGLNativePixmapType *out_pixmap);
EGLBoolean egl_helper_valid_nativepixmap(EGLNativePixmapType pixmap);
int egl_helper_free_nativepixmap(EGLNativePixmapType pixmap);
u32 egl_helper_get_nativepixmap_width(EGLNativePixmapType pixmap);
u32 egl_helper_get_nativepixmap_height(EGLNativePixmapType pixmap);
u32 egl_helper_get_nativepixmap_bits_per_pixel(EGLNativePixmapType pixmap);
u32 egl_helper_get_nativepixmap_bytes_per_pixel(EGLNativePixmapType pixmap);
u32 egl_helper_get_nativepixmap_pitch(EGLNativePixmapType pixmap);
// In the framebuffer layer the result is NULL when the channel sizes are not known to
// egl_helper_get_display_format.
pixmap_spec *egl_helper_nativepixmap_prepare_data(suite *test_suite, EGLNativePixmapType pixmap);
void egl_helper_nativepixmap_release_data(pixmap_spec *ps);
u16 *egl_helper_nativepixmap_map_data(EGLNativePixmapType pixmap);
void egl_helper_nativepixmap_unmap_data(EGLNativePixmapType pixmap);
EGLBoolean egl_helper_nativepixmap_directly_renderable(void);

u32 egl_helper_create_process(suite *test_suite, char *executable, char *args, char *log_basename);
int egl_helper_wait_for_process(suite *test_suite, u32 proc_handle);
int egl_helper_create_process_simple(void);
void egl_helper_exit_process(void);
int egl_helper_create_msgq(int key, int flags);
int egl_helper_msgsnd(int msgq_id, const void *from, u32 size, int flags);
u32 egl_helper_msgrcv(int msgq_id, void *to, u32 size, long msg_id, int flags);
u32 egl_helper_create_thread(suite *test_suite, egl_helper_threadproc *threadproc, void *start_param);
u32 egl_helper_wait_for_thread(suite *test_suite, u32 thread_handle);
u32 *egl_helper_mutex_create(suite *test_suite);
void egl_helper_mutex_destroy(suite *test_suite, u32 *mutex);
void egl_helper_mutex_lock(suite *test_suite, u32 *mutex);
void egl_helper_mutex_unlock(suite *test_suite, u32 *mutex);
u32 *egl_helper_barrier_init(suite *test_suite, u32 number_of_threads);
void egl_helper_barrier_destroy(suite *test_suite, u32 *barrier);
void egl_helper_barrier_wait(suite *test_suite, u32 *barrier);
void egl_helper_usleep(u64 usec);
u32 egl_helper_yield(void);
FILE *egl_helper_fopen(const char *filename, const char *mode);
u32 egl_helper_fread(void *buf, u32 size, u32 count, FILE *fp);
u32 egl_helper_physical_memory_get(suite *test_suite, void **mapped_pointer, u32 size, u32 *phys_addr);
void egl_helper_physical_memory_release(suite *test_suite, void *mapped_pointer, u32 size, u32 cookie);
u64 egl_helper_get_ms(void);

/* X11 layer only. */
void egl_helper_open_x_display(void);
void egl_helper_close_x_display(void);

#include "egl_helpers_pixmap.h"

#endif
