// Shared set-up of the frame builder tests: a base context over the device model with its PP
// and PLBU models installed, output surfaces and access to the jobs the model received.
#ifndef TESTS_SHARED_FRAME_BUILDER_SUPPORT_H
#define TESTS_SHARED_FRAME_BUILDER_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "base/arch/arch_011_udd/base_arch_pp.h"
#include "base/vora_uku_records.h"
#include "base/vora_base_context.h"
#include "shared/vora_frame_builder.h"
#include "sim/plbu/plbu.h"
#include "sim/pp/pp_job.h"
#include "tests/support/vora_test_support.h"

namespace fb_test {

using vora_test::model;

inline vora_surface_specifier color_spec(u16 w, u16 h, vora_pixel_format f = VORA_PIXEL_FORMAT_A8R8G8B8,
                                         vora_pixel_layout layout = VORA_PIXEL_LAYOUT_LINEAR)
{
    vora_surface_specifier s;
    _vora_surface_specifier_ex(&s, w, h, 0, f, _vora_pixel_to_texel_format(f), layout,
                               layout == VORA_PIXEL_LAYOUT_LINEAR ? VK3_TEXTURE_ADDRESSING_MODE_LINEAR
                                                                  : VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED,
                               VORA_FALSE, VORA_FALSE, VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE,
                               VORA_FALSE);
    return s;
}

/* The start records of the jobs the model received, in order. */
template <class Record> std::vector<Record> started(u32 code)
{
    std::vector<Record> out;
    for (const auto &r : model().log())
        if (r.code == code && r.error == 0) out.push_back(r.in_as<Record>());
    return out;
}
inline std::vector<_vora_uk_pp_start_job_s> pp_jobs() { return started<_vora_uk_pp_start_job_s>(VORA_IOC_PP_START_JOB); }
inline std::vector<_vora_uk_gp_start_job_s> gp_jobs() { return started<_vora_uk_gp_start_job_s>(VORA_IOC_GP2_START_JOB); }

/* A base context over a fresh model whose PP and PLBU models run the jobs. */
class FrameBuilderTest : public vora_test::ModelTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ModelTest::SetUp();
        configure();
        vora_sim::pp::install_pp_model();
        vora_sim::plbu::install_plbu_model();
        _vora_base_arch_pp_debug_forget_num_cores();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
        start_allocated_ = _vora_base_common_mem_get_total_allocated_size();
    }
    void TearDown() override
    {
        model().release_completions();
        for (vora_frame_builder *fb : builders_) _vora_frame_builder_free(fb);
        for (vora_surface *s : surfaces_) _vora_surface_deref(s);
        EXPECT_EQ(start_allocated_, _vora_base_common_mem_get_total_allocated_size()) << "GPU memory leaked";
        _vora_base_context_destroy(ctx_);
        _vora_base_arch_pp_debug_forget_num_cores();
        ModelTest::TearDown();
    }
    /* Runs before the context is created: a test fixture may reconfigure the model. */
    virtual void configure() {}

    vora_surface *surface(const vora_surface_specifier &spec)
    {
        vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
        EXPECT_NE(nullptr, s);
        if (s != nullptr) surfaces_.push_back(s);
        return s;
    }
    vora_surface *color(u16 w, u16 h, vora_pixel_format f = VORA_PIXEL_FORMAT_A8R8G8B8)
    {
        return surface(color_spec(w, h, f));
    }
    /* A frame builder freed by the fixture. */
    vora_frame_builder *builder(u32 swap_count = 1, u32 props = VORA_FRAME_BUILDER_PROPS_NONE,
                                vora_frame_builder_type type = VORA_FRAME_BUILDER_TYPE_GLES_FRAMEBUFFER_OBJECT)
    {
        vora_frame_builder *fb =
            _vora_frame_builder_alloc(type, ctx_, swap_count, (vora_frame_builder_properties)props, nullptr);
        EXPECT_NE(nullptr, fb);
        if (fb != nullptr) builders_.push_back(fb);
        return fb;
    }
    /* Frees a builder of this fixture now. */
    void free_builder(vora_frame_builder *fb)
    {
        for (auto it = builders_.begin(); it != builders_.end(); ++it) {
            if (*it == fb) {
                builders_.erase(it);
                break;
            }
        }
        _vora_frame_builder_free(fb);
    }
    static vora_internal_frame *current(vora_frame_builder *fb) { return fb->iframes[fb->iframe_current]; }

    vora_base_ctx_handle ctx_ = nullptr;
    u32 start_allocated_ = 0;
    std::vector<vora_frame_builder *> builders_;
    std::vector<vora_surface *> surfaces_;
};

} // namespace fb_test

/* Internal checks print on standard output; death tests read standard error. */
#define EXPECT_CHECK_FAILS(statement, message_regex) \
    EXPECT_DEATH(                                    \
        {                                            \
            fflush(stdout);                          \
            dup2(2, 1);                              \
            statement;                               \
        },                                           \
        message_regex)

#endif
