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

// Cases whose expectation the compiler's design does not meet, with the
// reason; each must still fail, so that its entry goes when the behaviour changes.
struct known_failure {
    const char *id;
    const char *outcome;  // a part of the failure text the case gives
    const char *why;
};
const known_failure k_known_failures[] = {
    {"preprocessor:identifier_with_double_underscore", "Macro name '__VALUE__' reserved",
     "#define refuses a macro name that contains two underscores in a row as reserved"},
    {"preprocessor:line_2", "out0[3]: model 11",
     "__LINE__ in a macro argument gives the line of the scanner's position when the argument is expanded, which "
     "is after the token that ends the argument: the argument on line 10 ends at the ')' on line 11 and gives 11"},
};

const known_failure *known_failure_of(const std::string &id)
{
    for (const known_failure &k : k_known_failures) {
        if (id == k.id) return &k;
    }
    return nullptr;
}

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
    unsigned found = 0, run = 0, passed = 0;
    std::vector<std::string> failures, known, not_run;
    for (const std::string &file : case_files(dir)) {
        for (const shader_case &c : read_case_file(dir, file)) {
            if (!c.has_values) continue;
            ++found;
            const std::string skip = reason_not_run(c);
            if (!skip.empty()) {
                not_run.push_back(c.id + ": " + skip);
                continue;
            }
            ++run;
            const std::string fail = run_case(c);
            const known_failure *k = known_failure_of(c.id);
            if (k != nullptr) {
                if (fail.find(k->outcome) == std::string::npos) {
                    failures.push_back(c.id + ": no longer fails as listed (gives \"" + fail + "\")");
                } else {
                    known.push_back(c.id + ": " + fail + ": " + k->why);
                }
            } else if (fail.empty()) {
                ++passed;
            } else {
                failures.push_back(c.id + ": " + fail);
            }
        }
    }
    std::printf("PP conformance (fragment stage): %u cases with values found, %u run, %u passed, %zu known failures, "
                "%zu skipped\n",
                found, run, passed, known.size(), not_run.size());
    for (const std::string &f : failures) std::printf("  failed: %s\n", f.c_str());
    for (const std::string &f : known) std::printf("  known failure: %s\n", f.c_str());
    for (const std::string &f : not_run) std::printf("  skipped: %s\n", f.c_str());
    EXPECT_TRUE(failures.empty()) << failures.size() << " cases do not give their expected values";
    EXPECT_GT(run, 0u);
}

}  // namespace
