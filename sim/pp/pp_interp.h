// Interpreter of PP programs on a quad: the 2x2 block of fragments (lane 0 top left, 1 top
// right, 2 bottom left, 3 bottom right) that the pixel processor shades together. A word runs
// in four steps, as the units are ordered in time: varying, texture and load units first, then
// the multipliers, then the adders, then the lookup, store and branch units; each step reads
// what the earlier steps wrote. Registers 12 and 13 read the word's embedded constants, 14 and
// 15 the texture and load results of the same word.
//
// Lanes run independently (they may branch apart) until a word that needs the neighbouring
// fragments: a derivative or a texture lookup with implicit level of detail. All lanes still
// running must meet at that word, which then runs for them together; a lane that has ended
// lends its last register values. Uncovered lanes run as helpers: they compute, but their
// colour is not used. A lane ends after a word with the end-of-program bit whose jump is not
// taken, a taken end or a taken discard; its colour is then register 0.
//
// The interpreter checks the rules that compiled code must keep: a program's (and a called
// function's) first word reads no embedded constant in its varying, texture or load unit; the
// texture and load results are read only in their own word and only by units after the
// producing step; the adders' direct multiplier channel and the select condition need their
// multiplier in the word; a word that needs its neighbours carries the rendezvous bit; a word whose
// lookup unit writes a vector result stores nothing and moves or sub-register-accesses no register in
// its store unit; a word that needs its neighbours makes no stack or relative store and no uniform,
// relative or varying read at a run-time index.
// Operations that the model does not implement end the run with a clear error.
//
// Idealised semantics where the instruction set leaves them open (computation is in single
// precision throughout):
// - Lookup functions are exact: rcp 1/x; rcc 1/x clamped to the largest finite magnitude; sqrt,
//   rsq, exp (2^x), log (log2 x); sin and cos take their argument in turns. The arctangent
//   steps: atan1_it1(x) = (x, 1, 0), atan2_it1(y, x) = (y, 1/x, c) with c = +-pi (the sign of
//   y) when x < 0, else 0; atan_it2(v) = atan(v.x) + v.z, so atan_it2(it1.x * it1.y, it1.y,
//   it1.z) is atan2(y, x).
// - Derivatives: derx = operand 0 at the right-hand lane of the row plus operand 1 at the
//   left-hand lane (the compiler passes operand 1 as the negated operand 0, so this is the
//   difference); dery the same down the column (lower lane minus upper lane). Both lanes of a
//   row (column) get the same value.
// - Implicit level of detail: log2 of the larger of the x and y footprints of the coordinate
//   in texels, plus the bias register (level-of-detail select 1) and the word's offset.
// - Varyings: var reads (size) components from component index * size (+ the index register
//   times size) of the lane's varyings; the remaining components read 0. The division forms
//   divide every component by y, z or w; the cube forms turn (x, y, z) into (s, t, major axis,
//   face) with s, t in [0, 1] and faces +x, -x, +y, -y, +z, -z numbered 0 to 5; norm3
//   normalises x, y and z and gives their length in w. pos is (x, y, z, w) of the window position, point
//   (s, t, 0, 1) of the point coordinate, misc_val (front facing, 0, 0, 0).
// - Loads and stores address components: a uniform load of scale k reads 2^k components at
//   (offset + index) * 2^k into r15 from component 0 on (the rest, and components past the
//   last uniform, read 0); a stack access adds
//   the stack pointer (in rows of four) to that address, a relative one the base register; the
//   stack and relative spaces are one per-fragment memory of `stack_rows` rows, zero at the
//   start. lea gives the stack address the same operands would access.
// - Calls push the next word on a return stack of 64 entries, returns pop it; relative jumps
//   and calls add the base register (a word count) to the target field and take the target's
//   length from its own header. Calls and returns that adjust the stack pointer (a non-zero
//   frame field) are refused.
// - vsel selects per component on the vector multiplier's result, sel on the scalar
//   multiplier's; alt_kill discards when a component of its mask is negative.
#ifndef VORA_SIM_PP_INTERP_H
#define VORA_SIM_PP_INTERP_H

#include <functional>
#include <map>
#include <string>

#include "sim/pp/pp_isa.h"
#include "sim/pp/pp_texture.h"

namespace vora_sim {
namespace pp {

/* Reads `count` little-endian words at GPU byte address `address`; false when unmapped. */
using WordFetch = std::function<bool(u32 address, u32 *dst, u32 count)>;

/* The varying components a fragment can read: 12 registers of four. */
constexpr u32 kVaryingComponents = 48;

struct FragmentInput {
    float position[4] = {0.5f, 0.5f, 0.0f, 1.0f}; /* window x, y (pixel centre), then z and w as interpolated */
    bool front_facing = true;
    float point_coord[2] = {0.0f, 0.0f};
    float varyings[kVaryingComponents] = {};
    float tile_color[4] = {0, 0, 0, 0};           /* the tile buffer's colour at this pixel */
    float tile_depth = 1.0f;
    u32 tile_stencil = 0;
};

struct FragmentResult {
    float color[4] = {0, 0, 0, 0};
    bool discarded = false;
    u64 instructions = 0;
    float registers[kWorkRegisters][4] = {};      /* the work registers at the end */
};

/* What a program reads besides its fragments: uniforms, textures, the stack. */
struct ProgramEnv {
    const float *uniforms = nullptr;              /* uniform components, by address */
    u32 uniform_count = 0;
    /* Texture descriptors by sampler index: given directly, or (when `descriptors` is null) as
     * a table of `td_count` descriptor addresses at `td_table_address` in GPU memory. */
    const u32 (*descriptors)[16] = nullptr;
    u32 descriptor_count = 0;
    u32 td_table_address = 0;
    u32 td_count = 0;
    MemoryRead memory;                            /* texels and descriptor tables */
    u32 stack_rows = 0;                           /* size of the stack and relative space */
    u32 stack_pointer = 0;                        /* initial stack pointer, in rows */
    bool has_varyings = true;                     /* false: varying reads are refused as unmodelled */
    bool has_uniforms = true;                     /* false: uniform loads are refused as unmodelled */
};

struct QuadInput {
    FragmentInput lane[4];
    bool covered[4] = {true, true, true, true};
};

struct QuadResult {
    FragmentResult lane[4];
};

/* Why the last run failed: a fault of the program (or its render state), a fetch outside GPU
 * memory, or an operation the model does not implement yet. */
enum class RunFault { None, Program, Memory, Unmodelled };

class Interpreter {
public:
    explicit Interpreter(WordFetch fetch, u64 instruction_limit = 1u << 20);

    /* Runs the program at GPU byte address `address` whose first instruction is `first_length`
     * words long, as the render state announces it, on a quad. The limit counts per lane. */
    bool run_quad(u32 address, u32 first_length, const ProgramEnv &env, const QuadInput &in, QuadResult *out,
                  std::string *error);

    /* One fragment: a quad whose other lanes are uncovered copies of it. */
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
