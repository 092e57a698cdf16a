// The public conformance cases that carry a values block, with the computation
// in the vertex stage as the conformance suite generates it: inputs as
// attributes and uniforms, results passed on as varyings. Each case is compiled
// once and run on the GP model for every set of values; the model must give
// the expected values and those of the graph interpreter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/essl/conformance_values.h"
#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

using namespace conformance;

// Runs one case; "" when every output of every value set matches.
std::string run_case(const shader_case &c)
{
    // One map of inputs per value set; the position in this vector is also the index into the
    // model's results further down.
    std::vector<named_values> sets;
    for (size_t i = 0; i < value_set_count(c); ++i) {
        // These three inputs are not taken from the case's values block, so they are supplied here
        // with the same numbers for every set.
        named_values in = {{"gl_vora_ViewportTransform", {1, 1, 1, 0, 0, 0, 0, 0}},
                           {"gl_vora_PointSizeParameters", {1, 64, 0, 0}},
                           {"dEQP_Position", {0, 0, 0, 1}}};
        for (const value_decl &v : c.values) {
            // Outputs are left out because they are what the run has to produce. The carrier name
            // is the key for inputs here and for results below, so both calls must pass the same
            // flag.
            if (v.kind != "output") in[carrier(v, true)] = value_in_set(v, i);
        }
        sets.push_back(in);
    }
    const e2e_result r = compile_and_run(vertex_source(c), sets);
    // Any stage short of done ends the case, and the prefix tells which one stopped it. Compiler
    // logs are cut down to their error lines; interpreter and model messages are kept whole.
    switch (r.reached) {
    case e2e_result::stage::front_end:
    case e2e_result::stage::middle: return "compile: " + error_lines(r.message);
    case e2e_result::stage::oracle: return "interpreter: " + r.message;
    case e2e_result::stage::back_end: return "back end: " + error_lines(r.message);
    case e2e_result::stage::model: return "model: " + r.message;
    case e2e_result::stage::done: break;
    }
    std::string why;
    // The interpreter is compared first, so a later "value set" message means that model and
    // interpreter agreed with each other but not with the numbers of the case.
    if (!outputs_match(r, &why)) return "differs from the interpreter: " + why;
    for (size_t i = 0; i < sets.size(); ++i) {
        for (const value_decl &v : c.values) {
            if (v.kind != "output") continue;
            char base;
            int size, cols;
            // Only the base type is used afterwards: it selects the comparison rule in
            // close_enough.
            type_shape(v.type, &base, &size, &cols);
            const std::vector<float> &want = value_in_set(v, i);
            const std::vector<float> &got = r.model[i].at(carrier(v, true));
            // The expected values set the length: surplus components of the result are ignored,
            // while a missing one counts as a mismatch and is printed as "-". Only the first
            // mismatch is reported.
            for (size_t k = 0; k < want.size(); ++k) {
                if (k < got.size() && close_enough(got[k], want[k], base)) continue;
                return "value set " + std::to_string(i) + " " + v.name + "[" + std::to_string(k) + "]: model " +
                       (k < got.size() ? std::to_string(got[k]) : "-") + ", expected " + std::to_string(want[k]);
            }
        }
    }
    return "";
}

// The result points into the vector passed in, so that vector must outlive it; an unknown id gives
// null, which callers assert against before use.
const shader_case *find_case(const std::vector<shader_case> &cases, const std::string &id)
{
    for (const shader_case &c : cases) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

TEST(ConformanceReader, ReadsValuesBlocksOnOneOrMoreLines)
{
    const std::vector<shader_case> cases = read_cases(k_harness_cases, "harness");
    ASSERT_EQ(5u, cases.size());
    const shader_case *one = find_case(cases, "harness:one_line_values");
    ASSERT_NE(nullptr, one);
    EXPECT_TRUE(one->has_values);
    EXPECT_TRUE(one->both);
    ASSERT_EQ(1u, one->values.size());
    EXPECT_EQ("output", one->values[0].kind);
    EXPECT_EQ("out0", one->values[0].name);
    // The outer list holds the value sets and the inner one the components, so this is one set of
    // one float.
    EXPECT_EQ((std::vector<std::vector<float>>{{1.123f}}), one->values[0].sets);
    EXPECT_NE(std::string::npos, one->fragment.find("out0 = 1.123;"));

    // A declaration spread over lines, and a comment after one.
    const shader_case *multi = find_case(cases, "harness:expect_pass");
    ASSERT_NE(nullptr, multi);
    ASSERT_EQ(2u, multi->values.size());
    // Two sets of one component each. The sets pair up by position across declarations: 1.0 goes
    // with 2.0, and -2.5 with -5.0.
    EXPECT_EQ((std::vector<std::vector<float>>{{1.0f}, {-2.5f}}), multi->values[0].sets);
    EXPECT_EQ((std::vector<std::vector<float>>{{2.0f}, {-5.0f}}), multi->values[1].sets);
    EXPECT_TRUE(multi->unparsed.empty());

    const shader_case *three = find_case(cases, "harness:outputs_without_setup");
    ASSERT_NE(nullptr, three);
    EXPECT_EQ(3u, three->values.size());
}

// The empty row stands for a case with no expect line at all, which has to count as one that must
// pass.
TEST(ConformanceReader, OnlyFailureExpectationsMarkACaseAsFailing)
{
    const struct {
        const char *line;
        bool must_pass;
    } rows[] = {
        {"", true},
        {"expect pass", true},
        {"expect build_successful", true},
        {"expect compile_fail", false},
        {"expect link_fail", false},
    };
    for (const auto &row : rows) {
        const std::string text = std::string("case c\n") + row.line + "\nvalues { output float out0 = 1.0; }\nend\n";
        const std::vector<shader_case> cases = read_cases(text, "f");
        ASSERT_EQ(1u, cases.size()) << row.line;
        EXPECT_EQ(row.must_pass, cases[0].must_pass()) << row.line;
    }
}

TEST(ConformanceReader, ErrorLinesLeaveOutWarningsAndNotes)
{
    // The two lines to keep carry a code after the position; the note has an empty field there and
    // the warning has the word itself. Kept lines are joined with " / ".
    const std::string log = "0:3: Warning: precision of 'x' is lowered\n"
                            "0:4: : a note\n"
                            "0:5: S0024: Redeclared identifier 'uni0'\n"
                            "0:9: L0002: Undeclared variable 'out0'\n";
    EXPECT_EQ("0:5: S0024: Redeclared identifier 'uni0' / 0:9: L0002: Undeclared variable 'out0'", error_lines(log));
    // A message without a position is kept too, losing only its line end.
    EXPECT_EQ("model refused word 3", error_lines("model refused word 3\n"));
}

// The suite's rule for float outputs: |got - want| <= 0.05 * |want| + 0.05.
TEST(ConformanceReader, FloatOutputsCompareByTheSuitesRule)
{
    // For 100 the limit is 0.05 * 100 + 0.05 = 5.05, so 104 matches and -106 against -100 does
    // not. At 0 only the absolute 0.05 remains, which still admits 0.04.
    const struct {
        float got, want;
        char base;
        bool match;
    } rows[] = {
        {2.194286f, 2.19f, 'f', true}, {1.0f, 1.2f, 'f', false},  {104.0f, 100.0f, 'f', true},
        {-106.0f, -100.0f, 'f', false}, {0.04f, 0.0f, 'f', true},   {3.0f, 3.0f, 'i', true},
        {3.6f, 3.0f, 'i', false},       {1.0f, 0.0f, 'b', false},
    };
    for (const auto &row : rows) EXPECT_EQ(row.match, close_enough(row.got, row.want, row.base)) << row.got << " " << row.want;
}

TEST(GpConformance, HarnessCasesRunOnTheModel)
{
    for (const shader_case &c : read_cases(k_harness_cases, "harness")) {
        EXPECT_TRUE(c.must_pass()) << c.id;
        // Comparing with the empty string puts the reason returned by run_case into the failure
        // output.
        EXPECT_EQ("", run_case(c)) << c.id << "\n" << vertex_source(c);
    }
}

TEST(GpConformance, VertexStageCasesRunOnTheModel)
{
    const std::string dir = corpus_dir();
    // Without a corpus the test is skipped instead of failing; once there are case files, the last
    // check requires that at least one case really ran.
    if (case_files(dir).empty()) GTEST_SKIP() << "no conformance corpus";
    unsigned run = 0;
    const std::vector<std::string> failures = run_stage_cases(dir, "GP conformance (vertex stage)", run_case, &run);
    EXPECT_TRUE(failures.empty()) << failures.size() << " cases do not give their expected values";
    EXPECT_GT(run, 0u);
}

}  // namespace
}  // namespace gp_test
