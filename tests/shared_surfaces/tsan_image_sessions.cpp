// Lock sessions of one image opened, closed and queried from several threads.
#include <atomic>
#include <thread>

#include "shared/vora_image.h"
#include "surfaces_support.h"

namespace {

using namespace surfaces_test;

TEST_F(SurfaceTest, SessionsFromSeveralThreads)
{
    vora_surface_specifier spec = linear_spec(64, 64, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_image *image = vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
    ASSERT_NE(nullptr, image);
    vora_surface *surface = image->pixel_buffer[0][0];
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};

    auto locker = [&](s32 x) {
        for (int i = 0; i < 300; i++) {
            s32 id = 0;
            void *data = nullptr;
            if (VORA_IMAGE_ERR_NO_ERROR == vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 0, x, 0, 4, 4,
                                                           VORA_TRUE, VORA_TRUE, &id, &data)) {
                opened++;
                (void)vora_image_unlock(image, 0, 0, x, 0, 4, 4, id); /* may have been closed meanwhile */
            }
        }
    };
    std::thread closer([&] {
        while (!stop) {
            vora_image_unlock_all_sessions(image);
            (void)vora_image_surface_is_mapped(image, surface);
        }
    });
    std::thread a(locker, 0);
    std::thread b(locker, 32);
    a.join();
    b.join();
    stop = true;
    closer.join();

    EXPECT_EQ(600, opened.load());
    EXPECT_EQ(0u, __vora_named_list_size(image->locklist));
    EXPECT_EQ(1u, refs(surface));
    vora_image_deref_surfaces(image);
    EXPECT_TRUE(vora_image_deref(image));
}

} // namespace
