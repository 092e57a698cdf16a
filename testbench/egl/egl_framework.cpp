// The EGL suites' fixture and image helpers.
#include "egl_framework.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vora_tpi.h"

// The fixture comes from the suite's own pool, so neither the failure path here nor
// egl_remove_fixture frees it. A failed allocation and a failed windowing start both end in the
// same warning and a NULL result.
void *egl_create_fixture(suite *test_suite)
{
    egl_framework_fixture *fixture =
        static_cast<egl_framework_fixture *>(_test_mempool_alloc(&test_suite->fixture_pool, sizeof *fixture));
    if (NULL != fixture) {
        fixture->windowing_state = NULL;
        if (EGL_TRUE == egl_helper_windowing_init(&fixture->windowing_state, test_suite)) return fixture;
    }
    warn(test_suite, "windowing abstraction failed to initialize");
    return NULL;
}

void egl_remove_fixture(suite *test_suite)
{
    egl_framework_fixture *fixture = static_cast<egl_framework_fixture *>(test_suite->fixture);
    // Setup may have failed, so a missing fixture or windowing state is passed over and nothing is
    // shut down.
    if (NULL != fixture && NULL != fixture->windowing_state) {
        EGL_CHECK_PLAIN(test_suite, EGL_TRUE == egl_helper_windowing_deinit(&fixture->windowing_state),
                        "egl_helper_windowing_deinit failed");
    }
}

// Forks, runs the probe in the child and reads the outcome from the wait status. The result is
// also 0 when no child could be started or waited for, so 0 alone does not prove that the probe
// ran.
int egl_test_crash_in_child(void (*probe)(void *arg), void *arg)
{
    // Text still buffered at the fork would be copied into the child and could appear twice once
    // the probe writes or flushes.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return 0;
    if (0 == child) {
        /* The parent's crash handler would start the debugger on the child's crash. */
        signal(SIGSEGV, SIG_DFL);
        probe(arg);
        // _exit leaves without running the exit handlers or flushing the stdio buffers that the
        // child inherited from its parent.
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A wait interrupted by a signal is started again; any other error gives up.
        if (EINTR != errno) return 0;
    }
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return WIFEXITED(status) && 0 == WEXITSTATUS(status) ? 0 : -1;
}

const char *egl_error_string(EGLint errcode)
{
    static const char *const names[] = {
        "EGL_SUCCESS",        "EGL_NOT_INITIALIZED",   "EGL_BAD_ACCESS",        "EGL_BAD_ALLOC",
        "EGL_BAD_ATTRIBUTE",  "EGL_BAD_CONFIG",        "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE",
        "EGL_BAD_DISPLAY",    "EGL_BAD_MATCH",         "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW",
        "EGL_BAD_PARAMETER",  "EGL_BAD_SURFACE",       "EGL_CONTEXT_LOST",
    };
    // The names stand in the order of the error codes, so the offset from 0x3000 is the index:
    // 0x300D gives index 13, EGL_BAD_SURFACE. The range check and the table must grow together.
    if (errcode >= 0x3000 && errcode <= 0x300E) return names[errcode - 0x3000];
    return "Unknown error";
}

// Writes a text PPM from packed three-byte RGB pixels and returns 0 on success, 1 on failure. Rows
// are written from the last to the first, so the buffer's row 0 ends up at the bottom of the
// image.
int ppm_save(const char *name, u8 *buffer, int w, int h)
{
    if (NULL == name || NULL == buffer) return 1;
    FILE *f = egl_helper_fopen(name, "wt");
    if (NULL == f) return 1;
    fprintf(f, "P3\n%d %d\n255\n", w, h);
    for (int i = 0; i < h; ++i) {
        const u8 *row = buffer + (size_t)(h - 1 - i) * (size_t)w * 3u;
        for (int j = 0; j < w; ++j) {
            const u8 *p = row + (size_t)j * 3u;
            // The line breaks after every eighth pixel and at the end of a row, so a row of 10
            // pixels takes one line of 8 and one of 2.
            fprintf(f, (7 == j % 8 || j == w - 1) ? "%d %d %d\n" : "%d %d %d ", p[0], p[1], p[2]);
        }
    }
    /* A file that could not be written whole (a full disk, say) is a failure too. */
    const bool written = 0 == ferror(f);
    // fclose stands first in the condition so that the file is closed even after a write error. It
    // also reports errors that show up only when the last buffered text is flushed.
    return 0 == fclose(f) && written ? 0 : 1;
}

// Converts the pixmap to packed RGB and hands it to ppm_save, which flips the rows. If the pixel
// data cannot be prepared, the image is still written, all black.
void pixmap_save(suite *s, const char *filename, EGLNativePixmapType pixmap)
{
    const u32 bpp = egl_helper_get_nativepixmap_bits_per_pixel(pixmap);
    const u32 width = egl_helper_get_nativepixmap_width(pixmap);
    const u32 height = egl_helper_get_nativepixmap_height(pixmap);
    pixmap_spec *data = egl_helper_nativepixmap_prepare_data(s, pixmap);
    u8 *buffer = static_cast<u8 *>(malloc((size_t)width * height * 4u));
    if (NULL == buffer) {
        if (NULL != data) egl_helper_nativepixmap_release_data(data);
        return;
    }
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u8 *out = buffer + ((size_t)y * width + x) * 3u;
            out[0] = out[1] = out[2] = 0;
            if (NULL == data) continue;
            if (16 == bpp) {
                u32 p = egl_helper_nativepixmap_get_pixel(data, (EGLint)x, (EGLint)y, DISPLAY_FORMAT_RGB565);
                u32 r5 = (p >> 11) & 0x1F, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
                // The top bits are repeated in the low ones so that the full range is reached: 31
                // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. A plain shift would stop at
                // 248.
                out[0] = (u8)(r5 << 3 | r5 >> 2);
                out[1] = (u8)(g6 << 2 | g6 >> 4);
                out[2] = (u8)(b5 << 3 | b5 >> 2);
            } else if (32 == bpp) {
                u32 p = egl_helper_nativepixmap_get_pixel(data, (EGLint)x, (EGLint)y, DISPLAY_FORMAT_ARGB8888);
                out[0] = (u8)(p >> 16);
                out[1] = (u8)(p >> 8);
                out[2] = (u8)p;
            } else {
                puts("Unknown pixmap format!");
            }
        }
    }
    if (NULL != data) egl_helper_nativepixmap_release_data(data);
    ppm_save(filename, buffer, (int)width, (int)height);
    free(buffer);
}

// Paints a grid of plain cells. The colors are read row by row, so the array must hold ncolumns *
// nrows entries. Bad arguments abort the run, while a pixmap that cannot be accessed is only
// recorded as a failed check.
void egl_pixmap_fill_grid(suite *s, EGLNativePixmapType pixmap, const u32 *colors, EGLint ncolumns, EGLint nrows,
                          display_format format)
{
    if (NULL == colors) {
        vora_tpi_printf("\"%s\" is NULL\n", "colors");
        vora_tpi_abort();
    }
    if (ncolumns < 1) {
        vora_tpi_printf("Bad number of columns (%d)\n", ncolumns);
        vora_tpi_abort();
    }
    if (nrows < 1) {
        vora_tpi_printf("Bad number of rows (%d)\n", nrows);
        vora_tpi_abort();
    }
    pixmap_spec *handle = egl_helper_nativepixmap_prepare_data(s, pixmap);
    EGL_CHECK_NULL(s, handle, "handle");
    if (NULL == handle) return;
    // The division rounds down, and the last column and row take up what is left: a width of 16 in
    // 3 columns gives 5, 5 and 6.
    const EGLint column_width = handle->width / ncolumns;
    const EGLint row_height = handle->height / nrows;
    EGLint y = 0;
    for (EGLint r = 0; r < nrows; ++r) {
        EGLint x = 0;
        const EGLint h = (r == nrows - 1) ? handle->height - y : row_height;
        for (EGLint c = 0; c < ncolumns; ++c) {
            const EGLint w = (c == ncolumns - 1) ? handle->width - x : column_width;
            pixmap_rect area = {x, y, w, h};
            egl_helper_nativepixmap_plain_fill(handle, &area, colors[(size_t)r * ncolumns + c], format);
            x += column_width;
        }
        y += row_height;
    }
    egl_helper_nativepixmap_release_data(handle);
}
