// Address assignment of the PP program's variables and relocation of the
// instructions that refer to them.
#include "pp_support.h"

#include "middle/basic_block.h"
#include "vorak3/vorak3_relocation.h"

using namespace essl;

namespace pp_test {
namespace {

// Gives variables their addresses and patches the instructions that refer to them, then checks
// both on a translation unit with an entry function and no real code. Tests create symbols,
// register references through ref, and call the resolve step once the references are in place.
// That step writes symbol addresses, instruction offsets, stack sizes and the pilot function
// lists, which the tests read back. The last two tests compile whole shaders with huge variables
// through a counting allocator.
class PpRelocationTest : public PpTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the relocation context is built from the pool,
        // translation unit and error state used below.
        PpTest::SetUp();
        ASSERT_TRUE(_essl_vorak3_relocations_init(&ctx, &pool, tu, &err));
        entry = fun("entry");
        tu->entry_point = entry;
        add_function(entry);
    }

    symbol *var(const char *name, const type_specifier *t, address_space_kind as)
    {
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        return _essl_new_variable_symbol(&pool, _essl_cstring_to_string_nocopy(name), t, q,
                                         as == ADDRESS_SPACE_THREAD_LOCAL ? SCOPE_LOCAL : SCOPE_GLOBAL, as, 0);
    }
    symbol *fun(const char *name)
    {
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        symbol *f = _essl_new_function_symbol(&pool, _essl_cstring_to_string_nocopy(name), fvec(1), q, 0);
        // The graph is allocated without blocks; the stack test reads the frame size that
        // resolving stores in it.
        f->control_flow_graph = static_cast<control_flow_graph *>(_essl_mempool_alloc(&pool, sizeof(control_flow_graph)));
        return f;
    }
    // New functions go to the front of the list, so the order is the reverse of the calls.
    void add_function(symbol *f)
    {
        auto *l = static_cast<symbol_list *>(_essl_mempool_alloc(&pool, sizeof(symbol_list)));
        l->sym = f;
        l->next = tu->functions;
        tu->functions = l;
    }
    // An instruction of the entry function reading the symbol.
    vk3_instruction *ref(symbol *s, int multiplier = 1, symbol *in = nullptr)
    {
        vk3_instruction *i = _essl_new_vorak3_instruction(&pool, VK3_SC_LOAD, VK3_LD_UNIFORM, 4);
        i->address_multiplier = multiplier;
        // The instruction is put in no word, so this relocation is what ties it to the symbol and
        // makes the symbol count as referenced. Without a function argument the reference belongs
        // to entry.
        EXPECT_TRUE(_essl_vorak3_add_address_offset_relocation(&ctx, VK3_RELOC_VARIABLE, s, in ? in : entry, 1,
                                                               multiplier, i));
        return i;
    }

    vorak3_relocation_context ctx{};
    symbol *entry = nullptr;
};

TEST_F(PpRelocationTest, SamplersComeFirstThenRowAlignedUniforms)
{
    symbol *s0 = var("s0", basic(TYPE_SAMPLER_2D), ADDRESS_SPACE_UNIFORM);
    symbol *s1 = var("s1", basic(TYPE_SAMPLER_2D), ADDRESS_SPACE_UNIFORM);
    symbol *ext = var("e", basic(TYPE_SAMPLER_EXTERNAL), ADDRESS_SPACE_UNIFORM);
    symbol *u = var("u", fvec(4), ADDRESS_SPACE_UNIFORM);
    symbol *unused = var("unused", fvec(4), ADDRESS_SPACE_UNIFORM);
    ref(s0);
    ref(s1);
    ref(ext);
    vk3_instruction *load = ref(u, 4);
    load->address_offset = 2;
    ASSERT_TRUE(_essl_vorak3_relocations_resolve(&ctx));
    EXPECT_EQ(0, s0->address);
    EXPECT_EQ(1, s1->address);
    EXPECT_EQ(2, ext->address);
    EXPECT_EQ(8, u->address);
    // Resolving adds the symbol's address to the offset already in the instruction: 8 + 2 = 10.
    EXPECT_EQ(10, load->address_offset);
    // No instruction refers to this symbol, so it gets no address and keeps -1.
    EXPECT_EQ(-1, unused->address);
    // External samplers are numbered apart from the others: this one is third by address but has
    // external index 0.
    EXPECT_EQ(0, ext->opt.external_index);
    EXPECT_EQ(0, s0->opt.grad_index);
    EXPECT_EQ(1, s1->opt.grad_index);
}

TEST_F(PpRelocationTest, WithoutSamplersUniformsStartAtZero)
{
    symbol *u = var("u", fvec(2), ADDRESS_SPACE_UNIFORM);
    ref(u, 2);
    ASSERT_TRUE(_essl_vorak3_relocations_resolve(&ctx));
    EXPECT_EQ(0, u->address);
}

TEST_F(PpRelocationTest, TwelveVaryingsFitAndAThirteenthFails)
{
    for (int n = 12; n <= 13; ++n) {
        SCOPED_TRACE(n);
        // Both the error state and the relocation context start afresh in each round. Otherwise
        // the twelve varyings of the first round would still be listed, and the second would hold
        // 25 instead of 13.
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
        ASSERT_TRUE(_essl_vorak3_relocations_init(&ctx, &pool, tu, &err));
        for (int k = 0; k < n; ++k) ref(var("v", fvec(4), ADDRESS_SPACE_FRAGMENT_VARYING), 4);
        EXPECT_EQ(n == 12, _essl_vorak3_relocations_resolve(&ctx) != 0);
        if (n == 13) {
            EXPECT_NE(std::string::npos,
                      log().find("L0006: Out of varying space. VoraK3 provides space for 12 varying vec4s, this "
                                 "shader uses 13 varying vec4s."))
                << log();
        }
    }
}

TEST_F(PpRelocationTest, StackFramesAndStackSize)
{
    symbol *local = var("l", fvec(4), ADDRESS_SPACE_THREAD_LOCAL);
    symbol *g = var("g", array(fvec(4), 3), ADDRESS_SPACE_GLOBAL);
    symbol *callee = fun("callee");
    add_function(callee);
    vk3_instruction *st = ref(local, 4);
    ref(g, 4);
    ASSERT_TRUE(_essl_vorak3_relocations_resolve(&ctx));
    EXPECT_EQ(8, entry->control_flow_graph->stack_frame_size);
    EXPECT_EQ(0, callee->control_flow_graph->stack_frame_size);
    // Locals lie at negative addresses and globals count up from 0; the store's offset of 0
    // becomes -4 along with its symbol.
    EXPECT_EQ(-4, local->address);
    EXPECT_EQ(-4, st->address_offset);
    EXPECT_EQ(0, g->address);
    // The stack size counts rows of four components: 12 for g and 8 for entry's frame make 20,
    // which is 5 rows.
    EXPECT_EQ(5u, static_cast<unsigned>(tu->stack_flags.stack_size));
    EXPECT_EQ(5u, static_cast<unsigned>(tu->stack_flags.initial_stack_pointer));
}

TEST_F(PpRelocationTest, PilotUniformsTakePowerOfTwoRowBlocks)
{
    for (int k = 0; k < 5; ++k) ref(var("u", fvec(4), ADDRESS_SPACE_UNIFORM), 4);  // rows 0-4: end 20
    symbol *p1 = var("p1", fvec(4), ADDRESS_SPACE_UNIFORM);
    symbol *p2 = var("p2", fvec(4), ADDRESS_SPACE_UNIFORM);
    p1->opt.pilot.proactive_uniform_num = 0;
    p2->opt.pilot.proactive_uniform_num = 2;
    // p2 is referenced before p1 but must end up above it, so the pilot number decides the order
    // and not the order of references.
    ref(p2, 4);
    ref(p1, 4);
    symbol *pilots[3] = {fun("pilot0"), fun("pilot1"), fun("pilot2")};
    // Appending through a tail pointer keeps the pilots at positions 0, 1 and 2, which
    // proactive_uniform_num refers to; add_function would reverse them.
    symbol_list **tail = &tu->proactive_funcs;
    for (symbol *p : pilots) {
        p->opt.pilot.is_proactive_func = 1;
        add_function(p);
        auto *l = static_cast<symbol_list *>(_essl_mempool_alloc(&pool, sizeof(symbol_list)));
        l->sym = p;
        *tail = l;
        tail = &l->next;
    }
    ASSERT_TRUE(_essl_vorak3_relocations_resolve(&ctx));
    // This address counts rows while symbol addresses count components. The plain uniforms end at
    // 20, or 5 rows, which rounds up to the power of two 8; p1 is then at 8 x 4 = 32 and p2 eight
    // rows later at 64.
    EXPECT_EQ(8u, tu->proactive_uniform_init_addr);
    EXPECT_EQ(32, p1->address);
    EXPECT_EQ(64, p2->address);
    // The pilot function at position 1 has no referenced uniform: it is gone from both lists.
    std::vector<symbol *> left;
    for (symbol_list *l = tu->proactive_funcs; l != nullptr; l = l->next) left.push_back(l->sym);
    EXPECT_EQ((std::vector<symbol *>{pilots[0], pilots[2]}), left);
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) EXPECT_NE(pilots[1], l->sym);
}

TEST_F(PpRelocationTest, SmallUniformAreasGiveOneRowPilotBlocks)
{
    ref(var("u", fvec(4), ADDRESS_SPACE_UNIFORM), 4);  // ends at 4
    symbol *p = var("p", fvec(1), ADDRESS_SPACE_UNIFORM);
    p->opt.pilot.proactive_uniform_num = 0;
    ref(p);
    symbol *pilot = fun("pilot");
    pilot->opt.pilot.is_proactive_func = 1;
    add_function(pilot);
    auto *l = static_cast<symbol_list *>(_essl_mempool_alloc(&pool, sizeof(symbol_list)));
    l->sym = pilot;
    tu->proactive_funcs = l;
    ASSERT_TRUE(_essl_vorak3_relocations_resolve(&ctx));
    // One row is already a power of two, so the pilot area starts at row 1, component 4, with no
    // gap after u.
    EXPECT_EQ(1u, tu->proactive_uniform_init_addr);
    EXPECT_EQ(4, p->address);
}

TEST_F(PpRelocationTest, SymbolRelocationsAndSameAddress)
{
    symbol *u = var("u", fvec(4), ADDRESS_SPACE_UNIFORM);
    symbol *other = var("o", fvec(4), ADDRESS_SPACE_UNIFORM);
    symbol *dest = var("d", fvec(1), ADDRESS_SPACE_FRAGMENT_SPECIAL);
    dest->address = 1;
    ref(other, 4);
    // Here the relocation patches another symbol instead of an instruction. The address 1 already
    // in dest acts as an addend, so resolving leaves 1 plus the address of u.
    ASSERT_TRUE(_essl_vorak3_add_symbol_address_relocation(&ctx, VK3_RELOC_VARIABLE, u, entry, 4, dest));
    vk3_instruction *a = ref(u, 4), *b = ref(u, 4), *c = ref(other, 4);
    // The comparison works before any address is assigned: a and b match by symbol and offset, c
    // has another symbol, and changing b's offset to 4 ends the match.
    EXPECT_TRUE(_essl_vorak3_same_address(&ctx, a, b));
    EXPECT_FALSE(_essl_vorak3_same_address(&ctx, a, c));
    b->address_offset = 4;
    EXPECT_FALSE(_essl_vorak3_same_address(&ctx, a, b));
    ASSERT_TRUE(_essl_vorak3_relocations_resolve(&ctx));
    EXPECT_EQ(1 + u->address, dest->address);
}

// Six arrays of 65536 vectors, sixteen times over (6291456 rows): globals,
// locals and uniforms have no limit here, and their layout is not held row by
// row. A local or a uniform that far up does not fit an instruction's offset.
TEST(PpAddressSpace, TallVariablesAreLaidOutWithoutHoldingTheirRows)
{
    struct shader_case {
        std::string source;
        const char *error;  // null when the program compiles
    };
    std::vector<shader_case> cases;
    for (const char *vec : {"vec4", "vec3"}) {
        const bool full = std::string(vec) == "vec4";
        // A has 2 x 65536 = 131072 rows, B three times that, 393216, C four times that, 1572864,
        // and D again four times, 6291456. A vec3 array element takes a whole row as well, so both
        // variants reach the same count.
        const std::string head = std::string("precision mediump float;\nuniform int j;\nuniform vec4 u;\n") +
                                 "struct A { " + vec + " a[65536]; " + vec + " b[65536]; };\n" +
                                 "struct B { A x; A y; A z; };\n"
                                 "struct C { B p; B q; B r; B s; };\n"
                                 "struct D { C p; C q; C r; C s; };\n";
        const std::string value = full ? "u" : "u.xyz";
        // A vec3 read has to be widened before it can be assigned to gl_FragColor.
        const auto read = [&](const std::string &e) { return full ? e : "vec4(" + e + ", 1.0)"; };
        const std::string write_read =
            "d.p.q.x.a[j] = " + value + "; gl_FragColor = " + read("d.p.q.x.a[j + 1]") + "; }\n";
        cases.push_back({head + "void main() { D d; " + write_read,
                         "F0003: Address offset -6289409 does not fit its 16-bit instruction field."});
        cases.push_back({head + "D d;\nvoid main() { " + write_read, nullptr});
        // The offset in the message equals the full row count of d, far above the 393216 rows that
        // come before d.p.q.
        cases.push_back({head + "uniform D d;\nvoid main() { gl_FragColor = " + read("d.p.q.x.a[j]") + " + u; }\n",
                         "F0003: Address offset 6291456 does not fit its 16-bit instruction field."});
    }
    for (const shader_case &c : cases) {
        SCOPED_TRACE(c.source);
        // The allocator is set up anew for each shader. 64 << 20 is 67108864, which is less than
        // 11 bytes for each of the 6291456 rows.
        essl_test::failing_allocator::reset(0, true, 64u << 20);
        const essl_test::compile_result r =
            essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, c.source, 0x10002, {},
                               essl_test::failing_allocator::alloc, essl_test::failing_allocator::release);
        ASSERT_TRUE(r.created);
        if (c.error == nullptr) {
            EXPECT_EQ(0, r.result) << r.log;
        } else {
            EXPECT_EQ(-2, r.result);
            EXPECT_NE(std::string::npos, r.log.find(c.error)) << r.log;
        }
        // Nothing may still be allocated after the compile, and this is checked for the shaders
        // that fail with an error as well as for those that succeed.
        EXPECT_EQ(0u, essl_test::failing_allocator::live());
    }
}

// Arrays of structs whose rows alternate between full and part rows, 6291456
// rows in all, are laid out row by row, in a few bytes a row: they took about
// 200 megabytes before.
TEST(PpAddressSpace, TallArraysOfStructsWithAlternatingRowsAreLaidOutInLittleMemory)
{
    const std::vector<std::string> sources =
        essl_test::tall_alternating_row_sources("precision mediump float;\n", "gl_FragColor");
    for (const std::string &source : sources) {
        // The trace carries the first 200 characters of the shader, not its whole text.
        SCOPED_TRACE(source.substr(0, 200));
        essl_test::failing_allocator::reset(0, true, 64u << 20);
        const essl_test::compile_result r =
            essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, source, 0x10002, {}, essl_test::failing_allocator::alloc,
                               essl_test::failing_allocator::release);
        ASSERT_TRUE(r.created);
        // Unlike the previous test, no source here may end in an error, so each one has to compile
        // within the same 64 << 20 setting.
        EXPECT_EQ(0, r.result) << r.log;
        EXPECT_EQ(0u, essl_test::failing_allocator::live());
    }
}

}  // namespace
}  // namespace pp_test
