// Shaders that random runs with optimisation switches off found, reduced, written once for both
// stages: the GP tests run them as vertex shaders (attribute v, varying o), the PP tests as
// fragment shaders (varying v, gl_FragColor). Inputs: uniform u = (1, 2, 3, 4), v = (2, 3, 5, 7).
#ifndef ESSL_TEST_OPTION_SWITCH_SHADERS_H
#define ESSL_TEST_OPTION_SWITCH_SHADERS_H

#include <string>

namespace option_switch_shaders {

// The stage's declarations of v (and u where `uniform_u`) and the statement that writes `value`.
inline std::string head(bool vertex, bool uniform_u)
{
    if (vertex) return std::string(uniform_u ? "uniform vec4 u; " : "") + "attribute vec4 v; varying vec4 o;\n";
    return std::string("precision mediump float;\n") + (uniform_u ? "uniform vec4 u; " : "") + "varying vec4 v;\n";
}
inline std::string write(bool vertex, const std::string &value)
{
    return vertex ? "o = " + value + "; gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n" : "gl_FragColor = " + value + ";\n";
}

// A callee changes the index of the element its out argument names: expect (0, 7, 0, 0).
inline std::string out_argument_index(bool vertex)
{
    return head(vertex, false) +
           "int gk = 0;\n"
           "void set2(out float a) { gk = 0; a = 7.0; }\n"
           "void main() {\n"
           "  float arr[3]; arr[0] = 0.0; arr[1] = 0.0; arr[2] = 0.0;\n"
           "  gk = int(v.x) - 1; set2(arr[gk]);\n"
           "  " + write(vertex, "vec4(arr[0], arr[1], arr[2], float(gk))") + "}\n";
}

// A value live round nested loops whose tests are on top (loop-entry rewrite off): expect (1, 0, 1, 0).
inline std::string nested_loops(bool vertex)
{
    return head(vertex, true) +
           "float g0 = 1.0; float GA[3];\n"
           "void main() {\n"
           "  float A[4]; vec4 w = vec4(1.0, 2.0, 3.0, 4.0);\n"
           "  for (int i = 0; i < 4; i++) A[i] = 0.0;\n"
           "  for (int i = 0; i < 3; i++) GA[i] = 0.0;\n"
           "  w.wz = vec2(0.0, v.z);\n"
           "  if (1.0 > 0.0) { if (1.0 >= g0) {\n"
           "    for (int k0 = 0; k0 < 3; k0++) {\n"
           "      for (int k1 = 0; k1 < 1; k1++) { GA[int(0.0)] = ((u[3] != 0.0) ? A[int(0.0)] : 0.0); }\n"
           "      if ((v.x < 9.0) || (0.0 >= (g0 + w.z))) continue;\n"
           "    } } }\n"
           "  " + write(vertex, "vec4(g0, GA[1], w.x, A[2])") + "}\n";
}

// Clamped chains of selects over arrays with the same fault: o.y must be -0.
inline std::string clamped_chain(bool vertex)
{
    return head(vertex, true) +
           "float g0 = 1.0; float GA[3];\n"
           "void main() {\n"
           "float f0 = 0.0; float f1 = 0.0; float f2 = 0.0; float A[4]; vec4 w = vec4(1.0, 2.0, 3.0, 4.0);\n"
           "for (int i = 0; i < 4; i++) A[i] = 0.0;\n"
           "for (int i = 0; i < 3; i++) GA[i] = 0.0;\n"
           "  w.wzy = clamp(vec3(v.x, v.x, (A[int(0.0)] - u[3])), -500.0, 500.0);\n"
           "  g0 = (floor(w.y * 0.5) + abs(f1));\n"
           "  f1 = clamp((((0.0 < 0.0) || (0.0 == v.x)) ? (((0.0 <= 0.0) && (((-5.0 > v.x) ? u[2] : g0) != f0)) ? f0 : "
           "A[int(0.0)]) : (GA[int(0.0)] * -2.0)), -500.0, 500.0);\n"
           "  f0 = clamp(max(((((v.z >= 0.0) ? w.z : A[int(clamp(g0, 0.0, 3.0))]) <= min(-1.0, A[int(v.x)])) ? "
           "GA[int(clamp(v.z, 0.0, 2.0))] : v.y), floor(v.y * 0.5)), -500.0, 500.0);\n"
           "  for (int k0 = 0; k0 < 1; k0++) {\n"
           "    if (w.y > floor(A[int(clamp(f0, 0.0, 3.0))] * 0.5)) {\n"
           "      w.xz = clamp(vec2((A[int(clamp(f1, 0.0, 3.0))] * 2.0), 0.0), -500.0, 500.0);\n"
           "    }\n"
           "    for (int k1 = 0; k1 < 3; k1++) {\n"
           "      f0 = clamp((((abs(A[int(clamp(w.w, 0.0, 3.0))]) <= GA[int(0.0)]) || (0.0 == 3.0)) ? "
           "(A[int(clamp(g0, 0.0, 3.0))] * 2.0) : f2), -500.0, 500.0);\n"
           "    }\n"
           "    GA[int(clamp(w.x, 0.0, 2.0))] = 0.0;\n"
           "  }\n" +
           write(vertex, "vec4(f0, f1, f2 + A[0], g0 + GA[1] + w.x + A[2])") + "}\n";
}

// A vector component chosen by a loop's counter i, which the source reads or writes only for i
// from 0 to 3: the loop runs `n` times with `body` in it. Each shape once let the access run with
// i at 4, past the vector, where the source never reaches it.
struct component_case {
    const char *what;
    int n;
    const char *body;
    float want;  // in every component of the result
};

inline const component_case COMPONENT_CASES[] = {
    {"read in a nested loop", 4, "int k = 0; do { k++; acc += v[i]; } while (k < 1);", 17.0f},
    {"written in a nested loop", 4, "int k = 0; do { k++; vec4 t = v; t[i] = 2.0; acc += t.x + t.w; } while (k < 1);",
     31.0f},
    // The quotient depends on i alone, so on its own it would move out of the nested loop.
    {"read for a quotient in a nested loop", 4,
     "int k = 0; do { k++; if (float(i) / (abs(v[i]) + 1.0) >= 0.3) acc += 1.0; } while (k < 1);", 2.0f},
    {"read under an if on the counter", 6, "if (i < 4) acc += v[i];", 17.0f},
    // The inner if becomes a select first, in a block that then goes.
    {"read in an if nested in an if on the counter", 6, "if (i < 4) { if (v[i] > 2.5) acc += 1.0; }", 3.0f},
    // The if keeps its branch, and the arm that reads is cheap enough to fold into the branch's block.
    {"read in one arm of an if-else on the counter", 6, "if (i < 4) { acc = v[i]; } else { other += 1.0; }", 9.0f},
};

inline std::string run_time_component_index(bool vertex, const component_case &c)
{
    return head(vertex, false) +
           "void main() {\n"
           "  float acc = 0.0; float other = 0.0;\n"
           "  for (int i = 0; i < " + std::to_string(c.n) + "; i++) {\n"
           "    " + c.body + "\n"
           "  }\n"
           "  " + write(vertex, "vec4(acc + other)") + "}\n";
}

}  // namespace option_switch_shaders

#endif
