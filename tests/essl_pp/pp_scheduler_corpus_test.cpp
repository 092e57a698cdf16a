// Every fragment shader of the conformance cases that the front end accepts
// goes through PP lowering and scheduling: no failure, and every block of the
// entry function ends in words.
#include "pp_preschedule_support.h"
#include "tests/support/essl_corpus.h"

using namespace essl;

namespace pp_test {
namespace {

class PpSchedulerCorpusTest : public PpLoweredTest {};

TEST_F(PpSchedulerCorpusTest, EveryAcceptedFragmentShaderSchedules)
{
    const std::string dir = essl_corpus::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "conformance corpus not present";
    unsigned scheduled = 0, failed = 0;
    for (const std::string &file : essl_corpus::case_files(dir)) {
        for (const essl_corpus::raw_case &c : essl_corpus::read_cases(dir, file)) {
            const std::string decls = essl_corpus::declarations(c);
            for (const auto &src : c.sources) {
                if (src.first) continue;  // vertex stage
                next();
                if (!compile(essl_corpus::fill(src.second, false, decls))) continue;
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
