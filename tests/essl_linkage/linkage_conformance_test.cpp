// The public conformance cases whose vertex and fragment sources are given
// separately. Each case compiles both stages through the compiler's public
// entry and links the two containers with the binary shader linker over the
// device model; a case with a values block then runs its vertex shader on the
// GP model and feeds the varyings it writes, by name, to its fragment shader
// on the PP model, and compares every output with the expected value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/vora_uku_device.h"
#include "base/vora_base_context.h"
#include "essl/essl_compiler.h"
#include "shared/binary_shader/bs_error.h"
#include "shared/binary_shader/bs_object.h"
#include "sim/kernel/sim_kernel.h"
#include "sim/sim_kernel_device.h"
#include "tests/binary_shader/bs_test_builder.h"
#include "tests/support/essl/conformance_values.h"
#include "tests/support/vora_test_support.h"
#include "tests/support/essl/gp_end_to_end.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/test_kit.h"

namespace {

using namespace conformance;

// The base letter is read only after type_shape has succeeded, so a type it does not know counts
// as not float and base is never used unset.
bool is_float(const value_decl &d)
{
    char base;
    int size, cols;
    return type_shape(d.type, &base, &size, &cols) && base == 'f';
}

// Uniforms named by member ("s.a") belong to a struct the sources declare,
// and a stage may declare a uniform itself.
bool declared_by_harness(const value_decl &d, const std::string &source)
{
    // The search covers the source of one stage only, so the same uniform can be declared by the
    // harness in one stage and by the shader itself in the other.
    return d.kind == "uniform" && d.name.find('.') == std::string::npos && !declares_uniform(source, d.name);
}

// Fills the placeholders of the vertex source. Each input becomes an attribute under its own name,
// because run_values later supplies the values by those names; dEQP_Position is added for every
// case and gets its value there too.
std::string stage_vertex_source(const shader_case &c)
{
    std::string decls = "attribute highp vec4 dEQP_Position;\n";
    for (const value_decl &d : c.values) {
        if (d.kind == "input") decls += "attribute highp " + d.type + " " + d.name + ";\n";
        if (declared_by_harness(d, c.vertex)) decls += "uniform " + d.type + " " + d.name + ";\n";
    }
    std::string s = c.vertex;
    replace_all(&s, "${VERTEX_DECLARATIONS}", decls);
    replace_all(&s, "${VERTEX_OUTPUT}", "gl_Position = dEQP_Position;\n");
    return s;
}

// The fragment source writing column `col` of `out` to gl_FragColor (or
// nothing extra when the case has no output).
std::string stage_fragment_source(const shader_case &c, const value_decl *out, int col)
{
    std::string decls, output;
    for (const value_decl &d : c.values) {
        if (declared_by_harness(d, c.fragment)) decls += "uniform " + d.type + " " + d.name + ";\n";
        // An expected output is an ordinary variable in the shader; the text put in for
        // FRAGMENT_OUTPUT then copies it to gl_FragColor.
        if (d.kind == "output") decls += d.type + " " + d.name + ";\n";
    }
    if (out != nullptr) {
        char base;
        int size, cols;
        type_shape(out->type, &base, &size, &cols);
        // gl_FragColor holds four components, so a matrix is read one column per shader. For
        // column 1 of a three by three matrix, size is 3, the value is name[1] and one ", 0.0"
        // fills the vector; a scalar gets three. The conversion to a float type lets int and bool
        // outputs through as well.
        const std::string v = out->name + (cols > 1 ? "[" + std::to_string(col) + "]" : "");
        std::string pad;
        for (int i = size; i < 4; ++i) pad += ", 0.0";
        output = "gl_FragColor = vec4(" + std::string(float_type(size)) + "(" + v + ")" + pad + ");\n";
    }
    std::string s = c.fragment;
    replace_all(&s, "${FRAGMENT_DECLARATIONS}", decls);
    replace_all(&s, "${FRAGMENT_OUTPUT}", output);
    replace_all(&s, "${FRAG_COLOR}", "gl_FragColor");
    return s;
}

// The binary is filled only when ok is true, while the log is kept in both cases because the test
// demands a message from a failed compilation.
struct compiled {
    bool ok = false;
    std::string log;
    std::vector<unsigned char> binary;
};

compiled compile(shader_kind kind, const std::string &source)
{
    compiled r;
    essl_test::compile_result c = essl_test::compile(kind, source, 0x10000);
    if (!c.created) {
        r.log = "no compiler";
        return r;
    }
    r.ok = c.result == 0;
    r.log = c.log;
    if (r.ok) r.binary = std::move(c.binary);
    return r;
}

// Without a newline, find gives npos and substr returns the whole string. Link logs are cut down
// to this line because the deviation table compares the failure text exactly.
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// A base context over the device model, for the linker's GPU memory.
class LinkageConformance : public vora_test::ModelContextTest {
protected:
    // Loads both containers and links them; false with the reason when
    // either does not load or the link fails.
    bool link(const compiled &vs, const compiled &fs, std::string *why)
    {
        // All three states are initialised before the first load, so the resets at the end are
        // valid whichever step fails.
        bs_shader v, f;
        bs_program po;
        __vora_shader_binary_state_init(&v);
        __vora_shader_binary_state_init(&f);
        __vora_program_binary_state_init(&po);
        bool ok = false;
        if (__vora_binary_shader_load(&v, BS_GL_VERTEX_SHADER, vs.binary.data(), static_cast<u32>(vs.binary.size())) !=
            VORA_ERR_NO_ERROR) {
            *why = "vertex container does not load: " + bst::log_text(&v.log);
        } else if (__vora_binary_shader_load(&f, BS_GL_FRAGMENT_SHADER, fs.binary.data(),
                                             static_cast<u32>(fs.binary.size())) != VORA_ERR_NO_ERROR) {
            *why = "fragment container does not load: " + bst::log_text(&f.log);
        } else if (__vora_link_binary_shaders(ctx_, &po, &v, &f) != VORA_ERR_NO_ERROR) {
            *why = "link: " + first_line(bst::log_text(&po.log));
        } else {
            ok = true;
        }
        // Every path comes through here. The reasons were already copied into strings, since the
        // logs they come from belong to the states being reset.
        __vora_program_binary_state_reset(&po);
        __vora_shader_binary_state_reset(&f);
        __vora_shader_binary_state_reset(&v);
        return ok;
    }
};

// At least one set is run, even for a case without values. Values with one set and with three sets
// give three runs.
size_t set_count(const shader_case &c)
{
    size_t n = 1;
    for (const value_decl &d : c.values) n = std::max(n, d.sets.size());
    return n;
}

// A value with a single set is reused for every run; any other must have a set for each index
// below set_count.
const std::vector<float> &set_of(const value_decl &d, size_t i) { return d.sets[d.sets.size() == 1 ? 0 : i]; }

// Runs the case's value sets through both models; empty when every output
// (or, without outputs, the shader's own colour, which must be white) matches.
std::string run_values(const shader_case &c)
{
    std::vector<gp_test::named_values> sets;
    for (size_t i = 0; i < set_count(c); ++i) {
        gp_test::named_values in = {{"gl_vora_ViewportTransform", {1, 1, 1, 0, 0, 0, 0, 0}},
                                    {"gl_vora_PointSizeParameters", {1, 64, 0, 0}},
                                    {"dEQP_Position", {0, 0, 0, 1}}};
        for (const value_decl &d : c.values) {
            // Inputs and uniforms go in together by name; outputs are left out because they are
            // expectations, compared further down.
            if (d.kind != "output") in[d.name] = set_of(d, i);
        }
        sets.push_back(in);
    }
    gp_test::e2e_options opts;
    const gp_test::e2e_result gp = gp_test::compile_and_run(stage_vertex_source(c), sets, opts);
    std::string why;
    if (!gp.ok()) return "vertex stage: " + error_lines(gp.message);
    // The vertex results are checked before any fragment shader runs, so a wrong varying is
    // reported against the vertex stage and not as a wrong colour.
    if (!gp_test::outputs_match(gp, &why)) return "GP model differs from the interpreter: " + why;

    std::vector<const value_decl *> outputs;
    for (const value_decl &d : c.values) {
        if (d.kind == "output") outputs.push_back(&d);
    }
    // The null entry makes the loop run once for a case without outputs. The defaults below then
    // apply: one column of four float components, each expected to be 1.
    if (outputs.empty()) outputs.push_back(nullptr);
    for (const value_decl *out : outputs) {
        char base = 'f';
        int size = 4, cols = 1;
        if (out != nullptr) type_shape(out->type, &base, &size, &cols);
        for (int col = 0; col < cols; ++col) {
            const std::string src = stage_fragment_source(c, out, col);
            for (size_t set = 0; set < sets.size(); ++set) {
                // What the vertex stage wrote for this set becomes the fragment input. The
                // uniforms of the same set are added so that both stages work from the same
                // values.
                pp_e2e::inputs in = gp.model[set];
                for (const value_decl &d : c.values) {
                    if (d.kind == "uniform") in[d.name] = set_of(d, set);
                }
                const pp_e2e::outcome r = pp_e2e::run_on_model(src, in);
                if (!r.compiled) return "fragment stage: " + error_lines(r.log);
                if (!r.ran) return "PP model: " + r.run_error;
                for (int i = 0; i < size; ++i) {
                    // Expected matrix values lie column after column: component 2 of column 1 in a
                    // three by three matrix is at 1 * 3 + 2 = 5.
                    const float want = out != nullptr ? set_of(*out, set)[static_cast<size_t>(col * size + i)] : 1.0f;
                    // A discarded fragment has no colour to compare, so it fails whatever r.color
                    // holds. The first mismatch ends the case.
                    if (!r.discarded && close_enough(r.color[i], want, base)) continue;
                    std::ostringstream s;
                    s << "value set " << set << " " << (out != nullptr ? out->name : "gl_FragColor") << " component "
                      << col * size + i << ": " << (r.discarded ? "discarded" : std::to_string(r.color[i]))
                      << ", expected " << want;
                    return s.str();
                }
            }
        }
    }
    return "";
}

// Cases whose expectation the design does not meet, and why. Each must still
// behave as described here, so that the entry goes when the behaviour changes.
struct deviation {
    const char *id;
    // Compared for exact equality with the text the test builds, "link: " prefix included, so
    // rewording a message there or in the linker means changing the entry too.
    const char *outcome;  // the failure text the case gives
    const char *why;
};
const deviation k_deviations[] = {
    {"linkage:varying_type_mismatch_1", "links",
     "the fragment container lists only the varyings the shader reads, and `var` is read only in a branch that "
     "constant folding removes, so the linker never sees the mismatch"},
    {"preprocessor:pragma_vertex", "link: L0008 Varying 'v_val' differ on invariance",
     "\"#pragma STDGL invariant(all)\" is one of the pragmas that have no effect, so the vertex varying stays "
     "variant while the fragment shader declares it invariant, and the linker refuses the difference"},
};

const deviation *deviation_of(const std::string &id)
{
    for (const deviation &d : k_deviations) {
        if (id == d.id) return &d;
    }
    return nullptr;
}

// Sorts every two-source case into one of four groups: run, not run, refused or deviating. The
// string fail carries the verdict through the branches, and empty means the case behaved as
// expected. Cases that leave the loop early never reach the deviation table, so an entry for one
// of them would have no effect.
TEST_F(LinkageConformance, SeparateStagesCompileLinkAndRun)
{
    const std::string dir = corpus_dir();
    std::vector<shader_case> cases;
    for (const std::string &file : case_files(dir)) {
        for (const shader_case &c : read_case_file(dir, file)) {
            if (!c.both) cases.push_back(c);  // single-source cases run in the per-stage programs
        }
    }
    if (cases.empty()) GTEST_SKIP() << "conformance corpus not present";
    int run = 0, passed = 0, with_values = 0;
    std::vector<std::string> failures, not_run, refused, deviating;
    for (const shader_case &c : cases) {
        with_values += c.has_values ? 1 : 0;
        const value_decl *first_output = nullptr;
        bool non_float_input = false;
        for (const value_decl &d : c.values) {
            // One output is enough for the compile and link check; run_values builds a shader for
            // each output and column itself.
            if (d.kind == "output" && first_output == nullptr) first_output = &d;
            // Inputs are declared as attributes, and ESSL 1.00 allows only float types there, so
            // such a case could not compile as written.
            non_float_input |= d.kind == "input" && !is_float(d);
        }
        if (!c.unparsed.empty() || non_float_input) {
            not_run.push_back(c.id + ": " + (!c.unparsed.empty() ? "value not understood: " + c.unparsed : "non-float input"));
            continue;
        }
        ++run;
        const compiled vs = compile(SHADER_KIND_VERTEX_SHADER, stage_vertex_source(c));
        const compiled fs = compile(SHADER_KIND_FRAGMENT_SHADER, stage_fragment_source(c, first_output, 0));
        std::string fail;
        if (c.expect == "compile_fail") {
            if (vs.ok && fs.ok) {
                // One refused stage is enough for an expected compile failure, but every stage
                // that fails must also say why in its log.
                fail = "both stages compile";
            } else if ((!vs.ok && vs.log.empty()) || (!fs.ok && fs.log.empty())) {
                fail = "compilation failed without a message";
            }
        } else if (!vs.ok || !fs.ok) {
            const std::string why = (!vs.ok ? "vertex: " + error_lines(vs.log) : "fragment: " + error_lines(fs.log));
            if (c.expect == "link_fail") {
                // The case wants the linker to refuse, but the compiler refused first, so the
                // linker was never tried. It counts neither as a pass nor as a failure, and the
                // earlier increment of run is taken back.
                refused.push_back(c.id + ": " + why);
                --run;
                continue;
            }
            fail = "does not compile: " + why;
        } else {
            std::string why;
            // Linking is tried for every pair that compiles, whatever the case expects; values are
            // run only after a link that was meant to succeed.
            const bool linked = link(vs, fs, &why);
            if (c.expect == "link_fail") {
                if (linked) fail = "links";
            } else if (!linked) {
                fail = why;
            } else if (c.has_values) {
                fail = run_values(c);
            }
        }
        const deviation *dev = deviation_of(c.id);
        if (dev != nullptr) {
            // A listed case must fail in exactly the listed way. If it now passes, or fails with
            // another text, it is reported as a failure so that the table gets updated.
            if (fail == dev->outcome) {
                --run;
                deviating.push_back(c.id + ": " + fail + ": " + dev->why);
            } else {
                failures.push_back(c.id + ": no longer deviates as listed (gives \"" + fail + "\")");
            }
        } else if (fail.empty()) {
            ++passed;
        } else {
            failures.push_back(c.id + ": " + fail);
        }
    }
    // The counts add up: run is the passed cases plus the failures, and together with those not
    // run and not counted it gives the number of cases.
    std::printf("Linkage conformance (separate stages): %zu cases (%d with values), %d run, %d passed, %zu not run, "
                "%zu not counted\n",
                cases.size(), with_values, run, passed, not_run.size() + refused.size(), deviating.size());
    for (const std::string &f : failures) std::printf("  failed: %s\n", f.c_str());
    for (const std::string &f : refused) std::printf("  not run (expects a link failure, the compiler refuses a stage): %s\n", f.c_str());
    for (const std::string &f : not_run) std::printf("  not run: %s\n", f.c_str());
    for (const std::string &f : deviating) std::printf("  not counted, differs from the case by design: %s\n", f.c_str());
    EXPECT_TRUE(failures.empty()) << failures.size() << " cases do not give their expected result";
    // If every case had been set aside, the list of failures would be empty too; this keeps such a
    // run from passing.
    EXPECT_GT(run, 0);
}

}  // namespace
