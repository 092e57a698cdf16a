#include "vorak3/vorak3_operation_selection.h"

#include <cassert>

namespace essl {

vk3_comparison expr_op_to_comparison(expression_operator op, essl_bool *inverted)
{
    *inverted = 0;
    switch (op) {
    case EXPR_OP_GT:
    case EXPR_OP_FUN_GREATERTHAN:
        return VK3_CMP_GT;
    case EXPR_OP_GE:
    case EXPR_OP_FUN_GREATERTHANEQUAL:
        return VK3_CMP_GE;
    case EXPR_OP_LT:
    case EXPR_OP_FUN_LESSTHAN:
        *inverted = 1;
        return VK3_CMP_GT;
    case EXPR_OP_LE:
    case EXPR_OP_FUN_LESSTHANEQUAL:
        *inverted = 1;
        return VK3_CMP_GE;
    case EXPR_OP_EQ:
    case EXPR_OP_FUN_EQUAL:
        return VK3_CMP_EQ;
    case EXPR_OP_NE:
    case EXPR_OP_FUN_NOTEQUAL:
        return VK3_CMP_NE;
    default:
        assert(0);
        return VK3_CMP_NEVER;
    }
}

unsigned get_varying_flags(node *n)
{
    assert(n->hdr.kind == EXPR_KIND_LOAD);
    node_extra *ex = _essl_get_extra_info(n);
    if (ex == nullptr) return 0;
    assert(ex->address_symbols != nullptr && ex->address_symbols->next == nullptr);
    if (ex->address_symbols == nullptr) return 0;
    const symbol *sym = ex->address_symbols->sym;
    assert(sym->address_space == ADDRESS_SPACE_FRAGMENT_VARYING);
    switch (static_cast<varying_qualifier>(sym->qualifier.varying)) {
    case VARYING_QUAL_FLAT:
        return 2;
    case VARYING_QUAL_CENTROID:
        return 1;
    case VARYING_QUAL_NONE:
        return 0;
    }
    assert(0);
    return 0;
}

void mark_read_precision(node *n, unsigned bits)
{
    node_extra *ex = _essl_get_extra_info(n);
    assert(ex != nullptr);
    assert(ex->address_symbols != nullptr);
    if (ex == nullptr || ex->address_symbols == nullptr) return;
    symbol *sym = ex->address_symbols->sym;
    if (sym->max_read_bit_precision < bits) sym->max_read_bit_precision = bits;
}

}  // namespace essl
