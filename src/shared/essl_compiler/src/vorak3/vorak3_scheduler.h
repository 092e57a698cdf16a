// The PP scheduler: its per-function context, the placement of one operation
// into a word (shared by the operation rules and output-modifier folding), the
// instruction writer that fills the chosen units, and the priority, delay and
// weight callbacks of the generic list scheduler.
#ifndef ESSL_VORAK3_SCHEDULER_H
#define ESSL_VORAK3_SCHEDULER_H

#include "backend/abstract_scheduler.h"
#include "common/error_reporting.h"
#include "frontend/frontend.h"
#include "vorak3/vorak3_instruction.h"
#include "vorak3/vorak3_relocation.h"

namespace essl {

struct vorak3_scheduler_context {
    mempool *pool;
    scheduler_context schedule_ctx;
    scheduler_context *sctx;
    target_descriptor *desc;
    translation_unit *tu;
    control_flow_graph *cfg;
    symbol *function;
    essl_bool can_add_cycles;
    essl_bool program_does_conditional_discard;
    int earliest_cycle;
    vk3_instruction_word *earliest_instruction_word;
    vk3_instruction_word *latest_instruction_word;
    vorak3_relocation_context *relocation_context;
    struct error_context *error_context;
    // The words made so far, indexed by cycle, so that the search for a word
    // with room starts at the earliest use's word rather than walking to it
    // from the block's end. Null in a context that _essl_vorak3_schedule_function
    // did not set up: the search then walks.
    vk3_instruction_word **word_at_cycle;
    int word_at_cycle_capacity;
    // Per cycle and indexed unit (VK3_N_INDEXED_UNITS to a cycle): a cycle
    // above it such that every word in between has the unit taken, or the
    // cycle itself when that is not known. Units are only ever taken while a
    // function is scheduled, so an entry stays true; the search for a word
    // with room jumps over words where none of a request's units is free.
    // Null along with word_at_cycle.
    unsigned short *unit_taken_until;
    // Words the searches for room have passed (counted for the tests of cost).
    unsigned long long n_words_visited;
};

// The units whose runs the word index records: those arithmetic and move
// requests take (consecutive bits, from VK3_SC_MUL4 to VK3_SC_LUT).
constexpr vk3_schedule_classes VK3_SC_INDEXED_UNITS =
    VK3_SC_MUL4 | VK3_SC_MUL1 | VK3_SC_ADD4 | VK3_SC_ADD1 | VK3_SC_LUT;
constexpr int VK3_FIRST_INDEXED_UNIT = 3;
constexpr int VK3_N_INDEXED_UNITS = 5;
static_assert(VK3_SC_INDEXED_UNITS == ((1u << VK3_N_INDEXED_UNITS) - 1) << VK3_FIRST_INDEXED_UNIT,
              "indexed units are consecutive");

// One instruction of a request, in the order the writer consumes them. Which
// fields an opcode reads:
//   two-operand arithmetic, VK3_SEL:         nodes[0], nodes[1]
//   one-operand ops, moves, LUT ops, HADD:   nodes[0]
//   VK3_2X2ADD, VK3_ATAN2_IT1:               nodes[0], nodes[1]
//   VK3_CMP:                                 ints[0] comparison, ints[1] flags, nodes[0], nodes[1]
//   VK3_TEX:                                 ints[0] flags, nodes[0] sampler, nodes[1] lod, lod_offset
//   VK3_JMP:                                 target, ints[0] comparison, nodes[0], nodes[1]
//   VK3_KILL, VK3_GLOB_END, VK3_RET:         ints[0] comparison, nodes[0], nodes[1]
//   VK3_ALT_KILL:                            nodes[0] (becomes operand 2)
//   VK3_LD_UNIFORM, VK3_LD_STACK:            nodes[0] index
//   VK3_LD_REL:                              nodes[0] index, nodes[1] base
//   VK3_LD_SUBREG:                           nodes[0] component index, nodes[1] vector
//   VK3_ST_STACK:                            nodes[0] index, nodes[1] value
//   VK3_ST_REL:                              nodes[0] index, nodes[1] value, nodes[2] base
//   VK3_ST_SUBREG:                           nodes[0] component index, nodes[1] value
//   VK3_REG_MOV:                             ints[0] pseudo register
//   VK3_VAR and its projective forms:        ints[0] varying flags, nodes[0] index
//   VK3_LOAD_RET:                            function
struct vk3_instruction_spec {
    vk3_opcode opcode;
    node **out;
    int ints[2];
    node *nodes[3];
    basic_block *target;
    symbol *function;
    double lod_offset;
};

// Largest number of instructions one request writes.
constexpr unsigned VK3_MAX_REQUEST_INSTRUCTIONS = 4;

memerr _essl_vorak3_schedule_function(mempool *pool, translation_unit *tu, symbol *function,
                                      vorak3_relocation_context *relocation_context, error_context *error_context);
int _essl_vorak3_operation_priority(node *n, int current_register_pressure);
// The rank callback of the generic list scheduler: the priority without its
// pressure term, in a class per register-pressure effect.
int _essl_vorak3_operation_rank(node *n, int *rank_class);
// Its operand callback: a select's condition, whose operands the effect counts.
node *_essl_vorak3_rank_operand(node *n);
int data_dependency_delay(node *n, node *dependency);

memerr schedule(vorak3_scheduler_context *ctx, node *root, node *constant, node *load_op, vk3_schedule_classes mask,
                const vk3_instruction_spec *list, unsigned n_instructions);
vk3_instruction_word *add_word(vorak3_scheduler_context *ctx);
essl_bool is_vector_op(node *n);
memerr make_node_schedulable(vorak3_scheduler_context *ctx, node *n, int depth);
node *create_mov_node(vorak3_scheduler_context *ctx, node *src);
node *create_zero_node(vorak3_scheduler_context *ctx);
node *create_float_constant(vorak3_scheduler_context *ctx, float value, unsigned vec_size);

// Writes the instructions of one request into the units `inst_mask` names.
memerr _essl_vorak3_write_instructions(vorak3_scheduler_context *ctx, vk3_instruction_word *word,
                                       vk3_schedule_classes inst_mask, const vk3_instruction_spec *list,
                                       unsigned n_instructions);

// Places one IR operation (operation selection).
memerr vorak3_schedule_single_operation(vorak3_scheduler_context *ctx, node *n);
// Folds n into the producer of its operand; the node that now computes the value.
node *process_modifier(vorak3_scheduler_context *ctx, node *n);

}  // namespace essl

#endif
