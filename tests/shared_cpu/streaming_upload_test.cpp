// Large uploads into 64-byte aligned destinations (as GPU memory blocks are)
// take the streaming stores; they must write exactly what the same copier
// writes into a destination that is not aligned at all.
#include <stdlib.h>
#include <string.h>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

struct aligned_buffer {
    u8 *p;
    explicit aligned_buffer(size_t size) : p(static_cast<u8 *>(aligned_alloc(64, (size + 64 + 63) & ~(size_t)63)))
    {
        memset(p, 0x6B, size + 64);
    }
    ~aligned_buffer() { free(p); }
};

TEST(TextureConvert, StreamedUploadsMatchUnalignedDestinations)
{
    using copier = void (*)(u8 *, u8 *, const u8 *, u32, u32, s32);
    struct big_case {
        const char *what;
        u32 w, h, bytes;
        bool nonpre;
        copier run;
    };
    const big_case cases[] = {
        {"16", 1024, 1040, 2, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex16_l_to_tex16_b(d, s, w, h, p); }},
        {"16, partial tiles", 1001, 1100, 2, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex16_l_to_tex16_b(d, s, w, h, p); }},
        {"32", 1001, 530, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex32_l_to_tex32_b(d, s, w, h, p); }},
        {"premultiply", 1001, 530, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_premult(d, n, s, w, h, p, VORA_FALSE);
         }},
        {"premultiply reversed", 1001, 530, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_premult(d, n, s, w, h, p, VORA_TRUE);
         }},
    };
    for (const big_case &c : cases) {
        SCOPED_TRACE(c.what);
        const s32 pitch = (s32)(c.w * c.bytes + 12);
        const std::vector<u8> src = random_bytes((size_t)pitch * c.h, c.w + c.bytes);
        const size_t size = blocked_bytes(c.w, c.h, c.bytes);
        aligned_buffer a(size), an(size), b(size), bn(size);
        c.run(a.p, c.nonpre ? an.p : nullptr, src.data(), c.w, c.h, pitch);
        c.run(b.p + 1, c.nonpre ? bn.p + 1 : nullptr, src.data(), c.w, c.h, pitch);
        ASSERT_EQ(0, memcmp(a.p, b.p + 1, size));
        EXPECT_EQ(0x6B, a.p[size]);
        if (c.nonpre) {
            ASSERT_EQ(0, memcmp(an.p, bn.p + 1, size));
        }
    }
}

} // namespace
