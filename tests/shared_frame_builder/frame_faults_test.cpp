// Frame builder cases that used to go wrong: output sets with empty slots.
#include "frame_builder_support.h"

namespace fb_test {
namespace {

class FrameFaults : public FrameBuilderTest {
protected:
    vora_surface *blocked(u16 w, u16 h)
    {
        return surface(color_spec(w, h, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    }
};

/* An empty block-interleaved output makes the set inconsistent whether it comes before or after
 * the first sized one: a set taken as valid was flushed into a surface without memory. */
TEST_F(FrameFaults, EmptyOutputSlotInvalidatesTheSetInAnyOrder)
{
    struct Case {
        u16 w0, h0, w1, h1;
    } cases[] = {{64, 0, 64, 32}, {0, 32, 64, 32}, {0, 0, 64, 32}, {64, 32, 64, 0}, {64, 32, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " then " << c.w1 << "x" << c.h1);
        vora_frame_builder *fb = builder();
        _vora_frame_builder_set_output(fb, 0, blocked(c.w0, c.h0), VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_output(fb, 1, blocked(c.w1, c.h1), VORA_OUTPUT_COLOR);
        EXPECT_FALSE(fb->output_valid);
        EXPECT_EQ(0u, _vora_frame_builder_get_width(fb));
        EXPECT_EQ(0u, _vora_frame_builder_get_height(fb));
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        EXPECT_TRUE(pp_jobs().empty());
    }
}

} // namespace
} // namespace fb_test
