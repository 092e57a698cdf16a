// End-to-end checks of the PP back end: a fragment shader is compiled through
// the whole road, its code run on the device model's pixel processor, and the
// result compared with the graph interpreter running the same shader before
// the back end.
#ifndef ESSL_PP_END_TO_END_SUPPORT_H
#define ESSL_PP_END_TO_END_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "tests/support/essl/random_shader.h"

namespace pp_e2e {

typedef std::map<std::string, std::vector<float>> inputs;

struct compile_options {
    int registers = 6;
    bool store_workaround = false;
    // On: uniform-only calculations move into pilot shaders, which run once
    // (on the interpreter and on the model) before the shader and fill the
    // uniforms it reads.
    bool pilot_shaders = true;
    // The hardware revision the compiler's options come from (family 1 by
    // default: no revision workarounds, no hidden scale uniforms).
    unsigned hw_rev = 0x10000;
    // On: the store workaround is what hw_rev sets, `store_workaround` is not applied.
    bool options_from_revision = false;
    // The compiler's optimisation switches.
    bool inline_functions = true;
    bool conditional_select = true;
    bool optimise_globals = true;
    bool loop_entry = true;
    bool store_load_forwarding = true;

    // Loop-entry rewrite and global-variable inlining both off.
    compile_options loop_entry_and_globals_off() const
    {
        compile_options o = *this;
        o.loop_entry = false;
        o.optimise_globals = false;
        return o;
    }
    // Every optimisation switch off but inlining, without which the back ends
    // refuse user function calls (the entry point calls main).
    compile_options optimisations_off() const
    {
        compile_options o = loop_entry_and_globals_off();
        o.conditional_select = false;
        o.store_load_forwarding = false;
        return o;
    }
};

// A texture for sampler index 0: its descriptor and texel memory.
struct texture {
    const unsigned *descriptor = nullptr;  // 16 words per sampler index
    unsigned descriptor_count = 1;
    unsigned base = 0;                      // GPU address of the texels
    std::vector<unsigned char> texels;
};

struct outcome {
    bool compiled = false;
    std::string log;
    bool ran = false;
    std::string run_error;
    bool discarded = false;
    float color[4] = {0, 0, 0, 0};
    std::vector<unsigned> code;  // the program's words
    unsigned pilots = 0;         // pilot shaders in the container (on the model) or the unit
};

// Compiles and runs `source` on the model with the given uniform and varying
// values, after its pilot shaders, each of which runs on one quad and puts its
// colour into its uniform's row as the container's pilot block places it.
outcome run_on_model(const std::string &source, const inputs &in, const compile_options &opts = {},
                     const texture *tex = nullptr);
// As run_on_model, with lanes 1 to 3 of the quad (top right, bottom left,
// bottom right) reading the varyings of `in` changed by lane_varyings[0..2];
// lane 0 reads those of `in`, and its colour is the result.
outcome run_quad_on_model(const std::string &source, const inputs &in, const inputs *lane_varyings,
                          const compile_options &opts = {}, const texture *tex = nullptr);
// Runs `source` through the front and middle ends and the graph interpreter
// (the pilot shaders first, when the options make them).
outcome run_on_interpreter(const std::string &source, const inputs &in, const compile_options &opts = {});
// The uniform declarations the end-to-end tests share, after the precision line,
// and values for them.
extern const char STANDARD_UNIFORMS[];
inputs standard_uniforms();

// Random values for the uniforms and varyings of a generated fragment shader.
inputs random_inputs(std::mt19937 &rng, const essl_random::shader_interface &iface);

// Whether two results agree within the PP's precision.
bool agree(const outcome &model, const outcome &oracle, std::string *why);

// Whether the shader compiles and runs on the model and agrees with the interpreter; *why says
// what failed.
bool model_agrees(const std::string &source, const inputs &in, const compile_options &opts, std::string *why);

}  // namespace pp_e2e

#endif
