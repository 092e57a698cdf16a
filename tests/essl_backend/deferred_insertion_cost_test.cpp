// Words inserted during phi elimination: values that stay live across many
// ifs need moves at every if, and many of them get a word of their own. Each
// inserted cycle used to renumber every range, word and instruction above it,
// so k insertions cost k times the function. With positions deferred, an
// insertion renumbers only the ranges phi elimination is working on, the
// others follow through position handles, and words are renumbered when their
// block is next looked at.
#include <gtest/gtest.h>

#include <string>

#include "backend/liveness.h"
#include "tests/support/essl/loop_exits.h"

namespace {

// d ifs one after the other, each assigning n values that are read again
// after the if along with their old values: each old value needs a move in
// the block before the if, and many such blocks need words of their own.
std::string saved_assignments(int n, int d)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\nfloat r = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "float a" + std::to_string(i) + " = x + " + std::to_string(i) + ".5;\n";
    for (int k = 0; k < d; ++k) {
        const std::string b = "b" + std::to_string(k) + "_";
        for (int i = 0; i < n; ++i) src += "float " + b + std::to_string(i) + " = a" + std::to_string(i) + ";\n";
        src += "if (x > " + std::to_string(k) + ".25) {\n";
        for (int i = 0; i < n; ++i) src += "a" + std::to_string(i) + " = x * " + std::to_string(i) + ".0;\n";
        src += "}\n";
        for (int i = 0; i < n; ++i) {
            src += "r = r * a" + std::to_string(i) + " + " + b + std::to_string(i) + ";\n";
        }
    }
    for (int i = 0; i < n; ++i) src += "r = r * 0.5 + a" + std::to_string(i) + ";\n";
    return src + "gl_FragColor = vec4(r);\n}\n";
}

}  // namespace

TEST(DeferredInsertionCost, WordsInsertedForPhiMovesCostLinearWork)
{
    const auto work = [](int d) {
        return essl_work::compile_counting(saved_assignments(12, d), true, essl::_essl_liveness_insertion_work, true);
    };
    const unsigned long long small = work(10), large = work(40);
    EXPECT_GT(small, 0u);
    // Four times the ifs: the function and the number of inserted words grow
    // fourfold; renumbering everything above each inserted word grew the work
    // sixteenfold.
    EXPECT_LE(large, 6 * small + 2000) << "small " << small << " large " << large;
}

// Pairs of nested loops that carry a value, in a vertex shader: phi
// elimination inserts words for moves at the outer loops' phis first, and then
// uses the range that holds all the loops before at every phi. Parking it at
// every release and giving it its positions back at every use cost the square
// of the pairs, though no word was inserted in between.
TEST(DeferredInsertionCost, RangeUsedAtEveryPhiIsNotParkedAgainWithoutAnInsertion)
{
    const auto work = [](int pairs) {
        std::string src = "attribute vec4 a;\nuniform vec4 u;\nvoid main() {\n    vec4 x = a;\n";
        for (int i = 0; i < pairs; ++i) {
            src += "    for (int i = 0; i < 3; i++) { for (int j = 0; j < 2; j++) { x = x * u; } }\n";
        }
        src += "    gl_Position = x;\n}\n";
        // Refused for its length after phi elimination.
        return essl_work::compile_counting(src, false, essl::_essl_liveness_insertion_work, false);
    };
    const unsigned long long small = work(64), large = work(512);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, 12 * small) << "small " << small << " large " << large;
}
