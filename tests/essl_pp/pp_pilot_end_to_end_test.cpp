// Fragment shaders whose uniform-only calculations move into pilot shaders:
// each pilot runs on the PP model, its colour becomes its uniform, and the
// shader then gives the graph interpreter's colour, and the colour of the same
// shader compiled without pilots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/essl/pp_row_texture.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

struct pilot_case {
    const char *name;
    const char *source;
    unsigned pilots;  // pilot shaders the container carries
};

// A calculation on uniforms only that the fragment's colour uses directly
// stays in the shader (it is the shader's result); one stored into a local
// array that the fragment then indexes moves into a pilot.
const pilot_case CASES[] = {
    {"value stored into a local array",
     "precision mediump float;\nuniform vec4 a; uniform vec4 b; uniform float k; varying vec4 v;\n"
     "void main() { vec4 arr[2]; arr[0] = a * b + k * a - b / (abs(a) + 1.0); arr[1] = v;\n"
     "  gl_FragColor = arr[int(v.x)] * v; }\n",
     1},
    {"three components padded to four",
     "precision mediump float;\nuniform vec3 c; uniform vec3 d; uniform float k; varying vec4 v;\n"
     "void main() { vec3 arr[2]; arr[0] = c * d + k * c - d / (abs(c) + 1.0); arr[1] = v.xyz;\n"
     "  gl_FragColor = vec4(arr[int(v.x)] * v.xyz, v.w); }\n",
     1},
    {"two pilot uniforms beyond many plain ones",
     "precision mediump float;\nuniform vec4 a; uniform vec4 b; uniform float k; uniform vec4 pad[6];\n"
     "varying vec4 v;\n"
     "void main() { vec4 arr[3]; arr[0] = a * b + k * a - b / (abs(a) + 1.0);\n"
     "  arr[1] = pad[5] * pad[4] + a / (abs(pad[3]) + 2.0) - b * k; arr[2] = v;\n"
     "  gl_FragColor = arr[int(v.x)] * v + arr[int(v.x) + 1]; }\n",
     2},
};

pp_e2e::inputs values()
{
    return {{"a", {0.5f, -0.25f, 0.75f, 1.0f}}, {"b", {-0.5f, 0.125f, 0.25f, 0.5f}},
            {"c", {0.25f, 0.5f, -0.75f}}, {"d", {-0.5f, 1.25f, 0.375f}}, {"k", {1.5f}},
            {"v", {0.75f, -0.5f, 0.25f, 1.0f}},
            {"pad", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, -0.5f, 1.0f, 0.75f, 1.5f, -0.25f, 0.5f, 2.0f,
                     0.5f, 0.25f, -0.125f, 1.0f}}};
}

TEST(PpPilotEndToEnd, PilotsFillTheirUniformsBeforeTheShader)
{
    pp_e2e::compile_options on, off;
    on.pilot_shaders = true;
    off.pilot_shaders = false;
    for (const pilot_case &c : CASES) {
        SCOPED_TRACE(c.name);
        const pp_e2e::inputs in = values();
        pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(c.source, in, on);
        ASSERT_TRUE(oracle.ran) << oracle.log << oracle.run_error;
        pp_e2e::outcome with = pp_e2e::run_on_model(c.source, in, on);
        ASSERT_TRUE(with.ran) << with.log << with.run_error;
        EXPECT_EQ(c.pilots, with.pilots);
        std::string why;
        EXPECT_TRUE(pp_e2e::agree(with, oracle, &why)) << why;

        pp_e2e::outcome without = pp_e2e::run_on_model(c.source, in, off);
        ASSERT_TRUE(without.ran) << without.log << without.run_error;
        EXPECT_EQ(0u, without.pilots);
        EXPECT_TRUE(pp_e2e::agree(with, without, &why)) << why;
    }
}

// Pilots are compiled like the shader: with few registers and the store
// workaround they still give the interpreter's colour.
TEST(PpPilotEndToEnd, PilotsUnderRegisterPressureAndTheStoreWorkaround)
{
    const pilot_case &c = CASES[0];
    pp_e2e::compile_options on;
    on.pilot_shaders = true;
    pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(c.source, values(), on);
    ASSERT_TRUE(oracle.ran) << oracle.log << oracle.run_error;
    for (int registers : {2, 3}) {
        for (bool workaround : {false, true}) {
            SCOPED_TRACE(std::to_string(registers) + (workaround ? " with the store workaround" : ""));
            on.registers = registers;
            on.store_workaround = workaround;
            pp_e2e::outcome r = pp_e2e::run_on_model(c.source, values(), on);
            ASSERT_TRUE(r.ran) << r.log << r.run_error;
            EXPECT_EQ(c.pilots, r.pilots);
            std::string why;
            EXPECT_TRUE(pp_e2e::agree(r, oracle, &why)) << why;
        }
    }
}

// Lookups at uniform coordinates, scaled by uniforms and then by a varying:
// the pilots sample the texture and the shader scales their results. The
// texture is a row of four luminance texels 0, 85, 170 and 255, sampled at
// texel centres; luminance lands in red, green and blue, alpha is 1.
struct texture_case {
    const char *name;
    const char *source;
    unsigned pilots;
    float want[4];
};

constexpr float L0 = 0.0f, L1 = 85 / 255.0f, L2 = 170 / 255.0f, L3 = 1.0f;

// v = (1, 0.5, -1, 2), k = 0.5; p0..p4 at texels 2, 1, 3, 0, 2.
const texture_case TEXTURE_CASES[] = {
    {"colour scaled by a varying",
     "precision mediump float;\nuniform sampler2D s; uniform vec2 p0; uniform float k; varying vec4 v;\n"
     "void main() { gl_FragColor = texture2D(s, p0 * 0.5 + 0.3125) * k * v; }\n",
     1,
     {L2 * 0.5f, L2 * 0.25f, -L2 * 0.5f, 1.0f}},
    {"three components padded to four",
     "precision mediump float;\nuniform sampler2D s; uniform vec2 p0; uniform float k; varying vec4 v;\n"
     "void main() { gl_FragColor = vec4(texture2D(s, p0 * 0.5 + 0.3125).rgb * k * v.xyz, v.w); }\n",
     1,
     {L2 * 0.5f, L2 * 0.25f, -L2 * 0.5f, 2.0f}},
    {"five candidates: the four heaviest become pilots",
     "precision mediump float;\nuniform sampler2D s; uniform vec2 p0; uniform vec2 p1; uniform vec2 p2;\n"
     "uniform vec2 p3; uniform vec2 p4; uniform float k; varying vec4 v;\n"
     "void main() { gl_FragColor = texture2D(s, p0) * k * v + texture2D(s, p1) * (k + 1.0) * v.yzwx\n"
     "  + texture2D(s, p2) * (k + 2.0) * v.zwxy + texture2D(s, p3) * (k + 3.0) * v.wxyz\n"
     "  + texture2D(s, p4) * (k + 4.0) * v; }\n",
     4,
     {L2 * 0.5f * 1 + L1 * 1.5f * 0.5f + L3 * 2.5f * -1 + L0 * 3.5f * 2 + L2 * 4.5f * 1,
      L2 * 0.5f * 0.5f + L1 * 1.5f * -1 + L3 * 2.5f * 2 + L0 * 3.5f * 1 + L2 * 4.5f * 0.5f,
      L2 * 0.5f * -1 + L1 * 1.5f * 2 + L3 * 2.5f * 1 + L0 * 3.5f * 0.5f + L2 * 4.5f * -1,
      0.5f * 2 + 1.5f * 1 + 2.5f * 0.5f + 3.5f * -1 + 4.5f * 2}},
};

TEST(PpPilotEndToEnd, TextureLookupsAtUniformCoordinates)
{
    const pp_e2e::row_texture tex;
    const pp_e2e::inputs in = {{"p0", {0.625f, 0.5f}}, {"p1", {0.375f, 0.5f}}, {"p2", {0.875f, 0.5f}},
                               {"p3", {0.125f, 0.5f}}, {"p4", {0.625f, 0.5f}}, {"k", {0.5f}},
                               {"v", {1.0f, 0.5f, -1.0f, 2.0f}}};
    for (const texture_case &c : TEXTURE_CASES) {
        for (int registers : {6, 3}) {
            for (bool pilots : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(registers) + " registers" +
                             (pilots ? "" : ", no pilots"));
                pp_e2e::compile_options o;
                o.registers = registers;
                o.pilot_shaders = pilots;
                pp_e2e::outcome r = pp_e2e::run_on_model(c.source, in, o, &tex);
                ASSERT_TRUE(r.ran) << r.log << r.run_error;
                EXPECT_EQ(pilots ? c.pilots : 0u, r.pilots);
                for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.want[i], r.color[i], 4e-3f + 4e-3f * std::fabs(c.want[i])) << i;
            }
        }
    }
}

}  // namespace
