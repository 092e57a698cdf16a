/*
 * Runs a shader source through the front end once, in the constructor, and then answers questions
 * about the result. The pool, options, target descriptor and front end are built in that order
 * because each is handed something built before it, and the checked tree's root comes out last.
 * Lookups walk that root or the precision dictionary; the log functions read the front end's error
 * context, which a test's later type-check calls also write to.
 */
#include "typecheck_support.h"

#include <cstdlib>
#include <cstring>

#include "common/compiler_options.h"
#include "tests/support/essl/test_kit.h"

namespace tc_test {

run::run(const std::string &source, stage kind, bool optimise_globals, bool multi_precision)
    : text_(source), length_((int)source.size())
{
    essl::_essl_mempool_tracker_init(&tracker_, essl_test::malloc_alloc, essl_test::malloc_free);
    EXPECT_TRUE(essl::_essl_mempool_init(&pool_, 0, &tracker_));
    options_ = essl::_essl_new_compiler_options(&pool_);
    essl::_essl_set_compiler_options_for_hw_rev(options_, 0x10002);
    options_->optimise_global_variables = optimise_globals ? 1 : 0;
    desc_ = essl::_essl_new_target_descriptor(
        &pool_, kind == stage::vertex ? essl::TARGET_VERTEX_SHADER : essl::TARGET_FRAGMENT_SHADER, options_);
    desc_->has_multi_precision = multi_precision ? 1 : 0;
    fe_ = essl::_essl_new_frontend(&pool_, desc_, text_.data(), &length_, 1);
    EXPECT_NE(fe_, nullptr);
    // EXPECT_NE records a failure without stopping, so the early return keeps a null front end
    // from being run.
    if (fe_ == nullptr) return;
    tu_ = essl::_essl_run_frontend(fe_);
    // The checked root: the translation unit's, or the one the parser made.
    root_ = tu_ != nullptr ? tu_->root : nullptr;
}

// Nodes and symbols taken from a run must not be used after it.
run::~run() { essl::_essl_mempool_destroy(&pool_); }

std::string run::log() const
{
    size_t size = essl::_essl_error_get_log_size(fe_->err_context);
    std::string buf(size, '\0');
    size_t n = essl::_essl_error_get_log(fe_->err_context, &buf[0], size);
    // The buffer starts as zeros; cutting at the first NUL drops the terminator and any unused
    // tail, so tests can compare the log exactly.
    buf.resize(strlen(buf.c_str()));
    (void)n;
    return buf;
}

std::string run::first_error() const
{
    std::string all = log();
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        // A line containing the word Warning is passed over, so a warning logged before the error
        // does not hide it.
        if (line.find("Warning") == std::string::npos && !line.empty()) return line;
        pos = end + 1;
    }
    return "";
}

essl::node *run::global_decl(const std::string &name)
{
    if (root_ == nullptr) return nullptr;
    for (unsigned i = 0; i < root_->hdr.n_children; ++i) {
        essl::node *c = root_->hdr.children[i];
        if (c != nullptr && c->hdr.kind == essl::DECL_KIND_VARIABLE && name_of(c->decl.sym) == name) return c;
    }
    return nullptr;
}

essl::node *run::init_of(const std::string &name)
{
    essl::node *d = global_decl(name);
    return d != nullptr ? d->hdr.children[0] : nullptr;
}

essl::precision_qualifier run::precision_of(const essl::node *n)
{
    // The dictionary stores the qualifier itself in the pointer value, not an address, hence the
    // cast through an integer.
    return (essl::precision_qualifier)(uintptr_t)essl::_essl_ptrdict_lookup(
        fe_->typecheck_context.prec_ctx.node_to_precision_dict, n);
}

std::vector<float> run::values(const essl::node *c)
{
    std::vector<float> out;
    if (c == nullptr || c->hdr.kind != essl::EXPR_KIND_CONSTANT) return out;
    unsigned n = essl::_essl_get_type_size(c->hdr.type);
    for (unsigned i = 0; i < n; ++i) out.push_back(c->expr.u.value[i].voragp_float);
    return out;
}

std::string name_of(const essl::symbol *s) { return std::string(s->name.ptr, (size_t)s->name.len); }

std::string names(const essl::symbol_list *list)
{
    std::string out;
    for (; list != nullptr; list = list->next) {
        if (!out.empty()) out += ' ';
        out += name_of(list->sym);
    }
    return out;
}

}  // namespace tc_test
