// Interpreter of PP programs for one fragment. A word runs in four steps, as the units are ordered
// in time: varying, texture and load units first, then the multipliers, then the adders, then the
// lookup, store and branch units; each step reads what the earlier steps wrote. Registers 12 and
// 13 read the word's embedded constants, 14 and 15 the texture and load results. The program ends
// after a word with the end-of-program bit, a taken end or a taken discard; the colour is then
// register 0. Operations that the model does not implement yet end the run with a clear error.
#ifndef VORA_SIM_PP_INTERP_H
#define VORA_SIM_PP_INTERP_H

#include <functional>
#include <map>
#include <string>

#include "sim/pp/pp_isa.h"

namespace vora_sim {
namespace pp {

/* Reads `count` little-endian words at GPU byte address `address`; false when unmapped. */
using WordFetch = std::function<bool(u32 address, u32 *dst, u32 count)>;

struct FragmentInput {
    float position[4] = {0.5f, 0.5f, 0.0f, 1.0f}; /* window x, y (pixel centre), then z and w as interpolated */
    bool front_facing = true;
    float tile_color[4] = {0, 0, 0, 0};           /* the tile buffer's colour at this pixel */
    float tile_depth = 1.0f;
    u32 tile_stencil = 0;
};

struct FragmentResult {
    float color[4] = {0, 0, 0, 0};
    bool discarded = false;
    u64 instructions = 0;
};

/* Why the last run failed: a fault of the program (or its render state), a fetch outside GPU
 * memory, or an operation the model does not implement yet. */
enum class RunFault { None, Program, Memory, Unmodelled };

class Interpreter {
public:
    explicit Interpreter(WordFetch fetch, u64 instruction_limit = 1u << 20);

    /* Runs the program at GPU byte address `address` (64-byte aligned) whose first instruction
     * is `first_length` words long, as the render state announces it. */
    bool run(u32 address, u32 first_length, const FragmentInput &in, FragmentResult *out, std::string *error);

    RunFault last_fault() const { return fault_; }

    /* The decoded instruction at a byte address, decoded once and kept. */
    const Instruction *instruction_at(u32 address, std::string *error);

private:
    WordFetch fetch_;
    u64 limit_;
    std::map<u32, Instruction> cache_;
    RunFault fault_ = RunFault::None;
};

} // namespace pp
} // namespace vora_sim

#endif
