// Seeded random operation sequences over several frame builders, shared surfaces and images,
// with kernel failures injected at random points. A sequence runs on a fresh device model and
// base context; at its end every GPU memory block must be back, every deferred frame callback and
// every flushed sync handle's callback must have run exactly once, every complete-output callback
// at most once (exactly once unless it is still set on a frame), the surfaces' reference counts
// and GPU start and done events must balance, and no frame may be left rendering.
#ifndef TESTS_SHARED_FRAME_BUILDER_RANDOM_SEQUENCE_SUPPORT_H
#define TESTS_SHARED_FRAME_BUILDER_RANDOM_SEQUENCE_SUPPORT_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/common/dependency_system/base_common_ds.h"
#include "base/os/linux/vora_osu.h"
#include "base/vora_settings.h"
#include "base/vora_sync.h"
#include "frame_builder_support.h"
#include "shared/vora_image.h"
#include "shared/vora_projob.h"

namespace fb_random {

using fb_test::color_spec;
using vora_test::model;

/* Callback tokens: how often each ran. */
struct Tokens {
    explicit Tokens(size_t n) : runs(n) {}
    std::vector<std::atomic<int>> runs;
    size_t used = 0;
    bool full() const { return used == runs.size(); }
    size_t take() { return used++; }
};

/* GPU start and done events raised on one tracked surface. */
struct EventCounts {
    std::atomic<int> read{0}, read_done{0}, write{0}, write_done{0};
};

struct Surface {
    vora_surface *s = nullptr;
    u32 size_class = 0;
    bool depth = false;
    std::unique_ptr<EventCounts> events;
};

struct Session {
    vora_image *image;
    u16 plane, level;
    s32 x, y, w, h, id;
};

struct Builder {
    vora_frame_builder *fb = nullptr;
    /* The current frame was readied and not flushed, reset or cleaned since. */
    bool dirty = false;
    /* The current frame was reset and not drawn into since: outputs may change now. */
    bool between = true;
};

/* Output sizes of the surfaces: block multiples, a bounding-box size and a small one. */
constexpr u16 kSizes[][2] = {{32, 32}, {64, 48}, {40, 24}, {16, 16}};
constexpr u32 kSizeClasses = sizeof(kSizes) / sizeof(kSizes[0]);

/* The callback record EGL gives frame builders; only get_synchandle is called. The sync handle
 * is the client thread's current one. */
struct EglCallbacks {
    void *(*get_eglimage_ptr)(void *image_handle, int usage);
    vora_sync_handle (*get_synchandle)(void);
};
/* One sequence to run: its seed and length. */
struct SeedRun {
    u32 seed;
    int steps;
};

/* The runs VORA_FRAMES_SEEDS="first,count[,steps]" asks for (steps default_steps when left out;
 * none when the value does not parse), or `fallback` when it is not set. */
inline std::vector<SeedRun> seeds_to_run(const std::vector<SeedRun> &fallback, int default_steps)
{
    const char *env = getenv("VORA_FRAMES_SEEDS");
    if (nullptr == env) return fallback;
    unsigned first = 0, count = 0;
    int steps = default_steps;
    if (sscanf(env, "%u,%u,%d", &first, &count, &steps) < 2) return {};
    std::vector<SeedRun> out;
    for (unsigned i = 0; i < count; i++) out.push_back({first + i, steps});
    return out;
}

inline thread_local vora_sync_handle current_sync = nullptr;
inline vora_sync_handle current_sync_handle() { return current_sync; }
inline EglCallbacks egl_callbacks{nullptr, current_sync_handle};

class Sequence {
public:
    /* With `shared` the sequence works on those surfaces, which another sequence uses at the same
     * time, and leaves their release and the memory check to the caller. Such a sequence sets no
     * readback surfaces and copies no surface on write itself: the first-draw readback connects
     * under the frame's mutex and a copy on write connects under the surface's access lock, which
     * the thread checker reports against the activations that take those locks under the
     * dependency system's mutex (the frame's consumers cannot activate while it is readied, and
     * only the dependency system copies surfaces in the driver). */
    Sequence(u32 seed, vora_base_ctx_handle ctx, std::vector<Surface> *shared = nullptr)
        : rng_(seed), ctx_(ctx), surfaces_(nullptr != shared ? *shared : own_surfaces_),
          owns_surfaces_(nullptr == shared)
    {
        start_allocated_ = _vora_base_common_mem_get_total_allocated_size();
        if (owns_surfaces_) surfaces_ = make_surfaces(ctx_, rng_, trace_);
        const int n = 2 + pick(3);
        for (int i = 0; i < n; i++) builders_.push_back(make_builder());
    }
    ~Sequence()
    {
        if (!finished_) finish();
    }

    void run(int steps)
    {
        for (int i = 0; i < steps; i++) {
            step_ = i;
            const int r = pick(100);
            if (r < 70) {
                op_builder(builders_[(size_t)pick((int)builders_.size())]);
            } else if (r < 78) {
                op_inject();
            } else if (r < 90) {
                op_image();
            } else if (r < 97) {
                op_surface();
            } else {
                /* A builder goes, with whatever frames it has in flight, and a new one comes. */
                const size_t i2 = (size_t)pick((int)builders_.size());
                note("release builder", builders_[i2].fb);
                release_builder(i2);
                builders_[i2] = make_builder();
            }
        }
    }

    void finish()
    {
        finished_ = true;
        if (releaser_.joinable()) releaser_.join();
        for (u32 code : kInjectedCodes) model().inject_errno(code, 0, 0);
        vora_ds_test::fail_allocation(0);
        model().release_completions();
        for (Builder &b : builders_) {
            _vora_frame_builder_wait_all(b.fb);
            for (u32 i = 0; i < b.fb->iframe_count; i++)
                EXPECT_NE(FRAME_RENDERING, b.fb->iframes[i]->state) << "frame " << i << " left rendering";
            (void)_vora_frame_builder_get_framebuilder_completion_status(b.fb);
        }
        for (size_t i = 0; i < builders_.size(); i++) release_builder(i);
        builders_.clear();
        if (nullptr != current_sync) {
            syncs_flushed_++;
            _vora_sync_handle_flush(current_sync);
            current_sync = nullptr;
        }
        EXPECT_TRUE(model().wait_idle());
        const int flushed = syncs_flushed_;
        (void)vora_test::poll_until([this, flushed] { return flushed <= syncs_done_.load(); },
                                    std::chrono::milliseconds(30000));
        EXPECT_EQ(syncs_flushed_, syncs_done_.load()) << "sync handle callbacks";

        for (size_t t : deferred_added_) EXPECT_EQ(1, deferred_.runs[t].load()) << "deferred callback " << t;
        for (size_t t : complete_set_) {
            const int runs = complete_.runs[t].load();
            const bool pending = std::find(complete_pending_.begin(), complete_pending_.end(), t) !=
                                 complete_pending_.end();
            const bool overwritten = std::find(complete_overwritten_.begin(), complete_overwritten_.end(), t) !=
                                     complete_overwritten_.end();
            if (pending || overwritten) {
                EXPECT_EQ(0, runs) << "complete-output callback " << t << " ran and is still set";
            } else {
                EXPECT_EQ(1, runs) << "complete-output callback " << t;
            }
        }
        while (!sessions_.empty()) unlock_session((size_t)0, false);
        while (!images_.empty()) release_image(0);
        if (!owns_surfaces_) return;
        release_surfaces(surfaces_);
        /* A GP job whose completion released its frame frees its command lists right after, on the
         * notification thread. */
        const u32 start = start_allocated_;
        (void)vora_test::poll_until([start] { return start == _vora_base_common_mem_get_total_allocated_size(); },
                                    std::chrono::milliseconds(30000));
        EXPECT_EQ(start_allocated_, _vora_base_common_mem_get_total_allocated_size()) << "GPU memory leaked";
    }

    /* Per size class: two linear A8R8G8B8, one R5G6B5, one block-interleaved colour and one
     * block-interleaved depth-stencil surface; some are tracked, with their GPU events counted. */
    static std::vector<Surface> make_surfaces(vora_base_ctx_handle ctx, std::mt19937 &rng, bool trace = false)
    {
        std::vector<Surface> out;
        for (u32 c = 0; c < kSizeClasses; c++) {
            const u16 w = kSizes[c][0], h = kSizes[c][1];
            const vora_surface_specifier specs[] = {
                color_spec(w, h), color_spec(w, h), color_spec(w, h, VORA_PIXEL_FORMAT_R5G6B5),
                color_spec(w, h, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS),
                color_spec(w, h, VORA_PIXEL_FORMAT_S8Z24, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS)};
            for (size_t i = 0; i < sizeof(specs) / sizeof(specs[0]); i++) {
                Surface s;
                s.size_class = c;
                s.depth = i == 4;
                const bool tracked = rng() % 100 < 40;
                s.s = _vora_surface_alloc(tracked ? VORA_SURFACE_FLAG_TRACK_SURFACE : VORA_SURFACE_FLAGS_NONE,
                                          &specs[i], 0, ctx);
                EXPECT_NE(nullptr, s.s);
                if (nullptr == s.s) continue;
                if (tracked) {
                    s.events.reset(new EventCounts);
                    for (vora_surface_event e : {VORA_SURFACE_EVENT_GPU_READ, VORA_SURFACE_EVENT_GPU_READ_DONE,
                                                 VORA_SURFACE_EVENT_GPU_WRITE, VORA_SURFACE_EVENT_GPU_WRITE_DONE})
                        _vora_surface_set_event_callback(s.s, e, gpu_event, s.events.get());
                }
                if (trace)
                    fprintf(stderr, "  surface %p at 0x%x\n", (void *)s.s,
                            _vora_mem_vora_addr_get(s.s->mem_ref->vora_memory, s.s->mem_offset));
                out.push_back(std::move(s));
            }
        }
        return out;
    }

    /* Checks that only the caller holds the surfaces and that their GPU events balance, then
     * drops them. */
    static void release_surfaces(std::vector<Surface> &surfaces)
    {
        for (Surface &s : surfaces) {
            EXPECT_EQ(1u, _vora_sys_atomic_get(&s.s->ref_count)) << "surface reference count";
            if (s.events) {
                EXPECT_EQ(s.events->read.load(), s.events->read_done.load()) << "GPU read events";
                EXPECT_EQ(s.events->write.load(), s.events->write_done.load()) << "GPU write events";
            }
            _vora_surface_deref(s.s);
        }
        surfaces.clear();
    }

private:
    static constexpr u32 kInjectedCodes[] = {VORA_IOC_PP_START_JOB, VORA_IOC_GP2_START_JOB, vora_sim::kRequestMmap};

    int pick(int n) { return (int)(rng_() % (u32)n); }
    /* With VORA_FRAMES_TRACE set, every operation is written to standard error. */
    void note(const char *what, const void *object = nullptr, long value = 0)
    {
        if (trace_) fprintf(stderr, "  %d %s %p %ld\n", step_, what, object, value);
    }
    bool chance(int percent) { return pick(100) < percent; }

    static void gpu_event(vora_surface *, vora_surface_event event, void *, void *data)
    {
        EventCounts *c = (EventCounts *)data;
        switch (event) {
        case VORA_SURFACE_EVENT_GPU_READ: c->read++; break;
        case VORA_SURFACE_EVENT_GPU_READ_DONE: c->read_done++; break;
        case VORA_SURFACE_EVENT_GPU_WRITE: c->write++; break;
        case VORA_SURFACE_EVENT_GPU_WRITE_DONE: c->write_done++; break;
        default: break;
        }
    }
    static void token_cb(vora_frame_cb_param p) { ((std::atomic<int> *)p)->fetch_add(1); }
    static void surface_deref_cb(vora_frame_cb_param p) { _vora_surface_deref((vora_surface *)p); }

    Builder make_builder()
    {
        static const u32 props[] = {VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT,
                                    VORA_FRAME_BUILDER_PROPS_NOT_ALLOCATE_HEAP,
                                    VORA_FRAME_BUILDER_PROPS_ROTATE_ON_FLUSH,
                                    VORA_FRAME_BUILDER_PROPS_UNDEFINED_AFTER_SWAP};
        const u32 p = chance(50) ? (u32)VORA_FRAME_BUILDER_PROPS_NONE : props[pick(5)] | props[pick(5)];
        const vora_frame_builder_type type =
            chance(50) ? VORA_FRAME_BUILDER_TYPE_EGL_WINDOW : VORA_FRAME_BUILDER_TYPE_GLES_FRAMEBUFFER_OBJECT;
        Builder b;
        /* Creation itself may meet an injected failure; it is retried without. A sequence sharing
         * the device model with another one on a second thread may meet that one's next injection
         * in its retry too, so it retries until the injections are used up. */
        egl_api_shared_function_ptrs *egl = chance(50) ? (egl_api_shared_function_ptrs *)&egl_callbacks : nullptr;
        b.fb = _vora_frame_builder_alloc(type, ctx_, 1 + (u32)pick(3), (vora_frame_builder_properties)p, egl);
        for (int retry = 0; nullptr == b.fb && retry < (owns_surfaces_ ? 1 : 50); retry++) {
            for (u32 code : kInjectedCodes) model().inject_errno(code, 0, 0);
            vora_ds_test::fail_allocation(0);
            b.fb = _vora_frame_builder_alloc(type, ctx_, 1 + (u32)pick(3), (vora_frame_builder_properties)p, egl);
        }
        EXPECT_NE(nullptr, b.fb);
        set_outputs(b);
        return b;
    }

    /* Records the complete-output callbacks still set, then frees the builder. */
    void release_builder(size_t i)
    {
        Builder &b = builders_[i];
        _vora_frame_builder_wait_all(b.fb);
        for (u32 f = 0; f < b.fb->iframe_count; f++) {
            vora_internal_frame *frame = b.fb->iframes[f];
            if (nullptr != frame->cb_func_complete_output)
                complete_pending_.push_back(complete_index(frame->cb_param_complete_output));
        }
        _vora_frame_builder_free(b.fb);
        b.fb = nullptr;
    }

    Surface *surface_of(u32 size_class, bool depth)
    {
        std::vector<Surface *> fit;
        for (Surface &s : surfaces_)
            if (s.size_class == size_class && s.depth == depth) fit.push_back(&s);
        return fit.empty() ? nullptr : fit[(size_t)pick((int)fit.size())];
    }

    /* New outputs and readbacks for a builder whose current frame was reset. */
    void set_outputs(Builder &b)
    {
        const u32 c = (u32)pick(kSizeClasses);
        Surface *color = surface_of(c, false);
        u32 usage = VORA_OUTPUT_COLOR;
        if (chance(40)) usage |= VORA_OUTPUT_WRITE_DIRTY_BIT;
        const bool downsample = chance(10);
        if (downsample) usage |= chance(50) ? VORA_OUTPUT_DOWNSAMPLE_X_2X : VORA_OUTPUT_DOWNSAMPLE_Y_2X;
        _vora_frame_builder_set_output(b.fb, 0, color ? color->s : nullptr, usage);
        Surface *depth = nullptr;
        if (!downsample && chance(60)) depth = surface_of(chance(90) ? c : (u32)pick(kSizeClasses), true);
        const u32 depth_usage = chance(70) ? (VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL)
                                           : (chance(50) ? VORA_OUTPUT_DEPTH : VORA_OUTPUT_STENCIL);
        _vora_frame_builder_set_output(b.fb, 1, depth ? depth->s : nullptr, depth_usage);
        if (trace_)
            fprintf(stderr, "  outputs of %p: %p 0x%x, %p 0x%x\n", (void *)b.fb, (void *)(color ? color->s : nullptr),
                    usage, (void *)(depth ? depth->s : nullptr), depth_usage);
        if (chance(5)) _vora_frame_builder_set_output(b.fb, 0, nullptr, 0);
        for (u32 slot = 0; slot < 3; slot++) {
            Surface *r = nullptr;
            u32 ru = 0;
            if (chance(25) && owns_surfaces_) {
                r = surface_of(c, slot == 1);
                if (nullptr != r && is_output_of(b.fb, r->s)) r = nullptr;
                ru = slot == 1 ? depth_usage : VORA_OUTPUT_COLOR;
            }
            _vora_frame_builder_set_readback(b.fb, slot, r ? r->s : nullptr, ru);
        }
        b.between = false;
    }

    static bool is_output_of(vora_frame_builder *fb, vora_surface *s)
    {
        for (u32 i = 0; i < 3; i++)
            if (fb->output_buffers[i].buffer == s) return true;
        return false;
    }

    /* A surface with memory and a texel format that a frame of `b` may read, from the pool or an
     * image. Not one of the builder's own outputs: a frame that reads and writes one surface
     * keeps its read across a plain flush, and a write of another builder that the dependency
     * system queued behind its write then waits until that frame is flushed again or reset. */
    vora_surface *any_readable_surface(Builder &b)
    {
        if (!images_.empty() && chance(30)) {
            vora_image *image = images_[(size_t)pick((int)images_.size())];
            for (int tries = 0; tries < 4; tries++) {
                vora_surface *s = image->pixel_buffer[pick(VORA_IMAGE_MAX_PLANES)][pick((int)image->miplevels)];
                if (nullptr != s && nullptr != s->mem_ref) return s;
            }
        }
        /* Often what another builder renders into: its next flush copies the surface on write. */
        if (chance(50)) {
            const Builder &other = builders_[(size_t)pick((int)builders_.size())];
            vora_surface *s = other.fb->output_buffers[pick(2)].buffer;
            if (nullptr != s && !is_output_of(b.fb, s)) return s;
        }
        for (;;) {
            vora_surface *s = surfaces_[(size_t)pick((int)surfaces_.size())].s;
            if (!is_output_of(b.fb, s)) return s;
        }
    }

    /* The client keeps a texture alive until the frame that reads it is reset. */
    void add_read_dependency(Builder &b, vora_surface *s)
    {
        _vora_surface_addref(s);
        if (VORA_ERR_NO_ERROR != _vora_frame_builder_add_callback(b.fb, surface_deref_cb, (vora_frame_cb_param)s)) {
            _vora_surface_deref(s);
            return;
        }
        (void)_vora_frame_builder_add_surface_read_dependency(b.fb, s);
    }

    void add_token(Builder &b)
    {
        if (deferred_.full()) return;
        const size_t t = deferred_.take();
        if (VORA_ERR_NO_ERROR ==
            _vora_frame_builder_add_callback(b.fb, token_cb, (vora_frame_cb_param)&deferred_.runs[t]))
            deferred_added_.push_back(t);
    }

    void set_complete_callback(Builder &b)
    {
        if (complete_.full()) return;
        /* The current frame is readied and not flushed: no completion touches it now. */
        vora_internal_frame *frame = b.fb->iframes[b.fb->iframe_current];
        if (nullptr != frame->cb_func_complete_output)
            complete_overwritten_.push_back(complete_index(frame->cb_param_complete_output));
        const size_t t = complete_.take();
        complete_set_.push_back(t);
        _vora_frame_builder_set_complete_output_callback(b.fb, token_cb, (vora_frame_cb_param)&complete_.runs[t]);
    }
    size_t complete_index(vora_frame_cb_param p) const
    {
        return (size_t)((const std::atomic<int> *)p - complete_.runs.data());
    }

    void op_draw(Builder &b)
    {
        vora_frame_builder *fb = b.fb;
        const u32 w = _vora_frame_builder_get_width(fb), h = _vora_frame_builder_get_height(fb);
        switch (pick(9)) {
        case 0:
        case 1: {
            vora_surface *s = any_readable_surface(b);
            note("read dependency", s);
            add_read_dependency(b, s);
            break;
        }
        case 2: {
            vora_surface *src = any_readable_surface(b);
            const u32 usage = chance(80) ? VORA_OUTPUT_COLOR
                                         : (chance(50) ? (VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL)
                                                       : (VORA_OUTPUT_COLOR | VORA_OUTPUT_MRT));
            note("readback", src, (long)usage);
            (void)_vora_frame_builder_readback(fb, src, usage, (u16)pick((int)w), (u16)pick((int)h),
                                               (u16)(1 + pick((int)w)), (u16)(1 + pick((int)h)));
            break;
        }
        case 3: {
            const int n = chance(10) ? 200 + pick(120) : 1 + pick(4);
            note("projob", fb, n);
            for (int i = 0; i < n; i++)
                if (0u == _vora_projob_add_pp_drawcall(fb, _vora_mem_vora_addr_get(fb->dummy_rsw_mem, 0))) break;
            break;
        }
        case 4: {
            const u32 l = (u32)pick((int)w), t = (u32)pick((int)h);
            (void)_vora_frame_builder_scissor(fb, l, t, l + (u32)pick((int)(w - l)), t + (u32)pick((int)(h - t)),
                                              nullptr, nullptr, 0);
            (void)_vora_frame_builder_viewport(fb, 0.0f, 0.0f, (float)pick((int)w + 1), (float)pick((int)h + 1),
                                               nullptr, nullptr, 0);
            break;
        }
        case 5:
        case 6:
            note("token", fb);
            add_token(b);
            break;
        case 7:
            note("complete callback", fb);
            set_complete_callback(b);
            break;
        default:
            switch (pick(3)) {
            case 0:
                _vora_frame_builder_set_lock_output_callback(fb, null_callback, 0, nullptr);
                _vora_frame_builder_set_acquire_output_callback(fb, null_callback, 0);
                break;
            case 1: {
                /* A shader needing a fragment stack, then memory the frame frees at its reset. */
                const u32 start = (u32)pick(4);
                _vora_frame_builder_update_fragment_stack(fb, start, start + (u32)pick(4));
                break;
            }
            default: {
                vora_mem_handle mem = _vora_mem_alloc(ctx_, 64u * (1u + (u32)pick(8)), 64, VORA_CPU_READ);
                if (nullptr != mem) _vora_frame_builder_add_frame_mem(fb, mem);
                break;
            }
            }
            break;
        }
    }

    void op_builder(Builder &b)
    {
        vora_frame_builder *fb = b.fb;
        const int r = pick(100);
        if (r < 16) {
            if (!fb->output_valid) return;
            note("use", fb);
            b.dirty = VORA_ERR_NO_ERROR == _vora_frame_builder_use(fb);
            b.between = false;
        } else if (r < 20) {
            if (!fb->output_valid) return;
            const u8 masks[] = {0, 0xF, 0x10, 0x20, 0x3F, 0x7F};
            note("write lock", fb);
            b.dirty = VORA_ERR_NO_ERROR == _vora_frame_builder_write_lock(fb, masks[pick(6)]);
            if (b.dirty) _vora_frame_builder_write_unlock(fb);
            b.between = false;
        } else if (r < 44) {
            if (b.dirty) op_draw(b);
        } else if (r < 54) {
            note("flush", fb);
            (void)_vora_frame_builder_flush(fb);
            b.dirty = false;
            b.between = false;
        } else if (r < 66) {
            note("swap", fb);
            (void)_vora_frame_builder_swap(fb);
            b.dirty = false;
            b.between = false;
        } else if (r < 70) {
            note("reset", fb);
            _vora_frame_builder_reset(fb);
            b.dirty = false;
            b.between = true;
        } else if (r < 73) {
            note("clean", fb);
            _vora_frame_builder_clean(fb);
            b.dirty = false;
            b.between = false;
        } else if (r < 76) {
            if (chance(50)) {
                _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, (u32)pick(0x10000));
            } else {
                const u32 masks[] = {0xF, 0x10, 0x20, 0x3F};
                _vora_frame_builder_set_clearstate(fb, masks[pick(4)]);
            }
        } else if (r < 81) {
            /* New outputs: only between frames. */
            if (!b.between) _vora_frame_builder_reset(fb);
            b.dirty = false;
            note("set outputs", fb);
            set_outputs(b);
        } else if (r < 85) {
            note("inc render on flush", fb);
            _vora_frame_set_inc_render_on_flush(fb, VORA_TRUE);
        } else if (r < 87) {
            if (!fb->output_valid) return;
            note("incremental render", fb);
            (void)_vora_incremental_render(fb);
            b.dirty = false;
            b.between = false;
        } else if (r < 92) {
            switch (pick(3)) {
            case 0: _vora_frame_builder_wait(fb); break;
            case 1: _vora_frame_builder_wait_all(fb); break;
            default: _vora_frame_builder_wait_frame(fb); break;
            }
        } else if (r < 95) {
            (void)_vora_frame_builder_get_framebuilder_completion_status(fb);
        } else {
            if (b.dirty && VORA_ERR_NO_ERROR != _vora_frame_builder_use(fb)) b.dirty = false;
        }
    }

    void op_inject()
    {
        switch (pick(10)) {
        case 8:
            /* A profiling tool changes the frame capture at run time. */
            model().change_setting(VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED, (u32)pick(2));
            model().change_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES, (u32)pick(3));
            break;
        case 9: next_sync_handle(); break;
        case 0:
            note("inject pp start");
            model().inject_errno(VORA_IOC_PP_START_JOB, chance(50) ? EINVAL : ENOMEM, 1 + pick(2), pick(4));
            break;
        case 1:
            note("inject gp start");
            model().inject_errno(VORA_IOC_GP2_START_JOB, EINVAL, 1 + pick(2), pick(4));
            break;
        case 2:
            note("inject mmap");
            model().inject_errno(vora_sim::kRequestMmap, ENOMEM, 1 + pick(3), pick(6));
            break;
        case 3: {
            static const u32 statuses[] = {VORA_JOB_STATUS_END_HANG, VORA_JOB_STATUS_END_OOM,
                                           VORA_JOB_STATUS_END_SEG_FAULT, VORA_JOB_STATUS_END_ABORT};
            note("inject status");
            model().inject_job_status(statuses[pick(4)], 1);
            break;
        }
        case 4:
            note("ds fail");
            vora_ds_test::fail_allocation(1 + (u32)pick(6));
            break;
        case 5:
        case 6:
            note("hold");
            hold_completions_briefly();
            break;
        default:
            /* The next GP job fills its heap and is resumed with a grown one. (A refused resume is
             * not injected: the driver ignores it and the job would wait in the kernel forever.) */
            note("gp stalls");
            model().set_gp_stalls(1 + (u32)pick(3));
            break;
        }
    }

    void op_image()
    {
        const int r = pick(10);
        if (r < 2 || images_.empty()) {
            if (images_.size() >= 6) return;
            vora_image *image = nullptr;
            const u16 w = (u16)(2 + pick(63)), h = (u16)(2 + pick(63));
            if (chance(70)) {
                vora_surface_specifier spec = color_spec(w, h);
                note("image");
                image = vora_image_create(1 + (u32)pick(3), VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
            } else {
                static const u32 yuv[] = {0x30F1, 0x30F2, 0x30F3, 0x30F4, 0x30F5, 0x30F6, 0x30F7, 0x30F8};
                vora_surface_specifier spec;
                _vora_surface_specifier_ex(&spec, (u16)(w & ~1u), (u16)(h & ~1u), 0, VORA_PIXEL_FORMAT_NONE,
                                           VK3_TEXEL_FORMAT_L_8, VORA_PIXEL_LAYOUT_LINEAR,
                                           VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
                                           VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
                note("yuv image");
                image = vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, yuv[pick(8)], ctx_);
            }
            if (nullptr != image) images_.push_back(image);
            return;
        }
        vora_image *image = images_[(size_t)pick((int)images_.size())];
        if (r < 6) {
            Session s;
            s.image = image;
            s.plane = (u16)pick(VORA_IMAGE_MAX_PLANES);
            s.level = (u16)pick((int)image->miplevels);
            s.x = pick(32);
            s.y = pick(32);
            s.w = 1 + pick(32);
            s.h = 1 + pick(32);
            const vora_image_access_mode modes[] = {VORA_IMAGE_ACCESS_READ_ONLY, VORA_IMAGE_ACCESS_WRITE_ONLY,
                                                    VORA_IMAGE_ACCESS_READ_WRITE};
            void *data = nullptr;
            note("image lock", image);
            if (VORA_IMAGE_ERR_NO_ERROR == vora_image_lock(image, modes[pick(3)], s.plane, s.level, s.x, s.y, s.w,
                                                           s.h, (vora_bool)chance(50), (vora_bool)chance(50), &s.id,
                                                           &data)) {
                EXPECT_NE(nullptr, data);
                sessions_.push_back(s);
            }
        } else if (r < 9) {
            note("image unlock");
            if (!sessions_.empty()) unlock_session((size_t)pick((int)sessions_.size()), chance(20));
        } else {
            for (size_t i = 0; i < images_.size(); i++) {
                if (images_[i] == image) {
                    note("image release", image);
                    release_image(i);
                    break;
                }
            }
        }
    }

    /* Completions wait a few milliseconds, so that work piles up behind them; a client that waits
     * for a frame meanwhile is released with them. */
    void hold_completions_briefly()
    {
        if (releaser_.joinable()) releaser_.join();
        model().hold_completions();
        const int ms = 1 + pick(15);
        releaser_ = std::thread([ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            model().release_completions();
        });
    }

    /* Like a finish on the client thread: the PP jobs flushed since the last one joined the
     * current sync handle, whose callback runs once they are all done. */
    void next_sync_handle()
    {
        if (nullptr != current_sync) {
            syncs_flushed_++;
            _vora_sync_handle_flush(current_sync);
        }
        current_sync = _vora_sync_handle_new(ctx_);
        if (nullptr != current_sync) _vora_sync_handle_cb_function_set(current_sync, sync_done, &syncs_done_);
    }
    static void sync_done(vora_base_ctx_handle, void *param) { ((std::atomic<int> *)param)->fetch_add(1); }

    void unlock_session(size_t i, bool larger)
    {
        const Session s = sessions_[i];
        sessions_.erase(sessions_.begin() + (long)i);
        (void)vora_image_unlock(s.image, s.plane, s.level, s.x, s.y, s.w + (larger ? 1 : 0), s.h, s.id);
    }

    /* Sessions closed, the image's surfaces and its creator's reference dropped; frames that still
     * read one of its surfaces keep that surface, and so the record, alive. */
    void release_image(size_t i)
    {
        vora_image *image = images_[i];
        for (size_t k = sessions_.size(); k > 0; k--)
            if (sessions_[k - 1].image == image) sessions_.erase(sessions_.begin() + (long)(k - 1));
        vora_image_unlock_all_sessions(image);
        images_.erase(images_.begin() + (long)i);
        vora_image_deref_surfaces(image);
        vora_image_deref(image);
    }

    void op_surface()
    {
        Surface &s = surfaces_[(size_t)pick((int)surfaces_.size())];
        if (chance(50) && owns_surfaces_) {
            /* Another user gives the surface fresh memory while frames still use the old. */
            vora_surface_deep_cow_descriptor desc;
            const bool deep = chance(50);
            _vora_surface_access_lock(s.s);
            note("surface cow", s.s);
            const vora_ds_resource_handle res = _vora_surface_clear_dependencies(s.s, deep ? &desc : nullptr);
            _vora_surface_access_unlock(s.s);
            if (nullptr != res && deep) {
                _vora_shared_mem_ref_owner_deref(desc.src_mem_ref);
                _vora_shared_mem_ref_owner_deref(desc.dest_mem_ref);
            }
        } else {
            /* Mapping does not wait for the GPU: the byte changes only when a write of this thread
             * to the surface is let through at once, so that no job reads or writes it meanwhile.
             * With shared surfaces the other client's frames may be rendering into it. */
            vora_ds_consumer_handle writer = owns_surfaces_ ? hold_for_writing(s.s) : nullptr;
            _vora_surface_access_lock(s.s);
            note("surface map", s.s);
            void *p = _vora_surface_map(s.s, VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE);
            if (nullptr != p && nullptr != writer) ((u8 *)p)[0] ^= 1;
            _vora_surface_unmap(s.s);
            _vora_surface_access_unlock(s.s);
            if (nullptr != writer) {
                vora_ds_consumer_release_all_connections(writer);
                vora_ds_consumer_free(writer);
            }
        }
    }

    /* A consumer holding the surface for writing, or null when the write would have to wait. */
    vora_ds_consumer_handle hold_for_writing(vora_surface *s)
    {
        static thread_local bool activated;
        activated = false;
        vora_ds_consumer_handle c =
            vora_ds_consumer_allocate(ctx_, nullptr, [](vora_base_ctx_handle, void *, vora_ds_error status) {
                activated = VORA_DS_OK == status;
            }, nullptr);
        if (nullptr == c) return nullptr;
        if (VORA_ERR_NO_ERROR == _vora_surface_ds_connect(c, s, VORA_DS_WRITE)) vora_ds_consumer_flush(c);
        if (activated) return c;
        vora_ds_consumer_release_all_connections(c);
        vora_ds_consumer_free(c);
        return nullptr;
    }

    std::mt19937 rng_;
    vora_base_ctx_handle ctx_;
    std::vector<Builder> builders_;
    std::vector<Surface> own_surfaces_;
    std::vector<Surface> &surfaces_;
    const bool owns_surfaces_;
    std::vector<vora_image *> images_;
    std::vector<Session> sessions_;
    Tokens deferred_{20000};
    Tokens complete_{4000};
    std::vector<size_t> deferred_added_;
    std::vector<size_t> complete_set_, complete_overwritten_, complete_pending_;
    std::thread releaser_;
    int syncs_flushed_ = 0;
    std::atomic<int> syncs_done_{0};
    const bool trace_ = nullptr != getenv("VORA_FRAMES_TRACE");
    int step_ = 0;
    u32 start_allocated_ = 0;
    bool finished_ = false;
};

} // namespace fb_random

#endif
