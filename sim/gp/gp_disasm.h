// Disassembler of GP programs: a header line per instruction word and one indented line per unit
// field that does something, for reviewing the interpreter and the compiler's output.
#ifndef VORA_SIM_GP_DISASM_H
#define VORA_SIM_GP_DISASM_H

#include <cstddef>
#include <string>

#include "sim/gp/gp_isa.h"

namespace vora_sim {
namespace gp {

/* Text of one word at instruction address `address`, each line ending in a newline. Units that
 * do nothing are left out; a load unit is listed when its field is set or the word reads it.
 * Branch targets are printed as absolute targets. */
std::string disassemble_word(const Word &w, u32 address);

/* Every instruction of a program of `nwords` 32-bit words (a trailing part of an instruction is
 * reported on an "error: ..." line). */
std::string disassemble_program(const u32 *words, size_t nwords);

} // namespace gp
} // namespace vora_sim

#endif
