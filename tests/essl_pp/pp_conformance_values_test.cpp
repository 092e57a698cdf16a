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

#include "pp_end_to_end_support.h"

namespace {

struct value_decl {
    std::string kind, type, name;
    std::vector<std::vector<float>> sets;
};

struct values_case {
    std::string id;
    std::vector<value_decl> values;
    std::string body;
    bool has_values = false, both = false, expect_fail = false, unsupported = false;
};

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Basic type, vector size and column count of a values-block type.
bool type_shape(const std::string &t, char *base, int *size, int *cols)
{
    *cols = 1;
    if (t == "float" || t == "int" || t == "bool") {
        *base = t[0];
        *size = 1;
        return true;
    }
    if (t.size() == 4 && t.compare(0, 3, "vec") == 0) {
        *base = 'f';
        *size = t[3] - '0';
        return true;
    }
    if (t.size() == 5 && (t[0] == 'i' || t[0] == 'b') && t.compare(1, 3, "vec") == 0) {
        *base = t[0];
        *size = t[4] - '0';
        return true;
    }
    if (t.size() == 4 && t.compare(0, 3, "mat") == 0) {
        *base = 'f';
        *size = *cols = t[3] - '0';
        return true;
    }
    return false;
}

// One value ("1.0", "true", "vec3(1.0, 2.0, 3.0)", "mat2(1.0)") as its components.
bool parse_value(const std::string &text, int size, int cols, std::vector<float> *out)
{
    std::string s = trim(text);
    std::vector<float> args;
    size_t open = s.find('(');
    std::string inner = open == std::string::npos ? s : s.substr(open + 1, s.rfind(')') - open - 1);
    std::stringstream ss(inner);
    std::string tok;
    while (std::getline(ss, tok, ',')) {
        tok = trim(tok);
        if (tok == "true") {
            args.push_back(1.0f);
        } else if (tok == "false") {
            args.push_back(0.0f);
        } else {
            char *end = nullptr;
            float v = std::strtof(tok.c_str(), &end);
            if (end == tok.c_str()) return false;
            args.push_back(v);
        }
    }
    const int n = size * cols;
    if (static_cast<int>(args.size()) == n) {
        *out = args;
    } else if (args.size() == 1 && cols > 1) {
        out->assign(static_cast<size_t>(n), 0.0f);
        for (int c = 0; c < cols; ++c) (*out)[static_cast<size_t>(c * size + c)] = args[0];
    } else if (args.size() == 1) {
        out->assign(static_cast<size_t>(n), args[0]);
    } else {
        return false;
    }
    return true;
}

bool parse_decl(const std::string &line, value_decl *d)
{
    std::stringstream ss(line);
    std::vector<std::string> words;
    std::string w;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::stringstream head(line.substr(0, eq));
    while (head >> w) words.push_back(w);
    words.erase(std::remove_if(words.begin(), words.end(),
                               [](const std::string &x) { return x == "lowp" || x == "mediump" || x == "highp"; }),
                words.end());
    if (words.size() != 3) return false;
    d->kind = words[0];
    d->type = words[1];
    d->name = words[2];
    char base;
    int size, cols;
    if (!type_shape(d->type, &base, &size, &cols)) return false;
    std::string list = line.substr(eq + 1);
    size_t lb = list.find('['), rb = list.rfind(']');
    std::vector<std::string> items;
    if (lb != std::string::npos && rb != std::string::npos) {
        std::string inner = list.substr(lb + 1, rb - lb - 1);
        std::stringstream is(inner);
        std::string item;
        while (std::getline(is, item, '|')) items.push_back(item);
    } else {
        items.push_back(list.substr(0, list.find(';')));
    }
    for (const std::string &item : items) {
        std::vector<float> v;
        if (!parse_value(item, size, cols, &v)) return false;
        d->sets.push_back(v);
    }
    return true;
}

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
                cur.id = file + ":" + trim(t.substr(5));
                in_case = true;
            }
            continue;
        }
        if (in_values) {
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
            cur.unsupported = true;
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

const char *float_type(int size) { return size == 1 ? "float" : size == 2 ? "vec2" : size == 3 ? "vec3" : "vec4"; }

void replace_all(std::string *s, const std::string &from, const std::string &to)
{
    for (size_t p = s->find(from); p != std::string::npos; p = s->find(from, p + to.size())) s->replace(p, from.size(), to);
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

bool close_enough(float got, float want, char base)
{
    if (base != 'f') return std::fabs(got - want) < 0.5f;
    return std::fabs(got - want) <= 1e-3f * std::max(1.0f, std::fabs(want));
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
                                                              : "separate vertex and fragment sources"));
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
