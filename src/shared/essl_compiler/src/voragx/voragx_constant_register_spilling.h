// GP constant-register memory used by register allocation: spilling the
// least-used work registers to thread-local variables, and the interference of
// symbols whose constant-register store and load lie three cycles apart.
#ifndef ESSL_VORAGX_CONSTANT_REGISTER_SPILLING_H
#define ESSL_VORAGX_CONSTANT_REGISTER_SPILLING_H

#include "backend/interference_graph.h"
#include "backend/liveness.h"
#include "voragx/voragx_relocation.h"
#include "voragx/voragx_virtual_regs.h"

namespace essl {

struct reg_usage {
    int n_loads;
    int n_stores;
    int last_loaded_cycle;
    int last_stored_cycle;
    symbol *constreg;
    int new_reg;
};

struct constreg_context {
    mempool *pool;
    virtual_reg_context *vr_ctx;
    control_flow_graph *cfg;
    typestorage_context *ts_ctx;
    voragx_relocation_context *rel_ctx;
    liveness_context *liv_ctx;
    struct reg_usage *reg_usage;
    ptrdict load_words;
    ptrdict store_words;
};

enum interference_kind { INTERFERENCE_KIND_LOAD = 0, INTERFERENCE_KIND_STORE = 1 };

struct symbol_interference_list {
    symbol_interference_list *next;
    interference_kind kind;
    symbol *sym;
    int subcycle;
};

// Moves work registers out to constant-register memory until at most
// n_regs - 2 remain; the caller recomputes liveness afterwards.
memerr _essl_voragx_constant_register_spilling(mempool *pool, virtual_reg_context *vr_ctx, control_flow_graph *cfg,
                                               typestorage_context *ts_ctx, voragx_relocation_context *rel_ctx,
                                               liveness_context *liv_ctx);
// With the constant-register read/write workaround, a constant-register store
// must not be followed exactly three cycles later by an access that may reach
// the same register where the interference graph cannot keep the two apart
// (either symbol unknown, both the same, or a store whose lookup unit sets the
// address of another symbol). The first tells whether the
// function has such a pair; the second inserts empty words until it has none.
memerr _essl_voragx_constant_register_hazard(mempool *pool, control_flow_graph *cfg,
                                             voragx_relocation_context *rel_ctx, essl_bool *found);
memerr _essl_voragx_separate_constant_register_accesses(mempool *pool, control_flow_graph *cfg,
                                                        voragx_relocation_context *rel_ctx, liveness_context *liv_ctx);
interference_graph_context *_essl_voragx_calc_constant_register_interference(mempool *pool, translation_unit *tu,
                                                                             voragx_relocation_context *rel_ctx);

}  // namespace essl

#endif
