// Reading the public conformance cases (their expectations, values blocks and
// stage sources) and building the pieces of source that the cases leave open,
// as the conformance suite fills them.
#ifndef ESSL_TEST_CONFORMANCE_VALUES_H
#define ESSL_TEST_CONFORMANCE_VALUES_H

#include <cstddef>
#include <string>
#include <vector>

namespace conformance {

// One line of a values block: "input vec2 in0 = [ vec2(1.0, 2.0) | ... ];".
struct value_decl {
    std::string kind, type, name;
    std::vector<std::vector<float>> sets;  // one per value set, components in declaration order
};

// One case of a case file.
struct shader_case {
    std::string id;      // "file:name"
    std::string expect;  // the word of its expect line, "" without one
    std::vector<std::string> requirements;
    bool has_values = false;
    std::vector<value_decl> values;
    std::string unparsed;  // the first value declaration that could not be read
    bool both = false;     // one body, tried as each stage
    std::string vertex, fragment;  // the bodies (both: the one body in each)

    // Whether the case must compile, link and, with values, compute them.
    bool must_pass() const { return expect.empty() || expect == "pass" || expect == "build_successful"; }
};

// The cases of the text of one case file; `file` prefixes their ids.
std::vector<shader_case> read_cases(const std::string &text, const std::string &file);
// The cases of `dir`/`file`.test; none when the file cannot be read.
std::vector<shader_case> read_case_file(const std::string &dir, const std::string &file);
// The case files in `dir`, names without ".test", in name order; none when
// the directory is not there.
std::vector<std::string> case_files(const std::string &dir);

// The directory of the corpus (test programs define VORA_TESTDATA_DIR).
#ifdef VORA_TESTDATA_DIR
inline std::string corpus_dir() { return std::string(VORA_TESTDATA_DIR) + "/deqp-gles2-shaders"; }
#endif

std::string trim(const std::string &s);
// Basic type ('f', 'i' or 'b'), vector size and column count of a values-block type.
bool type_shape(const std::string &t, char *base, int *size, int *cols);
// One value ("1.0", "true", "vec3(1.0, 2.0, 3.0)", "mat2(1.0)") as its components.
bool parse_value(const std::string &text, int size, int cols, std::vector<float> *out);
// One complete declaration of a values block, precision qualifiers allowed.
bool parse_decl(const std::string &line, value_decl *d);
const char *float_type(int size);
void replace_all(std::string *s, const std::string &from, const std::string &to);

// The name under which a value reaches or leaves the shader: uniforms and
// float-based values go as they are, integer and boolean inputs as a float attribute "a_<name>"
// (vertex) or varying "v_<name>" (fragment), outputs as a float varying "v_<name>".
std::string carrier(const value_decl &d, bool vertex);
// Whether the source declares `name` as a uniform itself.
bool declares_uniform(const std::string &source, const std::string &name);
// The vertex stage of a case with one body: inputs as attributes, uniforms as
// uniforms, outputs as varyings, plus the position attribute "dEQP_Position".
std::string vertex_source(const shader_case &c);
// The fragment stage of a case with one body: inputs as varyings, uniforms as
// uniforms, column `col` of output `out` written to gl_FragColor (padded with
// zeros), or only the case's own colour when `out` is null.
std::string fragment_source(const shader_case &c, const value_decl *out, int col);

// The number of value sets of a case (a value with one set holds for all),
// and value `d` in set `i`.
size_t value_set_count(const shader_case &c);
const std::vector<float> &value_in_set(const value_decl &d, size_t i);
// Why the single-stage harnesses do not run a case with values, or "" when they run it.
std::string reason_not_run(const shader_case &c);

// The error lines of a compiler log: warnings and notes left out.
std::string error_lines(const std::string &log);
// Whether a value read back matches the expected one.
bool close_enough(float got, float want, char base);

// Small cases in the corpus's format, each with something the harnesses must
// read or fill right; the stage tests run them all.
extern const char k_harness_cases[];

// Cases whose expectation the compiler's design does not meet, with the reason; each must still
// fail, so that its entry goes when the behaviour changes.
struct known_failure {
    const char *id;
    const char *outcome;  // a part of the failure text the case gives
    const char *why;
};
// The single-stage harnesses' entry for case `id`, or null.
const known_failure *single_stage_known_failure(const std::string &id);

// Runs every case with values of the corpus in `dir` that a single-stage harness runs, through
// `run_case` ("" when the case gives its values); prints the counts, failures, known failures and
// skips under `title`. Returns the failures; `run` counts the cases run.
std::vector<std::string> run_stage_cases(const std::string &dir, const char *title,
                                         std::string (*run_case)(const shader_case &c), unsigned *run);

}  // namespace conformance

#endif
