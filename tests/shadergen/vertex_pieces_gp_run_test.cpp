// Generated fixed-function vertex shaders run on the GP model and give the
// fixed-function results, computed here on the CPU.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shadergen_support.h"
#include "shadergen_voragx/shader_pieces_layout.h"
#include "shadergen_voragx/shadergen_voragx.h"
#include "sim/gp/gp_interp.h"

using namespace essl;
using namespace shadergen_test;

namespace {

using vec4 = std::array<float, 4>;
using mat4 = std::array<vec4, 4>;  // columns

constexpr unsigned N_CONSTANTS = PIECES_REG_END;
constexpr unsigned REG_VIEWPORT = 35, REG_POINT_SIZE = 38;
constexpr unsigned OUT_POSITION = 2, OUT_COLOR = 3, OUT_TEXCOORD0 = 4, OUT_MISC = 12;
// The two-sided colours: fragment shaders index them by the front-facing flag (1 on front faces).
constexpr unsigned OUT_BACK_COLOR = 0, OUT_FRONT_COLOR = 1;

float dot3(const vec4 &a, const vec4 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float dot(const vec4 &a, const vec4 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

vec4 mul(const mat4 &m, const vec4 &v)
{
    vec4 r{};
    for (unsigned row = 0; row < 4; ++row)
        for (unsigned col = 0; col < 4; ++col) r[row] += m[col][row] * v[col];
    return r;
}

// The fixed-function state of the runs and the vertices' attributes.
struct fixture {
    std::vector<float> constants = std::vector<float>(4 * N_CONSTANTS, 0.0f);
    mat4 mvp{{{0.9f, 0.1f, -0.2f, 0.05f}, {-0.3f, 1.1f, 0.25f, 0.0f}, {0.2f, -0.4f, 0.8f, -0.5f},
              {0.5f, -0.25f, 1.5f, 3.0f}}};
    vec4 viewport_scale{160.0f, -120.0f, 0.5f, 0.0f}, viewport_offset{160.0f, 120.0f, 0.5f, 0.0f};
    vec4 point_size{1.0f, 64.0f, 1.5f, 0.0f};  // minimum, maximum, scale
    vec4 eye_x{0.9f, 0.1f, 0.2f, 0.5f}, eye_y{-0.1f, 1.1f, 0.0f, -0.25f};  // first rows of the model-view matrix
    vec4 eye_z{0.1f, -0.2f, -0.9f, -4.0f};      // third row of the model-view matrix
    std::array<vec4, 3> normal_matrix{{{0.8f, 0.1f, -0.3f, 0.0f}, {-0.2f, 0.9f, 0.1f, 0.0f}, {0.3f, 0.0f, 1.2f, 0.0f}}};
    vec4 clip_plane{0.5f, -1.0f, 0.25f, 0.75f};
    vec4 point_attenuation{1.0f, 0.1f, 0.01f, 0.0f};
    vec4 fog{-0.125f, 1.25f, 0.0f, 0.0f};  // LINEAR from start 2 to end 10
    vec4 scene{0.1f, 0.05f, 0.2f, 0.8f};
    struct light {
        vec4 direction, half, ambient, diffuse, specular;  // specular w: shininess
    };
    // Three lights for the pieces of several lights; the fourth must not count.
    // The random states light up to all eight.
    light lights[8] = {
        {{0.48f, 0.6f, 0.64f, 0.0f}, {0.24f, 0.3f, 0.92f, 0.0f}, {0.05f, 0.1f, 0.0f, 0.0f}, {0.7f, 0.9f, 0.4f, 0.0f},
         {0.6f, 0.5f, 0.4f, 12.0f}},
        {{-0.8f, 0.0f, 0.6f, 0.0f}, {-0.45f, 0.0f, 0.89f, 0.0f}, {0.0f, 0.02f, 0.05f, 0.0f}, {0.2f, 0.1f, 0.3f, 0.0f},
         {0.3f, 0.3f, 0.3f, 4.0f}},
        {{0.0f, -1.0f, 0.0f, 0.0f}, {0.0f, -0.7f, 0.7f, 0.0f}, {0.01f, 0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.05f, 0.0f},
         {0.2f, 0.1f, 0.0f, 30.0f}},
        {{0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.2f, 0.2f, 0.2f, 0.0f}, {0.2f, 0.2f, 0.2f, 0.0f},
         {0.2f, 0.2f, 0.2f, 1.0f}},
        {{0.6f, 0.0f, -0.8f, 0.0f}, {}, {0.0f, 0.01f, 0.02f, 0.0f}, {0.05f, 0.02f, 0.03f, 0.0f},
         {0.05f, 0.1f, 0.02f, 8.0f}},
        {{0.0f, 0.6f, 0.8f, 0.0f}, {}, {0.02f, 0.0f, 0.01f, 0.0f}, {0.03f, 0.06f, 0.01f, 0.0f},
         {0.02f, 0.02f, 0.08f, 2.0f}},
        {{-0.36f, -0.48f, 0.8f, 0.0f}, {}, {0.01f, 0.01f, 0.0f, 0.0f}, {0.02f, 0.01f, 0.05f, 0.0f},
         {0.1f, 0.0f, 0.05f, 20.0f}},
        {{0.8f, 0.6f, 0.0f, 0.0f}, {}, {0.0f, 0.0f, 0.03f, 0.0f}, {0.04f, 0.03f, 0.02f, 0.0f},
         {0.03f, 0.07f, 0.0f, 5.0f}},
    };
    float light_count = 3.0f;
    mat4 texture_matrix[8];
    // Skinning: three palette matrices (first three rows each) and a projection.
    vec4 palette[3][3] = {
        {{1.0f, 0.0f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.0f, -0.25f}, {0.0f, 0.0f, 1.0f, -5.0f}},
        {{0.8f, -0.6f, 0.0f, 0.0f}, {0.6f, 0.8f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, -6.0f}},
        {{0.5f, 0.0f, 0.1f, 2.0f}, {0.0f, 1.2f, 0.0f, 0.0f}, {-0.2f, 0.0f, 0.9f, -4.5f}},
    };
    mat4 projection{{{1.2f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.6f, 0.0f, 0.0f}, {0.1f, -0.05f, -1.02f, -1.0f},
                     {0.0f, 0.0f, -0.2f, 0.0f}}};
    std::vector<std::array<vec4, 16>> inputs;

    fixture()
    {
        u32 n = 0;
        const uniform_initializer *inits = _piecegen_get_uniform_initializers(&n);
        for (u32 i = 0; i < n; ++i) constants[inits[i].address] = inits[i].value;
        set(REG_VIEWPORT, viewport_scale);
        set(REG_VIEWPORT + 1, viewport_offset);
        set(REG_POINT_SIZE, point_size);
        for (unsigned c = 0; c < 4; ++c) set(PIECES_REG_MVP + c, mvp[c]);
        set(PIECES_REG_EYE_Z, eye_z);
        set(PIECES_REG_EYE_XY, eye_x);
        set(PIECES_REG_EYE_XY + 1, eye_y);
        for (unsigned c = 0; c < 3; ++c) set(PIECES_REG_NORMAL_MATRIX + c, normal_matrix[c]);
        set(PIECES_REG_CLIP_PLANE, clip_plane);
        set(PIECES_REG_POINT_ATTENUATION, point_attenuation);
        set(PIECES_REG_FOG, fog);
        set(PIECES_REG_SCENE_COLOR, scene);
        set(PIECES_REG_LIGHT_COUNT, {light_count, 0.0f, 0.0f, 0.0f});
        for (unsigned b = 0; b < 3; ++b)
            for (unsigned r = 0; r < 3; ++r) set(PIECES_REG_PALETTE + 3 * b + r, palette[b][r]);
        for (unsigned c = 0; c < 4; ++c) set(PIECES_REG_PROJECTION + c, projection[c]);
        // A different matrix per unit, so that reading another unit's shows.
        for (unsigned u = 0; u < 8; ++u) {
            for (unsigned c = 0; c < 4; ++c)
                for (unsigned r = 0; r < 4; ++r)
                    texture_matrix[u][c][r] = (r == c ? 1.0f : 0.0f) + 0.125f * static_cast<float>(u + 1) *
                                                                           static_cast<float>(static_cast<int>(r + 2 * c) % 5 - 2);
            for (unsigned c = 0; c < 4; ++c) set(PIECES_REG_TEXTURE_MATRIX0 + 4 * u + c, texture_matrix[u][c]);
        }
        for (unsigned k = 0; k < 8; ++k) {
            // Directional lights: the half vector of the direction and the
            // viewer's (0, 0, 1), no attenuation and no cone, so that the
            // positional lighting pieces light them alike.
            vec4 &h = lights[k].half;
            h = {lights[k].direction[0], lights[k].direction[1], lights[k].direction[2] + 1.0f, 0.0f};
            const float len = std::sqrt(dot3(h, h));
            for (unsigned c = 0; c < 3; ++c) h[c] /= len;
            const unsigned base = PIECES_REG_LIGHT0 + PIECES_LIGHT_STRIDE * k;
            set(base + PIECES_LIGHT_ATTENUATION, {1.0f, 0.0f, 0.0f, 0.0f});
            set(base + PIECES_LIGHT_SPOT, {0.0f, 0.0f, 0.0f, -1.0f});
            set(base + PIECES_LIGHT_POSITION, lights[k].direction);
            set(base + PIECES_LIGHT_AMBIENT, lights[k].ambient);
            set(base + PIECES_LIGHT_DIFFUSE, lights[k].diffuse);
            set(base + PIECES_LIGHT_SPECULAR, lights[k].specular);
            set(base + PIECES_LIGHT_HALF, lights[k].half);
        }
        const float positions[][4] = {{0.5f, -1.0f, 2.0f, 1.0f}, {-3.0f, 0.25f, -1.5f, 1.0f}, {10.0f, 7.5f, 0.0f, 2.0f}};
        const float sizes[] = {0.25f, 12.0f, 100.0f};  // below, inside and above the range
        for (unsigned v = 0; v < 3; ++v) {
            std::array<vec4, 16> in{};
            in[0] = {positions[v][0], positions[v][1], positions[v][2], positions[v][3]};
            in[1] = {0.1f * v, 0.5f, 0.75f, 1.0f - 0.25f * v};
            for (unsigned u = 0; u < 8; ++u) in[4 + u] = {0.125f * u + v, -1.0f * u, 2.0f + v, 1.0f};
            in[13] = {sizes[v], 0.0f, 0.0f, 0.0f};
            const float bones[][2] = {{0.0f, 1.0f}, {2.0f, 0.0f}, {1.0f, 1.0f}}, weights[][2] = {{0.25f, 0.75f}, {0.6f, 0.4f}, {1.0f, 0.0f}};
            in[2] = {bones[v][0], bones[v][1], 0.0f, 0.0f};
            in[3] = {weights[v][0], weights[v][1], 0.0f, 0.0f};
            // Facing the light, away from it, and long enough to saturate.
            const float normals[][3] = {{0.2f, 0.5f, 0.8f}, {-0.6f, -0.3f, -0.7f}, {1.5f, 1.2f, 0.9f}};
            in[12] = {normals[v][0], normals[v][1], normals[v][2], 0.0f};
            inputs.push_back(in);
        }
    }

    vec4 eye_normal(const vec4 &normal) const
    {
        vec4 n{};
        for (unsigned row = 0; row < 3; ++row)
            for (unsigned col = 0; col < 3; ++col) n[row] += normal_matrix[col][row] * normal[col];
        return n;
    }

    void set(unsigned reg, const vec4 &v) { std::memcpy(&constants[4 * reg], v.data(), sizeof v); }

    // Eye-space position and normal of a skinned vertex.
    vec4 skinned(const std::array<vec4, 16> &in, bool normal) const
    {
        vec4 e{};
        for (unsigned k = 0; k < 2; ++k) {
            const vec4(&m)[3] = palette[static_cast<unsigned>(in[2][k])];
            for (unsigned r = 0; r < 3; ++r)
                e[r] += in[3][k] * (normal ? dot3(m[r], in[12]) : dot(m[r], in[0]));
        }
        e[3] = normal ? 0.0f : in[0][3] * (in[3][0] + in[3][1]);
        return e;
    }

    // Window coordinates of a vertex, as the transform pieces make them.
    vec4 window(const vec4 &position) const { return to_window(mul(mvp, position)); }

    vec4 to_window(const vec4 &p) const
    {
        const float iw = std::fmin(std::fmax(1.0f / p[3], -1.0e10f), 1.0e10f);
        vec4 r{};
        for (unsigned c = 0; c < 3; ++c) r[c] = p[c] * viewport_scale[c] * iw + viewport_offset[c];
        r[3] = iw;
        return r;
    }
};

struct run_result {
    std::vector<std::array<vec4, 16>> outputs;
    std::vector<u64> written;
};

// Generates the shader of `state` and runs it over the fixture's vertices.
bool run_state(const fixture &f, const vertex_shadergen_state &state, run_result *out, std::string *error)
{
    failing_allocator::reset();
    u32 size = 0;
    u32 *c = _vertex_shadergen_generate_shader(&state, &size, failing_allocator::alloc, failing_allocator::release);
    if (c == nullptr) {
        *error = "no shader";
        return false;
    }
    std::vector<float> inputs, outputs(f.inputs.size() * 16 * 4, 0.0f);
    for (const auto &in : f.inputs)
        for (const vec4 &r : in) inputs.insert(inputs.end(), r.begin(), r.end());
    out->written.assign(f.inputs.size(), 0);
    vora_sim::gp::ProgramRun run;
    run.words = c + 429;
    run.nwords = size / 4 - 429;
    run.constants = f.constants.data();
    run.nconstants = N_CONSTANTS;
    run.inputs = inputs.data();
    run.outputs = outputs.data();
    run.written = out->written.data();
    run.nvertices = static_cast<u32>(f.inputs.size());
    const bool ok = vora_sim::gp::run_program(run, error);
    failing_allocator::release(c);
    out->outputs.resize(f.inputs.size());
    for (size_t v = 0; v < f.inputs.size(); ++v)
        std::memcpy(out->outputs[v].data(), &outputs[v * 64], 64 * sizeof(float));
    return ok;
}

u64 mask(unsigned reg, unsigned components = 0xF) { return static_cast<u64>(components) << (4 * reg); }

void expect_near(const vec4 &want, const vec4 &got, unsigned n, const std::string &what)
{
    for (unsigned c = 0; c < n; ++c)
        EXPECT_NEAR(want[c], got[c], 1e-4f * std::fmax(1.0f, std::fabs(want[c]))) << what << " component " << c;
}

// What a state asks for, decoded as the selector reads it.
struct features {
    unsigned transform, lighting, point_size, fog;
    bool clip;
    unsigned units[8];  // coordinate source of each texture unit
    explicit features(const vertex_shadergen_state &s)
        : transform(s.bits[0] & 0xFu), lighting((s.bits[0] >> 4) & 0x7Fu), point_size((s.bits[0] >> 11) & 3u),
          fog((s.bits[0] >> 13) & 3u), clip((s.bits[0] >> 15) & 1u), units{}
    {
        for (unsigned u = 0; u < 8; ++u) units[u] = (s.bits[1] >> (4 * u)) & 0xFu;
    }
};

// Fixed-function colour of `n_lights` directional lights with an infinite viewer.
vec4 shade(const fixture &f, vec4 n, bool specular, unsigned n_lights)
{
    vec4 c = f.scene;
    for (unsigned l = 0; l < n_lights; ++l) {
        const fixture::light &li = f.lights[l];
        const float d = dot3(n, li.direction);
        for (unsigned k = 0; k < 3; ++k) {
            c[k] += li.ambient[k] + std::fmax(d, 0.0f) * li.diffuse[k];
            if (specular && d > 0.0f)
                c[k] += std::pow(std::fmax(dot3(n, li.half), 0.0f), li.specular[3]) * li.specular[k];
        }
    }
    for (float &x : c) x = std::fmin(std::fmax(x, 0.0f), 1.0f);
    return c;
}

// Runs the shader of `state` over the fixture's vertices and checks every
// output against the fixed-function equations.
void check_state(const fixture &f, const vertex_shadergen_state &state, const std::string &name)
{
    const features ft(state);
    run_result r;
    std::string error;
    ASSERT_TRUE(run_state(f, state, &r, &error)) << name << ": " << error;
    const unsigned lights = ft.lighting >> 5;
    const bool two_sided = lights >= 2 && (ft.lighting & 0x10u), specular = (ft.lighting & 0x4u) != 0;
    u64 want_written = mask(OUT_POSITION) | (two_sided ? mask(0) | mask(1) : mask(OUT_COLOR));
    for (unsigned u = 0; u < 8; ++u)
        if ((ft.units[u] & 7u) != 0) want_written |= mask(OUT_TEXCOORD0 + u);  // source 0: unit off
    want_written |= mask(OUT_MISC, (ft.point_size >= 2 ? 1u : 0u) | (ft.clip ? 2u : 0u) | (ft.fog ? 4u : 0u));
    for (size_t v = 0; v < f.inputs.size(); ++v) {
        const std::string what = name + ", vertex " + std::to_string(v);
        EXPECT_EQ(want_written, r.written[v]) << what;
        const auto &in = f.inputs[v];
        const auto &out = r.outputs[v];
        const bool skinning = (ft.transform & 8u) != 0;
        const vec4 eye = skinning ? f.skinned(in, false)
                                  : vec4{dot(f.eye_x, in[0]), dot(f.eye_y, in[0]), dot(f.eye_z, in[0]), 0.0f};
        expect_near(skinning ? f.to_window(mul(f.projection, eye)) : f.window(in[0]), out[OUT_POSITION], 4,
                    what + ", position");
        for (unsigned u = 0; u < 8; ++u) {
            if (ft.units[u] == 1) expect_near(in[4 + u], out[OUT_TEXCOORD0 + u], 4, what + ", copied unit");
            if (ft.units[u] == 9)
                expect_near(mul(f.texture_matrix[u], in[4 + u]), out[OUT_TEXCOORD0 + u], 4,
                            what + ", transformed unit " + std::to_string(u));
            if (ft.units[u] != 2 && ft.units[u] != 3) continue;
            vec4 n = skinning ? f.skinned(in, true) : f.eye_normal(in[12]);
            if (ft.transform & 1u) {
                const float len = std::sqrt(dot3(n, n));
                for (unsigned c = 0; c < 3; ++c) n[c] /= len;
            }
            n[3] = 1.0f;
            if (ft.units[u] == 3) {
                expect_near(n, out[OUT_TEXCOORD0 + u], 4, what + ", normal texgen");
                continue;
            }
            // The reflection of the unit vector from the eye to the vertex.
            const float inv_len = 1.0f / std::sqrt(dot3(eye, eye));
            vec4 unit_eye = eye;
            for (unsigned c = 0; c < 3; ++c) unit_eye[c] *= inv_len;
            const float d = dot3(n, unit_eye);
            vec4 r = {0.0f, 0.0f, 0.0f, 1.0f};
            for (unsigned c = 0; c < 3; ++c) r[c] = unit_eye[c] - 2.0f * d * n[c];
            expect_near(r, out[OUT_TEXCOORD0 + u], 4, what + ", reflection texgen");
        }
        if (ft.point_size >= 2) {
            float size = in[13][0];
            if (ft.point_size == 3) {
                const float d = std::sqrt(dot3(eye, eye));
                size /= std::sqrt(f.point_attenuation[0] + f.point_attenuation[1] * d + f.point_attenuation[2] * d * d);
            }
            size = std::fmin(std::fmax(size, f.point_size[0]), f.point_size[1]) * f.point_size[2];
            EXPECT_NEAR(size, out[OUT_MISC][0], 1e-4f * size) << what;
        }
        if (ft.clip) {
            EXPECT_NEAR(dot(f.clip_plane, in[0]), out[OUT_MISC][1], 1e-4f) << what;
        }
        if (ft.fog) {
            const float c = ft.fog == 1 ? -eye[2] : std::fabs(eye[2]);
            EXPECT_NEAR(c * f.fog[0] + f.fog[1], out[OUT_MISC][2], 1e-4f) << what;
        }
        if (lights == 0) {
            expect_near(in[1], out[OUT_COLOR], 4, what + ", colour");
            continue;
        }
        if (lights == 1) {
            vec4 c = f.scene;
            for (float &x : c) x = std::fmin(std::fmax(x, 0.0f), 1.0f);
            expect_near(c, out[OUT_COLOR], 4, what + ", colour");
            continue;
        }
        vec4 n = skinning ? f.skinned(in, true) : f.eye_normal(in[12]);
        if (ft.transform & 1u) {
            const float len = std::sqrt(dot3(n, n));
            for (float &x : n) x /= len;
        }
        const unsigned n_lights = lights == 2 ? 1 : static_cast<unsigned>(f.light_count);
        if (!two_sided) {
            expect_near(shade(f, n, specular, n_lights), out[OUT_COLOR], 4, what + ", colour");
            continue;
        }
        expect_near(shade(f, n, specular, n_lights), out[OUT_FRONT_COLOR], 4, what + ", front colour");
        for (float &x : n) x = -x;
        expect_near(shade(f, n, specular, n_lights), out[OUT_BACK_COLOR], 4, what + ", back colour");
    }
}

// Selector state words: bits[0] 0-3 transform, 4-10 lighting, 11-12 point
// size, 13-14 fog, 15 clip plane; bits[1] a nibble per texture unit.
TEST(VertexPiecesOnGp, GeneratedShadersGiveTheFixedFunctionResults)
{
    struct state_case {
        const char *name;
        vertex_shadergen_state state;
    };
    constexpr u32 EYE = 0x4, NORMAL = 0x6, NORMALIZED = 0x7;
    constexpr u32 NO_LIGHTS = 0x20u << 4, ONE_LIGHT = 0x40u << 4, SPECULAR = 0x44u << 4, TWO_SIDED = 0x50u << 4,
                  TWO_SIDED_SPECULAR = 0x54u << 4, SEVERAL = 0x60u << 4, SEVERAL_SPECULAR = 0x64u << 4,
                  SEVERAL_TWO_SIDED = 0x70u << 4, SEVERAL_TWO_SIDED_SPECULAR = 0x74u << 4;
    const state_case cases[] = {
        {"transform only", {{0, 0}}},
        {"coordinates of units 0, 3 and 7", {{0, 0x10001001u}}},
        {"point size copied", {{2u << 11, 0}}},
        {"eye-space transform, fog depth", {{EYE | 1u << 13, 0}}},
        {"fog distance, clip plane", {{EYE | 2u << 13 | 1u << 15, 0}}},
        {"clip plane without eye space", {{1u << 15, 0}}},
        {"no lights", {{NO_LIGHTS, 0}}},
        {"one light", {{NORMAL | ONE_LIGHT, 0}}},
        {"one light, normalized", {{NORMALIZED | ONE_LIGHT | 1u << 13, 0}}},
        {"one light, specular", {{NORMALIZED | SPECULAR, 0}}},
        {"two-sided light", {{NORMAL | TWO_SIDED, 0x1u}}},
        {"two-sided specular light, everything else", {{NORMALIZED | TWO_SIDED_SPECULAR | 2u << 11 | 1u << 13 | 1u << 15,
                                                         0x11111111u}}},
        {"point-size attenuation", {{EYE | 3u << 11, 0}}},
        {"normal texgen on units 2 and 6, copy on 4", {{NORMAL, 0x03010300u}}},
        {"reflection texgen on units 0 and 5, normal texgen on 7", {{NORMAL, 0x30200002u}}},
        {"reflection texgen on every unit, normalized, one light, fog", {{NORMALIZED | ONE_LIGHT | 1u << 13, 0x22222222u}}},
        {"skinning with a normal, reflection and normal texgen, three lights",
         {{0xA | SEVERAL_SPECULAR, 0x00000023u}}},
        {"all units through their texture matrices", {{0, 0x99999999u}}},
        {"texture matrices between copies, normal texgen, specular light, fog and point size",
         {{NORMALIZED | SPECULAR | 1u << 13 | 3u << 11, 0x91399139u}}},
        {"three lights", {{NORMAL | SEVERAL, 0}}},
        {"three lights, specular", {{NORMALIZED | SEVERAL_SPECULAR, 0}}},
        {"three two-sided lights", {{NORMAL | SEVERAL_TWO_SIDED, 0}}},
        {"three two-sided specular lights", {{NORMALIZED | SEVERAL_TWO_SIDED_SPECULAR, 0}}},
        {"skinning, fog, attenuated point size", {{0x8 | 1u << 13 | 3u << 11, 0}}},
        {"skinning with a normal, one light, normal texgen", {{0xA | ONE_LIGHT, 0x3u}}},
        {"skinning with a normalized normal, three lights", {{0xB | SEVERAL_SPECULAR | 2u << 13, 0}}},
    };
    const fixture f;
    for (const state_case &sc : cases) check_state(f, sc.state, sc.name);
}

// Positional lights: attenuation and spot cone on the eye-space vector from
// the vertex to the light. With several lights, light 1 stays directional
// (attenuation 1, 0, 0 and no cone) and light 2 shares light 0's settings.
TEST(VertexPiecesOnGp, PositionalLightsGiveTheFixedFunctionColour)
{
    struct light_case {
        const char *name;
        u32 transform, lighting;
        vec4 position, attenuation, spot;  // attenuation w: spot exponent; spot w: cosine of the cutoff
    };
    const vec4 no_attenuation{1.0f, 0.0f, 0.0f, 0.0f}, no_cone{0.0f, 0.0f, 0.0f, -1.0f};
    const vec4 here{1.0f, 2.0f, 3.0f, 1.0f};
    // The light sits in front of the vertices: inside a cone round -z, outside
    // one round +x. Specular uses the infinite viewer's half vector.
    const light_case cases[] = {
        {"no attenuation, no cone", 0x6, 0x42, here, no_attenuation, no_cone},
        {"attenuation", 0x6, 0x42, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"cone with exponent, normalized normal", 0x7, 0x48, here, {1.0f, 0.05f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f, 0.2f}},
        {"vertices outside the cone", 0x6, 0x4A, here, {1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.9f}},
        {"colour material bit, attenuation", 0x6, 0x43, here, {0.25f, 0.2f, 0.0f, 0.0f}, no_cone},
        {"directional light in the positional piece", 0x6, 0x42, {0.48f, 0.6f, 0.64f, 0.0f}, no_attenuation, no_cone},
        {"one specular light, attenuation", 0x6, 0x46, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"one specular light, cone with exponent", 0x7, 0x4C, here, {1.0f, 0.05f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f, 0.2f}},
        {"one specular light, vertices outside the cone", 0x6, 0x4E, here, {1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.9f}},
        {"directional light in the specular positional piece", 0x6, 0x46, {0.48f, 0.6f, 0.64f, 0.0f}, no_attenuation, no_cone},
        {"three lights, attenuation", 0x6, 0x62, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"three lights, cone", 0x7, 0x68, here, {1.0f, 0.05f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f, 0.2f}},
        {"three specular lights, attenuation", 0x6, 0x66, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"three specular lights, cone", 0x7, 0x6C, here, {1.0f, 0.05f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f, 0.2f}},
        {"one two-sided light, attenuation", 0x6, 0x52, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"three two-sided lights, cone", 0x7, 0x78, here, {1.0f, 0.05f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f, 0.2f}},
        {"three two-sided lights, outside the cone", 0x6, 0x7A, here, {1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.9f}},
        {"one two-sided specular light, attenuation", 0x7, 0x56, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"three two-sided specular lights, cone", 0x6, 0x7C, here, {1.0f, 0.05f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f, 0.2f}},
        {"three two-sided specular lights, attenuation", 0x7, 0x76, here, {0.5f, 0.1f, 0.02f, 0.0f}, no_cone},
        {"three two-sided specular lights, cone, colour material", 0x7, 0x7F, here, {1.0f, 0.05f, 0.0f, 3.0f},
         {0.0f, 0.0f, -1.0f, 0.2f}},
    };
    for (const light_case &lc : cases) {
        fixture f;
        vec4 position[3] = {lc.position, f.lights[1].direction, {-2.0f, 0.5f, -1.0f, 1.0f}};
        vec4 attenuation[3] = {lc.attenuation, no_attenuation, lc.attenuation};
        vec4 spot[3] = {lc.spot, no_cone, lc.spot};
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned base = PIECES_REG_LIGHT0 + PIECES_LIGHT_STRIDE * k;
            f.set(base + PIECES_LIGHT_POSITION, position[k]);
            f.set(base + PIECES_LIGHT_ATTENUATION, attenuation[k]);
            f.set(base + PIECES_LIGHT_SPOT, spot[k]);
        }
        // One two-sided positional light runs the piece of several lights.
        const unsigned n_lights = (lc.lighting >> 5) == 2 ? 1 : static_cast<unsigned>(f.light_count);
        f.set(PIECES_REG_LIGHT_COUNT, {static_cast<float>(n_lights), 0.0f, 0.0f, 0.0f});
        // With colour material the light registers hold the lights' own
        // colours, the scene ambient its own, and the vertex colour is the
        // ambient and diffuse material.
        const bool color_material = (lc.lighting & 0x1u) != 0;
        const vec4 scene_ambient = color_material ? vec4{0.1f, 0.15f, 0.05f, 1.0f} : vec4{};
        if (color_material) f.set(PIECES_REG_SCENE_AMBIENT, scene_ambient);
        run_result r;
        std::string error;
        const vertex_shadergen_state state{{lc.transform | lc.lighting << 4, 0}};
        ASSERT_TRUE(run_state(f, state, &r, &error)) << lc.name << ": " << error;
        const bool two_sided = (lc.lighting & 0x10u) != 0;
        for (size_t v = 0; v < f.inputs.size(); ++v) {
            const auto &in = f.inputs[v];
            vec4 normal = f.eye_normal(in[12]);
            if (lc.transform & 1u) {
                const float len = std::sqrt(dot3(normal, normal));
                for (float &x : normal) x /= len;
            }
            const vec4 eye{dot(f.eye_x, in[0]), dot(f.eye_y, in[0]), dot(f.eye_z, in[0]), 1.0f};
            // The back colour is the front one's with the normal reversed.
            for (unsigned side = 0; side < (two_sided ? 2u : 1u); ++side) {
                vec4 n = normal;
                if (side == 1)
                    for (float &x : n) x = -x;
                const vec4 material = color_material ? in[1] : vec4{1.0f, 1.0f, 1.0f, f.scene[3]};
                vec4 want = f.scene;
                want[3] = material[3];
                for (unsigned c = 0; c < 3; ++c) want[c] += material[c] * scene_ambient[c];
                for (unsigned k = 0; k < n_lights; ++k) {
                    vec4 l{};
                    for (unsigned c = 0; c < 3; ++c) l[c] = position[k][c] - eye[c] * position[k][3];
                    const float dist = std::sqrt(dot3(l, l));
                    for (float &x : l) x /= dist;
                    const vec4 &a = attenuation[k];
                    const float att = 1.0f / (a[0] + a[1] * dist + a[2] * dist * dist);
                    const float sd = -dot3(l, spot[k]);
                    const float cone = spot[k][3] < -0.5f       ? 1.0f
                                       : sd >= spot[k][3] ? std::pow(std::fmax(sd, 0.0f), a[3])
                                                          : 0.0f;
                    const float d = dot3(n, l);
                    for (unsigned c = 0; c < 3; ++c)
                        want[c] += att * cone * material[c] *
                                   (f.lights[k].ambient[c] + std::fmax(d, 0.0f) * f.lights[k].diffuse[c]);
                    if ((lc.lighting & 0x4u) == 0 || d <= 0.0f) continue;
                    vec4 h{l[0], l[1], l[2] + 1.0f, 0.0f};
                    const float h_len = std::sqrt(dot3(h, h));
                    const float s = std::pow(std::fmax(dot3(n, h) / h_len, 0.0f), f.lights[k].specular[3]);
                    for (unsigned c = 0; c < 3; ++c) want[c] += att * cone * s * f.lights[k].specular[c];
                }
                for (float &x : want) x = std::fmin(std::fmax(x, 0.0f), 1.0f);
                expect_near(want, r.outputs[v][!two_sided ? OUT_COLOR : side == 0 ? OUT_FRONT_COLOR : OUT_BACK_COLOR], 4,
                            std::string(lc.name) + ", vertex " + std::to_string(v) + (side == 1 ? ", back" : ""));
            }
        }
    }
}

// Whether the selector makes a shader for a state: every field in range, the
// hand-overs the later pieces read made by the transform, no generated
// coordinates through a texture matrix, no positional light and no clip plane
// with skinning.
bool selector_accepts(const vertex_shadergen_state &s)
{
    const features ft(s);
    if ((s.bits[0] >> 16) != 0 || ft.fog == 3) return false;
    const bool eye_position = (ft.transform & 0xCu) != 0, eye_normal = eye_position && (ft.transform & 0x2u) != 0;
    bool texgen = false;
    for (unsigned nibble : ft.units) {
        const unsigned source = nibble & 7u;
        if (source > 3 || (source >= 2 && (nibble & 8u) != 0)) return false;
        texgen = texgen || source >= 2;
    }
    const unsigned lights = ft.lighting >> 5;
    if ((lights >= 2 || texgen) && !eye_normal) return false;
    if ((ft.fog != 0 || ft.point_size == 3) && !eye_position) return false;
    const bool positional = lights >= 2 && (ft.lighting & 0xAu) != 0;
    return !((positional || ft.clip) && (ft.transform & 0x8u) != 0);
}

// Random selector states: accepted ones give the fixed-function results on the
// GP, the same bytes each time; refused ones give null without allocating.
// Arbitrary words, out of range included, never crash.
TEST(VertexPiecesOnGp, RandomStates)
{
    unsigned n = 300;
    if (const char *e = std::getenv("SHADERGEN_RANDOM_STATES")) n = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    u32 x = 0x2545F491u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const fixture base;
    unsigned accepted = 0;
    for (unsigned i = 0; i < n && !::testing::Test::HasFailure(); ++i) {
        vertex_shadergen_state s{{next(), next()}};
        if (i % 8 != 0) {
            // Mostly in range: an eye-space normal, sources 0-3, few matrices.
            s.bits[0] &= 0xFFFFu;
            if (next() % 4 != 0) s.bits[0] |= 0x6u;
            u32 units = 0;
            for (unsigned u = 0; u < 8; ++u) {
                const u32 r = next() % 16;
                const u32 nibble = r < 6 ? 0 : r < 9 ? 1 : r < 11 ? 9 : r < 13 ? 3 : r < 15 ? 2 : next() % 16;
                units |= nibble << (4 * u);
            }
            s.bits[1] = units;
        }
        std::ostringstream name;
        name << "state 0x" << std::hex << s.bits[0] << ", 0x" << s.bits[1];
        failing_allocator::reset();
        u32 size = 0;
        u32 *c = _vertex_shadergen_generate_shader(&s, &size, failing_allocator::alloc, failing_allocator::release);
        if (!selector_accepts(s)) {
            EXPECT_EQ(nullptr, c) << name.str() << ": refused state gives a shader";
            EXPECT_EQ(0u, failing_allocator::calls()) << name.str();
            failing_allocator::release(c);
            continue;
        }
        ASSERT_NE(nullptr, c) << name.str() << ": accepted state gives no shader";
        u32 size2 = 0;
        u32 *again =
            _vertex_shadergen_generate_shader(&s, &size2, failing_allocator::alloc, failing_allocator::release);
        EXPECT_TRUE(again != nullptr && size == size2 && std::memcmp(c, again, size) == 0) << name.str();
        failing_allocator::release(again);
        // Fields that select no other piece: the lighting details without
        // lights, the colour-material bit, the eye-space position bit with
        // skinning, the normal bits without an eye-space position, point-size
        // entries 0 and 1, a texture matrix on a unit that is off.
        vertex_shadergen_state same = s;
        const u32 r = next();
        const unsigned transform = s.bits[0] & 0xFu, lights = (s.bits[0] >> 9) & 3u;
        if (lights < 2) same.bits[0] ^= (r & 0x1Fu) << 4;
        same.bits[0] ^= (r >> 5 & 1u) << 4;
        if (transform & 8u) same.bits[0] ^= (r >> 6 & 1u) << 2;
        if ((transform & 0xCu) == 0) same.bits[0] ^= (r >> 7 & 3u) << 0;
        if (((s.bits[0] >> 11) & 3u) < 2) same.bits[0] ^= (r >> 9 & 1u) << 11;
        for (unsigned u = 0; u < 8; ++u)
            if (((s.bits[1] >> (4 * u)) & 7u) == 0) same.bits[1] ^= (r >> (10 + u) & 1u) << (4 * u + 3);
        again = _vertex_shadergen_generate_shader(&same, &size2, failing_allocator::alloc, failing_allocator::release);
        EXPECT_TRUE(again != nullptr && size == size2 && std::memcmp(c, again, size) == 0)
            << name.str() << " and 0x" << std::hex << same.bits[0] << ", 0x" << same.bits[1];
        failing_allocator::release(c);
        failing_allocator::release(again);
        EXPECT_EQ(0u, failing_allocator::live());
        ++accepted;
        // The library sets the light count: one for the one-light pieces, one
        // to eight for those of several (the light after the last must not count).
        fixture f = base;
        f.light_count = ((s.bits[0] >> 9) & 3u) == 2 ? 1.0f : static_cast<float>(1 + next() % 8);
        f.set(PIECES_REG_LIGHT_COUNT, {f.light_count, 0.0f, 0.0f, 0.0f});
        check_state(f, s, name.str());
    }
    EXPECT_GT(accepted, n / 4);
    if (std::getenv("SHADERGEN_RANDOM_STATES") != nullptr) std::printf("%u of %u states accepted\n", accepted, n);
}

// States the selector refuses: later pieces that need a value the transform
// does not hand over, generated coordinates through a texture matrix, fields
// out of range. Nothing is allocated.
TEST(VertexPiecesOnGp, StatesMissingAHandOverAreRefused)
{
    const vertex_shadergen_state states[] = {
        {{0x40u << 4, 0}},      // one light without an eye-space normal
        {{0x4 | 0x40u << 4, 0}}, // one light with an eye-space position only
        {{1u << 13, 0}},        // fog without an eye-space position
        {{3u << 11, 0}},        // point-size attenuation without one
        {{0x4, 0x3u}},          // normal texgen without an eye-space normal
        {{0x4, 0x2u << 12}},    // reflection texgen without one
        {{0xA | 0x42u << 4, 0}}, // a positional light with skinning
        {{0x8 | 1u << 15, 0}},  // the clip plane with skinning: its plane is in the model-view's object space
        {{0x6, 0xAu}},          // reflection texgen through the texture matrix
        {{0x6, 0xB0u}},         // normal texgen through the texture matrix
        {{0x6 | 3u << 13, 0}},  // fog entry 3, which has no piece
        {{0x6 | 1u << 16, 0}},  // a bit beyond the selector's fields
        {{0x6, 0x4u}},          // coordinate source 4
    };
    for (const vertex_shadergen_state &st : states) {
        u32 size = 0;
        failing_allocator::reset();
        EXPECT_EQ(nullptr,
                  _vertex_shadergen_generate_shader(&st, &size, failing_allocator::alloc, failing_allocator::release));
        EXPECT_EQ(0u, failing_allocator::calls());
    }
}

}  // namespace
