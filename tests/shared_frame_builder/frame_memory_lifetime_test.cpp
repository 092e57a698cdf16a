// The memory a frame writes outlives the surface it was attached to, copy on write or not.
#include "frame_builder_support.h"

namespace fb_test {
namespace {

class FrameMemoryLifetime : public FrameBuilderTest {};

/* An output dropped right after its swap: the frame must keep the memory its PP job writes until
 * it has finished, also when the flush's write met an unflushed reader and so copied the surface
 * on write. Otherwise that memory is handed out again while the GPU still writes it. */
TEST_F(FrameMemoryLifetime, DroppedOutputKeepsTheMemoryItsFrameWrites)
{
    for (const bool pending_reader : {false, true}) {
        SCOPED_TRACE(pending_reader ? "copied on write" : "written in place");
        const vora_surface_specifier spec = color_spec(32, 32);
        vora_surface *target = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
        ASSERT_NE(nullptr, target);
        vora_frame_builder *reader = builder(1);
        _vora_frame_builder_set_output(reader, 0, color(32, 32), VORA_OUTPUT_COLOR);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(reader));
        if (pending_reader) {
            ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(reader, target));
        }

        vora_frame_builder *writer = builder(1);
        _vora_frame_builder_set_output(writer, 0, target, VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_clear_value(writer, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, 0xFFFF);
        model().hold_completions();
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(writer));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(writer));
        const vora_addr written = _vora_mem_vora_addr_get(target->mem_ref->vora_memory, target->mem_offset);
        _vora_frame_builder_set_output(writer, 0, nullptr, 0);
        _vora_surface_deref(target);

        vora_surface *other = color(32, 32);
        std::vector<u32> pattern(32 * 32, 0x12345678u);
        _vora_mem_write(other->mem_ref->vora_memory, other->mem_offset, pattern.data(), 32 * 32 * 4);
        EXPECT_NE(written, _vora_mem_vora_addr_get(other->mem_ref->vora_memory, other->mem_offset));
        model().release_completions();
        _vora_frame_builder_wait_all(writer);
        std::vector<u32> after(32 * 32);
        _vora_mem_read(after.data(), other->mem_ref->vora_memory, other->mem_offset, 32 * 32 * 4);
        EXPECT_TRUE(pattern == after) << "the finished frame wrote into memory handed out again";
        _vora_frame_builder_reset(reader);
        free_builder(writer);
        free_builder(reader);
    }
}

} // namespace
} // namespace fb_test
