// YUV images at the smallest and odd sizes, where chroma planes round down to
// nothing: every buffer that exists can be locked and written whole, every
// plane that reads shared memory finds enough of it, and the image goes away
// with all its memory.
#include <string.h>

#include "shared/vora_image.h"
#include "surfaces_support.h"

using namespace surfaces_test;

namespace {

class YuvSizes : public SurfaceTest {};

const u32 kCodes[] = {0x30F1, 0x30F8, 0x30F5, 0x30F6, 0x30F2, 0x30F3, 0x30F4, 0x30F7};

} // namespace

TEST_F(YuvSizes, EveryBufferLocksAndHoldsItsPlanes)
{
    for (u32 code : kCodes) {
        for (u16 w : {1, 2, 3, 5, 17}) {
            for (u16 h : {1, 2, 3, 9}) {
                for (u32 levels : {1u, 3u}) {
                    SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " " << w << "x" << h << " levels "
                                                    << levels);
                    vora_surface_specifier spec = texture_spec(w, h, VK3_TEXEL_FORMAT_L_8);
                    vora_image *image = vora_image_create(levels, VORA_SURFACE_FLAGS_NONE, &spec, code, ctx_);
                    ASSERT_NE(nullptr, image);
                    for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++) {
                        for (u32 l = 0; l < levels; l++) {
                            vora_surface *s = image->pixel_buffer[p][l];
                            if (s == nullptr) continue;
                            /* A plane that reads another's memory fits in it once that memory exists. */
                            if (s->mem_ref != nullptr) {
                                EXPECT_LE((u64)s->mem_offset + s->datasize, _vora_mem_size_get(s->mem_ref->vora_memory))
                                    << "plane " << p << " level " << l;
                            }
                            if (vora_image_get_buffer(image, p, l, VORA_TRUE) == nullptr) continue;
                            s32 session = -1;
                            void *data = nullptr;
                            ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR,
                                      vora_image_lock(image, VORA_IMAGE_ACCESS_WRITE_ONLY, (u16)p, (u16)l, 0, 0,
                                                      s->format.width, s->format.height, VORA_FALSE, VORA_FALSE,
                                                      &session, &data))
                                << "plane " << p << " level " << l;
                            ASSERT_NE(nullptr, data);
                            memset(data, 0x5A, s->datasize);
                            EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR,
                                      vora_image_unlock(image, (u16)p, (u16)l, 0, 0, s->format.width,
                                                        s->format.height, session));
                        }
                    }
                    vora_image_deref_surfaces(image);
                    EXPECT_TRUE(vora_image_deref(image));
                    EXPECT_EQ(0u, allocated());
                }
            }
        }
    }
}
