/*
 * Checks how symbols are given addresses and how those addresses reach the code that refers to
 * them. The first three tests build symbols, constants and instructions by hand: relocations are
 * registered on a context, then one resolve call lays the symbols out and patches the registered
 * places, or fails with a logged error. The last two compile whole vertex shaders whose variables
 * are far too tall for the constant registers. They expect a refusal with an exact row count,
 * reached within a capped allocator that ends with nothing live.
 */
#include "gp_support.h"
#include "voragx/voragx_relocation.h"

using namespace essl;

namespace gp_test {
namespace {

// Gives each test an initialised relocation context over the fixture's own pool, translation unit,
// error context and options.
class RelocationTest : public GpTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the init below takes the pool, error context and
        // options it sets up.
        GpTest::SetUp();
        ASSERT_TRUE(_essl_voragx_relocations_init(&ctx, &pool, &tu, &err, opts));
    }
    // Appends, so the list keeps the order in which symbols were added; the link comes from the
    // pool and is not freed singly.
    void add_to(symbol_list **list, symbol *s)
    {
        symbol_list *l = LIST_NEW(&pool, symbol_list);
        l->sym = s;
        LIST_INSERT_BACK(list, l);
    }
    voragx_relocation_context ctx{};
};

// Sixteen vec4 attributes fill the 64 components exactly and must resolve; the second pass adds
// one float, and the resolve must fail.
TEST_F(RelocationTest, AttributeSpaceHolds64Components)
{
    for (int extra = 0; extra < 2; ++extra) {
        SCOPED_TRACE(extra);
        // Without this, the second pass would still hold the first pass's sixteen attributes and
        // overflow for the wrong reason. The context is initialised again for the same fresh
        // start.
        tu.vertex_attributes = nullptr;
        ASSERT_TRUE(_essl_voragx_relocations_init(&ctx, &pool, &tu, &err, opts));
        for (int i = 0; i < 16; ++i) {
            symbol *a = var("a", ADDRESS_SPACE_ATTRIBUTE, 4);
            a->is_used_by_machine_instructions = 1;
            add_to(&tu.vertex_attributes, a);
        }
        if (extra) {
            symbol *a = var("b", ADDRESS_SPACE_ATTRIBUTE, 1);
            // The extra attribute has no machine use, so this flag alone must be enough for it to
            // take space.
            a->keep_symbol = 1;
            add_to(&tu.vertex_attributes, a);
        }
        memerr ok = _essl_voragx_relocations_resolve(&ctx, nullptr);
        EXPECT_EQ(extra ? MEM_ERROR : MEM_OK, ok);
        if (extra) {
            // The message counts whole vec4s: 64 components and one more round up to 17.
            std::string l = log();
            EXPECT_NE(std::string::npos, l.find("L0004")) << l;
            EXPECT_NE(std::string::npos,
                      l.find("Out of attribute space. VoraGX provides space for 16 attribute vec4s, this shader "
                             "uses 17 attribute vec4s."))
                << l;
        } else {
            // Starting at -1 admits address 0 for the first attribute but rejects one left at -1;
            // the strict comparison also rejects two attributes at the same address.
            int prev = -1;
            for (symbol_list *l = tu.vertex_attributes; l != nullptr; l = l->next) {
                EXPECT_GT(l->sym->address, prev);
                prev = l->sym->address;
            }
        }
    }
}

// Addresses count components, not vec4s: u, two vec4s long, covers 0 to 7.
TEST_F(RelocationTest, ConstantAndAddressOffsetRelocations)
{
    symbol *u = var("u", ADDRESS_SPACE_UNIFORM, 4, 2);
    symbol *v = var("v", ADDRESS_SPACE_UNIFORM, 4);
    node *c = _essl_new_constant_expression(&pool, 4);
    scalar_type *values = c->expr.u.value;  // the values extend past the record
    values[1] = desc->int_to_scalar(6);
    ASSERT_TRUE(_essl_voragx_add_constant_relocation(&ctx, v, c, 1, 0));
    voragx_instruction *inst = _essl_new_voragx_instruction(&pool, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, 6);
    // The instruction's own offset must survive. Both relocations below add to it, giving 1 + 0
    // for u + 8 for v = 9.
    inst->address_offset = 1;
    ASSERT_TRUE(_essl_voragx_add_address_offset_relocation(&ctx, u, inst));
    ASSERT_TRUE(_essl_voragx_add_address_offset_relocation(&ctx, v, inst));
    // The test never sets this flag itself; registering a relocation has to mark the symbol, as
    // the attribute test did by hand.
    EXPECT_TRUE(u->is_used_by_machine_instructions);
    // Constant and address-offset relocations share one list: one for the constant, two for the
    // instruction.
    EXPECT_EQ(3u, LIST_LENGTH(_essl_voragx_get_normal_relocations(&ctx)));
    ASSERT_TRUE(_essl_voragx_relocations_resolve(&ctx, nullptr));
    // The array goes first; the vec4 lands at 8.
    EXPECT_EQ(0, u->address);
    EXPECT_EQ(8, v->address);
    EXPECT_EQ(9, inst->address_offset);
    // The constant is patched in place, so the pointer taken before the resolve sees its entry
    // change from 6 to 3.0.
    EXPECT_EQ(3.0f, desc->scalar_to_float(values[1]));
}

// With room for 2 vec4s, g needs two and u one, hence the 3 reported. The argument p is left out
// of the count, which would otherwise be 4, and keeps no address.
TEST_F(RelocationTest, ConstantRegisterOverflowAndArgumentsWithoutAddress)
{
    opts->n_voragx_constant_registers = 2;
    symbol *arg = var("p", ADDRESS_SPACE_THREAD_LOCAL, 4);
    arg->scope = SCOPE_ARGUMENT;
    symbol *g = var("g", ADDRESS_SPACE_THREAD_LOCAL, 4, 2);
    symbol *u = var("u", ADDRESS_SPACE_UNIFORM, 4);
    voragx_instruction *inst = _essl_new_voragx_instruction(&pool, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, 6);
    ASSERT_TRUE(_essl_voragx_add_address_offset_relocation(&ctx, arg, inst));
    ASSERT_TRUE(_essl_voragx_add_address_offset_relocation(&ctx, g, inst));
    ASSERT_TRUE(_essl_voragx_add_address_offset_relocation(&ctx, u, inst));
    EXPECT_FALSE(_essl_voragx_relocations_resolve(&ctx, nullptr));
    EXPECT_EQ(-1, arg->address);
    std::string l = log();
    EXPECT_NE(std::string::npos, l.find("L0005")) << l;
    EXPECT_NE(std::string::npos, l.find("VoraGX provides space for 2 vec4s, this shader uses 3 vec4s.")) << l;
    // A failed resolve must not have patched the instruction with addresses from a layout that did
    // not fit.
    EXPECT_EQ(-1, inst->address_offset);
}

TEST(GpAddressSpace, VariablesTallerThanTheConstantRegistersAreRefusedWithoutLayingOutTheirRows)
{
    // Six arrays of 65536 vectors, sixteen times over: 6291456 rows, which took
    // hundreds of megabytes of row records before the program was refused. The
    // rows of vec3s are only partly taken, so other symbols can share them.
    struct shader_case {
        const char *what;
        std::string source;
        int vec4s;
    };
    std::vector<shader_case> cases;
    for (const char *vec : {"vec4", "vec3"}) {
        const bool full = std::string(vec) == "vec4";
        // D holds 4 * 4 * 3 * 2 = 96 arrays, and 96 * 65536 = 6291456 rows.
        const std::string types = std::string("struct A { ") + vec + " a[65536]; " + vec + " b[65536]; };\n" +
                                  "struct B { A x; A y; A z; };\n"
                                  "struct C { B p; B q; B r; B s; };\n"
                                  "struct D { C p; C q; C r; C s; };\n";
        const std::string head = "uniform int j;\nuniform vec4 u;\n" + types;
        const std::string value = full ? "u" : "u.xyz";
        const auto read = [&](const std::string &e) { return full ? e : "vec4(" + e + ", 1.0)"; };
        // Five rows come on top of the arrays with vec4, but four with vec3, whose rows leave a
        // component free for something small.
        const int vec4s = full ? 6291461 : 6291460;
        // Indexing with the uniform j, unknown at compile time, keeps the array from being reduced
        // to the few elements touched.
        cases.push_back({"local", head + "void main() { D d; d.p.q.x.a[j] = " + value + "; gl_Position = " +
                                      read("d.p.q.x.a[j + 1]") + "; }\n",
                         vec4s});
        cases.push_back({"global", head + "D d;\nvoid main() { d.p.q.x.a[j] = " + value + "; gl_Position = " +
                                       read("d.p.q.x.a[j + 1]") + "; }\n",
                         vec4s});
        cases.push_back(
            {"uniform", head + "uniform D d;\nvoid main() { gl_Position = " + read("d.p.q.x.a[j]") + " + u; }\n",
             vec4s});
    }
    for (const shader_case &c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(c.source);
        // 64 MiB over 6291456 rows is about 10 bytes a row, so a larger record for each row would
        // run out of memory before the refusal. Resetting for each case keeps the live count its
        // own.
        essl_test::failing_allocator::reset(0, true, 64u << 20);
        const essl_test::compile_result r =
            essl_test::compile(SHADER_KIND_VERTEX_SHADER, c.source, 0x10002, {}, essl_test::failing_allocator::alloc,
                               essl_test::failing_allocator::release);
        ASSERT_TRUE(r.created);
        EXPECT_EQ(-2, r.result);
        const std::string message = "L0005: Out of space for uniforms, globals and temporary variables. Vora-K5 GP "
                                    "provides space for 304 vec4s, this shader uses " +
                                    std::to_string(c.vec4s) + " vec4s.";
        EXPECT_NE(std::string::npos, r.log.find(message)) << r.log;
        // The refusal path must release all it allocated, checked once the compile has returned.
        EXPECT_EQ(0u, essl_test::failing_allocator::live());
    }
}

// Arrays of structs whose rows alternate between full and part rows, 6291456
// rows in all, are laid out row by row, in a few bytes a row: they took about
// 200 megabytes before the program was refused.
TEST(GpAddressSpace, TallArraysOfStructsWithAlternatingRowsAreRefusedInLittleMemory)
{
    const std::vector<std::string> sources = essl_test::tall_alternating_row_sources("", "gl_Position");
    // With the constant register read-write workaround, the rows also record
    // the symbols placed over them.
    for (int workaround : {0, 1}) {
        for (const std::string &source : sources) {
            // The trace shows just the start of the source, enough to tell the cases apart.
            SCOPED_TRACE(testing::Message() << "workaround " << workaround << "\n" << source.substr(0, 200));
            essl_test::failing_allocator::reset(0, true, 64u << 20);
            const essl_test::compile_result r = essl_test::compile(
                SHADER_KIND_VERTEX_SHADER, source, 0x10002,
                {{COMPILER_OPTION_VORAGX_CONSTANT_REG_READWRITE_WORKAROUND, workaround}},
                essl_test::failing_allocator::alloc, essl_test::failing_allocator::release);
            ASSERT_TRUE(r.created);
            EXPECT_EQ(-2, r.result);
            // The total is the same with the workaround on or off: the extra symbol records may
            // cost memory, still under the same cap, but must not change the layout's height.
            EXPECT_NE(std::string::npos,
                      r.log.find("L0005: Out of space for uniforms, globals and temporary variables. "
                                 "Vora-K5 GP provides space for 304 vec4s, this shader uses 6291462 vec4s."))
                << r.log;
            EXPECT_EQ(0u, essl_test::failing_allocator::live());
        }
    }
}

}  // namespace
}  // namespace gp_test
