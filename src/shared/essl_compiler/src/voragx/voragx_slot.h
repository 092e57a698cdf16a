// GP slot allocation: a backtracking search that decides where each element
// of an instruction pattern goes in a word and its predecessors.
#ifndef ESSL_VORAGX_SLOT_H
#define ESSL_VORAGX_SLOT_H

#include "voragx/voragx_instruction.h"

namespace essl {

// One element of an instruction pattern. `out` is the out pointer, or the node
// pointer pointer of VORAGX_SCHEDULE_EXTRA and the move reservations;
// `inputs` the operands; `int_arg` the locked-constant index or the number of
// words an address register is held; `block` the target of jumps.
struct voragx_pattern_element {
    voragx_opcode opcode;
    node **out;
    node *inputs[4];
    int int_arg;
    basic_block *block;
};

constexpr int VORAGX_MAX_PATTERN_ENTRIES = 16;

enum reservation_style {
    VORAGX_RESERVATION_DELETE = 0,
    VORAGX_RESERVATION_FULFILL = 1,
    VORAGX_RESERVATION_KEEP = 2
};

enum cse_enable { VORAGX_DONT_PERFORM_CSE = 0, VORAGX_PERFORM_CSE = 1 };

struct voragx_slot_context {
    const target_descriptor *desc;
    control_flow_graph *cfg;
    reservation_style res_style;
    int *slots;
    node **transfer_nodes;
    int *address;
    essl_bool no_address_needed_override;
    essl_bool cse_enabled;
};

// The units the scheduler's word index keeps runs for: those that arithmetic,
// lookup, misc, branch and store elements take (consecutive bits, from
// VORAGX_SC_ADD0 to VORAGX_SC_STORE_XY).
constexpr voragx_schedule_classes VORAGX_SC_INDEXED_UNITS = VORAGX_SC_ADD0 | VORAGX_SC_ADD1 | VORAGX_SC_MUL0 |
                                                            VORAGX_SC_MUL1 | VORAGX_SC_LUT | VORAGX_SC_MISC |
                                                            VORAGX_SC_BRANCH | VORAGX_SC_STORE_XY;
constexpr int VORAGX_FIRST_INDEXED_UNIT = 3;
constexpr int VORAGX_N_INDEXED_UNITS = 8;
static_assert(VORAGX_SC_INDEXED_UNITS == ((1u << VORAGX_N_INDEXED_UNITS) - 1) << VORAGX_FIRST_INDEXED_UNIT,
              "indexed units are consecutive");

// Indexed units of which a word must have one free (not in used_slots) for
// `pattern` to fit there with VORAGX_RESERVATION_DELETE or FULFILL; 0 when no
// such set is known (the pattern may share or reuse what the word holds).
voragx_schedule_classes _essl_voragx_pattern_units(const voragx_pattern_element *pattern);

// False where `pattern` surely cannot fit in `word` with VORAGX_RESERVATION_DELETE and
// VORAGX_PERFORM_CSE (true says nothing), `same_cycle` as the search gives it: a value moved out
// of a word other than its use's needs a move there, free or reserved for it; a constant load
// that finds the word's constant load unit taken can only share it or reuse an equal load there,
// none where the word embeds constants; an indexed one that would take the free unit needs one of
// the load address registers free in the word its address is set in.
essl_bool _essl_voragx_pattern_may_fit(const target_descriptor *desc, const voragx_instruction_word *word,
                                       essl_bool same_cycle, const voragx_pattern_element *pattern);

// `pattern` ends with a VORAGX_FINISH element.
essl_bool _essl_voragx_allocate_slots(control_flow_graph *cfg, const target_descriptor *desc,
                                      voragx_instruction_word *word, int earliest_use_subcycle, essl_bool same_cycle,
                                      int *slots, node **transfer_nodes, reservation_style res_style,
                                      cse_enable cse_enabled, int *address, const voragx_pattern_element *pattern);
voragx_schedule_classes _essl_voragx_allocate_move(control_flow_graph *cfg, const target_descriptor *desc,
                                                   voragx_instruction_word *word, reservation_style res_style,
                                                   voragx_opcode opcode, node *src, node **dst);
essl_bool _essl_voragx_reserve_move(control_flow_graph *cfg, const target_descriptor *desc,
                                    voragx_instruction_word *word, node *n);
void _essl_voragx_demote_misc_move_reservation(control_flow_graph *cfg, const target_descriptor *desc,
                                               voragx_instruction_word *word);

}  // namespace essl

#endif
