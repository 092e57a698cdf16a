// Precision resolution: default precisions by scope, one precision per node,
// precision-qualified declared types and, for targets with several precisions,
// conversions between scalar sizes.
#ifndef ESSL_PRECISION_H
#define ESSL_PRECISION_H

#include "common/error_reporting.h"
#include "common/essl_node.h"
#include "common/essl_target.h"
#include "common/ptrdict.h"
#include "common/ptrset.h"

namespace essl {

struct precision_scope {
    precision_scope *parent_scope;
    precision_qualifier prec_float;
    precision_qualifier prec_int;
    precision_qualifier prec_sampler_2d;
    precision_qualifier prec_sampler_3d;
    precision_qualifier prec_sampler_cube;
    precision_qualifier prec_sampler_2d_shadow;
    precision_qualifier prec_sampler_external;
};

struct precision_context {
    ptrdict *node_to_precision_dict;
    precision_scope *current_scope;
    precision_scope global_scope;
    mempool *pool;
    typestorage_context *typestor_context;
    error_context *err_context;
    target_descriptor *desc;
    const type_specifier *curr_function_return_type;
    // Member lists of structures already resolved: a member keeps the precision
    // written into its qualifier, so resolving the list again changes nothing.
    ptrset resolved_members;
};

memerr _essl_precision_init_context(precision_context *ctx, mempool *pool, target_descriptor *desc,
                                    typestorage_context *typestor_context, error_context *err_context);
memerr _essl_precision_enter_scope(precision_context *ctx);
void _essl_precision_leave_scope(precision_context *ctx);
memerr _essl_precision_visit_single_node(precision_context *ctx, node *n);
memerr _essl_calculate_precision(precision_context *ctx, node *root);

}  // namespace essl

#endif
