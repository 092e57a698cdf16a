// Embedded constants: values are placed in the first block that can take all
// of them, sharing bit-identical entries that came from constant nodes. A
// trial (no result pointers) leaves the committed entry counts unchanged.
#include "vorak3/vorak3_slot_allocation.h"

#include <cassert>
#include <cstring>

namespace essl {

namespace {

bool float_equals(float a, float b)
{
    u32 x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

}  // namespace

essl_bool _essl_vorak3_fit_float_constants(vk3_instruction_word *word, const float *vals, unsigned n_vals,
                                           essl_bool is_shareable, swizzle_pattern *res_swizzle, int *res_reg)
{
    assert(n_vals <= 4);
    for (unsigned k = 0; k < 2; ++k) {
        unsigned n = word->n_embedded_entries[k];
        swizzle_pattern swz;
        for (signed char &c : swz.indices) c = -1;
        bool fits = true;
        for (unsigned j = 0; j < n_vals && fits; ++j) {
            bool found = false;
            if (is_shareable) {
                for (unsigned i = 0; i < n; ++i) {
                    if (word->is_embedded_constant_shareable[k][i] &&
                        float_equals(word->embedded_constants[k][i], vals[j])) {
                        swz.indices[j] = static_cast<signed char>(i);
                        found = true;
                        break;
                    }
                }
            }
            if (found) continue;
            if (n == 4) {
                fits = false;
                break;
            }
            word->embedded_constants[k][n] = vals[j];
            word->is_embedded_constant_shareable[k][n] = is_shareable;
            swz.indices[j] = static_cast<signed char>(n);
            ++n;
        }
        if (!fits) continue;
        if (res_swizzle != nullptr && res_reg != nullptr) {
            word->n_embedded_entries[k] = n;
            *res_reg = VK3_REG_CONSTANT0 + static_cast<int>(k);
            *res_swizzle = swz;
        }
        return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

essl_bool _essl_vorak3_fit_constants(vk3_instruction_word *word, target_descriptor *desc, node *constant,
                                     swizzle_pattern *res_swizzle, int *res_reg)
{
    if (constant->hdr.kind == EXPR_KIND_CONSTANT) {
        assert(constant->hdr.type->basic_type != TYPE_MATRIX_OF);
        unsigned n = constant->hdr.type->u.basic.vec_size;
        assert(n <= 4);
        float vals[4] = {0, 0, 0, 0};
        for (unsigned i = 0; i < n && i < 4; ++i) vals[i] = desc->scalar_to_float(constant->expr.u.value[i]);
        return _essl_vorak3_fit_float_constants(word, vals, n < 4 ? n : 4, ESSL_TRUE, res_swizzle, res_reg);
    }
    const float zero = 0.0f;
    return _essl_vorak3_fit_float_constants(word, &zero, 1, ESSL_FALSE, res_swizzle, res_reg);
}

essl_bool _essl_vorak3_is_coalescing_candidate(node *a)
{
    if (a->hdr.kind == EXPR_KIND_LOAD) return ESSL_TRUE;
    if (a->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return ESSL_FALSE;
    expression_operator op = a->expr.operation;
    return op == EXPR_OP_FUN_VK3_POS || op == EXPR_OP_FUN_VK3_POINT || op == EXPR_OP_FUN_VK3_MISC_VAL;
}

}  // namespace essl
