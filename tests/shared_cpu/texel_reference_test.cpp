// Per-texel unpacking, packing and colour rules against a reference written
// here from the texel layouts: every value of the formats up to 16 bits, a
// sample of the wider ones, every channel order each side accepts.
#include <string.h>

#include <random>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

constexpr vk3_texture_addressing_mode LINEAR = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;

// A channel set indexed by R, G, B and A from the enum below, in the order in which the library's
// functions read and write their four-element arrays.
struct rgba {
    u32 c[4];
    bool operator==(const rgba &o) const { return memcmp(c, o.c, sizeof c) == 0; }
};

// Expands a field to 8 bits by repeating its top bits below it, so that 0 maps to 0 and the
// largest field value to 255: 5-bit 0x1F gives 0xF8 | 0x07. The value must already fit in the
// given number of bits, since nothing is masked here.
u32 widen(u32 v, u32 bits)
{
    switch (bits) {
    case 1: return v ? 255u : 0u;
    case 4: return v | v << 4;
    case 5: return v << 3 | v >> 2;
    case 6: return v << 2 | v >> 4;
    default: return v;
    }
}

// Reduces a channel to a field. The rule depends on the width: one bit is a threshold at 128, four
// bits round to nearest, and five or six bits drop the low ones. Applied to the result of widen,
// it returns the original field.
u32 narrow(u32 c, u32 bits)
{
    switch (bits) {
    case 1: return c > 127 ? 1u : 0u;
    // 3855 / 65536 stands in for 15 / 255, and 32768 adds the half for rounding. So 8 gives 63608
    // >> 16 = 0, 9 gives 67463 >> 16 = 1, and 255 gives 15.
    case 4: return (c * 3855u + 32768u) >> 16;
    case 5: return c >> 3;
    case 6: return c >> 2;
    default: return c;
    }
}

/* One field of a texel layout: which channel (0 R, 1 G, 2 B, 3 A, 4 luminance,
 * 5 intensity) and how many bits, from the most significant field down. */
struct field {
    int channel;
    u32 bits;
};

// Describes a texel as a list of fields, so that one loop in ref_unpack and one in ref_pack can
// serve all formats instead of a branch per format and order.
struct layout {
    u32 bits;        /* bits per texel as read (RGB 888 in a 32-bit word: 24) */
    // Number of entries of f in use; the rest stay zero.
    int n;
    field f[4];
    bool alpha_kept; /* RGB 888: packs the channel set's alpha into byte 3 */
};

enum { R = 0, G = 1, B = 2, A = 3, L = 4, I = 5 };

/* The texel layout of a format and channel order, or false where there is none. */
bool layout_of(vk3_texel_format f, bool swap, bool rev, layout *out)
{
    // A red/blue swap only changes which channel the two outer colour fields stand for; positions
    // and widths stay the same, so the cases below can be written once with r and b.
    const int r = swap ? B : R, b = swap ? R : B;
    // Zeroed so that alpha_kept is false unless a case sets it. The caller's layout is written
    // only on success and stays untouched when the order is refused.
    layout l = {};
    // Takes the fields from the most significant down. Their widths have to add up to bits,
    // because ref_unpack starts its shift there and must end at 0.
    auto set = [&](u32 bits, std::initializer_list<field> fields) {
        l.bits = bits;
        l.n = 0;
        for (const field &x : fields) l.f[l.n++] = x;
    };
    switch (f) {
    case VK3_TEXEL_FORMAT_L_1: if (swap || rev) return false; set(1, {{L, 1}}); break;
    case VK3_TEXEL_FORMAT_A_1: if (swap || rev) return false; set(1, {{A, 1}}); break;
    case VK3_TEXEL_FORMAT_I_1: if (swap || rev) return false; set(1, {{I, 1}}); break;
    // Luminance with alpha has an order to reverse but no red and blue to swap, so just one of the
    // two flags is refused.
    case VK3_TEXEL_FORMAT_AL_11:
        if (swap) return false;
        if (rev) set(2, {{L, 1}, {A, 1}}); else set(2, {{A, 1}, {L, 1}});
        break;
    case VK3_TEXEL_FORMAT_L_4: if (swap || rev) return false; set(4, {{L, 4}}); break;
    case VK3_TEXEL_FORMAT_A_4: if (swap || rev) return false; set(4, {{A, 4}}); break;
    case VK3_TEXEL_FORMAT_I_4: if (swap || rev) return false; set(4, {{I, 4}}); break;
    case VK3_TEXEL_FORMAT_AL_44:
        if (swap) return false;
        if (rev) set(8, {{L, 4}, {A, 4}}); else set(8, {{A, 4}, {L, 4}});
        break;
    case VK3_TEXEL_FORMAT_L_8: if (swap || rev) return false; set(8, {{L, 8}}); break;
    case VK3_TEXEL_FORMAT_A_8: if (swap || rev) return false; set(8, {{A, 8}}); break;
    case VK3_TEXEL_FORMAT_I_8: if (swap || rev) return false; set(8, {{I, 8}}); break;
    case VK3_TEXEL_FORMAT_RGB_565: if (rev) return false; set(16, {{r, 5}, {G, 6}, {b, 5}}); break;
    // The reversed order is the complete mirror: alpha drops to the lowest bit and the colours run
    // blue, green, red from the top.
    case VK3_TEXEL_FORMAT_ARGB_1555:
        if (rev) set(16, {{b, 5}, {G, 5}, {r, 5}, {A, 1}}); else set(16, {{A, 1}, {r, 5}, {G, 5}, {b, 5}});
        break;
    case VK3_TEXEL_FORMAT_ARGB_4444:
        if (rev) set(16, {{b, 4}, {G, 4}, {r, 4}, {A, 4}}); else set(16, {{A, 4}, {r, 4}, {G, 4}, {b, 4}});
        break;
    case VK3_TEXEL_FORMAT_AL_88:
        if (swap) return false;
        if (rev) set(16, {{L, 8}, {A, 8}}); else set(16, {{A, 8}, {L, 8}});
        break;
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
        if (rev) return false;
        set(24, {{r, 8}, {G, 8}, {b, 8}});
        // The 24 bits cover colour only. Byte 3 is ignored on unpacking but filled from the
        // channel set's alpha on packing, which the field list cannot express.
        l.alpha_kept = true;
        break;
    case VK3_TEXEL_FORMAT_xRGB_8888:
        // After this test rev is false, so the shared case below picks the layout with alpha in
        // the top byte.
        if (rev) return false;
        /* its top byte unpacks as alpha */
        [[fallthrough]];
    case VK3_TEXEL_FORMAT_ARGB_8888:
        if (rev) set(32, {{b, 8}, {G, 8}, {r, 8}, {A, 8}}); else set(32, {{A, 8}, {r, 8}, {G, 8}, {b, 8}});
        break;
    default:
        return false;
    }
    *out = l;
    return true;
}

// Alpha-only formats unpack to black, and alpha_to_one is refused for them, since it would erase
// their sole content.
bool is_alpha_only(vk3_texel_format f)
{
    return f == VK3_TEXEL_FORMAT_A_1 || f == VK3_TEXEL_FORMAT_A_4 || f == VK3_TEXEL_FORMAT_A_8;
}

// Intensity reaches the alpha channel through its own field, and alpha_to_one must leave it alone;
// ref_unpack uses this test to skip the forcing.
bool is_intensity(vk3_texel_format f)
{
    return f == VK3_TEXEL_FORMAT_I_1 || f == VK3_TEXEL_FORMAT_I_4 || f == VK3_TEXEL_FORMAT_I_8;
}

rgba ref_unpack(const layout &l, vk3_texel_format f, bool a2one, u32 texel)
{
    rgba out = {{0, 0, 0, 255}};
    if (is_alpha_only(f)) out.c[A] = 0;
    // Walks down from the top of the texel. For 565 the shift goes 16, 11, 5, 0, so 0x07E0 reads
    // red 0, green 0x3F and blue 0, which widen to (0, 255, 0).
    u32 shift = l.bits;
    for (int k = 0; k < l.n; k++) {
        shift -= l.f[k].bits;
        const u32 v = widen((texel >> shift) & ((1u << l.f[k].bits) - 1u), l.f[k].bits);
        switch (l.f[k].channel) {
        case L: out.c[R] = out.c[G] = out.c[B] = v; break;
        case I: out.c[R] = out.c[G] = out.c[B] = 255; out.c[A] = v; break;
        default: out.c[l.f[k].channel] = v; break;
        }
    }
    // Done after the fields so that it overrides an alpha the texel really contained.
    if (a2one && !is_intensity(f)) out.c[A] = 255;
    return out;
}

u32 ref_pack(const layout &l, vk3_texel_format f, bool a2one, const rgba &in)
{
    u32 texel = 0;
    // Each field is shifted in from the right, so the first one ends up most significant, matching
    // the order in which ref_unpack reads them.
    for (int k = 0; k < l.n; k++) {
        const u32 bits = l.f[k].bits;
        u32 c;
        switch (l.f[k].channel) {
        // A luminance texel takes red alone, with no weighting. Colour has to be turned into grey
        // beforehand, which is the work of the colour rules.
        case L: c = in.c[R]; break;
        case I: c = in.c[A]; break;
        default: c = in.c[l.f[k].channel]; break;
        }
        u32 v = narrow(c, bits);
        if (l.f[k].channel == A) {
            if (f == VK3_TEXEL_FORMAT_ARGB_1555) v = in.c[A] < 128 ? 0u : 1u;
            if (a2one) v = (1u << bits) - 1u;
        }
        texel = texel << bits | v;
    }
    // This byte takes the input alpha even under alpha_to_one, because the layout has no alpha
    // field to force: channels (1, 2, 3, 4) pack to 0x04010203.
    if (l.alpha_kept) texel |= in.c[A] << 24;
    return texel;
}

// The formats that for_each_key walks through. A format added here also needs a case in layout_of,
// and it changes the key counts the two tests below expect.
const vk3_texel_format kFormats[] = {
    VK3_TEXEL_FORMAT_L_1,      VK3_TEXEL_FORMAT_A_1,       VK3_TEXEL_FORMAT_I_1,       VK3_TEXEL_FORMAT_AL_11,
    VK3_TEXEL_FORMAT_L_4,      VK3_TEXEL_FORMAT_A_4,       VK3_TEXEL_FORMAT_I_4,       VK3_TEXEL_FORMAT_AL_44,
    VK3_TEXEL_FORMAT_L_8,      VK3_TEXEL_FORMAT_A_8,       VK3_TEXEL_FORMAT_I_8,       VK3_TEXEL_FORMAT_RGB_565,
    VK3_TEXEL_FORMAT_ARGB_1555, VK3_TEXEL_FORMAT_ARGB_4444, VK3_TEXEL_FORMAT_AL_88,    VK3_TEXEL_FORMAT_RGB_888,
    VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_xRGB_8888, VK3_TEXEL_FORMAT_VIRTUAL_RGB888,
};

/* Calls fn(spec, layout) for every key that unpacking (or packing) accepts. */
template <class F>
void for_each_key(bool packing, F fn)
{
    for (vk3_texel_format f : kFormats) {
        // The three low bits of the counter stand for swap, reversal and alpha_to_one, giving the
        // eight combinations per format before refused ones are skipped.
        for (int flags = 0; flags < 8; flags++) {
            const bool swap = flags & 1, rev = flags & 2, a2one = flags & 4;
            layout l;
            if (!layout_of(f, swap, rev, &l)) continue;
            if (a2one && is_alpha_only(f)) continue;
            // This is the one difference between the two directions: unpacking accepts these keys,
            // packing does not.
            if (a2one && packing && (f == VK3_TEXEL_FORMAT_ARGB_1555 || f == VK3_TEXEL_FORMAT_ARGB_4444)) continue;
            spec_flags sf;
            sf.rbswap = swap ? VORA_TRUE : VORA_FALSE;
            sf.revorder = rev ? VORA_TRUE : VORA_FALSE;
            sf.alpha_to_one = a2one ? VORA_TRUE : VORA_FALSE;
            fn(texture_spec(f, LINEAR, 4, 4, sf), l);
        }
    }
}

// Names a key in failure messages by the numeric values of its format and flags.
std::string key_name(const vora_surface_specifier &s)
{
    char buf[64];
    snprintf(buf, sizeof buf, "format %d swap %d rev %d a2one %d", (int)s.texel_format, (int)s.red_blue_swap,
             (int)s.reverse_order, (int)s.alpha_to_one);
    return buf;
}

} // namespace

TEST(TexelReference, UnpackingEveryValueOfEveryAcceptedOrder)
{
    std::mt19937 gen(7);
    int keys = 0;
    for_each_key(false, [&](const vora_surface_specifier &spec, const layout &l) {
        keys++;
        std::vector<u32> values;
        // Formats up to 16 bits are checked exhaustively, at most 65536 values; wider ones get
        // 20000 random texels cut to the layout's width.
        if (l.bits <= 16) {
            for (u32 v = 0; v < (1u << l.bits); v++) values.push_back(v);
        } else {
            for (int n = 0; n < 20000; n++) values.push_back((u32)gen() & (l.bits == 32 ? 0xFFFFFFFFu : 0xFFFFFFu));
        }
        int mismatches = 0;
        for (u32 v : values) {
            rgba got;
            _vora_convert_texel_to_color_channels(&spec, v, got.c);
            const rgba want = ref_unpack(l, spec.texel_format, spec.alpha_to_one != 0, v);
            // The counter moves only on a mismatch, and reports stop after three, so a broken key
            // does not flood the output with tens of thousands of lines.
            if (!(got == want) && mismatches++ < 3) {
                ADD_FAILURE() << key_name(spec) << " texel 0x" << std::hex << v << " gives " << std::dec << got.c[0]
                              << "," << got.c[1] << "," << got.c[2] << "," << got.c[3] << " want " << want.c[0] << ","
                              << want.c[1] << "," << want.c[2] << "," << want.c[3];
            }
        }
    });
    // Guards against keys being skipped silently. Without alpha_to_one there are 35 keys; with it
    // the three alpha-only ones drop out, leaving 32, together 67.
    EXPECT_EQ(keys, 67);
}

TEST(TexelReference, PackingChannelSetsOfEveryAcceptedOrder)
{
    std::mt19937 gen(11);
    /* Channel values at and around every quantisation step boundary, plus random sets. */
    std::vector<rgba> sets;
    // Red and alpha take each value from 0 to 255, green runs backwards, and blue does too in
    // another order because 7 is odd. Each channel thus crosses each threshold of narrow.
    for (u32 c = 0; c < 256; c++) sets.push_back({{c, 255 - c, (c * 7) & 255, c}});
    for (int n = 0; n < 20000; n++) sets.push_back({{(u32)gen() & 255, (u32)gen() & 255, (u32)gen() & 255, (u32)gen() & 255}});
    int keys = 0;
    for_each_key(true, [&](const vora_surface_specifier &spec, const layout &l) {
        keys++;
        int mismatches = 0;
        for (const rgba &in : sets) {
            const u32 got = _vora_convert_color_channels_to_texel(&spec, in.c);
            const u32 want = ref_pack(l, spec.texel_format, spec.alpha_to_one != 0, in);
            if (got != want && mismatches++ < 3) {
                ADD_FAILURE() << key_name(spec) << " channels " << in.c[0] << "," << in.c[1] << "," << in.c[2] << ","
                              << in.c[3] << " give 0x" << std::hex << got << " want 0x" << want;
            }
        }
    });
    // Eight fewer than for unpacking: the four orders each of 1555 and 4444 with alpha_to_one.
    EXPECT_EQ(keys, 59);
}

namespace {

// Reads the library's own table, so this reference checks where and when the curves are applied,
// not the table contents; those are compared with the sRGB formulas in a test of their own.
u8 srgb_encode(u32 i)
{
    return vora_convert_linear_to_nonlinear_lut[i & 255];
}
u8 srgb_decode(u32 i)
{
    return vora_convert_nonlinear_to_linear_lut[i & 255];
}

/* The colour rules, in their order, on a channel set. */
rgba ref_rules(vk3_texel_format dst, u32 rules, rgba c)
{
    // Splits the rule word into its six bits: source linear and premultiplied, destination linear
    // and premultiplied, then source and destination luminance.
    const bool src_lin = rules & 1, src_pre = rules & 2, dst_lin = rules & 4, dst_pre = rules & 8;
    const bool src_lum = rules & 16, dst_lum = rules & 32;
    if (src_pre) {
        for (int k = 0; k < 3; k++) {
            // The clamp keeps the quotient at 255 or below when a colour exceeds its alpha, and
            // alpha 0 gives black instead of a division by zero. Adding half the alpha rounds to
            // nearest.
            const u32 v = std::min(c.c[k], c.c[A]);
            c.c[k] = c.c[A] == 0 ? 0 : (v * 255 + c.c[A] / 2) / c.c[A];
        }
    }
    // The place of this step matters. It follows the un-premultiplication, which needs the
    // original alpha, and comes before the premultiplication, which must use the value 1555 can
    // really store: alpha 127 becomes 0 and blackens a premultiplied colour.
    if (dst == VK3_TEXEL_FORMAT_ARGB_1555) c.c[A] = c.c[A] < 128 ? 0 : 255;
    if (dst_lum && !src_lum) {
        if (!src_lin) {
            for (int k = 0; k < 3; k++) c.c[k] = srgb_decode(c.c[k]);
        }
        // The weights add up to 255, so a grey keeps its value and white stays 255. The sum is
        // taken on linear values, which is why an sRGB source is decoded first.
        u32 lum = (54 * c.c[R] + 182 * c.c[G] + 19 * c.c[B]) / 255;
        // L_1 skips the encoding, so its later threshold acts on linear luminance.
        if (!dst_lin && dst != VK3_TEXEL_FORMAT_L_1) lum = srgb_encode(lum);
        // With alpha at 255 the premultiplication further down leaves the luminance unchanged.
        c = {{lum, lum, lum, 255}};
    } else if (src_lin && !dst_lin) {
        for (int k = 0; k < 3; k++) c.c[k] = srgb_encode(c.c[k]);
    } else if (!src_lin && dst_lin) {
        for (int k = 0; k < 3; k++) c.c[k] = srgb_decode(c.c[k]);
    }
    if (dst_pre) {
        for (int k = 0; k < 3; k++) {
            const u32 ca = c.c[k] * c.c[A];
            // Divides by 255 with rounding, using shifts only: 255 * 128 = 32640 gives (32640 +
            // 127 + 128) >> 8 = 128.
            c.c[k] = (ca + (ca >> 8) + 128) >> 8;
        }
    }
    return c;
}

} // namespace

TEST(TexelReference, ColourRulesForEveryRuleWord)
{
    std::mt19937 gen(13);
    // The reference looks at the destination format in two places, alpha of 1555 and luminance of
    // L_1; the other two formats cover the ordinary behaviour. Whether a side counts as luminance
    // comes from the rule word, not from the format.
    const vk3_texel_format dsts[] = {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_1555, VK3_TEXEL_FORMAT_L_1,
                                     VK3_TEXEL_FORMAT_L_8};
    for (vk3_texel_format d : dsts) {
        const vora_surface_specifier dst = texture_spec(d, LINEAR, 4, 4);
        // Six bits make 64 words, so each combination of the rules is run directly, without going
        // through the setup function.
        for (u32 rules = 0; rules < 64; rules++) {
            int mismatches = 0;
            for (int n = 0; n < 3000; n++) {
                rgba in = {{(u32)gen() & 255, (u32)gen() & 255, (u32)gen() & 255, (u32)gen() & 255}};
                // The first 256 sets are greys with alpha running the other way. From n = 128 on
                // the colour exceeds its alpha, which exercises the clamp.
                if (n < 256) in = {{(u32)n, (u32)n, (u32)n, (u32)(255 - n)}};
                rgba got = in;
                _vora_convert_texel_internal(&dst, rules, got.c);
                const rgba want = ref_rules(d, rules, in);
                if (!(got == want) && mismatches++ < 3) {
                    ADD_FAILURE() << "dst " << (int)d << " rules " << rules << " in " << in.c[0] << "," << in.c[1]
                                  << "," << in.c[2] << "," << in.c[3] << " got " << got.c[0] << "," << got.c[1] << ","
                                  << got.c[2] << "," << got.c[3] << " want " << want.c[0] << "," << want.c[1] << ","
                                  << want.c[2] << "," << want.c[3];
                }
            }
        }
    }
}

TEST(TexelReference, TexelConversionAppliesRulesOnlyForSharedAndOpenVgRequests)
{
    /* Every RGB 565 value through sRGB premultiplied ARGB 8888 into linear ARGB 4444. */
    spec_flags sf;
    sf.colorspace = VORA_SURFACE_COLORSPACE_sRGB;
    const vora_surface_specifier src = texture_spec(VK3_TEXEL_FORMAT_RGB_565, LINEAR, 4, 4, sf);
    spec_flags df;
    df.alpha = VORA_SURFACE_ALPHAFORMAT_PRE;
    const vora_surface_specifier dst = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444, LINEAR, 4, 4, df);
    const u32 rules = _vora_convert_setup_conversion_rules(&src, &dst);
    // The source is sRGB without premultiplication and contributes no bits; the destination is
    // linear and premultiplied.
    EXPECT_EQ(rules, 4u | 8u);
    layout ls, ld;
    ASSERT_TRUE(layout_of(VK3_TEXEL_FORMAT_RGB_565, false, false, &ls));
    ASSERT_TRUE(layout_of(VK3_TEXEL_FORMAT_ARGB_4444, false, false, &ld));
    for (u32 v = 0; v < 65536; v++) {
        // Unpacked 565 texels have alpha 255, so the premultiply bit does not alter their colours
        // and the visible effect of the rules here is the decoding from sRGB.
        const rgba c = ref_unpack(ls, VK3_TEXEL_FORMAT_RGB_565, false, v);
        const u32 plain = ref_pack(ld, VK3_TEXEL_FORMAT_ARGB_4444, false, c);
        const u32 ruled = ref_pack(ld, VK3_TEXEL_FORMAT_ARGB_4444, false, ref_rules(dst.texel_format, rules, c));
        // The same rule word is passed in all three calls. The request source alone decides
        // whether it is used, and OpenGL ES requests get a plain repacking.
        ASSERT_EQ(_vora_convert_texel(&src, &dst, v, rules, VORA_CONVERT_SOURCE_OPENGLES), plain) << v;
        ASSERT_EQ(_vora_convert_texel(&src, &dst, v, rules, VORA_CONVERT_SOURCE_OPENVG), ruled) << v;
        ASSERT_EQ(_vora_convert_texel(&src, &dst, v, rules, VORA_CONVERT_SOURCE_SHARED), ruled) << v;
    }
}
