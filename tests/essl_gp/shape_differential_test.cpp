// Random vertex shaders of the generator's further shapes (uniform arrays and
// structs, computed indices, int and bool vectors, returns from main, global
// aggregates, ternary chains, comma sequences, loops with run-time trip counts,
// many attributes and varyings) compiled through the GP back end and run on the
// device model, compared with the graph interpreter; and the shaders that such
// runs found, reduced.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"
#include "tests/support/essl/random_shader.h"
#include "tests/support/essl/revision_classes.h"

namespace gp_test {
namespace {

const named_values VIEWPORT = {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}}};

// The input sets, one line per input: set, name, values.
std::string list_inputs(const std::vector<named_values> &sets)
{
    std::string s;
    for (size_t i = 0; i < sets.size(); ++i)
        for (const auto &kv : sets[i]) {
            s += "set " + std::to_string(i) + " " + kv.first + " " + std::to_string(kv.second.size());
            for (float f : kv.second) s += " " + std::to_string(f);
            s += "\n";
        }
    return s;
}

bool refused(const e2e_result &r)
{
    if (!r.ok() && r.message.find("L0005") != std::string::npos) return true;  // out of uniform and global space
    return r.reached == e2e_result::stage::back_end &&
           (r.message.find("F0003") != std::string::npos ||
            r.message.find("F0002: VoraGX register allocation failed") != std::string::npos);
}

struct shape_case {
    const char *name;
    unsigned first_seed;
    bool wide;  // up to 8 attributes and 6 varyings
    e2e_options opts;
    bool deep = false;  // more statements, functions and nesting
};

const shape_case CASES[] = {
    {"16 registers", 0, false, e2e_options::with_registers(16)},
    {"wide, 16 registers", 1000000, true, e2e_options::with_registers(16)},
    {"3 registers, read/write workarounds", 2000000, false, e2e_options::with_registers(3).read_write_workarounds()},
    {"4 registers, globals kept, no pilots", 3000000, false,
     e2e_options::with_registers(4).globals_kept().without_pilots()},
    {"wide, 16 registers, all workarounds", 4000000, true, e2e_options::with_registers(16).all_workarounds()},
    {"revision 1", 5000000, false, e2e_options::for_revision(1)},
    {"wide, revision 2", 6000000, true, e2e_options::for_revision(2)},
    {"revision 4", 9000000, false, e2e_options::for_revision(4)},
    {"wide, revision 6", 10000000, true, e2e_options::for_revision(6)},
    {"deep, 16 registers", 7000000, false, e2e_options::with_registers(16), true},
    {"deep, 6 registers, globals kept", 8000000, false, e2e_options::with_registers(6).globals_kept(), true},
};

essl_random::options shape_options(bool wide, bool deep)
{
    essl_random::options o = essl_random::all_shapes();
    o.discard = false;
    if (deep) {
        o.max_statements = 10;
        o.max_block_depth = 3;
        o.max_functions = 4;
        o.max_loop_count = 6;
    }
    if (wide) {
        o.max_attributes = 8;
        o.max_varyings = 6;
        o.max_uniforms = 5;
    }
    return o;
}

// Set GP_SHAPES_FIRST / GP_SHAPES_COUNT to search other seeds locally (the
// first seed is added to each case's own).
TEST(GpShapeDifferential, RandomShadersOfFurtherShapesMatchTheInterpreter)
{
    const unsigned first = essl_test::env_count("GP_SHAPES_FIRST", 0),
                   count = essl_test::env_count("GP_SHAPES_COUNT", 40),
                   max_failures = essl_test::env_count("GP_SHAPES_FAILURES", 5);
    for (const shape_case &c : CASES) {
        unsigned compiled = 0, failures = 0;
        for (unsigned seed = c.first_seed + first; seed < c.first_seed + first + count && failures < max_failures; ++seed) {
            std::mt19937 rng(seed);
            essl_random::shader_interface iface;
            const std::string src = essl_random::random_vertex_shader(rng, shape_options(c.wide, c.deep), &iface);
            const std::vector<named_values> sets = random_input_sets(rng, iface, VIEWPORT, 2);
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ":\n" + src + "inputs:\n" + list_inputs(sets));
            e2e_result r = compile_and_run(src, sets, c.opts);
            if (refused(r)) continue;
            if (!r.ok()) {
                ++failures;
                ADD_FAILURE() << r.message;
                continue;
            }
            ++compiled;
            drop_clamped_positions(&r);
            std::string why;
            if (!outputs_match(r, &why)) {
                ++failures;
                ADD_FAILURE() << why;
            }
        }
        // Some shaders do not fit a case's registers or program memory; most must.
        EXPECT_GE(compiled, count / 2) << c.name << ": too many shaders refused";
    }
}

}  // namespace
}  // namespace gp_test
