// The public conformance shader cases as a corpus: reading the case files and
// filling the harness placeholders with plain declarations and assignments.
#ifndef ESSL_CORPUS_SUPPORT_H
#define ESSL_CORPUS_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "typecheck_support.h"

namespace tc_test {

struct corpus_case {
    std::string id;
    bool must_compile = true;
    bool link_only = false;
    bool both = false;                                        // one body tried as each stage, each decided on its own
    std::vector<std::pair<std::string, std::string>> values;  // type, name of inputs and uniforms
    std::vector<std::pair<std::string, std::string>> outputs;
    std::vector<std::pair<stage, std::string>> sources;
};

// Reasons, by this compiler's own rules, for deciding a case otherwise than an oracle does.
namespace reasons {
inline constexpr char CONST_PARAMETERS[] =
    "parameter types compare without their const qualifier: a prototype and a definition that differ only in "
    "const match";
inline constexpr char TEXT_AFTER_ELSE[] = "text after #else in a processed group draws no message";
inline constexpr char VERSION_101[] = "language version 101 is accepted";
inline constexpr char HIGH_BYTES[] =
    "bytes from 128 up are unknown characters to the scanner, also in a #pragma line";
}  // namespace reasons

// The directory of the corpus, or "" when it is not there.
std::string corpus_dir();
// Every case of every file of the corpus, files in name order.
std::vector<corpus_case> read_corpus();
// The declarations that stand for the case's values block.
std::string declarations(const corpus_case &c);
// The stage's source with every placeholder filled.
std::string fill(std::string body, stage kind, const std::string &decls);

}  // namespace tc_test

#endif
