// Oracle: the public conformance shader cases. Every case's compile decision, per
// stage, must agree with its expectation, apart from the listed differences where
// this compiler's rules decide otherwise.
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus_support.h"

using tc_test::corpus_case;
using tc_test::run;
using tc_test::stage;
using namespace tc_test::reasons;

namespace {

const char DOUBLE_UNDERSCORE[] = "macro names containing two underscores in a row are reserved";

// Where this compiler decides otherwise than the conformance expectation by its own
// rules (which hold). Key: file:case and, for a body tried as each stage, the stage.
const std::map<std::string, const char *> known_differences = {
    {"functions.test:prototype_mismatch_argument_const (vertex)", CONST_PARAMETERS},
    {"functions.test:prototype_mismatch_argument_const (fragment)", CONST_PARAMETERS},
    {"functions.test:prototype_mismatch_argument_array_const (vertex)", CONST_PARAMETERS},
    {"functions.test:prototype_mismatch_argument_array_const (fragment)", CONST_PARAMETERS},
    {"preprocessor.test:identifier_with_double_underscore (vertex)", DOUBLE_UNDERSCORE},
    {"preprocessor.test:identifier_with_double_underscore (fragment)", DOUBLE_UNDERSCORE},
    {"preprocessor.test:tokens_after_else (vertex)", TEXT_AFTER_ELSE},
    {"preprocessor.test:tokens_after_else (fragment)", TEXT_AFTER_ELSE},
    {"preprocessor.test:version_is_more (vertex)", VERSION_101},
    {"preprocessor.test:version_is_more (fragment)", VERSION_101},
    {"preprocessor.test:pragma_unrecognized_token (vertex)", HIGH_BYTES},
    {"preprocessor.test:pragma_unrecognized_token (fragment)", HIGH_BYTES},
};

}  // namespace

TEST(ConformanceCorpus, CompileDecisionsAgree)
{
    std::vector<corpus_case> cases = tc_test::read_corpus();
    if (cases.empty()) GTEST_SKIP() << "no corpus at " << VORA_TESTDATA_DIR;
    unsigned decisions = 0, agreed = 0;
    std::set<std::string> differences_seen;
    for (const corpus_case &c : cases) {
        // Link-stage expectations belong to the loader and linker.
        if (c.link_only) continue;
        std::string decls = tc_test::declarations(c);
        std::vector<std::pair<std::string, bool>> results;  // decision id, compiled
        std::string logs;
        bool any_failed = false;
        for (const auto &src : c.sources) {
            run r(tc_test::fill(src.second, src.first, decls), src.first);
            std::string sid = c.id + (src.first == stage::vertex ? " (vertex)" : " (fragment)");
            if (!r.ok()) logs += sid + ":\n" + r.log();
            any_failed |= !r.ok();
            if (c.both) results.emplace_back(sid, r.ok());
        }
        if (!c.both) results.emplace_back(c.id, !any_failed);
        for (const auto &res : results) {
            ++decisions;
            bool known = known_differences.count(res.first) != 0;
            if (res.second == c.must_compile) {
                ++agreed;
                EXPECT_FALSE(known) << res.first << " agrees now: drop it from the list";
            } else if (known) {
                differences_seen.insert(res.first);
            } else {
                ADD_FAILURE() << res.first << (c.must_compile ? " must compile\n" : " must be refused\n") << logs;
            }
        }
    }
    std::cout << "conformance corpus: " << cases.size() << " cases, " << decisions << " compile decisions, " << agreed
              << " agree (" << (100.0 * agreed / decisions) << "%), " << differences_seen.size()
              << " known differences\n";
    EXPECT_GT(cases.size(), 1000u);
    EXPECT_EQ(differences_seen.size(), known_differences.size());
}
