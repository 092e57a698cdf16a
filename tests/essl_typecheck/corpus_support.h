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
