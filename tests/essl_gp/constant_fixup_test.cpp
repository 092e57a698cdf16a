/*
 * Checks that constants embedded in instruction words are moved into uniforms and that words with
 * matching constants share one. The fixture fills the words, the fixup pass creates the uniforms
 * and turns the loads into uniform loads, and resolving the relocations then gives those loads
 * their addresses. Addresses can therefore be compared only after the resolve step.
 */
#include "gp_support.h"
#include "voragx/voragx_regalloc.h"

using namespace essl;

namespace gp_test {
namespace {

class ConstantFixupTest : public GpTest {
protected:
    node *constant(float v)
    {
        node *c = _essl_new_constant_expression(&pool, 1);
        c->hdr.type = _essl_new_basic_type(&pool, TYPE_FLOAT, 1, SIZE_FP32, INT_SIGNED);
        c->expr.u.value[0] = desc->float_to_scalar(v);
        return c;
    }
    // Constant k of the word and the load at position k must describe the same node, so the index
    // is taken once, before the count goes up.
    void embed(voragx_instruction_word *w, std::vector<float> values)
    {
        for (float v : values) {
            int k = w->n_embedded_constants;
            w->embedded_constants[k] = constant(v);
            w->n_embedded_constants = k + 1;
            put(w, VORAGX_SC_LOAD_CONST, VORAGX_CONSTANT, k)->instr_node = w->embedded_constants[k];
        }
    }
    std::string sym_name(const symbol *s) { return std::string(s->name.ptr, static_cast<size_t>(s->name.len)); }
};

// {1} matches the start of {1, 2} and shares its uniform. {2} does not, since 2.0 sits there in
// second place, so it gets a uniform of its own.
TEST_F(ConstantFixupTest, WordsWhoseConstantsMatchShareOneUniform)
{
    symbol *f = function("main", {3});
    embed(word(f, 0, 0), {1.0f, 2.0f});
    embed(word(f, 0, 1), {1.0f});
    embed(word(f, 0, 2), {2.0f});
    add_function(f);
    typestorage_context ts;
    ASSERT_TRUE(_essl_typestorage_init(&ts, &pool));
    voragx_relocation_context rel;
    ASSERT_TRUE(_essl_voragx_relocations_init(&rel, &pool, &tu, &err, opts));
    ASSERT_TRUE(_essl_voragx_fixup_constants(&pool, &rel, &tu, &ts));
    ASSERT_EQ(2u, LIST_LENGTH(tu.uniforms));
    // The later uniform stands at the head of the list, hence 001 before 000.
    EXPECT_EQ("?__voragx_constant_001", sym_name(tu.uniforms->sym));
    EXPECT_EQ("?__voragx_constant_000", sym_name(tu.uniforms->next->sym));
    node *init = tu.uniforms->next->sym->body;
    ASSERT_NE(nullptr, init);
    scalar_type *values = init->expr.u.value;
    EXPECT_EQ(2.0f, desc->scalar_to_float(values[1]));
    EXPECT_EQ(VORAGX_LOAD_CONSTANT, word(f, 0, 1)->u.real_slots.load_const[0]->opcode);
    ASSERT_TRUE(_essl_voragx_relocations_resolve(&rel, nullptr));
    const int a0 = tu.uniforms->next->sym->address, a1 = tu.uniforms->sym->address;
    EXPECT_NE(a0, a1);
    EXPECT_EQ(a0 + 1, word(f, 0, 0)->u.real_slots.load_const[1]->address_offset);
    EXPECT_EQ(a0, word(f, 0, 1)->u.real_slots.load_const[0]->address_offset);
    EXPECT_EQ(a1, word(f, 0, 2)->u.real_slots.load_const[0]->address_offset);
}

}  // namespace
}  // namespace gp_test
