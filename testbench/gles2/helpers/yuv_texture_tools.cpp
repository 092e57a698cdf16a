// Tools for tests of YUV images.
#include "yuv_texture_tools.h"

#include <pthread.h>
#include <string.h>

#include "egl_helper.h"
#include "egl_image_tools.h"
#include "vora_tpi.h"

namespace {

// Builds test images with three full-size planes, reduces them to the layouts of YUV EGL images,
// copies them into such images and computes the matching RGB values in software. A pattern
// normally passes through scale_pattern_to_target, then downsample_yuv444 for the subsampled
// layouts, and finally write_yuv_data_to_image; convert_yuv444_to_rgb works on the full-size
// planes. The format, range and colour space in one helper_yuv_format steer these steps, so the
// same one must be used throughout. A separate part starts and joins helper threads through a
// small locked table.
constexpr EGLint YUV420_PLANAR = 0x30F1;
constexpr EGLint YUV420_SEMIPLANAR = 0x30F2;
constexpr EGLint YVU420_SEMIPLANAR = 0x30F3;
constexpr EGLint YUV422_INTERLEAVED = 0x30F4;
constexpr EGLint YUV422_PLANAR = 0x30F5;
constexpr EGLint YUV444_PLANAR = 0x30F6;
constexpr EGLint YUV444_INTERLEAVED = 0x30F7;
constexpr EGLint YVU420_PLANAR = 0x30F8;
constexpr EGLint RANGE_REDUCED = 0x30F9;
constexpr EGLint RANGE_FULL = 0x30FA;
constexpr EGLint COLORSPACE_BT601 = 0x30EC;

/* Rows red, green, blue; columns luma, plane-2 chroma, plane-1 chroma, constant. */
typedef float conversion_matrix[3][4];
// The constant column folds in the chroma centre of 0.5: for red it is -1.402 x 0.5 = -0.701.
const conversion_matrix bt601_full = {{1.0f, 1.402f, 0.0f, -0.701f},
                                      {1.0f, -0.71413624f, -0.34413627f, 0.52913624f},
                                      {1.0f, 0.0f, 1.772f, -0.886f}};
// The luma factor is 255 / 219, which stretches 16..235 to 0..1. The constants remove the luma
// offset of 16 and a chroma centre of 128: for red, 1.1643835 x 16/255 + 1.5960267 x 128/255 =
// 0.8742.
const conversion_matrix bt601_reduced = {{1.1643835f, 1.5960267f, 0.0f, -0.8742022f},
                                         {1.1643835f, -0.81296754f, -0.39176226f, 0.53166777f},
                                         {1.1643835f, 0.0f, 2.017232f, -1.0856307f}};
const conversion_matrix bt709_full = {{1.0f, 1.5748f, 0.0f, -0.7874f},
                                      {1.0f, -0.46812427f, -0.18732426f, 0.32772428f},
                                      {1.0f, 0.0f, 1.8556f, -0.9278f}};
const conversion_matrix bt709_reduced = {{1.1643835f, 1.7927411f, 0.0f, -0.97294515f},
                                         {1.1643835f, -0.5329093f, -0.21324858f, 0.30148268f},
                                         {1.1643835f, 0.0f, 2.1124017f, -1.1334022f}};

// The do/while wrapper makes the check a single statement, so it can stand in an unbraced if. A
// NULL pointer ends in vora_tpi_abort instead of an error return.
#define CHECK_NOT_NULL(p, name) \
    do { \
        if ((p) == NULL) { \
            vora_tpi_printf("\"%s\" is NULL", name); \
            vora_tpi_abort(); \
        } \
    } while (0)

/* Chroma point-sampled at the top-left pixel of each whole 2 x 2 block; an odd last row or
 * column has no block of its own and is left out, so nothing is written beyond the planes. */
void downsample_420(yuv_image *dst, yuv_image *src, int width, int height, bool semiplanar, bool swap)
{
    // With swap set, the chroma planes trade places in the output, which is the only difference
    // between the YUV and YVU layouts here.
    const uint8_t *first = src->plane[swap ? 2 : 1];
    const uint8_t *second = src->plane[swap ? 1 : 2];
    memcpy(dst->plane[0], src->plane[0], (size_t)width * (size_t)height);
    const int half_w = width / 2;
    for (int y = 0; y + 1 < height; y += 2) {
        for (int x = 0; x + 1 < width; x += 2) {
            // k counts blocks in the reduced plane and s counts pixels in the full one. For a 5 x
            // 3 image half_w is 2 and only the blocks at x = 0 and x = 2 of row 0 exist, giving k
            // = 0, 1 and s = 0, 2.
            const size_t k = (size_t)half_w * (size_t)(y / 2) + (size_t)(x / 2);
            const size_t s = (size_t)y * (size_t)width + (size_t)x;
            if (semiplanar) {
                // The semiplanar layout alternates both chroma values in plane 1, so that plane
                // needs two bytes per block and plane 2 is not touched.
                dst->plane[1][2 * k] = first[s];
                dst->plane[1][2 * k + 1] = second[s];
            } else {
                dst->plane[1][k] = first[s];
                dst->plane[2][k] = second[s];
            }
        }
    }
}

// Packs two pixels into four bytes: left luma, plane-1 chroma of the left pixel, right luma,
// plane-2 chroma of the right pixel. Destination plane 0 must hold width x height x 2 bytes and
// must not be the source plane. With an odd width the last two bytes of each row are left
// unwritten; a width of 5 fills 8 of 10.
void downsample_422_interleaved(yuv_image *dst, yuv_image *src, int width, int height)
{
    for (int y = 0; y < height; y++) {
        uint8_t *out = dst->plane[0] + (size_t)y * (size_t)width * 2;
        const size_t row = (size_t)y * (size_t)width;
        for (int x = 0; x + 1 < width; x += 2) {
            *out++ = src->plane[0][row + (size_t)x];
            *out++ = src->plane[1][row + (size_t)x];
            *out++ = src->plane[0][row + (size_t)x + 1];
            *out++ = src->plane[2][row + (size_t)x + 1];
        }
    }
}

// A colour space other than COLORSPACE_BT601 selects the BT.709 tables, and a range other than
// RANGE_FULL selects the reduced ones, so unknown values are not reported.
const conversion_matrix &choose_matrix(const helper_yuv_format *info)
{
    if (info->colorspace == COLORSPACE_BT601) return info->range == RANGE_FULL ? bt601_full : bt601_reduced;
    return info->range == RANGE_FULL ? bt709_full : bt709_reduced;
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

/* Threads started here: the handle is an index into this table, which keeps the full identifier. */
constexpr uint32_t max_helper_threads = 64;
pthread_t helper_threads[max_helper_threads];
// Set once a thread exists and cleared after it has been joined, so a slot is not reused while its
// identifier is still needed. Both arrays are accessed under the lock below.
bool helper_thread_used[max_helper_threads];
pthread_mutex_t helper_threads_lock = PTHREAD_MUTEX_INITIALIZER;

void *yuv_thread_wrapper(void *param)
{
    yuv_threadproc_param_wrapper *w = (yuv_threadproc_param_wrapper *)param;
    CHECK_NOT_NULL(w, "threadproc_params");
    uint32_t result = w->actual_threadproc(w->actual_param);
    // The 32-bit result travels inside the pointer that pthread_join hands back, and
    // yuv_helper_wait_for_thread narrows it again.
    return (void *)(uintptr_t)result;
}

// Maps one plane, copies the bytes and unmaps it with the same attributes. The caller passes 0 to
// 2 for separate planes, 3 for paired chroma and 4 for fully packed data. The source must hold at
// least the given number of bytes; a NULL source copies nothing.
void copy_plane(vora_egl_image *image, int plane, const uint8_t *source, size_t bytes)
{
    EGLint attributes[3] = {251, 256 + plane, EGL_NONE};
    void *mapped = vora_egl_image_map_buffer(image, attributes);
    if (mapped != NULL && source != NULL) memcpy(mapped, source, bytes);
    vora_egl_image_unmap_buffer(image, attributes);
}

} // namespace

void get_yuv_values(yuv_values *values, helper_yuv_format *info)
{
    if (info->range == RANGE_FULL) {
        values->l_max = 255;
        values->l_min = 0;
        values->c_max = 255;
        values->c_min = 0;
    } else {
        values->l_max = 235;
        values->l_min = 16;
        values->c_max = 239;
        values->c_min = 16;
    }
    // Integer division rounds down: the reduced range gives 219 / 2 + 16 = 125 for the middle and
    // 219 / 4 + 16 = 70 for the quarter, and the full range gives 127 and 63.
    values->l_mid = (uint8_t)((values->l_max - values->l_min) / 2 + values->l_min);
    values->l_quarter = (uint8_t)((values->l_max - values->l_min) / 4 + values->l_min);
    values->c_mid = (uint8_t)((values->c_max - values->c_min) / 2 + values->c_min);
}

void scale_pattern_to_target(yuv_image *image, int width, int height, uint8_t *pattern_l, uint8_t *pattern_cr,
                             uint8_t *pattern_cb, int pattern_width, int pattern_height)
{
    // Each pattern cell covers xdiv by ydiv pixels, so the pattern sizes must not be zero. A width
    // of 10 with a pattern of 4 gives cells 2 wide, and the last one stretches over x = 6 to 9.
    const int xdiv = width / pattern_width, ydiv = height / pattern_height;
    // A target smaller than the pattern in either direction leaves the image unchanged.
    if (xdiv <= 0 || ydiv <= 0) return;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int px = x / xdiv, py = y / ydiv;
            /* Target sizes that are not multiples of the pattern repeat its last row or column. */
            if (px >= pattern_width) px = pattern_width - 1;
            if (py >= pattern_height) py = pattern_height - 1;
            const size_t p = (size_t)pattern_width * (size_t)py + (size_t)px;
            const size_t t = (size_t)y * (size_t)width + (size_t)x;
            image->plane[0][t] = pattern_l[p];
            image->plane[1][t] = pattern_cr[p];
            image->plane[2][t] = pattern_cb[p];
        }
    }
}

// Chroma 128 is the neutral centre. Luma 0 lies below the reduced minimum of 16, so the reduced
// matrices give about -0.073 per channel, which clamp01 brings to 0.
void generate_yuv444_image_black(yuv_image *image, int width, int height)
{
    const size_t n = (size_t)width * (size_t)height;
    memset(image->plane[0], 0, n);
    memset(image->plane[1], 128, n);
    memset(image->plane[2], 128, n);
}

void downsample_yuv444(yuv_image *dst, yuv_image *src, EGLint width, EGLint height, helper_yuv_format *info)
{
    if (width <= 0 || height <= 0) return;
    switch (info->format) {
    case YUV420_PLANAR: downsample_420(dst, src, width, height, false, false); break;
    case YVU420_PLANAR: downsample_420(dst, src, width, height, false, true); break;
    case YUV420_SEMIPLANAR: downsample_420(dst, src, width, height, true, false); break;
    case YVU420_SEMIPLANAR: downsample_420(dst, src, width, height, true, true); break;
    case YUV422_INTERLEAVED: downsample_422_interleaved(dst, src, width, height); break;
    // Formats without a case, such as the 4:4:4 ones and planar 4:2:2, leave the destination
    // untouched.
    default: break;
    }
}

void convert_yuv444_to_rgb_subset(float *rgb, yuv_image *yuv, int width, int height, int pitch, int xoffset,
                                  int yoffset, helper_yuv_format *info)
{
    const conversion_matrix &m = choose_matrix(info);
    for (int y = yoffset; y < yoffset + height; y++) {
        for (int x = xoffset; x < xoffset + width; x++) {
            // The same index addresses source and result, so rgb has the layout of the whole image
            // and is not packed to the subset. With a pitch of 8, the pixel at x = 2, y = 1 is i =
            // 10 and its red value goes to rgb[30]; values outside the rectangle are not written.
            const size_t i = (size_t)y * (size_t)pitch + (size_t)x;
            const float Y = (float)yuv->plane[0][i] / 255.0f;
            const float P1 = (float)yuv->plane[1][i] / 255.0f;
            const float P2 = (float)yuv->plane[2][i] / 255.0f;
            for (int c = 0; c < 3; c++) {
                float v = m[c][0] * Y;
                // The second matrix column belongs to plane 2, not plane 1; exchanging the two
                // would mix up the red and blue contributions.
                v = v + m[c][1] * P2;
                v = v + m[c][2] * P1;
                v = v + m[c][3];
                rgb[3 * i + (size_t)c] = clamp01(v);
            }
        }
    }
}

void convert_yuv444_to_rgb(float *rgb, yuv_image *yuv, int width, int height, helper_yuv_format *info)
{
    convert_yuv444_to_rgb_subset(rgb, yuv, width, height, width, 0, 0, info);
}

EGLImageKHR create_egl_image_yuv(suite *s, EGLDisplay dpy, EGLint width, EGLint height, helper_yuv_format *info)
{
    (void)s;
    // Key and value pairs closed by EGL_NONE. A range that is not RANGE_REDUCED is passed as 1,
    // while choose_matrix treats whatever is not RANGE_FULL as reduced, so the range must be one
    // of these two constants for both to agree.
    EGLint attributes[] = {248, width, 249, height, 246, info->format, 245, info->range == RANGE_REDUCED ? 2 : 1,
                           244, info->colorspace, EGL_NONE};
    return vora_egl_image_create(dpy, attributes);
}

// The pixmap is freed in every case, also when EGL_FALSE is returned, so the caller must not free
// it again. egl_image_tools_init_extensions has to succeed beforehand, or the image itself is not
// destroyed.
EGLBoolean destroy_egl_image_yuv(EGLDisplay dpy, EGLImageKHR image, EGLNativePixmapType pixmap)
{
    egl_helper_free_nativepixmap(pixmap);
    if (_eglDestroyImageKHR == nullptr) return EGL_FALSE;
    return _eglDestroyImageKHR(dpy, image);
}

EGLBoolean write_yuv_data_to_image(EGLImageKHR egl_image, yuv_image *src, EGLint width, EGLint height,
                                   helper_yuv_format *info)
{
    vora_egl_image *image = vora_egl_image_lock_ptr(egl_image);
    if (image == NULL) return EGL_FALSE;
    // A negative size becomes 0 before the conversion to size_t, which would otherwise turn it
    // into a huge byte count.
    const size_t w = width > 0 ? (size_t)width : 0, h = height > 0 ? (size_t)height : 0;
    switch (info->format) {
    case YUV420_PLANAR:
        copy_plane(image, 0, src->plane[0], w * h);
        // A quarter of the luma size when both sides are even: 6 x 4 gives 3 x 4 / 2 = 6 bytes for
        // each chroma plane.
        copy_plane(image, 1, src->plane[1], ((w / 2) * h) / 2);
        copy_plane(image, 2, src->plane[2], ((w / 2) * h) / 2);
        break;
    case YVU420_PLANAR:
        copy_plane(image, 0, src->plane[0], w * h);
        copy_plane(image, 1, src->plane[2], ((w / 2) * h) / 2);
        copy_plane(image, 2, src->plane[1], ((w / 2) * h) / 2);
        break;
    case YUV422_PLANAR:
        copy_plane(image, 0, src->plane[0], w * h);
        copy_plane(image, 1, src->plane[1], (h * w) / 2);
        copy_plane(image, 2, src->plane[2], (h * w) / 2);
        break;
    case YUV444_PLANAR:
        copy_plane(image, 0, src->plane[0], w * h);
        copy_plane(image, 1, src->plane[1], w * h);
        copy_plane(image, 2, src->plane[2], w * h);
        break;
    case YUV420_SEMIPLANAR:
    case YVU420_SEMIPLANAR:
        copy_plane(image, 0, src->plane[0], w * h);
        // Both chroma values share this plane, hence half the luma size. The two formats copy
        // alike because downsample_420 has already put the pairs in the right order.
        copy_plane(image, 3, src->plane[1], (w * h) / 2);
        break;
    case YUV422_INTERLEAVED: copy_plane(image, 4, src->plane[0], w * h * 2); break;
    case YUV444_INTERLEAVED: copy_plane(image, 4, src->plane[0], w * h * 3); break;
    default: break;
    }
    /* The interface unlocks by the image's handle, not by the pointer the lock gave. */
    vora_egl_image_unlock_ptr(egl_image);
    return EGL_TRUE;
}

// Returns a handle from 1 to 64, or 0 when memory, table slots or the thread itself cannot be had.
// The wrapper comes from the fixture pool and is read by the new thread, so the thread must be
// waited for before that pool is released.
uint32_t yuv_helper_create_thread(suite *s, yuv_helper_threadproc *threadproc, void *start_param)
{
    CHECK_NOT_NULL(s, "test_suite");
    CHECK_NOT_NULL(threadproc, "threadproc");
    yuv_threadproc_param_wrapper *w =
        (yuv_threadproc_param_wrapper *)_test_mempool_alloc(&s->fixture_pool, sizeof(yuv_threadproc_param_wrapper));
    if (w == NULL) return 0;
    w->actual_threadproc = threadproc;
    w->actual_param = start_param;
    // Held across pthread_create so that no other caller can take the same slot or see it before
    // its identifier is stored.
    pthread_mutex_lock(&helper_threads_lock);
    uint32_t slot = 0;
    while (slot < max_helper_threads && helper_thread_used[slot]) slot++;
    uint32_t handle = 0;
    if (slot < max_helper_threads && pthread_create(&helper_threads[slot], NULL, yuv_thread_wrapper, w) == 0) {
        helper_thread_used[slot] = true;
        handle = slot + 1;
    }
    pthread_mutex_unlock(&helper_threads_lock);
    return handle;
}

// Returns the thread's own result, or 0xFFFFFFFF for an unknown handle or a failed join, so a
// thread procedure should not use that value as a result. Only one caller may wait for a given
// handle, and afterwards the handle may be given to a new thread.
uint32_t yuv_helper_wait_for_thread(suite *s, uint32_t thread_handle)
{
    CHECK_NOT_NULL(s, "test_suite");
    pthread_mutex_lock(&helper_threads_lock);
    bool known = thread_handle >= 1 && thread_handle <= max_helper_threads && helper_thread_used[thread_handle - 1];
    // The identifier is copied under the lock and joined outside it, so a long wait does not keep
    // other threads from being started or joined.
    pthread_t thread = known ? helper_threads[thread_handle - 1] : pthread_t();
    pthread_mutex_unlock(&helper_threads_lock);
    if (!known) return 0xFFFFFFFFu;
    void *result = NULL;
    if (pthread_join(thread, &result) != 0) return 0xFFFFFFFFu;
    pthread_mutex_lock(&helper_threads_lock);
    helper_thread_used[thread_handle - 1] = false;
    pthread_mutex_unlock(&helper_threads_lock);
    return (uint32_t)(uintptr_t)result;
}
