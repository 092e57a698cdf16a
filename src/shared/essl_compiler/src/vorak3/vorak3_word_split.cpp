// Room in scheduled PP code without rescheduling: an empty word inserted before
// or after a word (every cycle, sub-cycle and live position above it moves up
// by one cycle), a crowded word split into three so that the values a word
// passes internally (load and texture results, the multiplier-to-adder
// channel) get ordinary registers, and the moves of phi elimination.
#include <cassert>
#include <initializer_list>

#include "vorak3/vorak3_liveness.h"
#include "vorak3/vorak3_regalloc.h"
#include "vorak3/vorak3_slot_allocation.h"

namespace essl {

namespace {

// Makes room in finished schedules by adding words and renumbering what lies above them. Both
// insertion functions first have the liveness context open a cycle and only then link the new word
// into the block. _essl_vorak3_split_word inserts two words before a crowded one and spreads its
// units over the three, while _essl_vorak3_phielim_insert_move looks for a free move unit first
// and inserts a word only when it finds none. A word's unit pointers must agree with its
// used_slots, and its instructions' subcycles with its cycle. Cycles fall as execution advances.
vk3_instruction *vk3_instruction_word::*const k_units[10] = {
    &vk3_instruction_word::var,  &vk3_instruction_word::tex,  &vk3_instruction_word::load,
    &vk3_instruction_word::mul4, &vk3_instruction_word::mul1, &vk3_instruction_word::add4,
    &vk3_instruction_word::add1, &vk3_instruction_word::lut,  &vk3_instruction_word::store,
    &vk3_instruction_word::branch};

int instruction_position(const vk3_instruction *inst)
{
    const int c = inst->subcycle / 4, s = inst->subcycle % 4;
    // Subcycle 14 is cycle 3, stage 2, which gives 35, the place where the instruction writes. It
    // reads its operands one place higher, at 36.
    return 10 * c + 2 * s + 1;
}

void insert_cycle_into_instructions(basic_block *block, int position)
{
    vk3_instruction_word *last = static_cast<vk3_instruction_word *>(block->latest_instruction_word);
    for (vk3_instruction_word *w = static_cast<vk3_instruction_word *>(block->earliest_instruction_word); w != nullptr;
         w = w->successor) {
        // Position 39 inserts before the word in cycle 3: that word stays, as 39 > 39 fails, and
        // cycle 4 becomes 5. Position 31 inserts after it: the word moves to cycle 4 together with
        // its instructions, down to the last stage at 31.
        if (10 * w->cycle + 9 > position) w->cycle = static_cast<short>(w->cycle + 1);
        for (vk3_instruction *vk3_instruction_word::*u : k_units) {
            vk3_instruction *inst = w->*u;
            if (inst != nullptr && instruction_position(inst) >= position) inst->subcycle += 4;
        }
        if (w == last) break;
    }
}

// Batched insertion needs every instruction in its word's cycle, and each in
// one unit only (the renumbering above would move one in two units twice).
essl_bool instructions_in_cycle(const instruction_word *iw)
{
    const vk3_instruction_word *w = reinterpret_cast<const vk3_instruction_word *>(iw);
    for (int k = 0; k < 10; ++k) {
        const vk3_instruction *inst = w->*k_units[k];
        if (inst == nullptr) continue;
        // The sign is tested separately because -1 / 4 is 0 in C++ and would pass for cycle 0.
        if (inst->subcycle < 0 || inst->subcycle / 4 != w->cycle) return ESSL_FALSE;
        for (int j = 0; j < k; ++j) {
            if (w->*k_units[j] == inst) return ESSL_FALSE;
        }
    }
    return ESSL_TRUE;
}

void move_instructions(instruction_word *iw, int cycles)
{
    vk3_instruction_word *w = reinterpret_cast<vk3_instruction_word *>(iw);
    for (vk3_instruction *vk3_instruction_word::*u : k_units) {
        // Four subcycles make one cycle. The word's own cycle field is left alone here.
        if (w->*u != nullptr) (w->*u)->subcycle += 4 * cycles;
    }
}

const word_cycle_ops k_word_cycle_ops = {instructions_in_cycle, move_instructions};

instruction_word *head(vk3_instruction_word *w) { return reinterpret_cast<instruction_word *>(w); }

// Makes room for `added` before or after word (one cycle at 10 x cycle + 9 or
// 10 x cycle + 1 of word).
memerr insert_cycle(liveness_context *liv_ctx, vk3_instruction_word *word, essl_bool before,
                    vk3_instruction_word *added, basic_block *insertion_block)
{
    return _essl_liveness_insert_word_cycle(liv_ctx, head(word), before, head(added), insertion_block,
                                            insert_cycle_into_instructions);
}

vk3_instruction_word *new_word(mempool *pool, int cycle)
{
    vk3_instruction_word *w = _essl_new_vorak3_instruction_word(pool, cycle);
    if (w != nullptr) w->original_cycle = static_cast<short>(cycle);
    return w;
}

// Opcodes that _essl_vorak3_insert_word_after may carry to a new last word. It gives up on others,
// so a new opcode that can end a block has to be listed here.
bool is_movable_branch(vk3_opcode op)
{
    switch (op) {
    case VK3_JMP:
    case VK3_JMP_REL:
    case VK3_CALL:
    case VK3_CALL_REL:
    case VK3_KILL:
    case VK3_ALT_KILL:
    case VK3_GLOB_END:
        return true;
    default:
        return false;
    }
}

// Values keep their block and entry, so an instruction moved to the other word can go on using its
// constant register and swizzle unchanged.
void copy_constants(vk3_instruction_word *to, const vk3_instruction_word *from)
{
    for (int k = 0; k < 2; ++k) {
        to->n_embedded_entries[k] = from->n_embedded_entries[k];
        for (int i = 0; i < 4; ++i) {
            to->embedded_constants[k][i] = from->embedded_constants[k][i];
            to->is_embedded_constant_shareable[k][i] = from->is_embedded_constant_shareable[k][i];
        }
    }
}

// The caller passes as cycles how far the target word lies above the source word, so that the
// instruction's subcycle matches its new word. An empty unit is moved as null.
void move_instruction(vk3_instruction_word *to, vk3_instruction_word *from, vk3_instruction *vk3_instruction_word::*u,
                      int cycles)
{
    to->*u = from->*u;
    from->*u = nullptr;
    if (to->*u != nullptr) (to->*u)->subcycle += 4 * cycles;
}

node *make_variable(mempool *pool, unsigned size)
{
    node *v = _essl_new_node(pool, EXPR_KIND_UNARY, 0);
    if (v == nullptr) return nullptr;
    v->expr.operation = EXPR_OP_IDENTITY;
    v->hdr.type = _essl_new_basic_type(pool, TYPE_FLOAT, size, SIZE_FP16, INT_SIGNED);
    if (v->hdr.type == nullptr || _essl_create_extra_info(pool, v) == nullptr) return nullptr;
    return v;
}

void rewrite_pseudo_register_uses(vk3_instruction *inst, node *tex_var, node *load_var, int *n_tex, int *n_load)
{
    if (inst == nullptr) return;
    for (vk3_input_argument &a : inst->args) {
        // An operand with arg set is an ordinary value and crosses words by itself. The replaced
        // ones get -1, meaning that no register is chosen yet, and keep their swizzle, because the
        // new variable holds the result's components in the same order.
        if (a.arg != nullptr) continue;
        if (a.reg_index == VK3_REG_TEXTURE_RESULT) {
            a.arg = tex_var;
            a.reg_index = -1;
            ++*n_tex;
        } else if (a.reg_index == VK3_REG_LOAD_RESULT) {
            a.arg = load_var;
            a.reg_index = -1;
            ++*n_load;
        }
    }
}

// The instruction is not in a word yet: the caller must store it in the unit pointer and also mark
// the unit in used_slots.
vk3_instruction *make_unit_instruction(mempool *pool, vk3_schedule_classes sc, vk3_opcode op, int subcycle, node *out,
                                       unsigned size)
{
    vk3_instruction *inst = _essl_new_vorak3_instruction(pool, sc, op, subcycle);
    if (inst == nullptr) return nullptr;
    inst->instr_node = out;
    inst->output_swizzle = _essl_create_identity_swizzle(size);
    return inst;
}

bool is_nan(float f) { return f != f; }

// An embedded constant of the word that compares equal to itself. A block
// without entries is not encoded, and NaN differs from itself, so neither can
// serve; then 1.0 is placed (or shared) in the word.
bool constant_equal_to_itself(vk3_instruction_word *w, int *reg, swizzle_pattern *entry)
{
    for (unsigned k = 0; k < 2; ++k) {
        for (unsigned i = 0; i < w->n_embedded_entries[k]; ++i) {
            if (is_nan(w->embedded_constants[k][i])) continue;
            *reg = VK3_REG_CONSTANT0 + static_cast<int>(k);
            *entry = _essl_create_scalar_swizzle(i);
            return true;
        }
    }
    const float one = 1.0f;
    return _essl_vorak3_fit_float_constants(w, &one, 1, ESSL_TRUE, entry, reg) != 0;
}

// The component of the value that the word's mul4 defines which its mul1
// reads (the two multipliers run side by side, so mul1 reads the value from
// before the word): -1 when mul1 reads none, -2 when it reads several.
int mul1_reads_of_mul4_value(const vk3_instruction_word *word)
{
    const vk3_instruction *m4 = word->mul4, *m1 = word->mul1;
    if (m4 == nullptr || m1 == nullptr || m4->instr_node == nullptr) return -1;
    int component = -1;
    for (const vk3_input_argument &a : m1->args) {
        if (a.arg != m4->instr_node) continue;
        // Negative indices are unused lanes. Lanes 2, 2, -1, -1 give component 2, while 0, 1, -1,
        // -1 end with -2 at the second lane.
        for (signed char c : a.swizzle.indices) {
            if (c < 0) continue;
            if (component >= 0 && component != c) return -2;
            component = c;
        }
    }
    return component;
}

}  // namespace

const word_cycle_ops *_essl_vorak3_word_cycle_ops() { return &k_word_cycle_ops; }

memerr _essl_vorak3_begin_word_insertions(liveness_context *liv_ctx)
{
    return _essl_liveness_begin_word_insertions(liv_ctx, &k_word_cycle_ops, nullptr);
}

vk3_instruction_word *_essl_vorak3_insert_word_before(liveness_context *liv_ctx, vk3_instruction_word *word,
                                                     basic_block *block)
{
    // Earlier in time means one cycle higher: in front of a word in cycle 3 the new word gets 4,
    // and words from 4 upwards move up by one.
    vk3_instruction_word *w = new_word(liv_ctx->pool, _essl_liveness_word_cycle(liv_ctx, head(word)) + 1);
    if (w == nullptr) return nullptr;
    // Done while the new word is still unlinked. It already has its final cycle, and a walk over
    // the block's words would raise it a second time.
    if (!insert_cycle(liv_ctx, word, ESSL_TRUE, w, block)) return nullptr;
    w->predecessor = word->predecessor;
    w->successor = word;
    if (word->predecessor != nullptr) word->predecessor->successor = w;
    word->predecessor = w;
    if (block->earliest_instruction_word == word) block->earliest_instruction_word = w;
    return w;
}

vk3_instruction_word *_essl_vorak3_insert_word_after(liveness_context *liv_ctx, vk3_instruction_word *word,
                                                    basic_block *block)
{
    // The new word takes over the current cycle and the insertion lifts the old word by one: with
    // cycle 3, the new word gets 3 and the old one 4.
    vk3_instruction_word *w = new_word(liv_ctx->pool, _essl_liveness_word_cycle(liv_ctx, head(word)));
    if (w == nullptr) return nullptr;
    if (!insert_cycle(liv_ctx, word, ESSL_FALSE, w, block)) return nullptr;
    w->predecessor = word;
    w->successor = word->successor;
    if (word->successor != nullptr) word->successor->predecessor = w;
    word->successor = w;
    if (block->latest_instruction_word == word) {
        block->latest_instruction_word = w;
        // The program ends after the word that carries the end marker, so the marker moves to the
        // new last word with the branch it guards: left behind, it would end the program before
        // the new word (and a loop's back edge moved into it) ever ran.
        if (word->end_of_program_marker) {
            word->end_of_program_marker = ESSL_FALSE;
            w->end_of_program_marker = ESSL_TRUE;
        }
    }

    vk3_instruction *branch = word->branch;
    if (branch == nullptr) return w;
    // The branch stays the block's last instruction, with the constants its condition reads.
    if (!is_movable_branch(branch->opcode)) {
        assert(0);
        return nullptr;
    }
    if (block->source != nullptr) {
        unsigned n_copied = 0;
        for (int i = 0; i < 3; ++i) {
            vk3_input_argument &a = branch->args[i];
            if (a.arg != nullptr) continue;
            assert(a.reg_index <= VK3_REG_CONSTANT1 && "0");
            if (a.reg_index != VK3_REG_CONSTANT0 && a.reg_index != VK3_REG_CONSTANT1) continue;
            const int entry = a.swizzle.indices[0] >= 0 ? a.swizzle.indices[0] : 0;
            assert(n_copied < 4);
            // Constants are packed from entry 0 of block 0, whichever block they came from:
            // operands at entry 2 of block 1 and entry 0 of block 0 become entries 0 and 1. With
            // three operands at most, the four entries are enough.
            w->embedded_constants[0][n_copied] = word->embedded_constants[a.reg_index - VK3_REG_CONSTANT0][entry];
            w->is_embedded_constant_shareable[0][n_copied] = ESSL_FALSE;
            a.reg_index = VK3_REG_CONSTANT0;
            a.swizzle.indices[0] = static_cast<signed char>(n_copied);
            ++n_copied;
        }
        w->n_embedded_entries[0] = n_copied;
    }
    w->branch = branch;
    word->branch = nullptr;
    word->used_slots &= ~VK3_SC_BRANCH;
    w->used_slots |= VK3_SC_BRANCH;
    // Usually this is -4, as the new word lies one cycle below. The difference is computed because
    // within a batch the old word may still carry its cycle from before the insertion.
    branch->subcycle += 4 * (w->cycle - word->cycle);
    return w;
}

memerr _essl_vorak3_split_word(regalloc_context *ctx, vk3_instruction_word *word, basic_block *block)
{
    // The insertions work outwards from the word: word1 ends up one cycle above it and word2,
    // which runs first, two cycles above. The 1 and 2 given to move_instruction are these
    // distances.
    vk3_instruction_word *word1 = _essl_vorak3_insert_word_before(ctx->liv_ctx, word, block);
    if (word1 == nullptr) return MEM_ERROR;
    vk3_instruction_word *word2 = _essl_vorak3_insert_word_before(ctx->liv_ctx, word1, block);
    if (word2 == nullptr) return MEM_ERROR;

    // The two multipliers run side by side: when mul1 reads the value mul4
    // writes (a phi move in mul4 next to a last use in mul1), it reads the
    // value from before the word. Split apart, it would read the new one, so
    // the first word copies the old component for it in its own mul1; when
    // mul1 reads several components, mul4 stays with mul1 instead.
    const int old_component = mul1_reads_of_mul4_value(word);
    node *const mul4_value = word->mul4 != nullptr ? word->mul4->instr_node : nullptr;
    const bool mul4_with_mul1 = old_component == -2;
    move_instruction(word2, word, &vk3_instruction_word::var, 2);
    move_instruction(word2, word, &vk3_instruction_word::tex, 2);
    move_instruction(word2, word, &vk3_instruction_word::load, 2);
    if (mul4_with_mul1)
        move_instruction(word1, word, &vk3_instruction_word::mul4, 1);
    else
        move_instruction(word2, word, &vk3_instruction_word::mul4, 2);
    // mul1 and add1 go to the same word, so a scalar product passed directly between them needs no
    // register.
    move_instruction(word1, word, &vk3_instruction_word::mul1, 1);
    move_instruction(word1, word, &vk3_instruction_word::add4, 1);
    move_instruction(word1, word, &vk3_instruction_word::add1, 1);
    // Both new words get the full set, since moved instructions may read either block. The old
    // word keeps its own for what stays there.
    copy_constants(word2, word);
    copy_constants(word1, word);
    const vk3_schedule_classes mul4_slot = mul4_with_mul1 ? VK3_SC_MUL4 : 0;
    // The three masks do not overlap and follow the units: 0xf goes to word2, 0x70 to word1 and
    // 0x780 stays. When mul4 stays beside mul1, its bit goes to word1 as well.
    word2->used_slots = word->used_slots & 0xf & ~mul4_slot;
    word1->used_slots = word->used_slots & (0x70 | mul4_slot);
    word->used_slots &= 0x780;
    if (old_component >= 0) {
        node *old_value = make_variable(ctx->pool, 1);
        if (old_value == nullptr) return MEM_ERROR;
        vk3_instruction *copy = make_unit_instruction(ctx->pool, VK3_SC_MUL1, VK3_MOV,
                                                      4 * word2->cycle + VK3_SUBCYCLE_MUL_STAGE, old_value, 1);
        if (copy == nullptr) return MEM_ERROR;
        copy->args[0].arg = mul4_value;
        copy->args[0].reg_index = -1;
        copy->args[0].swizzle = _essl_create_scalar_swizzle(static_cast<unsigned>(old_component));
        // This unit is free because the word's own mul1 went to word1. Next to mul4, the copy
        // still reads the component from before mul4 writes it.
        word2->mul1 = copy;
        word2->used_slots |= VK3_SC_MUL1;
        for (vk3_input_argument &a : word1->mul1->args) {
            if (a.arg != mul4_value) continue;
            a.arg = old_value;
            // The copied value is a scalar, so used lanes now read component 0, whichever
            // component they read before; unused lanes stay negative.
            for (signed char &c : a.swizzle.indices)
                if (c >= 0) c = 0;
        }
    }

    node *tex_var = make_variable(ctx->pool, 4);
    node *load_var = make_variable(ctx->pool, 4);
    node *mul4_var = make_variable(ctx->pool, 4);
    if (tex_var == nullptr || load_var == nullptr || mul4_var == nullptr) return MEM_ERROR;

    // The counts show whether a result is read outside word2; if not, no copy is made. A mul4 in
    // word2 is left out, because it still shares a word with the load and texture units.
    int n_tex = 0, n_load = 0;
    for (vk3_instruction *inst : {word1->mul4, word1->mul1, word1->add4, word1->add1, word->lut, word->store, word->branch})
        rewrite_pseudo_register_uses(inst, tex_var, load_var, &n_tex, &n_load);

    const int first_stage_base = 4 * word2->cycle;
    if (word2->tex != nullptr && n_tex > 0) {
        vk3_instruction *mov =
            make_unit_instruction(ctx->pool, VK3_SC_ADD4, VK3_MOV, first_stage_base + VK3_SUBCYCLE_ADD_STAGE, tex_var, 4);
        if (mov == nullptr) return MEM_ERROR;
        mov->args[0].reg_index = VK3_REG_TEXTURE_RESULT;
        mov->args[0].swizzle = _essl_create_identity_swizzle(4);
        // The unit is empty at this point, since the word's own add4 was moved to word1.
        word2->add4 = mov;
        word2->used_slots |= VK3_SC_ADD4;
    }
    if (word2->load != nullptr && n_load > 0) {
        node *one_var = make_variable(ctx->pool, 1);
        if (one_var == nullptr) return MEM_ERROR;
        // An embedded constant equal to itself gives 1.0.
        int reg;
        swizzle_pattern entry;
        // Comes after copy_constants, so an entry taken over from the word can serve. A 1.0 added
        // here changes the constants of word2 alone.
        if (!constant_equal_to_itself(word2, &reg, &entry)) return MEM_ERROR;
        vk3_instruction *one =
            make_unit_instruction(ctx->pool, VK3_SC_ADD1, VK3_CMP, first_stage_base + VK3_SUBCYCLE_ADD_STAGE, one_var, 1);
        if (one == nullptr) return MEM_ERROR;
        one->compare_function = VK3_CMP_EQ;
        for (int i = 0; i < 2; ++i) {
            one->args[i].reg_index = reg;
            one->args[i].swizzle = entry;
        }
        vk3_instruction *mul =
            make_unit_instruction(ctx->pool, VK3_SC_LUT, VK3_MUL, first_stage_base + VK3_SUBCYCLE_LAST_STAGE, load_var, 4);
        if (mul == nullptr) return MEM_ERROR;
        mul->args[0].arg = one_var;
        // The factor is a scalar, so the lanes all read component 0 and the four components of the
        // load result are each multiplied by 1.0, which copies them.
        for (signed char &c : mul->args[0].swizzle.indices) c = 0;
        mul->args[1].reg_index = VK3_REG_LOAD_RESULT;
        mul->args[1].swizzle = _essl_create_identity_swizzle(4);
        word2->add1 = one;
        word2->lut = mul;
        word2->used_slots |= 0x4c0;
    }
    // A mul4 with neither node nor register, and an add4 whose first operand names neither, mark a
    // product handed over directly. When mul4 stayed beside mul1, m4 is null here and the link
    // needs no change.
    vk3_instruction *m4 = word2->mul4, *a4 = word1->add4;
    if (m4 != nullptr && m4->instr_node == nullptr && m4->out_reg == VK3_REG_NONE && a4 != nullptr &&
        a4->args[0].arg == nullptr && a4->args[0].reg_index == VK3_REG_NONE) {
        // The vector channel cannot cross words: the product goes through a register.
        m4->out_reg = -1;
        m4->instr_node = mul4_var;
        a4->args[0].arg = mul4_var;
        a4->args[0].reg_index = -1;
    }
    return MEM_OK;
}

memerr _essl_vorak3_phielim_insert_move(void *vctx, node *src, node *dst, int earliest, int latest,
                                        basic_block *block, essl_bool backward, int *src_position_p,
                                        int *dst_position_p, node ***src_ref_p, node ***dst_ref_p)
{
    (void)backward;
    liveness_context *liv_ctx = static_cast<liveness_context *>(vctx);
    const unsigned size = _essl_get_type_vec_size(dst->hdr.type);
    constexpr vk3_schedule_classes SCM2 = 0x3e7, SCM1 = 0x39f, SCM0 = 0x7f;

    vk3_instruction_word *last = static_cast<vk3_instruction_word *>(block->latest_instruction_word);
    vk3_instruction_word *first_word = static_cast<vk3_instruction_word *>(block->earliest_instruction_word);
    assert(first_word != nullptr);
    if (first_word == nullptr) return MEM_ERROR;
    while (first_word != last && 10 * first_word->cycle >= earliest) first_word = first_word->successor;

    int earliest_rel_pos = earliest - 10 * first_word->cycle;
    int latest_rel_pos = 0;
    vk3_instruction_word *word = nullptr;
    vk3_schedule_classes sc = 0;
    for (vk3_instruction_word *w = first_word; w != nullptr && latest < 10 * w->cycle + 9; w = w->successor) {
        // Stays 0 while latest lies below the word, so that it limits just the word containing it:
        // latest 34 in cycle 3 gives 4, which leaves stage 2 alone.
        if (10 * w->cycle < latest) latest_rel_pos = latest - 10 * w->cycle;
        // A move at stage s reads at place 2s + 2 and writes at 2s + 1, and both must lie between
        // earliest and latest. Stage 2 needs 6 and 5, stage 1 needs 4 and 3, stage 0 needs 2 and
        // 1. With earliest 34 in cycle 3, stages 1 and 0 remain.
        if (earliest_rel_pos > 5 && latest_rel_pos <= 5)
            sc = _essl_vorak3_allocate_slots(w, VK3_SC_MOVE, w->used_slots, SCM2, nullptr, 0, size);
        if (sc == 0 && earliest_rel_pos > 3 && latest_rel_pos <= 3)
            sc = _essl_vorak3_allocate_slots(w, VK3_SC_MOVE, w->used_slots, SCM1, nullptr, 0, size);
        if (sc == 0 && earliest_rel_pos > 1 && latest_rel_pos <= 1)
            sc = _essl_vorak3_allocate_slots(w, VK3_SC_MOVE, w->used_slots, SCM0, nullptr, 0, size);
        if (sc != 0) {
            word = w;
            break;
        }
        // Later words lie wholly below earliest, so from here on it no longer rules out a stage.
        earliest_rel_pos = 9;
        if (w == last) break;
    }
    if (word == nullptr) {
        // With the first word in cycle 3, a latest of 35 forces the move in front of that word,
        // while a latest of 24 lets it follow. The new word is empty, so the request below can be
        // made without excluded units.
        if (10 * first_word->cycle < latest) {
            assert(earliest >= first_word->cycle * 10 + 9 && "earliest >= ((first_word->cycle)*10+9)");
            word = _essl_vorak3_insert_word_before(liv_ctx, first_word, block);
        } else {
            word = _essl_vorak3_insert_word_after(liv_ctx, first_word, block);
        }
        if (word == nullptr) return MEM_ERROR;
        sc = _essl_vorak3_allocate_slots(word, VK3_SC_MOVE, word->used_slots, 0, nullptr, 0, size);
        assert(sc != 0 && "sc != 0");
        if (sc == 0) return MEM_ERROR;
    }
    word->used_slots |= sc;
    vk3_instruction *mov = _essl_vorak3_create_slot_instruction(liv_ctx->pool, word, &sc, VK3_MOV);
    if (mov == nullptr) return MEM_ERROR;
    mov->args[0].arg = src;
    mov->instr_node = dst;
    mov->output_swizzle = _essl_create_identity_swizzle(size);
    mov->args[0].swizzle = _essl_create_identity_swizzle(size);
    // For subcycle 14, 5 * 14 / 4 is 17, so the source is read at 36 and the result written at 35,
    // in line with instruction_position.
    const int t = mov->subcycle;
    *src_position_p = 2 * (5 * t / 4) + 2;
    *dst_position_p = 2 * (5 * t / 4) + 1;
    *src_ref_p = &mov->args[0].arg;
    *dst_ref_p = &mov->instr_node;
    return MEM_OK;
}

}  // namespace essl
