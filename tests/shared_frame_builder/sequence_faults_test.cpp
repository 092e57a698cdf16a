// Frame builder faults that the random operation sequences found, each reduced to its case.
#include "base/common/dependency_system/base_common_ds.h"
#include "frame_builder_support.h"

namespace fb_test {
namespace {

class SequenceFaults : public FrameBuilderTest {};

/* A swap copies its colour output on write with the old content to follow (write-dirty-bit
 * usage), then the copy on write of its depth output fails. The frame is reset with the failed
 * flush, and the old colour memory that the pending content copy holds must go with it. */
TEST_F(SequenceFaults, FailedCopyOnWriteOfALaterOutputReleasesThePendingContentCopy)
{
    vora_surface *colour = color(32, 32, VORA_PIXEL_FORMAT_R5G6B5);
    vora_surface *depth =
        surface(color_spec(32, 32, VORA_PIXEL_FORMAT_S8Z24, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    /* Another frame reads both surfaces and is not flushed yet. */
    vora_frame_builder *reader = builder(1);
    _vora_frame_builder_set_output(reader, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(reader));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(reader, colour));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(reader, depth));

    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, colour, VORA_OUTPUT_COLOR | VORA_OUTPUT_WRITE_DIRTY_BIT);
    _vora_frame_builder_set_output(fb, 1, depth, VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL);
    ASSERT_TRUE(fb->output_valid);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    const vora_shared_mem_ref *colour_mem = colour->mem_ref;
    const vora_shared_mem_ref *depth_mem = depth->mem_ref;
    /* The two copies each allocate one dependency resource: the second fails. */
    vora_ds_test::fail_allocation(2);
    EXPECT_NE(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    vora_ds_test::fail_allocation(0);
    EXPECT_NE(colour_mem, colour->mem_ref) << "the colour output was copied";
    EXPECT_EQ(depth_mem, depth->mem_ref) << "the depth output was not";
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
    EXPECT_EQ(FRAME_COW_REALLOC, current(fb)->cow_flavour);
    _vora_frame_builder_reset(reader);
    /* The fixture checks that every GPU memory block went. */
}

} // namespace
} // namespace fb_test
