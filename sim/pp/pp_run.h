// Running one PP program on one quad of fragments, for tests and for the compiler's end-to-end
// checks: the program is given as its words (first instruction at word 0, as a compiled
// shader's code block holds it), the fragments with their inputs, and the uniforms, texture
// descriptors and stack the program reads. The program runs on the device model's interpreter
// (see pp_interp.h for the semantics and the rules it checks).
//
//     vora_sim::pp::PpProgramRun run;
//     run.words = code; run.word_count = n;
//     run.quad.lane[0].varyings[0] = 0.25f;          // inputs per lane
//     run.env.uniforms = uniforms; run.env.uniform_count = 8;
//     vora_sim::pp::PpProgramResult result;
//     if (!vora_sim_pp_run_program(run, &result)) puts(result.error.c_str());
//     // result.quad.lane[i].color, .discarded, .registers
#ifndef VORA_SIM_PP_RUN_H
#define VORA_SIM_PP_RUN_H

#include <cstddef>
#include <string>

#include "sim/pp/pp_interp.h"

namespace vora_sim {
namespace pp {

struct PpProgramRun {
    const u32 *words = nullptr;   /* the program, first instruction at word 0 */
    size_t word_count = 0;
    u32 first_length = 0;         /* length of the first instruction; 0: from its header */
    QuadInput quad;               /* the four fragments and which of them are covered */
    ProgramEnv env;               /* uniforms, texture descriptors, texel memory, stack */
    u64 instruction_limit = 1u << 20; /* per lane */
};

struct PpProgramResult {
    RunFault fault = RunFault::None;
    std::string error;            /* empty on success */
    QuadResult quad;
};

} // namespace pp
} // namespace vora_sim

/* Runs `run.words` on `run.quad`; true on success. On failure `out->fault` says whether the
 * program broke a rule, read outside memory or used something the model does not implement,
 * and `out->error` says what and where. */
bool vora_sim_pp_run_program(const vora_sim::pp::PpProgramRun &run, vora_sim::pp::PpProgramResult *out);

#endif
