// PP operation selection (the rules live in vorak3_schedule_single_operation,
// declared with the scheduler) and its helpers: the comparison an IR
// comparison becomes, the flags of a varying read and the read precision of a
// loaded symbol.
#ifndef ESSL_VORAK3_OPERATION_SELECTION_H
#define ESSL_VORAK3_OPERATION_SELECTION_H

#include "vorak3/vorak3_instruction.h"

namespace essl {

// The hardware compares only with >, >=, == and !=: < and <= swap their
// operands, which *inverted reports.
vk3_comparison expr_op_to_comparison(expression_operator op, essl_bool *inverted);
unsigned get_varying_flags(node *n);
void mark_read_precision(node *n, unsigned bits);

}  // namespace essl

#endif
