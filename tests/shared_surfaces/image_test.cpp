// Images: YUV planes and aliasing, mip levels, references, creation over
// memory, lock sessions and the shared-use lock flag.
#include "shared/vora_image.h"
#include "surfaces_support.h"

namespace {

using namespace surfaces_test;

// Fixture for the image tests. Images passed to keep() are released in TearDown, before the base
// fixture is torn down. A test that drops an image's references itself must leave the image out of
// images_ or clear the list first, or the same references would be dropped twice.
class ImageTest : public SurfaceTest {
protected:
    void TearDown() override
    {
        // The order follows who holds what: a lock session holds a reference on its surface, a
        // surface holds one on its image, and the creator holds the last. Sessions close first,
        // then the image's surfaces go, then the creator's reference.
        for (vora_image *image : images_) {
            vora_image_unlock_all_sessions(image);
            vora_image_deref_surfaces(image);
            vora_image_deref(image);
        }
        SurfaceTest::TearDown();
    }
    // Registers an image for release and hands the same pointer back, so a create call can be
    // wrapped in place. A null result is not registered but still returned, which lets the caller
    // assert on it.
    vora_image *keep(vora_image *image)
    {
        if (image) images_.push_back(image);
        return image;
    }
    /* An ordinary A8R8G8B8 image of one level. */
    vora_image *rgba_image(u16 w, u16 h, u32 levels = 1)
    {
        // levels is the length of the mip chain, and the size given is that of level 0. The YUV
        // code 0 passed below asks for an ordinary image with a single plane.
        vora_surface_specifier spec = linear_spec(w, h, VORA_PIXEL_FORMAT_A8R8G8B8);
        return keep(vora_image_create(levels, VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_));
    }

    // Images whose creator's reference is still to be dropped by TearDown.
    std::vector<vora_image *> images_;
};

// Checks which planes own memory and which only read another plane's. Planes 1, 2 and 3 describe
// the same chroma block, and plane 3 is the one that brings it.
TEST_F(ImageTest, YuvPlanesShareTheInterleavedChromaPlane)
{
    vora_surface_specifier spec = texture_spec(64, 32, VK3_TEXEL_FORMAT_L_8);
    vora_image *image = keep(vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, 0x30F2, ctx_));
    ASSERT_NE(nullptr, image);
    ASSERT_EQ(vora_image_get_yuv_info(0x30F2), image->yuv_info);
    EXPECT_EQ(5u, _vora_sys_atomic_get(&image->references)); /* creator + 4 surfaces */

    struct Plane {
        u16 w, h;
        vk3_texel_format format;
        vora_bool reverse;
    };
    // Expected view of planes 0 to 3. Chroma is half the luma size both ways, 64x32 giving 32x16,
    // and plane 2 differs from plane 1 only in its reversed component order.
    const Plane planes[] = {{64, 32, VK3_TEXEL_FORMAT_L_8, VORA_FALSE},
                            {32, 16, VK3_TEXEL_FORMAT_AL_88, VORA_FALSE},
                            {32, 16, VK3_TEXEL_FORMAT_AL_88, VORA_TRUE},
                            {32, 16, VK3_TEXEL_FORMAT_AL_88, VORA_FALSE}};
    for (u32 p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        // With VORA_FALSE as the last argument, planes that borrow another plane's memory are
        // returned too; the VORA_TRUE calls further down return only the planes that own theirs.
        vora_surface *s = vora_image_get_buffer(image, p, 0, VORA_FALSE);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(planes[p].w, s->format.width);
        EXPECT_EQ(planes[p].h, s->format.height);
        EXPECT_EQ(planes[p].format, s->format.texel_format);
        EXPECT_EQ(planes[p].reverse, s->format.reverse_order);
        ASSERT_NE(nullptr, s->mem_ref);
    }
    // Plane 4 is a valid index that this format leaves empty, so the answer is null.
    EXPECT_EQ(nullptr, vora_image_get_buffer(image, 4, 0, VORA_FALSE));

    vora_surface *luma = image->pixel_buffer[0][0];
    vora_surface *chroma = image->pixel_buffer[3][0];
    EXPECT_NE(luma->mem_ref, chroma->mem_ref);
    EXPECT_EQ(chroma->mem_ref, image->pixel_buffer[1][0]->mem_ref);
    EXPECT_EQ(chroma->mem_ref, image->pixel_buffer[2][0]->mem_ref);
    // One owner reference for each of planes 1, 2 and 3, so the block lives until the last of them
    // lets go.
    EXPECT_EQ(3u, owners(chroma->mem_ref));
    EXPECT_EQ(64u, chroma->format.pitch); /* pitch scale 0: the minimum pitch */
    EXPECT_EQ(0x31u, _vora_base_common_mem_usage_get(luma->mem_ref->vora_memory));
    // Luma takes 64 x 32 = 2048 bytes and chroma 64 x 16 = 1024. A plane that wrongly got memory
    // of its own would raise the sum.
    EXPECT_EQ(2048u + 1024u, allocated()); /* only planes 0 and 3 have memory of their own */

    EXPECT_EQ(luma, vora_image_get_buffer(image, 0, 0, VORA_TRUE));
    EXPECT_EQ(nullptr, vora_image_get_buffer(image, 1, 0, VORA_TRUE));
    EXPECT_EQ(nullptr, vora_image_get_buffer(image, 2, 0, VORA_TRUE));
    EXPECT_EQ(chroma, vora_image_get_buffer(image, 3, 0, VORA_TRUE));
    /* The caller's specifier carries the last plane's format. */
    EXPECT_EQ(VK3_TEXEL_FORMAT_NO_TEXTURE, spec.texel_format);
}

/* The caller's pitch reaches every plane (scaled for YUV formats): one below the row of any plane
 * refuses the image and leaves nothing behind. */
TEST_F(ImageTest, PitchBelowAPlaneRowRefusesTheImage)
{
    // yuv_format 0 stands for an ordinary image, and message is the text expected in the output,
    // with the pitch as it is after scaling.
    struct Case {
        const char *name;
        vora_surface_specifier spec;
        u32 yuv_format;
        const char *message;
    };
    // The ordinary row is 64 x 4 = 256 bytes. The second case is a single byte short. In the last,
    // the caller's 48 is doubled to 96 for a row of 64 x 2 = 128 bytes, so the message names 96
    // and not 48.
    const Case cases[] = {
        {"ordinary", linear_spec(64, 16, VORA_PIXEL_FORMAT_A8R8G8B8, 64), 0, "Pitch 64 is shorter than a row of 256 bytes"},
        {"three planes", texture_spec(64, 32, VK3_TEXEL_FORMAT_L_8, 63), 0x30F1, "Pitch 63 is shorter than a row of 64 bytes"},
        {"interleaved", texture_spec(64, 32, VK3_TEXEL_FORMAT_L_8, 48), 0x30F4, "Pitch 96 is shorter than a row of 128 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Creation takes a pointer to the specifier and writes plane formats into it, so each case
        // works on a copy.
        vora_surface_specifier spec = c.spec;
        StdoutCapture out;
        EXPECT_EQ(nullptr, vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, c.yuv_format, ctx_));
        const std::string text = out.finish();
        EXPECT_NE(std::string::npos, text.find(c.message)) << text;
        // No earlier image is alive in this test, so the total must be exactly zero; planes made
        // before the refused one must have been undone.
        EXPECT_EQ(0u, allocated());
    }
    /* A pitch of one luma row fits every plane. */
    vora_surface_specifier spec = texture_spec(64, 32, VK3_TEXEL_FORMAT_L_8, 64);
    // The limit itself is accepted: 64 doubles to 128 bytes, just the length of the longest row.
    EXPECT_NE(nullptr, keep(vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, 0x30F4, ctx_)));
}

TEST_F(ImageTest, YuvTableLookups)
{
    for (u32 code : {0x30F1u, 0x30F2u, 0x30F3u, 0x30F4u, 0x30F5u, 0x30F6u, 0x30F7u, 0x30F8u}) {
        ASSERT_NE(nullptr, vora_image_get_yuv_info(code));
        EXPECT_EQ(code, vora_image_get_yuv_info(code)->format);
        EXPECT_TRUE(vora_image_supported_yuv_format(code));
    }
    // One past the last code in the table.
    EXPECT_FALSE(vora_image_supported_yuv_format(0x30F9));
    EXPECT_EQ(nullptr, vora_image_get_yuv_info(0));
    const yuv_format_info *packed = vora_image_get_yuv_info(0x30F4);
    EXPECT_EQ(1u, packed->planes_count);
    // Alias values are plane indices: plane 1 reads the memory of plane 4, and plane 4 names no
    // alias below, so it is the owner although planes_count is 1.
    EXPECT_EQ(4u, packed->plane[1].plane_alias);
    EXPECT_TRUE(packed->plane[1].red_blue_swap);
    EXPECT_FALSE(packed->plane[3].active);
    EXPECT_EQ(VORA_IMAGE_NO_PLANE_ALIAS, packed->plane[4].plane_alias);
    EXPECT_EQ(0.0f, packed->plane[4].pitch_scale);
}

TEST_F(ImageTest, MipLevelsHalveDownToOne)
{
    vora_image *image = rgba_image(20, 5, 4);
    ASSERT_NE(nullptr, image);
    // Each side is halved with the remainder dropped and never goes below 1: the height runs 5, 2,
    // 1 and then stays at 1, while the width runs 20, 10, 5, 2.
    const u16 expected[4][2] = {{20, 5}, {10, 2}, {5, 1}, {2, 1}};
    for (u32 level = 0; level < 4; level++) {
        SCOPED_TRACE(level);
        u16 w = 0, h = 0;
        ASSERT_TRUE(vora_image_get_buffer_size(image, 0, level, &w, &h));
        EXPECT_EQ(expected[level][0], w);
        EXPECT_EQ(expected[level][1], h);
        // VORA_TRUE finds all four levels because each level of an ordinary image has memory of
        // its own.
        vora_surface *s = vora_image_get_buffer(image, 0, level, VORA_TRUE);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(w, s->format.width);
        EXPECT_NE(nullptr, s->mem_ref);
    }
    u16 w = 0, h = 0;
    // An ordinary image has only plane 0, so a size query for plane 1 reports failure through its
    // return value.
    EXPECT_FALSE(vora_image_get_buffer_size(image, 1, 0, &w, &h));
    EXPECT_EQ(nullptr, vora_image_get_buffer(image, 0, 4, VORA_FALSE)); /* beyond its levels */
}

TEST_F(ImageTest, OrdinaryImageReferencesAndRelease)
{
    vora_image *image = rgba_image(8, 8, 3);
    ASSERT_NE(nullptr, image);
    // The creator's reference plus one for each of the three levels.
    EXPECT_EQ(4u, _vora_sys_atomic_get(&image->references));
    EXPECT_EQ(VORA_IMAGE_CREATED_IMPLICIT, image->creation_mode);
    for (u32 p = 1; p < VORA_IMAGE_MAX_PLANES; p++)
        for (u32 level = 0; level < VORA_IMAGE_MAX_MIPLEVELS; level++) EXPECT_EQ(nullptr, image->pixel_buffer[p][level]);

    /* A surface held elsewhere keeps the image until it goes. */
    vora_surface *held = image->pixel_buffer[0][1];
    _vora_surface_addref(held);
    // From here the test drops the references itself, so TearDown must not see the image.
    images_.clear();
    vora_image_deref_surfaces(image);
    // Levels 0 and 2 were freed and gave back their image references, 4 - 2 = 2. The creator's and
    // that of the held level 1 are left.
    EXPECT_EQ(2u, _vora_sys_atomic_get(&image->references));
    // False means that the image was not freed by this call, since the held surface still counts.
    EXPECT_FALSE(vora_image_deref(image));
    _vora_surface_deref(held); /* releases the image */
}

TEST_F(ImageTest, BadMipLevelCountsAndBufferIndices)
{
    vora_surface_specifier spec = linear_spec(8, 8, VORA_PIXEL_FORMAT_A8R8G8B8);
    // The counts just outside the accepted range of 1 to 12.
    for (u32 levels : {0u, 13u}) {
        SCOPED_TRACE(levels);
        StdoutCapture out;
        EXPECT_EQ(nullptr, vora_image_create(levels, VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_));
        EXPECT_NE(std::string::npos, out.finish().find("ERROR: "));
    }
    // The level count is not tied to the size: an 8x8 image is down to 1x1 at level 3 and may
    // still be given 12 levels.
    vora_image *image = keep(vora_image_create(12, VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_));
    ASSERT_NE(nullptr, image);
    EXPECT_NE(nullptr, vora_image_get_buffer(image, 0, 11, VORA_TRUE));

    StdoutCapture out;
    // The first index past the end for planes and then for levels. Both return null and print a
    // message, and one capture collects the two.
    EXPECT_EQ(nullptr, vora_image_get_buffer(image, 5, 0, VORA_FALSE));
    EXPECT_EQ(nullptr, vora_image_get_buffer(image, 0, 12, VORA_FALSE));
    const std::string text = out.finish();
    EXPECT_NE(std::string::npos, text.find("plane index above 5"));
    EXPECT_NE(std::string::npos, text.find("mipmap level above 12"));
}

TEST_F(ImageTest, CreationOverMemory)
{
    /* CPU memory: the pitch is rounded up to 8 bytes, the surface gets its own memory. */
    vora_surface_specifier spec = linear_spec(0, 0, VORA_PIXEL_FORMAT_R5G6B5);
    // Width and height come from the arguments, so the specifier can leave them 0. A row is 10 x 2
    // = 20 bytes, which rounds up to the pitch of 24 checked below.
    vora_image *cpu = keep(
        vora_image_create_from_external_memory(10, 10, VORA_SURFACE_FLAGS_NONE, &spec, nullptr, VORA_IMAGE_CPU_MEM, ctx_));
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(VORA_IMAGE_CREATED_FROM_EXTMEM, cpu->creation_mode);
    EXPECT_EQ(24u, cpu->pixel_buffer[0][0]->format.pitch);
    EXPECT_NE(nullptr, cpu->pixel_buffer[0][0]->mem_ref);
    EXPECT_EQ(2u, _vora_sys_atomic_get(&cpu->references));

    /* A GPU block becomes the image's (freed with it). */
    vora_mem_handle block = _vora_mem_alloc(ctx_, 1024, 64, 0x3F);
    ASSERT_NE(nullptr, block);
    vora_surface_specifier argb = linear_spec(0, 0, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_image *gpu = keep(vora_image_create_from_external_memory(16, 4, VORA_SURFACE_FLAG_DONT_MOVE, &argb, block,
                                                                  VORA_IMAGE_VORA_MEM, ctx_));
    ASSERT_NE(nullptr, gpu);
    // The surface wraps the very handle that was passed in, with no copy. From here on the test
    // must not free the block.
    EXPECT_EQ(block, gpu->pixel_buffer[0][0]->mem_ref->vora_memory);
    EXPECT_EQ(64u, gpu->pixel_buffer[0][0]->format.pitch);

    /* A block too small for the image stays the caller's. */
    vora_mem_handle small = _vora_mem_alloc(ctx_, 128, 64, 0x3F);
    // The image needs 64 x 4 = 256 bytes and the block has 128.
    ASSERT_NE(nullptr, small);
    {
        StdoutCapture quiet;
        EXPECT_EQ(nullptr, vora_image_create_from_external_memory(16, 4, VORA_SURFACE_FLAG_DONT_MOVE, &argb, small,
                                                                  VORA_IMAGE_VORA_MEM, ctx_));
    }
    // The 1024-byte block is counted once because the image took it over. The 128 bytes are still
    // there because the refused call did not free them, which is why the test has to do so next.
    EXPECT_EQ(384u + 1024u + 128u, allocated());
    _vora_mem_free(small);

    /* Sizes are checked before they go into 16-bit fields: 65552 is not 16. */
    for (u32 w : {4097u, 65552u}) {
        // The two widths catch different mistakes: 4097 fits in 16 bits and is refused for its
        // size alone, while 65552 would pass if it were cut to 16 bits before the check.
        StdoutCapture out;
        EXPECT_EQ(nullptr, vora_image_create_from_external_memory(w, 4, VORA_SURFACE_FLAGS_NONE, &argb, nullptr,
                                                                  VORA_IMAGE_CPU_MEM, ctx_));
        EXPECT_NE(std::string::npos, out.finish().find("Can't create a vora surface with such width: " + std::to_string(w)));
    }
    StdoutCapture out;
    // The same check for the height, followed by three memory types that this call refuses here.
    // The output of all four calls is gathered in one capture.
    EXPECT_EQ(nullptr, vora_image_create_from_external_memory(4, 65552, VORA_SURFACE_FLAGS_NONE, &argb, nullptr,
                                                              VORA_IMAGE_CPU_MEM, ctx_));
    EXPECT_EQ(nullptr, vora_image_create_from_external_memory(16, 4, VORA_SURFACE_FLAGS_NONE, &argb, nullptr,
                                                              VORA_IMAGE_XSM_MEM, ctx_));
    EXPECT_EQ(nullptr, vora_image_create_from_external_memory(16, 4, VORA_SURFACE_FLAGS_NONE, &argb, nullptr,
                                                              VORA_IMAGE_DMA_BUF, ctx_));
    EXPECT_EQ(nullptr, vora_image_create_from_external_memory(16, 4, VORA_SURFACE_FLAGS_NONE, &argb, nullptr,
                                                              (vora_image_memory_type)7, ctx_));
    const std::string text = out.finish();
    EXPECT_NE(std::string::npos, text.find("Can't create a vora surface with such height: 65552"));
    EXPECT_NE(std::string::npos, text.find("Unsupported memory type 7 in vora_image_create_from_external_memory"));
}

TEST_F(ImageTest, CreatedFromASurface)
{
    vora_surface_specifier spec = linear_spec(16, 2, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 64, ctx_);
    ASSERT_NE(nullptr, s);
    vora_image *image = keep(vora_image_create_from_surface(s, ctx_));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(VORA_IMAGE_CREATED_FROM_SURFACE, image->creation_mode);
    EXPECT_EQ(16u, image->width);
    EXPECT_EQ(2u, image->height);
    EXPECT_EQ(1u, image->miplevels);
    EXPECT_EQ(s, image->pixel_buffer[0][0]);
    // The image took over the caller's reference and added none, so the test never derefs s
    // itself.
    EXPECT_EQ(1u, refs(s));
    EXPECT_EQ(2u, _vora_sys_atomic_get(&image->references));

    /* The lock pointer is the pixels', at the surface's offset in its block. */
    s32 id = 0;
    void *data = nullptr;
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_WRITE, 0, 0, 0, 0, 16, 2,
                                                       VORA_FALSE, VORA_FALSE, &id, &data));
    // The surface was allocated with offset 64 in its block, and the lock pointer must include it.
    EXPECT_EQ(static_cast<u8 *>(s->mem_ref->vora_memory->cpu_address) + 64, data);
    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock(image, 0, 0, 0, 0, 16, 2, id));
}

/* A second image over a surface that already serves one would take over its
 * destroy slot, and the first image (with the surface) would never be freed:
 * it is refused, and the caller keeps the reference it offered. */
TEST_F(ImageTest, SurfaceServingAnImageIsRefusedForAnother)
{
    vora_surface_specifier spec = linear_spec(16, 2, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
    ASSERT_NE(nullptr, s);
    // Not passed to keep(), because the test releases this image by hand at its end.
    vora_image *first = vora_image_create_from_surface(s, ctx_);
    ASSERT_NE(nullptr, first);
    // This extra reference is the one offered to the second image; the first reference already
    // belongs to the first image.
    _vora_surface_addref(s);
    EXPECT_EQ(nullptr, vora_image_create_from_surface(s, ctx_));
    // Refusal leaves both references in place, the first image's and the offered one, so the
    // caller has to drop its own.
    EXPECT_EQ(2u, refs(s));
    _vora_surface_deref(s);
    /* The first image goes as usual: the surface's reference, then its creator's. */
    vora_image_deref_surfaces(first);
    // True reports that this call freed the image: its surface had already returned its reference
    // and the creator's was the last.
    EXPECT_EQ(VORA_TRUE, vora_image_deref(first));
}

// One pair of sessions on the same surface. The open_ fields describe the session that is already
// there; the rest, with the two multiple flags, belong to the second lock, whose result is
// expected. Rectangles are x, y, width, height.
struct LockCase {
    const char *name;
    vora_image_access_mode open_mode;
    s32 open_rect[4];
    vora_image_access_mode mode;
    s32 rect[4];
    vora_bool multiple_writes, multiple_reads;
    vora_image_err_code expected;
};

TEST_F(ImageTest, LockSessionsFollowTheOverlapRules)
{
    const auto R = VORA_IMAGE_ACCESS_READ_ONLY;
    const auto W = VORA_IMAGE_ACCESS_WRITE_ONLY;
    const auto RW = VORA_IMAGE_ACCESS_READ_WRITE;
    const auto F = VORA_FALSE;
    const auto T = VORA_TRUE;
    // Edges count as inside: a rectangle from 0 with width 10 reaches x = 10, so a start at 10
    // overlaps and one at 11 does not. Overlapping sessions need the flag for their kind, and
    // read-write needs both. The bad mode lies apart and has both flags set, so only the mode can
    // refuse it. In the huge rectangle x plus width exceeds an s32.
    const LockCase cases[] = {
        {"shared edge overlaps", W, {0, 0, 10, 10}, W, {10, 0, 5, 5}, F, F, VORA_IMAGE_ERR_BAD_LOCK},
        {"one pixel apart", W, {0, 0, 10, 10}, W, {11, 0, 5, 5}, F, F, VORA_IMAGE_ERR_NO_ERROR},
        {"apart below", W, {0, 0, 10, 10}, W, {0, 11, 5, 5}, F, F, VORA_IMAGE_ERR_NO_ERROR},
        {"apart on the left", W, {20, 20, 10, 10}, W, {0, 20, 19, 5}, F, F, VORA_IMAGE_ERR_NO_ERROR},
        {"multiple writes allowed", W, {0, 0, 10, 10}, W, {5, 5, 5, 5}, T, F, VORA_IMAGE_ERR_NO_ERROR},
        {"two reads allowed", R, {0, 0, 10, 10}, R, {5, 5, 5, 5}, F, T, VORA_IMAGE_ERR_NO_ERROR},
        {"two reads refused", R, {0, 0, 10, 10}, R, {5, 5, 5, 5}, F, F, VORA_IMAGE_ERR_BAD_LOCK},
        {"read-write counts as a write", RW, {0, 0, 10, 10}, R, {5, 5, 5, 5}, F, T, VORA_IMAGE_ERR_BAD_LOCK},
        {"read-write counts as a read", RW, {0, 0, 10, 10}, R, {5, 5, 5, 5}, T, F, VORA_IMAGE_ERR_BAD_LOCK},
        {"bad mode", R, {0, 0, 1, 1}, (vora_image_access_mode)8, {40, 40, 1, 1}, T, T,
         VORA_IMAGE_ERR_BAD_PARAMETER},
        {"huge rectangle", W, {0, 0, 10, 10}, W, {0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF}, F, F,
         VORA_IMAGE_ERR_NO_ERROR},
    };
    vora_image *image = rgba_image(64, 64);
    ASSERT_NE(nullptr, image);
    vora_surface *s = image->pixel_buffer[0][0];
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        s32 first = 0;
        void *data = nullptr;
        // The first session passes both flags as true, so whether the pair is allowed rests on the
        // second lock alone.
        ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR,
                  vora_image_lock(image, c.open_mode, 0, 0, c.open_rect[0], c.open_rect[1], c.open_rect[2],
                                  c.open_rect[3], VORA_TRUE, VORA_TRUE, &first, &data));
        // The pointer is the start of the surface, not of the rectangle: the case opened at (20,
        // 20) gets the same address as those opened at (0, 0).
        EXPECT_EQ(s->mem_ref->vora_memory->cpu_address, data);
        s32 second = -1;
        EXPECT_EQ(c.expected, vora_image_lock(image, c.mode, 0, 0, c.rect[0], c.rect[1], c.rect[2], c.rect[3],
                                              c.multiple_writes, c.multiple_reads, &second, &data));
        // One reference is the image's and each open session adds one. A refused lock must add
        // neither a reference nor a list entry.
        EXPECT_EQ(c.expected == VORA_IMAGE_ERR_NO_ERROR ? 3u : 2u, refs(s));
        EXPECT_EQ(c.expected == VORA_IMAGE_ERR_NO_ERROR ? 2u : 1u, __vora_named_list_size(image->locklist));
        if (c.expected == VORA_IMAGE_ERR_NO_ERROR) {
            EXPECT_NE(first, second);
            EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR,
                      vora_image_unlock(image, 0, 0, c.rect[0], c.rect[1], c.rect[2], c.rect[3], second));
        }
        EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock(image, 0, 0, c.open_rect[0], c.open_rect[1],
                                                             c.open_rect[2], c.open_rect[3], first));
        // Both sessions are gone, so the next case starts from an unlocked surface.
        EXPECT_EQ(1u, refs(s));
        EXPECT_FALSE(vora_image_surface_is_mapped(image, s));
    }
}

TEST_F(ImageTest, UnlockChecksAndClosesTheSessionsOwnSurface)
{
    vora_image *image = rgba_image(32, 32, 2);
    ASSERT_NE(nullptr, image);
    vora_surface *level0 = image->pixel_buffer[0][0];
    vora_surface *level1 = image->pixel_buffer[0][1];
    s32 id = 0;
    void *data = nullptr;

    /* A larger rectangle than the write session's: BAD_PARAMETER, closed all the same. */
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_WRITE_ONLY, 0, 0, 0, 0, 10, 10,
                                                       VORA_FALSE, VORA_FALSE, &id, &data));
    EXPECT_TRUE(vora_image_surface_is_mapped(image, level0));
    // Width 11 against the 10 that was locked. The error does not keep the session open, so a
    // caller must not retry with the same id.
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_PARAMETER, vora_image_unlock(image, 0, 0, 0, 0, 11, 10, id));
    EXPECT_FALSE(vora_image_surface_is_mapped(image, level0));
    EXPECT_EQ(1u, refs(level0));
    // The rectangle is right this time, but the id no longer names a session.
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_LOCK, vora_image_unlock(image, 0, 0, 0, 0, 10, 10, id));

    /* A read session does not check the rectangle. */
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 0, 2, 2, 4, 4,
                                                       VORA_FALSE, VORA_FALSE, &id, &data));
    // Locked as 4x4 at (2, 2) and unlocked as the whole 32x32 image without an error.
    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock(image, 0, 0, 0, 0, 32, 32, id));

    /* Unlocking names level 0, but the session holds level 1: level 1 is closed. */
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 1, 0, 0, 16, 16,
                                                       VORA_FALSE, VORA_FALSE, &id, &data));
    EXPECT_EQ(2u, refs(level1));
    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock(image, 0, 0, 0, 0, 16, 16, id));
    EXPECT_EQ(1u, refs(level0));
    EXPECT_EQ(1u, refs(level1));
    EXPECT_FALSE(vora_image_surface_is_mapped(image, level1));

    // The id is closed as well, yet the answer is BAD_BUFFER and not BAD_LOCK: the plane is
    // checked before the session is looked up.
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_BUFFER, vora_image_unlock(image, 1, 0, 0, 0, 1, 1, id));
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_BUFFER, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 2, 0, 0, 1, 1,
                                                         VORA_TRUE, VORA_TRUE, &id, &data));
}

TEST_F(ImageTest, GpuUseRefusesLockingAndSetting)
{
    vora_image *image = rgba_image(16, 16);
    ASSERT_NE(nullptr, image);
    vora_surface *s = image->pixel_buffer[0][0];
    s32 id = 0;
    void *data = nullptr;

    // The usage count is separate from the surface's reference count. Raising it by hand makes the
    // memory look busy without running a job.
    _vora_shared_mem_ref_usage_addref(s->mem_ref); /* a GPU job reads it */
    EXPECT_EQ(VORA_IMAGE_ERR_IN_USE, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 0, 0, 0, 16, 16,
                                                     VORA_TRUE, VORA_TRUE, &id, &data));
    EXPECT_EQ(0u, __vora_named_list_size(image->locklist));
    EXPECT_EQ(1u, refs(s));
    int dummy = 0;
    // dummy only supplies an address that is not null, so the call gets past the null check and
    // reaches the usage test.
    EXPECT_EQ(VORA_IMAGE_ERR_IN_USE, vora_image_set_data(image, 0, 0, 0, &dummy));
    _vora_shared_mem_ref_usage_deref(s->mem_ref);

    EXPECT_EQ(VORA_IMAGE_ERR_BAD_PARAMETER, vora_image_set_data(image, 0, 0, 0, nullptr));
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_BUFFER, vora_image_set_data(image, 1, 0, 0, &dummy));
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 0, 0, 0, 16, 16,
                                                       VORA_TRUE, VORA_TRUE, &id, &data));
    // Any open session blocks replacing the data, even a read session that allows other readers
    // and writers.
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_ACCESS_MODE, vora_image_set_data(image, 0, 0, 0, &dummy));
    // Closes the session without its id, and the surface is back to the image's reference alone.
    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock_all_sessions(image));
    EXPECT_EQ(1u, refs(s));
    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock_all_sessions(nullptr));

    // With no GPU use, no session and a valid buffer, the call gets as far as wrapping the memory,
    // and only there fails. The exact text shows that none of the earlier checks stopped it.
    StdoutCapture out;
    EXPECT_EQ(VORA_IMAGE_ERR_BAD_PARAMETER, vora_image_set_data(image, 0, 0, 0, &dummy));
    EXPECT_EQ("VORA_IMAGE: XSM is not enabled, can't wrap memory\n", out.finish());
}

TEST_F(ImageTest, LockAllocatesMissingMemory)
{
    vora_image *image = rgba_image(16, 16);
    ASSERT_NE(nullptr, image);
    vora_surface *s = image->pixel_buffer[0][0];
    // The owner reference is dropped before the pointer is cleared, otherwise the block would
    // leak.
    _vora_shared_mem_ref_owner_deref(s->mem_ref);
    s->mem_ref = nullptr; /* as when allocation at creation failed */
    s32 id = 0;
    void *data = nullptr;
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_WRITE_ONLY, 0, 0, 0, 0, 4, 4,
                                                       VORA_FALSE, VORA_FALSE, &id, &data));
    ASSERT_NE(nullptr, s->mem_ref);
    EXPECT_EQ(s->mem_ref->vora_memory->cpu_address, data);
}

TEST_F(ImageTest, UnlockingAllSessionsMayReleaseTheImage)
{
    vora_image *image = rgba_image(16, 16);
    ASSERT_NE(nullptr, image);
    // The image is freed inside this test, so TearDown must not touch it.
    images_.clear();
    s32 ids[2] = {0, 0};
    void *data = nullptr;
    for (s32 &id : ids)
        ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_READ_ONLY, 0, 0, 0, 0, 4, 4,
                                                           VORA_TRUE, VORA_TRUE, &id, &data));
    // The surface outlives this call because the two sessions hold a reference each.
    vora_image_deref_surfaces(image);
    EXPECT_FALSE(vora_image_deref(image)); /* the sessions' surface keeps it */
    // Closing the second session frees the surface and with it the image, while the call is still
    // running. The call must not read the image after that, and the pointer is dead for the test
    // too.
    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock_all_sessions(image)); /* and then it goes */
}

TEST_F(ImageTest, SharedUseFlag)
{
    vora_image *image = rgba_image(4, 4);
    ASSERT_NE(nullptr, image);
    // The flag starts out clear, so the first unlock reports false. A second lock returns false at
    // once instead of waiting, even for the same caller, and only the unlock that clears the flag
    // returns true.
    EXPECT_TRUE(_vora_image_create_sync_handle(image));
    EXPECT_FALSE(_vora_image_unlock_sync_handle(image));
    EXPECT_TRUE(_vora_image_lock_sync_handle(image));
    EXPECT_FALSE(_vora_image_lock_sync_handle(image));
    EXPECT_TRUE(_vora_image_unlock_sync_handle(image));
    EXPECT_FALSE(_vora_image_unlock_sync_handle(image));
}

/* Planes that read another plane's memory describe their own rows: the interleaved 4:2:2 format
 * at an odd width, or with a caller's pitch, describes plane 0 wider than the plane that owns
 * the memory. The shared block holds every plane that reads it. */
TEST_F(ImageTest, SharedYuvMemoryHoldsEveryPlaneThatReadsIt)
{
    // Pitch 0 asks for the minimum. The widths 33 and 3 do not halve evenly, and the pitch of 34
    // doubles to 68 bytes, exactly a row of 34 x 2.
    struct Case {
        u32 format;
        u16 w, h, pitch;
    } cases[] = {{0x30F4, 33, 100, 0}, {0x30F4, 3, 7, 0}, {0x30F4, 32, 50, 0}, {0x30F4, 34, 20, 34},
                 {0x30F2, 33, 65, 0},  {0x30F7, 33, 9, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.w << "x" << c.h << " pitch "
                                        << c.pitch);
        vora_surface_specifier spec = texture_spec(c.w, c.h, VK3_TEXEL_FORMAT_L_8, c.pitch);
        vora_image *image = keep(vora_image_create(1, VORA_SURFACE_FLAGS_NONE, &spec, c.format, ctx_));
        ASSERT_NE(nullptr, image);
        for (u32 p = 0; p < VORA_IMAGE_MAX_PLANES; p++) {
            // Read straight from the array so that the planes borrowing memory are included; slots
            // the format does not use are null and skipped.
            vora_surface *s = image->pixel_buffer[p][0];
            if (s == nullptr) continue;
            SCOPED_TRACE(p);
            ASSERT_NE(nullptr, s->mem_ref);
            // The end of each plane, its offset plus its size, must lie within the block it reads.
            // The sum is made in 64 bits so that it cannot wrap and pass by accident.
            EXPECT_LE((u64)s->mem_offset + s->datasize, _vora_mem_size_get(s->mem_ref->vora_memory));
        }
    }
}

/* A copy on write during a CPU session gives the surface fresh memory; the session goes on with
 * the memory it mapped, and its end unmaps that memory, not the surface's new one. */
TEST_F(ImageTest, SessionEndsOnTheMemoryItMappedAfterACopyOnWrite)
{
    vora_image *image = rgba_image(16, 16);
    ASSERT_NE(nullptr, image);
    vora_surface *s = image->pixel_buffer[0][0];
    s32 id = 0;
    void *ptr = nullptr;
    ASSERT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_lock(image, VORA_IMAGE_ACCESS_WRITE_ONLY, 0, 0, 0, 0, 16, 16,
                                                       VORA_FALSE, VORA_FALSE, &id, &ptr));
    vora_shared_mem_ref *old = s->mem_ref;
    // The size of one block, used as the unit for the checks below: two blocks while the session
    // lives, one after it ends.
    const u32 one = allocated();
    // The access lock is held around the call that replaces the surface's memory reference.
    _vora_surface_access_lock(s);
    ASSERT_NE(nullptr, _vora_surface_clear_dependencies(s, nullptr));
    _vora_surface_access_unlock(s);
    ASSERT_NE(old, s->mem_ref);
    EXPECT_EQ(2 * one, allocated()) << "the session keeps the memory it writes";
    // Writes all 1024 bytes through the pointer from before the copy, which is valid only while
    // the session keeps the old block alive.
    memset(ptr, 0x5A, 16 * 16 * 4);

    EXPECT_EQ(VORA_IMAGE_ERR_NO_ERROR, vora_image_unlock(image, 0, 0, 0, 0, 16, 16, id));
    // The session was the old block's last holder, so ending it frees that block and leaves the
    // new one.
    EXPECT_EQ(one, allocated());
    EXPECT_NE(nullptr, s->mem_ref->vora_memory->cpu_address) << "the surface's new memory stays mapped";
    EXPECT_EQ(1u, owners(s->mem_ref));
}

} // namespace
