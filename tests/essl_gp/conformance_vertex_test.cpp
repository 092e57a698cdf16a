// The public conformance cases that carry a values block, with the computation
// in the vertex stage as the conformance suite generates it: inputs as
// attributes and uniforms, results passed on as varyings. Each case is compiled
// once and run on the GP model for every row of values; the model must give
// the expected values and those of the graph interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

struct value_decl {
    std::string kind;  // input, output, uniform
    std::string type;
    std::string name;
    std::vector<std::vector<float>> rows;
};

struct conformance_case {
    std::string id;
    bool expect_fail = false;
    bool has_values = false;
    std::vector<value_decl> values;
    std::string both;  // the body tried as each stage, empty when the case has separate stages
};

std::vector<float> parse_cell(const std::string &raw)
{
    static const std::regex constructor(R"([A-Za-z_]\w*\()");
    static const std::regex token(R"(true|false|[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
    const std::string cell = std::regex_replace(raw, constructor, "(");
    std::vector<float> out;
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), token); it != std::sregex_iterator(); ++it) {
        const std::string t = it->str();
        out.push_back(t == "true" ? 1.0f : t == "false" ? 0.0f : std::stof(t));
    }
    return out;
}

unsigned components(const std::string &type)
{
    if (type == "float" || type == "int" || type == "bool") return 1;
    const char last = type.back();
    if (type.compare(0, 3, "mat") == 0) return static_cast<unsigned>((last - '0') * (last - '0'));
    if (last >= '2' && last <= '4') return static_cast<unsigned>(last - '0');
    return 0;
}

// A cell with fewer values than the type has components: a scalar repeated,
// or for a matrix the diagonal.
std::vector<float> widen(const std::string &type, std::vector<float> v)
{
    const unsigned n = components(type);
    if (v.size() != 1 || n <= 1) return v;
    if (type.compare(0, 3, "mat") == 0) {
        const unsigned dim = static_cast<unsigned>(type.back() - '0');
        std::vector<float> m(n, 0.0f);
        for (unsigned i = 0; i < dim; ++i) m[i * dim + i] = v[0];
        return m;
    }
    return std::vector<float>(n, v[0]);
}

std::vector<conformance_case> read_cases(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) files.push_back(n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    static const std::regex value_line(R"(^\s*(input|output|uniform)\s+(\w+)\s+(\w+)\s*=\s*(.*?);\s*(#.*)?$)");
    std::vector<conformance_case> cases;
    for (const std::string &file : files) {
        std::ifstream in(dir + "/" + file);
        std::string line;
        conformance_case *c = nullptr;
        bool in_values = false, in_body = false;
        std::string body;
        while (std::getline(in, line)) {
            std::smatch m;
            if (in_body) {
                if (line.find("\"\"") != std::string::npos) {
                    in_body = false;
                    if (c != nullptr) c->both = body;
                } else {
                    body += line + "\n";
                }
                continue;
            }
            const size_t first = line.find_first_not_of(" \t");
            const std::string t = first == std::string::npos ? "" : line.substr(first);
            if (t.compare(0, 5, "case ") == 0) {
                cases.push_back({});
                c = &cases.back();
                c->id = file + ":" + t.substr(5);
            } else if (c == nullptr) {
                continue;
            } else if (t.compare(0, 6, "expect") == 0) {
                c->expect_fail = t.find("pass") == std::string::npos;
            } else if (t == "values") {
                in_values = true;
                c->has_values = true;
            } else if (in_values && t == "}") {
                in_values = false;
            } else if (in_values && std::regex_match(line, m, value_line)) {
                value_decl v{m[1], m[2], m[3], {}};
                std::string list = m[4];
                if (!list.empty() && list[0] == '[') list = list.substr(1, list.rfind(']') - 1);
                std::stringstream cells(list);
                for (std::string cell; std::getline(cells, cell, '|');) v.rows.push_back(widen(v.type, parse_cell(cell)));
                c->values.push_back(v);
            } else if (t.compare(0, 7, "both \"\"") == 0) {
                in_body = true;
                body.clear();
            } else if (t == "end") {
                c = nullptr;
            }
        }
    }
    return cases;
}

std::string float_type(const std::string &type)
{
    const unsigned n = components(type);
    if (type.compare(0, 3, "mat") == 0) return type;
    return n == 1 ? "float" : "vec" + std::to_string(n);
}

void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

bool is_float_type(const std::string &type) { return type == "float" || type.compare(0, 3, "vec") == 0 || type.compare(0, 3, "mat") == 0; }

// Name of the attribute or varying that carries a value: float types go as
// they are, integer and boolean ones through a float copy.
std::string carrier(const value_decl &v)
{
    if (is_float_type(v.type)) return v.name;
    return (v.kind == "input" ? "a_" : "v_") + v.name;
}

std::string vertex_source(const conformance_case &c)
{
    std::string decls = "attribute highp vec4 dEQP_Position;\n", setup, output;
    for (const value_decl &v : c.values) {
        const std::string ft = float_type(v.type);
        const bool plain = is_float_type(v.type);
        if (v.kind == "input") {
            decls += "attribute highp " + ft + " " + carrier(v) + ";\n";
            if (!plain) setup += v.type + " " + v.name + " = " + v.type + "(" + carrier(v) + ");\n";
        } else if (v.kind == "uniform") {
            decls += "uniform " + v.type + " " + v.name + ";\n";
        } else {
            decls += "varying " + ft + " " + carrier(v) + ";\n";
            if (!plain) {
                setup += v.type + " " + v.name + ";\n";
                output += carrier(v) + " = " + ft + "(" + v.name + ");\n";
            }
        }
    }
    output += "gl_Position = dEQP_Position;\n";
    std::string s = c.both;
    replace_all(s, "${DECLARATIONS}", decls);
    replace_all(s, "${SETUP}", setup);
    replace_all(s, "${OUTPUT}", output);
    replace_all(s, "${POSITION_FRAG_COLOR}", "gl_Position");
    return s;
}

size_t row_count(const conformance_case &c)
{
    size_t n = 1;
    for (const value_decl &v : c.values) n = std::max(n, v.rows.size());
    return n;
}

const std::vector<float> &row(const value_decl &v, size_t i) { return v.rows[v.rows.size() == 1 ? 0 : i]; }

bool close_to(float got, float want) { return std::fabs(got - want) <= 1e-3f * std::max(1.0f, std::fabs(want)); }

TEST(GpConformance, VertexStageCasesRunOnTheModel)
{
    std::vector<conformance_case> all = read_cases(VORA_TESTDATA_DIR "/deqp-gles2-shaders");
    if (all.empty()) GTEST_SKIP() << "no conformance corpus";
    unsigned candidates = 0, accepted = 0, passed = 0;
    std::map<std::string, unsigned> causes;
    std::string failures, rejected;
    for (const conformance_case &c : all) {
        if (!c.has_values || c.expect_fail || c.both.empty()) continue;
        ++candidates;
        std::vector<named_values> sets;
        for (size_t i = 0; i < row_count(c); ++i) {
            named_values in = {{"gl_vora_ViewportTransform", {1, 1, 1, 0, 0, 0, 0, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}},
                               {"dEQP_Position", {0, 0, 0, 1}}};
            for (const value_decl &v : c.values) {
                if (v.kind == "input") in[carrier(v)] = row(v, i);
                if (v.kind == "uniform") in[v.name] = row(v, i);
            }
            sets.push_back(in);
        }
        e2e_result r = compile_and_run(vertex_source(c), sets);
        if (r.reached == e2e_result::stage::front_end || r.reached == e2e_result::stage::middle) {
            rejected += "  " + c.id + ": " + r.message.substr(0, r.message.find('\n')) + "\n";
            continue;
        }
        ++accepted;
        std::string cause;
        if (!r.ok()) {
            cause = r.reached == e2e_result::stage::back_end ? "back end: " : r.reached == e2e_result::stage::model
                                                                                   ? "model: "
                                                                                   : "oracle: ";
            cause += r.message.substr(0, r.message.find('\n'));
        } else if (!outputs_match(r, &cause)) {
            cause = "differs from the interpreter: " + cause;
        } else {
            for (size_t i = 0; i < sets.size() && cause.empty(); ++i) {
                for (const value_decl &v : c.values) {
                    if (v.kind != "output") continue;
                    const std::vector<float> &want = row(v, i);
                    const std::vector<float> &got = r.model[i][carrier(v)];
                    for (size_t k = 0; k < want.size() && cause.empty(); ++k) {
                        if (k >= got.size() || !close_to(got[k], want[k]))
                            cause = "row " + std::to_string(i) + " " + v.name + "[" + std::to_string(k) +
                                    "]: model " + (k < got.size() ? std::to_string(got[k]) : "-") + ", expected " +
                                    std::to_string(want[k]);
                    }
                }
            }
        }
        if (cause.empty()) {
            ++passed;
        } else {
            failures += "  " + c.id + ": " + cause + "\n";
            ++causes[cause.substr(0, cause.find(':'))];
        }
    }
    std::printf("GP conformance (vertex stage): %u cases with values, %u accepted by the front end, %u pass (%.1f%%)\n",
                candidates, accepted, passed, accepted != 0 ? 100.0 * passed / accepted : 0.0);
    if (!failures.empty()) std::printf("failures:\n%s", failures.c_str());
    if (!rejected.empty()) std::printf("refused before the back end:\n%s", rejected.c_str());
    EXPECT_GE(passed * 10, accepted * 9) << "fewer than 90% pass";
}

}  // namespace
}  // namespace gp_test
