// Records both back ends share: the per-operation scheduling and allocation
// record reached through a node's `expr.info`, the common head of their
// instruction words, and the scheduling information pass that fills the record.
#ifndef ESSL_BACKEND_COMMON_H
#define ESSL_BACKEND_COMMON_H

#include "common/essl_symbol.h"
#include "middle/basic_block.h"

namespace essl {

enum vk3_output_mode {
    VK3_OUTPUT_NORMAL = 0,
    VK3_OUTPUT_CLAMP_0_1 = 1,
    VK3_OUTPUT_CLAMP_0_INF = 2,
    VK3_OUTPUT_TRUNCATE = 3
};

// Output modifiers of a PP operation: result scaled by 2^exponent_adjust,
// clamped by mode, written to the components of swizzle; trans_node, when set,
// is the node whose value the instruction computes.
struct vk3_output_modifier_set {
    int exponent_adjust;
    node *trans_node;
    swizzle_pattern swizzle;
    vk3_output_mode mode;
};

struct node_extra {
    int scheduled_use_count;
    int unscheduled_use_count;
    int original_use_count;
    int operation_depth;
    int earliest_use;
    int latest_use;
    union {
        vk3_output_modifier_set vk3_modifiers;
    } u;
    const symbol_list *address_symbols;
    signed address_offset : 14;
    signed address_multiplier : 5;
    unsigned is_indexed : 1;
    unsigned visited : 1;
    unsigned reg_allocated : 1;
    signed out_reg : 8;
    swizzle_pattern reg_swizzle;
    union {
        symbol *spill_symbol;
        struct {
            void *word;
            basic_block *block;
        } sv;
    } spill;
};

// Common head of the GP and PP instruction words. Cycles count from the end
// of the function: its last word has cycle 1.
struct instruction_word {
    instruction_word *predecessor;
    instruction_word *successor;
    short cycle;
    short original_cycle;
};

inline node_extra *_essl_get_extra_info(node *n) { return static_cast<node_extra *>(n->expr.info); }

node_extra *_essl_create_extra_info(mempool *pool, node *n);
memerr _essl_calculate_extra_info(control_flow_graph *cfg, op_weight_fun op_weight, mempool *pool);
essl_bool _essl_address_symbol_lists_equal(const symbol_list *a, const symbol_list *b);

}  // namespace essl

#endif
