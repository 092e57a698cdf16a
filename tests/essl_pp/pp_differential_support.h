// Shared pieces of the PP differential tests, which run random fragment
// shaders on the device model and compare them with the graph interpreter.
#ifndef ESSL_PP_PP_DIFFERENTIAL_SUPPORT_H
#define ESSL_PP_PP_DIFFERENTIAL_SUPPORT_H

#include <string>

#include "tests/support/essl/pp_end_to_end_support.h"

namespace pp_diff {

// Register counts, the store workaround and pilot shaders varied by seed.
inline pp_e2e::compile_options compile_options_for(unsigned seed)
{
    static const int REGISTERS[] = {2, 3, 4, 6, 8, 12};
    pp_e2e::compile_options o;
    o.registers = REGISTERS[seed % 6];
    o.store_workaround = seed % 5 == 0;
    o.pilot_shaders = seed % 7 != 0;
    return o;
}

// Shaders whose exact results the PP need not give: its embedded constants are
// half precision, which the fraction of degrees() or radians() magnifies; and
// pow() of a negative base is undefined.
inline bool comparable_on_the_pp(const std::string &src)
{
    for (const char *f : {"degrees(", "radians(", "pow("}) {
        if (src.find(f) != std::string::npos) return false;
    }
    return true;
}

// Empty when the model ran the shader with the interpreter's values or the
// compiler refused it for want of registers; otherwise what went wrong. The
// model's outcome goes to *model_out when it is given.
inline std::string differs(const std::string &src, const pp_e2e::inputs &in, const pp_e2e::compile_options &opts,
                           pp_e2e::outcome *model_out = nullptr)
{
    const pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(src, in, opts);
    if (!oracle.ran) return "interpreter: " + oracle.log + oracle.run_error;
    const pp_e2e::outcome model = pp_e2e::run_on_model(src, in, opts);
    if (model_out != nullptr) *model_out = model;
    if (!model.compiled) return model.log.find("F0002") != std::string::npos ? "" : "compile: " + model.log;
    if (!model.ran) return "model: " + model.run_error;
    std::string why;
    return pp_e2e::agree(model, oracle, &why) ? "" : why;
}

inline std::string describe(const pp_e2e::compile_options &o)
{
    return "registers " + std::to_string(o.registers) + (o.store_workaround ? ", store workaround" : "") +
           (o.pilot_shaders ? ", pilot shaders" : "");
}

}  // namespace pp_diff

#endif
