// The X11 layer of the native window helpers and of the EGL platform checks, against a real X
// server (a private Xvfb started by the test's wrapper).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "egl_helper.h"
#include "fake_egl.h"
#include "test_support.h"
#include "vora_tpi_egl.h"

namespace {

// Runs the X11 helpers against a live server and checks their effect from outside. The fixture
// keeps a second connection, own, beside the helpers' shared one, so window attributes and pixmap
// contents are read back from the server and not from client-side state. SetUpTestSuite must try
// its failing initialisation before SetUp makes the shared connection, which is then reused by
// later tests. The quarter-fill test goes through the vora_tpi_egl functions and a fake EGL
// configuration instead.
int open_descriptors()
{
    int n = 0;
    // The count includes the two dot entries and the descriptor of this directory stream, so only
    // the difference between two calls means anything.
    DIR *d = opendir("/proc/self/fd");
    if (NULL == d) return -1;
    while (NULL != readdir(d)) ++n;
    closedir(d);
    return n;
}

std::string first_argument()
{
    FILE *f = fopen("/proc/self/cmdline", "r");
    char buf[256] = {0};
    if (NULL != f) {
        if (NULL == fgets(buf, sizeof buf, f)) buf[0] = 0;
        fclose(f);
    }
    return buf;
}

class X11Layer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* Without a server the windowing state cannot be made; this runs before any connection. */
        const char *display = getenv("DISPLAY");
        std::string saved = display ? display : "";
        // XOpenDisplay(NULL) takes the server from DISPLAY, and the test counts on no server
        // having this number.
        setenv("DISPLAY", ":4999", 1);
        recording_suite rs;
        egl_helper_windowing_state *state = NULL;
        // Kept in a static for a later test to check, because the failure cannot be provoked once
        // the shared connection exists.
        init_without_server = egl_helper_windowing_init(&state, rs.get());
        setenv("DISPLAY", saved.c_str(), 1);
    }
    void SetUp() override
    {
        own = XOpenDisplay(NULL);
        ASSERT_NE(nullptr, own) << "no X server";
        ASSERT_EQ(EGL_TRUE, egl_helper_windowing_init(&state, rs.get()));
    }
    void TearDown() override
    {
        // The pointer is still NULL if SetUp could not connect, and TearDown runs even then.
        if (own) XCloseDisplay(own);
    }
    static EGLBoolean init_without_server;
    recording_suite rs;
    egl_helper_windowing_state *state = NULL;
    Display *own = NULL;
};

EGLBoolean X11Layer::init_without_server = EGL_TRUE;

TEST_F(X11Layer, InitialisationNeedsAServerAndKeepsOneConnection)
{
    EXPECT_EQ(EGL_FALSE, init_without_server);
    // SetUp has already made the connection, so a second one would raise the count by its socket.
    const int before = open_descriptors();
    egl_helper_windowing_state *again = NULL;
    ASSERT_EQ(EGL_TRUE, egl_helper_windowing_init(&again, rs.get()));
    EXPECT_EQ(before, open_descriptors());
}

TEST_F(X11Layer, WindowAppearsAtTenTenNamedAfterTheProgram)
{
    EGLNativeWindowType win = 0;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_window(state, 16, 12, &win));
    // The native handle is the X window ID itself, which any client of the same server can use.
    const Window w = (Window)(uintptr_t)win;
    XWindowAttributes a;
    ASSERT_NE(0, XGetWindowAttributes(own, w, &a));
    EXPECT_EQ(10, a.x);
    EXPECT_EQ(10, a.y);
    EXPECT_EQ(16, a.width);
    EXPECT_EQ(12, a.height);
    char *name = NULL;
    ASSERT_NE(0, XFetchName(own, w, &name));
    EXPECT_EQ(first_argument(), std::string(name));
    XFree(name);
    EXPECT_EQ(16u, egl_helper_get_window_width(state, win));
    EXPECT_EQ(EGL_TRUE, egl_helper_resize_window(state, 20, 30, win));
    EXPECT_EQ(30u, egl_helper_get_window_height(state, win));
    EXPECT_EQ(EGL_TRUE, egl_helper_destroy_window(state, win));
    XSync(own, False);
    EGLNativeWindowType invalid = 0;
    EXPECT_EQ(EGL_TRUE, egl_helper_create_invalid_window(state, &invalid));
    // The invalid handle is recognised before a request is sent and measures 0.
    EXPECT_EQ(0u, egl_helper_get_window_width(state, invalid));
    EXPECT_EQ(EGL_TRUE, egl_helper_destroy_window(state, invalid));
    EXPECT_EQ(EGL_TRUE, egl_helper_destroy_window(state, 0));
}

/* Prepares a depth-16 pixmap, writes a pixel and reads it back from the server. */
void write_and_read_back(recording_suite &rs, Display *own, u32 width)
{
    EGLNativePixmapType p = 0;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_nativepixmap(rs.get(), width, 3, DISPLAY_FORMAT_RGB565, &p));
    EXPECT_EQ(16u, egl_helper_get_nativepixmap_bits_per_pixel(p));
    pixmap_spec *ps = egl_helper_nativepixmap_prepare_data(rs.get(), p);
    ASSERT_NE(nullptr, ps);
    EXPECT_EQ(DISPLAY_FORMAT_RGB565, ps->format);
    EXPECT_EQ(EGL_TRUE, ps->alpha);
    // The expected row length is taken from the server's own image, since the padding of rows
    // depends on the server.
    XImage *reference = XGetImage(own, (Pixmap)(uintptr_t)p, 0, 0, width, 3, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, reference);
    EXPECT_EQ(reference->bytes_per_line, ps->pitch);
    // An even width fills whole 4-byte units, 8 * 2 = 16, and needs no padding to that size; 7 * 2
    // = 14 may grow to 16.
    if (0 == width % 2) {
        EXPECT_EQ((EGLint)(2 * width), ps->pitch);
    }
    XDestroyImage(reference);
    // The contents of a new pixmap are undefined, so it is cleared first for the zero check
    // further down.
    egl_helper_nativepixmap_plain_fill(ps, NULL, 0, DISPLAY_FORMAT_RGB565);
    // The last pixel of the last row reveals a wrong pitch. With width 7 and pitch 16 it lies at
    // byte 2 * 16 + 6 * 2 = 44; rows of 14 would give 40, which is column 4.
    egl_helper_nativepixmap_write_pixel(ps, (EGLint)width - 1, 2, 0xF81F, DISPLAY_FORMAT_RGB565);
    egl_helper_nativepixmap_write_pixel(ps, 0, 1, 0x07E0, DISPLAY_FORMAT_RGB565);
    egl_helper_nativepixmap_release_data(ps);
    XImage *image = XGetImage(own, (Pixmap)(uintptr_t)p, 0, 0, width, 3, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0xF81Fu, XGetPixel(image, (int)width - 1, 2));
    EXPECT_EQ(0x07E0u, XGetPixel(image, 0, 1));
    EXPECT_EQ(0u, XGetPixel(image, 0, 2));
    XDestroyImage(image);
    EXPECT_EQ(0, egl_helper_free_nativepixmap(p));
}

TEST_F(X11Layer, Depth16PixmapsUseTheImageRowLength)
{
    write_and_read_back(rs, own, 8);
    write_and_read_back(rs, own, 7);
}

TEST_F(X11Layer, PixmapCreationByFormat)
{
    EGLNativePixmapType p = 0;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_nativepixmap(rs.get(), 4, 2, DISPLAY_FORMAT_ARGB8888, &p));
    pixmap_spec *ps = egl_helper_nativepixmap_prepare_data(rs.get(), p);
    ASSERT_NE(nullptr, ps);
    EXPECT_EQ(DISPLAY_FORMAT_ARGB8888, ps->format);
    // Four pixels of 4 bytes each, with nothing left to pad.
    EXPECT_EQ(16, ps->pitch);
    egl_helper_nativepixmap_release_data(ps);
    EXPECT_NE(nullptr, ps->pixels);
    u16 *mapped = egl_helper_nativepixmap_map_data(p);
    ASSERT_NE(nullptr, mapped);
    egl_helper_nativepixmap_unmap_data(p);
    EXPECT_EQ(0, egl_helper_free_nativepixmap(p));
    // A marker value that shows whether a refused format writes to the output.
    EGLNativePixmapType untouched = (EGLNativePixmapType)0x77;
    EXPECT_EQ(EGL_FALSE, egl_helper_create_nativepixmap(rs.get(), 4, 2, DISPLAY_FORMAT_INVALID, &untouched));
    EXPECT_EQ((EGLNativePixmapType)0x77, untouched);
    EXPECT_EQ(EGL_TRUE, egl_helper_create_nativepixmap(rs.get(), 4, 2, DISPLAY_FORMAT_ARGB8885, &untouched));
    EXPECT_EQ(EGL_TRUE, egl_helper_nativepixmap_supported(DISPLAY_FORMAT_A8));
    EXPECT_EQ(EGL_FALSE, egl_helper_nativepixmap_supported(DISPLAY_FORMAT_ARGB4444));
}

TEST_F(X11Layer, NoMessageQueuesOrSimpleProcesses)
{
    EXPECT_EQ(-1, egl_helper_create_process_simple());
    EXPECT_EQ(-1, egl_helper_create_msgq(1, 0));
    EXPECT_EQ(-1, egl_helper_msgsnd(1, "x", 1, 0));
    char buf[4];
    EXPECT_EQ(0xFFFFFFFFu, egl_helper_msgrcv(1, buf, 4, 0, 0));
}

TEST_F(X11Layer, TpiFillPixmapQuarters)
{
    ASSERT_TRUE(vora_tpi_egl_init());
    EGLNativeDisplayType dpy = vora_tpi_egl_get_default_native_display();
    Display *x = static_cast<Display *>(dpy);
    fake_egl::reset();
    fake_egl::configs.push_back({8, 8, 8, 0, 4, 2, (EGLint)XVisualIDFromVisual(DefaultVisual(x, 0))});
    EGLNativePixmapType p = 0;
    ASSERT_TRUE(vora_tpi_egl_create_pixmap(dpy, 7, 5, (EGLDisplay)1, fake_egl::handle(0), &p));
    ASSERT_TRUE(vora_tpi_egl_fill_pixmap(dpy, p, 1, 15));
    ASSERT_TRUE(vora_tpi_egl_fill_pixmap(dpy, p, 9, 9));
    XImage *image = XGetImage(x, (Pixmap)(uintptr_t)p, 0, 0, 7, 5, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, image);
    // Both colours are sampled instead of spelled out, so the test does not depend on the pixel
    // layout of the screen.
    const unsigned long red = XGetPixel(image, 0, 0);
    const unsigned long black = XGetPixel(image, 6, 0);
    EXPECT_NE(red, black);
    for (int yy = 0; yy < 5; ++yy) {
        for (int xx = 0; xx < 7; ++xx) {
            // Odd sizes show how the halves are rounded: 7 / 2 = 3 columns and 5 / 2 = 2 rows
            // belong to the left and top. Filled are the quarters holding (0,0) and (6,4); the
            // other two stay black.
            const bool filled = (xx < 3 && yy < 2) || (xx >= 3 && yy >= 2);
            EXPECT_EQ(filled ? red : black, XGetPixel(image, xx, yy)) << xx << "," << yy;
        }
    }
    XDestroyImage(image);
    EXPECT_TRUE(vora_tpi_egl_destroy_pixmap(dpy, p));
    EGLNativeDisplayType invalid = 0;
    // This call reports failure and still writes 1 to its output, and both are checked.
    EXPECT_FALSE(vora_tpi_egl_get_invalid_native_display(&invalid));
    EXPECT_EQ((EGLNativeDisplayType)1, invalid);
    EXPECT_TRUE(vora_tpi_egl_shutdown());
}

/* The prepared view stays usable after it was written back: change it and write it back again. */
TEST_F(X11Layer, PreparedViewOutlivesItsWriteBack)
{
    EGLNativePixmapType p = 0;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_nativepixmap(rs.get(), 4, 2, DISPLAY_FORMAT_RGB565, &p));
    pixmap_spec *ps = egl_helper_nativepixmap_prepare_data(rs.get(), p);
    ASSERT_NE(nullptr, ps);
    egl_helper_nativepixmap_plain_fill(ps, NULL, 0, DISPLAY_FORMAT_RGB565);
    egl_helper_nativepixmap_write_pixel(ps, 0, 0, 0xF800, DISPLAY_FORMAT_RGB565);
    egl_helper_nativepixmap_release_data(ps);
    // Read from the CPU copy, which must still exist after the write-back.
    EXPECT_EQ(0xF800u, egl_helper_nativepixmap_get_pixel(ps, 0, 0, DISPLAY_FORMAT_RGB565));
    egl_helper_nativepixmap_write_pixel(ps, 3, 1, 0x001F, DISPLAY_FORMAT_RGB565);
    egl_helper_nativepixmap_release_data(ps);
    // Each write-back sends the whole image, so the first pixel must still be there beside the one
    // added later.
    XImage *image = XGetImage(own, (Pixmap)(uintptr_t)p, 0, 0, 4, 2, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0xF800u, XGetPixel(image, 0, 0));
    EXPECT_EQ(0x001Fu, XGetPixel(image, 3, 1));
    XDestroyImage(image);
    EXPECT_EQ(0, egl_helper_free_nativepixmap(p));
}

} // namespace
