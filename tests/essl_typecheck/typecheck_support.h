// Helpers for the type-checker tests: one front-end run over a source string,
// with its log, its translation unit and lookups into the checked tree.
#ifndef ESSL_TYPECHECK_SUPPORT_H
#define ESSL_TYPECHECK_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"

namespace tc_test {

enum class stage { vertex, fragment };

class run {
public:
    explicit run(const std::string &source, stage kind = stage::fragment, bool optimise_globals = true,
                 bool multi_precision = false);
    ~run();
    run(const run &) = delete;
    run &operator=(const run &) = delete;

    bool ok() const { return tu_ != nullptr; }
    std::string log() const;
    // The first line of the log that is an error (not a warning), or "".
    std::string first_error() const;
    unsigned n_errors() const { return essl::_essl_error_get_n_errors(fe_->err_context); }
    unsigned n_warnings() const { return essl::_essl_error_get_n_warnings(fe_->err_context); }
    essl::translation_unit *tu() { return tu_; }
    essl::frontend_context *fe() { return fe_; }
    essl::node *root() { return root_; }

    // The global variable declaration of `name` among the root's children.
    essl::node *global_decl(const std::string &name);
    // The initializer of that declaration.
    essl::node *init_of(const std::string &name);
    // The precision resolution gave `n`.
    essl::precision_qualifier precision_of(const essl::node *n);
    std::vector<float> values(const essl::node *constant);

private:
    std::string text_;
    int length_ = 0;
    essl::mempool_tracker tracker_;
    essl::mempool pool_;
    essl::compiler_options *options_ = nullptr;
    essl::target_descriptor *desc_ = nullptr;
    essl::frontend_context *fe_ = nullptr;
    essl::translation_unit *tu_ = nullptr;
    essl::node *root_ = nullptr;
};

std::string name_of(const essl::symbol *s);
// The names of the symbols of a list, joined by single spaces.
std::string names(const essl::symbol_list *list);

}  // namespace tc_test

#endif
