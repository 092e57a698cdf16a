// GP work registers: virtual work registers given to spilled scalars while
// spill code is placed, their merging, and their mapping onto the physical
// work registers.
#ifndef ESSL_VORAGX_VIRTUAL_REGS_H
#define ESSL_VORAGX_VIRTUAL_REGS_H

#include "backend/interference_graph.h"
#include "backend/liveness.h"
#include "common/compiler_options.h"
#include "common/unique_names.h"
#include "voragx/voragx_instruction.h"

namespace essl {

// Bookkeeping for virtual work registers with room for four nodes each.
// _essl_voragx_virtual_reg_init returns the context that the other calls take; they name a
// register by its integer number and a spilled scalar by its node. The final call takes the
// control flow graph and target, and works from the same context.
struct virtual_reg {
    unsigned index;
    int alloc_reg;
    essl_bool coalesced;
    node *virtual_var;
    node *vars[4];
};

struct virtual_reg_context {
    mempool *pool;
    int n_regs;
    int n_regs_used;
    int n_virtual_regs;
    int regs_capacity;
    virtual_reg **regs;
    ptrdict var_to_reg;
    ptrdict virtual_var_to_reg;
    const type_specifier *vr_type;
    interference_graph_context *conflict_graph;
};

virtual_reg_context *_essl_voragx_virtual_reg_init(mempool *pool, compiler_options *opts);
virtual_reg *_essl_voragx_virtual_reg_allocate(virtual_reg_context *ctx);
virtual_reg *_essl_voragx_virtual_reg_get(virtual_reg_context *ctx, int reg);
memerr _essl_voragx_virtual_reg_assign(virtual_reg_context *ctx, node *var, int reg, int comp);
essl_bool _essl_voragx_virtual_reg_allocated(virtual_reg_context *ctx, node *var);
// The result comes back only through the two pointers, with no status, so ask
// _essl_voragx_virtual_reg_allocated first when a node may have no register.
void _essl_voragx_virtual_reg_get_allocation(virtual_reg_context *ctx, node *var, int *reg, int *comp);
essl_bool _essl_voragx_virtual_reg_coalesce(virtual_reg_context *ctx, int reg1, int reg2);
// Init takes no graph, so the conflict graph reaches the context through this call.
void _essl_voragx_virtual_reg_set_conflict_graph(virtual_reg_context *ctx, interference_graph_context *graph);
memerr _essl_voragx_allocate_work_registers(virtual_reg_context *ctx, control_flow_graph *cfg,
                                            target_descriptor *desc, error_context *err,
                                            unique_name_context *names);

}  // namespace essl

#endif
