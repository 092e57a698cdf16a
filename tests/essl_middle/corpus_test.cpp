// Every shader of the public conformance cases that the front end accepts lowers
// in every option combination, and each graph keeps its invariants and has the
// dominators of a brute-force computation.
#include <regex>

#include "middle/find_blocks_for_operations.h"
#include "tests/support/essl/middle_support.h"
#include "tests/support/essl_corpus.h"

namespace {

using essl_corpus::replace_all;

std::string declarations(const essl_corpus::raw_case &c)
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

std::string fill(std::string body, bool vertex, const std::string &decls)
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

}  // namespace

TEST(ConformanceCorpus, EveryAcceptedShaderLowers)
{
    std::string dir = essl_corpus::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "conformance corpus not present";
    unsigned lowered_count = 0;
    for (const std::string &file : essl_corpus::case_files(dir)) {
        for (const essl_corpus::raw_case &c : essl_corpus::read_cases(dir, file)) {
            std::string decls = declarations(c);
            for (const auto &src : c.sources) {
                std::string text = fill(src.second, src.first, decls);
                for (int combo = 0; combo < 4; ++combo) {
                    mid_test::lower_options o;
                    o.inline_functions = (combo & 1) != 0;
                    o.loop_entry = (combo & 2) != 0;
                    o.optimise_globals = combo != 3;
                    mid_test::lowered l(text, src.first ? mid_test::stage::vertex : mid_test::stage::fragment, o);
                    if (!l.front_end_ok()) break;
                    SCOPED_TRACE(file + ":" + c.name);
                    ASSERT_TRUE(l.ok()) << l.log();
                    for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next) {
                        mid_test::check_graph(f->sym->control_flow_graph);
                        ASSERT_TRUE(essl::_essl_find_blocks_for_operations_func(l.pool(), f->sym));
                    }
                    ++lowered_count;
                }
            }
        }
    }
    EXPECT_GT(lowered_count, 0u);
}
