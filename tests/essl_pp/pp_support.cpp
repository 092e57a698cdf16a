/*
 * Sets up the state that the tests share and builds programs by hand for them. Words from word()
 * are filled by put() and the operand setters, then function() chains them into a control flow
 * graph that emit() encodes. The builders allocate from the pool, so SetUp() has to run first.
 * Emission reports into err, which log() reads back.
 */
#include "pp_support.h"

using namespace essl;

namespace pp_test {

void PpTest::SetUp()
{
    essl_test::TargetTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    // Runs while tu is still null, so the descriptor is stored in tu separately below.
    set_hw_rev(0x0000);
    tu = static_cast<translation_unit *>(_essl_mempool_alloc(&pool, sizeof(translation_unit)));
    ASSERT_NE(nullptr, tu);
    tu->desc = desc;
}

void PpTest::set_hw_rev(unsigned hw_rev)
{
    // Revision 0 is passed on as no revision at all.
    new_target(TARGET_FRAGMENT_SHADER, hw_rev != 0 ? std::optional<unsigned>(hw_rev) : std::nullopt);
    if (HasFatalFailure()) return;
    // Without this, tu would keep pointing at the descriptor of the previous target.
    if (tu != nullptr) tu->desc = desc;
}

const type_specifier *PpTest::fvec(unsigned n) { return basic(TYPE_FLOAT, n); }

const type_specifier *PpTest::basic(type_basic t, unsigned n)
{
    return _essl_new_basic_type(&pool, t, n, SIZE_FP16, INT_SIGNED);
}

const type_specifier *PpTest::mat(unsigned columns) { return _essl_new_matrix_of_type(&pool, fvec(columns), columns); }

const type_specifier *PpTest::array(const type_specifier *t, int n) { return _essl_new_array_of_type(&pool, t, n); }

const type_specifier *PpTest::structure(std::initializer_list<std::pair<const char *, const type_specifier *>> members)
{
    return struct_type(members);
}

// Each block falls through to the next as its single successor. The words form one chain that runs
// across block borders, so a word may appear only once in the lists.
symbol *PpTest::function(const std::vector<std::vector<vk3_instruction_word *>> &blocks)
{
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    symbol *f = _essl_new_function_symbol(&pool, _essl_cstring_to_string_nocopy("f"), fvec(1), q, 0);
    auto *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(&pool, sizeof(control_flow_graph)));
    cfg->n_blocks = static_cast<unsigned>(blocks.size());
    cfg->output_sequence =
        static_cast<basic_block **>(_essl_mempool_alloc(&pool, sizeof(basic_block *) * (blocks.size() + 1)));
    vk3_instruction_word *prev = nullptr;
    for (size_t b = 0; b < blocks.size(); ++b) {
        basic_block *bb = _essl_new_basic_block(&pool);
        cfg->output_sequence[b] = bb;
        if (b > 0) {
            basic_block *p = cfg->output_sequence[b - 1];
            p->next = bb;
            p->successors[0] = bb;
            p->n_successors = 1;
        }
        for (vk3_instruction_word *w : blocks[b]) {
            if (bb->earliest_instruction_word == nullptr) bb->earliest_instruction_word = w;
            bb->latest_instruction_word = w;
            w->predecessor = prev;
            if (prev != nullptr) prev->successor = w;
            prev = w;
        }
    }
    // Cycles count down to 1 at the last word.
    int cycle = 1;
    // Walks backwards from the last word and replaces the cycle given at creation: blocks {a, b}
    // and {c} yield c = 1, b = 2, a = 3.
    for (vk3_instruction_word *w = prev; w != nullptr; w = w->predecessor) w->cycle = static_cast<short>(cycle++);
    cfg->entry_block = blocks.empty() ? nullptr : cfg->output_sequence[0];
    f->control_flow_graph = cfg;
    return f;
}

vk3_instruction_word *PpTest::word() { return _essl_new_vorak3_instruction_word(&pool, 1); }

vk3_instruction *PpTest::put(vk3_instruction_word *w, vk3_schedule_classes unit, vk3_opcode op)
{
    // The callee takes a pointer to the mask, so it gets a local copy.
    vk3_schedule_classes mask = unit;
    vk3_instruction *i = _essl_vorak3_create_slot_instruction(&pool, w, &mask, op);
    i->address_multiplier = 1;
    return i;
}

bool PpTest::emit(symbol *fun, std::vector<u32> *words)
{
    words->clear();
    output_buffer buf;
    if (!_essl_output_buffer_init(&buf, &pool)) return false;
    if (!_essl_vorak3_emit_function(&err, &buf, tu, fun)) return false;
    const u32 *p = _essl_output_buffer_get_raw_pointer(&buf);
    // The size counts u32 elements, not bytes.
    words->assign(p, p + _essl_output_buffer_get_size(&buf));
    return true;
}

std::string PpTest::log()
{
    std::string s(_essl_error_get_log_size(&err) + 1, '\0');
    size_t n = _essl_error_get_log(&err, &s[0], s.size());
    // Cuts the string to the length reported; the loop then drops trailing NULs, which would
    // otherwise count in comparisons.
    s.resize(n);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Components past the end of the list keep their old index, and the list must not exceed the four
// of a swizzle.
void set_vec(vk3_input_argument *a, int r, std::initializer_list<int> swz)
{
    a->reg_index = r;
    int i = 0;
    for (int c : swz) a->swizzle.indices[i++] = static_cast<signed char>(c);
}

void set_sca(vk3_input_argument *a, int r, int c)
{
    a->reg_index = r;
    // Clears every component to unread first, so that only the first one selects anything.
    for (signed char &s : a->swizzle.indices) s = -1;
    a->swizzle.indices[0] = static_cast<signed char>(c);
}

void set_out(vk3_instruction *i, int r, unsigned mask)
{
    i->out_reg = r;
    // Written components map to themselves and the rest to -1: mask 0x5 gives 0, -1, 2, -1.
    for (int c = 0; c < 4; ++c) i->output_swizzle.indices[c] = static_cast<signed char>((mask >> c) & 1u ? c : -1);
}

}  // namespace pp_test
