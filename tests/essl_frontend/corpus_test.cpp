// Parse-only smoke test over the public conformance shader corpus: every case, in
// every stage it names, goes through the preprocessor and the parser; cases that
// must compile must parse without a message.
#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend_test_support.h"

using essl_test::front_end;
using essl_test::stage;

namespace {

struct corpus_case {
    std::string file;
    std::string name;
    bool must_compile = true;
    std::string declarations;
    std::vector<std::pair<stage, std::string>> sources;
};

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
    static const std::regex value_decl(R"((input|output|uniform)\s+((?:lowp|mediump|highp)\s+)?(\w+)\s+(\w+)\s*=)");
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
        if (t.rfind("expect ", 0) == 0 && t != "expect build_successful") cur->must_compile = false;
        for (std::sregex_iterator m(line.begin(), line.end(), value_decl), end; m != end; ++m) {
            if ((*m)[3] == "struct") cur->must_compile = false;
            cur->declarations +=
                ((*m)[1] == "output" ? "" : "uniform ") + (*m)[2].str() + (*m)[3].str() + " " + (*m)[4].str() + "; ";
        }
        if (t == "both \"\"" || t == "vertex \"\"" || t == "fragment \"\"") {
            std::string body;
            while (std::getline(in, line) && trim(line) != "\"\"") body += line + "\n";
            if (t[0] != 'f') cur->sources.emplace_back(stage::vertex, body);
            if (t[0] != 'v') cur->sources.emplace_back(stage::fragment, body);
        }
    }
    return cases;
}

std::string fill(std::string body, stage kind, const std::string &declarations)
{
    replace_all(body, "${DECLARATIONS}", declarations);
    replace_all(body, "${DECLARATIONS:single-line}", declarations);
    replace_all(body, "${VERTEX_DECLARATIONS}", declarations);
    replace_all(body, "${FRAGMENT_DECLARATIONS}", declarations);
    for (const char *empty : {"${SETUP}", "${OUTPUT}", "${VERTEX_OUTPUT}", "${FRAGMENT_OUTPUT}"})
        replace_all(body, empty, "");
    replace_all(body, "${POSITION_FRAG_COLOR}", kind == stage::vertex ? "gl_Position" : "gl_FragColor");
    replace_all(body, "${FRAG_COLOR}", "gl_FragColor");
    return body;
}

// Cases that must compile but that the parser alone refuses, with the reason.
const std::set<std::string> known_differences = {
    // Macro names containing two underscores in a row are reserved here.
    "preprocessor.test:identifier_with_double_underscore",
    // Bytes from 128 up are unknown characters to the scanner, also in a #pragma line.
    "preprocessor.test:pragma_unrecognized_token",
};

}  // namespace

TEST(Corpus, EveryCaseParsesWithoutCrashing)
{
    const std::string dir = std::string(VORA_TESTDATA_DIR) + "/deqp-gles2-shaders";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<std::string> files;
    for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.substr(n.size() - 5) == ".test") files.push_back(n);
    }
    closedir(d);
    ASSERT_FALSE(files.empty());
    unsigned n_cases = 0;
    unsigned n_refused = 0;
    for (const std::string &file : files) {
        for (const corpus_case &c : read_cases(dir, file)) {
            ++n_cases;
            for (const auto &src : c.sources) {
                front_end f(std::vector<std::string>{fill(src.second, src.first, c.declarations)}, src.first);
                ASSERT_NE(f.parse(), nullptr) << file << ":" << c.name;
                bool refused = f.n_errors() != 0;
                n_refused += refused ? 1 : 0;
                std::string id = file + ":" + c.name;
                if (c.must_compile && known_differences.count(id) == 0) {
                    EXPECT_FALSE(refused) << id << (src.first == stage::vertex ? " (vertex)\n" : " (fragment)\n")
                                          << f.log();
                }
            }
        }
    }
    EXPECT_GT(n_cases, 1000u);
    EXPECT_GT(n_refused, 0u);
}
