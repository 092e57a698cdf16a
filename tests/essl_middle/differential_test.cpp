// Differential check of lowering: shaders run through the graph interpreter on
// random inputs give the values of a hand-written reference of each shader.
#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/middle_support.h"
#include "middle/conditional_select.h"
#include "middle/control_deps.h"
#include "middle/expand_builtin_functions.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/middle.h"
#include "middle/optimise_basic_blocks.h"
#include "middle/optimise_constant_fold.h"
#include "middle/optimise_cse.h"
#include "middle/optimise_vector_ops.h"
#include "middle/proactive_calculations.h"
#include "common/essl_list.h"
#include "middle/remove_dead_code.h"

using mid_test::lowered;
using mid_test::stage;

namespace {

// Runs small shaders through lowering and the graph interpreter and compares their output with C++
// functions that compute the same values. A table entry becomes vertex or fragment source, is
// lowered with the options of a variant, and is run on random uniforms. One test checks the graph
// straight after lowering, and another checks it again after each pass, each pass working on what
// the one before it left. The last two tests have no reference for the output they compare: they
// record it before the middle end runs and expect the same afterwards. The random engines have
// fixed seeds, so a failure can be repeated.
struct inputs {
    std::array<float, 4> a, b;
    float s;
    int n;
};
typedef std::array<float, 4> vec4;

// The body is the shader text after the shared uniforms, and may bring its own functions, structs
// and uniforms. It must write gl_Position even though it is also run as a fragment shader, because
// the output name is swapped later. The reference should do its float arithmetic in the same order
// as the shader, so that rounding stays within the tolerance.
struct shader_case {
    const char *name;
    const char *body;
    std::function<vec4(const inputs &)> reference;
};

// The uniform names here must match the names that check_against_reference and the viewport test
// pass to set_input.
const char PREAMBLE[] = "uniform vec4 a;\nuniform vec4 b;\nuniform float s;\nuniform int n;\n";

// Squares and adds in single precision and takes only the root in double, before rounding back to
// float.
float len2(float x, float y) { return (float)std::sqrt((double)(x * x + y * y)); }

// Each entry runs in all eight variants. The index n is drawn from 0 to 6, so a body that indexes
// with it has to clamp it from above but needs no lower bound.
const shader_case CASES[] = {
    {"arithmetic", "void main() { gl_Position = a * 2.0 + b / 4.0 - vec4(s); }",
     [](const inputs &in) {
         vec4 r;
         for (int i = 0; i < 4; ++i) r[i] = in.a[i] * 2.0f + in.b[i] / 4.0f - in.s;
         return r;
     }},
    {"swizzles", "void main() { vec4 v = a.wzyx; v.xz = b.yw; v.y += s; v.wzyx = v; gl_Position = v; }",
     [](const inputs &in) {
         vec4 v = {in.a[3], in.a[2], in.a[1], in.a[0]};
         v[0] = in.b[1];
         v[2] = in.b[3];
         // The final v.wzyx = v reads the whole old vector before writing, which reverses it. With
         // a = (1, 2, 3, 4), b = (5, 6, 7, 8) and s = 1, v goes from (4, 3, 2, 1) to (6, 4, 8, 1)
         // and the result is (1, 8, 4, 6).
         v[1] += in.s;
         return vec4{v[3], v[2], v[1], v[0]};
     }},
    {"vector_components",
     "void main() { vec4 v = a; v[2] = s; int k = n; if (k > 3) k = 3; v[k] = b.x; gl_Position = v * v.x + vec4(b[k]); }",
     [](const inputs &in) {
         vec4 v = in.a;
         v[2] = in.s;
         int k = in.n > 3 ? 3 : in.n;
         // The write through k may hit component 0, which then scales the whole result. With n = 0
         // the x output is b.x * b.x + b.x and no longer involves a.x.
         v[k] = in.b[0];
         vec4 r;
         for (int i = 0; i < 4; ++i) r[i] = v[i] * v[0] + in.b[k];
         return r;
     }},
    {"matrix_vector",
     "void main() { mat2 m = mat2(a.xy, a.zw); vec2 r = m * b.xy; gl_Position = vec4(r, b.xy * m); }",
     [](const inputs &in) {
         // Names are column first, then row, since mat2(a.xy, a.zw) fills columns. With a = (1, 2,
         // 3, 4) and b.xy = (1, 0), m * b.xy is the first column (1, 2), while b.xy * m takes a
         // dot product with each column and gives (1, 3).
         float m00 = in.a[0], m01 = in.a[1], m10 = in.a[2], m11 = in.a[3];
         float x = in.b[0], y = in.b[1];
         return vec4{m00 * x + m10 * y, m01 * x + m11 * y, x * m00 + y * m01, x * m10 + y * m11};
     }},
    {"matrix_constructors",
     "void main() { mat4 m = mat4(a, b, a.yzwx, b.wzyx); mat3 k = mat3(mat2(s)); "
     "gl_Position = m * vec4(s, 1.0, 2.0, 3.0) + vec4(k[0], k[2].z); }",
     [](const inputs &in) {
         vec4 c0 = in.a, c1 = in.b, c2 = {in.a[1], in.a[2], in.a[3], in.a[0]},
              c3 = {in.b[3], in.b[2], in.b[1], in.b[0]};
         vec4 r;
         for (int i = 0; i < 4; ++i) r[i] = ((c0[i] * in.s + c1[i] * 1.0f) + c2[i] * 2.0f) + c3[i] * 3.0f;
         // A mat3 built from mat2(s) takes its missing elements from the identity matrix. So k[0]
         // is (s, 0, 0) and k[2].z is 1, and only the first and last components of the sum change.
         r[0] += in.s;
         r[3] += 1.0f;
         return r;
     }},
    {"matrix_products",
     "void main() { mat3 m1 = mat3(a.xyz, b.xyz, a.wzy); mat3 m2 = mat3(b.zyx, a.xyz, vec3(s)); "
     "gl_Position = vec4(m1 * m2 * b.xyz, 1.0); }",
     [](const inputs &in) {
         float m1[3][3] = {{in.a[0], in.a[1], in.a[2]}, {in.b[0], in.b[1], in.b[2]}, {in.a[3], in.a[2], in.a[1]}};
         float m2[3][3] = {{in.b[2], in.b[1], in.b[0]}, {in.a[0], in.a[1], in.a[2]}, {in.s, in.s, in.s}};
         // Indexed by column and then row: column j of the product is m1 times column j of m2. The
         // shader multiplies from left to right, so the matrix product comes before the vector
         // here too.
         float p[3][3];
         for (int j = 0; j < 3; ++j)
             for (int r = 0; r < 3; ++r) p[j][r] = (m1[0][r] * m2[j][0] + m1[1][r] * m2[j][1]) + m1[2][r] * m2[j][2];
         vec4 out;
         for (int r = 0; r < 3; ++r) out[r] = (p[0][r] * in.b[0] + p[1][r] * in.b[1]) + p[2][r] * in.b[2];
         out[3] = 1.0f;
         return out;
     }},
    {"loop_break_continue",
     "void main() { float acc = 0.0; for (int i = 0; i < 10; i++) { if (i == n) continue; "
     "if (float(i) > s + 4.0) break; acc += float(i) * a.x; } gl_Position = vec4(acc); }",
     [](const inputs &in) {
         float acc = 0.0f;
         for (int i = 0; i < 10; i++) {
             // The continue comes before the break test and must still reach i++. With s = 1 the
             // loop breaks at i = 6, because 6 > 5; with n = 2 it adds 0 + 1 + 3 + 4 + 5, giving
             // 13 * a.x.
             if (i == in.n) continue;
             if ((float)i > in.s + 4.0f) break;
             acc += (float)i * in.a[0];
         }
         return vec4{acc, acc, acc, acc};
     }},
    {"while_and",
     "void main() { int i = 0; float x = s; while (i < n && x < 100.0) { x = x * 2.0 + 1.0; i++; } "
     "gl_Position = vec4(x, float(i), 0.0, 1.0); }",
     [](const inputs &in) {
         int i = 0;
         float x = in.s;
         // Either half of the condition can end the loop. From s = 3.5, x runs 8, 17, 35, 71, 143,
         // so with n = 6 the x bound stops it at i = 5, while with n = 2 the counter stops it at x
         // = 17.
         while (i < in.n && x < 100.0f) {
             x = x * 2.0f + 1.0f;
             i++;
         }
         return vec4{x, (float)i, 0.0f, 1.0f};
     }},
    {"do_while",
     "void main() { float x = a.x; int k = 0; do { x -= 1.5; k++; } while (x > 0.0 && k < 8); "
     "gl_Position = vec4(x, float(k), 0.0, 0.0); }",
     [](const inputs &in) {
         float x = in.a[0];
         int k = 0;
         // The body runs once even when a.x is already negative. Inputs lie below 4, so x ends the
         // loop within three rounds: 3.5 gives 2, 0.5 and -1, with k = 3.
         do {
             x -= 1.5f;
             k++;
         } while (x > 0.0f && k < 8);
         return vec4{x, (float)k, 0.0f, 0.0f};
     }},
    {"nested_conditions",
     "void main() { float r; if (a.x > 0.0) { if (a.y > 0.0) r = 1.0; else r = 2.0; } "
     "else if (a.z > b.z) r = 3.0; else { r = 4.0; if (s > 0.0) r += s; } gl_Position = vec4(r); }",
     [](const inputs &in) {
         float r;
         if (in.a[0] > 0.0f) r = in.a[1] > 0.0f ? 1.0f : 2.0f;
         else if (in.a[2] > in.b[2]) r = 3.0f;
         else {
             r = 4.0f;
             if (in.s > 0.0f) r += in.s;
         }
         return vec4{r, r, r, r};
     }},
    {"logic_and_select",
     "void main() { bool c = (a.x > b.x && a.y > b.y) || s > 1.0; float t = c ? a.z : b.z; "
     "float u = (a.w > 0.0 ^^ b.w > 0.0) ? 1.0 : -1.0; bool d = !(s < 0.0) && c; "
     "gl_Position = vec4(t, u, d ? 1.0 : 0.0, float(c)); }",
     [](const inputs &in) {
         bool c = (in.a[0] > in.b[0] && in.a[1] > in.b[1]) || in.s > 1.0f;
         float t = c ? in.a[2] : in.b[2];
         // The ^^ operator on two booleans is written as inequality: u is 1 when exactly one of
         // a.w and b.w is positive.
         float u = ((in.a[3] > 0.0f) != (in.b[3] > 0.0f)) ? 1.0f : -1.0f;
         bool d = !(in.s < 0.0f) && c;
         return vec4{t, u, d ? 1.0f : 0.0f, c ? 1.0f : 0.0f};
     }},
    {"parameters",
     "void f(in float x, out float y, inout vec2 z) { y = x * 2.0; z = z.yx + vec2(x); x = 0.0; }\n"
     "void main() { float y; vec2 z = a.xy; float x = s; f(x, y, z); gl_Position = vec4(y, z, x); }",
     [](const inputs &in) {
         // The last component is s, not 0, because clearing an in parameter inside f must not
         // reach the caller's x. The inout z is copied in, swapped and copied back: a.xy = (1, 2)
         // with s = 3 gives (5, 4).
         return vec4{in.s * 2.0f, in.a[1] + in.s, in.a[0] + in.s, in.s};
     }},
    {"function_results",
     "float sq(float x) { return x * x; }\n"
     "float early(float x) { if (x > 0.0) return x; return -x * 2.0; }\n"
     "void main() { gl_Position = vec4(sq(a.x), sq(a.y) + sq(s), early(b.x), early(sq(b.y) - 2.0)); }",
     [](const inputs &in) {
         auto early = [](float x) { return x > 0.0f ? x : -x * 2.0f; };
         return vec4{in.a[0] * in.a[0], in.a[1] * in.a[1] + in.s * in.s, early(in.b[0]),
                     early(in.b[1] * in.b[1] - 2.0f)};
     }},
    {"constant_index_array",
     "void main() { float arr[3]; arr[0] = a.x; arr[1] = a.y; arr[2] = arr[0] + arr[1]; "
     "if (s > 0.0) arr[1] = s; gl_Position = vec4(arr[0], arr[1], arr[2], 1.0); }",
     [](const inputs &in) {
         float a1 = in.s > 0.0f ? in.s : in.a[1];
         // arr[2] was summed before the conditional write to arr[1], so it uses a.y even when s >
         // 0. With a.xy = (1, 2) and s = 3 the result is (1, 3, 3, 1); reading arr[1] too late
         // would give 4 in the third component.
         return vec4{in.a[0], a1, in.a[0] + in.a[1], 1.0f};
     }},
    {"dynamic_index_array",
     "void main() { vec4 arr[4]; for (int i = 0; i < 4; i++) arr[i] = a * float(i); "
     "int k = n > 3 ? 3 : n; gl_Position = arr[k] + arr[3 - k]; }",
     [](const inputs &in) {
         int k = in.n > 3 ? 3 : in.n;
         vec4 r;
         // The two indices add up to 3, so the value is 3 * a apart from rounding. Both products
         // are kept separate because the shader rounds each of them when it fills the array.
         for (int i = 0; i < 4; ++i) r[i] = in.a[i] * (float)k + in.a[i] * (float)(3 - k);
         return r;
     }},
    {"structs",
     "struct S { vec2 p; float w; };\n"
     "void main() { S s1 = S(a.xy, s); S s2 = s1; s2.p.x = b.x; if (b.y > 0.0) s2.w = 2.0; "
     "gl_Position = vec4(s1.p, s2.p) * s2.w; }",
     [](const inputs &in) {
         float w = in.b[1] > 0.0f ? 2.0f : in.s;
         // s2 is a copy, so writing s2.p.x must leave s1.p.x at a.x. A lowering that shared
         // storage between the two would show b.x in the first component as well.
         return vec4{in.a[0] * w, in.a[1] * w, in.b[0] * w, in.a[1] * w};
     }},
    {"struct_equality",
     "struct I { float q; vec2 r; };\nstruct S { vec2 p; I i; };\n"
     "void main() { S x = S(a.xy, I(s, b.zw)); S y = S(b.xy, I(s, b.zw)); S z = x; "
     "gl_Position = vec4(x == y ? 1.0 : 0.0, x != y ? 1.0 : 0.0, x == z ? 1.0 : 0.0, z != x ? 1.0 : 0.0); }",
     [](const inputs &in) {
         bool eq = in.a[0] == in.b[0] && in.a[1] == in.b[1];
         return vec4{eq ? 1.0f : 0.0f, eq ? 0.0f : 1.0f, 1.0f, 0.0f};
     }},
    {"struct_result",
     "struct S { vec2 p; float w; };\n"
     "S mk(float v) { if (v > 1.0) return S(vec2(v), 0.0); return S(vec2(v, v + 1.0), v * 2.0); }\n"
     "void main() { S q = mk(s); S r = mk(a.x); gl_Position = vec4(q.p, q.w, r.w); }",
     [](const inputs &in) {
         auto w = [](float v) { return v > 1.0f ? 0.0f : v * 2.0f; };
         // Each return in mk builds a different struct, so p and w must come from the same path.
         // For s = 2 the result is p = (2, 2) and w = 0; for s = 0.5 it is p = (0.5, 1.5) and w =
         // 1.
         float py = in.s > 1.0f ? in.s : in.s + 1.0f;
         return vec4{in.s, py, w(in.s), w(in.a[0])};
     }},
    {"matrix_result",
     "mat2 rot(float t) { return mat2(t, 1.0, -1.0, t); }\n"
     "void main() { gl_Position = vec4(rot(a.x) * b.xy, (rot(a.y) * rot(s))[1]); }",
     [](const inputs &in) {
         float t = in.a[0];
         float x = in.b[0], y = in.b[1];
         float u = in.a[1], v = in.s;
         // column 1 of rot(u) * rot(v): rot(u) times (-1, v)
         return vec4{t * x + -1.0f * y, 1.0f * x + t * y, u * -1.0f + -1.0f * v, 1.0f * -1.0f + u * v};
     }},
    {"increments",
     "void main() { float x = s; float y = x++; float z = ++x; float w = x--; vec2 v = a.xy; v.y++; "
     "int i = n; i--; gl_Position = vec4(x + v.y, y, z + float(i), w); }",
     [](const inputs &in) {
         // Post-increment yields the old value and pre-increment the new one. From s = 1 this
         // gives y = 1, z = 3, w = 3 and leaves x = 2.
         float x = in.s;
         float y = x++;
         float z = ++x;
         float w = x--;
         return vec4{x + (in.a[1] + 1.0f), y, z + (float)(in.n - 1), w};
     }},
    {"compound_assignments",
     "void main() { vec2 v = a.xy; v *= mat2(b); v += 1.0; v /= 2.0; mat2 m = mat2(a); m *= 2.0; m += mat2(1.0); "
     "gl_Position = vec4(v, m[0].x, m[1].y); }",
     [](const inputs &in) {
         float x = in.a[0], y = in.a[1];
         // v *= mat2(b) treats v as a row vector, so each result is a dot product with one column
         // of b. With v = (1, 2) and b = (1, 2, 3, 4) it gives (5, 11).
         float nx = x * in.b[0] + y * in.b[1], ny = x * in.b[2] + y * in.b[3];
         nx = (nx + 1.0f) / 2.0f;
         ny = (ny + 1.0f) / 2.0f;
         // m += mat2(1.0) adds to the diagonal only, while v += 1.0 adds to both components. The
         // two matrix elements read here are on the diagonal, so both get the extra 1.
         return vec4{nx, ny, in.a[0] * 2.0f + 1.0f, in.a[3] * 2.0f + 1.0f};
     }},
    {"globals",
     "float g = 1.0;\nvoid bump() { g += s; }\n"
     "void main() { bump(); bump(); gl_Position = vec4(g); }",
     [](const inputs &in) {
         // Both calls to bump must see the same global, starting at its initialiser: s = 2 gives 1
         // + 2 + 2 = 5. Losing the write between the calls would give 3.
         float g = 1.0f + in.s + in.s;
         return vec4{g, g, g, g};
     }},
    {"builtins",
     "void main() { vec3 d = a.xyz + vec3(5.0); gl_Position = vec4(dot(d, b.xyz), length(b.xy), "
     "max(a.x, b.x), clamp(s, -1.0, 1.0)); }",
     [](const inputs &in) {
         float d = (in.a[0] + 5.0f) * in.b[0] + (in.a[1] + 5.0f) * in.b[1] + (in.a[2] + 5.0f) * in.b[2];
         float c = in.s < -1.0f ? -1.0f : in.s > 1.0f ? 1.0f : in.s;
         return vec4{d, len2(in.b[0], in.b[1]), std::max(in.a[0], in.b[0]), c};
     }},
    {"nested_loops",
     "void main() { float acc = 0.0; for (int i = 0; i < 4; i++) { for (int j = 0; j < 4; j++) { "
     "if (j > i) break; acc += float(i * j) + s; } } gl_Position = vec4(acc); }",
     [](const inputs &in) {
         float acc = 0.0f;
         for (int i = 0; i < 4; i++)
             for (int j = 0; j < 4; j++) {
                 // The break leaves the inner loop only. Ten pairs with j <= i remain, whose
                 // products add up to 25, so the result is 25 + 10 * s.
                 if (j > i) break;
                 acc += (float)(i * j) + in.s;
             }
         return vec4{acc, acc, acc, acc};
     }},
    {"nested_ternary",
     "void main() { vec2 r = a.x > 0.0 ? (a.y > 0.0 ? a.xy : b.xy) : vec2(s); gl_Position = vec4(r, r); }",
     [](const inputs &in) {
         float x, y;
         if (in.a[0] > 0.0f) {
             x = in.a[1] > 0.0f ? in.a[0] : in.b[0];
             y = in.a[1] > 0.0f ? in.a[1] : in.b[1];
         } else {
             x = y = in.s;
         }
         return vec4{x, y, x, y};
     }},
    {"matrix_inout",
     "void scale(inout mat2 m, float k) { m = m * k; }\n"
     "void main() { mat2 m = mat2(a); scale(m, s); gl_Position = vec4(m[0], m[1]); }",
     [](const inputs &in) {
         vec4 r;
         for (int i = 0; i < 4; ++i) r[i] = in.a[i] * in.s;
         return r;
     }},
    {"vector_constructors",
     "void main() { vec4 v = vec4(ivec2(int(a.x), int(a.y)), s, true); "
     "gl_Position = v + vec4(vec3(s), float(b)) + vec4(vec2(b.zw), bvec2(a.zw)); }",
     [](const inputs &in) {
         // The bool true converts to 1, float(b) takes b.x alone, and a bvec2 component is true
         // for any value but zero. The int conversion drops the fraction towards zero on both
         // sides, so -1.7 becomes -1.
         return vec4{(float)(int)in.a[0] + in.s + in.b[2], (float)(int)in.a[1] + in.s + in.b[3],
                     in.s + in.s + (in.a[2] != 0.0f ? 1.0f : 0.0f), 1.0f + in.b[0] + (in.a[3] != 0.0f ? 1.0f : 0.0f)};
     }},
    {"array_parameter",
     "void sum(float arr[3], out float r) { r = arr[0] + arr[1] * 2.0 + arr[2] * 3.0; }\n"
     "void main() { float v[3]; v[0] = a.x; v[1] = a.y; v[2] = s; float r; sum(v, r); gl_Position = vec4(r); }",
     [](const inputs &in) {
         float r = in.a[0] + in.a[1] * 2.0f + in.s * 3.0f;
         return vec4{r, r, r, r};
     }},
    {"discard_free_chain",
     "void main() { float x = 0.0; for (int i = 0; i < 3; i++) { x = x + 1.0; x = x * s; } "
     "vec4 p = a; if (x > 0.0) { p.x = x; } else { p.y = x; } gl_Position = p; }",
     [](const inputs &in) {
         float x = 0.0f;
         // Each round depends on the one before, so s = 2 gives 2, 6 and 14. The sign of the final
         // x then picks which component of p is replaced.
         for (int i = 0; i < 3; i++) x = (x + 1.0f) * in.s;
         vec4 p = in.a;
         if (x > 0.0f) p[0] = x;
         else p[1] = x;
         return p;
     }},
    {"uniform_matrix_index",
     "uniform mat3 um;\nvoid main() { int k = n > 2 ? 2 : n; gl_Position = vec4(um[k], um[1].y); }",
     [](const inputs &in) {
         int k = in.n > 2 ? 2 : in.n;
         float um[9];
         // Repeats the values that check_against_reference sets for um, where element i is i *
         // 0.5. Elements are stored by column, so k = 2 reads elements 6 to 8, which are 3, 3.5
         // and 4, and um[1].y is element 4, which is 2. Change both places together.
         for (int i = 0; i < 9; ++i) um[i] = (float)i * 0.5f;
         return vec4{um[k * 3], um[k * 3 + 1], um[k * 3 + 2], um[4]};
     }},
    {"builtin_angles_exp_log",
     "void main() { gl_Position = vec4(radians(a.x), degrees(a.y), exp(a.z * 0.5), log(abs(a.w) + 1.0)); }",
     [](const inputs &in) {
         return vec4{in.a[0] * (3.14159265f / 180.0f), in.a[1] * (180.0f / 3.14159265f),
                     (float)std::exp((double)(in.a[2] * 0.5f)), (float)std::log((double)(std::fabs(in.a[3]) + 1.0f))};
     }},
    {"builtin_mix_step",
     "void main() { float t = fract(s); gl_Position = mix(a, b, t) + mix(a, b, b.wzyx) + step(a, b) + step(s, b); }",
     [](const inputs &in) {
         // Rounding down makes the fraction non-negative for negative s too: -1.25 gives 0.75,
         // where truncation would give -0.25.
         float t = in.s - std::floor(in.s);
         vec4 r;
         for (int i = 0; i < 4; ++i) {
             float w = in.b[3 - i];
             // The second mix takes its weights from b reversed, which may lie outside 0 to 1, so
             // it extrapolates and must not be clamped. Each step counts equality as 1, hence <=
             // in both tests.
             r[i] = (in.a[i] * (1.0f - t) + in.b[i] * t) + (in.a[i] * (1.0f - w) + in.b[i] * w) +
                    (in.a[i] <= in.b[i] ? 1.0f : 0.0f) + (in.s <= in.b[i] ? 1.0f : 0.0f);
         }
         return r;
     }},
    {"builtin_smoothstep",
     "void main() { gl_Position = smoothstep(-1.0, 2.0, a) + smoothstep(b, b + vec4(3.0), a); }",
     [](const inputs &in) {
         auto ss = [](float e0, float e1, float x) {
             // The clamp comes before the cubic, which would otherwise leave the range 0 to 1.
             // With edges -1 and 2, x = 0.5 gives t = 0.5 and the result 0.5. Both calls in the
             // shader keep the lower edge below the upper one, so the division is never by zero.
             float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
             return t * t * (3.0f - 2.0f * t);
         };
         vec4 r;
         for (int i = 0; i < 4; ++i) r[i] = ss(-1.0f, 2.0f, in.a[i]) + ss(in.b[i], in.b[i] + 3.0f, in.a[i]);
         return r;
     }},
    {"builtin_geometry",
     "void main() { vec3 c = cross(a.xyz, b.xyz); gl_Position = vec4(c, distance(a, b)) + "
     "faceforward(a, b, a.wzyx) + vec4(reflect(a.xy, normalize(b.xy)), 0.0, 0.0); }",
     [](const inputs &in) {
         const vec4 &a = in.a, &b = in.b;
         vec4 r{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
         float d2 = 0.0f, dn = 0.0f;
         for (int i = 0; i < 4; ++i) {
             d2 += (a[i] - b[i]) * (a[i] - b[i]);
             dn += a[3 - i] * b[i];
         }
         r[3] = (float)std::sqrt((double)d2);
         // faceforward keeps a when the dot product of a.wzyx and b is negative and negates it
         // otherwise, so a product of exactly 0 gives -a.
         for (int i = 0; i < 4; ++i) r[i] += dn < 0.0f ? a[i] : -a[i];
         float l = len2(b[0], b[1]);
         float nx = b[0] / l, ny = b[1] / l;
         float d = nx * a[0] + ny * a[1];
         // reflect takes a.xy minus twice its projection on the unit normal (nx, ny), where d is
         // the dot product of the two.
         r[0] += a[0] - 2.0f * d * nx;
         r[1] += a[1] - 2.0f * d * ny;
         return r;
     }},
    {"builtin_refract",
     "void main() { vec2 i = normalize(a.xy); vec2 m = normalize(b.xy); "
     "gl_Position = vec4(refract(i, m, 0.5), refract(i, m, 1.5)); }",
     [](const inputs &in) {
         float li = len2(in.a[0], in.a[1]), lm = len2(in.b[0], in.b[1]);
         float ix = in.a[0] / li, iy = in.a[1] / li, mx = in.b[0] / lm, my = in.b[1] / lm;
         vec4 r;
         float etas[2] = {0.5f, 1.5f};
         for (int e = 0; e < 2; ++e) {
             float eta = etas[e];
             float d = mx * ix + my * iy;
             // A negative k means there is no refracted ray, and the result is the zero vector.
             // With eta = 1.5 and d = 0, k is -1.25; with eta = 0.5, k never drops below about
             // 0.75, so the pair of ratios covers both outcomes.
             float k = 1.0f - eta * eta * (1.0f - d * d);
             float f = k < 0.0f ? 0.0f : eta * d + (float)std::sqrt((double)std::max(k, 0.0f));
             r[2 * e] = k < 0.0f ? 0.0f : eta * ix - f * mx;
             r[2 * e + 1] = k < 0.0f ? 0.0f : eta * iy - f * my;
         }
         return r;
     }},
    {"constant_branches",
     "void main() { vec4 v = a; if (false) { v = b; } const bool t = true; if (t) { v.x += 1.0; } "
     "float k = 2.0 * 3.0; if (k > 5.0) { v.y = k; } else { v.y = -k; } gl_Position = v; }",
     [](const inputs &in) { return vec4{in.a[0] + 1.0f, 6.0f, in.a[2], in.a[3]}; }},
    {"uniform_only_array",
     "void main() { float arr[3]; arr[0] = a.x * 2.0 + b.y * s - a.z * b.w; arr[1] = s * s * 3.0 + a.w * 0.5; "
     "arr[2] = b.x; int k = n > 2 ? 2 : n; gl_Position = vec4(arr[k], arr[0], arr[1] * a.y, 1.0); }",
     [](const inputs &in) {
         // Every element depends on uniforms alone, yet the array is still read with a run-time
         // index, so moving calculations ahead of the shader must keep the elements in their
         // places.
         float arr[3] = {in.a[0] * 2.0f + in.b[1] * in.s - in.a[2] * in.b[3], in.s * in.s * 3.0f + in.a[3] * 0.5f,
                         in.b[0]};
         int k = in.n > 2 ? 2 : in.n;
         return vec4{arr[k], arr[0], arr[1] * in.a[1], 1.0f};
     }},
    {"partly_used_vectors",
     "void main() { vec4 v = vec4(a.x, b.y, s, a.w); vec4 w = vec4(b.xy, a.zw); "
     "gl_Position = vec4(v.y, v.w, w.x, w.w) + vec4(v.yw, w.zz); }",
     [](const inputs &in) {
         // v.x, v.z and w.y are never read, so a.x, s and b.y through w have no effect on the
         // result. Passes that narrow vectors must renumber the remaining components correctly.
         return vec4{in.b[1] + in.b[1], in.a[3] + in.a[3], in.b[0] + in.a[2], in.a[3] + in.a[2]};
     }},
};

struct variant {
    stage kind;
    bool inline_functions;
    bool loop_entry;
};

// Builds the full shader text for one stage: the precision line if needed, the uniforms, then the
// body with its output renamed.
std::string source_for(const shader_case &c, stage kind)
{
    std::string body = c.body;
    const char *output = kind == stage::vertex ? "gl_Position" : "gl_FragColor";
    // The search resumes after the inserted name. For vertex shaders the name is replaced by
    // itself, so starting again from the same position would never end.
    for (size_t pos = body.find("gl_Position"); pos != std::string::npos;
         pos = body.find("gl_Position", pos + std::strlen(output)))
        body.replace(pos, 11, output);
    // Fragment shaders have no default precision for float, so the statement has to stand before
    // the first float uniform of the preamble.
    return std::string(kind == stage::fragment ? "precision highp float;\n" : "") + PREAMBLE + body;
}

mid_test::lower_options options_for(const variant &v)
{
    mid_test::lower_options o;
    o.inline_functions = v.inline_functions;
    o.loop_entry = v.loop_entry;
    // Moved into the entry function's locals, the fragment colour would be
    // visible only as the entry's result, which the entry builder decides.
    o.optimise_globals = v.kind == stage::vertex;
    // The references give the position exactly as the shader writes it, so the output rewrites
    // stay off. The viewport test does not use this function and leaves the setting at its
    // default.
    o.vertex_output_rewrites = false;
    return o;
}

// Draws floats from -4 up to but not including 4, and n from 0 to 6 with both ends included, so n
// also goes past the last index and exercises the clamps in the shaders. The order of the draws
// matters for repeating a run: another draw in between shifts every later value.
std::vector<inputs> random_inputs(std::mt19937 &rng, int count)
{
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    std::uniform_int_distribution<int> ints(0, 6);
    std::vector<inputs> all;
    for (int round = 0; round < count; ++round) {
        inputs in;
        for (int i = 0; i < 4; ++i) {
            in.a[i] = dist(rng);
            in.b[i] = dist(rng);
        }
        in.s = dist(rng);
        in.n = ints(rng);
        all.push_back(in);
    }
    return all;
}

// The tolerance grows with the expected value: 1e-4 around 0, 1e-2 around 99. A NaN on either side
// makes the comparison false and so counts as a mismatch.
bool same_value(float got, float want)
{
    // +0 and -0 count equal; the expansions round their constants to single precision.
    return std::fabs(got - want) <= 1e-4f * (1.0f + std::fabs(want));
}

// Runs the entry function on every input and compares with the reference.
void check_against_reference(lowered &l, const shader_case &c, stage kind, const std::vector<inputs> &all)
{
    const char *output = kind == stage::vertex ? "gl_Position" : "gl_FragColor";
    // The structure of every function is checked first, so a broken graph is reported even when
    // its values happen to come out right.
    for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next)
        mid_test::check_graph(f->sym->control_flow_graph);
    for (const inputs &in : all) {
        // A new interpreter for each input keeps globals and outputs of the previous run from
        // carrying over.
        lir_test::interpreter it(l.desc());
        it.set_input("a", {in.a[0], in.a[1], in.a[2], in.a[3]});
        it.set_input("b", {in.b[0], in.b[1], in.b[2], in.b[3]});
        it.set_input("s", {in.s});
        it.set_input("n", {(float)in.n});
        it.set_input("um", {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f});
        // Pilot shaders run before the entry, which may read what they computed. Their order
        // cannot be swapped.
        ASSERT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
        ASSERT_TRUE(it.run(l.entry())) << it.error();
        std::vector<float> got = it.output(output);
        // When no output variable of that name holds a value, the entry's return value is taken as
        // the result.
        if (got.empty()) got = it.return_value();
        vec4 want = c.reference(in);
        // Has to be fatal, because the loop below indexes four components. A fatal failure returns
        // from this helper only, so callers that want to stop must test HasFatalFailure
        // themselves.
        ASSERT_EQ(got.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(same_value(got[i], want[i])) << "component " << i << ": " << got[i] << " vs " << want[i];
    }
}

// All eight combinations of stage, inlining and loop entry.
const variant VARIANTS[] = {
    {stage::vertex, false, false},  {stage::vertex, false, true},  {stage::vertex, true, false},
    {stage::vertex, true, true},    {stage::fragment, false, false}, {stage::fragment, false, true},
    {stage::fragment, true, false}, {stage::fragment, true, true},
};

using mid_test::pass_context;

// Every node reachable from a graph's roots.
std::vector<essl::node *> all_nodes(essl::control_flow_graph *cfg)
{
    std::vector<essl::node *> out, stack;
    std::set<essl::node *> seen;
    // Takes a node at most once and ignores null, so shared subtrees are listed a single time and
    // cycles through phi nodes end.
    auto add = [&](essl::node *n) {
        if (n != nullptr && seen.insert(n).second) stack.push_back(n);
    };
    for (essl::basic_block *b : mid_test::blocks(cfg)) {
        add(b->source);
        for (essl::node *op : mid_test::cd_ops(b)) add(op);
        // Phi sources are kept in a list of their own and not among the children, so the walk
        // below would not find them.
        for (essl::phi_list *p = b->phi_nodes; p != nullptr; p = p->next)
            for (essl::phi_source *src = p->phi_node->expr.u.phi.sources; src != nullptr; src = src->next)
                add(src->source);
    }
    while (!stack.empty()) {
        essl::node *n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) add(n->hdr.children[i]);
    }
    return out;
}

// What the back ends run after the middle end.
bool back_end_cleanup(lowered &l)
{
    // Folding goes first, so that operands it leaves without a use can be removed in the same
    // round. Stops at the first function that fails.
    for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next) {
        if (!essl::_essl_optimise_constant_fold_nodes(l.pool(), f->sym, l.desc(), l.err())) return false;
        if (!essl::_essl_remove_dead_code(l.pool(), f->sym, l.ts())) return false;
    }
    return true;
}

}  // namespace

TEST(Differential, ShadersMatchTheirReference)
{
    // One engine serves the whole table, so adding or moving a case changes the inputs of those
    // after it.
    std::mt19937 rng(1234);
    for (const shader_case &c : CASES) {
        SCOPED_TRACE(c.name);
        for (const variant &v : VARIANTS) {
            SCOPED_TRACE(testing::Message() << "fragment " << (v.kind == stage::fragment) << " inline "
                                            << v.inline_functions << " loop entry " << v.loop_entry);
            lowered l(source_for(c, v.kind), v.kind, options_for(v));
            ASSERT_TRUE(l.ok()) << l.log();
            check_against_reference(l, c, v.kind, random_inputs(rng, 20));
        }
    }
}

// Each middle-end pass, then the back ends' folding and dead-code removal, keeps
// every shader's outputs.
TEST(Differential, EveryPassKeepsTheOutputs)
{
    std::mt19937 rng(99);
    // Index 0 counts pilot shaders for the vertex stage and index 1 for the fragment stage.
    unsigned pilot_shaders[2] = {0, 0};
    for (const shader_case &c : CASES) {
        SCOPED_TRACE(c.name);
        for (const variant &v : VARIANTS) {
            SCOPED_TRACE(testing::Message() << "fragment " << (v.kind == stage::fragment) << " inline "
                                            << v.inline_functions << " loop entry " << v.loop_entry);
            // The same inputs serve every step of this variant, so the first trace that fails
            // names the pass that changed the output.
            std::vector<inputs> all = random_inputs(rng, 6);
            lowered l(source_for(c, v.kind), v.kind, options_for(v));
            ASSERT_TRUE(l.ok()) << l.log();
            essl::pass_run_context ctx = pass_context(l);
            {
                // Pilot shaders come first; the interpreter runs them before the shader.
                SCOPED_TRACE("pilot_shader");
                ASSERT_TRUE(essl::_essl_run_lir_tu_pass(&ctx, essl::_essl_optimise_constant_input_calculations,
                                                        "pilot_shader"));
                pilot_shaders[v.kind == stage::fragment] += LIST_LENGTH(l.tu()->proactive_funcs);
                check_against_reference(l, c, v.kind, all);
                // Without this return, a fatal failure in the helper would let later passes run on
                // a graph already known to be broken.
                if (HasFatalFailure()) return;
            }
            // The passes are not undone in between: each one receives the graph as all earlier
            // ones left it.
            for (const mid_test::middle_pass &st : mid_test::middle_passes()) {
                SCOPED_TRACE(st.name);
                ASSERT_TRUE(essl::_essl_run_lir_function_pass(&ctx, st.pass, st.name));
                check_against_reference(l, c, v.kind, all);
                if (HasFatalFailure()) return;
            }
            // This trace lives until the end of the variant, so failures from the whole middle end
            // below print it as well.
            SCOPED_TRACE("back-end cleanup");
            ASSERT_TRUE(back_end_cleanup(l));
            check_against_reference(l, c, v.kind, all);
            if (HasFatalFailure()) return;

            // The graph in l has already been through the passes, so the complete transform needs
            // a newly lowered copy of the same shader.
            lowered whole(source_for(c, v.kind), v.kind, options_for(v));
            ASSERT_TRUE(whole.ok());
            SCOPED_TRACE("whole middle end");
            ASSERT_TRUE(essl::_essl_middle_transform(whole.pool(), whole.err(), whole.ts(), whole.desc(),
                                                     whole.options(), whole.tu()));
            ASSERT_TRUE(back_end_cleanup(whole));
            check_against_reference(whole, c, v.kind, all);
            if (HasFatalFailure()) return;
        }
    }
    // The corpus reads only uniforms, so both stages get pilot shaders to run.
    EXPECT_GT(pilot_shaders[0], 0u);
    EXPECT_GT(pilot_shaders[1], 0u);
}

// The geometry back end marks the z == w test of the position it builds, and the
// middle end folds it by the swizzle indices alone: a position whose z and w are
// different components reads as z != w. With vertex inputs whose z and w differ,
// the whole middle end keeps the outputs, and no marked test is left.
TEST(Differential, MarkedPositionTestFoldsForInputsWithZUnlikeW)
{
    const char *bodies[] = {
        "vec4 p = pos * s + vec4(0.5, 0.25, 1.0, 2.0); gl_Position = p.z == p.w ? p.wzyx : p;",
        // Both sides name the same component: the fold gives true.
        "vec4 p = (pos * s).xxxx; gl_Position = p.z == p.w ? p + pos : p - pos;",
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        std::string src = std::string("#pragma disable_vertex_shader_output_rewrites\n"
                                      "attribute vec4 pos; uniform float s;\nvoid main() { ") +
                          body + " }";
        mid_test::lower_options o;
        o.inline_functions = true;
        lowered l(src, stage::vertex, o);
        ASSERT_TRUE(l.ok()) << l.log();
        // Collects the equality nodes of all functions, or just those carrying the mark when the
        // argument is true. It walks the graph anew on each call, so it can be used before and
        // after the transform.
        auto marked = [&](bool only_marked) {
            std::vector<essl::node *> out;
            for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next)
                for (essl::node *n : all_nodes(f->sym->control_flow_graph))
                    if (n->hdr.kind == essl::EXPR_KIND_BINARY && n->expr.operation == essl::EXPR_OP_EQ &&
                        (n->hdr.gl_pos_eq || !only_marked))
                        out.push_back(n);
            return out;
        };
        std::vector<essl::node *> tests = marked(false);
        // Each body must contain exactly one == that survives lowering; otherwise the mark set
        // below could land on the wrong node.
        ASSERT_EQ(tests.size(), 1u);
        tests[0]->hdr.gl_pos_eq = 1;
        std::vector<std::vector<float>> inputs, before;
        for (int round = 0; round < 10; ++round) {
            std::vector<float> p = {dist(rng), dist(rng), dist(rng), dist(rng)};
            float s = dist(rng);
            // Drops inputs for which z equals w in the first body, since the fold would answer
            // false where the real test is true. With s = 1, p[2] = 2 and p[3] = 1 both sides are
            // 3.
            if (p[2] * s + 1.0f == p[3] * s + 2.0f) continue;
            inputs.push_back({p[0], p[1], p[2], p[3], s});
        }
        auto run = [&](const std::vector<float> &in) {
            lir_test::interpreter it(l.desc());
            it.set_input("pos", {in[0], in[1], in[2], in[3]});
            it.set_input("s", {in[4]});
            EXPECT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
            EXPECT_TRUE(it.run(l.entry())) << it.error();
            return it.output("gl_Position");
        };
        // Has to finish before the transform, which changes the graph in place and leaves nothing
        // to run for the expected values.
        for (const auto &in : inputs) before.push_back(run(in));
        ASSERT_TRUE(essl::_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()));
        ASSERT_TRUE(back_end_cleanup(l));
        EXPECT_TRUE(marked(true).empty());
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::vector<float> after = run(inputs[i]);
            ASSERT_EQ(after.size(), 4u);
            for (int k = 0; k < 4; ++k) EXPECT_TRUE(same_value(after[k], before[i][k])) << after[k] << " vs " << before[i][k];
        }
    }
}

// The same with the geometry back end's own entry point, whose viewport transform
// carries the marked test: for inputs whose position has z != w, the varying
// position stays the same through the whole middle end.
TEST(Differential, ViewportEntryKeepsThePositionForZUnlikeW)
{
    std::mt19937 rng(5);
    // These counters keep the test from passing when no shader lost its marked test or when every
    // input was filtered out.
    unsigned folded = 0, compared = 0;
    for (const shader_case &c : CASES) {
        SCOPED_TRACE(c.name);
        mid_test::lower_options o;
        o.inline_functions = true;
        lowered l(source_for(c, stage::vertex), stage::vertex, o);
        ASSERT_TRUE(l.ok()) << l.log();
        std::vector<inputs> all;
        // Keeps only inputs whose reference position has z unlike w. Shaders that put one value in
        // all components, such as nested_loops, end up with no inputs and are only transformed.
        for (const inputs &in : random_inputs(rng, 6))
            if (c.reference(in)[2] != c.reference(in)[3]) all.push_back(in);
        auto run = [&](const inputs &in) {
            lir_test::interpreter it(l.desc());
            it.set_input("a", {in.a[0], in.a[1], in.a[2], in.a[3]});
            it.set_input("b", {in.b[0], in.b[1], in.b[2], in.b[3]});
            it.set_input("s", {in.s});
            it.set_input("n", {(float)in.n});
            it.set_input("um", {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f});
            // The entry reads this extra input, and the references know nothing of it. That is why
            // the output before the transform is the expected value, and the reference is used
            // only to filter inputs.
            it.set_input("gl_vora_ViewportTransform", {2.0f, 3.0f, 0.5f, 0.0f, 0.25f, -0.5f, 0.125f, 0.0f});
            EXPECT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
            EXPECT_TRUE(it.run(l.entry())) << it.error();
            return it.output("gl_Position");
        };
        std::vector<std::vector<float>> before;
        for (const inputs &in : all) before.push_back(run(in));
        ASSERT_TRUE(essl::_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()));
        ASSERT_TRUE(back_end_cleanup(l));
        bool marked = false;
        for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next)
            for (essl::node *n : all_nodes(f->sym->control_flow_graph)) marked |= n->hdr.gl_pos_eq != 0;
        // Adds 1 for a shader in which no marked test is left. The test asks for at least one such
        // shader, not for all of them.
        folded += !marked;
        for (size_t i = 0; i < all.size(); ++i) {
            std::vector<float> after = run(all[i]);
            ASSERT_EQ(after.size(), before[i].size());
            ++compared;
            for (size_t k = 0; k < after.size(); ++k)
                EXPECT_TRUE(same_value(after[k], before[i][k])) << "component " << k << ": " << after[k] << " vs "
                                                                << before[i][k];
        }
    }
    EXPECT_GT(folded, 0u);
    EXPECT_GT(compared, 0u);
}
