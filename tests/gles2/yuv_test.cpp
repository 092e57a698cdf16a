// YUV texture tools: levels, pattern scaling, down-sampled layouts, the reference conversion,
// filling EGL images plane by plane, helper threads, and the EGL image entry point look-up.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "egl_image_tools.h"
#include "gles2_test_support.h"
#include "yuv_texture_tools.h"

namespace {

/* Stand-ins for the driver's EGL image interface: a lockable image with five planes. */
struct fake_image_state {
    bool lockable = true;
    int locks = 0, unlocks = 0;
    EGLImageKHR locked_handle = nullptr, unlocked_handle = nullptr;
    // An entry appears when a plane is first mapped, so size() tells how many planes were touched.
    std::map<int, std::vector<uint8_t>> planes;
    const char *proc_names_known = nullptr;
} fake_image;

// Only its address is used: the lock hands it out, and map and unmap ignore it.
struct vora_egl_image_fake {
    int unused;
} the_image;

} // namespace

extern "C" {
EGLImageKHR vora_egl_image_create(EGLDisplay, EGLint *)
{
    return nullptr;
}

vora_egl_image *vora_egl_image_lock_ptr(EGLImageKHR image)
{
    if (!fake_image.lockable) return nullptr;
    fake_image.locks++;
    fake_image.locked_handle = image;
    return reinterpret_cast<vora_egl_image *>(&the_image);
}

// Takes the image handle, not the pointer the lock returned; the handle is kept so a test can
// compare it.
EGLBoolean vora_egl_image_unlock_ptr(EGLImageKHR image)
{
    fake_image.unlocks++;
    fake_image.unlocked_handle = image;
    return EGL_TRUE;
}

void *vora_egl_image_map_buffer(vora_egl_image *, EGLint *attributes)
{
    // The list is a name, a value and EGL_NONE; the value less 256 is the plane number, so 257 is
    // plane 1.
    EXPECT_EQ(attributes[0], 251);
    EXPECT_EQ(attributes[2], EGL_NONE);
    std::vector<uint8_t> &plane = fake_image.planes[attributes[1] - 256];
    // Fills with 0xEE so bytes nobody wrote stand out; a plane larger than 4096 bytes would not
    // fit.
    plane.assign(4096, 0xEE);
    return plane.data();
}

EGLBoolean vora_egl_image_unmap_buffer(vora_egl_image *, EGLint *)
{
    return EGL_TRUE;
}

__eglMustCastToProperFunctionPointerType eglGetProcAddress(const char *)
{
    return nullptr;
}
}

int egl_helper_free_nativepixmap(EGLNativePixmapType)
{
    return 0;
}

namespace {

// The parameters run format, range, colorspace, but the struct takes colorspace before range; the
// defaults suit calls that name only the format.
helper_yuv_format format(EGLint f, EGLint range = 0x30FA, EGLint colorspace = 0x30EC)
{
    return helper_yuv_format{f, colorspace, range};
}

TEST(YuvTools, LevelsOfBothRanges)
{
    yuv_values v;
    helper_yuv_format reduced = format(0x30F1, 0x30F9);
    get_yuv_values(&v, &reduced);
    // Compared as raw bytes, so the order of the seven fields counts as well as their values.
    const uint8_t expected_reduced[7] = {235, 125, 70, 16, 239, 127, 16};
    EXPECT_EQ(0, memcmp(&v, expected_reduced, 7));
    helper_yuv_format full = format(0x30F1);
    get_yuv_values(&v, &full);
    const uint8_t expected_full[7] = {255, 127, 63, 0, 255, 127, 0};
    EXPECT_EQ(0, memcmp(&v, expected_full, 7));
}

/* A 4 x 4 picture whose every sample is unique: luma i, plane 1 100 + i, plane 2 200 + i. */
struct picture {
    std::vector<uint8_t> p[3];
    yuv_image img;
    // img points into this object's own vectors, so a copied picture would still refer to the
    // original's samples. Plane 2 starts at 200, so its values wrap past 255 in pictures of more
    // than 56 samples.
    picture(int w, int h)
    {
        for (int c = 0; c < 3; c++) {
            p[c].resize((size_t)w * h);
            for (int i = 0; i < w * h; i++) p[c][i] = (uint8_t)(c * 100 + i);
            img.plane[c] = p[c].data();
        }
    }
};

TEST(YuvTools, PlanarAndSemiplanarChromaTakeTheTopLeftOfEachBlock)
{
    picture src(4, 4);
    const struct {
        EGLint format;
        // In the 4 x 4 source the blocks start at samples 0, 2, 8 and 10, hence 100, 102, 108 and
        // 110 from plane 1. An empty plane2 marks a layout with both chroma planes interleaved in
        // plane 1.
        std::vector<uint8_t> plane1, plane2;
    } cases[] = {
        {0x30F1, {100, 102, 108, 110}, {200, 202, 208, 210}},
        {0x30F8, {200, 202, 208, 210}, {100, 102, 108, 110}},
        {0x30F2, {100, 200, 102, 202, 108, 208, 110, 210}, {}},
        {0x30F3, {200, 100, 202, 102, 208, 108, 210, 110}, {}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> d0(16), d1(c.plane1.size()), d2(4, 0x55);
        yuv_image dst = {{d0.data(), d1.data(), d2.data()}};
        helper_yuv_format f = format(c.format);
        downsample_yuv444(&dst, &src.img, 4, 4, &f);
        EXPECT_EQ(d0, src.p[0]) << std::hex << c.format;
        EXPECT_EQ(d1, c.plane1) << std::hex << c.format;
        if (!c.plane2.empty()) {
            EXPECT_EQ(d2, c.plane2) << std::hex << c.format;
        }
    }
}

TEST(YuvTools, InterleavedRowAndOddSizesStayInsideThePlanes)
{
    picture src(4, 1);
    std::vector<uint8_t> d0(8);
    yuv_image dst = {{d0.data(), nullptr, nullptr}};
    helper_yuv_format f = format(0x30F4);
    downsample_yuv444(&dst, &src.img, 4, 1, &f);
    // Each pixel gives its luma and one chroma sample: even columns from plane 1, odd from plane
    // 2, so pixel 1 gives 1, 201.
    EXPECT_EQ(d0, (std::vector<uint8_t>{0, 100, 1, 201, 2, 102, 3, 203}));

    /* 5 x 3: two whole blocks; the planes are sized exactly for (5 / 2) x (3 / 2) samples. */
    picture odd(5, 3);
    std::vector<uint8_t> o0(15), o1(2), o2(2);
    yuv_image odst = {{o0.data(), o1.data(), o2.data()}};
    helper_yuv_format planar = format(0x30F1);
    downsample_yuv444(&odst, &odd.img, 5, 3, &planar);
    // Only columns 0 and 2 of row 0 start whole blocks; column 4 and row 2 are left out.
    EXPECT_EQ(o1, (std::vector<uint8_t>{100, 102}));
    EXPECT_EQ(o2, (std::vector<uint8_t>{200, 202}));
    std::vector<uint8_t> i0(3 * 2 * 2, 0);
    yuv_image idst = {{i0.data(), nullptr, nullptr}};
    downsample_yuv444(&idst, &odd.img, 3, 2, &f);

    std::vector<uint8_t> untouched(4, 9);
    // All three planes share one buffer, so a write through any of them would show.
    yuv_image none = {{untouched.data(), untouched.data(), untouched.data()}};
    helper_yuv_format other = format(0x30F6);
    downsample_yuv444(&none, &src.img, 2, 2, &other);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 9));
}

TEST(YuvTools, PatternScalingReplicatesPixels)
{
    uint8_t l[4] = {1, 2, 3, 4}, cr[4] = {5, 6, 7, 8}, cb[4] = {9, 10, 11, 12};
    std::vector<uint8_t> p0(16), p1(16), p2(16);
    yuv_image img = {{p0.data(), p1.data(), p2.data()}};
    scale_pattern_to_target(&img, 4, 4, l, cr, cb, 2, 2);
    EXPECT_EQ(p0, (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    EXPECT_EQ(p2[15], 12);
    generate_yuv444_image_black(&img, 4, 4);
    EXPECT_EQ(p0, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(p1, std::vector<uint8_t>(16, 128));
}

TEST(YuvTools, ReferenceConversionClampsToTheUnitRange)
{
    uint8_t y[2] = {255, 0}, p1[2] = {128, 128}, p2[2] = {128, 128};
    yuv_image img = {{y, p1, p2}};
    float rgb[6];
    helper_yuv_format full = format(0, 0x30FA, 0x30EC);
    convert_yuv444_to_rgb(rgb, &img, 1, 1, &full);
    // 128 / 255 is about 0.002 above one half, so red and blue pass 1 and are clamped, while green
    // has chroma subtracted and stays just below 1.
    EXPECT_EQ(rgb[0], 1.0f);
    EXPECT_EQ(rgb[2], 1.0f);
    EXPECT_NEAR(rgb[1], 0.998f, 0.0005f);
    EXPECT_LT(rgb[1], 1.0f);
    helper_yuv_format reduced = format(0, 0x30F9, 0x30EC);
    convert_yuv444_to_rgb_subset(rgb, &img, 1, 1, 2, 1, 0, &reduced);
    // Luma 0 lies below the reduced range's black of 16, so the result would be negative and is
    // clamped to 0.
    EXPECT_EQ(rgb[3], 0.0f);
    EXPECT_EQ(rgb[4], 0.0f);
    EXPECT_EQ(rgb[5], 0.0f);
}

TEST(YuvTools, ImageFilledPlaneByPlane)
{
    picture src(4, 4);
    // The fake's record is global, so counts and planes from an earlier call must go first.
    fake_image = fake_image_state();
    helper_yuv_format yvu = format(0x30F8);
    EXPECT_EQ(write_yuv_data_to_image((EGLImageKHR)1, &src.img, 4, 4, &yvu), EGL_TRUE);
    EXPECT_EQ(fake_image.locks, 1);
    EXPECT_EQ(fake_image.unlocks, 1);
    EXPECT_EQ(fake_image.unlocked_handle, (EGLImageKHR)1) << "unlocked by the handle it was locked by";
    ASSERT_EQ(fake_image.planes.size(), 3u);
    EXPECT_EQ(fake_image.planes[1][0], 200) << "plane 1 takes source plane 2";
    EXPECT_EQ(fake_image.planes[1][4], 0xEE) << "(4 / 2) x 4 / 2 bytes copied";

    fake_image = fake_image_state();
    helper_yuv_format unknown = format(0x1234);
    // An unknown format is not an error here: the image is locked and unlocked, and no plane is
    // mapped.
    EXPECT_EQ(write_yuv_data_to_image((EGLImageKHR)1, &src.img, 4, 4, &unknown), EGL_TRUE);
    EXPECT_EQ(fake_image.locks, 1);
    EXPECT_EQ(fake_image.unlocks, 1);
    EXPECT_TRUE(fake_image.planes.empty());

    fake_image.lockable = false;
    EXPECT_EQ(write_yuv_data_to_image((EGLImageKHR)1, &src.img, 4, 4, &yvu), EGL_FALSE);
}

TEST(YuvTools, ImageExtensionsMissing)
{
    EXPECT_EQ(egl_image_tools_init_extensions(), 1);
    EXPECT_EQ(_eglCreateImageKHR, nullptr);
    EXPECT_EQ(_eglDestroyImageKHR, nullptr);
    EXPECT_EQ(destroy_egl_image_yuv(EGL_NO_DISPLAY, nullptr, nullptr), EGL_FALSE);
}

using YuvThreads = RecordingSuite;

uint32_t twice(void *param)
{
    return 2 * *static_cast<uint32_t *>(param);
}

TEST_F(YuvThreads, ThreadResultComesBackThroughTheHandle)
{
    // The second doubles to 0x80000000, so the result must survive with its top bit set. Both
    // variables must outlive their threads, which read them through the pointer.
    uint32_t a = 21, b = 0x40000000;
    uint32_t ha = yuv_helper_create_thread(suite_, twice, &a);
    uint32_t hb = yuv_helper_create_thread(suite_, twice, &b);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    // Joined in the reverse order of creation, so each handle must keep its own result.
    EXPECT_EQ(yuv_helper_wait_for_thread(suite_, hb), 0x80000000u);
    EXPECT_EQ(yuv_helper_wait_for_thread(suite_, ha), 42u);
    EXPECT_EQ(yuv_helper_wait_for_thread(suite_, ha), 0xFFFFFFFFu) << "a joined thread is gone";
}

} // namespace
