// Disassembler of PP programs: one line per instruction header, one indented line per unit field
// and per embedded-constant block, for reviewing the interpreter and the compiler's output.
#ifndef VORA_SIM_PP_DISASM_H
#define VORA_SIM_PP_DISASM_H

#include <cstddef>
#include <string>

#include "sim/pp/pp_isa.h"

namespace vora_sim {
namespace pp {

/* Text of one decoded instruction, each line ending in a newline. */
std::string disassemble_instruction(const Instruction &ins);

/* Decodes and prints a program laid out word after word (see decode_program). On a decoding
 * fault the text holds what was decoded so far and an "error: ..." line, and false is returned. */
bool disassemble_program(const u32 *words, size_t count, std::string *text);

/* The disassembler command line: each argument is a file of whitespace-separated 32-bit words
 * (hexadecimal with 0x, or decimal, commas allowed), "-" or no argument reads standard input.
 * Prints the listing to standard output; returns 0, or 1 for an unreadable or undecodable input
 * (the message goes to standard error). */
int disasm_main(int argc, char **argv);

} // namespace pp
} // namespace vora_sim

#endif
