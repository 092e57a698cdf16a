// Fast copiers from linear textures into the 16x16 block-interleaved layout.
//
// Inside a tile, every aligned 4x4 group of texels occupies 16 consecutive
// slots, and the groups sit at 16 * i(X, Y) for group column X and group row
// Y. Within a group with rows a, b, c, d the slots hold
//   a0 a1 b1 b0 a2 a3 b3 b2 c2 c3 d3 d2 c0 c1 d1 d0,
// so a group is moved with pairs of texels (two texels in one 16-, 32- or
// 64-bit word), half of the pairs with their two texels exchanged. This gives
// the same bytes as walking the interleave table texel by texel. Where SSE2 is
// available, the rows of a group are moved in 128-bit registers, and large
// textures are written with streaming stores when the destination is 64-byte
// aligned (each group of 32-bit texels then fills whole cache lines). On
// x86-64, premultiplication and the plain 16- and 32-bit copies also have
// AVX2 paths, chosen at run time when the processor has AVX2; streamed 16-bit
// copies write each cache line with one 512-bit store where AVX-512 is there. 8888 textures
// go into ARGB 4444 through the same walk, with a quantiser picked once per
// pair of formats. Defining VORA_NO_SIMD (or VORA_CONVERT_NO_SIMD) builds the
// portable path used on other processors; VORA_CONVERT_NO_AVX2 keeps the SSE2
// paths only, as a processor without AVX2 runs them.
#include "shared/convert/vora_convert_internal.h"

#include <type_traits>

#if defined(__SSE2__) && !defined(VORA_CONVERT_NO_SIMD) && !defined(VORA_NO_SIMD)
#include <emmintrin.h>
#define VORA_CONVERT_SSE2 1
#else
#define VORA_CONVERT_SSE2 0
#endif

#if VORA_CONVERT_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(VORA_CONVERT_NO_AVX2)
/* GCC 12's AVX-512 headers build vectors from an undefined one, which its
 * own uninitialised-use warning reports once inlined: not ours to fix. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#define VORA_CONVERT_AVX2 1
#define VORA_CONVERT_TARGET_AVX2 __attribute__((target("avx2")))
#define VORA_CONVERT_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#else
#define VORA_CONVERT_AVX2 0
#endif

namespace vora_convert {
namespace {

template <class P>
inline P load_pair(const u8 *p)
{
    P v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class P>
inline void store_pair(u8 *p, P v)
{
    memcpy(p, &v, sizeof v);
}

/* Exchanges the two texels of a pair. */
template <class P>
inline P swap_texels(P v)
{
    constexpr unsigned half = sizeof(P) * 4;
    return (P)((P)(v >> half) | (P)(v << half));
}

/* Writes one 4x4 group: rows a..d of the source, `f` transforming a pair of
 * source texels (type In) into a pair of destination texels (type Out). */
template <class In, class Out, class F>
inline void group4x4(u8 *out, const u8 *a, const u8 *b, const u8 *c, const u8 *d, F f)
{
    constexpr size_t I = sizeof(In);
    constexpr size_t O = sizeof(Out);
    store_pair<Out>(out + 0 * O, f(load_pair<In>(a)));
    store_pair<Out>(out + 1 * O, swap_texels<Out>(f(load_pair<In>(b))));
    store_pair<Out>(out + 2 * O, f(load_pair<In>(a + I)));
    store_pair<Out>(out + 3 * O, swap_texels<Out>(f(load_pair<In>(b + I))));
    store_pair<Out>(out + 4 * O, f(load_pair<In>(c + I)));
    store_pair<Out>(out + 5 * O, swap_texels<Out>(f(load_pair<In>(d + I))));
    store_pair<Out>(out + 6 * O, f(load_pair<In>(c)));
    store_pair<Out>(out + 7 * O, swap_texels<Out>(f(load_pair<In>(d))));
}

/* Slot order of a 4x4 group: source (column, row) for slots 0 to 15. */
constexpr u8 group_col[16] = {0, 1, 1, 0, 2, 3, 3, 2, 2, 3, 3, 2, 0, 1, 1, 0};
constexpr u8 group_row[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/* First slots of the four groups of group row gy inside a tile. Kept in
 * locals: byte stores may alias the table, which would force reloads. */
struct group_offsets {
    size_t slot[4];
    explicit group_offsets(u32 gy)
    {
        for (u32 gx = 0; gx < 4; gx++) slot[gx] = 16 * (size_t)vora_convert_block_interleave_lut[gy * 16 + gx];
    }
};

/* The four groups of one group row, one group at a time. */
template <class Op>
inline void row4_by_groups(const Op &op, size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch)
{
    const u8 *b = a + pitch, *c = b + pitch, *d = c + pitch;
    for (u32 gx = 0; gx < 4; gx++) {
        const size_t col = (size_t)gx * 4 * Op::in_size;
        op.group(tile_slot + go.slot[gx], a + col, b + col, c + col, d + col);
    }
}

#if VORA_CONVERT_SSE2
inline __m128i load128(const u8 *p)
{
    return _mm_loadu_si128((const __m128i *)(const void *)p);
}

inline void store128(u8 *p, __m128i v)
{
    _mm_storeu_si128((__m128i *)(void *)p, v);
}

/* A streaming store bypasses the cache; p is then 16-byte aligned. */
inline void put128(u8 *p, __m128i v, bool stream)
{
    if (stream) {
        _mm_stream_si128((__m128i *)(void *)p, v);
    } else {
        store128(p, v);
    }
}

/* One group of 32-bit texels from its four rows (four texels each). */
inline void store_group32(u8 *out, __m128i a, __m128i b, __m128i c, __m128i d, bool stream)
{
    const __m128i bs = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i ds = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1));
    put128(out, _mm_unpacklo_epi64(a, bs), stream);
    put128(out + 16, _mm_unpackhi_epi64(a, bs), stream);
    put128(out + 32, _mm_unpackhi_epi64(c, ds), stream);
    put128(out + 48, _mm_unpacklo_epi64(c, ds), stream);
}

/* All four groups of a group row of 32-bit texels, each row of texels transformed by f. */
template <class F>
inline void row4_32(u8 *dst, size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch, F f,
                    bool stream)
{
    const u8 *c = a + 2 * pitch;
    for (u32 gx = 0; gx < 4; gx++) {
        const size_t col = (size_t)gx * 16;
        store_group32(dst + (tile_slot + go.slot[gx]) * 4, f(load128(a + col)), f(load128(a + pitch + col)),
                      f(load128(c + col)), f(load128(c + pitch + col)), stream);
    }
}

/* Exchanges the two 16-bit halves of every 32-bit lane. */
inline __m128i rot16_epi32(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi32(v, 16), _mm_srli_epi32(v, 16));
}

/* Exchanges neighbouring 16-bit texels, as rot16_epi32 does, in two shuffles. */
inline __m128i swap16_pairs(__m128i v)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
}

/* Premultiplies four 8888 texels; the alpha is the top byte, or the low byte with rev_order. */
inline __m128i premult4(__m128i v, bool rev_order)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(128);
    /* 16-bit lanes of each texel: byte 0 to byte 3. */
    const __m128i alpha_lane =
        rev_order ? _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1) : _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    __m128i halves[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
    for (__m128i &h : halves) {
        const __m128i a = rev_order ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0x00), 0x00)
                                    : _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xFF), 0xFF);
        const __m128i ca = _mm_mullo_epi16(h, a);
        const __m128i pm = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(ca, _mm_srli_epi16(ca, 8)), round), 8);
        h = _mm_or_si128(_mm_and_si128(alpha_lane, h), _mm_andnot_si128(alpha_lane, pm));
    }
    return _mm_packus_epi16(halves[0], halves[1]);
}
#endif

/* Copies one band (at most 16 rows) of a full 16-texel-wide tile whose first
 * slot is tile_slot. Op provides in_size (source bytes per texel), texel(slot, src)
 * for one texel and row4(tile_slot, offsets, first row, pitch) for four rows. */
template <class Op>
inline void tile_band(const Op &op, size_t tile_slot, const u8 *src, u32 height, s32 src_pitch)
{
    u32 r = 0;
    for (; r + 4 <= height; r += 4) {
        op.row4(tile_slot, group_offsets(r / 4), src + row_offset(r, src_pitch), src_pitch);
    }
    for (; r < height; r++) {
        const u8 *row = src + row_offset(r, src_pitch);
        for (u32 x = 0; x < 16; x++) {
            op.texel(tile_slot + vora_convert_block_interleave_lut[r * 16 + x], row + (size_t)x * Op::in_size);
        }
    }
}

/* Every texel of a rectangle of a linear source to its place in a blocked destination. */
template <class Op>
void rect_texels(const Op &op, const u8 *src, const vora_convert_rectangle *rect, s32 src_pitch, u32 width_aligned)
{
    const u8 *row = src + (size_t)rect->sx * Op::in_size + row_offset(rect->sy, src_pitch);
    for (u32 v = 0; v < rect->height; v++) {
        for (u32 u = 0; u < rect->width; u++) {
            op.texel(blocked_index(rect->dx + u, rect->dy + v, width_aligned), row + (size_t)u * Op::in_size);
        }
        row += src_pitch;
    }
}

/* Whether an operation writes half a tile (eight rows) in one call. */
template <class Op, class = void>
struct has_half_tile : std::false_type {};
template <class Op>
struct has_half_tile<Op, decltype(void(&Op::half_tile))> : std::true_type {};

/* A whole linear texture: full tiles band by band, then the partial column of tiles. */
template <class Op>
void whole_texture(const Op &op_in, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    /* A local copy: stores through the destination cannot alias it, so its
     * pointers and flags stay in registers. */
    const Op op = op_in;
    const u32 width_aligned = (width + 15) & ~15u;
    const u32 xfull = width & ~15u;
    const u32 xover = width & 15u;
    const size_t tiles_across = width_aligned / 16;
    for (u32 y = 0; y < height; y += 16) {
        const u32 band = height - y < 16 ? height - y : 16;
        const size_t first_tile = (size_t)(y / 16) * tiles_across;
        u32 r = 0;
        if (band == 16) {
            /* Full bands in two halves of eight rows, tile by tile: each tile
             * gets half its lines in one run of stores, where four rows at a
             * time would scatter quarter tiles; eight source rows keep the
             * reads to few streams. */
            constexpr u32 rows = 8;
            const group_offsets go[4] = {group_offsets(0), group_offsets(1), group_offsets(2), group_offsets(3)};
            const ptrdiff_t four_rows = row_offset(4, src_pitch);
            for (; r < 16; r += rows) {
                const u8 *a = src + row_offset(y + r, src_pitch);
                size_t tile_slot = first_tile * 256;
                for (u32 x = 0; x < xfull; x += 16) {
                    if constexpr (has_half_tile<Op>::value) {
                        op.half_tile(tile_slot, r / rows, a, src_pitch);
                    } else {
                        for (u32 g = 0; g < rows / 4; g++) {
                            op.row4(tile_slot, go[r / 4 + g], a + (ptrdiff_t)g * four_rows, src_pitch);
                        }
                    }
                    a += 16 * Op::in_size;
                    tile_slot += 256;
                }
            }
        }
        /* The rest of a band four source rows at a time: long sequential reads. */
        for (; r + 4 <= band; r += 4) {
            const u8 *a = src + row_offset(y + r, src_pitch);
            const group_offsets go(r / 4);
            size_t tile_slot = first_tile * 256;
            for (u32 x = 0; x < xfull; x += 16) {
                op.row4(tile_slot, go, a, src_pitch);
                a += 16 * Op::in_size;
                tile_slot += 256;
            }
        }
        for (; r < band; r++) {
            const u8 *row = src + row_offset(y + r, src_pitch);
            for (u32 x = 0; x < xfull; x += 16) {
                const size_t tile_slot = (first_tile + x / 16) * 256;
                for (u32 c = 0; c < 16; c++) {
                    op.texel(tile_slot + vora_convert_block_interleave_lut[r * 16 + c],
                             row + (size_t)(x + c) * Op::in_size);
                }
            }
        }
    }
    if (xover) {
        const vora_convert_rectangle rest = {xfull, 0, xfull, 0, xover, height};
        rect_texels(op, src, &rest, src_pitch, width_aligned);
    }
}

/* ---------------------------------------------------------- texel operations */

inline u64 rot16_each32(u64 t)
{
    return ((t >> 16) & 0x0000FFFF0000FFFFull) | ((t << 16) & 0xFFFF0000FFFF0000ull);
}

inline u32 swap_texel32(u32 t, u32 mask)
{
    const u32 rotated = (t >> 16) | (t << 16);
    return (mask & rotated) | (t & ~mask);
}

inline u32 premult_texel32(u32 t, bool rev_order)
{
    if (rev_order) {
        const u32 a = t & 0xFFu;
        return _vora_convert_to_premult(t >> 24, a) << 24 | _vora_convert_to_premult((t >> 16) & 0xFFu, a) << 16 |
               _vora_convert_to_premult((t >> 8) & 0xFFu, a) << 8 | a;
    }
    const u32 a = t >> 24;
    return a << 24 | _vora_convert_to_premult((t >> 16) & 0xFFu, a) << 16 |
           _vora_convert_to_premult((t >> 8) & 0xFFu, a) << 8 | _vora_convert_to_premult(t & 0xFFu, a);
}

inline u64 lo32(u64 t)
{
    return t & 0xFFFFFFFFull;
}

/* Plain copy of N-byte texels (N = 1, 2, 4): pairs in words of 2N bytes. */
template <class Pair>
struct op_copy {
    static constexpr size_t in_size = sizeof(Pair) / 2;
    u8 *dst;
    bool stream = false;
    void texel(size_t slot, const u8 *s) const { memcpy(dst + slot * in_size, s, in_size); }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        group4x4<Pair, Pair>(dst + slot * in_size, a, b, c, d, [](Pair p) { return p; });
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const;
};

#if VORA_CONVERT_SSE2
/* 8-bit texels: one register holds a whole row of the tile. */
template <>
inline void op_copy<u16>::row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
{
    const u8 *c = a + 2 * pitch;
    const __m128i ra = load128(a), rc = load128(c);
    const __m128i rb = load128(a + pitch), rd = load128(c + pitch);
    const __m128i bs = _mm_or_si128(_mm_slli_epi16(rb, 8), _mm_srli_epi16(rb, 8));
    const __m128i ds = _mm_or_si128(_mm_slli_epi16(rd, 8), _mm_srli_epi16(rd, 8));
    const __m128i ab_lo = _mm_unpacklo_epi16(ra, bs), ab_hi = _mm_unpackhi_epi16(ra, bs);
    const __m128i cd_lo = _mm_shuffle_epi32(_mm_unpacklo_epi16(rc, ds), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i cd_hi = _mm_shuffle_epi32(_mm_unpackhi_epi16(rc, ds), _MM_SHUFFLE(2, 3, 0, 1));
    put128(dst + (tile_slot + go.slot[0]), _mm_unpacklo_epi64(ab_lo, cd_lo), stream);
    put128(dst + (tile_slot + go.slot[1]), _mm_unpackhi_epi64(ab_lo, cd_lo), stream);
    put128(dst + (tile_slot + go.slot[2]), _mm_unpacklo_epi64(ab_hi, cd_hi), stream);
    put128(dst + (tile_slot + go.slot[3]), _mm_unpackhi_epi64(ab_hi, cd_hi), stream);
}

/* 16-bit texels: one register holds the rows of two groups. */
template <>
inline void op_copy<u32>::row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
{
    const u8 *c = a + 2 * pitch;
    for (u32 gx = 0; gx < 4; gx += 2) {
        const size_t col = (size_t)gx * 8;
        const __m128i ra = load128(a + col), rc = load128(c + col);
        const __m128i bs = swap16_pairs(load128(a + pitch + col));
        const __m128i ds = swap16_pairs(load128(c + pitch + col));
        const __m128i cd_lo = _mm_shuffle_epi32(_mm_unpacklo_epi32(rc, ds), _MM_SHUFFLE(1, 0, 3, 2));
        const __m128i cd_hi = _mm_shuffle_epi32(_mm_unpackhi_epi32(rc, ds), _MM_SHUFFLE(1, 0, 3, 2));
        u8 *g0 = dst + (tile_slot + go.slot[gx]) * 2;
        u8 *g1 = dst + (tile_slot + go.slot[gx + 1]) * 2;
        put128(g0, _mm_unpacklo_epi32(ra, bs), stream);
        put128(g0 + 16, cd_lo, stream);
        put128(g1, _mm_unpackhi_epi32(ra, bs), stream);
        put128(g1 + 16, cd_hi, stream);
    }
}

template <>
inline void op_copy<u64>::row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
{
    row4_32(dst, tile_slot, go, a, pitch, [](__m128i v) { return v; }, stream);
}
#else
template <class Pair>
inline void op_copy<Pair>::row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
{
    row4_by_groups(*this, tile_slot, go, a, pitch);
}
#endif

struct op_copy24 {
    static constexpr size_t in_size = 3;
    u8 *dst;
    void texel(size_t slot, const u8 *s) const { memcpy(dst + slot * 3, s, 3); }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        const u8 *rows[4] = {a, b, c, d};
        u8 *out = dst + slot * 3;
        for (int k = 0; k < 16; k++) memcpy(out + k * 3, rows[group_row[k]] + group_col[k] * 3, 3);
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
        row4_by_groups(*this, tile_slot, go, a, pitch);
    }
};

struct op_swap32 {
    static constexpr size_t in_size = 4;
    u8 *dst;
    u32 mask;
    bool stream = false;
    void texel(size_t slot, const u8 *s) const { store32(dst + slot * 4, swap_texel32(load32(s), mask)); }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        const u64 m = (u64)mask << 32 | mask;
        group4x4<u64, u64>(dst + slot * 4, a, b, c, d, [m](u64 t) { return (m & rot16_each32(t)) | (t & ~m); });
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
#if VORA_CONVERT_SSE2
        const __m128i m = _mm_set1_epi32((int)mask);
        row4_32(dst, tile_slot, go, a, pitch,
                [m](__m128i v) { return _mm_or_si128(_mm_and_si128(m, rot16_epi32(v)), _mm_andnot_si128(m, v)); },
                stream);
#else
        row4_by_groups(*this, tile_slot, go, a, pitch);
#endif
    }
};

struct op_32_to_16 {
    static constexpr size_t in_size = 4;
    u8 *dst;
    void texel(size_t slot, const u8 *s) const { store16(dst + slot * 2, (u16)(load32(s) >> 16)); }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        group4x4<u64, u32>(dst + slot * 2, a, b, c, d,
                           [](u64 t) { return (u32)((t >> 16) & 0xFFFFu) | (u32)(t >> 48) << 16; });
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
        row4_by_groups(*this, tile_slot, go, a, pitch);
    }
};

struct op_8_24 {
    static constexpr size_t in_size = 4;
    u8 *dst;
    bool stream = false;
    void texel(size_t slot, const u8 *s) const
    {
        const u32 t = load32(s);
        store32(dst + slot * 4, t << 24 | t >> 8);
    }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        group4x4<u64, u64>(dst + slot * 4, a, b, c, d, [](u64 t) {
            return ((t >> 8) & 0x00FFFFFF00FFFFFFull) | ((t << 24) & 0xFF000000FF000000ull);
        });
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
#if VORA_CONVERT_SSE2
        row4_32(dst, tile_slot, go, a, pitch,
                [](__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 24), _mm_srli_epi32(v, 8)); }, stream);
#else
        row4_by_groups(*this, tile_slot, go, a, pitch);
#endif
    }
};

struct op_premult {
    static constexpr size_t in_size = 4;
    u8 *dst_pre;
    u8 *dst_nonpre;
    bool rev_order;
    bool stream = false;
    void texel(size_t slot, const u8 *s) const
    {
        const u32 t = load32(s);
        store32(dst_pre + slot * 4, premult_texel32(t, rev_order));
        store32(dst_nonpre + slot * 4, t);
    }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        const bool rev = rev_order;
        group4x4<u64, u64>(dst_pre + slot * 4, a, b, c, d, [rev](u64 t) {
            return (u64)premult_texel32((u32)(t >> 32), rev) << 32 | premult_texel32((u32)lo32(t), rev);
        });
        group4x4<u64, u64>(dst_nonpre + slot * 4, a, b, c, d, [](u64 t) { return t; });
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
#if VORA_CONVERT_SSE2
        const u8 *c = a + 2 * pitch;
        for (u32 gx = 0; gx < 4; gx++) {
            const size_t col = (size_t)gx * 16;
            const size_t out = (tile_slot + go.slot[gx]) * 4;
            const __m128i ra = load128(a + col), rb = load128(a + pitch + col);
            const __m128i rc = load128(c + col), rd = load128(c + pitch + col);
            store_group32(dst_nonpre + out, ra, rb, rc, rd, stream);
            const bool rev = rev_order;
            store_group32(dst_pre + out, premult4(ra, rev), premult4(rb, rev), premult4(rc, rev), premult4(rd, rev),
                          stream);
        }
#else
        row4_by_groups(*this, tile_slot, go, a, pitch);
#endif
    }
};

#if VORA_CONVERT_AVX2
/* Premultiplies eight 8888 texels (two per 128-bit half of each 64-bit
 * unpacked lane set). The alpha lane is multiplied by 255, which the
 * rounding below maps back to alpha itself, so no blend is needed. */
VORA_CONVERT_TARGET_AVX2 inline __m256i premult8(__m256i v, __m256i alpha_lo, __m256i alpha_hi, __m256i alpha_one)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi16(128);
    __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
    const __m256i alo = _mm256_or_si256(_mm256_shuffle_epi8(v, alpha_lo), alpha_one);
    const __m256i ahi = _mm256_or_si256(_mm256_shuffle_epi8(v, alpha_hi), alpha_one);
    const __m256i clo = _mm256_mullo_epi16(lo, alo), chi = _mm256_mullo_epi16(hi, ahi);
    lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(clo, _mm256_srli_epi16(clo, 8)), round), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(chi, _mm256_srli_epi16(chi, 8)), round), 8);
    return _mm256_packus_epi16(lo, hi);
}

/* Premultiplication with AVX2: two groups per 256-bit row load. */
struct op_premult_avx2 : op_premult {
    VORA_CONVERT_TARGET_AVX2 void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
        /* Byte-shuffle controls broadcasting each texel's alpha byte into its four 16-bit lanes
         * (zero-extended), with the alpha lane itself left 0 and then set to 255. */
        const char x = (char)0x80;
        const char a0 = rev_order ? 0 : 3;
        const __m256i alpha_lo = _mm256_setr_epi8(
            a0, x, a0, x, a0, x, a0, x, (char)(a0 + 4), x, (char)(a0 + 4), x, (char)(a0 + 4), x, (char)(a0 + 4), x,
            a0, x, a0, x, a0, x, a0, x, (char)(a0 + 4), x, (char)(a0 + 4), x, (char)(a0 + 4), x, (char)(a0 + 4), x);
        const __m256i alpha_hi = _mm256_add_epi8(alpha_lo, _mm256_set1_epi16(8));
        const __m256i lane = rev_order ? _mm256_set_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1)
                                       : _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
        /* Clear the alpha lane's shuffle indices (to 0x80: zero bytes), then make its multiplier 255. */
        const __m256i zero_alpha = _mm256_and_si256(lane, _mm256_set1_epi16((short)0x8080));
        const __m256i sh_lo = _mm256_or_si256(_mm256_andnot_si256(lane, alpha_lo), zero_alpha);
        const __m256i sh_hi = _mm256_or_si256(_mm256_andnot_si256(lane, alpha_hi), zero_alpha);
        const __m256i one = _mm256_and_si256(lane, _mm256_set1_epi16(255));
        const u8 *c = a + 2 * pitch;
        for (u32 gx = 0; gx < 4; gx += 2) {
            const size_t col = (size_t)gx * 16;
            const size_t out0 = (tile_slot + go.slot[gx]) * 4, out1 = (tile_slot + go.slot[gx + 1]) * 4;
            const __m256i ra = _mm256_loadu_si256((const __m256i *)(const void *)(a + col));
            const __m256i rb = _mm256_loadu_si256((const __m256i *)(const void *)(a + pitch + col));
            const __m256i rc = _mm256_loadu_si256((const __m256i *)(const void *)(c + col));
            const __m256i rd = _mm256_loadu_si256((const __m256i *)(const void *)(c + pitch + col));
            store_group32(dst_nonpre + out0, _mm256_castsi256_si128(ra), _mm256_castsi256_si128(rb),
                          _mm256_castsi256_si128(rc), _mm256_castsi256_si128(rd), stream);
            store_group32(dst_nonpre + out1, _mm256_extracti128_si256(ra, 1), _mm256_extracti128_si256(rb, 1),
                          _mm256_extracti128_si256(rc, 1), _mm256_extracti128_si256(rd, 1), stream);
            const __m256i pa = premult8(ra, sh_lo, sh_hi, one), pb = premult8(rb, sh_lo, sh_hi, one);
            const __m256i pc = premult8(rc, sh_lo, sh_hi, one), pd = premult8(rd, sh_lo, sh_hi, one);
            store_group32(dst_pre + out0, _mm256_castsi256_si128(pa), _mm256_castsi256_si128(pb),
                          _mm256_castsi256_si128(pc), _mm256_castsi256_si128(pd), stream);
            store_group32(dst_pre + out1, _mm256_extracti128_si256(pa, 1), _mm256_extracti128_si256(pb, 1),
                          _mm256_extracti128_si256(pc, 1), _mm256_extracti128_si256(pd, 1), stream);
        }
    }
};

/* 256-bit stores of a copy; streaming ones need (and get, see use_streaming) 32-byte alignment. */
VORA_CONVERT_TARGET_AVX2 inline void put256(u8 *p, __m256i v, bool stream)
{
    if (stream) {
        _mm256_stream_si256((__m256i *)(void *)p, v);
    } else {
        _mm256_storeu_si256((__m256i *)(void *)p, v);
    }
}

VORA_CONVERT_TARGET_AVX2 inline __m256i load256(const u8 *p)
{
    return _mm256_loadu_si256((const __m256i *)(const void *)p);
}

/* Plain copy of 32-bit texels with AVX2: a register holds the rows of two groups. */
struct op_copy32_avx2 : op_copy<u64> {
    VORA_CONVERT_TARGET_AVX2 void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
        const u8 *c = a + 2 * pitch;
        for (u32 gx = 0; gx < 4; gx += 2) {
            const size_t col = (size_t)gx * 16;
            const __m256i ra = load256(a + col), rc = load256(c + col);
            const __m256i bs = _mm256_shuffle_epi32(load256(a + pitch + col), _MM_SHUFFLE(2, 3, 0, 1));
            const __m256i ds = _mm256_shuffle_epi32(load256(c + pitch + col), _MM_SHUFFLE(2, 3, 0, 1));
            /* Per 128-bit half (one group each): the group's first and second 32 bytes. */
            const __m256i ab_lo = _mm256_unpacklo_epi64(ra, bs), ab_hi = _mm256_unpackhi_epi64(ra, bs);
            const __m256i cd_hi = _mm256_unpackhi_epi64(rc, ds), cd_lo = _mm256_unpacklo_epi64(rc, ds);
            u8 *g0 = dst + (tile_slot + go.slot[gx]) * 4, *g1 = dst + (tile_slot + go.slot[gx + 1]) * 4;
            put256(g0, _mm256_permute2x128_si256(ab_lo, ab_hi, 0x20), stream);
            put256(g0 + 32, _mm256_permute2x128_si256(cd_hi, cd_lo, 0x20), stream);
            put256(g1, _mm256_permute2x128_si256(ab_lo, ab_hi, 0x31), stream);
            put256(g1 + 32, _mm256_permute2x128_si256(cd_hi, cd_lo, 0x31), stream);
        }
    }
};

/* Plain copy of 16-bit texels with AVX2: a register holds a whole row of the tile. */
struct op_copy16_avx2 : op_copy<u32> {
    VORA_CONVERT_TARGET_AVX2 void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
        const u8 *c = a + 2 * pitch;
        const __m256i ra = load256(a), rc = load256(c);
        const __m256i rb = load256(a + pitch), rd = load256(c + pitch);
        const __m256i bs = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rb, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        const __m256i ds = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rd, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        /* Per 128-bit half (groups 0 and 1, or 2 and 3): as the 128-bit path. */
        const __m256i ab_lo = _mm256_unpacklo_epi32(ra, bs), ab_hi = _mm256_unpackhi_epi32(ra, bs);
        const __m256i cd_lo = _mm256_shuffle_epi32(_mm256_unpacklo_epi32(rc, ds), _MM_SHUFFLE(1, 0, 3, 2));
        const __m256i cd_hi = _mm256_shuffle_epi32(_mm256_unpackhi_epi32(rc, ds), _MM_SHUFFLE(1, 0, 3, 2));
        put256(dst + (tile_slot + go.slot[0]) * 2, _mm256_permute2x128_si256(ab_lo, cd_lo, 0x20), stream);
        put256(dst + (tile_slot + go.slot[1]) * 2, _mm256_permute2x128_si256(ab_hi, cd_hi, 0x20), stream);
        put256(dst + (tile_slot + go.slot[2]) * 2, _mm256_permute2x128_si256(ab_lo, cd_lo, 0x31), stream);
        put256(dst + (tile_slot + go.slot[3]) * 2, _mm256_permute2x128_si256(ab_hi, cd_hi, 0x31), stream);
    }
};

/* Streamed plain copy of 16-bit texels with AVX-512: half a tile is four
 * cache lines, and line j takes its 32 texels from the rows of group row
 * j & 1 of that half (two rows in each of two registers), so each line is
 * one two-register word permutation and one full-line store, in address
 * order. Only for streaming into 64-byte aligned destinations. */
struct half_tile_lines16 {
    u16 index[2][4][32];
    half_tile_lines16()
    {
        for (u32 half = 0; half < 2; half++) {
            for (u32 line = 0; line < 4; line++) {
                const u32 first_row = half * 8 + (line & 1) * 4;
                for (u32 k = 0; k < 32; k++) {
                    const u32 slot = half * 128 + line * 32 + k;
                    for (u32 t = 0; t < 256; t++) {
                        if (vora_convert_block_interleave_lut[t] != slot) continue;
                        VORA_DEBUG_ASSERT(t / 16 >= first_row && t / 16 < first_row + 4, ("line rows"));
                        index[half][line][k] = (u16)((t / 16 - first_row) * 16 + t % 16);
                    }
                }
            }
        }
    }
    static const half_tile_lines16 &get()
    {
        static const half_tile_lines16 lines;
        return lines;
    }
};

/* Two consecutive 32-byte rows in one register. */
VORA_CONVERT_TARGET_AVX512 inline __m512i two_rows(const u8 *p, ptrdiff_t pitch)
{
    return _mm512_inserti64x4(_mm512_castsi256_si512(load256(p)), load256(p + pitch), 1);
}

struct op_copy16_avx512 : op_copy16_avx2 {
    const half_tile_lines16 *lines;
    op_copy16_avx512(const op_copy16_avx2 &op) : op_copy16_avx2(op), lines(&half_tile_lines16::get()) {}
    VORA_CONVERT_TARGET_AVX512 void half_tile(size_t tile_slot, u32 half, const u8 *a, ptrdiff_t pitch) const
    {
        const __m512i rows01 = two_rows(a, pitch), rows23 = two_rows(a + 2 * pitch, pitch);
        const __m512i rows45 = two_rows(a + 4 * pitch, pitch), rows67 = two_rows(a + 6 * pitch, pitch);
        u8 *out = dst + (tile_slot + (size_t)half * 128) * 2;
        for (u32 line = 0; line < 4; line++) {
            const __m512i index = _mm512_loadu_si512((const void *)lines->index[half][line]);
            const __m512i v = (line & 1) ? _mm512_permutex2var_epi16(rows45, index, rows67)
                                         : _mm512_permutex2var_epi16(rows01, index, rows23);
            _mm512_stream_si512((__m512i *)(void *)(out + line * 64), v);
        }
    }
};

/* Whether the processor runs AVX2 code; asked once. */
bool have_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

/* whole_texture compiled for AVX2 with everything it calls inlined: an AVX2
 * row4 cannot be inlined into code built for the baseline, and a call per
 * group row costs a fifth of the copy. */
template <class Op>
VORA_CONVERT_TARGET_AVX2 __attribute__((flatten)) void whole_texture_avx2(const Op &op, const u8 *src, u32 width,
                                                                           u32 height, s32 src_pitch)
{
    whole_texture(op, src, width, height, src_pitch);
}

bool have_avx512bw()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    return avx512;
}

template <class Op>
VORA_CONVERT_TARGET_AVX512 __attribute__((flatten)) void whole_texture_avx512(const Op &op, const u8 *src, u32 width,
                                                                               u32 height, s32 src_pitch)
{
    whole_texture(op, src, width, height, src_pitch);
}
#endif

struct op_alpha_to_one {
    static constexpr size_t in_size = 4;
    u8 *dst;
    u8 *dst_nonpre;
    u32 mask;
    bool stream = false;
    void texel(size_t slot, const u8 *s) const
    {
        const u32 t = load32(s) | mask;
        store32(dst + slot * 4, t);
        if (dst_nonpre) store32(dst_nonpre + slot * 4, t);
    }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        const u64 m = (u64)mask << 32 | mask;
        const auto set_alpha = [m](u64 t) { return t | m; };
        group4x4<u64, u64>(dst + slot * 4, a, b, c, d, set_alpha);
        if (dst_nonpre) group4x4<u64, u64>(dst_nonpre + slot * 4, a, b, c, d, set_alpha);
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
#if VORA_CONVERT_SSE2
        const __m128i m = _mm_set1_epi32((int)mask);
        const auto set_alpha = [m](__m128i v) { return _mm_or_si128(v, m); };
        row4_32(dst, tile_slot, go, a, pitch, set_alpha, stream);
        if (dst_nonpre) row4_32(dst_nonpre, tile_slot, go, a, pitch, set_alpha, stream);
#else
        row4_by_groups(*this, tile_slot, go, a, pitch);
#endif
    }
};

/* ------------------------------------------------ 8888 into ARGB 4444 */

/* A byte rounded to 4 bits, as the per-texel packer does: round(c * 15 / 255). */
inline u32 round_to_4_bits(u32 c)
{
    return (c * 15 + 135) >> 8;
}

inline u32 quantise_texel(u32 t, const quantiser_4444 &q)
{
    u32 out = q.forced;
    for (u32 k = 0; k < 4; k++) out |= round_to_4_bits((t >> q.shift[k]) & 0xFFu) << (4 * k);
    return out & 0xFFFFu;
}

/* Per source byte, the nibble weight of its rounded value (0 for a byte no nibble takes). */
struct byte_weights {
    u32 w[4] = {0, 0, 0, 0};
    explicit byte_weights(const quantiser_4444 &q)
    {
        for (u32 k = 0; k < 4; k++) {
            if (((q.forced >> (4 * k)) & 0xFu) == 0) w[q.shift[k] / 8] += 1u << (4 * k);
        }
    }
};

#if VORA_CONVERT_SSE2
/* 16-bit lanes of 0 to 255 rounded to 4 bits. */
inline __m128i round_to_4_bits(__m128i x)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(15)), _mm_set1_epi16(135)), 8);
}

/* The multiply-add weights and forced nibbles of a quantiser, in vector form. */
struct quantise_vectors {
    __m128i even, odd, forced;
    explicit quantise_vectors(const quantiser_4444 &q)
    {
        const byte_weights b(q);
        even = _mm_set1_epi32((int)(b.w[0] | b.w[2] << 16));
        odd = _mm_set1_epi32((int)(b.w[1] | b.w[3] << 16));
        forced = _mm_set1_epi32(q.forced);
    }
};

/* Four 8888 texels to four 4444 texels in the low halves of the 32-bit lanes,
 * sign-extended so that a signed pack keeps their 16 bits. The even and odd
 * bytes are rounded in 16-bit lanes and a multiply-add moves each to its nibble. */
inline __m128i quantise4(__m128i v, const quantise_vectors &k)
{
    const __m128i even = round_to_4_bits(_mm_and_si128(v, _mm_set1_epi16(0xFF)));
    const __m128i odd = round_to_4_bits(_mm_srli_epi16(v, 8));
    const __m128i t = _mm_or_si128(_mm_add_epi32(_mm_madd_epi16(even, k.even), _mm_madd_epi16(odd, k.odd)), k.forced);
    return _mm_srai_epi32(_mm_slli_epi32(t, 16), 16);
}

/* One group of 16-bit texels from its rows of four, packed as quantise4 leaves them. */
inline void store_group16(u8 *out, __m128i a, __m128i b, __m128i c, __m128i d, bool stream)
{
    const __m128i ab = _mm_shufflehi_epi16(_mm_packs_epi32(a, b), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i cd = _mm_shufflehi_epi16(_mm_packs_epi32(c, d), _MM_SHUFFLE(2, 3, 0, 1));
    put128(out, _mm_shuffle_epi32(ab, _MM_SHUFFLE(3, 1, 2, 0)), stream);
    put128(out + 16, _mm_shuffle_epi32(cd, _MM_SHUFFLE(2, 0, 3, 1)), stream);
}
#endif

struct op_quantise_4444 {
    static constexpr size_t in_size = 4;
    u8 *dst;
    u8 *dst2;
    quantiser_4444 q;
    bool stream;
#if VORA_CONVERT_SSE2
    quantise_vectors k;
    op_quantise_4444(u8 *d, u8 *d2, const quantiser_4444 &qq, bool s) : dst(d), dst2(d2), q(qq), stream(s), k(qq) {}
#else
    op_quantise_4444(u8 *d, u8 *d2, const quantiser_4444 &qq, bool s) : dst(d), dst2(d2), q(qq), stream(s) {}
#endif
    void texel(size_t slot, const u8 *s) const
    {
        const u16 t = (u16)quantise_texel(load32(s), q);
        store16(dst + slot * 2, t);
        if (dst2) store16(dst2 + slot * 2, t);
    }
    void group(size_t slot, const u8 *a, const u8 *b, const u8 *c, const u8 *d) const
    {
        const quantiser_4444 qq = q;
        const auto pair = [qq](u64 t) {
            return quantise_texel((u32)lo32(t), qq) | quantise_texel((u32)(t >> 32), qq) << 16;
        };
        group4x4<u64, u32>(dst + slot * 2, a, b, c, d, pair);
        if (dst2) group4x4<u64, u32>(dst2 + slot * 2, a, b, c, d, pair);
    }
    void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
#if VORA_CONVERT_SSE2
        const u8 *c = a + 2 * pitch;
        for (u32 gx = 0; gx < 4; gx++) {
            const size_t col = (size_t)gx * 16;
            const __m128i qa = quantise4(load128(a + col), k), qb = quantise4(load128(a + pitch + col), k);
            const __m128i qc = quantise4(load128(c + col), k), qd = quantise4(load128(c + pitch + col), k);
            const size_t out = (tile_slot + go.slot[gx]) * 2;
            store_group16(dst + out, qa, qb, qc, qd, stream);
            if (dst2) store_group16(dst2 + out, qa, qb, qc, qd, stream);
        }
#else
        row4_by_groups(*this, tile_slot, go, a, pitch);
#endif
    }
};

#if VORA_CONVERT_AVX2
VORA_CONVERT_TARGET_AVX2 inline __m256i round_to_4_bits(__m256i x)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(15)), _mm256_set1_epi16(135)),
                             8);
}

VORA_CONVERT_TARGET_AVX2 inline __m256i quantise8(__m256i v, __m256i even_w, __m256i odd_w, __m256i forced)
{
    const __m256i even = round_to_4_bits(_mm256_and_si256(v, _mm256_set1_epi16(0xFF)));
    const __m256i odd = round_to_4_bits(_mm256_srli_epi16(v, 8));
    const __m256i t =
        _mm256_or_si256(_mm256_add_epi32(_mm256_madd_epi16(even, even_w), _mm256_madd_epi16(odd, odd_w)), forced);
    return _mm256_srai_epi32(_mm256_slli_epi32(t, 16), 16);
}

/* The 4444 quantiser with AVX2: a 256-bit row load holds the rows of two groups,
 * one per 128-bit half, and each half is arranged as the 128-bit path does. */
struct op_quantise_4444_avx2 : op_quantise_4444 {
    using op_quantise_4444::op_quantise_4444;
    VORA_CONVERT_TARGET_AVX2 void row4(size_t tile_slot, const group_offsets &go, const u8 *a, ptrdiff_t pitch) const
    {
        const __m256i even_w = _mm256_broadcastsi128_si256(k.even), odd_w = _mm256_broadcastsi128_si256(k.odd);
        const __m256i forced = _mm256_broadcastsi128_si256(k.forced);
        const u8 *c = a + 2 * pitch;
        for (u32 gx = 0; gx < 4; gx += 2) {
            const size_t col = (size_t)gx * 16;
            const __m256i qa = quantise8(load256(a + col), even_w, odd_w, forced);
            const __m256i qb = quantise8(load256(a + pitch + col), even_w, odd_w, forced);
            const __m256i qc = quantise8(load256(c + col), even_w, odd_w, forced);
            const __m256i qd = quantise8(load256(c + pitch + col), even_w, odd_w, forced);
            const __m256i ab = _mm256_shuffle_epi32(
                _mm256_shufflehi_epi16(_mm256_packs_epi32(qa, qb), _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i cd = _mm256_shuffle_epi32(
                _mm256_shufflehi_epi16(_mm256_packs_epi32(qc, qd), _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 0, 3, 1));
            const __m256i g0 = _mm256_permute2x128_si256(ab, cd, 0x20), g1 = _mm256_permute2x128_si256(ab, cd, 0x31);
            const size_t out0 = (tile_slot + go.slot[gx]) * 2, out1 = (tile_slot + go.slot[gx + 1]) * 2;
            put256(dst + out0, g0, stream);
            put256(dst + out1, g1, stream);
            if (dst2) {
                put256(dst2 + out0, g0, stream);
                put256(dst2 + out1, g1, stream);
            }
        }
    }
};
#endif

inline u32 alpha_mask(vora_bool rev_order)
{
    return rev_order ? 0xFFu : 0xFF000000u;
}

/* Uploads of this many bytes or more are not read back by the CPU soon:
 * their full tiles are written with streaming stores, which skip reading
 * every destination line before overwriting it. */
constexpr size_t streaming_threshold = (size_t)2 << 20;

/* Whether a whole-texture copy into dst (and dst2, when given) of the given
 * texture streams its full tiles. Only at 64-byte alignment: each line is then
 * written whole by consecutive stores, where a line straddled by two groups
 * would leave the write-combining buffer half filled. */
bool use_streaming(const u8 *dst, const u8 *dst2, u32 width, u32 height, size_t out_size)
{
    if (!VORA_CONVERT_SSE2) return false;
    if (((uintptr_t)dst & 63) != 0 || ((uintptr_t)dst2 & 63) != 0) return false;
    const size_t bytes = (size_t)((width + 15) & ~15u) * ((height + 15) & ~15u) * out_size;
    return bytes >= streaming_threshold;
}

/* Orders the streaming stores before anything the caller does next. */
void end_streaming(bool stream)
{
#if VORA_CONVERT_SSE2
    if (stream) _mm_sfence();
#else
    (void)stream;
#endif
}

} // namespace

/* ---------------------------------------------------------- named routines */

void _tex8_l_to_tex8_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                               u32 width_aligned)
{
    rect_texels(op_copy<u16>{dst}, src, conv_rect, src_pitch, width_aligned);
}

void _tex16_l_to_tex16_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned)
{
    rect_texels(op_copy<u32>{dst}, src, conv_rect, src_pitch, width_aligned);
}

void _tex24_l_to_tex24_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned)
{
    rect_texels(op_copy24{dst}, src, conv_rect, src_pitch, width_aligned);
}

void _tex32_l_to_tex32_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned)
{
    rect_texels(op_copy<u64>{dst}, src, conv_rect, src_pitch, width_aligned);
}

void _tex32_l_to_tex32_b_partial_swap(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                      u32 width_aligned, u32 mask_in)
{
    rect_texels(op_swap32{dst, mask_in}, src, conv_rect, src_pitch, width_aligned);
}

void _tex32_l_to_tex16_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned)
{
    rect_texels(op_32_to_16{dst}, src, conv_rect, src_pitch, width_aligned);
}

void _tex8_24_l_to_tex24_8_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                     u32 width_aligned)
{
    rect_texels(op_8_24{dst}, src, conv_rect, src_pitch, width_aligned);
}

void _tex32_l_to_tex32_b_partial_premult(u8 *dst, u8 *dst_nonpre, const u8 *src,
                                         const vora_convert_rectangle *conv_rect, s32 src_pitch, u32 width_aligned,
                                         vora_bool rev_order)
{
    VORA_DEBUG_ASSERT_POINTER(src);
    u8 *dst_premult = dst;
    VORA_DEBUG_ASSERT_POINTER(dst_premult);
    VORA_DEBUG_ASSERT_POINTER(dst_nonpre);
    VORA_DEBUG_ASSERT_POINTER(conv_rect);
    rect_texels(op_premult{dst_premult, dst_nonpre, rev_order != 0}, src, conv_rect, src_pitch, width_aligned);
}

void _tex32_l_to_tex32_b_alpha_to_one_partial(u8 *dst, u8 *dst_nonpre, const u8 *src,
                                              const vora_convert_rectangle *conv_rect, s32 src_pitch,
                                              u32 width_aligned, vora_bool rev_order)
{
    tex32_l_to_tex32_b_or_mask_partial(dst, dst_nonpre, src, conv_rect, src_pitch, width_aligned,
                                       alpha_mask(rev_order));
}

void tex32_l_to_tex32_b_or_mask_partial(u8 *dst, u8 *dst_nonpre, const u8 *src,
                                        const vora_convert_rectangle *conv_rect, s32 src_pitch, u32 width_aligned,
                                        u32 mask)
{
    rect_texels(op_alpha_to_one{dst, dst_nonpre, mask}, src, conv_rect, src_pitch, width_aligned);
}

void tex32_l_to_tex32_b_or_mask(u8 *dst, u8 *dst_nonpre, const u8 *src, u32 width, u32 height, s32 src_pitch,
                                u32 mask)
{
    const bool stream = use_streaming(dst, dst_nonpre, width, height, 4);
    whole_texture(op_alpha_to_one{dst, dst_nonpre, mask, stream}, src, width, height, src_pitch);
    end_streaming(stream);
}

void tex32_l_to_tex4444_b(u8 *dst, u8 *dst2, const u8 *src, u32 width, u32 height, s32 src_pitch,
                          const quantiser_4444 &q)
{
    const bool stream = use_streaming(dst, dst2, width, height, 2);
    const op_quantise_4444 op(dst, dst2, q, stream);
#if VORA_CONVERT_AVX2
    if (have_avx2()) {
        whole_texture_avx2(op_quantise_4444_avx2(dst, dst2, q, stream), src, width, height, src_pitch);
        end_streaming(stream);
        return;
    }
#endif
    whole_texture(op, src, width, height, src_pitch);
    end_streaming(stream);
}

void tex32_l_to_tex4444_partial(u8 *dst, u8 *dst2, const u8 *src, const vora_convert_rectangle *conv_rect,
                                s32 src_pitch, bool dst_blocked, u32 width_aligned, s32 dst_pitch,
                                const quantiser_4444 &q)
{
    const op_quantise_4444 op(dst, dst2, q, false);
    if (dst_blocked) {
        rect_texels(op, src, conv_rect, src_pitch, width_aligned);
        return;
    }
    const u8 *s = src + row_offset(conv_rect->sy, src_pitch) + (size_t)conv_rect->sx * 4;
    const ptrdiff_t d0 = row_offset(conv_rect->dy, dst_pitch) + (ptrdiff_t)((size_t)conv_rect->dx * 2);
    for (u32 v = 0; v < conv_rect->height; v++) {
        const ptrdiff_t d = d0 + row_offset(v, dst_pitch);
        u32 u = 0;
#if VORA_CONVERT_SSE2
        for (; u + 8 <= conv_rect->width; u += 8) {
            const __m128i t = _mm_packs_epi32(quantise4(load128(s + (size_t)u * 4), op.k),
                                              quantise4(load128(s + (size_t)u * 4 + 16), op.k));
            store128(dst + d + (ptrdiff_t)u * 2, t);
            if (dst2) store128(dst2 + d + (ptrdiff_t)u * 2, t);
        }
#endif
        for (; u < conv_rect->width; u++) {
            const u16 t = (u16)quantise_texel(load32(s + (size_t)u * 4), q);
            store16(dst + d + (ptrdiff_t)u * 2, t);
            if (dst2) store16(dst2 + d + (ptrdiff_t)u * 2, t);
        }
        s += src_pitch;
    }
}

void _tex8_l_to_tex8_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch)
{
    tile_band(op_copy<u16>{dst}, 0, src, height, src_pitch);
}

void _tex16_l_to_tex16_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch)
{
    tile_band(op_copy<u32>{dst}, 0, src, height, src_pitch);
}

void _tex24_l_to_tex24_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch)
{
    tile_band(op_copy24{dst}, 0, src, height, src_pitch);
}

void _tex32_l_to_tex32_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch)
{
    tile_band(op_copy<u64>{dst}, 0, src, height, src_pitch);
}

void _tex32_l_to_tex32_b_full_width_swap(u8 *dst, const u8 *src, u32 height, s32 src_pitch, u32 mask_in)
{
    tile_band(op_swap32{dst, mask_in}, 0, src, height, src_pitch);
}

} // namespace vora_convert

using namespace vora_convert;

void _vora_convert_tex8_l_to_tex8_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    const bool stream = use_streaming(dst, nullptr, width, height, 1);
    whole_texture(op_copy<u16>{dst, stream}, src, width, height, src_pitch);
    end_streaming(stream);
}

void _vora_convert_tex16_l_to_tex16_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    const bool stream = use_streaming(dst, nullptr, width, height, 2);
    const op_copy<u32> op{dst, stream};
#if VORA_CONVERT_AVX2
    if (stream && have_avx512bw()) {
        whole_texture_avx512(op_copy16_avx512(op_copy16_avx2{op}), src, width, height, src_pitch);
        end_streaming(stream);
        return;
    }
    if (have_avx2()) {
        whole_texture_avx2(op_copy16_avx2{op}, src, width, height, src_pitch);
        end_streaming(stream);
        return;
    }
#endif
    whole_texture(op, src, width, height, src_pitch);
    end_streaming(stream);
}

void _vora_convert_tex24_l_to_tex24_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    whole_texture(op_copy24{dst}, src, width, height, src_pitch);
}

void _vora_convert_tex32_l_to_tex32_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    const bool stream = use_streaming(dst, nullptr, width, height, 4);
    const op_copy<u64> op{dst, stream};
#if VORA_CONVERT_AVX2
    if (have_avx2()) {
        whole_texture_avx2(op_copy32_avx2{op}, src, width, height, src_pitch);
        end_streaming(stream);
        return;
    }
#endif
    whole_texture(op, src, width, height, src_pitch);
    end_streaming(stream);
}

void _vora_convert_tex32_l_to_tex32_b_swap(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch, u32 mask)
{
    const bool stream = use_streaming(dst, nullptr, width, height, 4);
    whole_texture(op_swap32{dst, mask, stream}, src, width, height, src_pitch);
    end_streaming(stream);
}

void _vora_convert_tex32_l_to_tex16_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    whole_texture(op_32_to_16{dst}, src, width, height, src_pitch);
}

void _vora_convert_tex8_24_l_to_tex24_8_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch)
{
    const bool stream = use_streaming(dst, nullptr, width, height, 4);
    whole_texture(op_8_24{dst, stream}, src, width, height, src_pitch);
    end_streaming(stream);
}

void _vora_convert_tex32_l_to_tex32_b_premult(u8 *dst_pre, u8 *dst_nonpre, const u8 *src, u32 width, u32 height,
                                              s32 src_pitch, vora_bool rev_order)
{
    VORA_DEBUG_ASSERT_POINTER(src);
    VORA_DEBUG_ASSERT_POINTER(dst_pre);
    VORA_DEBUG_ASSERT_POINTER(dst_nonpre);
    const bool stream = use_streaming(dst_pre, dst_nonpre, width, height, 4);
    const op_premult op{dst_pre, dst_nonpre, rev_order != 0, stream};
#if VORA_CONVERT_AVX2
    if (have_avx2()) {
        whole_texture_avx2(op_premult_avx2{op}, src, width, height, src_pitch);
        end_streaming(stream);
        return;
    }
#endif
    whole_texture(op, src, width, height, src_pitch);
    end_streaming(stream);
}

void _vora_convert_tex32_l_to_tex32_b_alpha_to_one(u8 *dst, u8 *dst_nonpre, const u8 *src, u32 width, u32 height,
                                                   s32 src_pitch, vora_bool rev_order)
{
    tex32_l_to_tex32_b_or_mask(dst, dst_nonpre, src, width, height, src_pitch, alpha_mask(rev_order));
}
