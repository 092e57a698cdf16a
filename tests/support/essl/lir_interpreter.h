// Test oracle: evaluates a function's control-flow graph on concrete inputs.
// Inputs (uniforms, attributes, varyings, fragment specials) are looked up by
// name; everything a function stores lands in memory that the test reads back.
#ifndef ESSL_LIR_INTERPRETER_H
#define ESSL_LIR_INTERPRETER_H

#include <map>
#include <string>
#include <vector>

#include "middle/basic_block.h"

namespace lir_test {

class interpreter {
public:
    explicit interpreter(essl::target_descriptor *desc) : desc_(desc) {}

    void set_input(const std::string &name, std::vector<float> values) { inputs_[name] = std::move(values); }
    // Runs the function; false when it hit something the interpreter does not know
    // or ran away. `error()` says what.
    bool run(essl::symbol *function);
    // Runs the unit's pilot shaders in order, as the driver does before a draw:
    // a fragment pilot's result becomes the value of its uniform, a vertex
    // pilot's store lands in the global that the shader then loads.
    bool run_pilot_shaders(essl::translation_unit *tu);
    // Memory of the global, output or varying variable of that name (or of the
    // compiler's variable that took its place).
    std::vector<float> output(const std::string &name) const;
    const std::vector<float> &return_value() const { return return_value_; }
    bool discarded() const { return discarded_; }
    const std::string &error() const { return error_; }
    unsigned long blocks_run() const { return blocks_run_; }

private:
    typedef std::vector<float> value;
    struct frame {
        std::map<const essl::symbol *, value> memory;
        std::map<const essl::node *, value> phis;
        std::map<const essl::node *, value> executed;  // loads, calls, lookups: fixed when they run
        std::map<const essl::node *, value> cache;     // pure values of the current block visit
    };

    bool run_function(essl::symbol *function, frame &f, value &result);
    bool eval(const essl::node *n, frame &f, value &out);
    bool address(const essl::node *n, frame &f, const essl::symbol *&sym, unsigned &offset);
    value &memory_of(const essl::symbol *sym, frame &f);
    bool execute(const essl::node *op, frame &f);
    bool fail(const std::string &why);
    float to_float(essl::scalar_type s) const { return desc_->scalar_to_float(s); }
    essl::scalar_type to_scalar(float v) const { return desc_->float_to_scalar(v); }

    essl::target_descriptor *desc_;
    std::map<std::string, value> inputs_;
    std::map<const essl::symbol *, value> globals_;
    value return_value_;
    bool discarded_ = false;
    std::string error_;
    unsigned long blocks_run_ = 0;
    unsigned depth_ = 0;
};

// Size in scalar components, as the interpreter lays out memory.
unsigned type_components(const essl::type_specifier *t);

}  // namespace lir_test

#endif
