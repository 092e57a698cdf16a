// Helpers for the front-end tests: a compilation's front end on a source string,
// its preprocessed tokens, its message log and a printed syntax tree.
#ifndef ESSL_FRONTEND_TEST_SUPPORT_H
#define ESSL_FRONTEND_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"

namespace essl_test {

enum class stage { vertex, fragment };

// One front end (pool, target, log, scanner, preprocessor, parser) over one or more source strings.
class front_end {
public:
    explicit front_end(const std::vector<std::string> &sources, stage kind = stage::fragment,
                       unsigned hw_rev = 0x10002, int source_body_start = 0);
    explicit front_end(const std::string &source, stage kind = stage::fragment)
        : front_end(std::vector<std::string>{source}, kind)
    {
    }
    ~front_end();
    front_end(const front_end &) = delete;
    front_end &operator=(const front_end &) = delete;

    // The tokens that reach the parser, texts joined by single spaces.
    std::string preprocess();
    // Parses the whole unit; the tree is in root().
    essl::node *parse();
    std::string log() const;
    unsigned n_errors() const { return essl::_essl_error_get_n_errors(fe_->err_context); }
    unsigned n_warnings() const { return essl::_essl_error_get_n_warnings(fe_->err_context); }
    essl::frontend_context *fe() { return fe_; }
    essl::mempool *pool() { return &pool_; }
    essl::node *root() { return root_; }
    bool out_of_memory() const { return tracker_.out_of_memory_encountered != 0; }

private:
    std::string text_;
    std::vector<int> lengths_;
    essl::mempool_tracker tracker_;
    essl::mempool pool_;
    essl::compiler_options *options_ = nullptr;
    essl::target_descriptor *desc_ = nullptr;
    essl::frontend_context *fe_ = nullptr;
    essl::node *root_ = nullptr;
};

// The tree in a compact bracketed form (test-only, used by table tests).
std::string dump_tree(const essl::node *n);
// The children of the translation unit, each dumped, joined by single spaces.
std::string dump_unit(const essl::node *unit);
// Parses a fragment shader and dumps its unit; the log goes to *log when given.
std::string parse_and_dump(const std::string &source, std::string *log = nullptr, stage kind = stage::fragment);

// The number of overloads a name denotes after its first lookup.
unsigned count_overloads(essl::symbol *s);

}  // namespace essl_test

#endif
