// What the parts of basic-block construction share among themselves.
#ifndef ESSL_MAKE_BASIC_BLOCKS_INTERNAL_H
#define ESSL_MAKE_BASIC_BLOCKS_INTERNAL_H

#include "middle/make_basic_blocks.h"

namespace essl {
namespace mbb {

// Declares the helpers that turn expression trees into operations held by basic blocks, working
// through one make_basic_blocks_context. A variable read is split into loads or local operations,
// with aggregates rebuilt as constructors over their parts. An assignment goes in two steps:
// rewriting yields a list of stores or assigns that belong to no block yet, and recording then
// adds them to the graph in list order.
memerr start_new_block(basic_block *block, make_basic_blocks_context *ctx);
void term_block_jump(make_basic_blocks_context *ctx, basic_block *target);
void term_block_conditional(make_basic_blocks_context *ctx, node *source, basic_block *true_target,
                            basic_block *false_target);
memerr add_local_op(node *op, make_basic_blocks_context *ctx);
memerr add_control_dependent_op(node *op, make_basic_blocks_context *ctx);
memerr make_basic_blocks_cond(node *n, make_basic_blocks_context *ctx, basic_block *true_block,
                              basic_block *false_block);
node *new_var_ref(make_basic_blocks_context *ctx, symbol *sym, const type_specifier *type, int source_offset);

// The node may be replaced through np, so callers go on with the pointer they passed in. A nonzero
// is_address asks for a place to load from or store to, zero for a value.
node *make_basic_blocks_expr_p(nodeptr *np, make_basic_blocks_context *ctx, int is_address);
memerr make_basic_blocks_expr_children(node *n, make_basic_blocks_context *ctx, int is_address);

node *handle_variable(make_basic_blocks_context *ctx, node *n);
node *handle_variable_explicitly(make_basic_blocks_context *ctx, node *n, need_load_store need_ls,
                                 var_control_dependent is_control_dep);
storeload_list *rewrite_assignment(make_basic_blocks_context *ctx, node *n, node *rvalue,
                                   var_control_dependent is_control_dependent);
storeload_list *record_assignment(storeload_list *list, make_basic_blocks_context *ctx,
                                  var_control_dependent is_control_dep);
storeload_list *rewrite_and_record_assignment(make_basic_blocks_context *ctx, node *n, node *rvalue,
                                              var_control_dependent is_control_dependent);
// The search stops at each load it meets, so loads nested in that load's address are not listed.
storeload_list *extract_loads_from_tree(make_basic_blocks_context *ctx, node *n);
node *resolve_array_matrix_access(make_basic_blocks_context *ctx, node *n);
// The member n picks, read from the lowered struct value op (n's operand is left as it is).
node *resolve_struct_member(make_basic_blocks_context *ctx, node *n, node *op);
node *make_basic_blocks_constructor(make_basic_blocks_context *ctx, node *n);

node *new_int_constant(make_basic_blocks_context *ctx, int value);
node *new_index_node(make_basic_blocks_context *ctx, node *base, node *index, const type_specifier *type);
node *new_member_node(make_basic_blocks_context *ctx, node *base, single_declarator *member);
// Vector size is ignored: a vec2 and a vec4 with the same scalar type and size do not differ.
bool scalar_part_differs(const type_specifier *a, const type_specifier *b);

}  // namespace mbb
}  // namespace essl

#endif
