// End-to-end harness: a vertex shader compiled through the front end, the
// middle end and the GP back end, run on the device model's geometry
// processor and, before the back end, on the graph interpreter.
#ifndef ESSL_GP_END_TO_END_H
#define ESSL_GP_END_TO_END_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/compiler_options.h"
#include "tests/support/essl/random_shader.h"

namespace gp_test {

struct e2e_options {
    int work_registers = 16;
    bool constant_store_workaround = false;
    bool work_reg_readwrite_workaround = false;
    bool constant_reg_readwrite_workaround = false;
    int max_iterations = 20;
    bool optimise_globals = true;
    // The compiler's other optimisation switches.
    bool inline_functions = true;
    bool conditional_select = true;
    bool loop_entry = true;
    bool store_load_forwarding = true;
    int instruction_words = 512;
    unsigned hw_rev = 0x3;  // family 0, revision 3: no revision workarounds
    // On: uniform-only calculations move into pilot shaders, which run once
    // (on the interpreter and on the model) before the shader, filling the
    // constant registers the shader then reads.
    bool pilot_shaders = true;
    // On: the options are those hw_rev sets; instruction_words and
    // constant_store_workaround, which a revision also sets, are not applied.
    bool options_from_revision = false;

    // The options of hardware revision `rev`, as the compiler sets them.
    static e2e_options for_revision(unsigned rev)
    {
        e2e_options o;
        o.hw_rev = rev;
        o.options_from_revision = true;
        return o;
    }

    // Named variants shared by the tests; each returns a changed copy, so they
    // chain: e2e_options::with_registers(4).globals_kept().
    static e2e_options with_registers(int n)
    {
        e2e_options o;
        o.work_registers = n;
        return o;
    }
    // The work-register and constant-register read/write workarounds.
    e2e_options read_write_workarounds() const
    {
        e2e_options o = *this;
        o.work_reg_readwrite_workaround = true;
        o.constant_reg_readwrite_workaround = true;
        return o;
    }
    // The read/write workarounds and the constant-store workaround.
    e2e_options all_workarounds() const
    {
        e2e_options o = read_write_workarounds();
        o.constant_store_workaround = true;
        return o;
    }
    // Globals stay in memory instead of becoming registers.
    e2e_options globals_kept() const
    {
        e2e_options o = *this;
        o.optimise_globals = false;
        return o;
    }
    // Loop-entry rewrite and global-variable inlining both off.
    e2e_options loop_entry_and_globals_off() const
    {
        e2e_options o = *this;
        o.loop_entry = false;
        o.optimise_globals = false;
        return o;
    }
    // Every optimisation switch off but inlining, without which the back ends
    // refuse user function calls (the entry point calls main).
    e2e_options optimisations_off() const
    {
        e2e_options o = loop_entry_and_globals_off();
        o.conditional_select = false;
        o.store_load_forwarding = false;
        return o;
    }
    // Uniform-only calculations stay in the shader.
    e2e_options without_pilots() const
    {
        e2e_options o = *this;
        o.pilot_shaders = false;
        return o;
    }
};

// Values of the inputs, by name (attributes, uniforms, the hidden viewport and
// point-size uniforms); components in declaration order.
typedef std::map<std::string, std::vector<float>> named_values;

struct e2e_result {
    enum class stage { front_end, middle, oracle, back_end, model, done } reached = stage::front_end;
    std::string message;  // the compiler's log, the oracle's or the model's error
    // Varyings by name, one entry per input set: from the interpreter and from the GP model.
    std::vector<named_values> oracle;
    std::vector<named_values> model;
    std::vector<unsigned> container;  // the compiled-shader container, as 32-bit words
    size_t words = 0;  // instruction words of the program
    size_t pilots = 0;  // pilot shaders in the container
    bool ok() const { return reached == stage::done; }
};

// Compiles once and runs every input set (one vertex each), each after the
// pilot shaders, in container order, with the set's uniforms; with the
// constant-register read/write workaround on, the model checks what it rules
// out. With GP_E2E_DUMP set in the environment the disassembly of the program
// and its pilots and the symbol addresses go to stderr.
e2e_result compile_and_run(const std::string &source, const std::vector<named_values> &inputs,
                           const e2e_options &opts = {});
inline e2e_result compile_and_run(const std::string &source, const named_values &inputs, const e2e_options &opts = {})
{
    return compile_and_run(source, std::vector<named_values>{inputs}, opts);
}

// count input sets for a generated vertex shader: each is base with random values
// for the shader's uniforms and attributes.
std::vector<named_values> random_input_sets(std::mt19937 &rng, const essl_random::shader_interface &iface,
                                            const named_values &base, int count);

// Whether every varying of the oracle came out of the model within the tolerance.
bool outputs_match(const e2e_result &r, std::string *why, float tolerance = 1e-4f);

// Leaves out of the oracle every position whose w is (near) zero: it ends up with 1/w at the
// clamp, its sign the sign of a zero, which is not the compiler's to keep.
void drop_clamped_positions(e2e_result *r);

}  // namespace gp_test

#endif
