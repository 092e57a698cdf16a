// The vertex pieces against the fixed-function per-vertex equations of
// OpenGL ES 1.1, written here from the GL state: lighting (colour material,
// spot cone, attenuation, two sides), colour clamping, point-size attenuation
// and fog. Each case uploads its GL state as shader_pieces_layout.h says, runs
// the generated shader on the GP model with identity matrices, and compares its
// outputs with the equations; fog and the unlit colour go on through a
// generated fragment shader on the PP model, where the fog factor and the
// texture environment meet them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/essl_mem.h"
#include "frontend/frontend.h"
#include "shadergen_support.h"
#include "shadergen_voragx/shader_pieces_layout.h"
#include "shadergen_voragx/shadergen_voragx.h"
#include "shadergen_vorak3/shadergen_vorak3.h"
#include "sim/gp/gp_interp.h"
#include "sim/pp/pp_run.h"

using namespace essl;
using namespace shadergen_test;

namespace {

using vec4 = std::array<float, 4>;

// Indexes into the 16 output registers of run_vertex. One-sided and unlit colours are read from
// OUT_COLOR, two-sided colours from the front and back registers; in OUT_MISC component 0 is the
// point size and component 2 the fog distance.
constexpr unsigned OUT_BACK_COLOR = 0, OUT_FRONT_COLOR = 1, OUT_COLOR = 3, OUT_MISC = 12;
constexpr unsigned IN_POSITION = 0, IN_COLOR = 1, IN_NORMAL = 12, IN_POINT_SIZE = 13;

float dot3(const vec4 &a, const vec4 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scales x, y and z and leaves w as it was. A zero vector would divide by zero, so normals, light
// directions and spot directions in the cases must not be zero.
vec4 normalized(vec4 v)
{
    const float len = std::sqrt(dot3(v, v));
    for (unsigned c = 0; c < 3; ++c) v[c] /= len;
    return v;
}

float clamp01(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

enum class fog_mode { none, linear, exp, exp2 };

// A position with w = 0 is a direction, and the light is then not attenuated. A cutoff of exactly
// 180 means no cone. The defaults give a white light along +z.
struct gl_light {
    vec4 position{0.0f, 0.0f, 1.0f, 0.0f};
    vec4 ambient{0.0f, 0.0f, 0.0f, 1.0f}, diffuse{1.0f, 1.0f, 1.0f, 1.0f}, specular{1.0f, 1.0f, 1.0f, 1.0f};
    vec4 spot_direction{0.0f, 0.0f, -1.0f, 0.0f};
    float spot_exponent = 0.0f, spot_cutoff = 180.0f;
    float constant = 1.0f, linear = 0.0f, quadratic = 0.0f;
};

// The GL state a case sets; the defaults are GL's, but for the material's
// ambient and diffuse colours and the fog and point settings.
struct gl_state {
    vec4 emission{0.0f, 0.0f, 0.0f, 1.0f}, ambient{0.2f, 0.2f, 0.2f, 1.0f}, diffuse{0.8f, 0.8f, 0.8f, 1.0f};
    vec4 specular{0.0f, 0.0f, 0.0f, 1.0f};
    float shininess = 0.0f;
    vec4 scene_ambient{0.2f, 0.2f, 0.2f, 1.0f};
    bool color_material = false;
    std::vector<gl_light> lights{gl_light{}};
    fog_mode fog = fog_mode::none;
    float fog_start = 0.0f, fog_end = 1.0f, fog_density = 1.0f;
    vec4 fog_color{0.25f, 0.5f, 0.75f, 0.0f};
    float point_min = 0.0f, point_max = 1000.0f;
    vec4 point_attenuation{1.0f, 0.0f, 0.0f, 0.0f};
};

// One vertex, in eye space (the matrices are identities).
struct vertex {
    vec4 position{0.0f, 0.0f, -5.0f, 1.0f};
    vec4 normal{0.0f, 0.0f, 1.0f, 0.0f};
    vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    float point_size = 1.0f;
};

// The lit colour of one side: the normal reversed for the back.
vec4 gl_lighting(const gl_state &s, const vertex &v, bool back)
{
    vec4 n = normalized(v.normal);
    if (back)
        for (float &x : n) x = -x;
    const vec4 &amb = s.color_material ? v.color : s.ambient, &dif = s.color_material ? v.color : s.diffuse;
    vec4 c{};
    // The part that needs no light: with the default ambient and scene ambient it is 0.2 * 0.2 =
    // 0.04 per channel. Nothing is clamped until all lights are added.
    for (unsigned k = 0; k < 3; ++k) c[k] = s.emission[k] + amb[k] * s.scene_ambient[k];
    for (const gl_light &l : s.lights) {
        vec4 vp = l.position;
        float att = 1.0f;
        if (l.position[3] != 0.0f) {
            // From the vertex towards the light. The distance has to be taken before vp is
            // normalized below; a light 3 away with linear 0.1 gives 1 / 1.3, about 0.77.
            for (unsigned k = 0; k < 3; ++k) vp[k] = l.position[k] / l.position[3] - v.position[k];
            const float d = std::sqrt(dot3(vp, vp));
            att = 1.0f / (l.constant + l.linear * d + l.quadratic * d * d);
        }
        vp = normalized(vp);
        float spot = 1.0f;
        if (l.spot_cutoff != 180.0f) {
            // vp points from the vertex to the light, so the minus sign gives the cosine between
            // the spot axis and the ray from the light to the vertex.
            const float sd = -dot3(vp, normalized(l.spot_direction));
            const float cutoff = std::cos(l.spot_cutoff * 3.14159265f / 180.0f);
            // The edge of the cone counts as inside. Clamping at 0 keeps pow from a negative base,
            // which with a fractional exponent gives NaN; at a cutoff of 90 the rounded cosine may
            // fall just below 0.
            spot = sd >= cutoff ? std::pow(std::fmax(sd, 0.0f), l.spot_exponent) : 0.0f;
        }
        const float ndotl = std::fmax(dot3(n, vp), 0.0f);
        // The viewer is taken as infinitely far along +z, so (0, 0, 1) is added for every vertex
        // instead of the direction to the eye.
        const vec4 h = normalized({vp[0], vp[1], vp[2] + 1.0f, 0.0f});
        // (n.h)^0 is 1, also where n.h is 0.
        const float spec = ndotl != 0.0f ? std::pow(std::fmax(dot3(n, h), 0.0f), s.shininess) : 0.0f;
        for (unsigned k = 0; k < 3; ++k)
            c[k] += att * spot *
                    (amb[k] * l.ambient[k] + ndotl * dif[k] * l.diffuse[k] + spec * s.specular[k] * l.specular[k]);
    }
    // Alpha comes from the diffuse colour alone; lights do not change it.
    c[3] = dif[3];
    for (float &x : c) x = clamp01(x);
    return c;
}

float gl_point_size(const gl_state &s, const vertex &v)
{
    // The length of the whole eye-space position, not its depth: for (3, 0, -4) d is 5, and a size
    // of 20 with attenuation (0, 1, 0) becomes 20 / sqrt(5), about 8.94.
    const float d = std::sqrt(dot3(v.position, v.position));
    const vec4 &a = s.point_attenuation;
    const float size = v.point_size * std::sqrt(1.0f / (a[0] + a[1] * d + a[2] * d * d));
    return std::fmin(std::fmax(size, s.point_min), s.point_max);
}

// The fog factor of eye distance c.
float gl_fog_factor(const gl_state &s, float c)
{
    // A factor of 1 keeps the fragment colour and 0 gives the fog colour. Linear fog from 2 to 6
    // at c = 3 gives 3 / 4; equal start and end would divide by zero.
    switch (s.fog) {
    case fog_mode::linear: return clamp01((s.fog_end - c) / (s.fog_end - s.fog_start));
    case fog_mode::exp: return clamp01(std::exp(-s.fog_density * c));
    case fog_mode::exp2: return clamp01(std::exp(-(s.fog_density * c) * (s.fog_density * c)));
    case fog_mode::none: break;
    }
    return 1.0f;
}

// The graphics library's side: the GL state in the pieces' constant registers.
std::vector<float> upload(const gl_state &s)
{
    std::vector<float> r(4 * PIECES_REG_END, 0.0f);
    auto set = [&r](unsigned reg, const vec4 &v) { std::memcpy(&r[4 * reg], v.data(), sizeof v); };
    u32 n = 0;
    const uniform_initializer *inits = _piecegen_get_uniform_initializers(&n);
    // The fixed initializers go in first, addressed by single float; the state set below would
    // replace them wherever the two met.
    for (u32 i = 0; i < n; ++i) r[inits[i].address] = inits[i].value;
    set(PIECES_REG_VIEWPORT, {1.0f, 1.0f, 1.0f, 0.0f});
    set(PIECES_REG_POINT_SIZE_PARAMETERS, {s.point_min, s.point_max, 1.0f, 0.0f});
    for (unsigned c = 0; c < 4; ++c) {
        vec4 column{};
        column[c] = 1.0f;
        set(PIECES_REG_MVP + c, column);
        set(PIECES_REG_MODELVIEW + c, column);
        set(PIECES_REG_PROJECTION + c, column);
        if (c < 3) set(PIECES_REG_NORMAL_MATRIX + c, column);
        if (c < 2) set(PIECES_REG_EYE_XY + c, column);
    }
    set(PIECES_REG_EYE_Z, {0.0f, 0.0f, 1.0f, 0.0f});
    set(PIECES_REG_POINT_ATTENUATION, s.point_attenuation);
    // With colour material the material's share of each product is set to 1, leaving the vertex
    // colour for the shader to multiply in. The w of SCENE_AMBIENT is 1 in that case and 0
    // otherwise.
    const vec4 one{1.0f, 1.0f, 1.0f, 1.0f};
    const vec4 &amb = s.color_material ? one : s.ambient, &dif = s.color_material ? one : s.diffuse;
    set(PIECES_REG_SCENE_COLOR, {s.emission[0], s.emission[1], s.emission[2], s.diffuse[3]});
    set(PIECES_REG_SCENE_AMBIENT, {amb[0] * s.scene_ambient[0], amb[1] * s.scene_ambient[1],
                                   amb[2] * s.scene_ambient[2], s.color_material ? 1.0f : 0.0f});
    set(PIECES_REG_LIGHT_COUNT, {static_cast<float>(s.lights.size()), 0.0f, 0.0f, 0.0f});
    for (size_t k = 0; k < s.lights.size(); ++k) {
        const gl_light &l = s.lights[k];
        const unsigned base = PIECES_REG_LIGHT0 + PIECES_LIGHT_STRIDE * static_cast<unsigned>(k);
        const bool directional = l.position[3] == 0.0f;
        vec4 position = l.position, half{};
        // A directional light has the same half vector at each vertex, so it is computed here. For
        // a positional light it depends on the vertex, so the register stays zero and the position
        // is divided by w instead.
        if (directional) {
            position = normalized(position);
            half = normalized({position[0], position[1], position[2] + 1.0f, 0.0f});
        } else {
            for (unsigned c = 0; c < 3; ++c) position[c] /= l.position[3];
            position[3] = 1.0f;
        }
        vec4 ambient{}, diffuse{}, specular{};
        // Light colour times material colour, multiplied once here rather than per vertex. The
        // spare w of the specular product carries the shininess.
        for (unsigned c = 0; c < 3; ++c) {
            ambient[c] = l.ambient[c] * amb[c];
            diffuse[c] = l.diffuse[c] * dif[c];
            specular[c] = l.specular[c] * s.specular[c];
        }
        specular[3] = s.shininess;
        set(base + PIECES_LIGHT_POSITION, position);
        set(base + PIECES_LIGHT_AMBIENT, ambient);
        set(base + PIECES_LIGHT_DIFFUSE, diffuse);
        set(base + PIECES_LIGHT_SPECULAR, specular);
        set(base + PIECES_LIGHT_HALF, half);
        set(base + PIECES_LIGHT_ATTENUATION, directional ? vec4{1.0f, 0.0f, 0.0f, l.spot_exponent}
                                                         : vec4{l.constant, l.linear, l.quadratic, l.spot_exponent});
        vec4 spot = normalized(l.spot_direction);
        // w holds the cosine of the cutoff. No cosine is below -1, so that value stands for a
        // light without a cone and for a directional one; a cutoff of 60 gives 0.5.
        spot[3] = directional || l.spot_cutoff == 180.0f ? -1.0f : std::cos(l.spot_cutoff * 3.14159265f / 180.0f);
        set(base + PIECES_LIGHT_SPOT, spot);
    }
    // Exponential fog is uploaded for powers of 2, as e^-x = 2^(-x * log2 e). Density 0.2 gives
    // 0.2885, and at distance 4 that is 2^-1.154 = 0.449 = e^-0.8. For exp2 the constant goes in
    // before squaring, hence its square root. Linear fog becomes scale and offset: start 2 and end
    // 6 give -0.25 and 1.5, so distance 3 yields 0.75.
    const float log2e = 1.4426950409f;
    switch (s.fog) {
    case fog_mode::linear:
        set(PIECES_REG_FOG, {-1.0f / (s.fog_end - s.fog_start), s.fog_end / (s.fog_end - s.fog_start), 0.0f, 0.0f});
        break;
    case fog_mode::exp: set(PIECES_REG_FOG, {s.fog_density * log2e, 0.0f, 0.0f, 0.0f}); break;
    case fog_mode::exp2: set(PIECES_REG_FOG, {s.fog_density * std::sqrt(log2e), 0.0f, 0.0f, 0.0f}); break;
    case fog_mode::none: break;
    }
    return r;
}

// Runs the shader of selector state word `w0` over one vertex: its output registers.
std::array<vec4, 16> run_vertex(u32 w0, const gl_state &s, const vertex &v)
{
    std::array<vec4, 16> out{};
    const vertex_shadergen_state state{{w0, 0}};
    u32 size = 0;
    failing_allocator::reset();
    u32 *c = _vertex_shadergen_generate_shader(&state, &size, failing_allocator::alloc, failing_allocator::release);
    // ASSERT needs a function returning void, so a failure is recorded with EXPECT and zeros are
    // returned.
    EXPECT_NE(nullptr, c);
    if (c == nullptr) return out;
    const std::vector<float> constants = upload(s);
    std::array<vec4, 16> in{};
    in[IN_POSITION] = v.position;
    in[IN_COLOR] = v.color;
    in[IN_NORMAL] = v.normal;
    in[IN_POINT_SIZE] = {v.point_size, 0.0f, 0.0f, 0.0f};
    u64 written = 0;
    vora_sim::gp::ProgramRun run;
    // The first 429 words of the container precede the code, and nwords counts 32-bit words, not
    // instructions. The constants, on the other hand, are counted in registers of four floats.
    run.words = c + 429;
    run.nwords = size / 4 - 429;
    run.constants = constants.data();
    run.nconstants = PIECES_REG_END;
    run.inputs = in[0].data();
    run.outputs = out[0].data();
    run.written = &written;
    run.nvertices = 1;
    std::string error;
    EXPECT_TRUE(vora_sim::gp::run_program(run, &error)) << error;
    // Released only now, as run.words points into the container.
    failing_allocator::release(c);
    return out;
}

// The fragment side: a generated fragment shader run on one quad of the PP
// model, with texture unit 0 one texel of `texel`.
class fragment_runner {
public:
    fragment_runner()
    {
        // The tracker has to be ready before the pool that is built on it. Both live as long as
        // the object, so several runs can share them.
        _essl_mempool_tracker_init(&tracker_, essl_test::malloc_alloc, essl_test::malloc_free);
        _essl_mempool_init(&pool_, 0, &tracker_);
    }
    ~fragment_runner() { _essl_mempool_destroy(&pool_); }

    vec4 run(u32 w0, u32 rgb0, u32 alpha0, const std::map<std::string, vec4> &values, const vec4 &texel)
    {
        fragment_shadergen_state s{};
        s.bits[0] = w0;
        s.bits[1] = rgb0;
        s.bits[2] = alpha0;
        u32 *data = nullptr, size = 0;
        translation_unit *tu = _fragment_shadergen_internal_generate_shader(&pool_, &s, &data, &size, 0x00010000u);
        EXPECT_NE(nullptr, tu);
        if (tu == nullptr) return {};
        // The words are copied out of the container, which can then be freed; the symbol lists
        // read below hang off tu.
        const std::vector<u32> words = program_words(data, size);
        essl_test::malloc_free(data);
        float uniforms[208] = {};
        // Values are matched to the generated shader by symbol name and placed at the symbol's
        // address. A symbol with a negative address or no value in the map is passed over, leaving
        // zeros.
        for (symbol_list *l = tu->uniforms; l != nullptr; l = l->next) {
            auto v = values.find(std::string(l->sym->name.ptr, l->sym->name.len));
            if (l->sym->address < 0 || v == values.end()) continue;
            for (unsigned c = 0; c < 4 && l->sym->address + c < 208; ++c) uniforms[l->sym->address + c] = v->second[c];
        }
        u32 descriptor[16];
        point_sampled_argb_descriptor(descriptor, 1, 0x10000u);
        u32 argb = 0;
        // Packs alpha first, so it ends in the top byte: 128, 16, 64 and 200 (a, r, g, b) become
        // 0x801040C8.
        for (unsigned c : {3u, 0u, 1u, 2u}) argb = argb << 8 | static_cast<u32>(std::lround(texel[c] * 255.0f));
        vora_sim::pp::PpProgramRun run;
        run.words = words.data();
        run.word_count = words.size();
        run.env.uniforms = uniforms;
        run.env.uniform_count = 208;
        run.env.descriptors = &descriptor;
        run.env.descriptor_count = 1;
        run.env.memory = [argb](u32 address, void *dst, size_t n) {
            // Only the 64 bytes at the texture address can be read. The lower bound is tested
            // first, because the unsigned subtraction would wrap for smaller addresses.
            if (address < 0x10000u || address - 0x10000u + n > 64) return false;
            unsigned char block[64] = {};
            std::memcpy(block, &argb, 4);
            std::memcpy(dst, block + (address - 0x10000u), n);
            return true;
        };
        // All four lanes of the quad get the same varyings, so nothing changes across it and lane
        // 0 can stand for the result.
        for (int lane = 0; lane < 4; ++lane) {
            vora_sim::pp::FragmentInput &f = run.quad.lane[lane];
            f.front_facing = true;
            for (symbol_list *l = tu->fragment_varyings; l != nullptr; l = l->next) {
                auto v = values.find(std::string(l->sym->name.ptr, l->sym->name.len));
                if (l->sym->address < 0 || v == values.end()) continue;
                for (unsigned c = 0; c < 4; ++c) f.varyings[l->sym->address + c] = v->second[c];
            }
        }
        vora_sim::pp::PpProgramResult result;
        EXPECT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
        vec4 out{};
        for (unsigned c = 0; c < 4; ++c) out[c] = result.quad.lane[0].color[c];
        return out;
    }

private:
    mempool_tracker tracker_{};
    mempool pool_{};
};

void expect_near(const vec4 &want, const vec4 &got, float tolerance, const std::string &what)
{
    for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(want[c], got[c], tolerance) << what << ", component " << c;
}

// Selector state word 0: transform (eye-space position and normalized
// normal), lighting index, point size, fog.
constexpr u32 EYE_NORMAL = 0x7, EYE = 0x4;
// LIGHTS_OFF, NO_LIGHTS, ONE and SEVERAL are the four values of a two-bit field; the others are
// single bits. They are given before the shift: lighting(ONE | COLOR_MATERIAL) is 0x41 << 4 =
// 0x410.
constexpr u32 LIGHTS_OFF = 0, NO_LIGHTS = 0x20, ONE = 0x40, SEVERAL = 0x60, TWO_SIDED = 0x10, SPOT = 0x8,
              SPECULAR = 0x4, ATTENUATION = 0x2, COLOR_MATERIAL = 0x1;
constexpr u32 lighting(u32 index) { return index << 4; }
constexpr u32 POINT_ATTENUATION = 3u << 11, FOG_DEPTH = 1u << 13, FOG_MAGNITUDE = 2u << 13;

// set changes a default state and vertex. w0 is written by hand, so its bits have to name the
// features that the state uses; no code here derives one from the other.
struct gl_case {
    const char *name;
    u32 w0;
    std::function<void(gl_state &, vertex &)> set;
};

// Lit colours: every lighting piece family against the equations, with the
// state that shows each term.
TEST(VertexPiecesGlEquations, LitColour)
{
    const gl_light behind_z{{0.0f, 1.0f, 0.0f, 0.0f}};
    const gl_case cases[] = {
        {"one light, colour material", EYE_NORMAL | lighting(ONE | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             // n.L is 0.8, so blue is 0.2 + 0.8 = 1 and alpha is the colour's 0.25.
             s.color_material = true;
             v.color = {0.0f, 0.0f, 1.0f, 0.25f};
             v.normal = {0.0f, 0.6f, 0.8f, 0.0f};
         }},
        {"no lights, colour material", EYE_NORMAL | lighting(NO_LIGHTS | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.lights.clear();
             s.color_material = true;
             s.emission = {0.1f, 0.0f, 0.05f, 1.0f};
             v.color = {0.5f, 1.0f, 0.25f, 0.5f};
         }},
        {"no lights, without colour material", EYE_NORMAL | lighting(NO_LIGHTS),
         [](gl_state &s, vertex &v) {
             // The vertex colour must not show: emission plus 0.04 gives (0.14, 0.04, 0.09), with
             // the material's alpha of 0.75.
             s.lights.clear();
             s.emission = {0.1f, 0.0f, 0.05f, 1.0f};
             s.diffuse[3] = 0.75f;
             v.color = {0.5f, 1.0f, 0.25f, 0.5f};
         }},
        // Light along y, half vector (0, 0.707, 0.707), normal (0, 0.6, -0.8):
        // n.L > 0 and n.h < 0.
        {"shininess 0 with n.h below 0", EYE_NORMAL | lighting(ONE | SPECULAR),
         [&](gl_state &s, vertex &v) {
             // Diffuse and ambient are off, so only the specular term is left: n.h is clamped to
             // 0, and 0^0 = 1 gives 0.5 per channel.
             s.lights[0] = behind_z;
             s.specular = {0.5f, 0.5f, 0.5f, 1.0f};
             s.diffuse = {0.0f, 0.0f, 0.0f, 1.0f};
             s.scene_ambient = {0.0f, 0.0f, 0.0f, 1.0f};
             v.normal = {0.0f, 0.6f, -0.8f, 0.0f};
         }},
        {"shininess 20 with n.h below 0", EYE_NORMAL | lighting(ONE | SPECULAR),
         [&](gl_state &s, vertex &v) {
             // Here 0^20 = 0 removes the highlight, leaving 0.04 + 0.6 * 0.8 = 0.52.
             s.lights[0] = behind_z;
             s.specular = {0.5f, 0.5f, 0.5f, 1.0f};
             s.shininess = 20.0f;
             v.normal = {0.0f, 0.6f, -0.8f, 0.0f};
         }},
        {"shininess 10, colour material", EYE_NORMAL | lighting(ONE | SPECULAR | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.color_material = true;
             s.lights[0].position = {0.3f, 0.4f, 1.0f, 0.0f};
             s.specular = {0.3f, 0.6f, 0.9f, 1.0f};
             s.shininess = 10.0f;
             v.color = {0.4f, 0.2f, 0.8f, 0.6f};
             v.normal = {0.1f, 0.2f, 1.0f, 0.0f};
         }},
        {"positional light, shininess 0", EYE_NORMAL | lighting(ONE | SPECULAR | ATTENUATION),
         [](gl_state &s, vertex &v) {
             // The light is 3 above the vertex: 0.04 + (0.48 + 0.25) / 1.3 is about 0.60, the
             // specular power again being 0^0.
             s.lights[0].position = {0.0f, 3.0f, -5.0f, 1.0f};
             s.lights[0].linear = 0.1f;
             s.specular = {0.25f, 0.25f, 0.25f, 1.0f};
             v.normal = {0.0f, 0.6f, -0.8f, 0.0f};
         }},
        {"positional light, attenuation, colour material", EYE_NORMAL | lighting(ONE | ATTENUATION | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.color_material = true;
             s.lights[0].position = {1.0f, 2.0f, 0.0f, 1.0f};
             s.lights[0].constant = 0.5f;
             s.lights[0].quadratic = 0.02f;
             s.lights[0].ambient = {0.1f, 0.2f, 0.3f, 1.0f};
             v.color = {0.9f, 0.5f, 0.1f, 0.3f};
             v.normal = {0.2f, 0.3f, 1.0f, 0.0f};
         }},
        // Cutoff 180 has no cone: the exponent does not count.
        {"no cone, exponent 3", EYE_NORMAL | lighting(ONE | SPOT),
         [](gl_state &s, vertex &v) {
             // The spot axis is at right angles to the ray, so counting the exponent would give
             // 0^3 = 0; the expected diffuse colour is the full 0.7.
             s.lights[0].position = {0.0f, 0.0f, 0.0f, 1.0f};
             s.lights[0].spot_direction = {1.0f, 0.0f, 0.0f, 0.0f};
             s.lights[0].spot_exponent = 3.0f;
             s.diffuse = {0.7f, 0.7f, 0.7f, 1.0f};
             s.scene_ambient = {0.0f, 0.0f, 0.0f, 1.0f};
             v.normal = {0.0f, 0.0f, 1.0f, 0.0f};
         }},
        {"inside a cone of 30, exponent 3", EYE_NORMAL | lighting(ONE | SPOT | SPECULAR),
         [](gl_state &s, vertex &v) {
             // The cosine to the axis is about 0.991, above cos 30 = 0.866, so the light is scaled
             // by 0.991^3, about 0.97.
             s.lights[0].position = {1.0f, 0.0f, 0.0f, 1.0f};
             s.lights[0].spot_direction = {-1.0f, 0.1f, -0.8f, 0.0f};
             s.lights[0].spot_cutoff = 30.0f;
             s.lights[0].spot_exponent = 3.0f;
             s.specular = {0.5f, 0.5f, 0.5f, 1.0f};
             s.shininess = 5.0f;
             v.position = {0.0f, 0.0f, -1.0f, 1.0f};
         }},
        {"outside a cone of 90, exponent 0", EYE_NORMAL | lighting(ONE | SPOT),
         [](gl_state &s, vertex &) {
             // The vertex lies straight behind the spot, at a cosine of -1. The light's ambient
             // term goes too, so only 0.04 remains.
             s.lights[0].position = {0.0f, 0.0f, 0.0f, 1.0f};
             s.lights[0].spot_direction = {0.0f, 0.0f, 1.0f, 0.0f};
             s.lights[0].spot_cutoff = 90.0f;
             s.lights[0].ambient = {0.3f, 0.3f, 0.3f, 1.0f};
         }},
        {"two lights, no cone and a cone, colour material",
         EYE_NORMAL | lighting(SEVERAL | SPOT | SPECULAR | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.color_material = true;
             s.lights.resize(2);
             // Both lights keep cutoff 180. Light 0 points up, away from the vertex, so its
             // exponent 2 would darken it to 0 if it counted.
             s.lights[0].position = {0.0f, 2.0f, 0.0f, 1.0f};
             s.lights[0].spot_direction = {0.0f, 1.0f, 0.0f, 0.0f};
             s.lights[0].spot_exponent = 2.0f;
             s.lights[1].position = {0.5f, 0.5f, 1.0f, 0.0f};
             s.specular = {0.2f, 0.4f, 0.6f, 1.0f};
             v.color = {0.3f, 0.6f, 0.9f, 0.75f};
             v.normal = {0.0f, 1.0f, 1.0f, 0.0f};
         }},
        {"two directional lights, shininess 0", EYE_NORMAL | lighting(SEVERAL | SPECULAR),
         [&](gl_state &s, vertex &v) {
             // Light 0 adds 0.48 + 0.25 to the 0.04. Light 1 is behind the surface, and its
             // highlight must stay off although 0^0 is 1.
             s.lights = {behind_z, gl_light{}};
             s.specular = {0.25f, 0.25f, 0.25f, 1.0f};
             v.normal = {0.0f, 0.6f, -0.8f, 0.0f};
         }},
        {"two-sided, one light, colour material", EYE_NORMAL | lighting(ONE | TWO_SIDED | SPECULAR | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.color_material = true;
             // The light is behind the front face, so the front keeps only the scene ambient,
             // (0.2, 0.1, 0), while the back is lit.
             s.lights[0].position = {0.0f, 1.0f, 1.0f, 0.0f};
             s.specular = {0.5f, 0.5f, 0.5f, 1.0f};
             s.shininess = 8.0f;
             v.color = {1.0f, 0.5f, 0.0f, 0.5f};
             v.normal = {0.0f, -1.0f, 0.2f, 0.0f};
         }},
        {"two-sided, several lights, shininess 0", EYE_NORMAL | lighting(SEVERAL | TWO_SIDED | SPECULAR),
         [&](gl_state &s, vertex &v) {
             s.lights = {behind_z, gl_light{}};
             // The lights are opposite each other along y, so each side is lit by exactly one of
             // them, the front by light 0 and the back by light 1.
             s.lights[1].position = {0.0f, -1.0f, 0.0f, 0.0f};
             s.specular = {0.25f, 0.5f, 0.25f, 1.0f};
             v.normal = {0.0f, 0.6f, -0.8f, 0.0f};
         }},
        {"two-sided, positional lights, cones, shininess 0, colour material",
         EYE_NORMAL | lighting(SEVERAL | TWO_SIDED | SPOT | SPECULAR | ATTENUATION | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.color_material = true;
             s.lights.resize(3);
             // Three kinds in one loop: light 0 has an exponent but no cone, light 1 a cone of 45
             // that holds the vertex (cosine about 0.949, squared 0.9), and light 2 is
             // directional.
             s.lights[0].position = {0.0f, 2.0f, -1.0f, 1.0f};
             s.lights[0].spot_exponent = 3.0f;
             s.lights[0].linear = 0.2f;
             s.lights[1].position = {0.0f, -3.0f, -2.0f, 1.0f};
             s.lights[1].spot_direction = {0.0f, 1.0f, -0.5f, 0.0f};
             s.lights[1].spot_cutoff = 45.0f;
             s.lights[1].spot_exponent = 2.0f;
             s.lights[2].position = {0.0f, 1.0f, 0.0f, 0.0f};
             s.specular = {0.25f, 0.25f, 0.5f, 1.0f};
             v.color = {0.2f, 0.9f, 0.6f, 0.4f};
             v.normal = {0.0f, 0.6f, -0.8f, 0.0f};
         }},
        {"two-sided, positional lights, shininess 12", EYE_NORMAL | lighting(SEVERAL | TWO_SIDED | SPECULAR | ATTENUATION),
         [](gl_state &s, vertex &v) {
             s.lights.resize(2);
             s.lights[0].position = {1.0f, 2.0f, -3.0f, 1.0f};
             s.lights[0].quadratic = 0.05f;
             s.lights[1].position = {-1.0f, -2.0f, -6.0f, 1.0f};
             s.specular = {0.5f, 0.25f, 0.5f, 1.0f};
             s.shininess = 12.0f;
             v.normal = {0.3f, 1.0f, 0.1f, 0.0f};
         }},
        {"out-of-range colour, lit", EYE_NORMAL | lighting(ONE | COLOR_MATERIAL),
         [](gl_state &s, vertex &v) {
             s.color_material = true;
             s.emission = {0.0f, 0.0f, 0.0f, 1.0f};
             // The sums are 2.4, -0.6 and 0.6 with alpha 1.5, so the result has to be clamped to
             // (1, 0, 0.6, 1).
             v.color = {2.0f, -0.5f, 0.5f, 1.5f};
         }},
    };
    for (const gl_case &gc : cases) {
        gl_state s;
        vertex v;
        gc.set(s, v);
        const std::array<vec4, 16> out = run_vertex(gc.w0, s, v);
        // One-sided pieces are checked through a single colour; two-sided ones have front and back
        // in registers of their own, the back compared with the equations for the reversed normal.
        if ((gc.w0 & lighting(TWO_SIDED)) == 0) {
            expect_near(gl_lighting(s, v, false), out[OUT_COLOR], 2e-4f, gc.name);
            continue;
        }
        expect_near(gl_lighting(s, v, false), out[OUT_FRONT_COLOR], 2e-4f, std::string(gc.name) + ", front");
        expect_near(gl_lighting(s, v, true), out[OUT_BACK_COLOR], 2e-4f, std::string(gc.name) + ", back");
    }
}

TEST(VertexPiecesGlEquations, PointSizeAttenuation)
{
    const struct {
        const char *name;
        vec4 position, attenuation;
        float size;
    } cases[] = {
        {"linear, off the axis", {3.0f, 0.0f, -4.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, 20.0f},
        {"all three terms", {-1.0f, 2.0f, -2.0f, 1.0f}, {0.5f, 0.25f, 0.125f, 0.0f}, 8.0f},
        {"clamped to the maximum", {0.0f, 0.0f, -0.5f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, 16.0f},
        {"at the eye", {0.0f, 0.0f, 0.0f, 1.0f}, {0.25f, 1.0f, 1.0f, 0.0f}, 4.0f},
    };
    for (const auto &pc : cases) {
        gl_state s;
        s.point_attenuation = pc.attenuation;
        s.point_min = 1.0f;
        s.point_max = 24.0f;
        vertex v;
        v.position = pc.position;
        v.point_size = pc.size;
        const std::array<vec4, 16> out = run_vertex(EYE | POINT_ATTENUATION, s, v);
        // The tolerance grows with the size: at the eye d is 0 and the size 4 * sqrt(1 / 0.25) =
        // 8, so 8e-4 is allowed.
        EXPECT_NEAR(gl_point_size(s, v), out[OUT_MISC][0], 1e-4f * gl_point_size(s, v)) << pc.name;
    }
}

// Fog: the vertex side's fog input, through a fragment shader of the fog
// kind, blends the colour with the fog colour by GL's factor.
TEST(VertexPiecesGlEquations, FogThroughTheFragmentShader)
{
    const struct {
        const char *name;
        fog_mode mode;
        unsigned fragment_fog;  // FOG_LINEAR, FOG_EXP, FOG_EXP2
        u32 distance;           // the fog piece: depth or magnitude
        float z, start, end, density;
    } cases[] = {
        {"linear, half way", fog_mode::linear, FOG_LINEAR, FOG_DEPTH, -5.0f, 0.0f, 10.0f, 1.0f},
        {"linear, start 2 end 6", fog_mode::linear, FOG_LINEAR, FOG_DEPTH, -3.0f, 2.0f, 6.0f, 1.0f},
        {"linear, beyond the end", fog_mode::linear, FOG_LINEAR, FOG_DEPTH, -12.0f, 0.0f, 10.0f, 1.0f},
        {"linear, magnitude of a vertex behind the eye", fog_mode::linear, FOG_LINEAR, FOG_MAGNITUDE, 4.0f, 0.0f, 8.0f,
         1.0f},
        {"exp", fog_mode::exp, FOG_EXP, FOG_DEPTH, -4.0f, 0.0f, 1.0f, 0.2f},
        {"exp, magnitude", fog_mode::exp, FOG_EXP, FOG_MAGNITUDE, -1.5f, 0.0f, 1.0f, 0.5f},
        {"exp2", fog_mode::exp2, FOG_EXP2, FOG_DEPTH, -4.0f, 0.0f, 1.0f, 0.2f},
        {"exp2, dense", fog_mode::exp2, FOG_EXP2, FOG_DEPTH, -2.0f, 0.0f, 1.0f, 0.6f},
    };
    fragment_runner fragments;
    const vec4 color{0.8f, 0.4f, 0.2f, 0.6f};
    for (const auto &fc : cases) {
        gl_state s;
        s.fog = fc.mode;
        s.fog_start = fc.start;
        s.fog_end = fc.end;
        s.fog_density = fc.density;
        vertex v;
        // x and y are off the axis although the expected fog uses z alone, so a distance that took
        // them in would differ: for z = -1.5, about 1.66 instead of 1.5.
        v.position = {0.5f, -0.5f, fc.z, 1.0f};
        v.color = color;
        const std::array<vec4, 16> out = run_vertex(EYE | fc.distance, s, v);
        // No stage is on, so the stage words are 0 and the primary colour goes straight to the
        // fog. The vertex outputs are handed over by the varyings' names.
        const vec4 got = fragments.run(globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR, fc.fragment_fog), 0, 0,
                                       {{"var_PrimaryColor", out[OUT_COLOR]},
                                        {"var_FogDist", {out[OUT_MISC][2], 0.0f, 0.0f, 0.0f}},
                                        {"FogColor", s.fog_color}},
                                       {});
        // Depth is -z, magnitude its absolute value: at z = 4 with linear fog to 8, magnitude
        // gives 0.5, where depth would be -4 and the factor 1.
        const float f = gl_fog_factor(s, fc.distance == FOG_DEPTH ? -fc.z : std::fabs(fc.z));
        vec4 want = color;
        // Alpha is left out: it stays 0.6 although the fog colour's is 0. Half way, red is 0.5 *
        // 0.8 + 0.5 * 0.25 = 0.525.
        for (unsigned c = 0; c < 3; ++c) want[c] = f * color[c] + (1.0f - f) * s.fog_color[c];
        expect_near(want, got, 4e-3f, fc.name);
    }
}

// The unlit vertex colour is clamped before it reaches the fragment side,
// which takes varyings as lying in [0, 1]: MODULATE with a texture.
TEST(VertexPiecesGlEquations, UnlitColourIsClamped)
{
    const vec4 texel{16.0f / 255.0f, 64.0f / 255.0f, 200.0f / 255.0f, 128.0f / 255.0f};
    const vec4 colors[] = {{2.0f, -0.5f, 0.5f, 1.5f}, {-1.0f, 1.0f, 3.0f, -0.25f}, {0.25f, 0.5f, 0.75f, 1.0f}};
    fragment_runner fragments;
    for (const vec4 &color : colors) {
        gl_state s;
        vertex v;
        v.color = color;
        const std::array<vec4, 16> out = run_vertex(lighting(LIGHTS_OFF), s, v);
        vec4 clamped = color;
        for (float &x : clamped) x = clamp01(x);
        // Tolerance 0 asks for exact equality: the clamp has to give exactly 0 and 1 at the ends.
        expect_near(clamped, out[OUT_COLOR], 0.0f, "vertex colour");
        const vec4 got = fragments.run(
            globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
            stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR),
            stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA),
            {{"var_PrimaryColor", out[OUT_COLOR]}, {"var_TexCoord0", {0.5f, 0.5f, 0.0f, 1.0f}}}, texel);
        vec4 want{};
        // For the first colour, clamped to (1, 0, 0.5, 1), this is (16, 0, 100, 128) / 255.
        for (unsigned c = 0; c < 4; ++c) want[c] = clamped[c] * texel[c];
        expect_near(want, got, 4e-3f, "modulated colour");
    }
}

}  // namespace
