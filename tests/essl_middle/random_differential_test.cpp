// Random differential check of the middle end: random shaders, lowered with no
// optimisation, give the same outputs on random inputs as after the lowering
// options, each middle-end pass in turn and the whole middle end, also with the
// optimisation switches off. Also the cost of the passes on long shaders.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/middle_support.h"
#include "tests/support/essl/random_shader.h"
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
#include "middle/remove_dead_code.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ESSL_RANDOM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ESSL_RANDOM_SANITIZED 1
#endif
#endif

using mid_test::lowered;
using mid_test::stage;

namespace {

typedef std::vector<std::vector<float>> run_result;  // one value per output, then the discard flag

struct input_set {
    std::vector<std::pair<std::string, std::vector<float>>> values;
};

std::vector<input_set> random_inputs(std::mt19937 &rng, const essl_random::shader_interface &iface, stage kind,
                                     unsigned count)
{
    std::vector<input_set> all;
    for (unsigned i = 0; i < count; ++i) {
        input_set in;
        for (const auto &v : iface.uniforms)
            in.values.push_back({v.name, essl_random::random_values(rng, essl_random::value_count(v))});
        for (const auto &v : iface.attributes)
            in.values.push_back({v.name, essl_random::random_values(rng, v.components)});
        if (kind == stage::fragment)
            for (const auto &v : iface.varyings)
                in.values.push_back({v.name, essl_random::random_values(rng, v.components)});
        all.push_back(in);
    }
    return all;
}

// Runs the entry point on one input set; false with `error` set when the
// interpreter could not.
bool run(lowered &l, const essl_random::shader_interface &iface, const input_set &in, run_result &out,
         std::string &error)
{
    lir_test::interpreter it(l.desc());
    for (const auto &v : in.values) it.set_input(v.first, v.second);
    if (!it.run_pilot_shaders(l.tu()) || !it.run(l.entry())) {
        error = it.error();
        return false;
    }
    out.clear();
    for (const auto &o : iface.outputs) {
        std::vector<float> got = it.output(o.name);
        if (got.empty() && o.name == "gl_FragColor") got = it.return_value();
        out.push_back(got);
    }
    // After a discard only the discard counts.
    if (it.discarded()) out.assign(1, {1.0f});
    else out.push_back({0.0f});
    return true;
}

bool same_value(float got, float want)
{
    if (got == want) return true;
    if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
    return std::fabs(got - want) <= 1e-3f * (1.0f + std::fabs(want));
}

std::string compare(const run_result &got, const run_result &want)
{
    if (got.size() != want.size()) return "different number of outputs (discard differs?)";
    for (size_t o = 0; o < got.size(); ++o) {
        if (got[o].size() != want[o].size())
            return "output " + std::to_string(o) + " has " + std::to_string(got[o].size()) + " components, not " +
                   std::to_string(want[o].size());
        for (size_t k = 0; k < got[o].size(); ++k)
            if (!same_value(got[o][k], want[o][k]))
                return "output " + std::to_string(o) + " component " + std::to_string(k) + ": " +
                       std::to_string(got[o][k]) + " vs " + std::to_string(want[o][k]);
    }
    return "";
}

// What the back ends run after the middle end.
bool back_end_cleanup(lowered &l)
{
    for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next) {
        if (!essl::_essl_optimise_constant_fold_nodes(l.pool(), f->sym, l.desc(), l.err())) return false;
        if (!essl::_essl_remove_dead_code(l.pool(), f->sym, l.ts())) return false;
    }
    return true;
}

struct verdict {
    bool ok = true;
    std::string what;
};

mid_test::lower_options options_for(stage kind, bool inline_functions, bool loop_entry)
{
    mid_test::lower_options o;
    o.inline_functions = inline_functions;
    o.loop_entry = loop_entry;
    // Moved into the entry's locals, the fragment colour would be visible only
    // as the entry's result.
    o.optimise_globals = kind == stage::vertex;
    o.vertex_output_rewrites = false;
    return o;
}

const int ALL_VARIANTS = -1;

// The whole check of one shader: the reference is lowering alone; then each
// variant of the lowering and the whole middle end after it, and for one
// variant (or all) each pass in turn, must give the same outputs for every
// input set.
verdict check_shader(const std::string &src, stage kind, const essl_random::shader_interface &iface,
                     const std::vector<input_set> &inputs, int each_pass_variant)
{
    verdict v;
    auto fail = [&](const std::string &what) {
        v.ok = false;
        v.what = what;
        return v;
    };
    lowered base(src, kind, options_for(kind, false, false));
    if (!base.front_end_ok()) return fail("front end refused the shader: " + base.log());
    if (!base.ok()) return fail("lowering failed: " + base.log());
    std::vector<run_result> want(inputs.size());
    std::string error;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!run(base, iface, inputs[i], want[i], error)) return fail("reference run: " + error);

    auto check = [&](lowered &l, const std::string &stage_name) -> bool {
        for (size_t i = 0; i < inputs.size(); ++i) {
            run_result got;
            if (!run(l, iface, inputs[i], got, error)) {
                fail(stage_name + ": interpreter: " + error);
                return false;
            }
            std::string diff = compare(got, want[i]);
            if (!diff.empty()) {
                fail(stage_name + ": input set " + std::to_string(i) + ": " + diff);
                return false;
            }
        }
        return true;
    };

    for (int variant = 0; variant < 4; ++variant) {
        bool inline_functions = (variant & 1) != 0, loop_entry = (variant & 2) != 0;
        std::string name = std::string("inline ") + (inline_functions ? "on" : "off") + ", loop entry " +
                           (loop_entry ? "on" : "off");
        {
            lowered whole(src, kind, options_for(kind, inline_functions, loop_entry));
            if (!whole.ok()) return fail(name + ": lowering failed: " + whole.log());
            if (!check(whole, name + ", lowering")) return v;
            if (!essl::_essl_middle_transform(whole.pool(), whole.err(), whole.ts(), whole.desc(), whole.options(),
                                              whole.tu()))
                return fail(name + ": middle end failed: " + whole.log());
            if (!back_end_cleanup(whole)) return fail(name + ": clean-up failed");
            if (!check(whole, name + ", whole middle end")) return v;
        }
        if (variant != each_pass_variant && each_pass_variant != ALL_VARIANTS) continue;
        lowered l(src, kind, options_for(kind, inline_functions, loop_entry));
        if (!l.ok()) return fail(name + ": lowering failed");
        essl::pass_run_context ctx = mid_test::pass_context(l);
        if (!essl::_essl_run_lir_tu_pass(&ctx, essl::_essl_optimise_constant_input_calculations, "pilot_shader"))
            return fail(name + ": pilot_shader failed");
        if (!check(l, name + ", pilot_shader")) return v;
        for (const mid_test::middle_pass &st : mid_test::middle_passes()) {
            if (!essl::_essl_run_lir_function_pass(&ctx, st.pass, st.name)) return fail(name + ": " + st.name + " failed");
            if (!check(l, name + ", after " + st.name)) return v;
        }
    }
    // The switches the variants above keep on: the loop-entry rewrite and
    // global-variable inlining off together, and then every switch off.
    for (bool all_off : {false, true}) {
        mid_test::lower_options o = options_for(kind, !all_off, false);
        o.optimise_globals = false;
        const std::string name = all_off ? "optimisations off" : "loop entry and globals off";
        lowered l(src, kind, o);
        if (!l.ok()) return fail(name + ": lowering failed: " + l.log());
        if (!check(l, name + ", lowering")) return v;
        l.options()->optimise_conditional_select = all_off ? 0 : 1;
        l.options()->optimise_store_load_forwarding = all_off ? 0 : 1;
        if (!essl::_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()))
            return fail(name + ": middle end failed: " + l.log());
        if (!back_end_cleanup(l)) return fail(name + ": clean-up failed");
        if (!check(l, name + ", whole middle end")) return v;
    }
    return v;
}

// Odd seeds: plain shaders; even seeds: every feature of the generator.
essl_random::options generator_options(unsigned seed)
{
    essl_random::options o;
    if (seed % 2 == 0) {
        o = essl_random::all_features();
        o.more_builtins = true;
    }
    o.discard = seed % 3 == 0;
    return o;
}

void check_seeds(unsigned first, unsigned count)
{
    unsigned failures = 0;
    for (unsigned seed = first; seed < first + count; ++seed) {
        for (stage kind : {stage::vertex, stage::fragment}) {
            std::mt19937 rng(seed);
            essl_random::shader_interface iface;
            essl_random::options o = generator_options(seed);
            std::string src = kind == stage::vertex ? essl_random::random_vertex_shader(rng, o, &iface)
                                                    : essl_random::random_fragment_shader(rng, o, &iface);
            std::vector<input_set> inputs = random_inputs(rng, iface, kind, 3);
            verdict v = check_shader(src, kind, iface, inputs, (int)(seed % 4));
            if (!v.ok) {
                ADD_FAILURE() << "seed " << seed << (kind == stage::vertex ? " vertex" : " fragment") << ": " << v.what
                              << "\n"
                              << src;
                if (++failures >= 5) return;
            }
        }
    }
}

unsigned env_count(const char *name, unsigned fallback)
{
    const char *s = std::getenv(name);
    return s != nullptr ? (unsigned)std::strtoul(s, nullptr, 10) : fallback;
}

}  // namespace

// The generator is deterministic: the same seed gives the same text.
TEST(RandomShader, SameSeedSameShader)
{
    essl_random::options o;
    std::mt19937 a(42), b(42);
    EXPECT_EQ(essl_random::random_fragment_shader(a, o), essl_random::random_fragment_shader(b, o));
    EXPECT_EQ(essl_random::random_vertex_shader(a, o), essl_random::random_vertex_shader(b, o));
}

// Set ESSL_RANDOM_FIRST / ESSL_RANDOM_COUNT to search more seeds locally. A
// sanitizer build runs some ten times slower and takes fewer seeds.
TEST(RandomDifferential, WholeMiddleEndAndEachPassKeepTheOutputs)
{
#ifdef ESSL_RANDOM_SANITIZED
    const unsigned seeds = 20;
#else
    const unsigned seeds = 200;
#endif
    check_seeds(env_count("ESSL_RANDOM_FIRST", 1), env_count("ESSL_RANDOM_COUNT", seeds));
}

namespace {

// Memory that one middle-end pass (or the pilot-shader pass when `pass` is
// null) takes beyond what the unit already holds, for a fragment shader with
// that body.
size_t pass_memory(const std::string &body, essl::lir_func_pass pass)
{
    std::string src = "precision highp float; uniform float u;\nvoid main() { float x = u;\n" + body +
                      "gl_FragColor = vec4(x); }\n";
    lowered l(src, stage::fragment, options_for(stage::fragment, false, false));
    EXPECT_TRUE(l.ok()) << l.log();
    if (!l.ok()) return 0;
    essl::pass_run_context ctx = mid_test::pass_context(l);
    essl::mempool_tracker *t = l.tracker();
    size_t start = t->size_allocated;
    t->peak_allocated = start;
    bool ok = pass == nullptr
                  ? essl::_essl_run_lir_tu_pass(&ctx, essl::_essl_optimise_constant_input_calculations, "pilot_shader")
                  : essl::_essl_run_lir_function_pass(&ctx, pass, "pass");
    EXPECT_TRUE(ok);
    return t->peak_allocated - start;
}

std::string repeated(const std::string &statement, unsigned n)
{
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += statement + "\n";
    return out;
}

}  // namespace

// A hostile shader costs memory linear in its size: twice the statements may
// take about twice the memory of a pass, not four times.
TEST(MiddleEndCost, PassesTakeMemoryLinearInTheShader)
{
    struct shape {
        const char *name;
        std::function<std::string(unsigned)> body;
        essl::lir_func_pass pass;  // null: the pilot-shader pass
    };
    const shape SHAPES[] = {
        // Every branch on a constant asked whether the exit stays reachable by
        // searching the whole graph with tables of its own.
        {"constant branches", [](unsigned n) { return repeated("if (true) { x += u; }", n); },
         essl::_essl_optimise_constant_fold_nodes_and_blocks},
        {"constant branches in a loop",
         [](unsigned n) { return "for (int i = 0; i < 2; i++) {\n" + repeated("if (true) { x += u; }", n) + "}\n"; },
         essl::_essl_optimise_constant_fold_nodes_and_blocks},
        // Each discard condition is a uniform calculation reaching back over all
        // the earlier ones, and was judged afresh, with new stacks, for each.
        {"uniform discard conditions", [](unsigned n) { return repeated("if (x > u) discard; x += u;", n); },
         nullptr},
        // Each store made a new array as large as the set of stores before it.
        {"stores to distinct elements",
         [](unsigned n) {
             std::string body = "float a[" + std::to_string(n) + "];\n";
             for (unsigned i = 0; i < n; ++i) body += "a[" + std::to_string(i) + "] = x * u;\n";
             return body + "x += a[int(u)];\n";
         },
         essl::_essl_forward_stores_to_loads_and_elide_stores},
    };
    for (const shape &s : SHAPES) {
        SCOPED_TRACE(s.name);
        size_t small = pass_memory(s.body(400), s.pass), large = pass_memory(s.body(800), s.pass);
        EXPECT_LT(large, 3 * small + 65536) << small << " bytes for 400 statements, " << large << " for 800";
    }
}
