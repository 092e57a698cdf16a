// Side effects and evaluation order through lowering: small shaders with
// assignments inside expressions, ++/-- in conditions, out/inout copy-back,
// short-circuit operators and loops run through the graph interpreter, with
// and without inlining and the loop entry rewrite, and through the whole
// middle end, against values computed by hand.
#include <string>
#include <vector>

#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/middle_support.h"
#include "middle/middle.h"

using mid_test::lowered;
using mid_test::stage;

namespace {

// One shader and the four floats it must produce. run_case puts the source through lowering and
// the interpreter once for each entry in VARIANTS, so a single set of expected values has to hold
// for both stages and with each rewrite on or off. A case that gives different answers under
// different variants therefore can't be described here.
struct order_case {
    // Used only in the trace message, so it has no effect on the run, but it is what tells one
    // failing case from another.
    const char *name;
    // A complete shader body as plain text: it may use u, s and n without declaring them, since
    // the preamble does that. The output name must be spelled gl_FragColor, because source_for
    // finds it by text search to make the vertex version. A body containing the word discard is
    // left out of the vertex variants.
    const char *source;  // after the preamble; writes gl_FragColor
    // Worked out by hand from the inputs run_case sets, in the order x, y, z, w. For
    // out_argument_into_swizzle_and_dynamic_component, v starts as (1, 2, 3, 4) and the index is n
    // - 1 = 2; the call puts 5 in v.w and 6 in v.y and triples v[2] from 3 to 9, which gives (1,
    // 6, 9, 5). Changing an input there means working out these numbers again.
    float want[4];
};

// s = 2.0, n = 3, u = (1, 2, 3, 4)
const char PREAMBLE[] = "precision highp float;\nuniform vec4 u;\nuniform float s;\nuniform int n;\n";

// Expected values are chosen so that a wrong order shows up as a different number. In
// increments_in_operands, i++ yields 3 and leaves i at 4, so a is 3 + 4 = 7; then --i yields 3 and
// b is 3 * 3 = 9. In matrix_operands_evaluated_left_to_right, mk() zeroes G while G is the left
// operand: r[1].y is 2 * 3 + 4 * 4 = 22 only if G was read before the call, and 0 if after. In
// out_argument_place_fixed_before_the_call, set2 resets gk to 0, yet the 7 must land in arr[1],
// hence 70.
const order_case CASES[] = {
    {"assignment_inside_expression",
     "void main() { float x = s; float y = (x = x + 1.0) * x; gl_FragColor = vec4(x, y, 0.0, 0.0); }",
     {3.0f, 9.0f, 0.0f, 0.0f}},
    {"increments_in_operands",
     "void main() { int i = n; int a = i++ + i; int b = --i * i; gl_FragColor = vec4(float(i), float(a), float(b), 0.0); }",
     {3.0f, 7.0f, 9.0f, 0.0f}},
    {"increment_in_while_condition",
     "void main() { int i = 0; float c = 0.0; while (i++ < n) { c += 1.0; } gl_FragColor = vec4(float(i), c, 0.0, 0.0); }",
     {4.0f, 3.0f, 0.0f, 0.0f}},
    {"decrement_in_do_condition",
     "void main() { int i = n; float c = 0.0; do { c += 1.0; if (c > 10.0) break; } while (--i > 0); "
     "gl_FragColor = vec4(float(i), c, 0.0, 0.0); }",
     {0.0f, 3.0f, 0.0f, 0.0f}},
    {"continue_in_do_runs_condition",
     "void main() { int i = 0; float c = 0.0; do { i++; if (i == 2) continue; c += float(i); } while (i < n + 1); "
     "gl_FragColor = vec4(float(i), c, 0.0, 0.0); }",
     {4.0f, 8.0f, 0.0f, 0.0f}},
    {"continue_in_for_runs_update",
     "void main() { float c = 0.0; int k = 0; for (int i = 0; i < 6; i++) { k++; if (i < n) continue; c += float(i); } "
     "gl_FragColor = vec4(c, float(k), 0.0, 0.0); }",
     {12.0f, 6.0f, 0.0f, 0.0f}},
    {"short_circuit_and_or",
     "void main() { int i = 0; bool a = (n < 0) && (i++ > 0); bool b = (n > 0) || (i++ > 0); "
     "bool c = (n > 0) && (i++ >= 0); bool d = (n < 0) || (i++ > 0); "
     "gl_FragColor = vec4(float(i), a ? 1.0 : 0.0, b ? 1.0 : 0.0, (c && d) ? 1.0 : 0.0); }",
     {2.0f, 0.0f, 1.0f, 1.0f}},
    {"conditional_with_side_effects",
     "void main() { int i = 0; int j = 0; float r = n > 2 ? float(i++) : float(j++); "
     "float q = n > 5 ? float(i++) : float(j += 5); gl_FragColor = vec4(float(i), float(j), r, q); }",
     {1.0f, 5.0f, 0.0f, 5.0f}},
    {"out_and_inout_copy_back",
     "void f(inout float a, out float b) { a = a * 2.0; b = 7.0; } "
     "void main() { float x = s; float y = 1.0; f(x, y); gl_FragColor = vec4(x, y, 0.0, 0.0); }",
     {4.0f, 7.0f, 0.0f, 0.0f}},
    {"same_variable_passed_twice",
     "void f(out float a, out float b) { b = 2.0; a = 1.0; } "
     "void g(inout float a, inout float b) { a += 10.0; b += 100.0; } "
     "void main() { float x = 0.0; f(x, x); float y = s; g(y, y); gl_FragColor = vec4(x, y, 0.0, 0.0); }",
     // Copy-back runs from the last argument to the first: the first one's value stays.
     {1.0f, 12.0f, 0.0f, 0.0f}},
    {"arguments_with_side_effects_left_to_right",
     "float f(float a, float b) { return a * 10.0 + b; } "
     "void main() { float x = 1.0; float r = f(x++, x++); gl_FragColor = vec4(r, x, 0.0, 0.0); }",
     {12.0f, 3.0f, 0.0f, 0.0f}},
    {"inout_argument_with_side_effect_in_index",
     "void f(inout float a) { a += 1.0; } "
     "void main() { float v[3]; v[0] = 0.0; v[1] = 10.0; v[2] = 20.0; int i = 0; f(v[++i]); "
     "gl_FragColor = vec4(v[0], v[1], v[2], float(i)); }",
     {0.0f, 11.0f, 20.0f, 1.0f}},
    {"dynamic_index_on_left_with_side_effect",
     "void main() { float v[4]; for (int k = 0; k < 4; k++) v[k] = 0.0; int i = 0; v[i++] += 5.0; v[i++] = float(i); "
     "gl_FragColor = vec4(v[0], v[1], v[2], float(i)); }",
     {5.0f, 2.0f, 0.0f, 2.0f}},
    {"compound_assignment_to_swizzle_and_index",
     "void main() { vec4 v = u; int i = 1; v.zw *= 2.0; v[i] -= v[0]; gl_FragColor = v; }",
     {1.0f, 1.0f, 6.0f, 8.0f}},
    {"struct_and_array_whole_assignment",
     "struct S { float a; vec2 b; }; "
     "void main() { S p = S(s, u.xy); S q = p; q.b.x = 9.0; float ar[2]; ar[0] = 1.0; ar[1] = 2.0; "
     "float br[2]; br[0] = ar[1]; br[1] = ar[0]; "
     "gl_FragColor = vec4(p.b.x, q.b.x, p == q ? 1.0 : 0.0, br[0] + 10.0 * br[1]); }",
     {1.0f, 9.0f, 0.0f, 12.0f}},
    {"struct_comparison_equal",
     "struct S { float a; vec2 b; }; "
     "void main() { S p = S(s, u.xy); S q = S(2.0, vec2(1.0, 2.0)); "
     "gl_FragColor = vec4(p == q ? 1.0 : 0.0, p != q ? 1.0 : 0.0, 0.0, 0.0); }",
     {1.0f, 0.0f, 0.0f, 0.0f}},
    {"constructor_from_mixed_components",
     "void main() { mat2 m = mat2(u.xyz, s); vec4 v = vec4(m); vec3 w = vec3(u.w, ivec2(n, 5)); "
     "gl_FragColor = v + vec4(w, 0.0); }",
     {5.0f, 5.0f, 8.0f, 2.0f}},
    {"returns_from_nested_blocks",
     "float f(int k) { for (int i = 0; i < 10; i++) { if (i == k) { if (k > 1) return float(i) * 2.0; return -1.0; } } "
     "return 100.0; } "
     "void main() { gl_FragColor = vec4(f(n), f(0), f(20), f(1)); }",
     {6.0f, -1.0f, 100.0f, -1.0f}},
    {"multi_return_with_side_effects_before",
     "float g(inout float a) { a += 1.0; if (a > 2.5) return a; a += 10.0; return -a; } "
     "void main() { float x = s; float y = 0.0; float r1 = g(x); float r2 = g(y); gl_FragColor = vec4(x, r1, y, r2); }",
     {3.0f, 3.0f, 11.0f, -11.0f}},
    {"nested_loops_break_continue",
     "void main() { float c = 0.0; for (int i = 0; i < 4; i++) { int j = 0; while (true) { j++; if (j > i) break; "
     "if (j == 2) continue; c += 1.0; } if (i == n) break; } gl_FragColor = vec4(c, 0.0, 0.0, 0.0); }",
     // i=0: none; i=1: j=1 c+1; i=2: j=1 +1, j=2 skip; i=3: j=1,3 +2; total 4
     {4.0f, 0.0f, 0.0f, 0.0f}},
    {"loop_condition_with_assignment",
     "void main() { float x = 0.0; float c = 0.0; for (int i = 0; (x = x + 1.0) < s + 2.0; i++) { c += x; } "
     "gl_FragColor = vec4(x, c, 0.0, 0.0); }",
     {4.0f, 6.0f, 0.0f, 0.0f}},
    {"comma_sequence",
     "void main() { int i = 0; float r = (i++, i++, float(i)); gl_FragColor = vec4(r, float(i), 0.0, 0.0); }",
     {2.0f, 2.0f, 0.0f, 0.0f}},
    {"post_increment_of_vector_and_matrix",
     "void main() { vec2 v = u.xy; vec2 w = v++; mat2 m = mat2(1.0); mat2 k = --m; "
     "gl_FragColor = vec4(w.y, v.y, k[0][0], m[0][1]); }",
     {2.0f, 3.0f, 0.0f, -1.0f}},
    {"out_argument_into_swizzle_and_dynamic_component",
     "void f(out vec2 a, inout float b) { a = vec2(5.0, 6.0); b *= 3.0; } "
     "void main() { vec4 v = u; int i = n - 1; f(v.wy, v[i]); gl_FragColor = v; }",
     {1.0f, 6.0f, 9.0f, 5.0f}},
    {"out_argument_place_fixed_before_the_call",
     "int gk = 0; void set2(out float a) { gk = 0; a = 7.0; } void set3(out float a, inout int k) { k = 0; a = 7.0; } "
     "void main() { float arr[3]; arr[0] = 0.0; arr[1] = 0.0; arr[2] = 0.0; vec4 w = vec4(0.0); mat2 m = mat2(0.0); "
     "int k = n - 2; gk = n - 2; set2(arr[gk]); gk = n - 1; set2(w[gk]); gk = 1; set2(m[gk][gk]); set3(w[k], k); "
     "gl_FragColor = vec4(arr[0] + 10.0 * arr[1] + 100.0 * arr[2], w[0] + 10.0 * w[1] + 100.0 * w[2], "
     "m[0][0] + 10.0 * m[1][1], float(gk + k)); }",
     {70.0f, 770.0f, 70.0f, 0.0f}},
    {"out_argument_with_side_effect_in_index",
     "void f(out float a) { a = 5.0; } "
     "void main() { float v[3]; v[0] = 0.0; v[1] = 0.0; v[2] = 0.0; int i = 0; f(v[i++]); f(v[++i]); "
     "gl_FragColor = vec4(v[0], v[1], v[2], float(i)); }",
     {5.0f, 0.0f, 5.0f, 2.0f}},
    {"out_argument_into_matrix_column_and_struct_member",
     "struct S { vec2 p; float q; }; void f(out vec2 a, inout float b) { a = vec2(7.0, 8.0); b += 1.0; } "
     "void main() { mat2 m = mat2(s); S t = S(u.xy, 0.5); f(m[1], t.q); f(t.p, m[0][0]); "
     "gl_FragColor = vec4(m[1][0] + m[0][0], t.p.y, t.q, m[0][1]); }",
     {10.0f, 8.0f, 1.5f, 0.0f}},
    {"global_side_effects_through_calls",
     "float g; float bump() { g += 1.0; return g; } "
     "void main() { g = s; float r = bump() * 10.0 + g; bool b = (n > 5) && (bump() > 0.0); "
     "bool c = (n > 0) || (bump() > 0.0); float t = n > 0 ? bump() : -bump(); "
     "gl_FragColor = vec4(r, g, t, (b || !c) ? 1.0 : 0.0); }",
     {33.0f, 4.0f, 4.0f, 0.0f}},
    {"loop_condition_calling_function_with_side_effects",
     "float g; bool more() { g += 1.0; return g < s + 3.0; } "
     "void main() { g = 0.0; float c = 0.0; while (more()) { c += 1.0; } "
     "for (int i = 0; more() && i < 10; i++) c += 100.0; gl_FragColor = vec4(g, c, 0.0, 0.0); }",
     {6.0f, 4.0f, 0.0f, 0.0f}},
    {"increments_of_elements_members_and_matrix_columns",
     "struct S { float a; ivec2 b; }; "
     "void main() { float v[3]; v[0] = 0.0; v[1] = 0.0; v[2] = 0.0; int i = 0; v[i++]++; ++v[i++]; "
     "S t = S(1.0, ivec2(n)); t.a++; t.b.y--; mat2 m = mat2(1.0); m[1]++; "
     "gl_FragColor = vec4(v[0] + 10.0 * v[1] + 100.0 * v[2] + 1000.0 * float(i), t.a, float(t.b.y), m[1][1] + m[1][0]); }",
     {2011.0f, 2.0f, 2.0f, 3.0f}},
    {"matrix_compound_assignments",
     "void main() { mat2 m = mat2(u.xy, u.zw); m *= m; vec2 v = vec2(1.0, s); v *= m; m += 1.0; "
     "gl_FragColor = vec4(v, m[0][0], m[1][1]); }",
     {27.0f, 59.0f, 8.0f, 23.0f}},
    {"vector_and_matrix_equality",
     "void main() { mat2 m = mat2(u); mat2 k = mat2(1.0, 2.0, 3.0, 4.0); vec3 a = u.xyz; "
     "gl_FragColor = vec4(m == k ? 1.0 : 0.0, m != k ? 1.0 : 0.0, a == vec3(1.0, 2.0, 3.5) ? 1.0 : 0.0, "
     "a != u.xyz ? 1.0 : 0.0); }",
     {1.0f, 0.0f, 0.0f, 0.0f}},
    {"struct_returned_and_compared",
     "struct S { vec2 a; vec2 b; }; S make(float x) { S r; r.a = vec2(x); r.b[0] = x; r.b[1] = -x; "
     "if (x > 2.5) return r; r.b[1] = 0.0; return r; } "
     "void main() { S p = make(s); S q = make(s + 1.0); gl_FragColor = vec4(p.b[1], q.b[1], p == q ? 1.0 : p.a.x, q.a.y); }",
     {0.0f, -3.0f, 2.0f, 3.0f}},
    {"discard_in_nested_loop",
     "void main() { float c = 0.0; for (int i = 0; i < 4; i++) { if (float(i) > s + 5.0) discard; c += 1.0; } "
     "gl_FragColor = vec4(c); }",
     {4.0f, 4.0f, 4.0f, 4.0f}},
    {"array_inout_parameter",
     "void f(inout float a[3], int k) { a[k] += 1.0; a[0] = a[k] * 2.0; } "
     "void main() { float v[3]; v[0] = 1.0; v[1] = 2.0; v[2] = 3.0; f(v, n - 1); f(v, 1); "
     "gl_FragColor = vec4(v[0], v[1], v[2], 0.0); }",
     {6.0f, 3.0f, 4.0f, 0.0f}},
    {"ternary_selecting_structs_and_side_effects_in_both_arms",
     "struct S { float a; float b; }; "
     "void main() { float x = 0.0; S p = n > 2 ? S(x += 1.0, 2.0) : S(x -= 1.0, 3.0); "
     "vec2 w = (x > 0.0) ? (u.xy * (x += 2.0)) : (u.zw * (x += 20.0)); gl_FragColor = vec4(p.a, p.b, x, w.y); }",
     {1.0f, 2.0f, 3.0f, 6.0f}},
    {"call_with_side_effect_in_compound_index",
     "float g; int next() { g += 1.0; return int(g); } "
     "void main() { g = 0.0; vec4 v = u; v[next()] += 10.0; v[next()]++; float a[3]; a[0] = 0.0; a[1] = 0.0; "
     "a[2] = 0.0; a[next() - 2] -= 4.0; gl_FragColor = vec4(v.y, v.z, a[1], g); }",
     {12.0f, 4.0f, -4.0f, 3.0f}},
    {"struct_and_matrix_results_of_calls_compared",
     "struct S { float a; vec2 b; }; float g; "
     "S mk() { g += 1.0; return S(g, vec2(g * 2.0)); } mat2 mm() { g += 10.0; return mat2(g); } "
     "void main() { g = 0.0; S p = mk(); bool e = mk() == p; bool f = mm() == mat2(11.0); "
     "gl_FragColor = vec4(g, e ? 1.0 : 0.0, f ? 1.0 : 0.0, mk().b.y); }",
     {12.0f, 0.0f, 0.0f, 26.0f}},
    {"compound_matrix_and_vector_with_calls",
     "float g; mat2 mm() { g += 1.0; return mat2(g); } vec2 vv() { g *= 2.0; return vec2(g); } "
     "void main() { g = s; mat2 m = mat2(1.0, 2.0, 3.0, 4.0); m *= mm(); vec2 w = vec2(1.0); w *= vv(); "
     "m[1] += vv(); gl_FragColor = vec4(m[0][0], m[1][1], w.x, g); }",
     {3.0f, 24.0f, 6.0f, 12.0f}},
    {"struct_ternary_with_calls_in_both_arms",
     "struct S { float a; vec2 b; }; float g; S mk(float x) { g += x; return S(g, vec2(x)); } "
     "void main() { g = 0.0; S p = (n > 2) ? mk(1.0) : mk(100.0); S q = (n > 5) ? mk(1000.0) : mk(10.0); "
     "gl_FragColor = vec4(p.a, q.a, q.b.x, g); }",
     {1.0f, 11.0f, 10.0f, 11.0f}},
    {"declaration_as_loop_condition",
     "void main() { int i = 0; float c = 0.0; while (bool more = i < n) { i++; c += more ? 1.0 : 100.0; } "
     "for (int k = 0; bool go = k < 2; k++) c += 10.0; gl_FragColor = vec4(float(i), c, 0.0, 0.0); }",
     {3.0f, 23.0f, 0.0f, 0.0f}},
    {"nested_aggregates_with_dynamic_indexes",
     "struct P { vec2 v; float w; }; struct Q { P ps[3]; mat2 m; }; "
     "void main() { Q q; for (int k = 0; k < 3; k++) q.ps[k] = P(vec2(float(k)), -1.0); q.m = mat2(s); "
     "int i = 0; q.ps[i++].v.y = 5.0; q.ps[n - 1].w += 2.0; q.m[i++][i - 1] = 7.0; "
     "gl_FragColor = vec4(q.ps[0].v.y + q.ps[0].w * 10.0, q.ps[2].w, q.m[1][1] + q.m[1][0], float(i)); }",
     {-5.0f, 1.0f, 7.0f, 2.0f}},
    {"struct_parameters_read_and_written_in_part",
     "struct S { float a; vec2 b; }; void g(inout S x) { x.b.y = 5.0; } void h(S x, out float r) { r = x.b.x; } "
     "void k(inout S x, inout float q[2]) { if (x.a > 1.0) { x.a = q[1]; return; } q[0] = 8.0; } "
     "void main() { S p = S(s, u.xy); g(p); float r; h(p, r); float q[2]; q[0] = 0.0; q[1] = 3.0; k(p, q); "
     "S t = S(0.0, u.zw); k(t, q); gl_FragColor = vec4(p.a, p.b.y, r, q[0] + t.b.y * 10.0); }",
     {3.0f, 5.0f, 1.0f, 48.0f}},
    {"aggregate_results_of_calls_in_loop_conditions",
     "struct S { float a; vec2 b; }; float g; S mk() { g += 1.0; return S(g, vec2(g)); } "
     "mat2 mm() { g += 1.0; return mat2(g); } "
     "void main() { g = 0.0; float c = 0.0; while (mk().a < s + 2.0) c += 1.0; "
     "for (int i = 0; mm()[1][1] < 8.0; i++) c += 10.0; do { c += 100.0; } while (mk() != S(9.0, vec2(9.0))); "
     "gl_FragColor = vec4(g, c, 0.0, 0.0); }",
     {9.0f, 133.0f, 0.0f, 0.0f}},
    {"inout_components_of_one_memory_vector",
     "void f(inout float x, inout float y) { x *= 10.0; y += 2.0; } "
     "void main() { mat2 q = mat2(u); f(q[0].x, q[0].y); vec2 a[2]; a[0] = u.xy; a[1] = u.zw; int i = n - 2; "
     "f(a[i].y, a[i].x); gl_FragColor = vec4(q[0], a[1]); }",
     {10.0f, 4.0f, 5.0f, 40.0f}},
    {"partial_write_of_memory_vector_after_store_in_value",
     "void main() { mat2 q = mat2(s); q[0].x += (q[0].y = 5.0); q[1][n - 2] -= (q[1].x = 7.0); "
     "gl_FragColor = vec4(q[0], q[1]); }",
     {7.0f, 5.0f, 7.0f, -5.0f}},
    {"partial_write_of_global_matrix_changed_by_callee",
     "mat2 G; float h() { G[0].y = 5.0; return 1.0; } void g(inout float x) { G[1].x = 9.0; x += 2.0; } "
     "void main() { G = mat2(u); G[0].x += h(); g(G[1][n - 2]); gl_FragColor = vec4(G[0], G[1]); }",
     {2.0f, 5.0f, 9.0f, 6.0f}},
    {"matrix_operands_evaluated_left_to_right",
     "mat2 G; mat2 mk() { G = mat2(0.0); return mat2(u); } vec2 vk() { G = mat2(0.0); return vec2(1.0); } "
     "void main() { G = mat2(u); mat2 r = G * mk(); G = mat2(u); vec2 w = G * vk(); G = mat2(u); vec2 x = vk() * G; "
     "G = mat2(u); bool e = G == mk(); gl_FragColor = vec4(r[1].y, w.y, x.y + 10.0, e ? 1.0 : 0.0); }",
     {22.0f, 6.0f, 10.0f, 1.0f}},
    {"struct_and_matrix_operands_changed_by_the_right_operand",
     "struct S { float a; vec2 b; }; S T; S mks() { T.b = vec2(0.0); return S(1.0, vec2(2.0, 3.0)); } "
     "void main() { T = S(1.0, vec2(2.0, 3.0)); bool e = T == mks(); mat2 q = mat2(u); mat2 r = q + (q = mat2(0.0)); "
     "q = mat2(u); mat2 t = q + (q[1] = vec2(0.0), mat2(1.0)); gl_FragColor = vec4(e ? 1.0 : 0.0, r[1].y, t[1].x, t[0].x); }",
     {1.0f, 4.0f, 3.0f, 2.0f}},
    {"dynamic_writes_into_value_matrices_and_vectors",
     "void main() { mat2 m = mat2(s); m[n - 2] = u.xy; m[n - 3][n - 2] = 9.0; vec3 v = vec3(0.0); "
     "for (int i = 0; i < 3; i++) v[i] = float(i + n); mat2 k = m; k[0] += v.xy; "
     "gl_FragColor = vec4(m[0][1] + 10.0 * m[1][1], k[0][0], v.z, m[0][0] + k[1][0]); }",
     {29.0f, 5.0f, 5.0f, 3.0f}},
};

// One way of compiling and running every case. The stage and the first two flags shape the
// lowering, while the last flag decides whether a further transformation follows it. None of them
// may change the numbers a shader produces.
struct variant {
    // Also selects the text that source_for returns and the output that run_case reads back, so
    // the three stay in step.
    stage kind;
    // Both settings matter for the out and inout cases: copy-back has to give the same result
    // whether the callee's body is merged into the caller or is still reached by a call.
    bool inline_functions;
    // Matters most to cases whose loop condition has side effects. In increment_in_while_condition
    // the condition runs four times for three passes through the body, so i must end at 4 and c at
    // 3 with the rewrite on or off.
    bool loop_entry;
    // When false, the graphs are interpreted just as lowering left them, so a failure seen only in
    // rows with true points to the passes that come after lowering.
    bool whole_middle_end;
};

// The first four rows cross inlining with the loop entry rewrite for fragment shaders, and the
// fifth adds the whole middle end on top of both. The vertex rows are a smaller selection: the
// whole middle end with both flags off, then both flags on without it and with it. Values are
// matched to members by position, and the three flags share a type, so reordering the members of
// variant would change the meaning of these rows without a compile error.
const variant VARIANTS[] = {
    {stage::fragment, false, false, false}, {stage::fragment, false, true, false},
    {stage::fragment, true, false, false},  {stage::fragment, true, true, false},
    {stage::fragment, true, true, true},    {stage::vertex, false, false, true},
    {stage::vertex, true, true, false},     {stage::vertex, true, true, true},
};

// The vertex version writes the position instead of the colour.
std::string source_for(const order_case &c, stage kind)
{
    // A copy, so the replacement below leaves the shared table as it was for the next variant.
    std::string body = c.source;
    if (kind == stage::vertex) {
        // discard exists only in fragment shaders, so such a case has no vertex form. The empty
        // string signals this to run_case; it can't be confused with a real source, which at least
        // holds the preamble.
        if (body.find("discard") != std::string::npos) return std::string();
        // Replaces each occurrence, reads as well as writes. The length 12 is that of
        // gl_FragColor. Searching again from pos is enough to finish, as the inserted name doesn't
        // contain the one searched for.
        for (size_t pos = body.find("gl_FragColor"); pos != std::string::npos; pos = body.find("gl_FragColor", pos))
            body.replace(pos, 12, "gl_Position");
    }
    // The preamble has to come first: the body uses its uniforms, and a fragment shader has no
    // default precision for float until one is declared.
    return std::string(PREAMBLE) + body;
}

// Takes one case through one variant: build the source, lower it, optionally transform it, check
// the graphs, interpret the entry function and compare. Each step relies on the one before, so the
// steps that can fail use ASSERT, which leaves this function at once.
void run_case(const order_case &c, const variant &v)
{
    mid_test::lower_options o;
    o.inline_functions = v.inline_functions;
    o.loop_entry = v.loop_entry;
    // These two are the same for every variant, so rows of VARIANTS differ only in the members of
    // variant.
    o.optimise_globals = false;
    o.vertex_output_rewrites = false;
    std::string source = source_for(c, v.kind);
    // The case has no version for this stage; returning here counts as a pass and reports nothing.
    if (source.empty()) return;
    // Must name the variable that source_for left in the text for this stage, or the lookup at the
    // end would ask for an output the shader doesn't write.
    const char *output = v.kind == stage::vertex ? "gl_Position" : "gl_FragColor";
    // Declared before the interpreter and so destroyed after it. The pool, descriptor and
    // translation unit used below are all obtained through this object, so it has to live until
    // the comparison is done.
    lowered l(source, v.kind, o);
    ASSERT_TRUE(l.ok()) << l.log();
    if (v.whole_middle_end) {
        // Runs on the same translation unit that is checked and interpreted below, so it has to
        // come before both for them to see its result.
        ASSERT_TRUE(essl::_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()))
            << l.log();
    }
    // Covers every function in the unit and not just the entry, since with inlining off the others
    // may still be called. Doing it ahead of the interpreter means a malformed graph is looked for
    // before its results are.
    for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next)
        mid_test::check_graph(f->sym->control_flow_graph);
    lir_test::interpreter it(l.desc());
    // These are the values every expected result was computed from: u = (1, 2, 3, 4), s = 2 and n
    // = 3. n is an int in the shader but is passed as a float like the rest.
    it.set_input("u", {1.0f, 2.0f, 3.0f, 4.0f});
    it.set_input("s", {2.0f});
    it.set_input("n", {3.0f});
    // Runs after the inputs are set and before the entry, on the same interpreter, so anything the
    // pilot shaders compute from the uniforms is in place when the entry runs.
    ASSERT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
    ASSERT_TRUE(it.run(l.entry())) << it.error();
    std::vector<float> got = it.output(output);
    // The result can reach us in two ways: under the output's name or, if nothing is recorded
    // there, as the value the entry function returns.
    if (got.empty()) got = it.return_value();
    // Fatal on purpose of the loop below, which indexes four components and would read past the
    // end of a shorter result.
    ASSERT_EQ(got.size(), 4u);
    // EXPECT rather than ASSERT, so one run shows all wrong components; two swapped values, for
    // instance, are then visible as a swap. The comparison allows a few units in the last place.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << "component " << i;
}

}  // namespace

// Runs every case under every variant. Each combination builds its own lowered program and
// interpreter inside run_case, so no shader state carries over and the order of the table doesn't
// matter.
TEST(EvaluationOrder, SideEffectsHappenOnceAndInOrder)
{
    for (const order_case &c : CASES) {
        for (const variant &v : VARIANTS) {
            // The assertions in run_case sit on the same lines for all combinations, so without
            // this a failure wouldn't say which one broke. Flags print as words: comma_sequence
            // under the third row reads "vertex false inline true loop entry false whole false".
            SCOPED_TRACE(testing::Message() << c.name << " vertex " << (v.kind == stage::vertex) << " inline " << v.inline_functions << " loop entry "
                                            << v.loop_entry << " whole " << v.whole_middle_end);
            // A fatal failure inside returns only to this loop, which goes on with the next
            // variant, so one run lists every combination that fails.
            run_case(c, v);
        }
    }
}
