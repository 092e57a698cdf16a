// PP operation selection: every lowered IR operation that reaches the PP
// scheduler becomes a schedule-class request and a list of instructions, is
// folded into the producer of its operand, or is placed without instruction.
#include "vorak3/vorak3_operation_selection.h"

#include <cassert>

#include "vorak3/vorak3_output_modifiers.h"
#include "vorak3/vorak3_scheduler.h"
#include "vorak3/vorak3_slot_allocation.h"

namespace essl {

// Selects PP instructions for one IR node at a time. vorak3_schedule_single_operation switches on
// the node's kind and operation and picks a handler, which fills instruction specs with spec() and
// requests a schedule class through one() or schedule(). Scales, clamps, truncations, swizzles and
// vector combines that can become output modifiers go to fold() first, which may turn the node
// into a DEPEND node and then runs the same switch again. Register loads and stores and DEPEND
// nodes are placed without an instruction. Selection also updates shared state: the read precision
// of symbols and the buffer usage flags of the translation unit.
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

// Maps the varying's qualifier to the value that VK3_VAR takes in ints[0]: 2 for flat, 1 for
// centroid, 0 for none. The node must be a load of exactly one varying symbol. A load without
// extra info counts as unqualified.
unsigned get_varying_flags(node *n)
{
    assert(n->hdr.kind == EXPR_KIND_LOAD);
    node_extra *ex = _essl_get_extra_info(n);
    if (ex == nullptr) return 0;
    assert(ex->address_symbols != nullptr && ex->address_symbols->next == nullptr);
    if (ex->address_symbols == nullptr) return 0;
    const symbol *sym = ex->address_symbols->sym;
    assert(sym->address_space == ADDRESS_SPACE_FRAGMENT_VARYING);
    // The switch has no default, so a qualifier value that it does not list falls through to the
    // assert below and, with asserts compiled out, yields 0.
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

// Keeps a running maximum on the symbol, so the order in which its loads are selected does not
// matter: a 16-bit read after a 24-bit one leaves 24. The load must carry an address record with a
// symbol.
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

namespace essl {

namespace {

typedef vorak3_scheduler_context sctx_t;

// Builds one instruction request. `out` is the address of a node pointer, mostly the handler's own
// parameter n, so a spec must not be used after that handler has returned.
vk3_instruction_spec spec(vk3_opcode op, node **out = nullptr, node *a = nullptr, node *b = nullptr,
                          node *c = nullptr)
{
    // The empty braces initialise the fields that no parameter covers, such as ints and
    // lod_offset, so a handler writes them only where the opcode needs them.
    vk3_instruction_spec s{};
    s.opcode = op;
    s.out = out;
    s.nodes[0] = a;
    s.nodes[1] = b;
    s.nodes[2] = c;
    return s;
}

// An operand beyond the child count and a child slot holding null both come back as null. The
// handlers rely on this for optional operands such as a load's index or a lookup's LOD.
node *operand(const node *n, unsigned i) { return i < _essl_node_get_n_children(n) ? _essl_node_get_child(n, i) : nullptr; }

// True when every component of c equals the same power of two from 1/8 to 8. These are the scales
// an exponent adjust of -3 to 3 can express, and scale_exponent in the output modifier code uses
// the same seven values.
bool is_scale_constant(const target_descriptor *desc, const node *c)
{
    static const float scales[7] = {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
    for (float f : scales)
        if (_essl_is_node_all_value(desc, c, f)) return true;
    return false;
}

// A set trans_node means that output modifiers have already been settled for this node, so callers
// must emit an instruction instead of folding once more.
bool has_trans_node(node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    return ex != nullptr && ex->u.vk3_modifiers.trans_node != nullptr;
}

// Folds n into its producer and selects again. Afterwards n is either a DEPEND node, which is
// merely placed, or still the same operation with trans_node set to itself. That mark sends the
// guarded cases (multiply, swizzle, max) down their instruction path, so the recursion ends.
memerr fold(sctx_t *ctx, node *n)
{
    if (process_modifier(ctx, n) == nullptr) return MEM_ERROR;
    return vorak3_schedule_single_operation(ctx, n);
}

// Shorthand for a request made of a single instruction.
memerr one(sctx_t *ctx, node *n, vk3_schedule_classes mask, const vk3_instruction_spec &s, node *constant = nullptr,
           node *load_op = nullptr)
{
    return schedule(ctx, n, constant, load_op, mask, &s, 1);
}

// Tries three forms in order: a fold of a power-of-two scale, a vector by scalar multiply, and a
// general multiply with an exponent-adjusted opcode. Only the second operand is tested as a scale,
// so x * 2.0 can fold while 2.0 * x is emitted as a multiply.
memerr handle_mul(sctx_t *ctx, node *n)
{
    node *a = operand(n, 0), *b = operand(n, 1);
    if (a == nullptr || b == nullptr) return MEM_ERROR;
    node_extra *ex = _essl_get_extra_info(n);
    if (ex == nullptr) return MEM_ERROR;
    if (ex->u.vk3_modifiers.trans_node == nullptr && is_scale_constant(ctx->desc, b)) return fold(ctx, n);
    // The vector by scalar form is requested with the plain VK3_MUL opcode, so it is chosen only
    // when there is neither an exponent adjust nor an output mode to apply.
    if (ex->u.vk3_modifiers.exponent_adjust == 0 && ex->u.vk3_modifiers.mode == VK3_OUTPUT_NORMAL &&
        a->expr.info != nullptr && b->expr.info != nullptr && is_vector_op(n)) {
        const bool va = is_vector_op(a), vb = is_vector_op(b);
        // The scalar factor comes first.
        if (!va && vb) return one(ctx, n, VK3_SC_VECTOR_BY_SCALAR_MUL, spec(VK3_MUL, &n, a, b));
        if (va && !vb) return one(ctx, n, VK3_SC_VECTOR_BY_SCALAR_MUL, spec(VK3_MUL, &n, b, a));
    }
    // An exponent adjust folded in from a consumer picks the opcode here: with an adjust of 1 the
    // node becomes VK3_MUL_X2. The wider plain-multiply class is requested only for an unscaled
    // multiply with no output mode.
    const vk3_opcode op = get_exponent_adjusted_opcode(n);
    const vk3_schedule_classes mask =
        op == VK3_MUL && ex->u.vk3_modifiers.mode == VK3_OUTPUT_NORMAL ? VK3_SC_PLAIN_MUL : VK3_SC_MUL_UNIT;
    return one(ctx, n, mask, spec(op, &n, a, b));
}

memerr handle_comparison(sctx_t *ctx, node *n)
{
    node *a = operand(n, 0), *b = operand(n, 1);
    if (a == nullptr || b == nullptr) return MEM_ERROR;
    essl_bool inverted;
    vk3_comparison cmp = expr_op_to_comparison(n->expr.operation, &inverted);
    // Less-than has no comparison code of its own: a < b is issued as VK3_CMP_GT on (b, a), so for
    // a = 1 and b = 2 the test is 2 > 1.
    vk3_instruction_spec s = inverted ? spec(VK3_CMP, &n, b, a) : spec(VK3_CMP, &n, a, b);
    s.ints[0] = cmp;
    s.ints[1] = 0;
    return one(ctx, n, VK3_SC_ADD_OR_MUL, s);
}

// Issues the select and the instruction that delivers its condition as one request, so the
// scheduler gets them as a pair. The list starts with the instruction that yields the result and
// goes back to its inputs, as it does for loads and lookups.
memerr handle_select(sctx_t *ctx, node *n)
{
    node *cond = operand(n, 0), *c = operand(n, 1), *d = operand(n, 2);
    if (cond == nullptr || c == nullptr || d == nullptr) return MEM_ERROR;
    if (cond->expr.info == nullptr) return MEM_ERROR;
    // The condition has to be scalar; a per-component condition ends in an error.
    if (is_vector_op(cond)) {
        assert(0 && "not implemented operation");
        return MEM_ERROR;
    }
    vk3_instruction_spec list[2];
    list[0] = spec(VK3_SEL, &n, c, d);
    if (!_essl_is_node_comparison(cond)) {
        // The scalar multiplier moves the condition straight into the select.
        list[1] = spec(VK3_MOV, nullptr, cond);
    } else {
        node *a = operand(cond, 0), *b = operand(cond, 1);
        if (a == nullptr || b == nullptr) return MEM_ERROR;
        essl_bool inverted;
        vk3_comparison cmp = expr_op_to_comparison(cond->expr.operation, &inverted);
        // The comparison's output is the select's own condition slot, child 0, and its operands
        // are read directly from the condition node.
        list[1] = inverted ? spec(VK3_CMP, _essl_node_get_child_address(n, 0), b, a)
                           : spec(VK3_CMP, _essl_node_get_child_address(n, 0), a, b);
        list[1].ints[0] = cmp;
        list[1].ints[1] = 1;
    }
    return schedule(ctx, n, nullptr, nullptr, VK3_SC_ADD_UNIT | VK3_SC_MUL1, list, 2);
}

// Writes one element of a vector at a run-time index. The children are the index, the new element
// and the old vector. The store changes a register in place, so the old vector must first be
// produced in the register that will hold the result.
memerr handle_subvector_update(sctx_t *ctx, node *n)
{
    node *idx = operand(n, 0), *b = operand(n, 1), *a = operand(n, 2);
    if (idx == nullptr || b == nullptr || a == nullptr) return MEM_ERROR;
    // The old vector can be redirected only if this update is its sole reader, it can carry output
    // modifiers and it is no coalescing candidate. In the other cases a move makes a private copy,
    // because redirecting a shared value would let the store overwrite what another reader still
    // needs.
    if (a->expr.info == nullptr || !_essl_scheduler_is_only_use_of_source(n, a) ||
        !_essl_vorak3_has_output_modifier_slot(a) || _essl_vorak3_is_coalescing_candidate(a)) {
        a = create_mov_node(ctx, a);
        if (a == nullptr) return MEM_ERROR;
        _essl_node_set_child(n, 2, a);
    }
    node_extra *exa = _essl_get_extra_info(a);
    node_extra *exn = _essl_get_extra_info(n);
    if (exa == nullptr || exn == nullptr) return MEM_ERROR;
    // When the update is itself redirected, the old vector has to go to that final target and not
    // to the update. In a chain of updates the same target is handed on from node to node.
    node *trans_node = exn->u.vk3_modifiers.trans_node != nullptr ? exn->u.vk3_modifiers.trans_node : n;
    assert(exa->u.vk3_modifiers.trans_node == nullptr || exa->u.vk3_modifiers.trans_node == trans_node);
    // a writes straight into the result's register.
    exa->u.vk3_modifiers.trans_node = trans_node;
    // Only the index and the new element are operands. The old vector is left out because it
    // already sits in the destination register.
    return one(ctx, n, VK3_SC_STORE | VK3_SC_LUT_STORE_SHARED, spec(VK3_ST_SUBREG, &n, idx, b));
}

bool is_indexed(const node *n) { return operand(n, 0) != nullptr; }

// Records a variable whose register is fixed in advance by pushing an entry on the front of the
// list. The allocation is copied, so later changes to *alloc do not reach the entry.
memerr preallocate(sctx_t *ctx, preallocated_var **list, node *var, const register_allocation *alloc)
{
    if (alloc == nullptr) return MEM_ERROR;
    preallocated_var *p = static_cast<preallocated_var *>(_essl_mempool_alloc(ctx->pool, sizeof(preallocated_var)));
    if (p == nullptr) return MEM_ERROR;
    p->var = var;
    p->allocation = *alloc;
    p->next = *list;
    *list = p;
    return MEM_OK;
}

// Most loads become two instructions: the load itself and a VK3_REG_MOV that fetches the load
// result. Varyings need just one, and register loads need none.
memerr handle_load(sctx_t *ctx, node *n)
{
    const address_space_kind as = n->expr.u.load_store.address_space;
    // A run-time index adds the no-derivative class to uniform, varying, global and
    // fragment-output loads; the stack case does not use it.
    const vk3_schedule_classes indexed = is_indexed(n) ? VK3_SC_NO_DERIVATIVE : 0;
    constexpr vk3_schedule_classes LOAD_CLASS = 0x4008004;
    vk3_instruction_spec list[2];
    list[0] = spec(VK3_REG_MOV, &n);
    list[0].ints[0] = VK3_REG_LOAD_RESULT;
    switch (as) {
    case ADDRESS_SPACE_UNIFORM:
        mark_read_precision(n, 16);
        list[1] = spec(VK3_LD_UNIFORM, &n, operand(n, 0));
        return schedule(ctx, n, nullptr, n, LOAD_CLASS | indexed, list, 2);
    case ADDRESS_SPACE_FRAGMENT_VARYING: {
        mark_read_precision(n, 16);
        vk3_instruction_spec s = spec(VK3_VAR, &n, operand(n, 0));
        s.ints[0] = static_cast<int>(get_varying_flags(n));
        return one(ctx, n, VK3_SC_VAR | indexed, s, nullptr, n);
    }
    case ADDRESS_SPACE_FRAGMENT_OUT:
    case ADDRESS_SPACE_GLOBAL: {
        mark_read_precision(n, 16);
        node *index = operand(n, 0);
        // Child 0 is the index slot. A load without children first gets a null there, so that the
        // zero appended next lands in slot 1 and is not taken for an index.
        if (_essl_node_get_n_children(n) == 0 && !_essl_node_append_child(n, nullptr, ctx->pool)) return MEM_ERROR;
        node *zero = create_zero_node(ctx);
        if (zero == nullptr || !_essl_node_append_child(n, zero, ctx->pool)) return MEM_ERROR;
        list[1] = spec(VK3_LD_REL, &n, index, zero);
        return schedule(ctx, n, nullptr, n, LOAD_CLASS | indexed, list, 2);
    }
    case ADDRESS_SPACE_REGISTER:
        // A register load emits nothing: its value is defined on entry in the given register. The
        // position passed is a huge positive number, the store's a huge negative one, which puts
        // the two at opposite ends of the range.
        ESSL_CHECK(preallocate(ctx, &ctx->sctx->current_block->preallocated_defs, n, n->expr.u.load_store.alloc));
        return _essl_scheduler_schedule_operation(ctx->sctx, n, 999999);
    default:
        mark_read_precision(n, 16);
        list[1] = spec(VK3_LD_STACK, &n, operand(n, 0));
        return schedule(ctx, n, nullptr, n, LOAD_CLASS, list, 2);
    }
}

// Child 0 is the index, which may be null, and child 1 the value, which is required. A global or
// fragment-output store also gets a zero as a further operand, handed to the scheduler as the
// request's constant.
memerr handle_store(sctx_t *ctx, node *n)
{
    node *index = operand(n, 0), *value = operand(n, 1);
    if (value == nullptr) return MEM_ERROR;
    switch (n->expr.u.load_store.address_space) {
    case ADDRESS_SPACE_FRAGMENT_OUT:
    case ADDRESS_SPACE_GLOBAL: {
        node *zero = create_zero_node(ctx);
        if (zero == nullptr || !_essl_node_append_child(n, zero, ctx->pool)) return MEM_ERROR;
        return one(ctx, n, 0x2500, spec(VK3_ST_REL, &n, index, value, zero), zero);
    }
    case ADDRESS_SPACE_REGISTER:
        // The entry names the stored value, not the store node, since it is the value that must
        // end up in the fixed register.
        ESSL_CHECK(preallocate(ctx, &ctx->sctx->current_block->preallocated_uses, value, n->expr.u.load_store.alloc));
        return _essl_scheduler_schedule_operation(ctx->sctx, n, -999999);
    default:
        return one(ctx, n, 0x2500, spec(VK3_ST_STACK, &n, index, value));
    }
}

// Describes a lookup: whether the LOD is implicit, the opcode that reads the coordinate from a
// varying, and the one that takes it from a computed value. Both opcodes apply the same projection
// divide or cube mapping.
struct texture_form {
    bool implicit_lod;
    vk3_opcode var_op;
    vk3_opcode mov_op;
};

// Fills *f and returns true for the lookups listed here; for other operations it returns false and
// leaves *f untouched. A projective form divides by the last coordinate component that it is
// given: y for 1D, z or w for 2D, w for 3D.
bool texture_form_of(expression_operator op, texture_form *f)
{
    switch (op) {
    case EXPR_OP_FUN_TEXTURE1D: case EXPR_OP_FUN_TEXTURE2D: case EXPR_OP_FUN_TEXTURE3D:
        *f = {true, VK3_VAR, VK3_MOV}; return true;
    case EXPR_OP_FUN_TEXTURE1DLOD: case EXPR_OP_FUN_TEXTURE2DLOD: case EXPR_OP_FUN_TEXTURE3DLOD:
        *f = {false, VK3_VAR, VK3_MOV}; return true;
    case EXPR_OP_FUN_TEXTURE1DPROJ: *f = {true, VK3_VAR_DIV_Y, VK3_MOV_DIV_Y}; return true;
    case EXPR_OP_FUN_TEXTURE1DPROJLOD: *f = {false, VK3_VAR_DIV_Y, VK3_MOV_DIV_Y}; return true;
    case EXPR_OP_FUN_TEXTURE2DPROJ: *f = {true, VK3_VAR_DIV_Z, VK3_MOV_DIV_Z}; return true;
    case EXPR_OP_FUN_TEXTURE2DPROJLOD: *f = {false, VK3_VAR_DIV_Z, VK3_MOV_DIV_Z}; return true;
    case EXPR_OP_FUN_TEXTURE2DPROJ_W: case EXPR_OP_FUN_TEXTURE3DPROJ:
        *f = {true, VK3_VAR_DIV_W, VK3_MOV_DIV_W}; return true;
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_W: case EXPR_OP_FUN_TEXTURE3DPROJLOD:
        *f = {false, VK3_VAR_DIV_W, VK3_MOV_DIV_W}; return true;
    case EXPR_OP_FUN_TEXTURECUBE: *f = {true, VK3_VAR_CUBE, VK3_MOV_CUBE}; return true;
    case EXPR_OP_FUN_TEXTURECUBELOD: *f = {false, VK3_VAR_CUBE, VK3_MOV_CUBE}; return true;
    default: return false;
    }
}

// Issues three instructions in one request, listed from the result backwards: the move that
// fetches the texture result, the lookup, and the instruction that supplies the coordinate.
memerr handle_texture(sctx_t *ctx, node *n)
{
    texture_form f;
    if (!texture_form_of(n->expr.operation, &f)) {
        // Shadow, external and gradient lookups are lowered before scheduling.
        assert(0 && "not implemented operation");
        return MEM_ERROR;
    }
    // A sampler at a constant address leaves no sampler operand: its symbol and
    // offset are in the lookup's own address record.
    node *sampler = operand(n, 0), *coord = operand(n, 1);
    // The third argument is optional in implicit lookups, so the child count is checked before it
    // is read.
    node *lod = _essl_node_get_n_children(n) >= 3 ? operand(n, 2) : nullptr;
    if (coord == nullptr) return MEM_ERROR;
    node *coord_address = _essl_node_get_n_children(coord) > 0 ? operand(coord, 0) : nullptr;
    const vk3_schedule_classes mask = f.implicit_lod ? 0x4009003 : 0x4008003;
    vk3_instruction_spec list[3];
    list[0] = spec(VK3_REG_MOV, &n);
    list[0].ints[0] = VK3_REG_TEXTURE_RESULT;
    list[1] = spec(VK3_TEX, &n, sampler, lod);
    list[1].ints[0] = f.implicit_lod ? 0 : 4;
    // Only the implicit-LOD cube lookup gets an offset of -1.0. The explicit form, textureCubeLod,
    // stays at 0.0 because the test is on the exact operation.
    list[1].lod_offset = n->expr.operation == EXPR_OP_FUN_TEXTURECUBE ? -1.0 : 0.0;
    node *load_op = nullptr;
    // The short cut needs the coordinate to be the varying load itself, without a run-time index.
    // A swizzle or any arithmetic on top of the load takes the other branch.
    if (coord->hdr.kind == EXPR_KIND_LOAD &&
        coord->expr.u.load_store.address_space == ADDRESS_SPACE_FRAGMENT_VARYING && coord_address == nullptr) {
        // The varying unit reads the coordinate itself.
        list[2] = spec(f.var_op, _essl_node_get_child_address(n, 1), coord_address);
        list[2].ints[0] = static_cast<int>(get_varying_flags(coord));
        // A coordinate read this way asks for 24 bits, while an ordinary varying load in
        // handle_load asks for 16.
        mark_read_precision(coord, 24);
        // The coordinate is named as the request's load operation only for the plain form, not for
        // the projective and cube opcodes.
        if (f.var_op == VK3_VAR) load_op = coord;
    } else {
        list[2] = spec(f.mov_op, nullptr, coord);
    }
    return schedule(ctx, n, nullptr, load_op, mask, list, 3);
}

// Most built-ins map to one opcode in one schedule class. The cases with more to them are folds
// into output modifiers, operand-size checks, buffer reads, and the comparisons and lookups sent
// on from the default label.
memerr handle_builtin(sctx_t *ctx, node *n)
{
    const expression_operator op = n->expr.operation;
    node *a = operand(n, 0);
    switch (op) {
    case EXPR_OP_FUN_NOT:
        return one(ctx, n, VK3_SC_MUL_UNIT, spec(VK3_NOT, &n, a));
    case EXPR_OP_FUN_ABS:
        // The source is n itself and not its operand: VK3_MOV says nothing about an absolute
        // value, so passing the operand would lose the operation. Negation and swizzles are issued
        // in the same way.
        return one(ctx, n, VK3_SC_MOVE_WITH_MODIFIERS, spec(VK3_MOV, &n, n));
    case EXPR_OP_FUN_EXP2: return one(ctx, n, VK3_SC_LUT, spec(VK3_EXP, &n, a));
    case EXPR_OP_FUN_LOG2: return one(ctx, n, VK3_SC_LUT, spec(VK3_LOG, &n, a));
    case EXPR_OP_FUN_SQRT: return one(ctx, n, VK3_SC_LUT, spec(VK3_SQRT, &n, a));
    case EXPR_OP_FUN_INVERSESQRT: return one(ctx, n, VK3_SC_LUT, spec(VK3_RSQ, &n, a));
    case EXPR_OP_FUN_SIN_0_1: return one(ctx, n, VK3_SC_LUT, spec(VK3_SIN, &n, a));
    case EXPR_OP_FUN_COS_0_1: return one(ctx, n, VK3_SC_LUT, spec(VK3_COS, &n, a));
    case EXPR_OP_FUN_RCP: return one(ctx, n, VK3_SC_LUT, spec(VK3_RCP, &n, a));
    case EXPR_OP_FUN_FLOOR: return one(ctx, n, VK3_SC_ADD_UNIT, spec(VK3_FLOOR, &n, a));
    case EXPR_OP_FUN_CEIL: return one(ctx, n, VK3_SC_ADD_UNIT, spec(VK3_CEIL, &n, a));
    case EXPR_OP_FUN_FRACT: return one(ctx, n, VK3_SC_ADD_UNIT, spec(VK3_FRAC, &n, a));
    case EXPR_OP_FUN_MIN: return one(ctx, n, VK3_SC_ADD_OR_MUL, spec(VK3_MIN, &n, a, operand(n, 1)));
    case EXPR_OP_FUN_MAX:
        // max(x, 0.0) can become a clamp at zero on the producer of x. Only the second operand is
        // tested, so max(0.0, x) is emitted as VK3_MAX.
        if (!has_trans_node(n) && operand(n, 1) != nullptr &&
            _essl_is_node_all_value(ctx->desc, operand(n, 1), 0.0f))
            return fold(ctx, n);
        return one(ctx, n, VK3_SC_ADD_OR_MUL, spec(VK3_MAX, &n, a, operand(n, 1)));
    case EXPR_OP_FUN_CLAMP: {
        // Only clamp(x, 0.0, 1.0) is accepted, as that is the range the output modifier can
        // express. Other bounds end in an error.
        const bool unit_clamp = operand(n, 1) != nullptr && operand(n, 2) != nullptr &&
                                _essl_is_node_all_value(ctx->desc, operand(n, 1), 0.0f) &&
                                _essl_is_node_all_value(ctx->desc, operand(n, 2), 1.0f);
        if (!unit_clamp) {
            assert(0 && "not implemented operation");
            return MEM_ERROR;
        }
        node_extra *ex = _essl_get_extra_info(n);
        // The clamp exists only as a modifier on its producer, with no instruction of its own to
        // fall back on, so its result must not already be redirected to another node.
        const bool no_output_trans_node =
            ex != nullptr && (ex->u.vk3_modifiers.trans_node == nullptr || ex->u.vk3_modifiers.trans_node == n);
        assert(no_output_trans_node && "clamp() cannot handle output modifier");
        if (!no_output_trans_node) return MEM_ERROR;
        return fold(ctx, n);
    }
    case EXPR_OP_FUN_TRUNC:
        return fold(ctx, n);
    case EXPR_OP_FUN_NORMALIZE:
        return one(ctx, n, VK3_SC_VAR, spec(VK3_NORM3, &n, a));
    case EXPR_OP_FUN_VK3_ATAN_IT1: {
        // The operand count tells the one-argument arctangent from the two-argument one.
        const unsigned count = _essl_node_get_n_children(n);
        if (count == 1) return one(ctx, n, 0x480, spec(VK3_ATAN1_IT1, &n, a));
        assert(count == 2 && "_essl_node_get_n_children((res)) == 2");
        if (count != 2) return MEM_ERROR;
        return one(ctx, n, 0x480, spec(VK3_ATAN2_IT1, &n, a, operand(n, 1)));
    }
    case EXPR_OP_FUN_VK3_ATAN_IT2:
        return one(ctx, n, 0x480, spec(VK3_ATAN_IT2, &n, a));
    case EXPR_OP_FUN_VK3_HADD: {
        if (a == nullptr) return MEM_ERROR;
        // The size that counts is the operand's, since the sum of its components says nothing
        // about how many went in.
        const unsigned size = _essl_get_type_vec_size(a->hdr.type);
        assert(size == 4 || size == 3);
        if (size != 3 && size != 4) return MEM_ERROR;
        return one(ctx, n, VK3_SC_ADD4, spec(size == 4 ? VK3_HADD4 : VK3_HADD3, &n, a));
    }
    case EXPR_OP_FUN_VK3_HADD_PAIR:
        return one(ctx, n, VK3_SC_ADD4, spec(VK3_2X2ADD, &n, a, operand(n, 1)));
    // The fragment inputs have no operands; the node itself is passed as the request's load
    // operation.
    case EXPR_OP_FUN_VK3_POS: return one(ctx, n, VK3_SC_VAR, spec(VK3_POS, &n), nullptr, n);
    case EXPR_OP_FUN_VK3_POINT: return one(ctx, n, VK3_SC_VAR, spec(VK3_POINT, &n), nullptr, n);
    case EXPR_OP_FUN_VK3_MISC_VAL: return one(ctx, n, VK3_SC_VAR, spec(VK3_MISC_VAL, &n), nullptr, n);
    case EXPR_OP_FUN_VK3_LD_RGB:
        ctx->tu->buffer_usage.color_read = ESSL_TRUE;
        return one(ctx, n, VK3_SC_STORE, spec(VK3_LD_RGB, &n));
    case EXPR_OP_FUN_VK3_LD_ZS:
        // One instruction fetches depth and stencil together, so both are marked as read even if
        // the shader uses just one.
        ctx->tu->buffer_usage.depth_read = ESSL_TRUE;
        ctx->tu->buffer_usage.stencil_read = ESSL_TRUE;
        return one(ctx, n, VK3_SC_STORE, spec(VK3_LD_ZS, &n));
    case EXPR_OP_FUN_VK3_DERX: return one(ctx, n, 0x801000, spec(VK3_DERX, &n, a));
    case EXPR_OP_FUN_VK3_DERY: return one(ctx, n, 0x801000, spec(VK3_DERY, &n, a));
    case EXPR_OP_FUN_VK3_MOV_CUBEMAP: return one(ctx, n, VK3_SC_VAR, spec(VK3_MOV_CUBE, &n, a));
    default:
        // The range test relies on the six component-wise comparisons being contiguous in the
        // enumeration. An operation inserted between them would reach expr_op_to_comparison, which
        // asserts on operators it does not know.
        if (op >= EXPR_OP_FUN_LESSTHAN && op <= EXPR_OP_FUN_NOTEQUAL) return handle_comparison(ctx, n);
        if (_essl_node_is_texture_operation(n)) return handle_texture(ctx, n);
        assert(0 && "not implemented operation");
        return MEM_ERROR;
    }
}

}  // namespace

// Entry point for one node, also re-entered by fold() after a node has changed. Node kinds and
// operations without a rule assert and return MEM_ERROR.
memerr vorak3_schedule_single_operation(vorak3_scheduler_context *ctx, node *n)
{
    switch (static_cast<node_kind>(n->hdr.kind)) {
    case EXPR_KIND_UNARY:
        switch (n->expr.operation) {
        case EXPR_OP_IDENTITY:
            return one(ctx, n, get_mov_schedule_class(n), spec(VK3_MOV, &n, operand(n, 0)));
        case EXPR_OP_SWIZZLE:
            // A swizzle that spreads one scalar over several components cannot be folded into the
            // scalar's producer, so it goes straight to a move. The others try a fold first and
            // come back here with trans_node set if that fails.
            if (!has_trans_node(n) && !is_scalar_to_vector_swizzle(n->expr.u.swizzle)) return fold(ctx, n);
            return one(ctx, n, VK3_SC_MOVE_WITH_MODIFIERS, spec(VK3_MOV, &n, n));
        case EXPR_OP_NOT:
            return one(ctx, n, VK3_SC_MUL_UNIT, spec(VK3_NOT, &n, operand(n, 0)));
        case EXPR_OP_NEGATE:
            return one(ctx, n, VK3_SC_MOVE_WITH_MODIFIERS, spec(VK3_MOV, &n, n));
        default:
            break;
        }
        break;
    case EXPR_KIND_BINARY:
        switch (n->expr.operation) {
        case EXPR_OP_ADD:
            return one(ctx, n, VK3_SC_ADD_UNIT, spec(get_exponent_adjusted_opcode(n), &n, operand(n, 0), operand(n, 1)));
        case EXPR_OP_MUL:
            return handle_mul(ctx, n);
        case EXPR_OP_LT: case EXPR_OP_LE: case EXPR_OP_EQ: case EXPR_OP_NE: case EXPR_OP_GE: case EXPR_OP_GT:
            return handle_comparison(ctx, n);
        case EXPR_OP_LOGICAL_XOR:
            return one(ctx, n, VK3_SC_MUL_UNIT, spec(VK3_XOR, &n, operand(n, 0), operand(n, 1)));
        case EXPR_OP_SUBVECTOR_ACCESS:
            // The children are the vector and then the index, but the instruction takes the index
            // first, just as VK3_ST_SUBREG does.
            return one(ctx, n, VK3_SC_STORE | VK3_SC_LUT_STORE_SHARED,
                       spec(VK3_LD_SUBREG, &n, operand(n, 1), operand(n, 0)));
        default:
            break;
        }
        break;
    case EXPR_KIND_TERNARY:
        if (n->expr.operation == EXPR_OP_SUBVECTOR_UPDATE) return handle_subvector_update(ctx, n);
        if (n->expr.operation == EXPR_OP_CONDITIONAL_SELECT) return handle_select(ctx, n);
        break;
    case EXPR_KIND_CONSTANT:
        // The constant is its own constant operand, so the move has no node inputs.
        return one(ctx, n, VK3_SC_MOVE_WITH_MODIFIERS, spec(VK3_CONST_MOV, &n), n);
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        return handle_builtin(ctx, n);
    case EXPR_KIND_VECTOR_COMBINE:
        return fold(ctx, n);
    case EXPR_KIND_LOAD:
        return handle_load(ctx, n);
    case EXPR_KIND_STORE:
        return handle_store(ctx, n);
    // Such nodes produce no code. They are placed at their earliest use only to keep the
    // dependences on their children in order.
    case EXPR_KIND_DEPEND: {
        node_extra *ex = _essl_get_extra_info(n);
        if (ex == nullptr) return MEM_ERROR;
        return _essl_scheduler_schedule_operation(ctx->sctx, n, ex->earliest_use);
    }
    default:
        break;
    }
    assert(0 && "not implemented operation");
    return MEM_ERROR;
}

}  // namespace essl
