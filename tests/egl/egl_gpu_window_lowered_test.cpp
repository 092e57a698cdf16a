// A direct-rendering window that grows past the screen, on the device model: its frames go to an
// internal target of the window's size and reach the screen-sized framebuffer buffers through a
// frame of their own. Every PP job must complete, write nothing outside the framebuffer buffer it
// targets, and every visible pixel of each shown buffer must carry the frame's colour.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/os/linux/vora_osu.h"
#include "egl_gpu_window_fixture.h"
#include "sim/pp/pp_job.h"

namespace {

using egl_test::run_in_child;
using namespace egl_gpu_test;

/* Runs the PP jobs on the model and notes every job that fails and every write into a framebuffer
 * buffer that none of the job's write-back units starts in. The model does not downsample: with
 * resolve set, a write-back unit that downsamples by 2 x 2 renders its samples into memory of the
 * watch's own, and every second sample of every second line goes to the target (the frames of
 * these tests are single colours, so no average is needed). */
class pp_watch {
public:
    explicit pp_watch(bool resolve = false) : resolve_(resolve)
    {
        const _fbdev_display *fb = __egl_platform_display_find(0);
        frame_bytes_ = fb->var_info.xres * fb->var_info.yres * (fb->var_info.bits_per_pixel / 8);
        for (unsigned i = 0; i < EGL_FBDEV_MAX_BUFFERS; ++i) {
            if (nullptr != fb->fb_mem[i]) {
                buffers_.push_back(_vora_mem_vora_addr_get(fb->fb_mem[i], fb->fb_mem_offset[i]));
            }
        }
        vora_test::model().set_pp_executor([this](const _vora_uk_pp_start_job_s &job) { return run(job); });
    }
    ~pp_watch() { vora_sim::pp::install_pp_model(); }

    std::vector<std::string> faults()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return faults_;
    }

private:
    static constexpr u32 samples_base = 0xF0000000u;
    static constexpr u32 samples_pitch = 4096u;
    static constexpr u32 samples_bytes = 0x01000000u;

    class memory : public vora_sim::pp::GpuMemory {
    public:
        memory(pp_watch *watch, std::vector<int> allowed) : watch_(watch), allowed_(std::move(allowed)) {}
        bool read(u32 address, void *dst, size_t size) override
        {
            return vora_test::model().gpu_read(address, dst, size);
        }
        bool write(u32 address, const void *src, size_t size) override
        {
            if (address >= samples_base) {
                std::vector<u8> &unit = samples[(address - samples_base) / samples_bytes];
                const u32 at = (address - samples_base) % samples_bytes;
                if (unit.size() < at + size) unit.resize(at + size);
                memcpy(unit.data() + at, src, size);
                return true;
            }
            const int index = watch_->buffer_of(address);
            if (index >= 0 && !allowed(index) && !reported_) {
                reported_ = true;
                char text[96];
                snprintf(text, sizeof text, "write-back into framebuffer buffer %d at 0x%08X", index, address);
                watch_->note(text);
            }
            return vora_test::model().gpu_write(address, src, size);
        }

    private:
        bool allowed(int index) const
        {
            for (int a : allowed_) {
                if (a == index) return true;
            }
            return false;
        }
        pp_watch *watch_;
        std::vector<int> allowed_;
        bool reported_ = false;

    public:
        std::vector<u8> samples[3];
    };

    int buffer_of(u32 address) const
    {
        for (size_t i = 0; i < buffers_.size(); ++i) {
            if (address >= buffers_[i] && address - buffers_[i] < frame_bytes_) return (int)i;
        }
        return -1;
    }
    void note(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        faults_.push_back(text);
    }
    u32 run(const _vora_uk_pp_start_job_s &original)
    {
        _vora_uk_pp_start_job_s job = original;
        u32 *units[3] = {job.wb0_registers, job.wb1_registers, job.wb2_registers};
        std::vector<int> allowed;
        bool resolved[3] = {};
        for (unsigned u = 0; u < 3; ++u) {
            u32 *wb = units[u];
            if (0 == wb[0]) continue;
            allowed.push_back(buffer_of(wb[1]));
            /* Target address, format, downsampling, layout, scanline, flags: 1, 2, 3, 4, 5, 6. */
            if (resolve_ && 0x1100u == wb[3] && 0 == wb[4]) {
                resolved[u] = true;
                wb[1] = samples_base + u * samples_bytes;
                wb[3] = 0;
                wb[5] = samples_pitch / 8;
                wb[6] &= ~2u;
            }
        }
        memory mem(this, allowed);
        const vora_sim::pp::PpJobReport report = vora_sim::pp::run_pp_job(job, mem);
        if (VORA_JOB_STATUS_END_SUCCESS != report.status) {
            note("job failed: " + report.error);
            return report.status;
        }
        const u32 *targets[3] = {original.wb0_registers, original.wb1_registers, original.wb2_registers};
        for (unsigned u = 0; u < 3; ++u) {
            if (!resolved[u]) continue;
            const u32 *wb = targets[u];
            const u32 bytes = 3 == wb[2] ? 4 : 2;
            const std::vector<u8> &s = mem.samples[u];
            u32 width = (u32)(s.size() % samples_pitch) / bytes / 2, height = (u32)(s.size() / samples_pitch + 1) / 2;
            if (0 != (wb[6] & 2u)) {
                width = std::min(width, (original.frame_registers[10] & 0x3FFFu) + 1);
                height = std::min(height, (original.frame_registers[11] & 0x3FFFu) + 1);
            }
            for (u32 y = 0; y < height; ++y) {
                for (u32 x = 0; x < width; ++x) {
                    const size_t from = (size_t)(2 * y) * samples_pitch + (size_t)(2 * x) * bytes;
                    if (from + bytes > s.size()) continue;
                    (void)mem.write(wb[1] + y * wb[5] * 8 + x * bytes, s.data() + from, bytes);
                }
            }
        }
        return report.status;
    }

    bool resolve_;
    std::mutex mutex_;
    std::vector<std::string> faults_;
    std::vector<u32> buffers_;
    u32 frame_bytes_ = 0;
};

/* Whether the running test recorded a failure since the process started (a child forked after a
 * failed one inherits that one's failure). */
bool new_failures()
{
    static const int at_start = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > at_start;
}

/* The shown buffer's pixel (x, y) as 0xRRGGBB. */
u32 shown_pixel(unsigned x, unsigned y)
{
    const vora_fbdev_fake *device = vora_fbdev_fake_device();
    const unsigned top = device->pans[device->num_pans - 1];
    if (32 == device->var.bits_per_pixel) return fb_pixel32(x, top + y);
    const u16 v = fb_pixel16(x, top + y);
    return (u32)((v >> 11) & 0x1F) << 19 | (u32)((v >> 5) & 0x3F) << 10 | (u32)(v & 0x1F) << 3;
}

/* A colour as the screen holds it: RGB 565 rounds each channel to its bits. */
u32 on_screen(u32 rgb)
{
    if (32 == vora_fbdev_fake_device()->var.bits_per_pixel) return rgb;
    u32 out = 0;
    const unsigned bits[3] = {5, 6, 5};
    for (unsigned i = 0; i < 3; ++i) {
        const unsigned shift = 16 - 8 * i;
        const u32 max = (1u << bits[i]) - 1u;
        const u32 q = (u32)(((rgb >> shift) & 0xFF) / 255.0 * max + 0.5);
        out |= (q << (8 - bits[i])) << shift;
    }
    return out;
}

/* The first pixel of the shown buffer's top-left width x height that is not the colour. */
std::string visible_mismatch(unsigned width, unsigned height, u32 rgb)
{
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            if (shown_pixel(x, y) != on_screen(rgb)) {
                char text[96];
                snprintf(text, sizeof text, "pixel (%u, %u) is 0x%06X, not 0x%06X", x, y, shown_pixel(x, y),
                         on_screen(rgb));
                return text;
            }
        }
    }
    return "";
}

/* One frame of a scenario: the swap behaviour it is drawn with, whether the client flushes it
 * before the swap, its clear colour (0: it draws nothing) and the native window size that the end
 * of its swap follows. */
struct frame_step {
    bool preserve;
    bool flush;
    u32 colour;
    u16 width, height;
};

/* Runs the steps on a 64 x 64 direct-rendering window of a double-buffered screen of that depth
 * with that swap interval;
 * each shown buffer must show the frame's colour, or the previous picture when a preserving frame
 * draws nothing, over the part of the window that is on the screen. */
void run_steps(unsigned bpp, EGLint interval, const std::vector<frame_step> &steps)
{
    (void)new_failures();
    gpu_display gd(64, 64, 128, bpp);
    egl_config config = gd.preserving_window_config();
    gpu_window window;
    ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
    egl_surface *surface = window.surface;
    current_state current(gd.display, surface);
    /* With an interval the shown buffer is held until the next swap has been shown. */
    surface->interval = interval;
    pp_watch watch;
    u32 shown = 0;
    for (size_t f = 0; f < steps.size(); ++f) {
        const frame_step &s = steps[f];
        SCOPED_TRACE("frame " + std::to_string(f));
        ASSERT_EQ(EGL_TRUE, eglSurfaceAttrib(gd.dpy, window.handle, EGL_SWAP_BEHAVIOR,
                                             s.preserve ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED));
        if (0 != s.colour) {
            /* A clear of the whole window drops what the frame recorded (a preserved picture). */
            _vora_frame_builder_clean(surface->frame_builder);
            clear_frame(surface->frame_builder, s.colour);
        }
        if (s.flush) {
            ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder));
        }
        const unsigned old_width = surface->width, old_height = surface->height;
        window.native.width = s.width;
        window.native.height = s.height;
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        _vora_frame_builder_wait_all(surface->frame_builder);
        EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                  _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
        /* A smaller window clears what it no longer covers in every buffer. */
        const unsigned w = std::min(64u, std::min(old_width, (unsigned)s.width));
        const unsigned h = std::min(64u, std::min(old_height, (unsigned)s.height));
        if (0 != s.colour) shown = s.colour;
        if (0 != s.colour || s.preserve) {
            EXPECT_EQ("", visible_mismatch(w, h, shown));
        } else {
            shown = 0;
        }
        EXPECT_EQ(s.width, surface->width);
        /* A window that fits renders straight into the buffers unless they convert or it
         * preserves; one that converts keeps an internal target of its size. */
        const bool fits = s.width <= 64 && s.height <= 64;
        if (fits && 32 == bpp && !s.preserve) {
            EXPECT_EQ(nullptr, surface->internal_target);
        } else if (16 == bpp) {
            ASSERT_NE(nullptr, surface->internal_target);
            EXPECT_EQ(s.width, surface->internal_target->format.width);
            EXPECT_EQ(s.height, surface->internal_target->format.height);
        }
        for (const std::string &fault : watch.faults()) ADD_FAILURE() << fault;
        if (new_failures()) break;
    }
    destroy_window(gd, &window);
    EXPECT_EQ(0u, gd.allocated_since_open());
}

/* Growing past the screen, shrinking back to fit (the internal target goes) and growing again, with
 * preserving switched on and off, client flushes, frames that draw nothing, and several swaps in a
 * row at each size; on a 32-bit screen and on an RGB 565 screen, where the frames are converted on
 * write-back. */
TEST(EglGpuWindowLowered, EveryShownBufferCarriesItsFrame)
{
    const std::vector<frame_step> steps = {
        /* Grow past the screen at the end of the first swap. */
        {false, false, 0x102030u, 100, 90},
        {false, false, 0x203040u, 100, 90},
        {false, true, 0x304050u, 100, 90},
        {false, true, 0x405060u, 100, 90},
        {false, false, 0x506070u, 100, 90},
        /* Preserving switched on while lowered. */
        {true, false, 0x607080u, 100, 90},
        {true, false, 0, 100, 90},
        {true, true, 0x708090u, 100, 90},
        {true, false, 0, 100, 90},
        {true, true, 0, 100, 90},
        /* And off again, still lowered. */
        {false, false, 0x8090A0u, 100, 90},
        {false, true, 0x90A0B0u, 100, 90},
        {true, true, 0xA0B0C0u, 100, 90},
        /* Shrink back to fit: the swap after it renders straight into the buffers. */
        {true, false, 0xB0C0D0u, 48, 40},
        {true, false, 0, 48, 40},
        {false, true, 0xC0D0E0u, 48, 40},
        {false, false, 0xD0E0F0u, 48, 40},
        /* Grow again, first in one direction only, then in both. */
        {false, true, 0x112233u, 48, 80},
        {false, false, 0x223344u, 48, 80},
        {true, true, 0x334455u, 120, 100},
        {true, false, 0x445566u, 120, 100},
        {true, false, 0, 120, 100},
        {false, true, 0x556677u, 120, 100},
        {false, false, 0x667788u, 64, 64},
        {false, false, 0x778899u, 64, 64},
    };
    for (unsigned bpp : {32u, 16u}) {
        for (EGLint interval : {0, 1}) {
            run_in_child([bpp, interval, &steps] {
                SCOPED_TRACE(std::to_string(bpp) + " bits, interval " + std::to_string(interval));
                run_steps(bpp, interval, steps);
            });
        }
    }
}

/* A window of a 16-sample configuration renders twice the window's size in each direction and
 * writes back every 2 x 2 samples as one pixel. Lowered, its flushed frame must still fill the
 * whole buffer: the frame that carries it to the buffer covers the buffer's samples, not a
 * rectangle of the internal target's size in pixels. The clear value changed after the flush
 * shows wherever that frame leaves the buffer uncovered. */
TEST(EglGpuWindowLowered, MultisampledWindowShowsTheWholeFlushedFrame)
{
    for (EGLint samples : {0, 16}) {
        run_in_child([samples] {
            gpu_display gd(64, 64, 128, 32);
            egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
            config.samples = samples;
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            egl_surface *surface = window.surface;
            current_state current(gd.display, surface);
            pp_watch watch(true);
            window.native.width = 100;
            window.native.height = 90;
            for (u32 colour : {0x102030u, 0x405060u, 0x708090u}) {
                clear_frame(surface->frame_builder, colour);
                ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder));
                _vora_frame_builder_set_clear_value(surface->frame_builder, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R,
                                                    0xFF00);
                ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
                _vora_frame_builder_wait_all(surface->frame_builder);
                EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                          _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
                ASSERT_NE(nullptr, surface->internal_target);
                if (0x102030u != colour) {
                    EXPECT_EQ("", visible_mismatch(64, 64, colour)) << "samples " << samples;
                }
                for (const std::string &fault : watch.faults()) ADD_FAILURE() << fault;
            }
            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

/* A lowered window's swap that fails at any of its host allocations returns EGL_FALSE with output 0
 * back on the internal target and no read-back pending; the swap after it shows its frame, every
 * job completes, and closing the window leaves no GPU memory behind. */
TEST(EglGpuWindowLowered, FailedSwapLeavesTheInternalTargetAsOutput)
{
    struct failure_case {
        bool preserve, flush;
    };
    for (const failure_case c : {failure_case{false, false}, failure_case{false, true}, failure_case{true, false},
                                 failure_case{true, true}}) {
        run_in_child([c] {
            (void)new_failures();
            gpu_display gd(64, 64, 128, 32);
            egl_config config = gd.preserving_window_config();
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            egl_surface *surface = window.surface;
            current_state current(gd.display, surface);
            pp_watch watch;
            ASSERT_TRUE(resize_window(window, current, 100, 90));
            if (c.preserve) {
                ASSERT_EQ(EGL_TRUE, eglSurfaceAttrib(gd.dpy, window.handle, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
            }
            unsigned failures = 0;
            bool refused = true;
            for (u32 n = 1; n < 2000 && refused; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n));
                const u32 colour = 0x010203u * (n % 80 + 1);
                _vora_frame_builder_clean(surface->frame_builder);
                clear_frame(surface->frame_builder, colour);
                if (c.flush) {
                    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder));
                }
                const unsigned buffer = surface->current_buffer;
                vora_osu_test::fail_allocation(n);
                const EGLBoolean result = swap(gd, window, current);
                refused = 0 == vora_osu_test::allocations_before_failure();
                vora_osu_test::fail_allocation(0);
                _vora_frame_builder_wait_all(surface->frame_builder);
                EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                          _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
                ASSERT_NE(nullptr, surface->internal_target);
                EXPECT_EQ(surface->internal_target, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));
                EXPECT_EQ(nullptr, _vora_frame_builder_get_output(surface->frame_builder, 1, nullptr));
                EXPECT_EQ(nullptr, _vora_frame_builder_get_output(surface->frame_builder, 2, nullptr));
                EXPECT_EQ(0, (int)_vora_sys_atomic_get(&surface->do_readback));
                if (EGL_TRUE == result) {
                    EXPECT_EQ("", visible_mismatch(64, 64, colour));
                } else {
                    ++failures;
                    /* A display consumer that cannot connect still moves on: the frame went out. */
                    if (buffer != surface->current_buffer) {
                        EXPECT_EQ(0, surface->jobs);
                    }
                    /* The next swap shows its frame. */
                    _vora_frame_builder_clean(surface->frame_builder);
                    clear_frame(surface->frame_builder, 0xFEDCBAu);
                    ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
                    _vora_frame_builder_wait_all(surface->frame_builder);
                    EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                              _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
                    EXPECT_EQ("", visible_mismatch(64, 64, 0xFEDCBAu));
                }
                for (const std::string &fault : watch.faults()) ADD_FAILURE() << fault;
                if (new_failures()) break;
            }
            EXPECT_LT(0u, failures);
            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

/* A job of the lowered window's swap that fails (the GPU reports an error, or the kernel refuses to
 * start it) is reported once through the completion status; the swap still returns, and the frames
 * after it are shown. Without GPU memory for new blocks the swap either succeeds or fails with the
 * internal target back as output 0. */
TEST(EglGpuWindowLowered, FailedJobsAndMemoryOfTheSwapAreReportedOnce)
{
    struct fault_case {
        const char *what;
        int skip;   /* jobs (or start requests) that pass first */
        bool start; /* the kernel refuses the start instead */
        bool memory;
    };
    const fault_case cases[] = {
        {"client flush GP", 0, false, false}, {"client flush PP", 1, false, false},
        {"buffer frame GP", 2, false, false}, {"buffer frame PP", 3, false, false},
        {"client flush PP start", 0, true, false}, {"buffer frame PP start", 1, true, false},
        {"no GPU memory", 0, false, true},
    };
    for (const fault_case &c : cases) {
        run_in_child([&c] {
            SCOPED_TRACE(c.what);
            gpu_display gd(64, 64, 128, 32);
            egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            egl_surface *surface = window.surface;
            current_state current(gd.display, surface);
            pp_watch watch;
            ASSERT_TRUE(resize_window(window, current, 100, 90));
            if (c.start) {
                vora_test::model().inject_errno(VORA_IOC_PP_START_JOB, EINVAL, 1, c.skip);
            } else if (!c.memory) {
                for (int i = 0; i < c.skip; ++i) {
                    vora_test::model().inject_job_status(VORA_JOB_STATUS_END_SUCCESS);
                }
                vora_test::model().inject_job_status(VORA_JOB_STATUS_END_HANG);
            }
            clear_frame(surface->frame_builder, 0x123456u);
            ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder));
            if (c.memory) vora_test::model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
            const EGLBoolean result = swap(gd, window, current);
            if (c.memory) vora_test::model().inject_errno(vora_sim::kRequestMmap, 0, 0);
            _vora_frame_builder_wait_all(surface->frame_builder);
            vora_test::model().wait_idle();
            if (!c.memory) {
                EXPECT_EQ(EGL_TRUE, result);
                EXPECT_NE(VORA_JOB_STATUS_END_SUCCESS,
                          _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
            }
            EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                      _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
            EXPECT_EQ(surface->internal_target, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));
            for (u32 colour : {0x445566u, 0x778899u, 0xAABBCCu}) {
                _vora_frame_builder_clean(surface->frame_builder);
                clear_frame(surface->frame_builder, colour);
                ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
                _vora_frame_builder_wait_all(surface->frame_builder);
                EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                          _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
                EXPECT_EQ("", visible_mismatch(64, 64, colour));
            }
            std::vector<std::string> faults = watch.faults();
            /* The injected failures are not the model's. */
            for (const std::string &fault : faults) ADD_FAILURE() << fault;
            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

} // namespace
