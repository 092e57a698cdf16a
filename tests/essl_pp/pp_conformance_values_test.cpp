// The public conformance cases that carry a values block, run with their
// computation in the fragment stage on the device model's pixel processor:
// inputs come in as varyings, uniforms as uniforms, and each output (a
// matrix column by column) is written to gl_FragColor and compared with the
// value the case expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/essl/conformance_values.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

using namespace conformance;

struct values_case {
    std::string id;
    std::vector<value_decl> values;
    std::string body;
    bool has_values = false, both = false, expect_fail = false, unsupported = false;
};

std::vector<values_case> read_file(const std::string &path, const std::string &file)
{
    std::vector<values_case> cases;
    std::ifstream in(path);
    std::string line;
    values_case cur;
    bool in_case = false, in_values = false, in_source = false;
    std::string source_kind, pending;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (in_source) {
            if (t == "\"\"") {
                in_source = false;
                continue;
            }
            if (source_kind == "both" || source_kind == "fragment") cur.body += line + "\n";
            continue;
        }
        if (!in_case) {
            if (t.compare(0, 5, "case ") == 0) {
                cur = values_case{};
                pending.clear();
                cur.id = file + ":" + trim(t.substr(5));
                in_case = true;
            }
            continue;
        }
        if (in_values) {
            // A declaration may end in a comment.
            t = trim(t.substr(0, t.find('#')));
            if (t == "}") {
                in_values = false;
            } else if (t != "{" && !t.empty()) {
                pending += " " + t;
                if (t.back() == ';') {
                    value_decl d;
                    if (parse_decl(pending, &d)) {
                        cur.values.push_back(d);
                    } else {
                        cur.unsupported = true;
                    }
                    pending.clear();
                }
            }
            continue;
        }
        if (t == "end") {
            cases.push_back(cur);
            in_case = false;
        } else if (t == "values") {
            in_values = true;
            cur.has_values = true;
        } else if (t.compare(0, 6, "expect") == 0) {
            cur.expect_fail = true;
        } else if (t.compare(0, 7, "require") == 0) {
            // The compiler takes the whole language, loops beyond the minimal
            // form included; any other requirement is not one this harness meets.
            if (trim(t.substr(7)) != "full_glsl_es_100_support") cur.unsupported = true;
        } else if (t == "both \"\"" || t == "fragment \"\"" || t == "vertex \"\"") {
            in_source = true;
            source_kind = t.substr(0, t.find(' '));
            if (source_kind == "both") cur.both = true;
        }
    }
    return cases;
}

std::string corpus_dir()
{
#ifdef VORA_TESTDATA_DIR
    const std::string dir = std::string(VORA_TESTDATA_DIR) + "/deqp-gles2-shaders";
    std::ifstream f(dir + "/conversions.test");
    if (f.good()) return dir;
#endif
    return "";
}

// The fragment source writing column `col` of output `out`.
std::string fragment_source(const values_case &c, const value_decl &out, int col)
{
    std::string decls, setup;
    for (const value_decl &d : c.values) {
        char base;
        int size, cols;
        type_shape(d.type, &base, &size, &cols);
        if (d.kind == "uniform") {
            decls += "uniform " + d.type + " " + d.name + ";\n";
        } else if (d.kind == "input") {
            if (base == 'f') {
                decls += "varying " + d.type + " " + d.name + ";\n";
            } else {
                decls += "varying " + std::string(float_type(size)) + " v_" + d.name + ";\n" + d.type + " " + d.name + ";\n";
                setup += d.name + " = " + d.type + "(v_" + d.name + ");\n";
            }
        } else {
            decls += d.type + " " + d.name + ";\n";
        }
    }
    char base;
    int size, cols;
    type_shape(out.type, &base, &size, &cols);
    std::string v = out.name + (cols > 1 ? "[" + std::to_string(col) + "]" : "");
    std::string pad;
    for (int i = size; i < 4; ++i) pad += ", 0.0";
    std::string output = "gl_FragColor = vec4(" + std::string(float_type(size)) + "(" + v + ")" + pad + ");\n";
    std::string s = c.body;
    replace_all(&s, "${DECLARATIONS}", decls);
    replace_all(&s, "${SETUP}", setup);
    replace_all(&s, "${OUTPUT}", output);
    replace_all(&s, "${POSITION_FRAG_COLOR}", "gl_FragColor");
    replace_all(&s, "${FRAG_COLOR}", "gl_FragColor");
    return s;
}

TEST(PpConformanceValues, FragmentStageCasesComputeTheirOutputs)
{
    const std::string dir = corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "conformance corpus not present";
    const char *files[] = {"constant_expressions", "conversions", "declarations", "fragdata", "functions",
                           "invalid_constant_expressions", "invalid_implicit_conversions", "invalid_texture_functions",
                           "keywords", "linkage", "loops", "misc", "preprocessor", "swizzles"};
    int total = 0, passed = 0, skipped = 0;
    std::map<std::string, int> causes;
    std::vector<std::string> failures, not_run;
    for (const char *file : files) {
        for (const values_case &c : read_file(dir + "/" + file + ".test", file)) {
            if (!c.has_values || c.expect_fail) continue;
            bool has_struct = false;
            for (const value_decl &d : c.values) has_struct |= d.sets.empty();
            if (!c.both || c.unsupported || has_struct) {
                ++skipped;
                not_run.push_back(c.id + ": " + (c.unsupported  ? "requires a feature or has a value this harness does not parse"
                                                 : has_struct ? "struct uniform"
                                                              : "separate vertex and fragment sources (test_essl_linkage runs them)"));
                continue;
            }
            ++total;
            std::string fail;
            for (const value_decl &out : c.values) {
                if (out.kind != "output" || !fail.empty()) continue;
                char base;
                int size, cols;
                type_shape(out.type, &base, &size, &cols);
                for (int col = 0; col < cols && fail.empty(); ++col) {
                    const std::string src = fragment_source(c, out, col);
                    for (size_t set = 0; set < out.sets.size() && fail.empty(); ++set) {
                        pp_e2e::inputs in;
                        for (const value_decl &d : c.values) {
                            if (d.kind == "output" || set >= d.sets.size()) continue;
                            char b;
                            int sz, cl;
                            type_shape(d.type, &b, &sz, &cl);
                            in[d.kind == "input" && b != 'f' ? "v_" + d.name : d.name] = d.sets[set];
                        }
                        pp_e2e::outcome r = pp_e2e::run_on_model(src, in);
                        if (!r.compiled) {
                            fail = "compile: " + r.log.substr(0, r.log.find('\n'));
                        } else if (!r.ran) {
                            fail = "model: " + r.run_error;
                        } else {
                            for (int i = 0; i < size; ++i) {
                                const float want = out.sets[set][static_cast<size_t>(col * size + i)];
                                if (close_enough(r.color[i], want, base)) continue;
                                std::ostringstream why;
                                why << "value set " << set << " " << out.name << " component " << col * size + i << ": "
                                    << r.color[i] << ", expected " << want;
                                fail = why.str();
                                break;
                            }
                        }
                    }
                }
            }
            if (fail.empty()) {
                ++passed;
            } else {
                failures.push_back(c.id + ": " + fail);
                causes[fail.substr(0, fail.find(':'))]++;
            }
        }
    }
    std::printf("PP conformance values: %d of %d fragment-stage cases pass (%.1f%%); %d cases not run here\n", passed,
                total, total != 0 ? 100.0 * passed / total : 0.0, skipped);
    for (const auto &kv : causes) std::printf("  %d failures: %s\n", kv.second, kv.first.c_str());
    for (const std::string &f : failures) std::printf("  %s\n", f.c_str());
    for (const std::string &f : not_run) std::printf("  not run: %s\n", f.c_str());
    EXPECT_GE(passed * 10, total * 9) << "fewer than 90% of the cases pass";
}

}  // namespace
