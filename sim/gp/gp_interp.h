// Interpreter of GP vertex programs: runs a program of 128-bit words once per vertex, with the
// vertex's attributes in the 16 input registers, the uniforms in the constant registers and the
// results in the 16 output registers.
//
// Timing is checked, not assumed. Within a word the load units read first, then the adders,
// multipliers, lookup and misc units compute from this word's loads and the results of the one
// or two words executed before (the bypass network), then the store units write and the branch
// unit acts. Each operand may only read what the reach of its producer allows: a load unit 0
// result in its own word and the next, the other loads in their own word, adder, multiplier and
// misc results in the next two words, a lookup result in the next word (that of RCP, RCC, RSQ,
// EX2 or LG2, an approximation, only by the multiply-add that refines it), and the multiply-add that
// finishes a reciprocal-like operation only two words later; stores read the results of their
// own word and mul0 of the word before. A store to a work register becomes visible to loads from
// the third cycle after it, a store to a constant register from the fourth; an address register
// set for loads from the fourth. A read of anything not available yet, never produced or never
// written ends the run with an error naming the vertex, the word, the operand and the cause,
// followed by the disassembly of the word. So does what the model does not give a meaning to: any
// other read of an unrefined lookup, the lookup functions LOG and EXP, the misc functions EXP_FLOOR,
// FLOOR_LOG, DIV_EXP_FLOOR_LOG and FRAC_FIXED_TO_FLOAT, the adder's SET_IF_BOTH, the multipliers'
// OUTPUT_1, the loop, repeat and conditional-call branches, JMP_COND_NOT_CONSTANT and operand
// selects 8-11 (the compiler emits none of them).
//
// Where the hardware's exact arithmetic is not known the model is idealised; each choice is
// stated once, at the code that makes it (see gp_interp.cpp).
#ifndef VORA_SIM_GP_INTERP_H
#define VORA_SIM_GP_INTERP_H

#include <cstddef>
#include <string>

#include "sim/gp/gp_isa.h"

namespace vora_sim {
namespace gp {

/* One run of a program over a set of vertices. Register files are arrays of four floats per
 * register, x first. */
struct ProgramRun {
    const u32 *words = nullptr; /* the program: four 32-bit words per instruction */
    size_t nwords = 0;          /* number of 32-bit words, a multiple of 4 */
    u32 start = 0;              /* first instruction of every vertex */
    u32 end = ~0u;              /* reaching this instruction ends the vertex; ~0u: one past the last */
    u32 last_input_read = ~0u;  /* one past the last instruction that may load an input register,
                                   as the program announces it; ~0u: no limit */
    const float *constants = nullptr; /* nconstants registers */
    u32 nconstants = 0;               /* at most kConstantRegisters */
    const float *inputs = nullptr;    /* nvertices x kInputRegisters registers */
    float *outputs = nullptr;         /* nvertices x kOutputRegisters registers; components the
                                         program does not write keep their values */
    u64 *written = nullptr;           /* optional, nvertices masks: bit 4 * register + component
                                         is set for every output component the vertex wrote */
    float *constants_out = nullptr;   /* optional, nconstants registers: the constant registers
                                         as the last vertex left them (the given values with that
                                         vertex's stores applied; the given values when no vertex
                                         runs); written only when the run succeeds. May be
                                         `constants`. A program run once (a pilot) yields its
                                         results here. */
    u32 nvertices = 0;
    u64 word_limit = 1u << 20; /* words one vertex may execute (a loop that never ends) */
    /* On: also refuse what hardware that needs the constant-register read/write workaround
     * cannot do: a constant-register load or store exactly three cycles after a store to the same
     * register, whichever components the two touch. */
    bool constant_reg_readwrite_check = false;
    /* On: also refuse what hardware that needs the work-register read/write workaround cannot do:
     * a work-register load of x or y (z or w) exactly two cycles after a store unit wrote x or y
     * (z or w) of the same register. */
    bool work_reg_readwrite_check = false;
};

/* Why a run failed: a fault of the program (a timing or range violation), an encoding or
 * operation the model does not give a meaning to, a vertex that ran too long, or bad arguments. */
enum class RunFault { None, Program, Unmodelled, Limit, Arguments };

/* Runs the program for every vertex in order. Each vertex starts with no results in the bypass
 * network, unwritten work registers, unset address registers and the constant registers as
 * given (stores to constant registers are seen by the same vertex only). Returns false on the
 * first fault, with the message in `error` (may be null) and the kind in `fault` (may be null);
 * outputs of earlier vertices are complete, those of the failing vertex partial. */
bool run_program(const ProgramRun &run, std::string *error, RunFault *fault = nullptr);

} // namespace gp
} // namespace vora_sim

/* The entry point for end-to-end tests of compiled vertex shaders: runs `nwords` 32-bit words of
 * GP code from instruction 0 to its end over `nvertices` vertices (inputs: 16 registers of four
 * floats per vertex, outputs likewise) with `nconstants` constant registers of four floats. */
bool vora_sim_gp_run_program(const u32 *words, size_t nwords, const float *constants, u32 nconstants,
                             const float *inputs, u32 nvertices, float *outputs, std::string *error);

#endif
