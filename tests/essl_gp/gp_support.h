// Fixture of the GP back-end tests: a pool over malloc, GP options, descriptor
// and error log, and builders for functions made of blocks of hand-filled words.
#ifndef ESSL_GP_SUPPORT_H
#define ESSL_GP_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/compiler_options.h"
#include "common/error_reporting.h"
#include "common/essl_list.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "tests/support/essl/test_kit.h"
#include "voragx/voragx_instruction.h"
#include "voragx/voragx_target.h"

namespace gp_test {

class GpTest : public essl_test::TargetTest {
protected:
    void SetUp() override;

    // A function whose blocks hold the given numbers of empty words, in output order.
    essl::symbol *function(const char *name, std::vector<int> words_per_block);
    essl::voragx_instruction_word *word(essl::symbol *fun, unsigned block, unsigned index);
    essl::basic_block *block(essl::symbol *fun, unsigned block);
    // Puts `inst` into the word's slot of its schedule class (component `comp` for loads).
    essl::voragx_instruction *put(essl::voragx_instruction_word *w, essl::voragx_schedule_classes cls,
                                  essl::voragx_opcode op, int comp = 0);
    // As put, with the instruction's result node and operands.
    essl::voragx_instruction *op(essl::voragx_instruction_word *w, essl::voragx_schedule_classes cls,
                                 essl::voragx_opcode opc, essl::node *out, essl::node *a = nullptr,
                                 essl::node *b = nullptr, int comp = 0)
    {
        essl::voragx_instruction *i = put(w, cls, opc, comp);
        i->instr_node = out;
        i->args[0].arg = a;
        i->args[1].arg = b;
        return i;
    }
    essl::symbol *var(const char *name, essl::address_space_kind as, unsigned vec_size, int array_size = 0);
    void add_function(essl::symbol *fun);
    std::string log();

    essl::error_context err{};
    essl::translation_unit tu{};
    essl::output_buffer buf{};
};

}  // namespace gp_test

#endif
