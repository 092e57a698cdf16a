// The X11 platform layer: native displays, X windows and X pixmaps with a CPU copy of their
// pixels, over one process-wide X connection, plus the process and thread services.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "egl_helpers_os.h"
#include "vora_tpi.h"

// Connects the EGL test helpers to an X server: it makes windows and pixmaps, answers questions
// about them and moves pixmap pixels between server and CPU. Requests typically run between
// x_init_error_handler, which opens the shared x_display on demand, and x_deinit_error_handler,
// which waits for outstanding errors before it restores the previous handler. Pixel edits follow
// one path: prepare_data fetches an XImage, the caller changes its bytes, release_data sends them
// back. Connection, trap state and image lists are process-wide and have no lock, so these calls
// must come from one thread at a time.
struct egl_helper_windowing_state {
    suite *test_suite;
    // Set to the shared connection by egl_helper_windowing_init and egl_helper_create_window, but
    // to a separate connection by egl_helper_create_window_advanced.
    Display *dpy;
};

namespace {

// NULL until first needed. A failed open leaves it NULL, so the next call tries again.
Display *x_display = NULL;
// Set to 1 by x_error_handler and cleared when a trap begins. It keeps its value after the trap
// has ended, so callers can still read it then.
int error_set = 0;
// There is one slot only, so traps must not nest: a second begin would save x_error_handler here
// as the old handler, and the real one would be lost.
XErrorHandler x_error_handler_old = NULL;

// A pointer value with all bits set, given to callers that ask for an invalid display.
const EGLNativeDisplayType invalid_display = (EGLNativeDisplayType)(~(uintptr_t)0);
// Differs from invalid_display in the lowest bit, so an invalid display can be released once and a
// second release is still recognised.
const EGLNativeDisplayType released_display = (EGLNativeDisplayType)(~(uintptr_t)1);

// Hangs off the attachment field of a pixmap_spec and tells release_data which image to send to
// which pixmap.
struct egl_helper_pixmap_attachment_t {
    Pixmap pixmap;
    XImage *image;
};

// One block from the fixture pool. Callers get the address of spec inside it, so the view lasts no
// longer than the pool's memory.
struct egl_helper_prepared_pixmap_handle_t {
    pixmap_spec spec;
    Pixmap pixmap;
    XImage *image;
};

/* Images handed out by map_data, freed by unmap_data of their pixmap. */
struct mapped_image {
    // Search key for unmap_data. The same pixmap may appear in several entries, one for each
    // successful map_data call.
    Pixmap pixmap;
    XImage *image;
    mapped_image *next;
};
// Newest entry first. An entry owns its XImage, and the pointer that map_data returned points into
// that image.
mapped_image *mapped_images = NULL;

/* Images of prepared views. A view stays usable after its write-back, so its image is kept for the
 * rest of the process (on this list, so that it stays reachable). */
struct prepared_image {
    XImage *image;
    prepared_image *next;
};
prepared_image *prepared_images = NULL;

// Stands in for Xlib's default handler, which prints the error and ends the process. Xlib ignores
// the return value, so error_set alone carries the news.
int x_error_handler(Display *dpy, XErrorEvent *event)
{
    (void)dpy;
    (void)event;
    error_set = 1;
    return 0;
}

/* Begins the error trap; false when there is no connection to trap errors on. */
bool x_init_error_handler(void)
{
    // Cleared before the handler goes in, so that an error from an earlier trap is not taken for a
    // new one.
    error_set = 0;
    egl_helper_open_x_display();
    // No handler is installed yet, so a caller that gets false must not call
    // x_deinit_error_handler.
    if (NULL == x_display) return false;
    x_error_handler_old = XSetErrorHandler(x_error_handler);
    return true;
}

// Bit 0 of flags asks for a flush and bit 1 for a sync; the callers here pass 3 for both. X errors
// arrive asynchronously: without the round trip of XSync, an error from a trapped request could
// reach the restored handler, which by default ends the process.
void x_deinit_error_handler(Display *display, int flags)
{
    if (flags & 1) XFlush(display);
    if (flags & 2) XSync(display, False);
    XSetErrorHandler(x_error_handler_old);
}

Window to_window(EGLNativeWindowType win)
{
    return (Window)(uintptr_t)win;
}

// True for 0 and for values whose low 32 bits are all ones, such as the handle from
// egl_helper_create_invalid_window. As only the low half is compared, 0xFFFFFFFF and
// 0xFFFFFFFFFFFFFFFF both count as none.
bool window_is_none(EGLNativeWindowType win)
{
    uintptr_t v = (uintptr_t)win;
    return 0 == v || 0xFFFFFFFFu == (v & 0xFFFFFFFFu);
}

Pixmap to_pixmap(EGLNativePixmapType pixmap)
{
    return (Pixmap)(uintptr_t)pixmap;
}

/* The program's first argument, the title of its windows. */
bool read_title(char title[256])
{
    char path[256];
    vora_tpi_snprintf(path, sizeof path, "/proc/%i/cmdline", (int)getpid());
    FILE *f = fopen(path, "rt");
    if (NULL == f) return false;
    title[0] = '\0';
    // Arguments in cmdline are separated by NUL bytes, so title ends after the first one as a C
    // string even if fgets read more. At most 255 bytes are kept.
    if (NULL == fgets(title, 256, f)) title[0] = '\0';
    fclose(f);
    return true;
}

// XGetGeometry waits for the server's reply, so a bad pixmap shows up as false right here. Call it
// inside the error trap, because such a pixmap also raises an X error.
bool pixmap_geometry(Pixmap pixmap, unsigned *width, unsigned *height, unsigned *depth)
{
    Window root;
    int x, y;
    unsigned border;
    return 0 != XGetGeometry(x_display, pixmap, &root, &x, &y, width, height, &border, depth);
}

// Asks the server afresh on each call: which is 0 for the width, 1 for the height and any other
// value for the depth. A failed query or a missing connection yields 0.
u32 pixmap_property(EGLNativePixmapType pixmap, int which)
{
    unsigned w = 0, h = 0, d = 0;
    if (!x_init_error_handler()) return 0;
    if (which > 0) XFlush(x_display);
    if (!pixmap_geometry(to_pixmap(pixmap), &w, &h, &d)) w = h = d = 0;
    x_deinit_error_handler(x_display, 3);
    return 0 == which ? w : (1 == which ? h : d);
}

// Maps the format to an X depth and creates the pixmap for the default screen. The output is
// written only on the path that returns EGL_TRUE, so a refused format leaves the caller's value
// alone.
EGLBoolean create_pixmap(u32 width, u32 height, display_format format, EGLNativePixmapType *out_pixmap)
{
    unsigned depth;
    switch (format) {
    case DISPLAY_FORMAT_RGB565:
    case DISPLAY_FORMAT_ARGB4444:
    case DISPLAY_FORMAT_ARGB1555:
    case DISPLAY_FORMAT_AL88:
        // The four 16-bit layouts share one depth and the server does not record which was asked
        // for, so prepare_data later describes any of them with 5-6-5 components.
        depth = 16;
        break;
    case DISPLAY_FORMAT_ARGB8888:
        depth = 32;
        break;
    case DISPLAY_FORMAT_L8:
    case DISPLAY_FORMAT_A8:
        depth = 8;
        break;
    default:
        // The range test relies on the order of the display_format enumerators between these two
        // names.
        if (format >= DISPLAY_FORMAT_ARGB8885 && format <= DISPLAY_FORMAT_RGB000) {
            depth = 0;
            break;
        }
        return EGL_FALSE;
    }
    if (!x_init_error_handler()) return EGL_FALSE;
    // XCreatePixmap picks the ID on the client side and returns before the server has seen the
    // request; a refusal arrives only as a trapped error during the sync.
    Pixmap p = XCreatePixmap(x_display, RootWindow(x_display, DefaultScreen(x_display)), width, height, depth);
    XFlush(x_display);
    XSync(x_display, False);
    x_deinit_error_handler(x_display, 3);
    *out_pixmap = (EGLNativePixmapType)(uintptr_t)p;
    return EGL_TRUE;
}

// Fits vora_tpi_alloc to the allocator argument of egl_helper_os. Memory obtained this way goes
// back through fixture_free, so the mutex and barrier functions below must keep passing the
// matching pair.
void *fixture_alloc(size_t size)
{
    return vora_tpi_alloc(size);
}

void fixture_free(void *p)
{
    vora_tpi_free(p);
}

} // namespace

int egl_helper_initialize(void)
{
    return 0;
}

void egl_helper_terminate(void) {}

// Opens no connection: EGL_DEFAULT_DISPLAY leaves that choice to EGL.
EGLBoolean egl_helper_get_native_display(suite *test_suite, EGLNativeDisplayType *ret_native_dpy,
                                         egl_helper_dpy_flags flags)
{
    (void)test_suite;
    egl_helper_os::require(ret_native_dpy, "ret_native_dpy");
    *ret_native_dpy = (flags & EGL_HELPER_DPY_FLAG_INVALID_DPY) ? invalid_display : EGL_DEFAULT_DISPLAY;
    return EGL_TRUE;
}

// Closes nothing; it overwrites the caller's handle with released_display. A second release of the
// same variable meets that marker, prints a message and aborts.
void egl_helper_release_native_display(suite *test_suite, EGLNativeDisplayType *inout_native_dpy)
{
    (void)test_suite;
    egl_helper_os::require(inout_native_dpy, "inout_native_dpy");
    if (released_display == *inout_native_dpy) {
        vora_tpi_printf("(\"egl_helper_release_native_display: Native display was not valid. Already released?\")\n");
        vora_tpi_abort();
    }
    *inout_native_dpy = released_display;
}

void egl_helper_open_x_display(void)
{
    if (NULL == x_display) x_display = XOpenDisplay(NULL);
}

// Resetting the pointer lets a later x_init_error_handler open a new connection. Copies of the old
// pointer, such as dpy in a windowing state, must not be used after this.
void egl_helper_close_x_display(void)
{
    if (NULL != x_display) {
        XCloseDisplay(x_display);
        x_display = NULL;
    }
}

// Takes the state from the suite's fixture pool, or from the parent pool if the first yields
// nothing. The caller's pointer is written only on success.
EGLBoolean egl_helper_windowing_init(egl_helper_windowing_state **state, suite *test_suite)
{
    egl_helper_os::require(state, "state");
    egl_helper_os::require(test_suite, "test_suite");
    egl_helper_windowing_state *s = static_cast<egl_helper_windowing_state *>(
        _test_mempool_alloc(&test_suite->fixture_pool, sizeof(egl_helper_windowing_state)));
    if (NULL == s) {
        s = static_cast<egl_helper_windowing_state *>(
            _test_mempool_alloc(test_suite->parent_pool, sizeof(egl_helper_windowing_state)));
    }
    if (NULL == s) return EGL_FALSE;
    /* One connection for the process: kept open once made, and a missing server fails here. */
    egl_helper_open_x_display();
    if (NULL == x_display) return EGL_FALSE;
    s->test_suite = test_suite;
    s->dpy = x_display;
    *state = s;
    return EGL_TRUE;
}

// Forgets the state without freeing it, since its memory belongs to a pool, and leaves the shared
// connection open for the next user.
EGLBoolean egl_helper_windowing_deinit(egl_helper_windowing_state **state)
{
    egl_helper_os::require(state, "state");
    *state = NULL;
    return EGL_TRUE;
}

EGLBoolean egl_helper_windowing_set_quadrant(egl_helper_windowing_state *state, int quadrant)
{
    (void)state;
    (void)quadrant;
    return EGL_TRUE;
}

EGLBoolean egl_helper_create_window(egl_helper_windowing_state *state, u32 width, u32 height,
                                   EGLNativeWindowType *win)
{
    char title[256];
    if (!read_title(title)) return EGL_FALSE;
    egl_helper_os::require(state, "state");
    // The title has been read before this point, so the early return for a missing title cannot
    // leave the trap installed.
    if (!x_init_error_handler()) return EGL_FALSE;
    // Refreshed because the shared connection may have been reopened since
    // egl_helper_windowing_init, or the field changed by egl_helper_create_window_advanced.
    state->dpy = x_display;
    Display *dpy = state->dpy;
    int screen = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0, BlackPixel(dpy, screen),
                                   BlackPixel(dpy, screen));
    if (0 == w) {
        x_deinit_error_handler(dpy, 3);
        return EGL_FALSE;
    }
    XStoreName(dpy, w, title);
    XMoveResizeWindow(dpy, w, 10, 10, width, height);
    XSelectInput(dpy, w, KeyPressMask | ButtonMotionMask | ExposureMask | StructureNotifyMask);
    XWindowAttributes attributes;
    // This call is also a round trip. If the server refused the window, for example for a width of
    // 0, it returns 0 and the window is not mapped.
    if (0 == XGetWindowAttributes(dpy, w, &attributes)) {
        x_deinit_error_handler(dpy, 3);
        return EGL_FALSE;
    }
    XMapRaised(dpy, w);
    XFlush(dpy);
    *win = (EGLNativeWindowType)(uintptr_t)w;
    x_deinit_error_handler(dpy, 3);
    // Read after the trap has ended, because only its sync makes sure that errors from naming,
    // moving and mapping have arrived.
    return 1 == error_set ? EGL_FALSE : EGL_TRUE;
}

// Works on a new connection instead of x_display, so the trap is set up by hand. The window takes
// the size of the whole screen whatever width and height say, and is moved to a random place: 10 +
// rand() % 100 gives 10 to 109 for each coordinate.
EGLBoolean egl_helper_create_window_advanced(egl_helper_windowing_state *state, u32 width, u32 height,
                                            EGLNativeWindowType *win)
{
    char title[256];
    if (!read_title(title)) return EGL_FALSE;
    egl_helper_os::require(state, "state");
    srand((unsigned)time(NULL));
    int x = 10 + rand() % 100;
    int y = 10 + rand() % 100;
    (void)width;
    (void)height;
    error_set = 0;
    XInitThreads();
    Display *dpy = XOpenDisplay(NULL);
    if (NULL == dpy) return EGL_FALSE;
    state->dpy = dpy;
    x_error_handler_old = XSetErrorHandler(x_error_handler);
    int screen = DefaultScreen(dpy);
    int sw = DisplayWidth(dpy, screen);
    int sh = DisplayHeight(dpy, screen);
    XSetWindowAttributes attributes;
    attributes.background_pixel = BlackPixel(dpy, screen);
    attributes.border_pixel = WhitePixel(dpy, screen);
    attributes.backing_store = NotUseful;
    Window w = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, (unsigned)sw, (unsigned)sh, 2,
                             DefaultDepth(dpy, screen), InputOutput, DefaultVisual(dpy, screen),
                             CWBackPixel | CWBorderPixel | CWBackingStore, &attributes);
    XStoreName(dpy, w, title);
    XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask);
    XSizeHints hints;
    // The flags tell the window manager which fields are filled in. The others stay uninitialised,
    // so a new hint needs both its field and its flag.
    hints.flags = PPosition | PMinSize | PMaxSize;
    hints.x = 0;
    hints.y = 0;
    hints.min_width = 0;
    hints.min_height = 0;
    hints.max_width = sw;
    hints.max_height = sh;
    XSetWMNormalHints(dpy, w, &hints);
    XClearWindow(dpy, w);
    XMapRaised(dpy, w);
    XMoveWindow(dpy, w, x, y);
    XFlush(dpy);
    x_deinit_error_handler(dpy, 3);
    if (1 == error_set) return EGL_FALSE;
    *win = (EGLNativeWindowType)(uintptr_t)w;
    return EGL_TRUE;
}

// Unmaps and destroys the window on the shared connection. The trap absorbs the error for a window
// that no longer exists, and the result is EGL_TRUE then too.
EGLBoolean egl_helper_invalidate_window(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    if (!x_init_error_handler()) return EGL_TRUE;
    XUnmapWindow(x_display, to_window(win));
    XFlush(x_display);
    XDestroyWindow(x_display, to_window(win));
    XFlush(x_display);
    x_deinit_error_handler(x_display, 3);
    return EGL_TRUE;
}

// Filters out none handles before a request is sent, so cleanup code may pass 0 or a deliberately
// invalid window.
EGLBoolean egl_helper_destroy_window(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    if (window_is_none(win)) return EGL_TRUE;
    return egl_helper_invalidate_window(state, win);
}

EGLBoolean egl_helper_create_invalid_window(egl_helper_windowing_state *state, EGLNativeWindowType *win)
{
    (void)state;
    *win = (EGLNativeWindowType)(~(uintptr_t)0);
    return EGL_TRUE;
}

// Shared by the width and height queries. A none window, a failed query or a missing connection
// gives 0.
static u32 window_size(egl_helper_windowing_state *state, EGLNativeWindowType win, bool width)
{
    bool trapped = x_init_error_handler();
    egl_helper_os::require(state, "state");
    if (!trapped) return 0;
    u32 result = 0;
    XWindowAttributes attributes;
    if (!window_is_none(win) && 0 != XGetWindowAttributes(x_display, to_window(win), &attributes)) {
        result = (u32)(width ? attributes.width : attributes.height);
    }
    x_deinit_error_handler(x_display, 3);
    return result;
}

u32 egl_helper_get_window_width(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    return window_size(state, win, true);
}

u32 egl_helper_get_window_height(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    return window_size(state, win, false);
}

EGLBoolean egl_helper_resize_window(egl_helper_windowing_state *state, u32 width, u32 height,
                                   EGLNativeWindowType win)
{
    bool trapped = x_init_error_handler();
    egl_helper_os::require(state, "state");
    if (!trapped) return EGL_TRUE;
    XResizeWindow(x_display, to_window(win), width, height);
    XFlush(x_display);
    // The sync in here makes the server handle the resize before the function returns, so without
    // a window manager in between, a following size query sees the new size.
    x_deinit_error_handler(x_display, 3);
    return EGL_TRUE;
}

// Narrower than create_pixmap, which also accepts formats such as ARGB4444 and L8.
EGLBoolean egl_helper_nativepixmap_supported(display_format format)
{
    return (DISPLAY_FORMAT_RGB565 == format || DISPLAY_FORMAT_ARGB8888 == format || DISPLAY_FORMAT_A8 == format)
               ? EGL_TRUE
               : EGL_FALSE;
}

EGLBoolean egl_helper_create_nativepixmap_extended(suite *test_suite, u32 width, u32 height, display_format format,
                                                   EGLint renderable_type, EGLNativePixmapType *out_pixmap)
{
    (void)test_suite;
    (void)renderable_type;
    return create_pixmap(width, height, format, out_pixmap);
}

EGLBoolean egl_helper_create_nativepixmap_xsm_extended(suite *test_suite, u32 width, u32 height,
                                                       display_format format, EGLint renderable_type,
                                                       EGLNativePixmapType *out_pixmap)
{
    (void)test_suite;
    (void)renderable_type;
    return create_pixmap(width, height, format, out_pixmap);
}

EGLBoolean egl_helper_valid_nativepixmap(EGLNativePixmapType pixmap)
{
    return NULL != pixmap ? EGL_TRUE : EGL_FALSE;
}

// The caller's handle is not cleared and must not be used again. NULL is accepted and sends no
// request.
int egl_helper_free_nativepixmap(EGLNativePixmapType pixmap)
{
    if (NULL != pixmap && x_init_error_handler()) {
        XFreePixmap(x_display, to_pixmap(pixmap));
        x_deinit_error_handler(x_display, 3);
    }
    return 0;
}

u32 egl_helper_get_nativepixmap_width(EGLNativePixmapType pixmap)
{
    return pixmap_property(pixmap, 0);
}

u32 egl_helper_get_nativepixmap_height(EGLNativePixmapType pixmap)
{
    return pixmap_property(pixmap, 1);
}

// Reports the X depth of the pixmap, for example 16 for one created as RGB565.
u32 egl_helper_get_nativepixmap_bits_per_pixel(EGLNativePixmapType pixmap)
{
    return pixmap_property(pixmap, 2);
}

u32 egl_helper_get_nativepixmap_bytes_per_pixel(EGLNativePixmapType pixmap)
{
    return egl_helper_get_nativepixmap_bits_per_pixel(pixmap) / 8u;
}

// Length of a row's pixels without padding: width 7 at depth 16 gives 2 * 7 = 14, while the rows
// of a fetched image may be longer. Walk prepared data with the pitch of its pixmap_spec instead.
u32 egl_helper_get_nativepixmap_pitch(EGLNativePixmapType pixmap)
{
    return egl_helper_get_nativepixmap_bytes_per_pixel(pixmap) * egl_helper_get_nativepixmap_width(pixmap);
}

// Fetches the whole pixmap into an XImage and returns a view whose pixels point straight at the
// image data, so edits stay on the CPU until release_data. A pixmap that cannot be described or
// fetched gives NULL.
pixmap_spec *egl_helper_nativepixmap_prepare_data(suite *test_suite, EGLNativePixmapType pixmap)
{
    egl_helper_os::require(test_suite, "test_suite");
    egl_helper_os::require(pixmap, "(void*)xpixmap");
    if (!x_init_error_handler()) return NULL;
    XFlush(x_display);
    unsigned width = 0, height = 0, depth = 0;
    pixmap_geometry(to_pixmap(pixmap), &width, &height, &depth);
    // Component sizes follow from the depth alone. A depth not named below, including 0 after a
    // failed geometry query, leaves them all at zero.
    u32 r = 0, g = 0, b = 0, a = 0;
    if (8 == depth) {
        a = 8;
    } else if (16 == depth) {
        r = 5;
        g = 6;
        b = 5;
    } else if (24 == depth || 32 == depth) {
        r = g = b = a = 8;
    }
    display_format format = egl_helper_get_display_format(r, g, b, a, 0);
    pixmap_spec *result = NULL;
    if (DISPLAY_FORMAT_INVALID == format) {
        printf("WARNING: invalid format in %s : %i\n", "egl_helper_nativepixmap_prepare_data", __LINE__);
    } else {
        XImage *image = XGetImage(x_display, to_pixmap(pixmap), 0, 0, width, height, AllPlanes, ZPixmap);
        if (NULL == image || NULL == image->data) {
            printf("WARNING: XImage is NULL in %s : %i\n", "egl_helper_nativepixmap_prepare_data", __LINE__);
        } else {
            egl_helper_prepared_pixmap_handle_t *record = static_cast<egl_helper_prepared_pixmap_handle_t *>(
                _test_mempool_alloc(&test_suite->fixture_pool, sizeof(egl_helper_prepared_pixmap_handle_t)));
            // Requested only if the record was obtained, so the single NULL test below covers both
            // blocks.
            egl_helper_pixmap_attachment_t *attachment =
                NULL == record ? NULL
                               : static_cast<egl_helper_pixmap_attachment_t *>(_test_mempool_alloc(
                                     &test_suite->fixture_pool, sizeof(egl_helper_pixmap_attachment_t)));
            if (NULL == attachment) {
                printf("WARNING: pixmap_info struct is NULL in %s : %i\n", "egl_helper_nativepixmap_prepare_data",
                       __LINE__);
            } else {
                record->spec.test_suite = test_suite;
                record->spec.format = format;
                record->spec.pixels = image->data;
                /* The server's rows may be padded: the image knows its own row length. */
                record->spec.pitch = image->bytes_per_line;
                record->spec.width = (EGLint)width;
                record->spec.height = (EGLint)height;
                record->spec.alpha = EGL_TRUE;
                attachment->pixmap = to_pixmap(pixmap);
                attachment->image = image;
                record->spec.attachment = attachment;
                record->pixmap = to_pixmap(pixmap);
                record->image = image;
                result = &record->spec;
                // Taken from malloc and not from the fixture pool, because the list has to outlast
                // the fixture.
                prepared_image *kept = static_cast<prepared_image *>(malloc(sizeof *kept));
                if (NULL != kept) {
                    kept->image = image;
                    kept->next = prepared_images;
                    prepared_images = kept;
                }
            }
        }
    }
    x_deinit_error_handler(x_display, 3);
    return result;
}

// Sends the whole image to its pixmap but keeps it, so the same view can be changed and released
// again. A NULL view or one without an image is ignored.
void egl_helper_nativepixmap_release_data(pixmap_spec *ps)
{
    if (NULL == ps) return;
    egl_helper_pixmap_attachment_t *attachment = static_cast<egl_helper_pixmap_attachment_t *>(ps->attachment);
    if (NULL == attachment || NULL == attachment->image || !x_init_error_handler()) return;
    // XPutImage needs a graphics context that matches the pixmap's depth, and one created on the
    // pixmap itself does. The zero mask keeps the default settings, a plain copy to all planes.
    GC gc = XCreateGC(x_display, attachment->pixmap, 0, NULL);
    XPutImage(x_display, attachment->pixmap, gc, attachment->image, 0, 0, 0, 0, (unsigned)ps->width,
              (unsigned)ps->height);
    XFlush(x_display);
    XFreeGC(x_display, gc);
    x_deinit_error_handler(x_display, 3);
}

// Makes a new CPU copy on each call, separate from views of prepare_data. The u16 type is only a
// cast: at depth 32 one pixel spans two elements.
u16 *egl_helper_nativepixmap_map_data(EGLNativePixmapType pixmap)
{
    if (!x_init_error_handler()) return NULL;
    XFlush(x_display);
    unsigned width = 0, height = 0, depth = 0;
    XImage *image = NULL;
    if (pixmap_geometry(to_pixmap(pixmap), &width, &height, &depth)) {
        image = XGetImage(x_display, to_pixmap(pixmap), 0, 0, width, height, AllPlanes, ZPixmap);
    }
    x_deinit_error_handler(x_display, 3);
    if (NULL == image) return NULL;
    mapped_image *m = static_cast<mapped_image *>(malloc(sizeof *m));
    if (NULL == m) {
        XDestroyImage(image);
        return NULL;
    }
    m->pixmap = to_pixmap(pixmap);
    m->image = image;
    m->next = mapped_images;
    mapped_images = m;
    return reinterpret_cast<u16 *>(image->data);
}

// Frees every image mapped for this pixmap, so all pointers that map_data returned for it become
// invalid together.
void egl_helper_nativepixmap_unmap_data(EGLNativePixmapType pixmap)
{
    // The variable link holds the address of the pointer that leads to the current node, so the
    // head and inner nodes are unlinked alike. It moves on only when nothing was removed, because
    // after a removal it already leads to the next node.
    for (mapped_image **link = &mapped_images; NULL != *link;) {
        mapped_image *m = *link;
        if (m->pixmap == to_pixmap(pixmap)) {
            *link = m->next;
            XDestroyImage(m->image);
            free(m);
        } else {
            link = &m->next;
        }
    }
    // The list work above needs no connection, so images are freed even after the display was
    // closed.
    if (NULL == x_display) return;
    XFlush(x_display);
    XSync(x_display, False);
}

EGLBoolean egl_helper_nativepixmap_directly_renderable(void)
{
    return EGL_TRUE;
}

int egl_helper_create_process_simple(void)
{
    return -1;
}

void egl_helper_exit_process(void) {}

int egl_helper_create_msgq(int key, int flags)
{
    (void)key;
    (void)flags;
    return -1;
}

int egl_helper_msgsnd(int msgq_id, const void *from, u32 size, int flags)
{
    (void)msgq_id;
    (void)from;
    (void)size;
    (void)flags;
    return -1;
}

// The failure value is -1 as an unsigned number, the same result that a failed msgrcv gives when
// cast to u32.
u32 egl_helper_msgrcv(int msgq_id, void *to, u32 size, long msg_id, int flags)
{
    (void)msgq_id;
    (void)to;
    (void)size;
    (void)msg_id;
    (void)flags;
    return 0xFFFFFFFFu;
}

u32 egl_helper_create_thread(suite *test_suite, egl_helper_threadproc *threadproc, void *start_param)
{
    egl_helper_os::require(test_suite, "test_suite");
    return egl_helper_os::start_thread(test_suite, threadproc, start_param);
}

u32 egl_helper_wait_for_thread(suite *test_suite, u32 thread_handle)
{
    egl_helper_os::require(test_suite, "test_suite");
    return egl_helper_os::join_thread(thread_handle);
}

u32 *egl_helper_mutex_create(suite *test_suite)
{
    (void)test_suite;
    return egl_helper_os::mutex_create(fixture_alloc, fixture_free);
}

void egl_helper_mutex_destroy(suite *test_suite, u32 *mutex)
{
    (void)test_suite;
    egl_helper_os::mutex_destroy(mutex, fixture_free);
}

u32 *egl_helper_barrier_init(suite *test_suite, u32 number_of_threads)
{
    (void)test_suite;
    return egl_helper_os::barrier_init(number_of_threads, fixture_alloc, fixture_free);
}

void egl_helper_barrier_destroy(suite *test_suite, u32 *barrier)
{
    (void)test_suite;
    egl_helper_os::barrier_destroy(barrier, fixture_free);
}
