// The PP back-end driver and the word clean-up that runs after address
// assignment: empty words are dropped and cycles renumbered from the end, and
// a function whose first word reads embedded constants in a first-stage unit
// gets an empty word in front.
#include "vorak3/vorak3_driver.h"

#include <cassert>

#include "backend/function_calls.h"
#include "backend/serializer.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/optimise_constant_fold.h"
#include "middle/remove_dead_code.h"
#include "vorak3/vorak3_conditional_discard.h"
#include "vorak3/vorak3_emit.h"
#include "vorak3/vorak3_external_sampler.h"
#include "vorak3/vorak3_instruction.h"
#include "vorak3/vorak3_preschedule.h"
#include "vorak3/vorak3_regalloc.h"
#include "vorak3/vorak3_relocation.h"
#include "vorak3/vorak3_scheduler.h"
#include "vorak3/vorak3_target.h"

namespace essl {

namespace {

// Takes a translation unit from its control flow graphs to serialized output. _essl_vorak3_driver
// runs the per-function passes up to register allocation, resolves relocations for the whole unit,
// then cleans up the words and hands two emit callbacks to the serializer. The clean-up depends on
// its order: _essl_vorak3_remove_empty_instructions sets the cycles and block ends that
// _essl_vorak3_insert_pad_instruction then reads and extends.
constexpr int k_max_instruction_words = 10000;

vk3_instruction_word *first_word(basic_block *b) { return static_cast<vk3_instruction_word *>(b->earliest_instruction_word); }
vk3_instruction_word *last_word(basic_block *b) { return static_cast<vk3_instruction_word *>(b->latest_instruction_word); }

// The word that runs before `w`, following single-predecessor blocks upwards.
vk3_instruction_word *word_before(vk3_instruction_word *w, basic_block *block)
{
    if (w->predecessor != nullptr) return w->predecessor;
    basic_block *b = block;
    while (b->predecessor_count == 1 && b->predecessors != nullptr) {
        b = b->predecessors->block;
        if (last_word(b) != nullptr) return last_word(b);
    }
    // Reached at the start of the function or at a block with several predecessors, where no
    // single word runs before. instruction_removable then keeps a word that carries the end
    // marker.
    return nullptr;
}

// A block that a non-adjacent block jumps to keeps its empty words: the jump
// lands on them.
bool is_jump_target(basic_block *block)
{
    for (predecessor_list *p = block->predecessors; p != nullptr; p = p->next) {
        basic_block *pred = p->block;
        // A predecessor numbered directly before this block runs into it in sequence, so it does
        // not make the block a jump target here.
        if (pred->output_visit_number + 1 == block->output_visit_number) continue;
        vk3_instruction_word *lw = last_word(pred);
        if (pred->termination == TERM_KIND_JUMP && lw != nullptr && lw->branch != nullptr &&
            lw->branch->opcode == VK3_JMP)
            return true;
    }
    return false;
}

// An empty word that ends the program can go only if the word before it can take over the marker.
// There must be exactly one such word, and it must not be a call.
bool instruction_removable(vk3_instruction_word *w, basic_block *block, vk3_instruction_word *pred)
{
    if (w->used_slots != 0) return false;
    if (is_jump_target(block)) return false;
    if (w->end_of_program_marker) {
        if (pred == nullptr) return false;
        if (pred->branch != nullptr && pred->branch->opcode == VK3_CALL) return false;
    }
    return true;
}

// Counts only operands that name a constant register directly; an operand with a node attached is
// passed over. An empty unit slot arrives as null and reads nothing.
bool reads_embedded_constant(const vk3_instruction *inst)
{
    if (inst == nullptr) return false;
    for (const vk3_input_argument &a : inst->args)
        if (a.arg == nullptr && (a.reg_index == VK3_REG_CONSTANT0 || a.reg_index == VK3_REG_CONSTANT1)) return true;
    return false;
}

}  // namespace

memerr _essl_vorak3_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu)
{
    return _essl_vorak3_emit_translation_unit(err_ctx, buf, tu) ? MEM_OK : MEM_ERROR;
}

// Walks blocks and words backwards, so cycle 1 is the last word. A removed word does not use up
// its number: for words A, B, C with B empty, C gets 1, B gets 2 and is unlinked, then A gets 2.
// The block ends with bottom_cycle 1 and top_cycle 2; a block left without words has top_cycle one
// below bottom_cycle.
void _essl_vorak3_remove_empty_instructions(control_flow_graph *cfg)
{
    int cycle = 1;
    for (unsigned i = cfg->n_blocks; i-- > 0;) {
        basic_block *block = cfg->output_sequence[i];
        block->bottom_cycle = cycle;
        vk3_instruction_word *w = last_word(block);
        while (w != nullptr) {
            // Both neighbours are read before any unlinking. Stopping at the block's first word
            // keeps the walk inside the block even where the predecessor link leads out of it.
            vk3_instruction_word *earlier = w == first_word(block) ? nullptr : w->predecessor;
            vk3_instruction_word *pred = word_before(w, block);
            w->cycle = static_cast<short>(cycle);
            if (instruction_removable(w, block, pred)) {
                // Both flags are taken before either block end changes, because a block's only
                // word is first and last at once and must clear both ends.
                const bool was_first = w == first_word(block), was_last = w == last_word(block);
                if (w->successor != nullptr) w->successor->predecessor = w->predecessor;
                if (w->predecessor != nullptr) w->predecessor->successor = w->successor;
                if (was_last) block->latest_instruction_word = was_first ? nullptr : w->predecessor;
                if (was_first) block->earliest_instruction_word = was_last ? nullptr : w->successor;
                if (w->end_of_program_marker) {
                    assert(pred != nullptr);
                    // Within a block the word before is visited next, so the marker can move up
                    // over several empty words in a row.
                    pred->end_of_program_marker = ESSL_TRUE;
                }
            } else {
                ++cycle;
            }
            w = earlier;
        }
        block->top_cycle = cycle - 1;
    }
}

memerr _essl_vorak3_insert_pad_instruction(mempool *pool, control_flow_graph *cfg, error_context *err)
{
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *block = cfg->output_sequence[i];
        vk3_instruction_word *first = first_word(block);
        // Blocks emptied by the clean-up are skipped; the first word found decides, and the
        // function returns without looking at later ones.
        if (first == nullptr) continue;
        if (!reads_embedded_constant(first->var) && !reads_embedded_constant(first->tex) &&
            !reads_embedded_constant(first->load))
            return MEM_OK;
        // The pad would take cycle top_cycle + 1. At 9999 it becomes word 10000 and passes; at
        // 10000 the function fails.
        if (block->top_cycle > k_max_instruction_words - 1) {
            (void)_essl_error(err, ERR_RESOURCES_EXHAUSTED, 0,
                              "Maximum number of compiler supported instructions (%d) exceeded.\n",
                              k_max_instruction_words);
            return MEM_ERROR;
        }
        // Cycles count down towards the end of the program, so a word placed in front takes the
        // next higher number.
        block->top_cycle += 1;
        vk3_instruction_word *pad = _essl_new_vorak3_instruction_word(pool, block->top_cycle);
        ESSL_CHECK(pad);
        pad->original_cycle = static_cast<short>(block->top_cycle);
        pad->successor = first;
        pad->predecessor = first->predecessor;
        if (first->predecessor != nullptr) first->predecessor->successor = pad;
        first->predecessor = pad;
        block->earliest_instruction_word = pad;
        return MEM_OK;
    }
    return MEM_OK;
}

memerr _essl_vorak3_driver(mempool *pool, error_context *err, typestorage_context *ts, target_descriptor *desc,
                           translation_unit *tu, output_buffer *out_buf, compiler_options *opts)
{
    // Register allocation can only hand out registers that exist.
    if (opts->n_vorak3_registers < 1 || opts->n_vorak3_registers > VK3_MAX_WORK_REGISTERS) {
        (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0,
                          "%s has %d work registers; %d were requested.\n", _essl_vora_core_name(desc->core),
                          VK3_MAX_WORK_REGISTERS, opts->n_vorak3_registers);
        return MEM_ERROR;
    }
    if (_essl_has_user_function_calls(tu)) {
        (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0,
                          "%s does not support function calls; enable function inlining.\n",
                          _essl_vora_core_name(desc->core));
        return MEM_ERROR;
    }
    vorak3_relocation_context ctx;
    ESSL_CHECK(_essl_vorak3_relocations_init(&ctx, pool, tu, err));
    // One relocation context collects entries from all functions, so resolving waits until this
    // loop has finished.
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        symbol *f = l->sym;
        assert(f->body != nullptr && f->control_flow_graph != nullptr);
        control_flow_graph *cfg = f->control_flow_graph;
        // Must come before scheduling, which places the continuation of a conditional discard as
        // its fall-through.
        ESSL_CHECK(_essl_vorak3_make_conditional_discards(pool, f));
        ESSL_CHECK(_essl_vorak3_preschedule(pool, desc, ts, cfg, tu));
        ESSL_CHECK(_essl_rewrite_sampler_external_accesses(pool, f, desc, ts, tu, &ctx.external_symbols_fixup));
        // The sampler rewrite changes the operation graph, so folding and dead code removal follow
        // it. Blocks for operations and scheduling weights are then worked out on the graph that
        // the scheduler will see.
        ESSL_CHECK(_essl_optimise_constant_fold_nodes(pool, f, desc, err));
        ESSL_CHECK(_essl_remove_dead_code(pool, f, ts));
        ESSL_CHECK(_essl_find_blocks_for_operations_func(pool, f));
        ESSL_CHECK(_essl_calculate_extra_info(cfg, desc->get_op_weight_scheduler, pool));
        ESSL_CHECK(_essl_vorak3_schedule_function(pool, tu, f, &ctx, err));
        ESSL_CHECK(_essl_vorak3_allocate_registers(pool, f, desc, opts->n_vorak3_registers, &ctx, nullptr));
    }
    ESSL_CHECK(_essl_vorak3_relocations_resolve(&ctx));
    // Runs after relocations are resolved, since it unlinks words and renumbers the cycles of
    // those that stay.
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        control_flow_graph *cfg = l->sym->control_flow_graph;
        _essl_vorak3_remove_empty_instructions(cfg);
        ESSL_CHECK(_essl_vorak3_insert_pad_instruction(pool, cfg, err));
    }
    return _essl_serialize_translation_unit(pool, err, out_buf, tu, _essl_vorak3_write_shader_binary,
                                           _essl_vorak3_emit_function, SERIALIZER_LITTLE_ENDIAN);
}

}  // namespace essl
