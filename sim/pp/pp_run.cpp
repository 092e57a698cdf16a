// Running one PP program on one quad.
#include "sim/pp/pp_run.h"

#include <cstring>

// Serves the interpreter's fetches from the caller's words through a bounds-checked callback, runs
// the quad from address 0 and, on failure, hands out the interpreter's fault and message.
bool vora_sim_pp_run_program(const vora_sim::pp::PpProgramRun &run, vora_sim::pp::PpProgramResult *out)
{
    using namespace vora_sim::pp;
    /* The program sits at GPU address 0 of its own address space. */
    const u32 *words = run.words;
    size_t count = run.word_count;
    Interpreter interp(
        [words, count](u32 address, u32 *dst, u32 n) {
            // The start is checked before the subtraction so that the unsigned difference can't
            // wrap: with 8 words, address 24 allows n up to 2.
            if ((address & 3u) != 0 || address / 4u > count || count - address / 4u < n) return false;
            std::memcpy(dst, words + address / 4u, static_cast<size_t>(n) * 4u);
            return true;
        },
        run.instruction_limit);
    *out = PpProgramResult();
    if (words == nullptr || count == 0) {
        out->fault = RunFault::Program;
        out->error = "empty program";
        return false;
    }
    // Reads words[0], so it must follow the empty-program check.
    u32 first_length = run.first_length != 0 ? run.first_length : (words[0] & 0x1Fu);
    if (interp.run_quad(0, first_length, run.env, run.quad, &out->quad, &out->error)) return true;
    out->fault = interp.last_fault();
    return false;
}
