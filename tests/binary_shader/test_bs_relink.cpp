// Geometry-processor relinking of varying outputs and attribute inputs in
// hand-assembled instruction words.
#include <gtest/gtest.h>

#include <array>

#include "bs_test_support.h"

using namespace bst;
using vora_bs::extract_bits;
using vora_bs::replace_bits;

namespace {

using Word = std::array<u8, 16>;

/* A word with every bit set outside the fields under test, so that any
 * change to a neighbouring bit shows. */
Word word(u32 out_register, std::array<u32, 4> selects, u32 dest1_register = 99)
{
    Word w;
    w.fill(0xFF);
    // The four 3-bit selects lie side by side at bits 71, 74, 77 and 80, one for each output
    // component x, y, z and w. A select of 7 means that the component is not written, which the
    // tests below rely on.
    for (u32 k = 0; k < 4; k++) {
        replace_bits(w.data(), 71 + 3 * k, 3, selects[k]);
    }
    // A destination field holds the register number plus 16, so register 1 is stored as 17. The
    // two fields touch, at bits 90 to 94 and 95 to 99. The value 99 for dest1_register is a
    // marker, not a register: it gives both fields the same destination.
    replace_bits(w.data(), 90, 5, out_register + 16);
    replace_bits(w.data(), 95, 5, (dest1_register == 99 ? out_register : dest1_register) + 16);
    return w;
}

// The input select is the 5-bit field at bit 58. Attribute reads use 16 plus the register, so 16
// reads register 0 and 17 reads register 1, while a smaller select such as 5 must survive
// relinking. The mixed 0xA5 fill shows stray changes to neighbouring bits in either direction.
Word attribute_word(u32 select)
{
    Word w;
    w.fill(0xA5);
    replace_bits(w.data(), 58, 5, select);
    return w;
}

// Joins the words without padding into one DBIN block, so word n starts at byte 16 * n of the
// payload, which is the layout that read_word() depends on.
B code(std::initializer_list<Word> words)
{
    B b;
    for (const Word &w : words) {
        b.raw(Bytes(w.begin(), w.end()));
    }
    return blk("DBIN", b);
}

// Returns a copy of the word as the memory holds it now, so it has to be called again after a
// further link. The index is not checked: index 1 takes bytes 16 to 31, and the caller must stay
// within the words given to code().
Word read_word(bs_program &po, u32 index)
{
    Word w;
    const Bytes &bytes = mem_bytes(po.vertex_pass.shader_binary_mem);
    std::copy(bytes.begin() + 16 * index, bytes.begin() + 16 * index + 16, w.begin());
    return w;
}

// Reads the selects in the order in which word() takes them, so the result compares directly with
// the array a test passed in.
std::array<u32, 4> selects(const Word &w)
{
    return {extract_bits(w.data(), 71, 3), extract_bits(w.data(), 74, 3), extract_bits(w.data(), 77, 3),
            extract_bits(w.data(), 80, 3)};
}

/* Bits of a word outside the output fields. */
Word outside_output_fields(Word w)
{
    // Twelve bits from 71 cover the four selects and ten bits from 90 cover both destinations.
    // Clearing them on both sides of a comparison leaves the other 106 bits to be compared.
    replace_bits(w.data(), 71, 12, 0);
    replace_bits(w.data(), 90, 10, 0);
    return w;
}

class BsRelink : public ::testing::Test {
protected:
    void SetUp() override { mem_reset(); }
    void TearDown() override
    {
        // Runs after the test body has returned and its local programs and shaders are destroyed,
        // so a reference or map that is still counted here was leaked, on error paths as well.
        EXPECT_EQ(0, mem_live_refs());
        EXPECT_EQ(0, mem_open_maps());
    }
};

TEST_F(BsRelink, VaryingOutputsFollowTheFragmentLayout)
{
    // Locations count cells, four to a register: the word for register 1 writes v at cell 4,
    // register 2 writes the varying at cell 8, and register 3 writes h at cells 12 and 13.
    const Word to_varying = word(1, {0, 1, 2, 3});
    const Word to_position = word(0, {3, 2, 1, 0});
    const Word to_unread = word(2, {0, 1, 7, 7});
    const Word half = word(3, {5, 6, 7, 7});
    const Word no_output = word(4, {7, 7, 7, 7});
    const B vertex = qbc1({cver(2, {code({to_varying, to_position, to_unread, half, no_output}),
                                    svar({vvar(sym_at("gl_Position", 0)), vvar(sym_at("v", 4)),
                                          vvar(sym_at("unread", 8)), vvar(sym_at("h", 12, 1, 2))})})});
    // The fragment side moves h to cells 2 and 3, the upper half of register 0, and does not
    // declare "unread". The varyings it reads fill registers 0 and 1, so position gets the next
    // one, register 2.
    const B fragment = fragment_container({svar({vvar(sym_at("v", 4)), vvar(sym_at("h", 2, 1, 2))})});
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, fragment)) << p.log();
    EXPECT_EQ(2, p.po.vertex_pass.flags.vertex.position_register);

    Word w = read_word(p.po, 0); /* v: vertex register 1 -> fragment register 1 */
    EXPECT_EQ(17u, extract_bits(w.data(), 90, 5));
    EXPECT_EQ((std::array<u32, 4>{0, 1, 2, 3}), selects(w));
    w = read_word(p.po, 1); /* position -> register 2, after the varying streams */
    EXPECT_EQ(18u, extract_bits(w.data(), 90, 5));
    EXPECT_EQ(18u, extract_bits(w.data(), 95, 5));
    EXPECT_EQ((std::array<u32, 4>{3, 2, 1, 0}), selects(w));
    w = read_word(p.po, 2); /* unread varying: nothing written, destinations kept */
    EXPECT_EQ((std::array<u32, 4>{7, 7, 7, 7}), selects(w));
    EXPECT_EQ(18u, extract_bits(w.data(), 90, 5));
    // Cell 12 becomes cell 2, so the sources 5 and 6 keep their values but move from the x and y
    // slots to z and w. The slots they leave must turn to 7, or the word would write x and y of
    // register 0 too.
    w = read_word(p.po, 3); /* x, y of h -> z, w of register 0 */
    EXPECT_EQ(16u, extract_bits(w.data(), 90, 5));
    EXPECT_EQ((std::array<u32, 4>{7, 7, 5, 6}), selects(w));
    EXPECT_EQ(no_output, read_word(p.po, 4));
    // Relinking may touch nothing but the output fields, whatever happened to the word's outputs.
    for (u32 i = 0; i < 4; i++) {
        const Word before[] = {to_varying, to_position, to_unread, half};
        EXPECT_EQ(outside_output_fields(before[i]), outside_output_fields(read_word(p.po, i))) << i;
    }
    /* The symbols follow the code. */
    EXPECT_EQ(4, p.po.varying_symbols->members[0]->location.vertex);
    // The varying without a fragment counterpart loses its vertex location. The position symbol is
    // held apart from this table, and its new location 8 is the first cell of register 2.
    EXPECT_EQ(-1, p.po.varying_symbols->members[1]->location.vertex);
    EXPECT_EQ(2, p.po.varying_symbols->members[2]->location.vertex);
    EXPECT_EQ(8, p.po.varying_position_symbol->location.vertex);
}

// One output word can address a single register after relinking, with one source for each
// component. Each case breaks this in its own way, and the link must fail with the relocation
// message instead of emitting a wrong word.
TEST_F(BsRelink, UnrewritableInstructionsFailTheLink)
{
    struct Case {
        const char *name;
        Word w;
        // With b at fragment cell 4, the components of register 0 go to cells 0, 1, 4 and 5, which
        // span registers 0 and 1. With b at cell 1 they go to 0, 1, 1 and 2, so y and z collide on
        // cell 1.
        int16_t fragment_b; /* fragment cell of the varying at vertex cells 2 and 3 */
    } cases[] = {
        {"two store units, two registers", word(2, {0, 1, 2, 3}, 3), 4},
        {"components in two registers", word(0, {0, 1, 2, 3}), 4},
        {"two components on one new component", word(0, {0, 1, 2, 3}), 1},
    };
    for (const Case &c : cases) {
        const B vertex = qbc1({cver(2, {code({c.w}), svar({vvar(sym_at("a", 0, 1, 2)), vvar(sym_at("b", 2, 1, 2))})})});
        const B fragment =
            fragment_container({svar({vvar(sym_at("a", 0, 1, 2)), vvar(sym_at("b", c.fragment_b, 1, 2))})});
        Program p;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, link_containers(p, vertex, fragment)) << c.name;
        EXPECT_EQ("L0001 Relocation of Varyings in Vertex shader failed.\n", p.log()) << c.name;
    }
}

TEST_F(BsRelink, MappingFailureIsOutOfMemory)
{
    const B vertex = qbc1({cver(2, {code({word(0, {0, 1, 2, 3})}), svar({vvar(sym_at("v", 0))})})});
    const B fragment = fragment_container({svar({vvar(sym_at("v", 0))})});
    Shader vs;
    Shader fs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex));
    ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment));
    Program p;
    // Armed only after both shaders are loaded, so that the failure hits a map made during the
    // link. Running out of memory is reported by the error code alone, and the log stays empty.
    mem_fail_next_map();
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, p.link(&vs.so, &fs.so));
    EXPECT_EQ("", p.log());
}

TEST_F(BsRelink, AttributeInputsMove)
{
    const Word reads0 = attribute_word(16);
    const Word reads1 = attribute_word(17);
    const Word constant = attribute_word(5);
    // Cells 0 and 4 are attribute registers 0 and 1. The attribute at -1 has no register, so it
    // must stay at -1 and get no stream, which leaves two streams for three symbols.
    Sym pos = sym_at("pos", 0);
    Sym col = sym_at("col", 4);
    Sym unused = sym_at("unused", -1);
    const B vertex = qbc1({cver(2, {code({reads0, reads1, constant}), satt({vatt(pos), vatt(unused), vatt(col)}),
                                    blk("VSOP", cat({blk("VACT", blk("OPND", B().u8(2).u8(1).u16(0).u32(255).u32(1))),
                                                     blk("VACT", blk("OPND", B().u8(3).u8(1).u16(0).u32(0).u32(9)))}))})});
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, B())) << p.log();
    s32 identity[16];
    for (int i = 0; i < 16; i++) {
        identity[i] = i;
    }
    // This has to be a copy: a reference to the live bytes would compare the memory with itself
    // after the identity remap.
    const Bytes before = mem_bytes(p.po.vertex_pass.shader_binary_mem);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_gx_link_attribs(&p.po, identity, VORA_FALSE));
    EXPECT_EQ(before, mem_bytes(p.po.vertex_pass.shader_binary_mem));

    // The remap has one entry per attribute register, indexed by the old register and holding the
    // new one. Here register 0 becomes 1 and 1 becomes 0, so a rewrite that applied the two moves
    // one after the other would send both to the same register.
    s32 swap[16];
    std::copy(identity, identity + 16, swap);
    swap[0] = 1;
    swap[1] = 0;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_gx_link_attribs(&p.po, swap, VORA_TRUE));
    Word expected0 = reads0;
    replace_bits(expected0.data(), 58, 5, 17);
    Word expected1 = reads1;
    replace_bits(expected1.data(), 58, 5, 16);
    EXPECT_EQ(expected0, read_word(p.po, 0));
    EXPECT_EQ(expected1, read_word(p.po, 1));
    EXPECT_EQ(constant, read_word(p.po, 2));
    EXPECT_EQ(4, p.po.attribute_symbols->members[0]->location.vertex);
    EXPECT_EQ(-1, p.po.attribute_symbols->members[1]->location.vertex);
    EXPECT_EQ(0, p.po.attribute_symbols->members[2]->location.vertex);
    ASSERT_EQ(2u, p.po.attribute_streams.count);
    EXPECT_EQ(1u, p.po.attribute_streams.info[0].index);
    EXPECT_EQ(0u, p.po.attribute_streams.info[1].index);
    // The first operand was written with index 255 and value 1 and must read 254 and 15 at the
    // end. The second was written with index 0 and value 9 and must follow its attribute to
    // register 1 with value 0.
    const auto *uniform_operand = static_cast<binary_shader_chunk_vertex_operand *>(p.po.cpu_pretrans[0]->data);
    EXPECT_EQ(254u, uniform_operand->operand_index);
    EXPECT_EQ(15u, uniform_operand->operand_value);
    const auto *attribute_operand = static_cast<binary_shader_chunk_vertex_operand *>(p.po.cpu_pretrans[1]->data);
    EXPECT_EQ(1u, attribute_operand->operand_index);
    EXPECT_EQ(0u, attribute_operand->operand_value);
    EXPECT_EQ(0u, attribute_operand->padding);

    mem_fail_next_map();
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_gx_link_attribs(&p.po, identity, VORA_TRUE));
}

// Swapping registers 0 and 1 moves the attribute at location 4 to register 0 first; the operand
// item of the attribute at location 0 that comes next must still be the one that follows it.
TEST_F(BsRelink, PretransOperandsFollowTheirOwnAttribute)
{
    // The operand names its attribute by cell, not by register, so 4 refers to "a" and 0 to "b".
    // The value is filled with ones to show that it gets replaced.
    const auto operand = [](u32 cell) {
        return blk("VACT", blk("OPND", B().u8(OPND_VATT).u8(1).u16(0).u32(cell).u32(0xFFFFFFFFu)));
    };
    const B vertex = vertex_container(
        {satt({vatt(sym_at("a", 4)), vatt(sym_at("b", 0))}), blk("VSOP", cat({operand(4), operand(0)}))});
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, B())) << p.log();
    ASSERT_EQ(2, p.po.cpu_pretrans_size);
    s32 swap[16];
    for (int i = 0; i < 16; i++) {
        swap[i] = i;
    }
    swap[0] = 1;
    swap[1] = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gx_link_attribs(&p.po, swap, VORA_TRUE));
    EXPECT_EQ(0, p.po.attribute_symbols->members[0]->location.vertex);
    EXPECT_EQ(4, p.po.attribute_symbols->members[1]->location.vertex);
    struct expected {
        u32 index, value;
        u16 marker;
    };
    // After the swap "a" is in register 0 and "b" in register 1, so the items read index 0 and 1
    // in their original order. If the second item were matched against the already moved "a", its
    // index would be wrong.
    const expected want[2] = {{0, 0, 0}, {1, 0, 1}};
    for (int k = 0; k < 2; k++) {
        const auto *op = static_cast<binary_shader_chunk_vertex_operand *>(p.po.cpu_pretrans[k]->data);
        EXPECT_EQ(want[k].index, op->operand_index) << "item " << k;
        EXPECT_EQ(want[k].value, op->operand_value) << "item " << k;
        EXPECT_EQ(want[k].marker, op->padding) << "item " << k;
    }
}

TEST(BsRelinkBits, ExtractAndReplaceKeepNeighbours)
{
    Word w;
    w.fill(0);
    // Bits 58 to 62 are bits 2 to 6 of byte 7, hence 0x7C, and byte 8 stays clear.
    replace_bits(w.data(), 58, 5, 0x1F);
    EXPECT_EQ(0x7Cu, w[7]);
    EXPECT_EQ(0x00u, w[8]);
    EXPECT_EQ(0x1Fu, extract_bits(w.data(), 58, 5));
    w.fill(0xFF);
    // This field crosses a byte border: bit 95 is the top bit of byte 11 and bits 96 to 99 are the
    // low half of byte 12. Clearing it leaves 0x7F and 0xF0.
    replace_bits(w.data(), 95, 5, 0);
    EXPECT_EQ(0x7Fu, w[11]);
    EXPECT_EQ(0xF0u, w[12]);
    EXPECT_EQ(0u, extract_bits(w.data(), 95, 5));
    EXPECT_EQ(0xFFu, w[10]);
}

TEST(BsRelinkDeathTest, ContractChecks)
{
    // Nothing has been linked into this program, so its shader memory is null and the call must
    // stop at that check before it uses the remap.
    Program p;
    s32 remap[16] = {};
    EXPECT_BS_DEATH(_vora_gx_link_attribs(&p.po, remap, VORA_FALSE), "Null pointer po->vertex_pass.shader_binary_mem");
}

} // namespace
