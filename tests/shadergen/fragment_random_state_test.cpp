// Fixed-function fragment states drawn at random within the generator's
// contract: each state's shader runs on the device model's pixel processor and
// must give the texture-environment, fog, rounding and clip-plane results
// computed here from the state alone. States the reference finds broken (a
// cycle of stage results, a disabled source where one is needed) or that read
// more than the pixel processor's 48 varying components must give no shader;
// equal and equivalent states must give the same bytes.
//
// SHADERGEN_RANDOM_STATES=<n> runs n random states instead of the default few.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/essl_mem.h"
#include "essl/shadergen_interface.h"
#include "frontend/frontend.h"
#include "shadergen_support.h"
#include "shadergen_vorak3/shadergen_vorak3.h"
#include "shared/vk3_texel_format.h"
#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_run.h"

using namespace essl;
using namespace shadergen_test;

namespace {

using vec4 = std::array<float, 4>;

constexpr u32 kTexBase = 0x10000;
constexpr unsigned kSamplerSlots = 32;
constexpr unsigned kUniforms = 80 + 128;

// A 2x1 ARGB texture per sampler slot, point sampled: texel i of slot `slot`.
// The lanes' coordinates keep s away from 0.5, so a lookup tells which
// coordinate it used.
float texel(unsigned slot, unsigned c, unsigned i)
{
    const unsigned v[4] = {(slot * 37 + 16 + 101 * i) % 256, (slot * 91 + 64 + 59 * i) % 256,
                           (200 + slot * 53 + 149 * i) % 256, (128 + slot * 29 + 83 * i) % 256};
    return static_cast<float>(v[c]) / 255.0f;
}

vec4 texel4(unsigned slot, unsigned i)
{
    return {texel(slot, 0, i), texel(slot, 1, i), texel(slot, 2, i), texel(slot, 3, i)};
}

float clamp01(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

// Inputs of one run: varyings and uniforms in [0, 1], the fog distance, the
// clip distance and tie, and the facing of the fragments.
struct inputs {
    vec4 primary{}, specular{}, primary2[2]{}, specular2[2]{}, constants[8]{}, constant_color{}, fog_color{},
        add_const{}, yuv[3]{};
    float fog_dist = 0.0f, clip_dist = 0.0f, tie = 1.0f;
    bool front = true;
    // Per lane: the texture-coordinate varyings and the point coordinate.
    vec4 texcoord[4][8]{};
    float point[4][2]{};
    vec4 scale_bias{-1.0f, 1.0f, 1.0f, 0.0f};  // gl_vora_PointCoordScaleBias
};

// The fixed-function result of a state, evaluated from the texture-environment
// equations: each enabled part combines its sources under its operands,
// scales and clamps; a disabled part passes the previous result's part on.
class reference {
public:
    // `scale_bias`: the revision scales and biases the point coordinate.
    reference(const fragment_shadergen_state &s, const inputs &in, unsigned lane, bool scale_bias)
        : s_(s), in_(in), lane_(lane), scale_bias_(scale_bias)
    {
    }

    // False when the state asks for something outside the contract.
    bool evaluate(vec4 *color, bool *discarded)
    {
        vec4 p = source(field(0, 31, 21), RESULT_STAGE);
        if (broken_) return false;
        const unsigned fog = field(0, 3, 27);
        if (fog != FOG_NONE) varyings_.insert("var_FogDist");
        if (field(0, 1, 31) != 0) varyings_.insert("var_ClipPlaneSignedDist");
        if (fog != FOG_NONE) {
            const float d = in_.fog_dist;
            float f = fog == FOG_LINEAR ? d : fog == FOG_EXP ? std::exp2(-d) : std::exp2(-d * d);
            f = clamp01(f);
            for (unsigned c = 0; c < 3; ++c) p[c] = (1.0f - f) * in_.fog_color[c] + f * p[c];
        }
        if (field(0, 1, 30) != 0)
            for (unsigned c = 0; c < 4; ++c) p[c] += in_.add_const[c];
        *color = p;
        *discarded = false;
        if (field(0, 1, 31) != 0) {
            const float sel = in_.clip_dist == 0.0f ? in_.tie : in_.clip_dist * in_.tie;
            *discarded = sel < 0.0f;
        }
        return true;
    }

    // Components of the varyings the shader reads: those whose values reach a part of the result.
    unsigned varying_components() const
    {
        unsigned n = 0;
        for (const std::string &v : varyings_)
            n += v.find("Twosided") != std::string::npos ? 8 : v.find("Dist") != std::string::npos ? 1 : 4;
        return n;
    }

private:
    static constexpr unsigned RESULT_STAGE = 8;

    unsigned field(unsigned word, unsigned mask, unsigned shift) const { return (s_.bits[word] >> shift) & mask; }

    vec4 texture(unsigned u, unsigned need)
    {
        const unsigned kind = field(1 + 2 * u, 7, 29);
        const bool point = field(2 + 2 * u, 1, 29) != 0;
        const bool proj = kind == TEXTURE_2D_PROJ_W || kind == TEXTURE_EXTERNAL_PROJ_W ||
                          kind == TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W;
        if (kind == 7 || (point && (proj || kind == TEXTURE_CUBE))) {
            broken_ = true;
            return {};
        }
        if (!point && need != 0) varyings_.insert("var_TexCoord" + std::to_string(u));
        // The texel the coordinate's s selects; a cube map's two texels are equal.
        float s = 0.0f;
        if (point) {
            s = in_.point[lane_][0];
            if (scale_bias_) s = s * in_.scale_bias[0] + in_.scale_bias[2];
        } else {
            const vec4 &c = in_.texcoord[lane_][u];
            s = proj ? c[0] / c[3] : c[0];
        }
        const unsigned i = kind == TEXTURE_CUBE || s < 0.5f ? 0 : 1;
        // Without conversion: the first of the unit's three slots.
        if (kind == TEXTURE_EXTERNAL_NO_TRANSFORM || kind == TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W)
            return texel4(8 + 3 * u, i);
        if (kind != TEXTURE_EXTERNAL && kind != TEXTURE_EXTERNAL_PROJ_W) return texel4(u, i);
        // Three planes at sampler slots 8 + 3u + q, converted by the rows of the unit's sampler.
        const float y = texel(8 + 3 * u, 0, i), a = texel(8 + 3 * u, 3, i), cu = texel(9 + 3 * u, 1, i),
                    cv = texel(10 + 3 * u, 2, i);
        const vec4 *r = in_.yuv;
        vec4 out{};
        const float luma[3] = {std::fabs(r[0][3]) * y, std::fmax(r[0][3] * y, 0.0f), std::fmax(r[0][3] * y, 0.0f)};
        for (unsigned c = 0; c < 3; ++c) out[c] = clamp01(r[0][c] + luma[c] + r[1][c] * cu + r[2][c] * cv);
        out[3] = a;
        return out;
    }

    // The parts of a value that reach the result: its RGB, its alpha. Values no part of the result
    // needs are still evaluated (a cycle or a disabled source breaks the state wherever it is), but
    // the shader does not read their varyings.
    static constexpr unsigned NEED_RGB = 1, NEED_ALPHA = 2, NEED_ALL = 3;

    // The part of a source an operand reads.
    static unsigned operand_need(unsigned op) { return (op & ~1u) == OPERAND_SRC_ALPHA ? NEED_ALPHA : NEED_RGB; }

    // The whole value of a source when building `stage` (8: the result), of which `need` reaches
    // the result.
    vec4 source(unsigned src, unsigned stage, unsigned need = NEED_ALL)
    {
        if (broken_) return {};
        // An input colour that is the previous result is each stage's own previous result.
        if (src == ARG_INPUT_COLOR && field(0, 31, 16) == ARG_PREVIOUS_STAGE_RESULT) src = ARG_PREVIOUS_STAGE_RESULT;
        if (src == ARG_PREVIOUS_STAGE_RESULT) src = ARG_INPUT_COLOR + stage;
        if (src == ARG_DISABLE || src > ARG_PREVIOUS_STAGE_RESULT) {
            broken_ = true;
            return {};
        }
        if (src <= ARG_CONSTANT_7) return in_.constants[src - ARG_CONSTANT_0];
        if (src == ARG_CONSTANT_COLOR) return in_.constant_color;
        if (src == ARG_PRIMARY_COLOR || src == ARG_SPECULAR_COLOR) {
            const bool primary = src == ARG_PRIMARY_COLOR;
            if (need != 0)
                varyings_.insert(std::string(primary ? "var_PrimaryColor" : "var_SpecularColor") +
                                 (field(0, 1, 29) != 0 ? "Twosided" : ""));
            // Two-sided: element 1 for a front-facing fragment.
            const unsigned e = in_.front ? 1 : 0;
            if (field(0, 1, 29) != 0) return primary ? in_.primary2[e] : in_.specular2[e];
            return primary ? in_.primary : in_.specular;
        }
        if (src <= ARG_TEXTURE_7) return texture(src - ARG_TEXTURE_0, need);
        // The input colour and the stage results: a value that needs itself is a cycle.
        if (building_.count(src) != 0) {
            broken_ = true;
            return {};
        }
        building_.insert(src);
        const vec4 v = src == ARG_INPUT_COLOR ? source(field(0, 31, 16), stage, need)
                                              : stage_result(src - ARG_STAGE_RESULT_0, need);
        building_.erase(src);
        return v;
    }

    // Operand of an RGB part: three components; of an alpha part: component 3.
    static float operand(unsigned op, const vec4 &v, unsigned c)
    {
        const float x = (op & ~1u) == OPERAND_SRC_ALPHA ? v[3] : v[c];
        return (op & 1u) != 0 ? 1.0f - x : x;
    }

    static unsigned sources_needed(unsigned combiner)
    {
        return combiner == COMBINE_REPLACE ? 1 : combiner == COMBINE_INTERPOLATE ? 3 : 2;
    }

    // Component c (0-2 for RGB, 3 for alpha) of a combiner over the stage's sources.
    static float combine(unsigned combiner, const float *a)
    {
        switch (combiner) {
        case COMBINE_REPLACE: return a[0];
        case COMBINE_MODULATE: return a[0] * a[1];
        case COMBINE_ADD: return a[0] + a[1];
        case COMBINE_ADD_SIGNED: return a[0] + a[1] - 0.5f;
        case COMBINE_INTERPOLATE: return a[0] * a[2] + a[1] * (1.0f - a[2]);
        default: return a[0] - a[1];
        }
    }

    vec4 stage_result(unsigned k, unsigned need)
    {
        const u32 rgb_word = s_.bits[1 + 2 * k], alpha_word = s_.bits[2 + 2 * k];
        const bool rgb_on = field(0, 1, 2 * k) != 0, alpha_on = field(0, 1, 2 * k + 1) != 0;
        const unsigned rgb_combiner = (rgb_word >> 24) & 7u;
        const bool dot3_alpha = rgb_on && rgb_combiner == COMBINE_DOT3_RGBA;
        // A disabled part passes the previous result's part on.
        vec4 prev{};
        if (!rgb_on || (!alpha_on && !dot3_alpha))
            prev = source(ARG_PREVIOUS_STAGE_RESULT, k,
                          (!rgb_on ? need & NEED_RGB : 0u) | (!alpha_on && !dot3_alpha ? need & NEED_ALPHA : 0u));
        vec4 out = prev;
        const float scale[3] = {1.0f, 2.0f, 4.0f};
        float dot = 0.0f;
        if (rgb_on) {
            // The RGB part reaches the result through RGB, or through alpha when a dot product fills it.
            const bool rgb_needed = (need & NEED_RGB) != 0 || (dot3_alpha && (need & NEED_ALPHA) != 0);
            vec4 v[3];
            for (unsigned i = 0; i < sources_needed(rgb_combiner); ++i)
                v[i] = source((rgb_word >> (8 * i)) & 31u, k,
                              rgb_needed ? operand_need((rgb_word >> (8 * i + 5)) & 7u) : 0u);
            const float rgb_scale = scale[(rgb_word >> 27) & 3u];
            if (rgb_combiner == COMBINE_DOT3_RGB || rgb_combiner == COMBINE_DOT3_RGBA) {
                for (unsigned c = 0; c < 3; ++c)
                    dot += (operand((rgb_word >> 5) & 7u, v[0], c) - 0.5f) *
                           (operand((rgb_word >> 13) & 7u, v[1], c) - 0.5f);
                for (unsigned c = 0; c < 3; ++c) out[c] = clamp01(4.0f * dot * rgb_scale);
            } else {
                for (unsigned c = 0; c < 3; ++c) {
                    float a[3];
                    for (unsigned i = 0; i < sources_needed(rgb_combiner); ++i)
                        a[i] = operand((rgb_word >> (8 * i + 5)) & 7u, v[i], c);
                    out[c] = clamp01(combine(rgb_combiner, a) * rgb_scale);
                }
            }
        }
        // A dot product into alpha fills alpha even when the stage's alpha part is off.
        if (dot3_alpha) {
            out[3] = clamp01(4.0f * dot * (alpha_on ? scale[(alpha_word >> 27) & 3u] : 1.0f));
        } else if (alpha_on) {
            const unsigned combiner = (alpha_word >> 24) & 7u;
            float a[3];
            for (unsigned i = 0; i < sources_needed(combiner); ++i)
                a[i] = operand((alpha_word >> (8 * i + 5)) & 7u,
                               source((alpha_word >> (8 * i)) & 31u, k, need & NEED_ALPHA), 3);
            out[3] = clamp01(combine(combiner, a) * scale[(alpha_word >> 27) & 3u]);
        }
        return out;
    }

    const fragment_shadergen_state &s_;
    const inputs &in_;
    unsigned lane_;
    bool scale_bias_;
    std::set<unsigned> building_;
    std::set<std::string> varyings_;
    bool broken_ = false;
};

// Draws states within the contract: GL operands (colour or alpha for RGB,
// alpha for alpha), alpha combiners without dot products, scales 1-4,
// texturing kinds 0-6 without projective or cube-map point sprites. Cycles
// and disabled sources are drawn on purpose now and then.
class state_source {
public:
    explicit state_source(u32 seed) : x_(seed) {}

    u32 next()
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    unsigned pick(unsigned n) { return next() % n; }

    unsigned stage_source()
    {
        static const unsigned common[] = {ARG_PREVIOUS_STAGE_RESULT, ARG_PREVIOUS_STAGE_RESULT, ARG_PRIMARY_COLOR,
                                          ARG_TEXTURE_0, ARG_TEXTURE_0 + 1, ARG_CONSTANT_0, ARG_SPECULAR_COLOR};
        const unsigned r = pick(10);
        if (r < 4) return common[pick(7)];
        if (r < 6) return ARG_TEXTURE_0 + pick(8);
        if (r < 9) return 1 + pick(ARG_STAGE_RESULT_7);      // any source up to the stage results
        return pick(50) == 0 ? 0u : ARG_STAGE_RESULT_0 + pick(8);
    }

    // Sources and operands the combiner does not need hold anything.
    u32 part(bool rgb)
    {
        const unsigned combiner = rgb ? pick(8) : pick(6);
        const unsigned needed = combiner == COMBINE_REPLACE ? 1 : combiner == COMBINE_INTERPOLATE ? 3 : 2;
        u32 w = 0;
        for (unsigned i = 0; i < 3; ++i) {
            if (i >= needed && pick(2) == 0) {
                w |= (next() & 0xFFu) << (8 * i);
                continue;
            }
            const unsigned op = rgb ? pick(4) : OPERAND_SRC_ALPHA + pick(2);
            w |= stage_source() << (8 * i) | op << (8 * i + 5);
        }
        return w | combiner << 24 | pick(3) << 27;
    }

    fragment_shadergen_state draw()
    {
        fragment_shadergen_state s{};
        // Few stages most of the time, all eight sometimes.
        const unsigned n_stages = pick(4) == 0 ? 8 : 1 + pick(3);
        u32 enables = 0;
        for (unsigned k = 0; k < n_stages; ++k) enables |= (pick(5) == 0 ? 1u + pick(3) : 3u) << (2 * k);
        for (unsigned k = 0; k < 8; ++k) {
            s.bits[1 + 2 * k] = part(true);
            s.bits[2 + 2 * k] = part(false) | (next() & 0xC0000000u);
            unsigned kind = pick(3) == 0 ? pick(7) : 0u;
            const bool point = pick(6) == 0;
            if (point && (kind == TEXTURE_2D_PROJ_W || kind == TEXTURE_EXTERNAL_PROJ_W ||
                          kind == TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W || kind == TEXTURE_CUBE))
                kind = TEXTURE_2D;
            s.bits[1 + 2 * k] |= kind << 29;
            s.bits[2 + 2 * k] |= (point ? 1u : 0u) << 29;
        }
        // The input colour: now and then the previous result (a cycle at
        // stage 0), itself (a cycle) or disabled.
        unsigned input = 1 + pick(ARG_STAGE_RESULT_7);
        if (pick(4) == 0) input = ARG_PREVIOUS_STAGE_RESULT;
        else if (pick(40) == 0) input = ARG_DISABLE;
        unsigned result = pick(3) == 0 ? 1 + pick(ARG_PREVIOUS_STAGE_RESULT)
                                       : (n_stages == 8 ? 29u : ARG_STAGE_RESULT_0 + n_stages - 1);
        s.bits[0] = enables | input << 16 | result << 21 | (next() & 0xFC000000u);
        return s;
    }

    inputs draw_inputs()
    {
        auto unit = [this] { return static_cast<float>(pick(256)) / 255.0f; };
        auto colour = [&] { return vec4{unit(), unit(), unit(), unit()}; };
        inputs in;
        in.primary = colour();
        in.specular = colour();
        for (unsigned e = 0; e < 2; ++e) {
            in.primary2[e] = colour();
            in.specular2[e] = colour();
        }
        for (vec4 &c : in.constants) c = colour();
        in.constant_color = colour();
        in.fog_color = colour();
        in.add_const = {0.0625f, 0.03125f, 0.0f, 0.125f};
        in.yuv[0] = {-0.0625f, 0.125f, -0.25f, 1.1640625f};
        in.yuv[1] = {0.0f, -0.390625f, 2.015625f, 0.0f};
        in.yuv[2] = {1.59375f, -0.8125f, 0.0f, 0.0f};
        in.fog_dist = static_cast<float>(pick(200)) / 64.0f;
        in.clip_dist = static_cast<float>(static_cast<int>(pick(5)) - 2);
        in.tie = pick(2) == 0 ? -1.0f : 1.0f;
        in.front = pick(2) == 0;
        // s on either side of the middle, directly or divided by w.
        const float xs[4] = {0.2f, 0.3f, 0.7f, 0.8f};
        for (unsigned lane = 0; lane < 4; ++lane) {
            for (vec4 &c : in.texcoord[lane]) c = {xs[pick(4)], unit(), unit(), pick(2) == 0 ? 1.0f : 4.0f};
            in.point[lane][0] = pick(2) == 0 ? 0.2f : 0.8f;
            in.point[lane][1] = unit();
        }
        return in;
    }

private:
    u32 x_;
};

std::string describe(const fragment_shadergen_state &s)
{
    std::ostringstream o;
    o << std::hex;
    for (unsigned i = 0; i < 17; ++i) o << (i ? ", 0x" : "{0x") << s.bits[i];
    o << "}";
    return o.str();
}

class FragmentRandomStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        _essl_mempool_tracker_init(&tracker, essl_test::malloc_alloc, essl_test::malloc_free);
        for (unsigned slot = 0; slot < kSamplerSlots; ++slot) {
            u32 *td = descriptors[slot];
            point_sampled_argb_descriptor(td, 2, kTexBase + 64 * slot);
            for (unsigned i = 0; i < 2; ++i) {
                u32 argb = 0;
                const unsigned order[4] = {3, 0, 1, 2};
                for (unsigned k = 0; k < 4; ++k)
                    argb = argb << 8 | static_cast<u32>(std::lround(texel(slot, order[k], i) * 255.0f));
                std::memcpy(&texels[64 * slot + 4 * i], &argb, 4);
            }
        }
    }

    // The value of a uniform or varying symbol of the generated program.
    static bool value_of(const std::string &name, unsigned element, const inputs &in, unsigned lane, vec4 *v)
    {
        if (name == "var_PrimaryColor") *v = in.primary;
        else if (name == "var_SpecularColor") *v = in.specular;
        else if (name == "var_PrimaryColorTwosided") *v = in.primary2[element];
        else if (name == "var_SpecularColorTwosided") *v = in.specular2[element];
        else if (name == "var_FogDist") *v = {in.fog_dist, 0, 0, 0};
        else if (name == "var_ClipPlaneSignedDist") *v = {in.clip_dist, 0, 0, 0};
        else if (name.rfind("var_TexCoord", 0) == 0) *v = in.texcoord[lane][name.back() - '0'];
        else if (name == "ConstantColor") *v = in.constant_color;
        else if (name == "FogColor") *v = in.fog_color;
        else if (name == "ClipPlaneTie") *v = {in.tie, 0, 0, 0};
        else if (name == "AddConstToRes") *v = in.add_const;
        else if (name == "gl_vora_PointCoordScaleBias") *v = in.scale_bias;
        else if (name.rfind("StageConstant", 0) == 0) *v = in.constants[name.back() - '0'];
        else return false;
        return true;
    }

    // Runs the program of `tu` (container `data`) for state `s` on one quad;
    // false with a message when the model refuses it.
    bool run(const fragment_shadergen_state &s, translation_unit *tu, const u32 *data, u32 size, const inputs &in,
             vec4 *color, bool *discarded, std::string *error)
    {
        const std::vector<u32> words = program_words(data, size);
        if (words.empty()) {
            *error = "no code block";
            return false;
        }
        float uniforms[kUniforms] = {};
        for (symbol_list *l = tu->uniforms; l != nullptr; l = l->next) {
            const symbol *sym = l->sym;
            vec4 v;
            if (sym->address < 0 || !value_of(std::string(sym->name.ptr, sym->name.len), 0, in, 0, &v)) continue;
            for (unsigned c = 0; c < 4 && sym->address + c < kUniforms; ++c) uniforms[sym->address + c] = v[c];
        }
        // Every external sampler's rows hold the same conversion.
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned row = 0; row < 3; ++row)
                for (unsigned c = 0; c < 4; ++c) uniforms[80 + 16 * k + 4 * row + c] = in.yuv[row][c];
        vora_sim::pp::PpProgramRun r;
        r.words = words.data();
        r.word_count = words.size();
        r.env.uniforms = uniforms;
        r.env.uniform_count = kUniforms;
        r.env.descriptors = descriptors;
        r.env.descriptor_count = kSamplerSlots;
        // A cube-map unit's texture holds one colour: the reference does not
        // choose faces.
        std::vector<unsigned char> memory(texels, texels + sizeof texels);
        for (unsigned u = 0; u < 8; ++u)
            if (((s.bits[1 + 2 * u] >> 29) & 7u) == TEXTURE_CUBE) std::memcpy(&memory[64 * u + 4], &memory[64 * u], 4);
        r.env.memory = [&memory](u32 address, void *dst, size_t n) {
            if (address < kTexBase || address - kTexBase + n > memory.size()) return false;
            std::memcpy(dst, memory.data() + (address - kTexBase), n);
            return true;
        };
        // Spilled values live on the fragment's stack, sized from the program's stack usage.
        const u32 stack_size = tu->stack_flags.stack_size;
        stack_used = stack_size;
        r.env.stack_rows = stack_size + 16;
        r.env.stack_pointer = r.env.stack_rows - stack_size + tu->stack_flags.initial_stack_pointer;
        for (unsigned lane = 0; lane < 4; ++lane) {
            vora_sim::pp::FragmentInput &f = r.quad.lane[lane];
            f.front_facing = in.front;
            f.point_coord[0] = in.point[lane][0];
            f.point_coord[1] = in.point[lane][1];
            for (symbol_list *l = tu->fragment_varyings; l != nullptr; l = l->next) {
                const symbol *sym = l->sym;
                if (sym->address < 0) continue;
                const bool array = sym->type->basic_type == TYPE_ARRAY_OF;
                for (unsigned e = 0; e < (array ? 2u : 1u); ++e) {
                    vec4 v;
                    if (!value_of(std::string(sym->name.ptr, sym->name.len), e, in, lane, &v)) continue;
                    const unsigned n = _essl_get_type_vec_size(array ? sym->type->child_type : sym->type);
                    for (unsigned c = 0; c < n; ++c) f.varyings[sym->address + 4 * e + c] = v[c];
                }
            }
        }
        vora_sim::pp::PpProgramResult result;
        if (!vora_sim_pp_run_program(r, &result)) {
            *error = result.error;
            return false;
        }
        for (unsigned lane = 0; lane < 4; ++lane) {
            discarded[lane] = result.quad.lane[lane].discarded;
            for (unsigned c = 0; c < 4; ++c) color[lane][c] = result.quad.lane[lane].color[c];
        }
        return true;
    }

    // Generates, runs and checks one state against the reference; counts it
    // in `ran` when it gave a shader.
    void check(const fragment_shadergen_state &s, const inputs &in, unsigned rev, unsigned *ran = nullptr)
    {
        SCOPED_TRACE("state " + describe(s) + " rev " + std::to_string(rev));
        // The point coordinate is scaled and biased on family 0.
        const bool scale_bias = ((rev >> 16) & 0xFFu) == 0;
        vec4 want[4]{};
        bool want_discard[4]{};
        reference ref(s, in, 0, scale_bias);
        const bool valid = ref.evaluate(&want[0], &want_discard[0]);
        for (unsigned lane = 1; lane < 4 && valid; ++lane) {
            reference lane_ref(s, in, lane, scale_bias);
            lane_ref.evaluate(&want[lane], &want_discard[lane]);
        }
        mempool pool;
        ASSERT_TRUE(_essl_mempool_init(&pool, 0, &tracker));
        u32 *data = nullptr;
        u32 size = 0;
        translation_unit *tu = _fragment_shadergen_internal_generate_shader(&pool, &s, &data, &size, rev);
        // The pixel processor has 48 varying components.
        const unsigned components = ref.varying_components();
        if (!valid || tu == nullptr || components > 48) {
            if (valid && components > 48) {
                EXPECT_EQ(nullptr, tu) << "a shader reading " << components << " varying components";
            } else {
                EXPECT_EQ(valid, tu != nullptr)
                    << (valid ? "no shader for a valid state" : "a shader for a broken state");
            }
            std::free(data);
            _essl_mempool_destroy(&pool);
            return;
        }
        if (ran != nullptr) ++*ran;
        vec4 got[4]{};
        bool got_discard[4]{};
        std::string error;
        const bool ok = run(s, tu, data, size, in, got, got_discard, &error);
        EXPECT_TRUE(ok) << error;
        for (unsigned lane = 0; lane < 4 && ok; ++lane) {
            EXPECT_EQ(want_discard[lane], got_discard[lane]) << "lane " << lane;
            for (unsigned c = 0; c < 4 && !want_discard[lane]; ++c)
                EXPECT_NEAR(want[lane][c], got[lane][c], 1.5e-2f) << "lane " << lane << " component " << c;
        }
        // The same state again, and an equivalent one, give the same bytes.
        failing_allocator::reset();
        u32 size2 = 0;
        u32 *again = _gles_fragment_shadergen_generate_shader(&s, &size2, rev, failing_allocator::alloc,
                                                              failing_allocator::release);
        EXPECT_TRUE(again != nullptr && size2 == size && std::memcmp(again, data, size) == 0) << "not deterministic";
        failing_allocator::release(again);
        fragment_shadergen_state other = s;
        // Bits drawn from the state itself, so that each state flips others.
        u32 x = 1;
        for (u32 w : s.bits) x = (x ^ w) * 0x01000193u | 1u;
        for (unsigned k = 0; k < 8; ++k) {
            if (((s.bits[0] >> (2 * k)) & 3u) != 0) continue;
            // A disabled stage's words; its unit's kind and point-coordinate
            // bit still count when another stage samples the unit.
            for (unsigned word = 1; word <= 2; ++word) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                other.bits[word + 2 * k] ^= x;
            }
        }
        if (_gles_fragment_shadergen_states_equivalent(&s, &other) == 1) {
            u32 size3 = 0;
            u32 *eq = _gles_fragment_shadergen_generate_shader(&other, &size3, rev, failing_allocator::alloc,
                                                               failing_allocator::release);
            EXPECT_TRUE(eq != nullptr && size3 == size && std::memcmp(eq, data, size) == 0)
                << "an equivalent state gives another shader: " << describe(other);
            failing_allocator::release(eq);
        }
        EXPECT_EQ(0u, failing_allocator::live());
        std::free(data);
        _essl_mempool_destroy(&pool);
    }

    mempool_tracker tracker{};
    u32 stack_used = 0;  // stack rows of the last program run
    u32 descriptors[kSamplerSlots][16];
    unsigned char texels[64 * kSamplerSlots] = {};
};

// Family 0 revisions 1 and 2 turn on the store workarounds.
constexpr unsigned REVS[] = {0x00000006u, 0x00010000u, 0x00030000u, 0x00000001u, 0x00000002u};
constexpr unsigned N_REVS = sizeof REVS / sizeof REVS[0];

TEST_F(FragmentRandomStates, MatchTheFixedFunctionEquations)
{
    unsigned n = 150;
    if (const char *e = std::getenv("SHADERGEN_RANDOM_STATES")) n = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    state_source gen(0x5EED1234u);
    unsigned ran = 0;
    for (unsigned i = 0; i < n; ++i) {
        const fragment_shadergen_state s = gen.draw();
        const inputs in = gen.draw_inputs();
        check(s, in, REVS[gen.pick(N_REVS)], &ran);
        if (HasFailure()) break;
    }
    EXPECT_GT(ran, n / 3);
    if (std::getenv("SHADERGEN_RANDOM_STATES")) std::printf("%u of %u states gave shaders\n", ran, n);
}

// Arbitrary state words and revisions through the whole generator, back end
// included: a shader or null, never a crash, and nothing left allocated.
TEST(FragmentArbitraryStates, WholeGeneratorFailsCleanly)
{
    unsigned n = 300;
    if (const char *e = std::getenv("SHADERGEN_RANDOM_STATES")) n = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    state_source gen(0xA5A5F00Du);
    unsigned made = 0;
    for (unsigned i = 0; i < n; ++i) {
        fragment_shadergen_state s = gen.draw();
        // Flip a few random bits of a state in the contract, or take all-random words.
        if (i % 4 == 0) {
            for (u32 &w : s.bits) w = gen.next();
        } else {
            for (unsigned k = 0; k < 1 + gen.pick(4); ++k) s.bits[gen.pick(17)] ^= 1u << gen.pick(32);
        }
        const unsigned rev = i % 16 == 0 ? gen.next() : REVS[gen.pick(N_REVS)];
        failing_allocator::reset();
        u32 size = 0;
        u32 *c = _gles_fragment_shadergen_generate_shader(&s, &size, rev, failing_allocator::alloc,
                                                          failing_allocator::release);
        if (c != nullptr) {
            ++made;
            EXPECT_EQ(0, std::memcmp(c, "QBC1", 4)) << describe(s);
            EXPECT_EQ(size - 8, c[1]) << describe(s);
            EXPECT_EQ(1u, failing_allocator::live()) << describe(s);
        }
        failing_allocator::release(c);
        EXPECT_EQ(0u, failing_allocator::live()) << describe(s);
    }
    EXPECT_GT(made, 0u);
}

// States found worth keeping by the random search and at its edges, each
// checked like a random one, with whether it gives a shader.
TEST_F(FragmentRandomStates, InterestingStates)
{
    constexpr unsigned P = ARG_PRIMARY_COLOR, S = ARG_SPECULAR_COLOR, PREV = ARG_PREVIOUS_STAGE_RESULT,
                       T0 = ARG_TEXTURE_0, R0 = ARG_STAGE_RESULT_0, C = OPERAND_SRC_COLOR, A = OPERAND_SRC_ALPHA,
                       NC = OPERAND_ONE_MINUS_SRC_COLOR, NA = OPERAND_ONE_MINUS_SRC_ALPHA;
    constexpr u32 TWO_SIDED = 1u << 29, ROUNDING = 1u << 30, CLIP = 1u << 31, FLAT = 1u << 26;
    auto kind = [](unsigned k) { return static_cast<u32>(k) << 29; };
    struct interesting {
        const char *name;
        fragment_shadergen_state state;
        bool shader;
    };
    std::vector<interesting> cases;
    auto add = [&cases](const char *name, u32 w0, std::vector<u32> stage_words, bool shader) {
        interesting c{name, {}, shader};
        c.state.bits[0] = w0;
        for (size_t i = 0; i < stage_words.size() && i < 16; ++i) c.state.bits[1 + i] = stage_words[i];
        cases.push_back(c);
    };
    // Every unit sampled by its own stage, all eight external: 24 plane
    // lookups and their conversions need more registers than there are, so
    // values are spilled to the stack.
    std::vector<u32> external, eight_units, forty_eight, alpha_chain;
    for (unsigned k = 0; k < 8; ++k) {
        external.push_back(stage_word(k == 7 ? COMBINE_INTERPOLATE : COMBINE_MODULATE, T0 + k, C, PREV, C, S, A) |
                           kind(TEXTURE_EXTERNAL));
        external.push_back(stage_word(COMBINE_MODULATE, T0 + k, A, PREV, A));
        eight_units.push_back(stage_word(COMBINE_INTERPOLATE, T0 + k, C, PREV, C, k % 2 ? S : P, k % 3 ? A : NA,
                                        k % 3) | kind(k == 3 ? TEXTURE_CUBE : k == 5 ? TEXTURE_2D_PROJ_W : TEXTURE_2D));
        eight_units.push_back(stage_word(COMBINE_ADD_SIGNED, T0 + k, A, PREV, A) | (k == 6 ? 1u << 29 : 0u));
        forty_eight.push_back(stage_word(k == 7 ? COMBINE_INTERPOLATE : COMBINE_MODULATE, T0 + k, C, PREV, C, S, A));
        forty_eight.push_back(stage_word(COMBINE_MODULATE, T0 + k, A, PREV, A));
        alpha_chain.push_back(k == 7 ? stage_word(COMBINE_REPLACE, T0 + k, C)
                                     : stage_word(COMBINE_MODULATE, T0 + k, C, S, C));
        alpha_chain.push_back(stage_word(COMBINE_MODULATE, T0 + k, A, PREV, A));
    }
    add("eight external units, spilled", globals(0xFFFF, P, PREV) | TWO_SIDED, external, true);
    add("eight units, interpolated, cube, projective, sprite, fog, clip, rounding",
        globals(0xFFFF, P, PREV, FOG_EXP2) | CLIP | ROUNDING | FLAT, eight_units, true);
    // Eight coordinates and both two-sided colours fill the 48 varying
    // components; the fog and clip distances do not fit any more.
    add("48 varying components", globals(0xFFFF, P, PREV) | TWO_SIDED, forty_eight, true);
    add("50 varying components", globals(0xFFFF, P, PREV, FOG_LINEAR) | TWO_SIDED | CLIP, forty_eight, false);
    // Only the alphas of stages 0-6 reach the result, through the alpha parts: the two-sided
    // specular colour their RGB parts read is not read, and the 42 components left fit.
    add("50 varying components, 8 of them unread", globals(0xFFFF, P, PREV, FOG_LINEAR) | TWO_SIDED | CLIP, alpha_chain,
        true);
    // Stage 1 reads stage 0, which reads stage 5; stage 3 is off but its
    // unit, sampled by stage 5, is external.
    add("stages read out of order", globals(0x0C0F, S, R0 + 1),
        {stage_word(COMBINE_SUBTRACT, R0 + 5, C, P, C), stage_word(COMBINE_ADD, R0 + 5, A, P, NA),
         stage_word(COMBINE_MODULATE, R0, NC, T0 + 2, C, 0, 0, SCALE_TWO), stage_word(COMBINE_REPLACE, R0, A), 0, 0,
         kind(TEXTURE_EXTERNAL_NO_TRANSFORM), 0, 0, 0, stage_word(COMBINE_ADD, P, C, T0 + 3, A),
         stage_word(COMBINE_MODULATE, P, A, T0 + 3, A)},
        true);
    add("cycle through the input colour", globals(0x000F, R0 + 1, PREV),
        {stage_word(COMBINE_REPLACE, PREV, C), stage_word(COMBINE_REPLACE, PREV, A),
         stage_word(COMBINE_ADD, PREV, C, P, C),
         stage_word(COMBINE_ADD, PREV, A, P, A)},
        false);
    // An input colour that is the previous result differs from stage to stage:
    // stage 2 reads stage 1's result through it, also when stage 1 was built
    // first; at stage 0 it would be itself.
    constexpr unsigned IN = ARG_INPUT_COLOR;
    add("input colour is the previous result, read by later stages", globals(0x003F, PREV, R0 + 2),
        {stage_word(COMBINE_REPLACE, P, C), stage_word(COMBINE_REPLACE, P, A), stage_word(COMBINE_ADD, IN, C, T0, C),
         stage_word(COMBINE_REPLACE, IN, A), stage_word(COMBINE_MODULATE, IN, C, S, C),
         stage_word(COMBINE_ADD, IN, A, S, A)},
        true);
    add("input colour is the previous result, read after that result", globals(0x003F, PREV, R0 + 2),
        {stage_word(COMBINE_REPLACE, P, C), stage_word(COMBINE_REPLACE, P, A), stage_word(COMBINE_ADD, IN, C, T0, C),
         stage_word(COMBINE_REPLACE, IN, A), stage_word(COMBINE_SUBTRACT, R0 + 1, C, IN, NC),
         stage_word(COMBINE_MODULATE, R0 + 1, A, IN, A)},
        true);
    add("input colour is the previous result at stage 0", globals(0x0003, PREV, R0),
        {stage_word(COMBINE_ADD, IN, C, P, C), stage_word(COMBINE_REPLACE, P, A)}, false);
    add("disabled source needed by alpha only", globals(0x0003, P, R0),
        {stage_word(COMBINE_REPLACE, T0, C), stage_word(COMBINE_MODULATE, T0, A, ARG_DISABLE, A)}, false);
    add("dot3 into alpha with the alpha part off", globals(0x0001, P, R0),
        {stage_word(COMBINE_DOT3_RGBA, ARG_CONSTANT_0 + 3, C, P, C), 0}, true);
    add("dot3 into alpha, scaled twice", globals(0x0003, P, R0),
        {stage_word(COMBINE_DOT3_RGBA, T0, C, ARG_CONSTANT_0 + 2, C, 0, 0, SCALE_TWO),
         stage_word(COMBINE_REPLACE, T0, A, 0, 0, 0, 0, SCALE_FOUR)},
        true);
    add("dot3 rgb of alphas, alpha kept", globals(0x0003, P, R0, FOG_EXP),
        {stage_word(COMBINE_DOT3_RGB, T0 + 1, A, P, NA), stage_word(COMBINE_MODULATE, T0 + 1, A, P, A)}, true);
    // Sources and operands a combiner does not need may hold anything.
    add("unneeded sources out of range", globals(0x0003, P, R0),
        {stage_word(COMBINE_REPLACE, P, C, 31, 7, 30, 6), stage_word(COMBINE_MODULATE, S, A, T0 + 4, A, 31, 7)}, true);
    // The fog factor goes next to the lookup of a texture-times-colour
    // product; the alpha taken from the same product stays unfogged.
    add("linear fog on a modulated texture", globals(0x0003, P, R0, FOG_LINEAR),
        {stage_word(COMBINE_MODULATE, T0, C, P, C), stage_word(COMBINE_MODULATE, T0, A, P, A)}, true);
    add("fog on an rgb-only stage with a texture", globals(0x0001, S, R0, FOG_EXP2) | TWO_SIDED,
        {stage_word(COMBINE_MODULATE, T0 + 2, C, P, C), 0}, true);
    add("result is a texture, input colour a constant", globals(0, ARG_CONSTANT_0 + 7, T0 + 7) | ROUNDING, {}, true);
    state_source gen(0xC0FFEEu);
    for (const interesting &c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned variant = 0; variant < N_REVS; ++variant) {
            inputs in = gen.draw_inputs();
            in.front = (variant & 1u) != 0;
            unsigned ran = 0;
            stack_used = 0;
            check(c.state, in, REVS[variant % N_REVS], &ran);
            EXPECT_EQ(c.shader ? 1u : 0u, ran);
            if (std::strstr(c.name, "spilled") != nullptr) {
                EXPECT_NE(0u, stack_used);
            }
        }
    }
}

// Eight external units, spilled to the stack.
const fragment_shadergen_state k_spilling_state{{0x23AAFFFFu, 0x414B1D0Cu, 0x01005D4Cu, 0x414B1D0Du, 0x01005D4Du,
                                                 0x414B1D0Eu, 0x01005D4Eu, 0x414B1D0Fu, 0x01005D4Fu, 0x414B1D10u,
                                                 0x01005D50u, 0x414B1D11u, 0x01005D51u, 0x414B1D12u, 0x01005D52u,
                                                 0x444B1D13u, 0x01005D53u}};

// A shader that stores to the stack is made on every revision, the two whose
// stores the compiler reports as unsafe included: the generator has no log.
TEST(FragmentGeneratorRevisions, SpillingShaderOnEveryRevision)
{
    for (unsigned rev : {0x00000001u, 0x00000002u, 0x00000003u, 0x00000006u, 0x00010000u, 0x00030000u}) {
        failing_allocator::reset();
        u32 size = 0;
        u32 *c = _gles_fragment_shadergen_generate_shader(&k_spilling_state, &size, rev, failing_allocator::alloc,
                                                          failing_allocator::release);
        EXPECT_NE(nullptr, c) << "revision 0x" << std::hex << rev;
        failing_allocator::release(c);
        EXPECT_EQ(0u, failing_allocator::live());
    }
}

// Out of memory at any step of a generation that spills, in a pool of small
// blocks so that the back end's phases fail one after the other: no shader,
// nothing left allocated.
TEST(FragmentGeneratorMemory, FailingAllocationsWhileSpilling)
{
    const fragment_shadergen_state &s = k_spilling_state;
    mempool_tracker tracker;
    _essl_mempool_tracker_init(&tracker, failing_allocator::alloc, failing_allocator::release);
    mempool pool;
    failing_allocator::reset();
    ASSERT_TRUE(_essl_mempool_init(&pool, 256, &tracker));
    u32 *data = nullptr;
    u32 size = 0;
    translation_unit *tu = _fragment_shadergen_internal_generate_shader(&pool, &s, &data, &size, 0x00010000u);
    ASSERT_NE(nullptr, tu);
    EXPECT_NE(0u, tu->stack_flags.stack_size);
    failing_allocator::release(data);
    _essl_mempool_destroy(&pool);
    const unsigned n = failing_allocator::calls();
    for (unsigned k = 1; k <= n; ++k) {
        failing_allocator::reset(k, false);
        if (!_essl_mempool_init(&pool, 256, &tracker)) continue;
        data = nullptr;
        EXPECT_EQ(nullptr, _fragment_shadergen_internal_generate_shader(&pool, &s, &data, &size, 0x00010000u))
            << "allocation " << k;
        failing_allocator::release(data);
        _essl_mempool_destroy(&pool);
        EXPECT_EQ(0u, failing_allocator::live()) << "allocation " << k;
    }
}

}  // namespace
