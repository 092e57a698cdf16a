// The type checker: types every expression, checks operators, calls,
// constructors, declarations and statements, folds constants on the way, binds
// user calls to definitions and resolves precisions.
#ifndef ESSL_TYPECHECK_H
#define ESSL_TYPECHECK_H

#include "common/error_reporting.h"
#include "common/essl_dict.h"
#include "common/general_dict.h"
#include "common/essl_stringbuffer.h"
#include "common/ptrdict.h"
#include "common/ptrset.h"
#include "frontend/constant_fold.h"
#include "frontend/lang.h"
#include "frontend/precision.h"

namespace essl {

struct typecheck_context {
    constant_fold_context cfold_ctx;  // first: the checker's context is the folder's context
    error_context *err_context;
    typestorage_context *typestor_context;
    mempool *pool;
    target_descriptor *desc;
    precision_context prec_ctx;
    language_descriptor *lang_desc;
    ptrset function_calls;
    ptrdict fun_decl_to_def;
    string_buffer *strbuf;
    // Member lists of structures whose array sizes are resolved, to the structure's
    // size plus one: a structure used in several places is resolved and measured once.
    ptrdict struct_sizes;
    // Member lists of structures to what they hold at any depth (samplers, arrays).
    ptrdict struct_flags;
    // The user functions checked so far by name and parameter types, each to the
    // list of its declarations, newest first: a declaration or a call finds the
    // declarations of its signature without walking every overload of its name.
    general_dict function_signatures;
    // Function names to their first built-in overload (null when none).
    dict builtin_overloads;
};

memerr _essl_typecheck_init(typecheck_context *ctx, mempool *pool, error_context *err_ctx, typestorage_context *ts_ctx,
                            target_descriptor *desc, language_descriptor *lang_desc);
node *_essl_typecheck(typecheck_context *ctx, node *root, ptrdict **node_to_precision_dict);
node *_essl_typecheck_single_node(typecheck_context *ctx, node *n);

}  // namespace essl

#endif
