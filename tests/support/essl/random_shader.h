// Deterministic random ESSL 1.00 shaders for differential tests of the compiler.
// The same seed and options give the same text on every machine from one build:
// the generator draws only raw numbers from the engine and maps them itself. The
// order of the draws for the operands of one expression is left to the C++
// compiler, so builds by different compilers can make different shaders of a seed.
//
// A shader reads uniforms, attributes (vertex) or varyings (fragment) of type
// float or vec2..vec4, computes through locals, arrays with constant indices,
// branches, small bounded loops, user functions and the arithmetic built-ins,
// and writes gl_Position and its varyings (vertex) or gl_FragColor (fragment).
// Options add matrices, structs, while loops, dynamic indexing, increments, int
// and bool locals, array parameters (all_features()) and more built-ins; and
// further shapes (all_shapes()): uniform arrays and structs, indices computed
// from run-time values, int and bool vectors, returns from main, global
// aggregates, ternary chains, comma sequences and run-time loop bounds.
// Every stored value is clamped and no division is by a value near zero, so
// inputs from random_values() give no infinities or NaNs.
#ifndef ESSL_RANDOM_SHADER_H
#define ESSL_RANDOM_SHADER_H

#include <random>
#include <string>
#include <vector>

namespace essl_random {

struct variable {
    std::string name;
    unsigned components = 1;  // 1: float, 2..4: vec2..vec4; for a matrix its rows
    unsigned columns = 0;     // matrices (uniforms only): 2..4 columns, stored column after column
    unsigned array_size = 0;  // uniform arrays: the elements, each as above
    unsigned scalars = 0;     // struct uniforms: the scalars of one value, members in order
};

struct options {
    unsigned max_statements = 6;     // statements in a block at the top level of a function
    unsigned max_expr_depth = 3;     // nesting of operators in one expression
    unsigned max_block_depth = 2;    // nesting of if/else and loops
    unsigned max_loop_count = 4;     // iterations of one generated loop
    unsigned max_functions = 2;      // user functions besides main
    unsigned max_uniforms = 3;
    unsigned max_attributes = 3;     // vertex shaders
    unsigned max_varyings = 3;       // when `varyings` is empty
    bool branches = true;            // if/else, and break/continue inside loops
    bool loops = true;
    bool functions = true;
    bool out_parameters = true;      // out/inout parameters of user functions
    bool arrays = true;
    bool ternaries = true;
    bool builtins = true;
    bool discard = false;            // fragment shaders: conditional discard
    // Off by default, so that the plain shaders of a seed stay the same:
    bool matrices = false;           // mat2..mat4 locals, uniforms, parameters, results, products
    bool structs = false;            // struct types: locals, members, comparisons, parameters, results
    bool while_loops = false;        // counted while and do-while loops
    bool dynamic_indexing = false;   // arrays, vectors and matrices indexed by loop counters
    bool increments = false;         // ++ and -- on float and vector locals
    bool scalar_locals = false;      // int and bool locals
    bool array_parameters = false;   // array parameters of user functions (needs `arrays`)
    // Angles, exponentials, trigonometry, smoothstep, geometry; not in
    // all_features(): a back end's approximations of them differ from exact values.
    bool more_builtins = false;
    // Further shapes, off by default and not in all_features(), so that the
    // shaders of every seed under the options above stay the same:
    bool aggregate_uniforms = false;  // uniform arrays of floats, vectors and matrices; struct uniforms
    bool computed_indexing = false;   // indices computed from inputs and int locals, reads and writes
    bool int_vectors = false;         // int arithmetic, ivec and bvec locals, their relational built-ins
    bool early_returns = false;       // outputs written first, read and changed, then returns from main
    bool special_inputs = false;      // fragment shaders: gl_FragCoord, gl_FrontFacing, gl_PointCoord
    bool global_aggregates = false;   // global matrices, structs and arrays
    bool ternary_chains = false;      // unparenthesised chains of ?:
    bool comma_expressions = false;   // comma sequences and assignments inside expressions
    bool variable_loops = false;      // loops whose trip counts and bounds come from run-time values
    // Fragment shaders: default float precision ("highp", "mediump" or "lowp").
    std::string float_precision = "highp";
    // When not empty: the varyings a vertex shader writes and a fragment shader
    // reads, so two shaders generated with the same list link.
    std::vector<variable> varyings;
};

// What a generated shader reads and writes, in declaration order.
struct shader_interface {
    std::vector<variable> uniforms;
    std::vector<variable> attributes;  // vertex shaders
    std::vector<variable> varyings;    // written by a vertex shader, read by a fragment shader
    std::vector<variable> outputs;     // gl_Position and the varyings, or gl_FragColor
};

std::string random_vertex_shader(std::mt19937 &rng, const options &opts, shader_interface *iface = nullptr);
std::string random_fragment_shader(std::mt19937 &rng, const options &opts, shader_interface *iface = nullptr);

// Every feature of the options on (discard included), but `more_builtins`.
options all_features();

// all_features() with the further shapes on as well. Fragment shaders with
// special_inputs read gl_FragCoord (SPECIAL_FRAG_COORD), gl_FrontFacing (true)
// and gl_PointCoord (SPECIAL_POINT_COORD).
options all_shapes();
extern const float SPECIAL_FRAG_COORD[4];
extern const float SPECIAL_POINT_COORD[2];

// Random varyings for a pair of shaders: names "v0", "v1", ... of random sizes.
std::vector<variable> random_varyings(std::mt19937 &rng, unsigned max_count);

// Input values for a shader: multiples of 1/4 in [-4, 4], so that most
// arithmetic on them is exact and results do not hang on rounding.
std::vector<float> random_values(std::mt19937 &rng, unsigned count);

// Number of scalars a variable holds (rows times columns for a matrix; all elements of an array).
unsigned value_count(const variable &v);

// "float", "vec2", "vec3" or "vec4".
const char *type_name(unsigned components);

}  // namespace essl_random

#endif
