// Vertex shaders whose loops nest with do-while loops, constant conditions,
// break and continue: an empty block that merges values just before a loop
// header may only disappear when the loop does not read those merged values
// directly. Each shader compiles and its position matches the interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

const char *const BODIES[] = {
    "for (int i = 0; i < 3; i++) { for (int j = 0; j < 2; j++) { do { x += 0.5; } while (x < 2.0); } }\n",
    "for (int i = 0; i < 3; i++) { do { do { x += 0.5; } while (x < 2.0); x *= 1.25; } while (x < 3.0); }\n",
    "for (int i = 0; i < 3; i++) { do { do { x *= 1.5; } while (x < 2.0); } while (1.0 > 0.0 && x < 9.0); }\n",
    "for (int i = 0; i < 3; i++) {\n"
    "  for (int j = 0; j < 2; j++) { do { x += 0.5; } while (x < 2.0); if (1.0 > 0.0) continue; x += u; }\n"
    "}\n",
    "for (int i = 0; i < 3; i++) {\n"
    "  for (int j = 0; j < 2; j++) { do { x += 0.5; } while (x < 2.0); if (u > 0.5) continue; x *= 0.5; }\n"
    "}\n",
    "for (int i = 0; i < 3; i++) {\n"
    "  do {\n"
    "    x += 1.0;\n"
    "    if (x < 2.0) {\n"
    "      for (int j = 0; j < 3; j++) { x *= 0.5; if (1.0 > 0.0) break; }\n"
    "      if (u > 0.5) continue;\n"
    "    } else {\n"
    "      for (int k = 0; k < 3; k++) { x += u; if (1.0 > 0.0) break; }\n"
    "      x *= 0.5;\n"
    "    }\n"
    "  } while (x > u && x < 9.0 && ++g < 20);\n"
    "  for (int m = 0; m < 3; m++) { if (u > 0.5) continue; for (int n = 0; n < 3; n++) { x *= 0.5; } }\n"
    "}\n"
    "do { x += 1.0; if (1.0 > 0.0) { x *= 0.5; } } while (x > u && x < 9.0 && ++g < 20);\n",
};

TEST(ControlFlowShapes, NestedLoopsMatchTheInterpreter)
{
    for (const char *body : BODIES) {
        const std::string src = std::string("uniform float u;\nvoid main() {\nfloat x = u;\nint g = 0;\n") + body +
                                "gl_Position = vec4(x, 0.0, 0.0, 1.0);\n}\n";
        SCOPED_TRACE(src);
        std::vector<named_values> sets;
        for (float u : {0.25f, 0.75f, 3.5f})
            sets.push_back({{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                            {"gl_vora_PointSizeParameters", {1, 64, 0, 0}},
                            {"u", {u}}});
        e2e_result r = compile_and_run(src, sets);
        ASSERT_TRUE(r.ok()) << r.message;
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why)) << why;
    }
}

}  // namespace
}  // namespace gp_test
