// The zero that the varying, texture and load units read as entry 2 of a
// word's constant block 1: a global read at a run-time index is a relative
// load whose base operand is that zero, and the multiplier and adder of the
// same word fill the word's constant blocks with their own operands.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// Empty when the model gives the interpreter's colour; otherwise what differs.
std::string differs(const std::string &src, const pp_e2e::inputs &in, const pp_e2e::compile_options &opts)
{
    const pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(src, in, opts);
    if (!oracle.ran) return "interpreter: " + oracle.log + oracle.run_error;
    const pp_e2e::outcome model = pp_e2e::run_on_model(src, in, opts);
    if (!model.compiled) return "compile: " + model.log;
    if (!model.ran) return "model: " + model.run_error;
    std::string why;
    return pp_e2e::agree(model, oracle, &why) ? "" : why;
}

// The loaded row feeds a product and a sum in its own word, whose eight
// constants fill both blocks: the third constant of block 1 must not become
// the load's base. Where it is 0 already the load may share it.
TEST(PpFirstStageZero, RelativeLoadBaseBesideConstantsOfItsWord)
{
    const char *const expressions[] = {
        "g[k] * vec4(-3.5, 1.75, -3.75, 0.5) + vec4(0.25, -1.25, 2.5, 3.0)",
        "vec4(0.25, -1.25, 2.5, 3.0) + vec4(-1.0, 1.5, 3.75, -3.5) * g[k]",
        "g[k] * vec4(-3.5, 1.75, 0.0, 0.5) + vec4(0.25, -1.25, 2.5, 3.0)",
        "g[k] * vec2(-3.5, 1.75).xyxy + vec4(0.25, -1.25, 2.5, 3.0)",
    };
    for (const char *e : expressions) {
        const std::string src = std::string("precision highp float;\nvarying vec3 v0;\nvec4 g[2];\nvoid main() {\n"
                                            "  g[0] = vec4(-4.0, -2.75, 1.25, 2.5);\n"
                                            "  g[1] = vec4(-1.0, 1.5, 3.75, -3.5);\n"
                                            "  int k = int(clamp(v0.y, 0.0, 1.0));\n"
                                            "  gl_FragColor = ") +
                                e + ";\n}\n";
        for (int regs : {3, 6})
            for (float y : {0.25f, 1.5f}) {
                pp_e2e::compile_options o;
                o.registers = regs;
                EXPECT_EQ("", differs(src, {{"v0", {0.75f, y, 0.25f}}}, o)) << regs << " registers, v0.y = " << y << "\n"
                                                                             << src;
            }
    }
}

}  // namespace
