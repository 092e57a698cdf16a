// Reader of the public conformance shader case files, shared by the compiler's
// test programs: each case with its expectations, its value declarations and its
// stage sources, placeholders left in; every program fills them its own way.
#ifndef ESSL_TEST_CORPUS_H
#define ESSL_TEST_CORPUS_H

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace essl_corpus {

struct value_decl {
    std::string kind;       // "input", "output" or "uniform"
    std::string precision;  // "lowp ", "mediump ", "highp " or ""
    std::string type;
    std::string name;
};

struct raw_case {
    std::string file;
    std::string name;
    std::vector<std::string> expects;  // the words after each "expect"
    std::vector<value_decl> values;
    bool both = false;                                      // one body for each stage
    std::vector<std::pair<bool, std::string>> sources;      // vertex?, body
};

inline std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

inline void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// The directory of the corpus, or "" when it is not there.
inline std::string corpus_dir()
{
    std::string dir = std::string(VORA_TESTDATA_DIR) + "/deqp-gles2-shaders";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "";
    closedir(d);
    return dir;
}

// The case files of the directory, in name order.
inline std::vector<std::string> case_files(const std::string &dir)
{
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.substr(n.size() - 5) == ".test") files.push_back(n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<raw_case> read_cases(const std::string &dir, const std::string &file)
{
    std::ifstream in(dir + "/" + file);
    std::vector<raw_case> cases;
    std::string line;
    raw_case *cur = nullptr;
    static const std::regex value_re(R"(\b(input|output|uniform)\s+((?:lowp|mediump|highp)\s+)?(\w+)\s+(\w+)\s*=)");
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.rfind("case ", 0) == 0) {
            cases.emplace_back();
            cur = &cases.back();
            cur->file = file;
            cur->name = trim(t.substr(5));
            continue;
        }
        if (cur == nullptr) continue;
        if (t.rfind("expect ", 0) == 0) cur->expects.push_back(t.substr(7));
        for (std::sregex_iterator m(line.begin(), line.end(), value_re), end; m != end; ++m)
            cur->values.push_back({(*m)[1].str(), (*m)[2].str(), (*m)[3].str(), (*m)[4].str()});
        if (t == "both \"\"" || t == "vertex \"\"" || t == "fragment \"\"") {
            std::string body;
            while (std::getline(in, line) && trim(line) != "\"\"") body += line + "\n";
            if (t[0] == 'b') cur->both = true;
            if (t[0] != 'f') cur->sources.emplace_back(true, body);
            if (t[0] != 'v') cur->sources.emplace_back(false, body);
        }
    }
    return cases;
}

// Declarations of a case's values for a compile-only run: inputs and uniforms as
// uniforms, outputs as globals, float-based types mediump unless given.
inline std::string declarations(const essl_corpus::raw_case &c)
{
    static const std::regex builtin(
        R"(^((lowp|mediump|highp)\s+)?(float|int|bool|[ib]?vec[234]|mat[234]|sampler2D|samplerCube)$)");
    std::string out;
    for (const essl_corpus::value_decl &v : c.values) {
        std::string type = v.precision + v.type;
        if (!std::regex_match(type, builtin)) continue;
        bool float_based = v.type == "float" || v.type.find("vec") == 0 || v.type.find("mat") == 0;
        if (v.precision.empty() && float_based) type = "mediump " + type;
        out += (v.kind == "output" ? "" : "uniform ") + type + " " + v.name + ";\n";
    }
    return out;
}

// The stage source with its placeholders filled for a compile-only run.
inline std::string fill(std::string body, bool vertex, const std::string &decls)
{
    for (const char *d :
         {"${DECLARATIONS}", "${DECLARATIONS:single-line}", "${VERTEX_DECLARATIONS}", "${FRAGMENT_DECLARATIONS}"})
        replace_all(body, d, decls);
    replace_all(body, "${SETUP}", "");
    replace_all(body, "${OUTPUT}", vertex ? "gl_Position = vec4(0.0);" : "gl_FragColor = vec4(0.0);");
    replace_all(body, "${VERTEX_OUTPUT}", "gl_Position = vec4(0.0);");
    replace_all(body, "${FRAGMENT_OUTPUT}", "gl_FragColor = vec4(0.0);");
    replace_all(body, "${POSITION_FRAG_COLOR}", vertex ? "gl_Position" : "gl_FragColor");
    replace_all(body, "${FRAG_COLOR}", "gl_FragColor");
    return body;
}

}  // namespace essl_corpus

#endif
