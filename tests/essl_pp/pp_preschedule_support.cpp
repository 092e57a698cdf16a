/*
 * Drives shader text through the compiler stages one at a time and turns the results into short
 * strings that tests can compare. The compile step leaves the front end and translation unit in
 * the fixture, and prescheduling, scheduling and the graph queries all work on that state, so a
 * successful compile has to come first. Instruction words are read from the blocks after
 * scheduling, whereas print works on expression nodes and needs no schedule.
 */
#include "pp_preschedule_support.h"

#include <sstream>

#include "backend/backend_common.h"
#include "frontend/ast_to_lir.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/middle.h"
#include "vorak3/vorak3_preschedule.h"
#include "vorak3/vorak3_relocation.h"
#include "vorak3/vorak3_scheduler.h"

using namespace essl;

namespace pp_test {

// Runs front end, lowering and middle transform in turn and stops at the first that fails. True
// also guarantees an entry point with a control flow graph, which the other methods dereference
// without checking.
bool PpLoweredTest::compile(const std::string &src)
{
    // The front end is handed pointers to the characters and to the length, so both are kept in
    // members rather than in locals that would end with this call.
    text = src;
    length = static_cast<int>(text.size());
    desc->insert_entry_point = _essl_vorak3_insert_entry_point;
    fe = _essl_new_frontend(&pool, desc, text.data(), &length, 1);
    if (fe == nullptr) return false;
    tu = _essl_run_frontend(fe);
    if (tu == nullptr) return false;
    // The order matters: the middle transform works on what the lowering leaves in tu, and the
    // entry point is looked at only once both have succeeded.
    return _essl_ast_to_lir(&pool, fe->err_context, fe->typestor_context, desc, opts, tu) != 0 &&
           _essl_middle_transform(&pool, fe->err_context, fe->typestor_context, desc, opts, tu) != 0 &&
           tu->entry_point != nullptr && tu->entry_point->control_flow_graph != nullptr;
}

// Finds the stored value (child 1) of a store to the fragment output. With several such stores the
// last one in output order wins, since each match overwrites the one before. The result can be
// null.
node *PpLoweredTest::frag_color_value()
{
    node *found = nullptr;
    control_flow_graph *g = cfg();
    for (unsigned i = 0; i < g->n_blocks; ++i)
        for (control_dependent_operation *op = g->output_sequence[i]->control_dependent_ops; op != nullptr;
             op = op->next)
            if (op->op->hdr.kind == EXPR_KIND_STORE &&
                op->op->expr.u.load_store.address_space == ADDRESS_SPACE_FRAGMENT_OUT)
                found = _essl_node_get_child(op->op, 1);
    // Without an explicit store, the colour is taken from the value the exit block returns.
    if (found == nullptr && g->exit_block != nullptr) found = g->exit_block->source;
    return found;
}

// Uses the type context of the front end that compile created, so it must not run after a compile
// that failed.
bool PpLoweredTest::preschedule_entry()
{
    return _essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu) != 0;
}

// Does not preschedule; a test that needs that pass runs it beforehand. The && chain fixes the
// order: blocks are found for the operations, then weights are computed, then the relocation
// context is set up, and only then does the scheduler use it.
bool PpLoweredTest::schedule_lowered()
{
    symbol *f = tu->entry_point;
    vorak3_relocation_context rel;
    return _essl_find_blocks_for_operations_func(&pool, f) &&
           _essl_calculate_extra_info(cfg(), _essl_vorak3_op_weight, &pool) &&
           _essl_vorak3_relocations_init(&rel, &pool, tu, fe->err_context) &&
           _essl_vorak3_schedule_function(&pool, tu, f, &rel, fe->err_context);
}

// Collects the words block by block in output order. A block with no words adds nothing.
std::vector<vk3_instruction_word *> PpLoweredTest::word_list()
{
    std::vector<vk3_instruction_word *> out;
    control_flow_graph *g = cfg();
    for (unsigned i = 0; i < g->n_blocks; ++i) {
        basic_block *b = g->output_sequence[i];
        for (auto *w = static_cast<vk3_instruction_word *>(b->earliest_instruction_word); w != nullptr;
             w = w->successor) {
            out.push_back(w);
            // The block's latest word ends the walk even if its successor link is not null, so no
            // word beyond the block is collected.
            if (w == b->latest_instruction_word) break;
        }
    }
    return out;
}

// Writes each word in braces as unit:opcode pairs, with " | " between blocks. A word holding just
// a mul in the mul4 unit and the end marker gives "{mul4:mul end}"; one with the marker alone
// gives "{end}".
std::string PpLoweredTest::words()
{
    // Pointers to members let one loop visit the units; the order of this table is the order in
    // the printed string.
    static const struct {
        const char *name;
        vk3_instruction *vk3_instruction_word::*slot;
    } units[] = {{"var", &vk3_instruction_word::var},   {"tex", &vk3_instruction_word::tex},
                 {"load", &vk3_instruction_word::load}, {"mul4", &vk3_instruction_word::mul4},
                 {"mul1", &vk3_instruction_word::mul1}, {"add4", &vk3_instruction_word::add4},
                 {"add1", &vk3_instruction_word::add1}, {"lut", &vk3_instruction_word::lut},
                 {"store", &vk3_instruction_word::store}, {"branch", &vk3_instruction_word::branch}};
    std::string s;
    control_flow_graph *g = cfg();
    for (unsigned i = 0; i < g->n_blocks; ++i) {
        basic_block *b = g->output_sequence[i];
        if (i > 0) s += " | ";
        for (auto *w = static_cast<vk3_instruction_word *>(b->earliest_instruction_word); w != nullptr;
             w = w->successor) {
            s += "{";
            bool first = true;
            for (const auto &u : units) {
                vk3_instruction *inst = w->*u.slot;
                if (inst == nullptr) continue;
                s += (first ? "" : " ") + std::string(u.name) + ":" + opcode_name(inst->opcode);
                first = false;
            }
            if (w->end_of_program_marker) s += first ? "end" : " end";
            s += "}";
            if (w == b->latest_instruction_word) break;
        }
    }
    return s;
}

const char *opcode_name(vk3_opcode op)
{
    // Indexed by the enum's value, so the entries must stay in the order of vk3_opcode; one
    // inserted or left out shifts every name after it.
    static const char *const names[] = {"unknown", "nop", "add", "add_x2", "add_x4", "add_x8", "add_d2", "add_d4", "add_d8", "hadd3", "hadd4", "2x2add", "mul", "mul_x2", "mul_x4", "mul_x8", "mul_d2", "mul_d4", "mul_d8", "mul_w1", "not", "and", "or", "xor", "cmp", "min", "max", "sel", "vsel", "derx", "dery", "frac", "floor", "ceil", "swz", "cons31", "cons22", "cons13", "tex", "jmp", "jmp_rel", "call", "call_rel", "ret", "kill", "alt_kill", "glob_end", "ld_uniform", "ld_stack", "ld_rel", "ld_reg", "ld_subreg", "lea", "st_stack", "st_rel", "st_reg", "st_subreg", "ld_rgb", "ld_zs", "mov", "reg_mov", "const_mov", "load_ret", "rcp", "rcc", "rsq", "sqrt", "exp", "log", "sin", "cos", "atan1_it1", "atan2_it1", "atan_it2", "var", "var_div_y", "var_div_z", "var_div_w", "var_cube", "mov_div_y", "mov_div_z", "mov_div_w", "mov_cube", "pos", "point", "misc_val", "norm3"};
    // The cast to unsigned turns a negative value into a large one, so a single comparison rejects
    // both ends.
    return static_cast<unsigned>(op) < sizeof names / sizeof names[0] ? names[op] : "?";
}

namespace {

// Built from pointer and length, so the name need not end in a null character.
std::string name(const symbol *s) { return std::string(s->name.ptr, static_cast<size_t>(s->name.len)); }

// Returns null for an operator without a name here, which print answers with the kind and operator
// numbers.
const char *op_name(expression_operator op)
{
    switch (op) {
    case EXPR_OP_IDENTITY: return "mov";
    case EXPR_OP_NEGATE: return "neg";
    case EXPR_OP_NOT: return "not";
    case EXPR_OP_ADD: return "add";
    case EXPR_OP_SUB: return "sub";
    case EXPR_OP_MUL: return "mul";
    case EXPR_OP_DIV: return "div";
    case EXPR_OP_LT: return "lt";
    case EXPR_OP_LE: return "le";
    case EXPR_OP_EQ: return "eq";
    case EXPR_OP_NE: return "ne";
    case EXPR_OP_GE: return "ge";
    case EXPR_OP_GT: return "gt";
    case EXPR_OP_CONDITIONAL_SELECT: return "csel";
    case EXPR_OP_FUN_SIN: return "sin";
    case EXPR_OP_FUN_COS: return "cos";
    case EXPR_OP_FUN_ATAN: return "atan";
    case EXPR_OP_FUN_EXP2: return "exp2";
    case EXPR_OP_FUN_LOG2: return "log2";
    case EXPR_OP_FUN_SQRT: return "sqrt";
    case EXPR_OP_FUN_INVERSESQRT: return "rsq";
    case EXPR_OP_FUN_ABS: return "abs";
    case EXPR_OP_FUN_FLOOR: return "floor";
    case EXPR_OP_FUN_FRACT: return "fract";
    case EXPR_OP_FUN_MIN: return "min";
    case EXPR_OP_FUN_MAX: return "max";
    case EXPR_OP_FUN_CLAMP: return "clamp";
    case EXPR_OP_FUN_NORMALIZE: return "normalize";
    case EXPR_OP_FUN_LESSTHAN: return "lessthan";
    case EXPR_OP_FUN_EQUAL: return "equal";
    case EXPR_OP_FUN_NOTEQUAL: return "notequal";
    case EXPR_OP_FUN_ANY: return "any";
    case EXPR_OP_FUN_ALL: return "all";
    case EXPR_OP_FUN_TRUNC: return "trunc";
    case EXPR_OP_FUN_RCP: return "rcp";
    case EXPR_OP_FUN_SIN_0_1: return "sin01";
    case EXPR_OP_FUN_COS_0_1: return "cos01";
    case EXPR_OP_FUN_VK3_ATAN_IT1: return "atan1";
    case EXPR_OP_FUN_VK3_ATAN_IT2: return "atan2";
    case EXPR_OP_FUN_VK3_HADD: return "hadd";
    case EXPR_OP_FUN_VK3_HADD_PAIR: return "hadd_pair";
    case EXPR_OP_FUN_VK3_DERX: return "derx";
    case EXPR_OP_FUN_VK3_DERY: return "dery";
    default: return nullptr;
    }
}

}  // namespace

// Prints an expression recursively in prefix form: a * b + a becomes "add(mul(a,b),a)". A
// subexpression used twice is printed twice.
std::string print(const node *n)
{
    if (n == nullptr) return "null";
    std::ostringstream s;
    const unsigned count = _essl_node_get_n_children(n);
    switch (static_cast<node_kind>(n->hdr.kind)) {
    case EXPR_KIND_CONSTANT: {
        const unsigned size = _essl_get_type_size(n->hdr.type);
        if (size > 1) s << "[";
        for (unsigned i = 0; i < size; ++i) s << (i ? "," : "") << n->expr.u.value[i].vorak3_float;
        if (size > 1) s << "]";
        return s.str();
    }
    case EXPR_KIND_VARIABLE_REFERENCE:
        return name(n->expr.u.sym);
    case EXPR_KIND_LOAD: {
        // A load is shown as the first symbol recorded for its address, if there is one; otherwise
        // as the variable it reads directly, or as "load(...)" around a computed address.
        node_extra *ex = _essl_get_extra_info(const_cast<node *>(n));
        if (ex != nullptr && ex->address_symbols != nullptr) return name(ex->address_symbols->sym);
        node *a = count > 0 ? _essl_node_get_child(n, 0) : nullptr;
        return a != nullptr && a->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE ? print(a) : "load(" + print(a) + ")";
    }
    // Sources are not followed, so a value carried round a loop does not recurse for ever.
    case EXPR_KIND_PHI:
        return "phi";
    case EXPR_KIND_UNARY:
        if (n->expr.operation == EXPR_OP_SWIZZLE) {
            s << print(_essl_node_get_child(n, 0)) << ".";
            for (signed char c : n->expr.u.swizzle.indices) s << (c < 0 ? '-' : "xyzw"[c]);
            // Trailing unused components are dropped but inner ones kept: indices 2, 1, 0, -1 on a
            // give "a.zyx", and -1, 2, -1, -1 give "a.-z". The dot stops the trimming when all
            // four are unused.
            std::string r = s.str();
            while (r.back() == '-') r.pop_back();
            return r;
        }
        break;
    case EXPR_KIND_VECTOR_COMBINE:
        s << "comb(";
        for (unsigned i = 0; i < count; ++i) s << (i ? "," : "") << print(_essl_node_get_child(n, i));
        s << ")";
        return s.str();
    default:
        break;
    }
    const char *op = op_name(n->expr.operation);
    if (op != nullptr) {
        s << op;
    } else {
        s << "k" << n->hdr.kind << "op" << n->expr.operation;
    }
    s << "(";
    for (unsigned i = 0; i < count; ++i) s << (i ? "," : "") << print(_essl_node_get_child(n, i));
    s << ")";
    return s.str();
}

}  // namespace pp_test
