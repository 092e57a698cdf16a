// The X11 layer of the EGL platform checks: an X display, X windows and pixmaps in the visuals of
// EGL configurations, and pixel checks that read the framebuffer the X server shows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <assert.h>
#include <stdint.h>

#include "vora_tpi_egl.h"

namespace {

// Gives EGL tests real X windows and pixmaps and checks window pixels through the framebuffer
// device. vora_tpi_egl_init opens one shared Display, which callers fetch as the default native
// display and pass back in, so it has to run first. Window and pixmap creation look up the X
// visual of the EGL configuration, since the drawable has to agree with it. Colormaps stay in this
// list, one entry per visual ID, until vora_tpi_egl_shutdown frees them. X resource IDs travel
// through the EGL native handle types as integers cast back and forth.
struct colormap_cache_entry {
    VisualID visual_id;
    Colormap color_map;
    colormap_cache_entry *next;
};

// NULL means not initialized; init and shutdown both decide by it what is left to do.
Display *x11_default_display = NULL;
colormap_cache_entry *colormap_cache = NULL;

// EGL_DEFAULT_DISPLAY is refused because Xlib calls need an open Display connection.
Display *as_display(EGLNativeDisplayType native_display)
{
    assert(EGL_DEFAULT_DISPLAY != native_display);
    return static_cast<Display *>(native_display);
}

// Returns the visuals matching the configuration's EGL_NATIVE_VISUAL_ID; callers use the first.
// The list belongs to the caller, who releases it with XFree once depth and visual have been used.
XVisualInfo *visual_of_config(Display *dpy, EGLDisplay display, EGLConfig config, int *count)
{
    EGLint visual_id = 0;
    EGLBoolean res = eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual_id);
    assert(res == EGL_TRUE);
    (void)res;
    XVisualInfo templ;
    // VisualIDMask makes visualid the only field XGetVisualInfo reads, so the rest of the template
    // may stay unset.
    templ.visualid = (VisualID)visual_id;
    *count = 0;
    XVisualInfo *info = XGetVisualInfo(dpy, VisualIDMask, &templ, count);
    assert(*count >= 1 && NULL != info);
    return info;
}

// Windows of the same visual share one colormap. The caller must not free it, because shutdown
// releases the cached ones.
Colormap colormap_for(Display *dpy, XVisualInfo *info)
{
    for (colormap_cache_entry *e = colormap_cache; NULL != e; e = e->next) {
        if (e->visual_id == info->visualid) return e->color_map;
    }
    Colormap map = XCreateColormap(dpy, RootWindow(dpy, 0), info->visual, AllocNone);
    colormap_cache_entry *e = static_cast<colormap_cache_entry *>(vora_tpi_alloc(sizeof *e));
    // Without memory for an entry the new colormap is still returned, but a later request for this
    // visual creates another.
    if (NULL != e) {
        e->visual_id = info->visualid;
        e->color_map = map;
        e->next = colormap_cache;
        colormap_cache = e;
    }
    return map;
}

} // namespace

// Repeated calls reuse the open Display instead of connecting again.
vora_tpi_bool vora_tpi_egl_init(void)
{
    if (NULL == x11_default_display) {
        x11_default_display = XOpenDisplay(NULL);
        if (NULL == x11_default_display) return VORA_TPI_FALSE;
    }
    if (!_vora_tpi_egl_init_internal()) {
        // Closing and resetting here lets a later init start afresh.
        XCloseDisplay(x11_default_display);
        x11_default_display = NULL;
        return VORA_TPI_FALSE;
    }
    return VORA_TPI_TRUE;
}

vora_tpi_bool vora_tpi_egl_shutdown(void)
{
    if (NULL != x11_default_display) {
        // Colormaps go before the Display because freeing them needs the connection. next is read
        // before its entry is released.
        while (NULL != colormap_cache) {
            colormap_cache_entry *next = colormap_cache->next;
            XFreeColormap(x11_default_display, colormap_cache->color_map);
            vora_tpi_free(colormap_cache);
            colormap_cache = next;
        }
        XCloseDisplay(x11_default_display);
        x11_default_display = NULL;
    }
    return _vora_tpi_egl_shutdown_internal();
}

EGLNativeDisplayType vora_tpi_egl_get_default_native_display(void)
{
    assert(NULL != x11_default_display);
    return x11_default_display;
}

vora_tpi_bool vora_tpi_egl_get_invalid_native_display(EGLNativeDisplayType *display)
{
    *display = (EGLNativeDisplayType)(uintptr_t)1;
    return VORA_TPI_FALSE;
}

// The target to pass to eglCreateImageKHR when the image source is a native pixmap.
EGLint vora_tpi_egl_get_pixmap_type(void)
{
    return EGL_NATIVE_PIXMAP_KHR;
}

// Xlib reports a refused request later through its error handler, so the true result means that
// the requests were issued, not that the window is already on screen.
vora_tpi_bool vora_tpi_egl_create_window(EGLNativeDisplayType native_display, int width, int height,
                                         EGLDisplay display, EGLConfig config, EGLNativeWindowType *window)
{
    Display *dpy = as_display(native_display);
    int count = 0;
    XVisualInfo *info = visual_of_config(dpy, display, config, &count);
    XSetWindowAttributes attributes;
    attributes.background_pixel = WhitePixel(dpy, 0);
    // An explicit border pixel and colormap are required when the visual or depth differs from the
    // root window's. The defaults copy the parent's, and the server would answer with a BadMatch
    // error.
    attributes.border_pixel = WhitePixel(dpy, 0);
    attributes.colormap = colormap_for(dpy, info);
    Window w = XCreateWindow(dpy, RootWindow(dpy, 0), 0, 0, (unsigned)width, (unsigned)height, 0, info->depth,
                             InputOutput, info->visual, CWBackPixel | CWBorderPixel | CWColormap, &attributes);
    XFree(info);
    XStoreName(dpy, w, "Vora TPI Test Window");
    XMapWindow(dpy, w);
    *window = (EGLNativeWindowType)(uintptr_t)w;
    return VORA_TPI_TRUE;
}

// The window already has the size of the screen when it is created; the property then asks the
// window manager to treat it as fullscreen.
vora_tpi_bool vora_tpi_egl_create_fullscreen_window(EGLNativeDisplayType native_display, EGLDisplay display,
                                                    EGLConfig config, EGLNativeWindowType *window)
{
    Display *dpy = as_display(native_display);
    vora_tpi_bool ok = vora_tpi_egl_create_window(native_display, DisplayWidth(dpy, 0), DisplayHeight(dpy, 0), display,
                                                  config, window);
    if (ok) {
        Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
        Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. Atom is an
        // unsigned long, so its address can be passed directly.
        XChangeProperty(dpy, (Window)(uintptr_t)*window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&fullscreen), 1);
    }
    return ok;
}

vora_tpi_bool vora_tpi_egl_resize_window(EGLNativeDisplayType native_display, EGLNativeWindowType *window, int width,
                                         int height, EGLDisplay egl_display, EGLConfig config)
{
    (void)egl_display;
    (void)config;
    // The window ID survives a resize, so *window is read but not replaced.
    XResizeWindow(as_display(native_display), (Window)(uintptr_t)*window, (unsigned)width, (unsigned)height);
    return VORA_TPI_TRUE;
}

vora_tpi_bool vora_tpi_egl_destroy_window(EGLNativeDisplayType native_display, EGLNativeWindowType window)
{
    XDestroyWindow(as_display(native_display), (Window)(uintptr_t)window);
    return VORA_TPI_TRUE;
}

vora_tpi_bool vora_tpi_egl_get_window_dimensions(EGLNativeDisplayType native_display, EGLNativeWindowType window,
                                                 int *width, int *height)
{
    XWindowAttributes attributes;
    // This call waits for the server's reply, so the size reflects requests sent earlier on this
    // connection. On failure width and height are left alone.
    if (0 == XGetWindowAttributes(as_display(native_display), (Window)(uintptr_t)window, &attributes)) {
        return VORA_TPI_FALSE;
    }
    *width = attributes.width;
    *height = attributes.height;
    return VORA_TPI_TRUE;
}

vora_tpi_bool vora_tpi_egl_create_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                         EGLDisplay display, EGLConfig config, EGLNativePixmapType *pixmap)
{
    Display *dpy = as_display(native_display);
    int count = 0;
    XVisualInfo *info = visual_of_config(dpy, display, config, &count);
    // The root window only selects the screen; the depth comes from the configuration's visual so
    // that EGL can pair the two.
    Pixmap p = XCreatePixmap(dpy, RootWindow(dpy, 0), (unsigned)width, (unsigned)height, (unsigned)info->depth);
    XFree(info);
    *pixmap = (EGLNativePixmapType)(uintptr_t)p;
    return VORA_TPI_TRUE;
}

vora_tpi_bool vora_tpi_egl_destroy_pixmap(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap)
{
    XFreePixmap(as_display(native_display), (Pixmap)(uintptr_t)pixmap);
    return VORA_TPI_TRUE;
}

// Paints the quadrants chosen by to_fill: 1 top left, 2 top right, 4 bottom left, 8 bottom right,
// so 15 covers the whole pixmap. Colors 1, 3, 5 and 9 are black, blue, green and red, each with
// the alpha bit set; other values paint white.
vora_tpi_bool vora_tpi_egl_fill_pixmap(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap,
                                       vora_tpi_egl_simple_color color, int to_fill)
{
    Display *dpy = as_display(native_display);
    const char *name;
    switch (color) {
    case 1:
        name = "#000000";
        break;
    case 3:
        name = "#0000FF";
        break;
    case 5:
        name = "#00FF00";
        break;
    case 9:
        name = "#FF0000";
        break;
    default:
        name = "#FFFFFF";
        break;
    }
    const Pixmap p = (Pixmap)(uintptr_t)pixmap;
    XColor exact, screen;
    XAllocNamedColor(dpy, DefaultColormap(dpy, 0), name, &screen, &exact);
    // A GC works only with drawables of the same root and depth, so it is created for the pixmap
    // itself.
    GC gc = XCreateGC(dpy, p, 0, NULL);
    XSetFillStyle(dpy, gc, FillSolid);
    XSetForeground(dpy, gc, screen.pixel);
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    vora_tpi_bool ok = VORA_TPI_FALSE;
    if (0 != XGetGeometry(dpy, p, &root, &x, &y, &width, &height, &border, &depth)) {
        // Odd sizes leave the extra column and row to the right and bottom quadrants. For width 5,
        // hw is 2: the left part takes columns 0 and 1, the right part 2 to 4. Passing the full
        // width and height there is harmless, as X clips at the pixmap's edge.
        const unsigned hw = width / 2, hh = height / 2;
        if (to_fill & 1) XFillRectangle(dpy, p, gc, 0, 0, hw, hh);
        if (to_fill & 2) XFillRectangle(dpy, p, gc, (int)hw, 0, width, hh);
        if (to_fill & 4) XFillRectangle(dpy, p, gc, 0, (int)hh, hw, height);
        if (to_fill & 8) XFillRectangle(dpy, p, gc, (int)hw, (int)hh, width, height);
        ok = VORA_TPI_TRUE;
    }
    XFreeGC(dpy, gc);
    // Waits until the server has carried out the fill, so that the content is there before EGL or
    // GL reads the pixmap.
    XSync(dpy, False);
    return ok;
}

vora_tpi_bool vora_tpi_egl_check_window_pixel(EGLNativeDisplayType native_display, EGLNativeWindowType window, int x,
                                              int y, vora_tpi_egl_simple_color color, vora_tpi_bool *result)
{
    XWindowAttributes attributes;
    if (0 == XGetWindowAttributes(as_display(native_display), (Window)(uintptr_t)window, &attributes)) {
        return VORA_TPI_FALSE;
    }
    // The attribute position is relative to the parent window, while check_fbdev_pixel takes it as
    // a screen position; the two agree for a direct child of the root window.
    return check_fbdev_pixel("/dev/fb0", attributes.x, attributes.y, (unsigned)attributes.width,
                             (unsigned)attributes.height, (unsigned)x, (unsigned)y, color, result);
}

// Reports false without touching *result, so the return value has to be tested before the result
// is used.
vora_tpi_bool vora_tpi_egl_check_pixmap_pixel(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap, int x,
                                              int y, vora_tpi_egl_simple_color color, vora_tpi_bool *result)
{
    (void)native_display;
    (void)pixmap;
    (void)x;
    (void)y;
    (void)color;
    (void)result;
    return VORA_TPI_FALSE;
}

vora_tpi_bool vora_tpi_egl_create_external_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                                  vora_tpi_egl_pixmap_format format, EGLNativePixmapType *pixmap)
{
    (void)native_display;
    (void)width;
    (void)height;
    (void)format;
    (void)pixmap;
    return VORA_TPI_FALSE;
}

vora_tpi_bool vora_tpi_egl_load_pixmap(EGLNativeDisplayType native_display, const char *filename,
                                       EGLNativePixmapType *pixmap)
{
    (void)native_display;
    (void)filename;
    (void)pixmap;
    return VORA_TPI_FALSE;
}
