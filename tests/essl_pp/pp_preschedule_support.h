// Fixture of the PP lowering and scheduling tests: a fragment shader run
// through the front end and lowering to an SSA graph of its entry function,
// and a compact printer of IR expressions.
#ifndef ESSL_PP_PRESCHEDULE_SUPPORT_H
#define ESSL_PP_PRESCHEDULE_SUPPORT_H

#include <string>
#include <vector>

#include "pp_support.h"

namespace pp_test {

class PpLoweredTest : public PpTest {
protected:
    bool compile(const std::string &src);
    // A fresh pool, descriptor and translation unit for the next case.
    void next()
    {
        TearDown();
        tu = nullptr;
        fe = nullptr;
        SetUp();
    }
    essl::control_flow_graph *cfg() { return tu->entry_point->control_flow_graph; }
    // The value the entry function stores to gl_FragColor (or its last fragment output).
    essl::node *frag_color_value();

    // The whole road to scheduled words for the entry function: lowering,
    // blocks for operations, scheduling information and the scheduler.
    bool schedule_entry() { return preschedule_entry() && schedule_lowered(); }
    bool preschedule_entry();
    bool schedule_lowered();
    // The entry function's words in program order, one "{...}" per word with
    // "unit:opcode" per instruction and "end" for the end-of-program marker;
    // blocks separated by " | ".
    std::string words();
    // The words of the entry function in program order.
    std::vector<essl::vk3_instruction_word *> word_list();

    std::string text;
    int length = 0;
    essl::frontend_context *fe = nullptr;
};

// Operators by name, constants by value, symbols by name, swizzles as suffixes
// ("a.xy-w"), vector combines as comb(...).
std::string print(const essl::node *n);
const char *opcode_name(essl::vk3_opcode op);

}  // namespace pp_test

#endif
