/*
 * Builds instruction graphs by hand, so that a test can run a single pass on them. SetUp comes
 * first because the builders allocate from its pool. A test gets blocks of empty words from
 * function, reaches them through block and word, and fills their slots with put, which derives an
 * instruction's subcycle from the word's cycle at that moment. add_function enters a symbol in tu,
 * and log reads back what was reported to err.
 */
#include "gp_support.h"

using namespace essl;

namespace gp_test {

void GpTest::SetUp()
{
    essl_test::TargetTest::SetUp();
    // A failed ASSERT leaves only the function it stands in, so the nested set-up has to be
    // checked before its results are used.
    if (HasFatalFailure()) return;
    new_target(TARGET_VERTEX_SHADER);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    tu.desc = desc;
    ASSERT_TRUE(_essl_output_buffer_init(&buf, &pool));
}

// Cycles fall through the whole function and end at 1: {2, 1} gives 3 and 2 to the first block and
// 1 to the second. At least one block is needed, as entry and exit are the ends of the sequence.
// The name is not copied and must outlive the symbol; top_cycle and bottom_cycle are not set here.
symbol *GpTest::function(const char *name, std::vector<int> words_per_block)
{
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    symbol *f = _essl_new_function_symbol(&pool, _essl_cstring_to_string_nocopy(name), nullptr, q, 0);
    control_flow_graph *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(&pool, sizeof(control_flow_graph)));
    f->control_flow_graph = cfg;
    cfg->n_blocks = static_cast<unsigned>(words_per_block.size());
    cfg->output_sequence =
        static_cast<basic_block **>(_essl_mempool_alloc(&pool, sizeof(basic_block *) * (cfg->n_blocks + 1)));
    int total = 0;
    for (int n : words_per_block) total += n;
    int cycle = total;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = _essl_new_basic_block(&pool);
        b->output_visit_number = static_cast<int>(i);
        // A block starts as an exit and becomes a jump once a successor follows, so only the last
        // one stays an exit.
        b->termination = TERM_KIND_EXIT;
        cfg->output_sequence[i] = b;
        if (i > 0) {
            cfg->output_sequence[i - 1]->next = b;
            cfg->output_sequence[i - 1]->termination = TERM_KIND_JUMP;
            cfg->output_sequence[i - 1]->successors[0] = b;
            cfg->output_sequence[i - 1]->n_successors = 1;
        }
        voragx_instruction_word *prev = nullptr;
        for (int k = 0; k < words_per_block[i]; ++k) {
            voragx_instruction_word *w = _essl_new_voragx_instruction_word(&pool, cycle--);
            w->original_cycle = w->cycle;
            if (prev == nullptr) {
                b->earliest_instruction_word = w;
            } else {
                prev->successor = w;
                w->predecessor = prev;
            }
            prev = w;
        }
        b->latest_instruction_word = prev;
    }
    cfg->entry_block = cfg->output_sequence[0];
    cfg->exit_block = cfg->output_sequence[cfg->n_blocks - 1];
    return f;
}

basic_block *GpTest::block(symbol *fun, unsigned b) { return fun->control_flow_graph->output_sequence[b]; }

voragx_instruction_word *GpTest::word(symbol *fun, unsigned b, unsigned index)
{
    voragx_instruction_word *w = static_cast<voragx_instruction_word *>(block(fun, b)->earliest_instruction_word);
    while (index-- > 0) w = w->successor;
    return w;
}

voragx_instruction *GpTest::put(voragx_instruction_word *w, voragx_schedule_classes cls, voragx_opcode op, int comp)
{
    // The offset depends on the order of the class values. A constant load in cycle 5 gets 4 * 5 +
    // 2 = 22, a branch in cycle 1 gets 4.
    int r = cls >= VORAGX_SC_BRANCH ? 0 : cls >= VORAGX_SC_ADD0 ? 1 : 2;
    voragx_instruction *i = _essl_new_voragx_instruction(&pool, cls, op, w->cycle * 4 + r);
    voragx_real_slots &s = w->u.real_slots;
    switch (cls) {
    case VORAGX_SC_LOAD0: s.load0[comp] = i; break;
    case VORAGX_SC_LOAD1: s.load1[comp] = i; break;
    case VORAGX_SC_LOAD_CONST: s.load_const[comp] = i; break;
    case VORAGX_SC_ADD0: s.add0 = i; break;
    case VORAGX_SC_ADD1: s.add1 = i; break;
    case VORAGX_SC_MUL0: s.mul0 = i; break;
    case VORAGX_SC_MUL1: s.mul1 = i; break;
    case VORAGX_SC_LUT: s.lut = i; break;
    case VORAGX_SC_MISC: s.misc = i; break;
    case VORAGX_SC_BRANCH: s.branch = i; break;
    case VORAGX_SC_STORE_XY: s.store_xy = i; break;
    case VORAGX_SC_STORE_ZW: s.store_zw = i; break;
    default: ADD_FAILURE() << "no slot for class " << cls; break;
    }
    w->used_slots |= cls;
    return i;
}

symbol *GpTest::var(const char *name, address_space_kind as, unsigned vec_size, int array_size)
{
    const type_specifier *t = _essl_new_basic_type(&pool, TYPE_FLOAT, vec_size, SIZE_FP32, INT_SIGNED);
    if (array_size > 0) t = _essl_new_array_of_type(&pool, t, array_size);
    return global_variable(name, t, as, -1, PREC_HIGH);
}

void GpTest::add_function(symbol *fun)
{
    symbol_list *l = LIST_NEW(&pool, symbol_list);
    l->sym = fun;
    LIST_INSERT_BACK(&tu.functions, l);
}

std::string GpTest::log()
{
    // The buffer is zero-filled and one byte longer than the reported size, so the search for the
    // terminator below finds one even for an empty log.
    std::string s(_essl_error_get_log_size(&err) + 1, '\0');
    _essl_error_get_log(&err, &s[0], s.size());
    s.resize(s.find('\0'));
    return s;
}

}  // namespace gp_test
