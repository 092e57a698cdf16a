/*
 * Turns raw conformance cases into shader sources that can be compiled directly. read_corpus walks
 * the case files and converts each raw case, which yields its expectation, its values and a source
 * per stage. A caller then builds the declarations text from a case once and passes it to fill for
 * every source of that case. No state is kept between calls.
 */
#include "corpus_support.h"

#include <regex>

#include "tests/support/essl_corpus.h"

namespace tc_test {

namespace {

using essl_corpus::replace_all;

// The flags start from the defaults in corpus_case, so a case with neither expectation must
// compile. A link_fail case also keeps must_compile set and is only marked for callers to pass
// over.
corpus_case from_raw(const essl_corpus::raw_case &raw)
{
    corpus_case c;
    c.id = raw.file + ":" + raw.name;
    for (const std::string &e : raw.expects) {
        if (e == "compile_fail") c.must_compile = false;
        if (e == "link_fail") c.link_only = true;
    }
    for (const essl_corpus::value_decl &v : raw.values) {
        std::string type = v.precision + v.type;
        if (v.kind == "output")
            c.outputs.emplace_back(type, v.name);
        else
            c.values.emplace_back(type, v.name);
    }
    c.both = raw.both;
    for (const auto &src : raw.sources) c.sources.emplace_back(src.first ? stage::vertex : stage::fragment, src.second);
    return c;
}

// The pattern must match the whole type, so structures and arrays are refused and declarations
// leaves them out.
bool is_builtin_type(const std::string &t)
{
    static const std::regex builtin(
        R"(^((lowp|mediump|highp)\s+)?(float|int|bool|[ib]?vec[234]|mat[234]|sampler2D|samplerCube)$)");
    return std::regex_match(t, builtin);
}

// Inputs and uniforms become uniforms, outputs plain globals; float-based values
// without a precision get mediump so that fragment shaders need no default.
}  // namespace

std::string declarations(const corpus_case &c)
{
    std::string out;
    // The prefix must stand at position 0, so vec3 becomes "mediump vec3" while ivec3 and bvec3
    // stay as they are.
    auto qualified = [](const std::string &type) {
        bool has_prec = type.find("lowp") == 0 || type.find("mediump") == 0 || type.find("highp") == 0;
        bool float_based = type == "float" || type.find("vec") == 0 || type.find("mat") == 0;
        return has_prec || !float_based ? type : "mediump " + type;
    };
    for (const auto &v : c.values)
        if (is_builtin_type(v.first)) out += "uniform " + qualified(v.first) + " " + v.second + ";\n";
    for (const auto &v : c.outputs)
        if (is_builtin_type(v.first)) out += qualified(v.first) + " " + v.second + ";\n";
    return out;
}

// Each placeholder is matched with its closing brace, so replacing the plain DECLARATIONS form
// does not damage the single-line one.
std::string fill(std::string body, stage kind, const std::string &decls)
{
    for (const char *d :
         {"${DECLARATIONS}", "${DECLARATIONS:single-line}", "${VERTEX_DECLARATIONS}", "${FRAGMENT_DECLARATIONS}"})
        replace_all(body, d, decls);
    replace_all(body, "${SETUP}", "");
    replace_all(body, "${OUTPUT}", kind == stage::vertex ? "gl_Position = vec4(0.0);" : "gl_FragColor = vec4(0.0);");
    replace_all(body, "${VERTEX_OUTPUT}", "gl_Position = vec4(0.0);");
    replace_all(body, "${FRAGMENT_OUTPUT}", "gl_FragColor = vec4(0.0);");
    replace_all(body, "${POSITION_FRAG_COLOR}", kind == stage::vertex ? "gl_Position" : "gl_FragColor");
    replace_all(body, "${FRAG_COLOR}", "gl_FragColor");
    return body;
}

std::string corpus_dir() { return essl_corpus::corpus_dir(); }

// An absent corpus gives an empty list, which the tests take as their cue to skip.
std::vector<corpus_case> read_corpus()
{
    std::string dir = corpus_dir();
    std::vector<corpus_case> all;
    if (dir.empty()) return all;
    for (const std::string &f : essl_corpus::case_files(dir))
        for (const essl_corpus::raw_case &raw : essl_corpus::read_cases(dir, f)) all.push_back(from_raw(raw));
    return all;
}

}  // namespace tc_test
