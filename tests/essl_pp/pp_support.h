// Shared fixture of the pixel-processor back-end tests: a pool over malloc,
// fragment options and descriptor, an error log, a translation unit, and
// builders for types, symbols and hand-made functions of instruction words.
#ifndef ESSL_PP_SUPPORT_H
#define ESSL_PP_SUPPORT_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/compiler_options.h"
#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "tests/support/essl/test_kit.h"
#include "vorak3/vorak3_emit.h"
#include "vorak3/vorak3_instruction.h"
#include "vorak3/vorak3_target.h"

namespace pp_test {

class PpTest : public essl_test::TargetTest {
protected:
    void SetUp() override;

    // Rebuilds options and descriptor for a hardware revision (with its workarounds).
    void set_hw_rev(unsigned hw_rev);

    const essl::type_specifier *fvec(unsigned n);
    const essl::type_specifier *basic(essl::type_basic t, unsigned n = 1);
    const essl::type_specifier *mat(unsigned columns);
    const essl::type_specifier *array(const essl::type_specifier *t, int n);
    const essl::type_specifier *structure(std::initializer_list<std::pair<const char *, const essl::type_specifier *>> m);

    // A function whose blocks hold the given words, one block per word list.
    essl::symbol *function(const std::vector<std::vector<essl::vk3_instruction_word *>> &blocks);
    essl::vk3_instruction_word *word();
    essl::vk3_instruction *put(essl::vk3_instruction_word *w, essl::vk3_schedule_classes unit, essl::vk3_opcode op);

    // Emits one function into a fresh buffer; the words, or an empty list on failure.
    bool emit(essl::symbol *fun, std::vector<u32> *words);
    std::string log();

    essl::error_context err{};
    essl::translation_unit *tu = nullptr;
};

// A vector operand reading register r with the given swizzle (-1 unread).
void set_vec(essl::vk3_input_argument *a, int r, std::initializer_list<int> swz = {0, 1, 2, 3});
// A scalar operand reading component c of register r.
void set_sca(essl::vk3_input_argument *a, int r, int c);
void set_out(essl::vk3_instruction *i, int r, unsigned mask);

}  // namespace pp_test

#endif
