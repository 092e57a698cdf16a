// Lock sessions of one image opened, closed and queried from several threads, and opened while
// another thread copies the image's surface on write.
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

/* A session opens while another thread copies the image's surface on write, which replaces the
 * surface's memory under its access lock and frees the old memory once nothing holds it: the
 * check whether the memory is in use reads the binding under that lock too. */
TEST_F(SurfaceTest, SessionsOpenWhileAnotherThreadCopiesTheSurfaceOnWrite)
{
    vora_surface_specifier spec = linear_spec(64, 64, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_image *image = vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
    ASSERT_NE(nullptr, image);
    vora_surface *surface = image->pixel_buffer[0][0];
    const int rounds = 400;
    std::thread copier([surface] {
        for (int i = 0; i < rounds; i++) {
            _vora_surface_access_lock(surface);
            EXPECT_NE(nullptr, _vora_surface_clear_dependencies(surface, nullptr));
            _vora_surface_access_unlock(surface);
        }
    });
    int opened = 0;
    for (int i = 0; i < rounds; i++) {
        s32 id = 0;
        void *data = nullptr;
        ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_WRITE, 0, 0, 0, 0, 64, 64,
                                                           VORA_FALSE, VORA_FALSE, &id, &data));
        opened++;
        EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock(image, 0, 0, 0, 0, 64, 64, id));
    }
    copier.join();
    EXPECT_EQ(rounds, opened);
    EXPECT_EQ(1u, refs(surface));
    vora_image_deref_surfaces(image);
    EXPECT_TRUE(vora_image_deref(image));
}

} // namespace
