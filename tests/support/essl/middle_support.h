// Helpers for the middle-end tests: one front-end run and lowering of a shader
// under chosen options, lookups of functions, blocks and operations, and a
// brute-force dominance check.
#ifndef ESSL_MIDDLE_SUPPORT_H
#define ESSL_MIDDLE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "middle/basic_block.h"

namespace mid_test {

enum class stage { vertex, fragment };

struct lower_options {
    bool inline_functions = false;
    bool loop_entry = false;
    bool use_options = true;
    bool run_lowering = true;
    bool optimise_globals = true;
    // Fail the n-th pool allocation counted from the start of lowering (0: none).
    unsigned fail_lowering_at = 0;
    // Off: a vertex shader's outputs are copied to its varyings unchanged (no
    // viewport transform or point-size clamp in the entry point).
    bool vertex_output_rewrites = true;
};

class lowered {
public:
    explicit lowered(const std::string &source, stage kind = stage::fragment, lower_options opts = {},
                     alloc_func alloc = nullptr, free_func free_fn = nullptr);
    ~lowered();
    lowered(const lowered &) = delete;
    lowered &operator=(const lowered &) = delete;

    bool front_end_ok() const { return tu_ != nullptr; }
    bool ok() const { return lowered_ok_; }
    std::string log() const;
    essl::translation_unit *tu() { return tu_; }
    essl::target_descriptor *desc() { return desc_; }
    essl::compiler_options *options() { return options_; }
    essl::mempool *pool() { return &pool_; }
    essl::mempool_tracker *tracker() { return &tracker_; }
    // Pool allocations the front end made.
    unsigned front_end_allocations() const { return front_end_allocations_; }
    // The function of that name in the translation unit's list, or null.
    essl::symbol *function(const std::string &name);
    essl::symbol *entry() { return tu_ != nullptr ? tu_->entry_point : nullptr; }
    essl::typestorage_context *ts() { return fe_->typestor_context; }
    essl::error_context *err() { return fe_->err_context; }
    std::vector<std::string> function_names() const;

private:
    std::string text_;
    int length_ = 0;
    essl::mempool_tracker tracker_;
    essl::mempool pool_;
    essl::compiler_options *options_ = nullptr;
    essl::target_descriptor *desc_ = nullptr;
    essl::frontend_context *fe_ = nullptr;
    essl::translation_unit *tu_ = nullptr;
    bool lowered_ok_ = false;
    unsigned front_end_allocations_ = 0;
};

std::string name_of(const essl::symbol *s);
// The blocks of a graph in chain order.
std::vector<essl::basic_block *> blocks(essl::control_flow_graph *cfg);
// Checks the graph's invariants, and its immediate dominators against a brute force:
// d dominates b when removing d cuts b off from the entry.
void check_graph(essl::control_flow_graph *cfg);
// Every operation of the graph's blocks (control-dependent and local), in block order.
std::vector<essl::node *> operations(essl::control_flow_graph *cfg);
// The control-dependent operations of one block.
std::vector<essl::node *> cd_ops(essl::basic_block *b);
// The symbol behind an access node, through transfers.
std::string var_name(const essl::node *n);
// A control-dependent operation for n appended to block b and entered in the graph's map.
essl::control_dependent_operation *new_control_dependent_op(essl::mempool *pool, essl::control_flow_graph *cfg,
                                                            essl::basic_block *b, essl::node *n);
// The context a pass of the middle end runs in, over the lowered unit.
essl::pass_run_context pass_context(lowered &l);

struct middle_pass {
    const char *name;
    essl::lir_func_pass pass;
};
// The middle end's function passes in the driver's order, then common-subexpression
// elimination, which the driver does not schedule.
const std::vector<middle_pass> &middle_passes();

}  // namespace mid_test

#endif
