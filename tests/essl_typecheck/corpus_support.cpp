#include "corpus_support.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace tc_test {

namespace {

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

std::vector<corpus_case> read_cases(const std::string &dir, const std::string &file)
{
    std::ifstream in(dir + "/" + file);
    std::vector<corpus_case> cases;
    std::string line;
    corpus_case *cur = nullptr;
    static const std::regex value_decl(R"(\b(input|output|uniform)\s+((?:lowp|mediump|highp)\s+)?(\w+)\s+(\w+)\s*=)");
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.rfind("case ", 0) == 0) {
            cases.emplace_back();
            cur = &cases.back();
            cur->id = file + ":" + trim(t.substr(5));
            continue;
        }
        if (cur == nullptr) continue;
        if (t == "expect compile_fail") cur->must_compile = false;
        if (t == "expect link_fail") cur->link_only = true;
        for (std::sregex_iterator m(line.begin(), line.end(), value_decl), end; m != end; ++m) {
            std::string type = (*m)[2].str() + (*m)[3].str();
            if ((*m)[1] == "output")
                cur->outputs.emplace_back(type, (*m)[4]);
            else
                cur->values.emplace_back(type, (*m)[4]);
        }
        if (t == "both \"\"" || t == "vertex \"\"" || t == "fragment \"\"") {
            std::string body;
            while (std::getline(in, line) && trim(line) != "\"\"") body += line + "\n";
            if (t[0] == 'b') cur->both = true;
            if (t[0] != 'f') cur->sources.emplace_back(stage::vertex, body);
            if (t[0] != 'v') cur->sources.emplace_back(stage::fragment, body);
        }
    }
    return cases;
}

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

std::string corpus_dir()
{
    std::string dir = std::string(VORA_TESTDATA_DIR) + "/deqp-gles2-shaders";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "";
    closedir(d);
    return dir;
}

std::vector<corpus_case> read_corpus()
{
    std::string dir = corpus_dir();
    std::vector<corpus_case> all;
    if (dir.empty()) return all;
    DIR *d = opendir(dir.c_str());
    std::vector<std::string> files;
    for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.substr(n.size() - 5) == ".test") files.push_back(n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const std::string &f : files) {
        std::vector<corpus_case> cases = read_cases(dir, f);
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

}  // namespace tc_test
