// Seeded random operation sequences over surfaces, images and a surface tracking list: images of
// every kind are created, locked, unlocked and released while other holders keep their surfaces,
// surfaces are copied on write, mapped and tracked, and GPU memory allocations fail at random
// points. At the end every reference and every GPU memory block must be back and the tracked
// surfaces' start and done events must balance.
#ifndef TESTS_SHARED_SURFACES_SURFACE_SEQUENCE_SUPPORT_H
#define TESTS_SHARED_SURFACES_SURFACE_SEQUENCE_SUPPORT_H

#include <errno.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "shared/vora_image.h"
#include "shared/vora_surfacetracking.h"
#include "surfaces_support.h"

namespace surfaces_test {

/* Start and done events of one tracked surface. */
struct TrackEvents {
    // Reads and writes share one pair of counters: one read and one write that both end give
    // started 2 and done 2.
    std::atomic<int> started{0}, done{0};
    static void record(vora_surface *, vora_surface_event event, void *, void *data)
    {
        TrackEvents *e = (TrackEvents *)data;
        if (VORA_SURFACE_EVENT_GPU_READ == event || VORA_SURFACE_EVENT_GPU_WRITE == event) e->started++;
        if (VORA_SURFACE_EVENT_GPU_READ_DONE == event || VORA_SURFACE_EVENT_GPU_WRITE_DONE == event) e->done++;
    }
};

// After run(), finish() must be called: there is no destructor, and the lists hold surface and
// image references that are given back there. Steps whose create or lock call is refused are
// passed over without a test failure, since refusals are part of the sequence.
class SurfaceSequence {
public:
    /* With `shared`, the sequence also works on those surfaces, which others use at the same time. */
    SurfaceSequence(u32 seed, vora_base_ctx_handle ctx, std::vector<vora_surface *> *shared = nullptr)
        : rng_(seed), ctx_(ctx), shared_(shared)
    {
        tracking_ = _vora_surfacetracking_alloc();
        EXPECT_NE(nullptr, tracking_);
    }

    void run(int steps)
    {
        // pick(12) gives 0 to 11, and 11 goes to the default branch. Lock has two of the twelve
        // values, so it is tried twice as often as each other step.
        for (int i = 0; i < steps; i++) {
            switch (pick(12)) {
            case 0: create_surface(); break;
            case 1: create_image(); break;
            case 2:
            case 3: lock(); break;
            case 4: unlock(); break;
            case 5: copy_on_write(); break;
            case 6: track(); break;
            case 7: untrack(); break;
            case 8: hold_or_drop(); break;
            case 9: release_image(); break;
            case 10: map(); break;
            default:
                // The two coin flips are separate draws, so ENOMEM comes with a count of 1 about a
                // quarter of the time; the other pairs have error 0 or count 0. The setting stays
                // for later steps until another draw here or finish() replaces it.
                model().inject_errno(vora_sim::kRequestMmap, chance(50) ? ENOMEM : 0, chance(50) ? 1 : 0, pick(4));
                break;
            }
        }
    }

    /* Everything dropped; the caller checks the memory. */
    void finish()
    {
        // Clears an injection that the last steps may have left pending, so the teardown runs
        // without it.
        model().inject_errno(vora_sim::kRequestMmap, 0, 0);
        // track() may have added surfaces without a start and stop of their own; one last pair
        // runs before the list is freed.
        _vora_surfacetracking_start_track(tracking_);
        _vora_surfacetracking_stop_track(tracking_);
        _vora_surfacetracking_free(tracking_);
        // Compared after the tracking list is freed. The counters themselves stay in events_,
        // because the surfaces in own_ still have callbacks pointing at them.
        for (auto &e : events_) EXPECT_EQ(e->started.load(), e->done.load()) << "tracked events";
        while (!sessions_.empty()) unlock_at(0);
        while (!images_.empty()) release_at(0);
        for (vora_surface *s : held_) _vora_surface_deref(s);
        held_.clear();
        for (vora_surface *s : own_) {
            // The tracking list, the images and the extra holders are gone by now, so just the
            // reference from create_surface() may be left. Read before the deref, which can free
            // the surface.
            EXPECT_EQ(1u, refs(s)) << "surface reference count";
            _vora_surface_deref(s);
        }
        own_.clear();
    }

private:
    // The arguments of one successful lock, kept so that the unlock can repeat them. It holds a
    // plain image pointer and no reference, so sessions must leave the list before their image is
    // released.
    struct Session {
        vora_image *image;
        u16 plane, level;
        s32 x, y, w, h, id;
    };

    // Gives 0 to n - 1. n must be above zero, or this divides by zero; callers therefore check for
    // an empty list first.
    int pick(int n) { return (int)(rng_() % (u32)n); }
    bool chance(int percent) { return pick(100) < percent; }

    vora_surface *any_surface()
    {
        // Built anew for each call, because images come and go. A surface found in several places
        // is listed once for each and so is picked more often. The result is borrowed: a caller
        // that wants to keep it must add a reference, as hold_or_drop() does.
        std::vector<vora_surface *> all(own_);
        if (nullptr != shared_) all.insert(all.end(), shared_->begin(), shared_->end());
        for (vora_image *image : images_)
            for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++)
                for (u32 l = 0; l < image->miplevels; l++)
                    if (nullptr != image->pixel_buffer[p][l]) all.push_back(image->pixel_buffer[p][l]);
        return all.empty() ? nullptr : all[(size_t)pick((int)all.size())];
    }

    /* Read under the access lock: another thread may be copying the surface on write. */
    static bool has_memory(vora_surface *s)
    {
        _vora_surface_access_lock(s);
        const bool has = nullptr != s->mem_ref;
        _vora_surface_access_unlock(s);
        return has;
    }

    void create_surface()
    {
        if (own_.size() >= 12) return;
        static const vora_pixel_format formats[] = {VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_FORMAT_R5G6B5,
                                                     VORA_PIXEL_FORMAT_A4R4G4B4};
        // Sizes run from 0 to 69. A width or height of 0 gives a surface without memory, which is
        // why the steps that map, move or track check has_memory() first.
        vora_surface_specifier spec = linear_spec((u16)pick(70), (u16)pick(70), formats[pick(3)]);
        const bool tracked = chance(50);
        vora_surface *s = _vora_surface_alloc(tracked ? VORA_SURFACE_FLAG_TRACK_SURFACE : VORA_SURFACE_FLAGS_NONE,
                                              &spec, (u32)pick(3) * 64u, ctx_);
        if (nullptr == s) return;
        if (tracked) {
            // The callback keeps the raw address. Growth of events_ moves the unique_ptrs but not
            // the objects they point to, so the address stays valid.
            events_.emplace_back(new TrackEvents);
            for (vora_surface_event e : {VORA_SURFACE_EVENT_GPU_READ, VORA_SURFACE_EVENT_GPU_READ_DONE,
                                         VORA_SURFACE_EVENT_GPU_WRITE, VORA_SURFACE_EVENT_GPU_WRITE_DONE})
                _vora_surface_set_event_callback(s, e, TrackEvents::record, events_.back().get());
        }
        own_.push_back(s);
    }

    void create_image()
    {
        if (images_.size() >= 6) return;
        vora_image *image = nullptr;
        const u32 w = 1 + (u32)pick(64), h = 1 + (u32)pick(64);
        switch (pick(5)) {
        case 0: {
            vora_surface_specifier spec = linear_spec((u16)w, (u16)h, VORA_PIXEL_FORMAT_A8R8G8B8);
            image = vora_image_create(1 + (u32)pick(4), VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
            break;
        }
        case 1: {
            static const u32 yuv[] = {0x30F1, 0x30F2, 0x30F3, 0x30F4, 0x30F5, 0x30F6, 0x30F7, 0x30F8};
            // Rounds both sizes down to even numbers: 37 becomes 36, and 1 becomes 0.
            vora_surface_specifier spec = texture_spec((u16)(w & ~1u), (u16)(h & ~1u), VK3_TEXEL_FORMAT_L_8);
            image = vora_image_create(1 + (u32)pick(2), VORA_SURFACE_FLAGS_NONE, &spec, yuv[pick(8)], ctx_);
            break;
        }
        case 2: {
            vora_surface_specifier spec = linear_spec(0, 0, VORA_PIXEL_FORMAT_R5G6B5);
            image = vora_image_create_from_external_memory(w, h, VORA_SURFACE_FLAGS_NONE, &spec, nullptr,
                                                           VORA_IMAGE_CPU_MEM, ctx_);
            break;
        }
        case 3: {
            /* The image takes the block over when it succeeds. */
            vora_surface_specifier spec = linear_spec(0, 0, VORA_PIXEL_FORMAT_A8R8G8B8);
            // Four bytes a pixel, with or without 64 spare bytes: 10 x 10 asks for 400 or 464.
            vora_mem_handle block = _vora_mem_alloc(ctx_, w * h * 4u + (u32)pick(2) * 64u, 64, 0x3F);
            if (nullptr == block) return;
            // With DONT_MOVE set, copy_on_write() passes over the surfaces of this image.
            image = vora_image_create_from_external_memory(w, h, VORA_SURFACE_FLAG_DONT_MOVE, &spec, block,
                                                           VORA_IMAGE_VORA_MEM, ctx_);
            if (nullptr == image) _vora_mem_free(block);
            break;
        }
        default: {
            /* The image takes the creator's surface reference. A surface serves one image at a
             * time: its destroy slot holds the one image reference it keeps. */
            if (own_.empty()) return;
            vora_surface *s = own_[(size_t)pick((int)own_.size())];
            if (nullptr != s->eventfunc[VORA_SURFACE_EVENT_DESTROY]) return;
            // This extra reference is the one the image takes, so the creator's entry in own_
            // keeps its own. If no image comes back, it is dropped again and the count is as
            // before.
            _vora_surface_addref(s);
            image = vora_image_create_from_surface(s, ctx_);
            if (nullptr == image) _vora_surface_deref(s);
            break;
        }
        }
        if (nullptr != image) images_.push_back(image);
    }

    void lock()
    {
        if (images_.empty()) return;
        Session s;
        s.image = images_[(size_t)pick((int)images_.size())];
        s.plane = (u16)pick(VORA_IMAGE_MAX_PLANES);
        s.level = (u16)pick((int)s.image->miplevels);
        // x and y run from -4 to 35, w and h from 0 to 39, so rectangles can be empty or start
        // outside the image. The plane may have no buffer either.
        s.x = pick(40) - 4;
        s.y = pick(40) - 4;
        s.w = pick(40);
        s.h = pick(40);
        static const vora_image_access_mode modes[] = {VORA_IMAGE_ACCESS_READ_ONLY, VORA_IMAGE_ACCESS_WRITE_ONLY,
                                                       VORA_IMAGE_ACCESS_READ_WRITE};
        void *data = nullptr;
        // A refused lock leaves no session behind, so nothing has to be unlocked for it.
        if (VORA_IMAGE_ERR_NO_ERROR == vora_image_lock(s.image, modes[pick(3)], s.plane, s.level, s.x, s.y, s.w, s.h,
                                                       (vora_bool)chance(50), (vora_bool)chance(50), &s.id, &data)) {
            EXPECT_NE(nullptr, data);
            vora_surface *surface = vora_image_get_buffer(s.image, s.plane, s.level, VORA_TRUE);
            EXPECT_TRUE(vora_image_surface_is_mapped(s.image, surface));
            sessions_.push_back(s);
        }
    }

    void unlock_at(size_t i)
    {
        const Session s = sessions_[i];
        // The session is forgotten even if the unlock is refused, which may happen when, one time
        // in five, the width passed is one too large. What then stays open is closed by
        // vora_image_unlock_all_sessions() when the image is released.
        sessions_.erase(sessions_.begin() + (long)i);
        (void)vora_image_unlock(s.image, s.plane, s.level, s.x, s.y, s.w + (chance(20) ? 1 : 0), s.h, s.id);
    }

    void unlock()
    {
        if (!sessions_.empty()) unlock_at((size_t)pick((int)sessions_.size()));
    }

    /* The image's creator lets go; holders and tracking keep its surfaces (and so the record). */
    void release_at(size_t i)
    {
        vora_image *image = images_[i];
        images_.erase(images_.begin() + (long)i);
        // Goes from the back, so an erase shifts just the entries already looked at. A session
        // left here would point to a released image.
        for (size_t k = sessions_.size(); k > 0; k--)
            if (sessions_[k - 1].image == image) sessions_.erase(sessions_.begin() + (long)(k - 1));
        // Sessions are closed first, while the image still has its surfaces; the image's own
        // reference goes last.
        vora_image_unlock_all_sessions(image);
        vora_image_deref_surfaces(image);
        vora_image_deref(image);
    }

    void release_image()
    {
        if (!images_.empty()) release_at((size_t)pick((int)images_.size()));
    }

    void copy_on_write()
    {
        vora_surface *s = any_surface();
        // Moving a DONT_MOVE surface ends the process, so those are filtered out here, as are
        // surfaces without memory.
        if (nullptr == s || 0u != (s->flags & VORA_SURFACE_FLAG_DONT_MOVE) || !has_memory(s)) return;
        vora_surface_deep_cow_descriptor desc;
        const bool deep = chance(50);
        _vora_surface_access_lock(s);
        const vora_ds_resource_handle res = _vora_surface_clear_dependencies(s, deep ? &desc : nullptr);
        _vora_surface_access_unlock(s);
        // After a deep move the descriptor owns one reference to the old memory and one to the
        // new. No contents are copied here, so both are simply dropped. With a null result desc
        // was not filled in and must not be read.
        if (nullptr != res && deep) {
            _vora_shared_mem_ref_owner_deref(desc.src_mem_ref);
            _vora_shared_mem_ref_owner_deref(desc.dest_mem_ref);
        }
    }

    void map()
    {
        vora_surface *s = any_surface();
        if (nullptr == s || !has_memory(s)) return;
        _vora_surface_access_lock(s);
        void *p = _vora_surface_map(s, VORA_MEM_PTR_READABLE);
        EXPECT_NE(nullptr, p);
        _vora_surface_unmap(s);
        _vora_surface_access_unlock(s);
    }

    void track()
    {
        vora_surface *s = any_surface();
        if (nullptr == s || !has_memory(s)) return;
        (void)_vora_surfacetracking_add(tracking_, s, 1u + (u32)pick(3));
        // In the other 70 percent the surface stays listed until a later pair or an untrack()
        // step, so one pass can cover several surfaces.
        if (chance(30)) {
            _vora_surfacetracking_start_track(tracking_);
            _vora_surfacetracking_stop_track(tracking_);
        }
    }

    void untrack() { _vora_surfacetracking_reset(tracking_, 1u + (u32)pick(3)); }

    /* Another holder (a frame, a texture) takes or drops a surface reference. */
    void hold_or_drop()
    {
        if (!held_.empty() && chance(50)) {
            const size_t i = (size_t)pick((int)held_.size());
            _vora_surface_deref(held_[i]);
            held_.erase(held_.begin() + (long)i);
            return;
        }
        vora_surface *s = any_surface();
        if (nullptr == s) return;
        // The same surface may be held several times, with one reference for each entry.
        _vora_surface_addref(s);
        held_.push_back(s);
    }

    std::mt19937 rng_;
    vora_base_ctx_handle ctx_;
    // Borrowed from the caller, null if there is none. The vector is read without a lock, so it
    // must not change while sequences run.
    std::vector<vora_surface *> *shared_;
    vora_surfacetracking *tracking_ = nullptr;
    std::vector<vora_surface *> own_, held_;
    std::vector<vora_image *> images_;
    std::vector<Session> sessions_;
    std::vector<std::unique_ptr<TrackEvents>> events_;
};

} // namespace surfaces_test

#endif
