// Every fragment shader of the conformance cases that the front end accepts
// goes through PP lowering and scheduling: no failure, and every block of the
// entry function ends in words.
#include <regex>

#include "pp_preschedule_support.h"
#include "tests/support/essl_corpus.h"

using namespace essl;

namespace pp_test {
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
        const bool float_based = v.type == "float" || v.type.find("vec") == 0 || v.type.find("mat") == 0;
        if (v.precision.empty() && float_based) type = "mediump " + type;
        if (v.kind != "output") out += "uniform " + type + " " + v.name + ";\n";
        else out += type + " " + v.name + ";\n";
    }
    return out;
}

std::string fill(std::string body, const std::string &decls)
{
    for (const char *d : {"${DECLARATIONS}", "${DECLARATIONS:single-line}", "${FRAGMENT_DECLARATIONS}"})
        replace_all(body, d, decls);
    replace_all(body, "${SETUP}", "");
    replace_all(body, "${OUTPUT}", "gl_FragColor = vec4(0.0);");
    replace_all(body, "${FRAGMENT_OUTPUT}", "gl_FragColor = vec4(0.0);");
    replace_all(body, "${POSITION_FRAG_COLOR}", "gl_FragColor");
    replace_all(body, "${FRAG_COLOR}", "gl_FragColor");
    return body;
}

class PpSchedulerCorpusTest : public PpLoweredTest {};

TEST_F(PpSchedulerCorpusTest, EveryAcceptedFragmentShaderSchedules)
{
    const std::string dir = essl_corpus::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "conformance corpus not present";
    unsigned scheduled = 0, failed = 0;
    for (const std::string &file : essl_corpus::case_files(dir)) {
        for (const essl_corpus::raw_case &c : essl_corpus::read_cases(dir, file)) {
            const std::string decls = declarations(c);
            for (const auto &src : c.sources) {
                if (src.first) continue;  // vertex stage
                next();
                if (!compile(fill(src.second, decls))) continue;
                if (!schedule_entry()) {
                    ++failed;
                    ADD_FAILURE() << file << ": " << c.name;
                    continue;
                }
                for (unsigned i = 0; i < cfg()->n_blocks; ++i)
                    EXPECT_NE(nullptr, cfg()->output_sequence[i]->latest_instruction_word) << c.name;
                ++scheduled;
            }
        }
    }
    EXPECT_EQ(0u, failed);
    EXPECT_GT(scheduled, 100u);
}

}  // namespace
}  // namespace pp_test
