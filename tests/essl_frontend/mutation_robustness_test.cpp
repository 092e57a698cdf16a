// Mutated conformance shaders through the whole compiler, both stages: tokens
// deleted, repeated, swapped, replaced by tokens of other shaders or by edge
// values, statements repeated, operators and swizzles exchanged. Every compile
// ends in a container or in a refusal with an error in the log; the sanitizer
// builds check the memory accesses on the way. Fixed seeds keep it repeatable.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/essl/test_kit.h"
#include "tests/support/essl_corpus.h"

namespace {

// Builds broken shaders from the conformance corpus and checks how the compiler ends on each. The
// corpus is filled in and cut into tokens, and the tokens that are not white space form a pool of
// donors. Each round picks a base shader, applies one to three calls of mutate to its token list,
// joins the tokens again and compiles the text. All choices come from one seeded generator, so
// adding or removing a draw changes every later mutant. The tokenizer puts each character into
// exactly one token, so joining unmutated tokens gives the source back.
std::vector<std::string> tokens(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        // Starting one past i makes every token at least one character long, so the loop always
        // advances and callers may read t[i][0]. Characters outside the three classes below stand
        // alone: "a.xy" gives "a", ".", "xy", and "++" gives two "+" tokens.
        size_t j = i + 1;
        // The character functions are undefined for negative char values, so bytes above 127 need
        // the cast to unsigned char.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isalpha(c) || c == '_') {
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) j++;
        } else if (std::isdigit(c) || (c == '.' && j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))) {
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) j++;
        } else if (std::isspace(c)) {
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) j++;
        }
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Indices of the tokens that satisfy pred.
template <class Pred>
std::vector<size_t> where(const std::vector<std::string> &t, Pred pred)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < t.size(); ++i)
        if (pred(i)) out.push_back(i);
    return out;
}

// Applies one randomly chosen change to t in place. other must not be empty, since its size is
// used as a divisor, and it must be a different vector from t, because case 5 inserts a range of
// it into t. Some draws change nothing, for example when no fitting token exists or a token is
// swapped with itself.
void mutate(std::vector<std::string> &t, const std::vector<std::string> &other, std::mt19937 &rng)
{
    static const char *edge[] = {"0", "-1", "1e38", "3.4e39", "2147483647", "2147483648", "0x7fffffff", "1e-45",
                                 "65536", "[", "]", "(", ")", "{", "}", ";", ",", "#define", "#if", "#endif", "\n",
                                 "gl_FragData", "gl_FragColor", "gl_Position", "discard", "return", "break",
                                 "continue", "for", "while", "if", "else", "struct", "invariant", "const", "uniform",
                                 "varying", "attribute", "highp", "lowp", "inout", "out", "sampler2D", "samplerCube",
                                 "texture2D", "mat4", "bvec4", "ivec3", "void", "[10000]", "[-1]", "[2147483647]"};
    static const char *swizzles[] = {"x", "y", "xy", "yx", "xyz", "zyx", "xyzw", "wzyx", "xx", "w", "rgba", "stp"};
    // Earlier deletions may have emptied the list, and the modulo below needs at least one token.
    if (t.empty()) return;
    const size_t p = rng() % t.size();
    switch (rng() % 10) {
    case 0: t.erase(t.begin() + static_cast<long>(p)); break;
    case 1: t.insert(t.begin() + static_cast<long>(p), t[p]); break;
    case 2: std::swap(t[p], t[rng() % t.size()]); break;
    case 3: t[p] = other[rng() % other.size()]; break;
    case 4: t[p] = edge[rng() % (sizeof edge / sizeof *edge)]; break;
    case 5: {  // a run of another shader's tokens
        // The run holds 0 to 19 tokens and is cut off at the end of other.
        const size_t a = rng() % other.size(), b = std::min(other.size(), a + rng() % 20);
        t.insert(t.begin() + static_cast<long>(p), other.begin() + static_cast<long>(a), other.begin() + static_cast<long>(b));
        break;
    }
    case 6: {  // a statement repeated
        const std::vector<size_t> ends = where(t, [&](size_t i) { return t[i] == ";"; });
        // A statement is taken as what lies between two semicolons, so at least two are needed.
        // This also keeps the modulo below from dividing by zero.
        if (ends.size() < 2) break;
        const size_t k = rng() % (ends.size() - 1);
        // The copy is needed because a vector cannot insert a range of its own elements. With the
        // tokens of "a;b;c;" the ends are 1, 3 and 5; k = 0 copies "b;" and inserts it at index 4,
        // giving "a;b;b;c;".
        const std::vector<std::string> stmt(t.begin() + static_cast<long>(ends[k]) + 1,
                                            t.begin() + static_cast<long>(ends[k + 1]) + 1);
        t.insert(t.begin() + static_cast<long>(ends[k + 1]) + 1, stmt.begin(), stmt.end());
        break;
    }
    case 7: {  // an arithmetic operator exchanged
        const std::vector<size_t> ops = where(t, [&](size_t i) { return t[i].size() == 1 && std::string("+-*/").find(t[i][0]) != std::string::npos; });
        if (!ops.empty()) t[ops[rng() % ops.size()]] = std::string(1, "+-*/"[rng() % 4]);
        break;
    }
    case 8: {  // a swizzle exchanged
        // Any name after a point counts, so struct members are exchanged for swizzles as well.
        const std::vector<size_t> sw = where(t, [&](size_t i) { return i > 0 && t[i - 1] == "." && std::isalpha(static_cast<unsigned char>(t[i][0])); });
        if (!sw.empty()) t[sw[rng() % sw.size()]] = swizzles[rng() % (sizeof swizzles / sizeof *swizzles)];
        break;
    }
    default: {  // a number exchanged for one of its kind
        // Both tables have eight entries, which the modulo 8 below relies on.
        static const char *floats[] = {"0.0", "1.0", "0.5", "1e38", "1e-38", "3.0e10", "65504.0", "1e-7"};
        static const char *ints[] = {"0", "1", "2", "3", "7", "100", "2147483647", "65535"};
        const std::vector<size_t> nums = where(t, [&](size_t i) { return std::isdigit(static_cast<unsigned char>(t[i][0])) != 0; });
        if (nums.empty()) break;
        std::string &n = t[nums[rng() % nums.size()]];
        // A point or an exponent letter marks a float, unless the token is hexadecimal: 0x1E
        // contains an E but is replaced by an integer.
        n = n.find_first_of(".eE") != std::string::npos && n.find("0x") == std::string::npos ? floats[rng() % 8] : ints[rng() % 8];
        break;
    }
    }
}

TEST(MutationRobustness, EveryCompileEndsInAContainerOrAnError)
{
    const std::string dir = essl_corpus::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "conformance corpus not present";
    // The flag of each pair is true for a vertex shader.
    std::vector<std::pair<bool, std::string>> corpus;
    std::vector<std::string> all_tokens;
    for (const std::string &file : essl_corpus::case_files(dir)) {
        for (const essl_corpus::raw_case &c : essl_corpus::read_cases(dir, file)) {
            const std::string decls = essl_corpus::declarations(c);
            for (const auto &s : c.sources) corpus.emplace_back(s.first, essl_corpus::fill(s.second, s.first, decls));
        }
    }
    ASSERT_FALSE(corpus.empty());
    // White space is left out of the donors, so that replacing or inserting tokens brings in
    // something the parser sees.
    for (const auto &c : corpus)
        for (const std::string &t : tokens(c.second))
            if (!std::isspace(static_cast<unsigned char>(t[0]))) all_tokens.push_back(t);

    // The standard fixes the output of mt19937, and plain modulo is used in place of the library's
    // distributions, whose results may differ between implementations.
    std::mt19937 rng(1214u);
    int compiled = 0, refused = 0;
    for (int it = 0; it < 4000; ++it) {
        const auto &base = corpus[rng() % corpus.size()];
        std::vector<std::string> t = tokens(base.second);
        for (unsigned m = 1 + rng() % 3; m > 0; --m) mutate(t, all_tokens, rng);
        std::string src;
        for (const std::string &s : t) src += s;
        // One mutant in eight is compiled for the stage it was not written for, which brings in
        // built-in variables foreign to that stage.
        const bool vertex = rng() % 8 == 0 ? !base.first : base.first;
        std::vector<essl_test::option_setting> options;
        // A quarter of the mutants get small register files, 2 to 4 work registers and 2 to 5 in
        // the other setting, to put pressure on register allocation.
        if (rng() % 4 == 0) {
            const int work_registers = 2 + static_cast<int>(rng() % 3);
            const int pp_registers = 2 + static_cast<int>(rng() % 4);
            options = {{COMPILER_OPTION_NUM_VORAGX_WORK_REGISTERS, work_registers},
                       {COMPILER_OPTION_NUM_VORAK3_REGISTERS, pp_registers}};
        }
        const essl_test::compile_result c =
            essl_test::compile(vertex ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER, src, 0x10002, options);
        ASSERT_TRUE(c.created);
        if (c.result == 0) {
            ++compiled;
            EXPECT_GT(c.binary.size(), 0u) << src;
        } else {
            ++refused;
            // A refusal must carry result -2, at least one counted error and no binary. Another
            // code fails the test even if an error was logged.
            EXPECT_EQ(-2, c.result) << src;
            EXPECT_GT(c.n_errors, 0) << src;
            EXPECT_EQ(0u, c.binary.size()) << src;
        }
    }
    // Enough of the mutants reach the back ends for the run to mean something.
    EXPECT_GT(compiled, 200);
    std::printf("mutated shaders: %d compiled, %d refused\n", compiled, refused);
}

}  // namespace
