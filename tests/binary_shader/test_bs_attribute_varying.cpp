// Attribute tables and streams, varying tables and the varying stream layout.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "bs_test_support.h"

using namespace bst;

namespace {

// Takes the symbol by value, so the change lands on a copy and the caller's symbol keeps its
// values. This lets a table row start from a valid symbol and break exactly one field of it
// inline.
Sym with(Sym s, std::function<void(Sym &)> change)
{
    change(s);
    return s;
}

// One row of the attribute test. A row that expects a failure passes nullptr as its check, because
// the result, the whole log and the missing attribute table are then all there is to compare.
struct AttributeCase {
    const char *name;
    B satt_block; /* empty: no "SATT" */
    vora_err_code result;
    // Compared with the whole link log, not searched for in it, so an extra or repeated message
    // fails the case as well.
    std::string log;
    std::function<void(bs_program &)> check;
};

// Links one vertex "SATT" table per row. Locations count cells, four to a register: a vec4 at cell
// 60 fills cells 60 to 63, the last register, so giving the same symbol two array elements runs
// past the end and fails.
TEST(BsAttribute, TablesRegistersAndStreams)
{
    const AttributeCase cases[] = {
        {"vec4 at 60", satt({vatt(sym_at("p", 60))}), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             ASSERT_EQ(1u, po.attribute_streams.count);
             // Cell 60 divided by four cells per register gives register 15.
             EXPECT_EQ(15u, po.attribute_streams.info[0].index);
             // The count is the highest register used plus one, not the number of streams: a
             // single stream in register 15 still needs 16.
             EXPECT_EQ(16u, po.vertex_pass.flags.vertex.num_input_registers);
             // An attribute exists only on the vertex side, so its fragment location stays at -1.
             EXPECT_EQ(-1, po.attribute_symbols->members[0]->location.fragment);
         }},
        {"location 2", satt({vatt(sym_at("p", 2))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are outside legal values\n", nullptr},
        {"past the registers", satt({vatt(with(sym_at("p", 60), [](Sym &s) { s.array_size = 2; }))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader attribute symbols are outside legal values\n", nullptr},
        {"vector stride 5", satt({vatt(with(sym_at("p", 0), [](Sym &s) { s.vector_stride = 5; }))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader attribute symbols are outside legal values\n", nullptr},
        {"sampler attribute", satt({vatt(sym_at("p", 0, 5, 2))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are outside legal values\n", nullptr},
        {"duplicate names", satt({vatt(sym_at("p", 0)), vatt(sym_at("p", 4))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are outside legal values\n", nullptr},
        {"mat3 overlapped", satt({vatt(sym_at("m", 0, 4, 3)), vatt(sym_at("q", 8))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute locations are corrupt\n", nullptr},
        {"mat3 registers", satt({vatt(sym_at("m", 0, 4, 3)), vatt(sym_at("q", 12))}), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // Two full columns of four cells and a last one of three make 4 + 4 + 3 = 11, so the
             // matrix covers cells 0 to 10. That is why "q" at cell 8 is rejected in the row above
             // and accepted here at cell 12.
             EXPECT_EQ(11u, po.attribute_symbols->members[0]->block_size.vertex);
             // A matrix takes one stream for each column, so the mat3 gives three and "q" the
             // fourth.
             ASSERT_EQ(4u, po.attribute_streams.count);
             // The third column starts at cell 8, which is register 2.
             EXPECT_EQ(2u, po.attribute_streams.info[2].index);
             EXPECT_EQ(4u, po.vertex_pass.flags.vertex.num_input_registers);
         }},
        {"no SATT", B(), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // A shader without "SATT" still gets a table, just an empty one, so code that runs
             // after a successful link can read the member count here without a null check. The
             // assertion stops the lambda before the next line would dereference null.
             ASSERT_NE(nullptr, po.attribute_symbols);
             EXPECT_EQ(0u, po.attribute_symbols->member_count);
             EXPECT_EQ(0u, po.attribute_streams.count);
             // Stays at one even though there is no stream at all, so it can't be derived from the
             // stream count.
             EXPECT_EQ(1u, po.vertex_pass.flags.vertex.num_input_registers);
         }},
        {"streams in table order",
         satt({vatt(sym_at("first", 12)), vatt(sym_at("unused", -1)), vatt(sym_at("second", 0))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // Three records give two streams, because the one at location -1 has no register to
             // feed.
             ASSERT_EQ(2u, po.attribute_streams.count);
             // Streams keep the order of the records and are not sorted by register: "first" at
             // cell 12 gives register 3 and comes before "second" in register 0.
             EXPECT_EQ(3u, po.attribute_streams.info[0].index);
             EXPECT_STREQ("first", po.attribute_streams.info[0].symbol->name);
             EXPECT_EQ(0u, po.attribute_streams.info[1].index);
             EXPECT_STREQ("second", po.attribute_streams.info[1].symbol->name);
         }},
        {"fewer than declared", satt({vatt(sym_at("p", 0))}, 2), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are corrupt\n", nullptr},
        {"more than declared", satt({vatt(sym_at("p", 0)), vatt(sym_at("q", 4))}, 1), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader corrupt; mismatch between declared and found attributes\n", nullptr},
        {"huge declared count", blk("SATT", B().u32(0xFFFFFFF0u).raw(vatt(sym_at("p", 0)))), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are corrupt\n", nullptr},
        /* The records are read before the count is judged. */
        {"bad record in a table declaring too many", blk("SATT", B().u32(0xFFFFFFF0u).raw(vatt(sym_at("p", 2)))),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader attribute symbols are outside legal values\n", nullptr},
        {"short header", blk("SATT", B{1, 0}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are corrupt\n", nullptr},
        {"record cut short", blk("SATT", B().u32(1).blk("VATT", B().str("p").u8(2).zeros(10)).blk("PADD", B().zeros(8))),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex attribute symbols are corrupt\n", nullptr},
        {"zero tag", blk("SATT", B().u32(0).zeros(8)), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader attribute symbols are corrupt\n", nullptr},
        {"overrunning record", blk("SATT", B().u32(0).raw(B{'V', 'A', 'T', 'T', 50, 0, 0, 0})),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader is invalid; corrupt SATT datastream detected\n", nullptr},
    };
    for (const AttributeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new program for each row, so that no log text or symbol table from the previous link
        // can satisfy the checks.
        Program p;
        // An empty builder means that the block is left out altogether, which differs from a block
        // that is present but has no records.
        const B vertex = c.satt_block.d.empty() ? vertex_container({}) : vertex_container({c.satt_block});
        EXPECT_EQ(c.result, link_containers(p, vertex, B()));
        EXPECT_EQ(c.log, p.log());
        // A failed link must not leave a partly read attribute table behind in the program.
        if (c.result != VORA_ERR_NO_ERROR) {
            EXPECT_EQ(nullptr, p.po.attribute_symbols);
        }
        // A row built with nullptr holds an empty std::function, and calling that would throw.
        if (c.check) {
            c.check(p.po);
        }
    }
}

// Builds a varying symbol. The defaults give a vec4 with 16-bit components, which the layout
// stores in 2 bytes each; passing 32 bits for both stages gives 4 bytes each.
Sym v(const char *name, int16_t location, uint16_t vector_size = 4, uint8_t precision = 2, uint8_t bits = 16)
{
    Sym s = sym_at(name, location, 1, vector_size);
    s.precision = precision;
    s.bit_precision = bits;
    return s;
}

// One row of the varying test, with a table for each stage. An empty builder leaves the "SVAR"
// block out of that stage's container.
struct VaryingCase {
    const char *name;
    B vertex_svar;
    B fragment_svar;
    vora_err_code result;
    std::string log;
    std::function<void(bs_program &)> check;
};

// Each expected triple is offset, component count and component size in bytes, listed in stream
// order. The stride is passed separately because it can't always be read off the last triple's
// neighbours.
void expect_streams(const bs_program &po, std::vector<std::array<u32, 3>> streams, u32 stride)
{
    // Must be fatal, since the loop below indexes the program's streams by the expected count. It
    // leaves only this helper; the calling lambda goes on with its own checks.
    ASSERT_EQ(streams.size(), po.varying_streams.count);
    for (size_t i = 0; i < streams.size(); i++) {
        const bs_varying_stream_info &s = po.varying_streams.info[i];
        // The parentheses around the array keep the preprocessor from splitting the macro argument
        // at the commas inside the braces.
        EXPECT_EQ(streams[i], (std::array<u32, 3>{s.offset, s.component_count, s.component_size})) << i;
    }
    EXPECT_EQ(stride, po.varying_streams.block_stride);
}

// Links a pair of varying tables per row. The limit rows sit at the edge of the register file: a
// vec4 at vertex cell 60 ends at cell 63 and links, while at cell 61 it would end at 64 and fails.
TEST(BsVarying, TablesAndStreamLayout)
{
    const Sym position = v("gl_Position", 0, 4, 3, 32);
    const VaryingCase cases[] = {
        {"mediump vec4 and position", svar({vvar(position), vvar(v("v", 4))}), svar({vvar(v("v", 0))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // Four components of 2 bytes give a stride of 8. The position adds no stream and no
             // bytes to it.
             expect_streams(po, {{0, 4, 2}}, 8);
             const bs_vertex_flags &f = po.vertex_pass.flags.vertex;
             EXPECT_EQ(2u, f.num_output_registers);
             // The shader's own location for gl_Position is cell 0, but outputs are renumbered:
             // the varying takes register 0 and the position follows it.
             EXPECT_EQ(1, f.position_register);
             // -1 marks an output that the vertex shader does not have.
             EXPECT_EQ(-1, f.pointsize_register);
             // Two vertex records leave one member, because gl_Position is held through its own
             // pointer instead of in the varying table.
             ASSERT_EQ(1u, po.varying_symbols->member_count);
             EXPECT_STREQ("gl_Position", po.varying_position_symbol->name);
         }},
        {"highp vec4", svar({vvar(position), vvar(v("v", 4, 4, 3, 32))}), svar({vvar(v("v", 0, 4, 2, 32))}),
         VORA_ERR_NO_ERROR, "", [](bs_program &po) { expect_streams(po, {{0, 4, 4}}, 16); }},
        {"vec2 and wide vec4", svar({vvar(v("a", 0, 2)), vvar(v("b", 4, 4, 3, 32))}),
         svar({vvar(v("a", 0, 2)), vvar(v("b", 4, 4, 2, 32))}), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) { expect_streams(po, {{0, 2, 2}, {16, 4, 4}}, 32); }},
        {"point size after position", svar({vvar(v("gl_PointSize", 4, 1, 3, 32)), vvar(position)}), B(),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // With no varyings ahead of them the special outputs start at register 0, and the
             // position comes first although the point size is the earlier record.
             EXPECT_EQ(0, po.vertex_pass.flags.vertex.position_register);
             EXPECT_EQ(1, po.vertex_pass.flags.vertex.pointsize_register);
             EXPECT_EQ(2u, po.vertex_pass.flags.vertex.num_output_registers);
         }},
        {"vertex only varying", svar({vvar(v("v", 0)), vvar(v("w", 4))}), svar({vvar(v("v", 0))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // A varying that the fragment shader does not read stays in the table with no
             // fragment location, and so gets no stream.
             EXPECT_EQ(-1, po.varying_symbols->members[1]->location.fragment);
             expect_streams(po, {{0, 4, 2}}, 8);
         }},
        {"missing in vertex shader", svar({vvar(v("v", 0))}), svar({vvar(v("v", 0)), vvar(v("w", 4))}),
         VORA_ERR_FUNCTION_FAILED, "L0007 Varying 'w' not found in vertex shader\n", nullptr},
        {"type mismatch", svar({vvar(v("v", 0, 1))}), svar({vvar(v("v", 0, 2))}), VORA_ERR_FUNCTION_FAILED,
         "L0008 Varying 'v' differ on type size\n", nullptr},
        {"gap in registers", svar({vvar(v("v", 0))}), svar({vvar(v("v", 8))}), VORA_ERR_FUNCTION_FAILED,
         "L0006 Inconsistent varying set detected, Fragment shader corrupt?\n", nullptr},
        {"vertex cell 61", svar({vvar(v("v", 61))}), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader varying symbol location exceeds hardware limit\n", nullptr},
        {"vertex cell 60", svar({vvar(v("v", 60))}), B(), VORA_ERR_NO_ERROR, "", nullptr},
        {"fragment cell 45", svar({vvar(v("v", 0))}), svar({vvar(v("v", 45))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader varying symbol location exceeds hardware limit\n", nullptr},
        {"invalid fragment varying", svar({vvar(v("v", 0))}), svar({vvar(v("v", 0, 4, 7))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt; invalid varying values found\n", nullptr},
        {"duplicate fragment varying", svar({vvar(v("v", 0))}), svar({vvar(v("v", 0)), vvar(v("v", 4))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Fragment shader corrupt; invalid varying values found\n", nullptr},
        {"invalid vertex varying", svar({vvar(with(v("v", 0), [](Sym &s) { s.datatype = 8; }))}), B(),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader corrupt; invalid varying values found\n", nullptr},
        {"fewer vertex varyings than announced", svar({vvar(v("v", 0))}, 2), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader invalid; contains less varyings than announced\n", nullptr},
        {"far fewer vertex varyings than announced", svar({vvar(v("v", 0))}, 0x7FFFFFFF), B(),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader invalid; contains less varyings than announced\n", nullptr},
        /* The records are read before the count is judged. */
        {"bad record in a table announcing too many", svar({vvar(with(v("v", 0), [](Sym &s) { s.datatype = 8; }))}, 5),
         B(), VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader corrupt; invalid varying values found\n", nullptr},
        {"fewer fragment varyings than declared", svar({vvar(v("v", 0))}), svar({vvar(v("v", 0))}, 3),
         VORA_ERR_FUNCTION_FAILED, "L0001 Fragment shader corrupt; mismatch between declared and found varyings\n",
         nullptr},
        {"fragment varying missing before the count is judged", svar({vvar(v("v", 0))}), svar({vvar(v("w", 0))}, 9),
         VORA_ERR_FUNCTION_FAILED, "L0007 Varying 'w' not found in vertex shader\n", nullptr},
        {"more vertex varyings than announced", svar({vvar(v("v", 0)), vvar(position)}, 1), B(),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader invalid; mismatch between announced and found varyings\n",
         nullptr},
        {"more fragment varyings than declared", svar({vvar(v("v", 0))}), svar({vvar(v("v", 0)), vvar(v("w", 4))}, 1),
         VORA_ERR_FUNCTION_FAILED, "L0001 Fragment shader corrupt; mismatch between declared and found varyings\n",
         nullptr},
        {"short fragment header", svar({vvar(v("v", 0))}), blk("SVAR", B{1}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader varying symbols are corrupt\n", nullptr},
        {"cut vertex record", blk("SVAR", B().u32(1).blk("VVAR", B().str("v").u8(2)).blk("PADD", B().zeros(24))), B(),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader is invalid; illegal VVAR block detected\n", nullptr},
        {"zero tag in vertex table", blk("SVAR", B().u32(0).zeros(8)), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader is invalid; corrupt SVAR block detected\n", nullptr},
    };
    for (const VaryingCase &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        const B vertex = c.vertex_svar.d.empty() ? vertex_container({}) : vertex_container({c.vertex_svar});
        const B fragment = c.fragment_svar.d.empty() ? fragment_container({}) : fragment_container({c.fragment_svar});
        EXPECT_EQ(c.result, link_containers(p, vertex, fragment));
        EXPECT_EQ(c.log, p.log());
        // The register gap reported as L0006 is the one failure after which this test does not
        // require the varying table to be gone. Comparing the five-character prefix exempts that
        // code alone.
        if (c.result != VORA_ERR_NO_ERROR && c.log.compare(0, 5, "L0006") != 0) {
            EXPECT_EQ(nullptr, p.po.varying_symbols);
        }
        if (c.check) {
            c.check(p.po);
        }
    }
}

} // namespace
