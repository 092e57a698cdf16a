// The public conformance cases that carry a values block, run with their
// computation in the fragment stage on the device model's pixel processor:
// inputs come in as varyings, uniforms as uniforms, and each output (a
// matrix column by column) is written to gl_FragColor and compared with the
// value the case expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/essl/conformance_values.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

using namespace conformance;

// Runs one case; "" when every output of every value set matches.
std::string run_case(const shader_case &c)
{
    for (const value_decl &out : c.values) {
        if (out.kind != "output") continue;
        char base;
        int size, cols;
        type_shape(out.type, &base, &size, &cols);
        for (int col = 0; col < cols; ++col) {
            const std::string src = fragment_source(c, &out, col);
            for (size_t set = 0; set < value_set_count(c); ++set) {
                pp_e2e::inputs in;
                for (const value_decl &d : c.values) {
                    if (d.kind != "output") in[carrier(d, false)] = value_in_set(d, set);
                }
                const pp_e2e::outcome r = pp_e2e::run_on_model(src, in);
                if (!r.compiled) return "compile: " + error_lines(r.log);
                if (!r.ran) return "model: " + r.run_error;
                for (int i = 0; i < size; ++i) {
                    const float want = value_in_set(out, set)[static_cast<size_t>(col * size + i)];
                    if (!r.discarded && close_enough(r.color[i], want, base)) continue;
                    std::ostringstream why;
                    why << "value set " << set << " " << out.name << "[" << col * size + i << "]: model "
                        << (r.discarded ? "discarded" : std::to_string(r.color[i])) << ", expected " << want;
                    return why.str();
                }
            }
        }
    }
    return "";
}

TEST(PpConformanceValues, HarnessCasesRunOnTheModel)
{
    for (const shader_case &c : read_cases(k_harness_cases, "harness")) {
        EXPECT_EQ("", run_case(c)) << c.id;
    }
}

TEST(PpConformanceValues, FragmentStageCasesComputeTheirOutputs)
{
    const std::string dir = corpus_dir();
    if (case_files(dir).empty()) GTEST_SKIP() << "conformance corpus not present";
    unsigned run = 0;
    const std::vector<std::string> failures = run_stage_cases(dir, "PP conformance (fragment stage)", run_case, &run);
    EXPECT_TRUE(failures.empty()) << failures.size() << " cases do not give their expected values";
    EXPECT_GT(run, 0u);
}

}  // namespace
