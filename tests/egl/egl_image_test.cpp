// Native pixmaps (formats, checks, the pixel converters), EGL images of pixmaps and the image
// access interface. Image creation needs a base context in EGL's global state, which the tests
// store through the test seam before the first eglInitialize.
#include <string.h>

#include <atomic>
#include <thread>

#include "base/vora_base_context.h"
#include "base/vora_mem.h"
#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_image.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_surface.h"
#include "egl/egl_vora_frame_builder.h"
#include "shared/vora_pixel_format.h"
#include "egl/egl_main.h"
#include "egl/vora_egl_image.h"
#include "egl_window_fixture.h"
#include "shared/vora_image.h"

namespace {

using egl_test::open_fake_display;
using egl_test::run_in_child;
using egl_test::stdout_capture;

/* A base context over the device model, stored for EGL before it opens and destroyed after the
 * display is terminated and the thread released. */
class base_context_scope {
public:
    // Declare this before the call to open_fake_display. Its destructor then runs at the closing
    // brace of the test body, after the final close_display.
    base_context_scope()
    {
        ctx_ = _vora_base_context_create();
        EXPECT_NE(nullptr, ctx_);
        __egl_test_set_base_ctx(ctx_);
    }
    ~base_context_scope()
    {
        // EGL's stored pointer is cleared before the context goes, so EGL never holds the handle
        // of a destroyed context.
        __egl_test_set_base_ctx(nullptr);
        // A failed creation is recorded by the EXPECT in the constructor and does not stop the
        // test, so the handle can still be null here.
        if (nullptr != ctx_) _vora_base_context_destroy(ctx_);
    }

private:
    vora_base_ctx_handle ctx_ = nullptr;
};

// Ends a test that opened a display. It has to run while the base context still exists, which is
// why the test bodies call it as their last statement and leave the context to the scope object.
void close_display(EGLDisplay dpy)
{
    EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    EXPECT_EQ(EGL_TRUE, eglReleaseThread());
}

// The pixmap record and its pixels live in one object, and make_pixmap points the record at the
// pixels beside it. A copied store would therefore still refer to the pixels of the original. The
// array holds at most 64 x 64 pixels of four bytes, and no size is checked against that.
struct pixmap_store {
    fbdev_pixmap pixmap;
    u32 pixels[64 * 64];
};

/* A pixmap of the given sizes over zeroed pixels. */
void make_pixmap(pixmap_store *store, u32 width, u32 height, u32 bytes_per_pixel, u8 buffer_size, u8 r, u8 g, u8 b,
                 u8 a, u8 l)
{
    // Clearing the whole store also resets the flags and the format code, so a test can call this
    // again on a used store to get back to a plain pixmap.
    memset(store, 0, sizeof(*store));
    store->pixmap.width = width;
    store->pixmap.height = height;
    store->pixmap.bytes_per_pixel = bytes_per_pixel;
    store->pixmap.buffer_size = buffer_size;
    store->pixmap.red_size = r;
    store->pixmap.green_size = g;
    store->pixmap.blue_size = b;
    store->pixmap.alpha_size = a;
    store->pixmap.luminance_size = l;
    // The record types its data as 16-bit words whatever the pixel size, hence the cast.
    store->pixmap.data = reinterpret_cast<u16 *>(store->pixels);
}

/* A 32-bit pixmap that configuration 39 supports; line y holds the value y + 1 in every pixel. */
void make_argb_pixmap(pixmap_store *store, u32 width, u32 height)
{
    make_pixmap(store, width, height, 4, 32, 8, 8, 8, 8, 0);
    // Lines are packed without padding, so pixel (x, y) sits at index y * width + x. In an 8 x 4
    // pixmap the last pixel (7, 3) is index 31 and holds 4. As each line has its own value, a
    // wrong pitch or a reversed line order shows up in a single pixel.
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) store->pixels[y * width + x] = y + 1u;
}

// Reads one pixel back from the memory behind an image, so a test sees what EGL stored and not
// what the application passed in. It assumes four bytes per pixel in plain line order, which suits
// images of make_argb_pixmap.
u32 image_pixel(EGLImageKHR handle, u32 x, u32 y)
{
    egl_image *record = __egl_get_image_ptr(handle);
    // The marker differs from every value make_argb_pixmap writes, since those run from 1 to the
    // height, so a handle without an image fails the comparison instead of crashing the test.
    if (nullptr == record || nullptr == record->image_vora) return 0xDEADBEEFu;
    vora_surface *surface = record->image_vora->pixel_buffer[0][0];
    u32 value = 0;
    // The line step comes from the surface, because its pitch may be wider than the pixmap's
    // packed line. Pixel (7, 3) is read at mem_offset + 3 * pitch + 28.
    _vora_mem_read(&value, surface->mem_ref->vora_memory, surface->mem_offset + y * surface->format.pitch + x * 4u, 4);
    return value;
}

// Runs each combination of component sizes through the format lookup, then checks in detail what
// one unsupported combination prints and returns.
TEST(EglPixmap, FormatTableAndUnsupportedSizes)
{
    struct row {
        u32 bytes_per_pixel;
        u8 buffer_size, r, g, b, a, l;
        vk3_texel_format expected;
    };
    // The two 32-bit rows share a texel format and differ in alpha size alone, so the alpha_to_one
    // check in the loop is what tells them apart.
    const row rows[] = {
        {2, 16, 5, 6, 5, 0, 0, VK3_TEXEL_FORMAT_RGB_565},   {2, 16, 5, 5, 5, 1, 0, VK3_TEXEL_FORMAT_ARGB_1555},
        {3, 24, 8, 8, 8, 0, 0, VK3_TEXEL_FORMAT_RGB_888},   {4, 32, 8, 8, 8, 8, 0, VK3_TEXEL_FORMAT_ARGB_8888},
        {4, 32, 8, 8, 8, 0, 0, VK3_TEXEL_FORMAT_ARGB_8888}, {1, 8, 0, 0, 0, 0, 8, VK3_TEXEL_FORMAT_L_8},
        {2, 16, 0, 0, 0, 8, 8, VK3_TEXEL_FORMAT_AL_88},     {1, 8, 0, 0, 0, 8, 0, VK3_TEXEL_FORMAT_A_8},
        {2, 16, 4, 4, 4, 4, 0, VK3_TEXEL_FORMAT_ARGB_4444},
        /* Bytes per pixel that disagree with the bit count would overflow the image's lines. */
        {4, 16, 5, 6, 5, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE},
    };
    run_in_child([&] {
        pixmap_store store;
        for (const row &r : rows) {
            make_pixmap(&store, 4, 4, r.bytes_per_pixel, r.buffer_size, r.r, r.g, r.b, r.a, r.l);
            vora_surface_specifier spec;
            __egl_platform_get_pixmap_format(EGL_DEFAULT_DISPLAY, &store.pixmap, &spec);
            // The cast makes the stream print a number; a u8 would be printed as a character.
            EXPECT_EQ(r.expected, spec.texel_format) << "buffer size " << (int)r.buffer_size;
            // A pixmap without alpha bits must read as opaque: 5650 sets the flag and 5551 does
            // not. The row with no texel format is held to the same rule.
            EXPECT_EQ(0 == r.a ? VORA_TRUE : VORA_FALSE, spec.alpha_to_one);
        }
        // These sizes add up to 15 bits of a 16-bit pixel. Without the alpha bit they match
        // neither 5551 nor 565, so the lookup finds nothing.
        make_pixmap(&store, 4, 4, 2, 16, 5, 5, 5, 0, 0);
        // The capture starts after the table loop, so the exact comparison below sees the output
        // of this one call and nothing printed for the rows.
        stdout_capture capture;
        vora_surface_specifier spec;
        __egl_platform_get_pixmap_format(EGL_DEFAULT_DISPLAY, &store.pixmap, &spec);
        EXPECT_EQ("EGL : unsupported pixmap format: 5 5 5 0 0 (RGBAL)\n", capture.finish());
        EXPECT_EQ(VK3_TEXEL_FORMAT_NO_TEXTURE, spec.texel_format);
        EXPECT_EQ(VORA_PIXEL_FORMAT_NONE, spec.pixel_format);
    });
}

// Each refusal changes one property of an otherwise good pixmap and puts it back before the next,
// so that a failure points to a single cause.
TEST(EglPixmap, ValidityAndCompatibility)
{
    run_in_child([] {
        pixmap_store store;
        make_argb_pixmap(&store, 8, 8);
        EXPECT_EQ(EGL_FALSE, __egl_platform_pixmap_valid(nullptr));
        EXPECT_EQ(EGL_TRUE, __egl_platform_pixmap_valid(&store.pixmap));
        // With this flag the pixmap fails the validity check although its data pointer is still
        // set, while the XSM query accepts it. The two answers are independent, so a caller has to
        // ask both.
        store.pixmap.flags = FBDEV_PIXMAP_DMA_BUF;
        EXPECT_EQ(EGL_FALSE, __egl_platform_pixmap_valid(&store.pixmap));
        EXPECT_EQ(EGL_TRUE, __egl_platform_pixmap_support_xsm(&store.pixmap));
        // The default flags come back first, which leaves the null data pointer as the sole reason
        // for the next refusal.
        store.pixmap.flags = FBDEV_PIXMAP_DEFAULT;
        store.pixmap.data = nullptr;
        EXPECT_EQ(EGL_FALSE, __egl_platform_pixmap_valid(&store.pixmap));

        // Rebuilding the pixmap restores the data pointer that was just cleared.
        make_argb_pixmap(&store, 8, 8);
        egl_config config = {};
        config.buffer_size = 32;
        config.red_size = config.green_size = config.blue_size = config.alpha_size = 8;
        EXPECT_EQ(EGL_TRUE, __egl_platform_pixmap_config_compatible(EGL_DEFAULT_DISPLAY, &store.pixmap, &config,
                                                                    EGL_FALSE));
        // The component sizes still match the configuration here, so it is the empty width that
        // makes the pixmap incompatible.
        store.pixmap.width = 0;
        EXPECT_EQ(EGL_FALSE, __egl_platform_pixmap_config_compatible(EGL_DEFAULT_DISPLAY, &store.pixmap, &config,
                                                                     EGL_TRUE));
        store.pixmap.width = 8;
        // The pixmap has no luminance bits, so asking for eight must fail even though red, green,
        // blue, alpha and the buffer size all agree.
        config.luminance_size = 8;
        EXPECT_EQ(EGL_FALSE, __egl_platform_pixmap_config_compatible(EGL_DEFAULT_DISPLAY, &store.pixmap, &config,
                                                                     EGL_TRUE));
        EXPECT_EQ(EGL_COLORSPACE_LINEAR, __egl_platform_get_pixmap_colorspace(&store.pixmap));
        // Combining two enumerators gives an integer in C++, hence the cast back. Both bits are
        // set together to show that each getter looks at its own bit and ignores the other.
        store.pixmap.flags = static_cast<fbdev_pixmap_flags>(FBDEV_PIXMAP_COLORSPACE_sRGB | FBDEV_PIXMAP_ALPHA_FORMAT_PRE);
        EXPECT_EQ(EGL_COLORSPACE_sRGB, __egl_platform_get_pixmap_colorspace(&store.pixmap));
        EXPECT_EQ(EGL_ALPHA_FORMAT_PRE, __egl_platform_get_pixmap_alphaformat(&store.pixmap));
        u32 width = 0, height = 0, pitch = 0;
        __egl_platform_get_pixmap_size(EGL_DEFAULT_DISPLAY, &store.pixmap, &width, &height, &pitch);
        EXPECT_EQ(8u, width);
        EXPECT_EQ(8u, height);
        // The pitch is in bytes: 8 pixels of 4 bytes make 32.
        EXPECT_EQ(32u, pitch);
        // This is the code from which the YuvPixmaps test below gets an image.
        store.pixmap.format = 0x30F1;
        EXPECT_EQ(EGL_TRUE, __egl_platform_pixmap_is_yuv(&store.pixmap));
    });
}

// The source format tells a converter where to find each component; the shift and size arrays
// describe the destination, indexed red, green, blue, alpha. A component is cut or widened at its
// low end, so its top bits stay on top.
TEST(EglPixmap, ConvertersTakeComponentsByColourAndTheirTopBits)
{
    // The alpha size of zero in these destination layouts means that no alpha bits reach the
    // result, whatever the source holds.
    int fb_shift[4] = {16, 8, 0, 0};
    int fb_size[4] = {8, 8, 8, 0};
    int shift_565[4] = {11, 5, 0, 0};
    int size_565[4] = {5, 6, 5, 0};
    int shift_555[4] = {10, 5, 0, 0};
    int size_555[4] = {5, 5, 5, 0};
    // A nonzero to32 selects the 32-bit converter and any other case checks to16. A 32-bit case
    // that expects zero can't be written in this table, since it would run as a 16-bit one.
    struct case16 {
        vora_pixel_format format;
        u16 source;
        int *shift;
        int *size;
        u32 to32;
        u16 to16;
    };
    // Widening fills the low bits with zeros: the red of 0xF800 is 31 in five bits and becomes
    // 0xF8, not 0xFF. In 0xF0F0 the four green bits 1111 become 11110, and 0x1E shifted by 5 is
    // 0x03C0. Narrowing drops the low bit: green 1 of 0x0020 becomes 0, and green 62 of 0x07C0
    // becomes 31, which gives 0x03E0.
    const case16 cases16[] = {
        {VORA_PIXEL_FORMAT_R5G6B5, 0xF800, fb_shift, fb_size, 0x00F80000u, 0},
        {VORA_PIXEL_FORMAT_R5G6B5, 0x07E0, shift_565, size_565, 0, 0x07E0},
        /* Alpha first in memory: the colour components still land in red, green and blue. */
        {VORA_PIXEL_FORMAT_A1R5G5B5, 0xFC00, shift_565, size_565, 0, 0xF800},
        {VORA_PIXEL_FORMAT_A4R4G4B4, 0xF0F0, shift_555, size_555, 0, 0x03C0},
        /* Six green bits narrowed to five keep the top ones. */
        {VORA_PIXEL_FORMAT_R5G6B5, 0x0020, shift_555, size_555, 0, 0x0000},
        {VORA_PIXEL_FORMAT_R5G6B5, 0x07C0, shift_555, size_555, 0, 0x03E0},
    };
    for (const case16 &c : cases16) {
        // Two equal pixels are converted and the second is checked, so a converter that failed to
        // step through the line would leave a zero there.
        u16 source[2] = {c.source, c.source};
        if (0 != c.to32) {
            u32 out[2] = {};
            // The call passes two pixels, one line, then the destination and source pitches in
            // bytes: 8 for two 32-bit pixels and 4 for two 16-bit ones.
            _egl_convert_16bit_to_32bit(out, source, 2, 1, 8, 4, c.format, c.shift, c.size);
            EXPECT_EQ(c.to32, out[1]) << std::hex << c.source;
        } else {
            u16 out[2] = {};
            _egl_convert_16bit_to_16bit(out, source, 2, 1, 4, 4, c.format, c.shift, c.size);
            EXPECT_EQ(c.to16, out[1]) << std::hex << c.source;
        }
    }

    /* 32-bit sources in memory order blue, green, red, alpha. */
    const unsigned char bytes[8] = {0x12, 0x34, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00};
    u32 source32[2];
    // Copying bytes fixes the order in memory, which is what the format describes. On a
    // little-endian machine the first word reads 0x80FF3412.
    memcpy(source32, bytes, sizeof(bytes));
    u32 out32[2] = {};
    _egl_convert_32bit_to_32bit(out32, source32, 1, 1, 4, 4, VORA_PIXEL_FORMAT_A8R8G8B8, fb_shift, fb_size);
    // The source alpha 0x80 is gone because the destination has no alpha bits; the three colours
    // keep all their eight bits.
    EXPECT_EQ(0x00FF3412u, out32[0]);
    int narrow_shift[4] = {10, 5, 0, 0};
    _egl_convert_32bit_to_32bit(out32, source32, 1, 1, 4, 4, VORA_PIXEL_FORMAT_A8R8G8B8, narrow_shift, size_555);
    // Each component loses its low three bits: 0xFF becomes 0x1F, 0x34 becomes 0x06 and 0x12
    // becomes 0x02.
    EXPECT_EQ((0x1Fu << 10) | (0x06u << 5) | 0x02u, out32[0]);
    u16 out16[2] = {};
    _egl_convert_32bit_to_16bit(out16, source32, 1, 1, 2, 4, VORA_PIXEL_FORMAT_A8R8G8B8, shift_565, size_565);
    // Green keeps six bits in this layout, so 0x34 loses two bits and becomes 0x0D, while red and
    // blue lose three as before.
    EXPECT_EQ((0x1Fu << 11) | (0x0Du << 5) | 0x02u, out16[0]);

    /* Pitches: the second line starts at its own pitch in both buffers. */
    u16 lines[2][4] = {{0xF800, 0, 0, 0}, {0x001F, 0, 0, 0}};
    // Both buffers are wider than the single pixel converted per line, and their pitches differ:
    // 12 bytes for the destination and 8 for the source. Swapped pitches, or a step by the
    // converted width, would miss the second line's blue pixel.
    u32 wide[2][3] = {};
    _egl_convert_16bit_to_32bit(&wide[0][0], &lines[0][0], 1, 2, sizeof(wide[0]), sizeof(lines[0]),
                                VORA_PIXEL_FORMAT_R5G6B5, fb_shift, fb_size);
    EXPECT_EQ(0x00F80000u, wide[0][0]);
    EXPECT_EQ(0x000000F8u, wide[1][0]);
}

// The two error codes show the order of the checks. The 8888 pixmap matches a configuration and
// fails only when memory is needed; the 565 pixmap matches none and is refused as a bad parameter
// before that point.
TEST(EglImage, WithoutBaseContextPixmapImagesFailAllocation)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        pixmap_store store;
        make_argb_pixmap(&store, 8, 8);
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        make_pixmap(&store, 8, 8, 2, 16, 5, 6, 5, 0, 0);
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        close_display(dpy);
    });
}

// Follows two pixmaps through creation, refused calls, a destroy through the wrong display, and
// reuse after a proper destroy.
TEST(EglImage, PixmapImagesLifeCycleAndErrors)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        pixmap_store first;
        pixmap_store second;
        make_argb_pixmap(&first, 8, 4);
        make_argb_pixmap(&second, 8, 4);

        EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &first.pixmap, nullptr);
        // The exact handle belongs to the first image made, so don't create another image ahead of
        // this one.
        EXPECT_EQ(reinterpret_cast<EGLImageKHR>(0x10000001u), image);
        EXPECT_EQ(1u, image_pixel(image, 0, 0));
        // The last pixel of the last line checks that all lines were stored and that the pitch was
        // followed.
        EXPECT_EQ(4u, image_pixel(image, 7, 3));
        // A pixmap can back one live image at a time. The claim ends with the image: the same call
        // succeeds further down, once the image has been destroyed.
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &first.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());

        // The refused calls use the second pixmap because it has no image yet. With the first one,
        // the access error could hide the bad argument under test.
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_GL_TEXTURE_2D_KHR, &second.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        // A pixmap image does not belong to a client context, so passing anything but
        // EGL_NO_CONTEXT is an error.
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, reinterpret_cast<EGLContext>(0x30000001u),
                                                      EGL_NATIVE_PIXMAP_KHR, &second.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        // EGL_WIDTH is a real EGL attribute but not one for images, so a known name alone is not
        // enough.
        const EGLint width_attrib[] = {EGL_WIDTH, 8, EGL_NONE};
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &second.pixmap,
                                                      width_attrib));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        // The value of this attribute is not checked for being a boolean: 12345 is accepted. The
        // success also shows that the three refused calls before it left no claim on the pixmap.
        const EGLint preserved[] = {EGL_IMAGE_PRESERVED_KHR, 12345, EGL_NONE};
        EGLImageKHR other = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &second.pixmap, preserved);
        EXPECT_NE(EGL_NO_IMAGE_KHR, other);

        /* A second display record, which the public interface cannot make. */
        egl_display *record = static_cast<egl_display *>(_vora_sys_calloc(1, sizeof(egl_display)));
        record->native_dpy = reinterpret_cast<EGLNativeDisplayType>(7);
        EGLDisplay second_dpy = __egl_add_display_handle(record);
        ASSERT_NE(EGL_NO_DISPLAY, second_dpy);
        // An image can be destroyed only through the display it was created on. The attempt must
        // leave the image in place, which the lookup after it confirms.
        EXPECT_EQ(EGL_FALSE, eglDestroyImageKHR(second_dpy, image));
        EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
        EXPECT_NE(nullptr, __egl_get_image_ptr_implicit(image, 0));
        const u32 name = __egl_get_handle(record, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_DISPLAY);
        // The record leaves the display list before it is freed, as the list would otherwise keep
        // a pointer to released memory for the later terminate to find.
        EXPECT_EQ(record, __vora_named_list_remove(__egl_get_main_context()->display, name));
        _vora_sys_free(record);

        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        EXPECT_EQ(nullptr, __egl_get_image_ptr_implicit(image, 0));
        // A handle that has been destroyed is a bad parameter, in contrast to the mismatch
        // reported for a live image on the wrong display.
        EXPECT_EQ(EGL_FALSE, eglDestroyImageKHR(dpy, image));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &first.pixmap, nullptr);
        EXPECT_NE(EGL_NO_IMAGE_KHR, image);
        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        // Both images go before close_display, because a display with live images would stay in
        // its terminating state.
        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, other));
        close_display(dpy);
    });
}

/* Only the application makes pixmap records: one that carries the flag of memory allocated by EGL
 * still belongs to the application when its image is destroyed. */
TEST(EglImage, DestroyLeavesAPixmapFlaggedAsEglMemory)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        pixmap_store store;
        make_argb_pixmap(&store, 8, 4);
        store.pixmap.flags = FBDEV_PIXMAP_EGL_MEMORY;
        // The second round depends on the first: had the destroy released the pixmap, cleared its
        // record or kept its claim on it, creating the image again or reading the pixel would
        // fail.
        for (int round = 0; round < 2; ++round) {
            EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr);
            ASSERT_NE(EGL_NO_IMAGE_KHR, image) << round;
            EXPECT_EQ(4u, image_pixel(image, 7, 3));
            EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
            EXPECT_EQ(8u, store.pixmap.width);
            EXPECT_EQ(reinterpret_cast<u16 *>(store.pixels), store.pixmap.data);
        }
        close_display(dpy);
    });
}

// Compares two format codes on the same pixmap: one that is refused with a printed error and one
// that works after a printed warning.
TEST(EglImage, YuvPixmaps)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        pixmap_store store;
        make_argb_pixmap(&store, 8, 8);
        store.pixmap.format = 0x30F5;
        {
            // The inner block ends this capture before the next one starts, so the two never
            // overlap and each sees the output of its own call.
            stdout_capture capture;
            EXPECT_EQ(EGL_NO_IMAGE_KHR,
                      eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr));
            // The message goes on after this text, so the test looks for the part instead of
            // comparing the whole line.
            EXPECT_NE(std::string::npos, capture.finish().find("Error: EGL was given an unknown YUV format in"));
        }
        // The unknown code is found after the argument checks have passed, so the application sees
        // an allocation failure and not a bad parameter.
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        store.pixmap.format = 0x30F1;
        stdout_capture capture;
        EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr);
        // The comparison is exact: the warning must be the only output, and the image is still
        // created after it.
        EXPECT_EQ("Warning: EGL was given a native pixmap without XSM support! Implicitly allocating buffers\n",
                  capture.finish());
        ASSERT_NE(EGL_NO_IMAGE_KHR, image);
        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        close_display(dpy);
    });
}

/* A pixmap is refused for mapping only when its specifier has neither a texel format nor a pixel
 * format. AL_88 and RGB_888 have a texel format but no pixel format, so they are mapped and their
 * lines copied. (No configuration of the display has their sizes, so EGL images reach the mapping
 * only for 8888 pixmaps: the mapping is called directly here.) */
TEST(EglPixmap, PixmapsWithATexelFormatButNoPixelFormatAreMapped)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        struct pixmap_case {
            u32 bytes_per_pixel;
            u8 buffer_size, r, g, b, a, l;
            vk3_texel_format texel_format;
        };
        const pixmap_case cases[] = {
            {2, 16, 0, 0, 0, 8, 8, VK3_TEXEL_FORMAT_AL_88},
            {3, 24, 8, 8, 8, 0, 0, VK3_TEXEL_FORMAT_RGB_888},
        };
        for (const pixmap_case &c : cases) {
            pixmap_store store;
            // Five pixels make lines of 10 and 15 bytes. Neither is a multiple of four, so a
            // surface that aligns its lines gets a pitch wider than the pixmap's, and copying all
            // the lines as one block would put the second line in the wrong place.
            make_pixmap(&store, 5, 3, c.bytes_per_pixel, c.buffer_size, c.r, c.g, c.b, c.a, c.l);
            /* Byte k of line y holds 16 * y + k: lines are packed, width x bytes per pixel long. */
            unsigned char *bytes = reinterpret_cast<unsigned char *>(store.pixels);
            const u32 line = 5 * c.bytes_per_pixel;
            // The longest line has 15 bytes, so k stays below 16 and no two bytes of the pixmap
            // share a value. The last byte of the last line is 16 * 2 + 14 = 46.
            for (u32 y = 0; y < 3; ++y)
                for (u32 k = 0; k < line; ++k) bytes[y * line + k] = (unsigned char)(16 * y + k);
            vora_image *image = __egl_platform_map_pixmap(EGL_DEFAULT_DISPLAY, nullptr, &store.pixmap);
            EXPECT_NE(nullptr, image) << (int)c.texel_format;
            // A failed mapping is already recorded, so the loop moves on to the other format
            // instead of reading through a null pointer.
            if (nullptr == image) continue;
            vora_surface *surface = image->pixel_buffer[0][0];
            EXPECT_EQ(c.texel_format, surface->format.texel_format);
            EXPECT_EQ(VORA_PIXEL_FORMAT_NONE, surface->format.pixel_format);
            EXPECT_LE(line, surface->format.pitch);
            // The pitch test in the loop condition repeats the expectation above it, because
            // EXPECT doesn't stop the test. With too short a pitch the lines would overlap and the
            // comparison would mean nothing.
            for (u32 y = 0; y < 3 && line <= surface->format.pitch; ++y) {
                // Sixteen bytes hold the longest line, which is 15. A wider pixmap or a deeper
                // format needs a larger array.
                unsigned char got[16] = {};
                _vora_mem_read(got, surface->mem_ref->vora_memory, surface->mem_offset + y * surface->format.pitch,
                               line);
                for (u32 k = 0; k < line; ++k) EXPECT_EQ(16 * y + k, got[k]) << "line " << y << " byte " << k;
            }
            // No EGL image record owns this mapping, so the test releases it. The surfaces go
            // first, while the image that lists them still exists.
            vora_image_deref_surfaces(image);
            (void)vora_image_deref(image);
        }
        close_display(dpy);
    });
}

TEST(EglImage, FlipPixmapPutsTheFirstLineLast)
{
    run_in_child([] {
        // The variable is set before the base context and the display are created, so it is in
        // place whenever EGL reads it.
        setenv("VORA_FLIP_PIXMAP", "1", 1);
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        pixmap_store store;
        make_argb_pixmap(&store, 8, 4);
        EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr);
        ASSERT_NE(EGL_NO_IMAGE_KHR, image);
        EXPECT_EQ(1u, image_pixel(image, 0, 3));
        EXPECT_EQ(4u, image_pixel(image, 5, 0));
        /* A shared pixmap cannot be flipped. */
        pixmap_store shared;
        make_argb_pixmap(&shared, 8, 4);
        shared.pixmap.flags = FBDEV_PIXMAP_SUPPORTS_XSM;
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &shared.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        close_display(dpy);
    });
}

// Walks through the interface's error codes in order: version, creation, lock, queries, buffer
// selection, unlock and destruction. The state left by one step is used by the next, so the calls
// can't be reordered freely.
TEST(EglImageAccess, VersionCreationAndAttributeCodes)
{
    run_in_child([] {
        EXPECT_EQ(0, vora_egl_image_get_error());
        EXPECT_EQ(EGL_TRUE, vora_egl_image_init(VORA_EGL_IMAGE_VERSION_1_0));
        EXPECT_EQ(VORA_EGL_IMAGE_SUCCESS, vora_egl_image_get_error());
        EXPECT_EQ(EGL_FALSE, vora_egl_image_init(static_cast<vora_egl_image_version>(2)));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_VERSION, vora_egl_image_get_error());

        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        // A known attribute with a width that is too large gives a bad parameter, while the
        // unknown name in the next list gives a bad attribute.
        EGLint too_wide[] = {VORA_EGL_IMAGE_WIDTH, 4097, VORA_EGL_IMAGE_HEIGHT, 16, EGL_NONE};
        EXPECT_EQ(EGL_NO_IMAGE_KHR, vora_egl_image_create(dpy, too_wide));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_PARAMETER, vora_egl_image_get_error());
        EGLint unknown[] = {0x3000, 1, EGL_NONE};
        EXPECT_EQ(EGL_NO_IMAGE_KHR, vora_egl_image_create(dpy, unknown));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_ATTRIBUTE, vora_egl_image_get_error());

        // This list ends with 0 instead of EGL_NONE and the image is still created, so creation
        // accepts either as the end.
        EGLint blocked[] = {VORA_EGL_IMAGE_WIDTH, 32, VORA_EGL_IMAGE_HEIGHT, 16, VORA_EGL_IMAGE_LAYOUT,
                            VORA_EGL_IMAGE_LAYOUT_BLOCK_INTERLEAVED, 0};
        EGLImageKHR image = vora_egl_image_create(dpy, blocked);
        ASSERT_NE(EGL_NO_IMAGE_KHR, image);
        vora_egl_image *locked = vora_egl_image_lock_ptr(image);
        ASSERT_NE(nullptr, locked);
        // The lock does not nest: a second request fails even on the thread that holds it, and the
        // first lock stays in force for the queries below.
        EXPECT_EQ(nullptr, vora_egl_image_lock_ptr(image));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_LOCK, vora_egl_image_get_error());
        EGLint value = 0;
        EXPECT_EQ(EGL_TRUE, vora_egl_image_get_width(locked, &value));
        EXPECT_EQ(32, value);
        EXPECT_EQ(EGL_TRUE, vora_egl_image_get_buffer_height(locked, nullptr, &value));
        EXPECT_EQ(16, value);
        EXPECT_EQ(EGL_TRUE, vora_egl_image_get_buffer_layout(locked, nullptr, &value));
        EXPECT_EQ(VORA_EGL_IMAGE_LAYOUT_BLOCK_INTERLEAVED, value);
        EXPECT_EQ(EGL_TRUE, vora_egl_image_get_format(locked, &value));
        // The creation list named no format, and the query then succeeds with EGL_NONE instead of
        // failing.
        EXPECT_EQ(EGL_NONE, value);
        EXPECT_EQ(EGL_TRUE, vora_egl_image_get_miplevels(locked, &value));
        EXPECT_EQ(1, value);
        // A null result pointer is refused with an error code of its own, and the lock survives
        // the failed call.
        EXPECT_EQ(EGL_FALSE, vora_egl_image_get_height(locked, nullptr));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_PARAMETER, vora_egl_image_get_error());
        EXPECT_EQ(EGL_FALSE, vora_egl_image_get_buffer_secure_id(locked, nullptr, &value));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_MAP, vora_egl_image_get_error());

        struct selection_case {
            EGLint attribute, value, code;
        };
        // The codes separate the reasons for a refusal. Level 13 is out of range and a bad
        // attribute; level 12 is a legal level that this one-level image does not have, so it is
        // an access failure. The unknown name 0x3000 is a bad parameter here, whereas creation
        // calls it a bad attribute.
        const selection_case selections[] = {
            {VORA_EGL_IMAGE_PLANE, 0x104, VORA_EGL_IMAGE_BAD_ACCESS},
            {VORA_EGL_IMAGE_PLANE, 5, VORA_EGL_IMAGE_BAD_ATTRIBUTE},
            {VORA_EGL_IMAGE_MIPLEVEL, 13, VORA_EGL_IMAGE_BAD_ATTRIBUTE},
            {VORA_EGL_IMAGE_MIPLEVEL, 12, VORA_EGL_IMAGE_BAD_ACCESS},
            {VORA_EGL_IMAGE_ACCESS_MODE, 3, VORA_EGL_IMAGE_BAD_ATTRIBUTE},
            {0x3000, 0, VORA_EGL_IMAGE_BAD_PARAMETER},
        };
        // A failed selection must leave nothing mapped. If one did, the following case would
        // report a bad map instead of its own code.
        for (const selection_case &c : selections) {
            EGLint attribs[] = {c.attribute, c.value, EGL_NONE};
            EXPECT_EQ(nullptr, vora_egl_image_map_buffer(locked, attribs));
            EXPECT_EQ(c.code, vora_egl_image_get_error()) << std::hex << c.attribute << " " << c.value;
        }
        // The first unlock gives the lock back; the second finds none to give back and says so,
        // without harm to the image.
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(image));
        EXPECT_EQ(EGL_FALSE, vora_egl_image_unlock_ptr(image));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_LOCK, vora_egl_image_get_error());
        /* Not locked: the check leaves it unlocked. */
        EXPECT_EQ(EGL_FALSE, vora_egl_image_get_width(locked, &value));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_LOCK, vora_egl_image_get_error());
        // Taking the lock again proves that the failed query above did not keep it. The destroy
        // that follows then meets a locked image and still succeeds.
        EXPECT_NE(nullptr, vora_egl_image_lock_ptr(image));
        EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(image));
        EXPECT_EQ(EGL_FALSE, vora_egl_image_destroy(image));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_IMAGE, vora_egl_image_get_error());
        // The address of a local integer stands for a pointer that never came from a lock. The
        // integer is far smaller than an image record, so the pointer has to be recognised as
        // foreign without being read as one.
        EXPECT_EQ(EGL_FALSE, vora_egl_image_get_width(&value, &value));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_POINTER, vora_egl_image_get_error());
        close_display(dpy);
    });
}

// Takes one image through mapping, sync and destruction under a lock. The last mapping is left
// open on purpose, so the image is destroyed while both locked and mapped.
TEST(EglImageAccess, MappingDestructionWhileLockedAndSharedUse)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 16, VORA_EGL_IMAGE_HEIGHT, 8, EGL_NONE};
        EGLImageKHR image = vora_egl_image_create(dpy, size);
        ASSERT_NE(EGL_NO_IMAGE_KHR, image);
        vora_egl_image *locked = vora_egl_image_lock_ptr(image);
        ASSERT_NE(nullptr, locked);

        // Nothing is mapped yet, so there is nothing to unmap and the call fails.
        EXPECT_EQ(EGL_FALSE, vora_egl_image_unmap_buffer(locked, nullptr));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_MAP, vora_egl_image_get_error());
        void *pixels = vora_egl_image_map_buffer(locked, nullptr);
        ASSERT_NE(nullptr, pixels);
        // This fills the first line, 16 pixels of 4 bytes, to show that the returned pointer can
        // be written to.
        memset(pixels, 0x5A, 16 * 4);
        // One mapping can be open at a time; a second request is refused and the first stays valid
        // until its unmap.
        EXPECT_EQ(nullptr, vora_egl_image_map_buffer(locked, nullptr));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_MAP, vora_egl_image_get_error());
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unmap_buffer(locked, nullptr));
        EXPECT_NE(nullptr, vora_egl_image_map_buffer(locked, nullptr));
        /* Unlocking closes the open mapping. */
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(image));
        locked = vora_egl_image_lock_ptr(image);
        ASSERT_NE(nullptr, locked);
        // Had the unlock left the earlier mapping open, this call would fail with a bad map, like
        // the double mapping above.
        EXPECT_NE(nullptr, vora_egl_image_map_buffer(locked, nullptr));

        EXPECT_EQ(EGL_TRUE, vora_egl_image_create_sync(locked));
        EXPECT_EQ(EGL_TRUE, vora_egl_image_wait_sync(locked));
        EXPECT_EQ(VORA_EGL_IMAGE_SUCCESS, vora_egl_image_get_error());
        // Setting the sync takes the flag that a wait needs as well. The wait then fails at once
        // with a lock error instead of blocking, and works again only after the unset.
        EXPECT_EQ(EGL_TRUE, vora_egl_image_set_sync(locked));
        EXPECT_EQ(EGL_FALSE, vora_egl_image_wait_sync(locked));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_LOCK, vora_egl_image_get_error());
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unset_sync(locked));

        /* A wait that cannot be made reports an access failure and gives the flag back. */
        egl_image *record = static_cast<egl_image *>(locked);
        vora_base_ctx_handle ctx = record->image_vora->base_ctx;
        // Without a base context the wait can't be carried out. The handle is kept in a local and
        // put back right after, since the image is still to be used and released.
        record->image_vora->base_ctx = nullptr;
        EXPECT_EQ(EGL_FALSE, vora_egl_image_wait_sync(locked));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_ACCESS, vora_egl_image_get_error());
        record->image_vora->base_ctx = ctx;
        // This would fail if the wait above had kept the flag after its error.
        EXPECT_EQ(EGL_TRUE, vora_egl_image_set_sync(locked));
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unset_sync(locked));

        /* Destroyed while locked: gone from the lookup at once, and for the application (a
         * second destroy is refused as it is once the image is freed), freed by the unlock. */
        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        EXPECT_EQ(nullptr, __egl_get_image_ptr_implicit(image, 0));
        EXPECT_EQ(EGL_FALSE, eglDestroyImageKHR(dpy, image));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        // The unlock still finds the image by its handle, although the lookup above no longer
        // does, and it drops the last hold on it. From then on the handle is unknown to the lock
        // call too.
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(image));
        EXPECT_EQ(nullptr, vora_egl_image_lock_ptr(image));
        EXPECT_EQ(VORA_EGL_IMAGE_BAD_IMAGE, vora_egl_image_get_error());
        close_display(dpy);
    });
}

/* The calls on a locked image hold none of EGL's locks, and vora_egl_image_destroy forces the lock
 * open: a destruction on another thread while a call is under way must wait for the call, which
 * either finishes on the live image or, once it is gone, reports a pointer that is not an image. */
TEST(EglImageAccess, DestructionOnAnotherThreadDuringCallsOnTheLockedImage)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 16, VORA_EGL_IMAGE_HEIGHT, 8, EGL_NONE};
        // Many rounds are needed because the outcome depends on timing. The delay before the
        // destroy runs from 0 to 15 yields, so each delay is tried at least 12 times in 200
        // rounds.
        for (int round = 0; round < 200; ++round) {
            EGLImageKHR image = vora_egl_image_create(dpy, size);
            ASSERT_NE(EGL_NO_IMAGE_KHR, image);
            vora_egl_image *locked = vora_egl_image_lock_ptr(image);
            ASSERT_NE(nullptr, locked);
            // The sync has to exist before the loop, which waits on it in every pass that finds
            // the image alive.
            ASSERT_EQ(EGL_TRUE, vora_egl_image_create_sync(locked));
            // The first flag holds the destroyer back until the calls are about to start; the
            // second tells the calling thread that the destroy has returned.
            std::atomic<bool> calling{false};
            std::atomic<bool> destroyed{false};
            std::thread destroyer([&] {
                while (!calling.load()) std::this_thread::yield();
                for (int spin = 0; spin < round % 16; ++spin) std::this_thread::yield();
                EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(image));
                // The flag is set after the destroy has returned, so a thread that reads true
                // knows that the image is gone.
                destroyed.store(true);
                (void)eglReleaseThread();
            });
            for (bool last = false; !last;) {
                // The flag is read before the calls of this pass. If it is already true, the whole
                // pass runs after the destruction and must fail. Reading it afterwards could mark
                // a pass that had begun on the live image and rightly succeeded.
                last = destroyed.load();
                calling.store(true);
                EGLint value = 0;
                const bool live = EGL_TRUE == vora_egl_image_get_width(locked, &value);
                if (live) {
                    EXPECT_EQ(16, value);
                    // The image may go between any two calls, so from here on the results are not
                    // checked. The unmap is tried only after a successful map.
                    if (nullptr != vora_egl_image_map_buffer(locked, nullptr)) {
                        (void)vora_egl_image_unmap_buffer(locked, nullptr);
                    }
                    (void)vora_egl_image_get_buffer_height(locked, nullptr, &value);
                    (void)vora_egl_image_get_miplevels(locked, &value);
                    (void)vora_egl_image_wait_sync(locked);
                } else {
                    // A failing call must find the image gone. A lock error here would mean that
                    // the call had met the image still present with its lock already forced open.
                    EXPECT_EQ(VORA_EGL_IMAGE_BAD_POINTER, vora_egl_image_get_error());
                }
                if (last) {
                    EXPECT_FALSE(live);
                }
            }
            // The thread uses this round's locals by reference, so it has to end before they do.
            // The ASSERTs above all come before the thread starts, so none of them can leave the
            // round with it still running.
            destroyer.join();
        }
        close_display(dpy);
    });
}

/* eglTerminate with images alive leaves the display terminating; the image that goes last, in any of
 * the ways an image goes, finishes the termination and closes the driver side. */
TEST(EglImage, LastImageOfATerminatingDisplayFinishesItsTermination)
{
    enum class last_goes { by_destroy_image, by_access_destroy, by_unlock_after_destroy };
    for (last_goes how : {last_goes::by_destroy_image, last_goes::by_access_destroy, last_goes::by_unlock_after_destroy}) {
        SCOPED_TRACE((int)how);
        run_in_child([how] {
            base_context_scope base;
            EGLDisplay dpy = open_fake_display(64, 64, 128);
            EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 8, VORA_EGL_IMAGE_HEIGHT, 8, EGL_NONE};
            // Two images are needed: destroying the first shows that the termination stays pending
            // as long as another one is left.
            EGLImageKHR first = vora_egl_image_create(dpy, size);
            EGLImageKHR last = vora_egl_image_create(dpy, size);
            ASSERT_NE(EGL_NO_IMAGE_KHR, first);
            ASSERT_NE(EGL_NO_IMAGE_KHR, last);
            // For this way of going, the lock is taken before the terminate, so that the later
            // destroy leaves the image held.
            if (last_goes::by_unlock_after_destroy == how) {
                ASSERT_NE(nullptr, vora_egl_image_lock_ptr(last));
            }

            // The record pointer is fetched while the display is open and is used after the
            // termination has finished, to read the flags that remain.
            egl_display *display = __egl_get_display_ptr(dpy);
            __egl_main_context *egl = __egl_get_main_context();
            const u32 terminating = EGL_DISPLAY_INITIALIZED | EGL_DISPLAY_TERMINATING;
            // The call reports success although the work is put off: the display keeps its
            // initialized flag, gains the terminating one and still counts as open.
            ASSERT_EQ(EGL_TRUE, eglTerminate(dpy));
            EXPECT_EQ(terminating, __egl_display_flags(display));
            EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, first));
            EXPECT_EQ(terminating, __egl_display_flags(display));
            EXPECT_EQ(1u, egl->displays_open);

            switch (how) {
            case last_goes::by_destroy_image: EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, last)); break;
            case last_goes::by_access_destroy: EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(last)); break;
            case last_goes::by_unlock_after_destroy:
                EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, last));
                EXPECT_EQ(terminating, __egl_display_flags(display)); /* still held by the lock */
                // The destroy two lines up removed the image for the application but left the
                // display as it was. This unlock frees the image, and that completes the
                // termination.
                EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(last));
                break;
            }
            // Zero means that both flags are gone, so the display is neither terminating nor still
            // initialized.
            EXPECT_EQ(0u, __egl_display_flags(display));
            EXPECT_EQ(0u, egl->displays_open);
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            // The count must stay at zero: releasing the thread after the termination must not
            // close the driver side a second time.
            EXPECT_EQ(0u, egl->displays_open);
        });
    }
}

} // namespace

namespace {

/* A locked pixmap surface has no CPU-visible pixels: mapping it fails instead of handing out a
 * null bitmap pointer as success. */
TEST(EglPixmapSurface, LockedPixmapSurfaceCannotBeMapped)
{
    run_in_child([] {
        // The records are built by hand, with just the fields this call is meant to look at, so
        // the test needs neither a base context nor an open display.
        egl_display display = {};
        egl_lock_surface_attributes lock = {};
        // The surface is marked as locked so that the refusal can't be put down to a missing lock.
        lock.is_locked = EGL_TRUE;
        egl_surface surface = {};
        surface.type = VORA_EGL_PIXMAP_SURFACE;
        surface.dpy = &display;
        surface.lock_surface = &lock;
        __egl_thread_state state = {};
        EXPECT_EQ(EGL_FALSE, __egl_lock_surface_map_buffer(&surface, &state));
        // The error is written to the thread state passed in, which is why the test reads it there
        // and doesn't call eglGetError.
        EXPECT_EQ(EGL_BAD_ACCESS, state.error);
        EXPECT_EQ(nullptr, lock.mapped_pointer);
    });
}

} // namespace

namespace {

TEST(EglFrameBuilderBridge, FrameBuilderOutputsAndProperties)
{
    run_in_child([] {
        // The bridge takes its context as an argument, so this one is not stored in EGL's global
        // state and the test destroys it itself.
        vora_base_ctx_handle ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        egl_config config = {};
        vora_surface_specifier spec;
        _vora_surface_specifier_ex(&spec, 16, 16, 0, VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888,
                                   _vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_LINEAR),
                                   VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
                                   VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
        vora_surface *target = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx);
        ASSERT_NE(nullptr, target);
        // A null context gives no frame builder, and the target stays usable for the cases below.
        EXPECT_EQ(nullptr, __egl_vora_create_frame_builder(nullptr, &config, 2, 1, &target, VORA_FALSE,
                                                           VORA_FRAME_BUILDER_TYPE_EGL_PIXMAP));
        struct fb_case {
            EGLint samples;
            vora_frame_builder_type type;
            vora_bool readback;
            u32 usage, props, clear;
        };
        // The type decides the properties and the clear state: 0x3F for windows, 0x30 for pbuffers
        // and pixmaps. The sample count affects the output usage: 16 samples give 0x121, while 4
        // give the same 0x1 as none.
        const fb_case cases[] = {
            {16, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW, VORA_FALSE, 0x121, 1 | 8, 0x3F},
            {4, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW, VORA_FALSE, 0x1, 1 | 8, 0x3F},
            {0, VORA_FRAME_BUILDER_TYPE_EGL_PBUFFER, VORA_TRUE, 0x1, 4, 0x30},
            {0, VORA_FRAME_BUILDER_TYPE_EGL_PIXMAP, VORA_FALSE, 0x1, 1, 0x30},
        };
        for (const fb_case &c : cases) {
            config.samples = c.samples;
            egl_surface surface = {};
            surface.frame_builder = __egl_vora_create_frame_builder(ctx, &config, 2, 1, &target, c.readback, c.type);
            ASSERT_NE(nullptr, surface.frame_builder);
            u32 usage = 0;
            EXPECT_EQ(target, _vora_frame_builder_get_output(surface.frame_builder, 0, &usage));
            EXPECT_EQ(c.usage, usage);
            EXPECT_EQ(c.props, surface.frame_builder->properties);
            EXPECT_EQ(c.clear, _vora_frame_builder_get_clearstate(surface.frame_builder));
            u32 readback_usage = 0;
            // The target is attached for readback only where the case asked for it; the other
            // frame builders report no readback surface.
            EXPECT_EQ(VORA_TRUE == c.readback ? target : nullptr,
                      _vora_frame_builder_get_readback(surface.frame_builder, 0, &readback_usage));
            EXPECT_EQ(2u, find_spare_wb_unit(surface.frame_builder));
            // The destroy call empties the surface's buffer slot, so the slot gets a reference of
            // its own. The reference from the allocation stays with the test and keeps the target
            // alive for the next case.
            _vora_surface_addref(target);
            surface.buffer[0].render_target = target;
            // The slot counts as in use only through this number; the record starts out with no
            // buffers.
            surface.num_buffers = 1;
            __egl_vora_destroy_frame_builder(&surface);
            EXPECT_EQ(nullptr, surface.frame_builder);
            EXPECT_EQ(nullptr, surface.buffer[0].render_target);
        }
        // The target was allocated from the context, so its last reference is dropped before the
        // context is destroyed.
        _vora_surface_deref(target);
        _vora_base_context_destroy(ctx);
    });
}

// Starts from a surface that meets all three conditions, then breaks one at a time and restores it
// before breaking the next. The function needs nothing but these fields, so no context or display
// is set up.
TEST(EglFrameBuilderBridge, DeferredReleaseNeedsDirectRenderingIntervalAndTwoBuffers)
{
    egl_surface surface = {};
    surface.caps = SURFACE_CAP_DIRECT_RENDERING;
    surface.interval = 1;
    surface.num_buffers = 2;
    EXPECT_EQ(VORA_TRUE, __egl_vora_surface_defer_release(&surface));
    surface.interval = 0;
    EXPECT_EQ(VORA_FALSE, __egl_vora_surface_defer_release(&surface));
    // With the interval back at 1, the single buffer is the one condition that fails here.
    surface.interval = 1;
    surface.num_buffers = 1;
    EXPECT_EQ(VORA_FALSE, __egl_vora_surface_defer_release(&surface));
    surface.num_buffers = 2;
    surface.caps = SURFACE_CAP_NONE;
    EXPECT_EQ(VORA_FALSE, __egl_vora_surface_defer_release(&surface));
}

} // namespace
