// The shaders of the diagnostics table, as a corpus for the external validator.
#ifndef ESSL_OWN_CORPUS_H
#define ESSL_OWN_CORPUS_H

#include <string>
#include <vector>

#include "typecheck_support.h"

namespace tc_test {

struct own_case {
    std::string name;
    stage kind;
    std::string source;
    bool accepted;
};

std::vector<own_case> own_corpus();

}  // namespace tc_test

#endif
