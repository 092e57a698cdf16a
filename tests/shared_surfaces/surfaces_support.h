// Shared set-up of the surface, image and tracking tests: a base context over
// the device model, specifier builders and a recorder of surface events.
#ifndef TESTS_SHARED_SURFACES_SUPPORT_H
#define TESTS_SHARED_SURFACES_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/vora_base_context.h"
#include "base/vora_mem.h"
#include "base/vora_mem_ref.h"
#include "shared/vora_surface.h"
#include "tests/support/vora_test_support.h"

namespace surfaces_test {

using vora_test::model;
using vora_test::ModelTest;
using vora_test::StdoutCapture;

// The texel format is derived from the pixel format, so a caller names only one of the two and
// they cannot disagree.
inline vora_surface_specifier linear_spec(u16 w, u16 h, vora_pixel_format pformat, u16 pitch = 0)
{
    vora_surface_specifier s;
    _vora_surface_specifier_ex(&s, w, h, pitch, pformat, _vora_pixel_to_texel_format(pformat),
                               VORA_PIXEL_LAYOUT_LINEAR, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
                               VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
    return s;
}

// Describes content by its texel format alone: the pixel format stays NONE, as for the L_8 images
// of the YUV tests.
inline vora_surface_specifier texture_spec(u16 w, u16 h, vk3_texel_format tformat, u16 pitch = 0)
{
    vora_surface_specifier s;
    _vora_surface_specifier_ex(&s, w, h, pitch, VORA_PIXEL_FORMAT_NONE, tformat, VORA_PIXEL_LAYOUT_LINEAR,
                               VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
                               VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
    return s;
}

// Counts holders of the memory block, while refs counts holders of the surface. The two move
// separately: after a copy on write the old block loses an owner though the surface keeps its
// references.
inline u32 owners(vora_shared_mem_ref *ref) { return _vora_sys_atomic_get(&ref->owners); }
inline u32 refs(vora_surface *s) { return _vora_sys_atomic_get(&s->ref_count); }

/* Every event raised on the surfaces it is registered with, in order. */
struct EventLog {
    struct Entry {
        vora_surface *surface;
        vora_surface_event event;
        // Kept as a bare address to compare; for the GPU events of a tracking list it is the
        // memory reference held by the entry.
        void *trigger;
    };
    std::vector<Entry> entries;

    // Static, so it can serve as a plain callback pointer; the log comes back through data, which
    // watch sets to this.
    static void record(vora_surface *surface, vora_surface_event event, void *trigger, void *data)
    {
        static_cast<EventLog *>(data)->entries.push_back({surface, event, trigger});
    }
    // Hands over this log's address, so the log must neither move nor go away while a watched
    // event can still be raised.
    void watch(vora_surface *s, vora_surface_event e) { _vora_surface_set_event_callback(s, e, record, this); }
    void watch_all(vora_surface *s)
    {
        for (int e = 0; e < VORA_SURFACE_EVENT_COUNT; e++) watch(s, (vora_surface_event)e);
    }
};

/* A base context over a fresh device model for each test. */
class SurfaceTest : public ModelTest {
protected:
    void SetUp() override
    {
        // In this style a death test runs the test binary again for its child instead of carrying
        // on in a bare fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ModelTest::SetUp();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
        // Taken once the context exists, so that whatever the context allocated for itself is part
        // of the baseline and not counted as a test's memory.
        base_allocated_ = _vora_base_common_mem_get_total_allocated_size();
    }
    void TearDown() override
    {
        // Compared before the context is destroyed, since the baseline includes its memory. A
        // derived fixture must drop its surfaces before it calls this.
        EXPECT_EQ(base_allocated_, _vora_base_common_mem_get_total_allocated_size()) << "GPU memory leaked";
        model().release_completions();
        _vora_base_context_destroy(ctx_);
        ModelTest::TearDown();
    }
    /* GPU memory allocated by the test itself. */
    u32 allocated() const { return _vora_base_common_mem_get_total_allocated_size() - base_allocated_; }

    vora_base_ctx_handle ctx_ = nullptr;
    u32 base_allocated_ = 0;
};

} // namespace surfaces_test

/* Internal checks print on standard output; death tests read standard error. */
#define EXPECT_CHECK_FAILS(statement, message_regex)                 \
    EXPECT_DEATH(                                                    \
        {                                                            \
            fflush(stdout);                                          \
            dup2(2, 1);                                              \
            statement;                                               \
        },                                                           \
        "ASSERT EXIT: In file: [^\n]*\n" message_regex)

#endif
