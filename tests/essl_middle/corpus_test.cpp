// Every shader of the public conformance cases that the front end accepts lowers
// in every option combination, and each graph keeps its invariants and has the
// dominators of a brute-force computation.
#include "middle/find_blocks_for_operations.h"
#include "tests/support/essl/middle_support.h"
#include "tests/support/essl_corpus.h"

// Lowers each source of each corpus case under four option sets, then runs the graph check and the
// block-finding pass on every function of the result. Without a corpus directory the test is
// skipped, not failed.
TEST(ConformanceCorpus, EveryAcceptedShaderLowers)
{
    std::string dir = essl_corpus::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "conformance corpus not present";
    unsigned lowered_count = 0;
    for (const std::string &file : essl_corpus::case_files(dir)) {
        for (const essl_corpus::raw_case &c : essl_corpus::read_cases(dir, file)) {
            std::string decls = essl_corpus::declarations(c);
            for (const auto &src : c.sources) {
                std::string text = essl_corpus::fill(src.second, src.first, decls);
                // Bit 0 turns on inlining and bit 1 the loop entry, so combo 2 means loop entry
                // without inlining. Global optimisation is off only in combo 3, where both bits
                // are set.
                for (int combo = 0; combo < 4; ++combo) {
                    mid_test::lower_options o;
                    o.inline_functions = (combo & 1) != 0;
                    o.loop_entry = (combo & 2) != 0;
                    o.optimise_globals = combo != 3;
                    mid_test::lowered l(text, src.first ? mid_test::stage::vertex : mid_test::stage::fragment, o);
                    // A source the front end rejects leaves the combo loop and is not a failure.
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
    // Stops a corpus in which nothing was accepted from passing unnoticed.
    EXPECT_GT(lowered_count, 0u);
}
