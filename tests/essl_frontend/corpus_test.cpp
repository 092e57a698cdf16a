// Parse-only smoke test over the public conformance shader corpus: every case, in
// every stage it names, goes through the preprocessor and the parser; cases that
// must compile must parse without a message.
#include <set>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "tests/support/essl_corpus.h"

using essl_corpus::replace_all;
using essl_test::front_end;
using essl_test::stage;

namespace {

struct corpus_case {
    std::string name;
    bool must_compile = true;
    std::string declarations;
    std::vector<std::pair<stage, std::string>> sources;
};

// Inputs and uniforms become uniforms, outputs plain globals; a case with a
// struct-typed value cannot be expressed that way and need not compile.
corpus_case from_raw(const essl_corpus::raw_case &raw)
{
    corpus_case c;
    c.name = raw.name;
    for (const std::string &e : raw.expects)
        if (e != "build_successful") c.must_compile = false;
    for (const essl_corpus::value_decl &v : raw.values) {
        if (v.type == "struct") c.must_compile = false;
        c.declarations += (v.kind == "output" ? "" : "uniform ") + v.precision + v.type + " " + v.name + "; ";
    }
    for (const auto &src : raw.sources) c.sources.emplace_back(src.first ? stage::vertex : stage::fragment, src.second);
    return c;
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
    const std::string dir = essl_corpus::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "no corpus at " << VORA_TESTDATA_DIR;
    std::vector<std::string> files = essl_corpus::case_files(dir);
    ASSERT_FALSE(files.empty());
    unsigned n_cases = 0;
    unsigned n_refused = 0;
    for (const std::string &file : files) {
        for (const essl_corpus::raw_case &raw : essl_corpus::read_cases(dir, file)) {
            const corpus_case c = from_raw(raw);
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
