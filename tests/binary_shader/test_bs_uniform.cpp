// Uniform tables: limits, symbol records, trees, merging, initial values and
// the sampler cache.
#include <gtest/gtest.h>

#include <functional>

#include "bs_test_support.h"

using namespace bst;

namespace {

// Takes the record by value, so the change is made on a copy and the edited record can be written
// inline in a case's initialiser list.
Sym with(Sym s, std::function<void(Sym &)> change)
{
    change(s);
    return s;
}

// Builds the nested form of an index block, with each of the three indices in a child block of its
// own. An argument of -1 is stored as 0xFFFFFFFF, which the "index blocks" case expects to find
// again in td_index. The flat form, three bare words in one block, is written out by hand in that
// case.
B vidx_nested(int32_t td, int32_t yuv, int32_t grad)
{
    return blk("VIDX", cat({blk("ITDR", B().u32(static_cast<uint32_t>(td))),
                            blk("IYUV", B().u32(static_cast<uint32_t>(yuv))),
                            blk("IGRD", B().u32(static_cast<uint32_t>(grad)))}));
}

// One link and its expected outcome. A case fills in one stage or both, and the other fields say
// what the link must return, log and leave behind.
struct UniformCase {
    const char *name;
    B vertex_suni;   /* empty: no vertex shader */
    B fragment_suni; /* empty: no fragment shader */
    vora_err_code result;
    // Compared with the whole log, so an empty string demands that the link logged nothing.
    std::string log;
    // Looks into the linked program. nullptr means that the result and the log are all there is to
    // check.
    std::function<void(bs_program &)> check;
};

// Links each case into a Program of its own, so symbols, cells or log text from one case cannot
// reach the next. The checks here are EXPECTs, so a failing case does not stop those after it.
void run(const std::vector<UniformCase> &cases)
{
    for (const UniformCase &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        // Presence is judged by the bytes of the table block and not by its contents: a table that
        // announces zero uniforms, such as suni(32767, {}), still has header bytes and so still
        // gets a container.
        const B vertex = c.vertex_suni.d.empty() ? B() : vertex_container({c.vertex_suni});
        const B fragment = c.fragment_suni.d.empty() ? B() : fragment_container({c.fragment_suni});
        EXPECT_EQ(c.result, link_containers(p, vertex, fragment));
        EXPECT_EQ(c.log, p.log());
        // Calling an empty std::function throws std::bad_function_call, so cases without a check
        // must be skipped.
        if (c.check) {
            // An ASSERT that fails inside the lambda returns from the lambda alone, and the loop
            // goes on with the next case.
            c.check(p.po);
        }
    }
}

// Finds a uniform of the merged table by name. The null arguments decline the cell outputs, of
// which the third argument is the vertex one and the fourth the fragment one; tests that need a
// cell call the lookup directly.
bs_symbol *top(bs_program &po, const char *name)
{
    return bs_symbol_lookup(po.uniform_symbols, name, nullptr, nullptr, nullptr);
}

// Pairs the largest accepted table with the smallest refused one, then damages one property of a
// table at a time and pins the message that results. The vertex limit of 304 registers is 304 * 4
// = 1216 cells, so 1216 links and 1217 does not. A third argument to suni announces a record count
// that differs from the number of records present.
TEST(BsUniform, LimitsAndDamagedTables)
{
    // In "past the cells" the symbol starts at cell 4 and is four cells wide, so it reaches
    // register 8 in a table of 4. In "initial value count wrong" the same four-cell default gets
    // just two values.
    run({
        {"vertex 1216 cells", suni(1216, {vuni(sym_at("u", 1212))}), B(), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) { EXPECT_EQ(1216u, po.vertex_shader_uniforms.cellsize); }},
        {"vertex 1217 cells", suni(1217, {}), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Too many uniforms used in vertex shader. Used 1217 uniform registers, but HW limit is 304\n",
         nullptr},
        {"fragment 32767 cells", B(), suni(32767, {}), VORA_ERR_NO_ERROR, "", nullptr},
        {"fragment 32768 cells", B(), suni(32768, {}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt. Uniform table is sized 32768, must be no larger than 32768.\n", nullptr},
        {"short header", blk("SUNI", B().u32(0)), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader uniform data are corrupt.\n", nullptr},
        {"fewer than declared", B(), suni(8, {vuni(sym_at("a", 0))}, 2), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt, mismatch between expected and found uniforms\n", nullptr},
        {"huge declared count", suni(8, {vuni(sym_at("a", 0))}, 0x40000000), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader corrupt, mismatch between expected and found uniforms\n", nullptr},
        /* The fragment symbols are read before the vertex count is judged. */
        {"huge declared vertex count, damaged fragment table", suni(8, {vuni(sym_at("a", 0))}, 0x40000000),
         suni(4, {vuni(with(sym_at("b", 0), [](Sym &s) { s.version = 1; }))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
        {"more than declared", B(), suni(8, {vuni(sym_at("a", 0)), vuni(sym_at("b", 4))}, 1), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt; mistmatch between declared and detected uniforms\n", nullptr},
        {"past the cells", B(), suni(4, {vuni(sym_at("wide", 4))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt. Shader uniform 'wide' uses register 8, but there are only 4 registers "
         "declared in the shader.\n",
         nullptr},
        {"bad version", suni(4, {vuni(with(sym_at("a", 0), [](Sym &s) { s.version = 1; }))}), B(),
         VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
        {"location below -1", suni(4, {vuni(sym_at("a", -2))}), B(), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
        {"fields cut short", B(), blk("SUNI", B().u32(1).u32(4).blk("VUNI", B().str("a").u8(2).u8(1)).blk("PADD", B().zeros(32))),
         VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
        {"zero tag in table", B(), blk("SUNI", B().u32(0).u32(4).zeros(8)), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
        {"overrunning record", B(), blk("SUNI", B().u32(0).u32(4).raw(B{'V', 'U', 'N', 'I', 99, 0, 0, 0})),
         VORA_ERR_FUNCTION_FAILED, "L0001 Fragment shader is invalid; corrupt SUNI datastream detected\n", nullptr},
        {"duplicate names", B(), suni(8, {vuni(sym_at("a", 0)), vuni(sym_at("a", 4))}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Corrupt fragment shader; Invalid uniform values\n", nullptr},
        {"bad precision", suni(8, {vuni(with(sym_at("a", 0), [](Sym &s) { s.bit_precision = 8; }))}), B(),
         VORA_ERR_FUNCTION_FAILED, "L0001 Corrupt vertex shader; Invalid uniform values\n", nullptr},
        {"orphan member", B(),
         suni(8, {vuni(sym_at("s", 0, 8, 1)), vuni(with(sym_at("m", 0), [](Sym &s) { s.parent = 5; }))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Invalid uniform structure dependencies detected in fragment shader\n",
         nullptr},
        {"member of a float",
         suni(8, {vuni(sym_at("f", 0, 1, 1)), vuni(with(sym_at("m", 0), [](Sym &s) { s.parent = 0; }))}),
         B(), VORA_ERR_FUNCTION_FAILED, "L0001 Invalid uniform structure dependencies detected in vertex shader\n",
         nullptr},
        {"member with initial values", B(),
         suni(8, {vuni(sym_at("s", 0, 8, 1)), vuni(with(sym_at("m", 0, 1, 1), [](Sym &s) {
                                              // Parent 0 makes m a member of record 0, the
                                              // structure s.
                                              s.parent = 0;
                                              // One value for a one-component member is the right
                                              // count, so the refusal comes from a member carrying
                                              // initial values at all.
                                              s.extra = vini({1.0f});
                                          }))}),
         VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
        {"initial value count wrong", B(),
         suni(8, {vuni(with(sym_at("v", 0), [](Sym &s) { s.extra = vini({1, 2}); }))}),
         VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader corrupt, unannounced version mismatch between compiler and linker?\n", nullptr},
    });
}

// A uniform named in both stages becomes one symbol that holds a cell for each stage, which is
// possible only if the two declarations agree. Disagreement is reported under L0010 with the
// uniform's name, unlike the L0001 messages for damaged tables.
TEST(BsUniform, MergingAndPrecision)
{
    run({
        {"precision conflict", suni(4, {vuni(with(sym_at("u", 0), [](Sym &s) { s.precision = 2; }))}),
         suni(4, {vuni(sym_at("u", 0))}), VORA_ERR_FUNCTION_FAILED, "L0010 Uniform 'u' differ on precision\n", nullptr},
        {"type conflict", suni(4, {vuni(sym_at("u", 0, 1, 3))}), suni(4, {vuni(sym_at("u", 0))}),
         VORA_ERR_FUNCTION_FAILED, "L0010 Uniform 'u' differ on type size\n", nullptr},
        {"shared and single-stage uniforms", suni(8, {vuni(sym_at("shared", 4)), vuni(sym_at("vonly", 0))}),
         suni(8, {vuni(sym_at("fonly", 0)), vuni(sym_at("shared", 4))}), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             bs_symbol_table *t = po.uniform_symbols;
             // Four records give three symbols, because the two records of "shared" merge. The
             // ASSERT also keeps the reads of members[2] below within the table.
             ASSERT_EQ(3u, t->member_count);
             /* Vertex order first (sorted by name), then fragment-only uniforms. */
             EXPECT_STREQ("shared", t->members[0]->name);
             EXPECT_STREQ("vonly", t->members[1]->name);
             EXPECT_STREQ("fonly", t->members[2]->name);
             // Cells are counted per stage: vonly and fonly both sit at cell 0 of their own tables
             // without clashing, while shared has cell 4 in both.
             EXPECT_EQ(4, t->members[0]->location.vertex);
             EXPECT_EQ(4, t->members[0]->location.fragment);
             // A location of -1 marks a stage that does not have the uniform.
             EXPECT_EQ(-1, t->members[1]->location.fragment);
             EXPECT_EQ(-1, t->members[2]->location.vertex);
         }},
    });
}

// Follows the optional parts of a record, namely strides, initial values, index blocks and the
// parent link, into the symbols and the uniform array of the linked program.
TEST(BsUniform, RecordsAndInitialValues)
{
    run({
        {"mat2 with vector stride 4", B(),
         suni(16, {vuni(with(sym_at("m", 2, 4, 2), [](Sym &s) {
             // The columns of the mat2 start four cells apart although each holds two values, so
             // two cells of padding follow each column.
             s.vector_stride = 4;
             // Two columns of stride 4 make one element of 8 cells.
             s.array_stride = 8;
             // The values are given without padding, in column order; the link has to spread them
             // over the strides.
             s.extra = vini({1, 2, 3, 4});
         }))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             const float *cells = po.fragment_shader_uniforms.array;
             // The matrix starts at cell 2: 1 and 2 land in cells 2 and 3, cells 4 and 5 are
             // padding, and the second column starts at 2 + 4 = 6 with 3 and 4. Cells that no
             // value reaches stay zero.
             EXPECT_EQ((std::vector<float>{0, 0, 1, 2, 0, 0, 3, 4, 0}), std::vector<float>(cells, cells + 9));
         }},
        {"top-level vec3 strides",
         suni(8, {vuni(with(sym_at("v", 0, 1, 3), [](Sym &s) { s.extra = vini({5, 6, 7}); }))}),
         B(), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             bs_symbol *v = top(po, "v");
             ASSERT_NE(nullptr, v);
             // A vec3 outside any structure occupies exactly three cells; neither its strides nor
             // its block size are rounded up to a register of four.
             EXPECT_EQ(3u, v->type.primary.vector_stride.vertex);
             EXPECT_EQ(3u, v->array_element_stride.vertex);
             EXPECT_EQ(3u, v->block_size.vertex);
             // The third value lies at cell 0 + 2.
             EXPECT_EQ(7.0f, po.vertex_shader_uniforms.array[2]);
         }},
        {"initial values of an unused uniform", B(),
         suni(4, {vuni(with(sym_at("v", -1), [](Sym &s) { s.extra = vini({9, 9, 9, 9}); }))}), VORA_ERR_NO_ERROR, "",
         [](bs_program &po) { EXPECT_EQ(0.0f, po.fragment_shader_uniforms.array[0]); }},
        {"index blocks", suni(4, {vuni(with(sym_at("vs", 0, 5, 2), [](Sym &s) { s.extra = vidx_nested(-1, 4, 7); }))}),
         suni(8, {vuni(with(sym_at("nested", 0, 5, 2), [](Sym &s) { s.extra = vidx_nested(-1, 4, 7); })),
                  vuni(with(sym_at("flat", 1, 5, 2), [](Sym &s) { s.extra = blk("VIDX", B().u32(1).u32(2).u32(3)); })),
                  vuni(with(sym_at("other", 2, 5, 2), [](Sym &s) { s.extra = blk("VIDX", B().u32(1).u32(2)); }))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             const bs_symbol *nested = top(po, "nested");
             const bs_symbol *flat = top(po, "flat");
             const bs_symbol *other = top(po, "other");
             const bs_symbol *vs = top(po, "vs");
             // One ASSERT guards all four pointers before they are read below.
             ASSERT_TRUE(nested && flat && other && vs);
             // The -1 given to vidx_nested comes back as the unsigned value with all bits set.
             EXPECT_EQ(0xFFFFFFFFu, nested->extra.uniform.td_index);
             EXPECT_EQ(4u, nested->extra.uniform.external_index);
             EXPECT_EQ(7u, nested->extra.uniform.grad_index);
             // The flat form holds its words in the order td, yuv, grad, so the last of 1, 2, 3 is
             // the gradient index.
             EXPECT_EQ(3u, flat->extra.uniform.grad_index);
             // A flat block of two words is not accepted as an index block: the link succeeds and
             // the gradient index stays 0.
             EXPECT_EQ(0u, other->extra.uniform.grad_index);
             EXPECT_EQ(0u, vs->extra.uniform.grad_index); /* read only in fragment tables */
         }},
        {"structure tree sorted by name", B(),
         suni(16, {vuni(sym_at("s", 4, 8, 2)), vuni(with(sym_at("zz", 0, 1, 1), [](Sym &s) { s.parent = 0; })),
                   vuni(with(sym_at("aa", 1, 1, 1), [](Sym &s) { s.parent = 0; })), vuni(sym_at("b", 0, 1, 1))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             // The parent numbers in the records count positions in the table as written, where s
             // is record 0. Sorting moves s behind b, so the parent links have to be resolved
             // independently of the final order.
             bs_symbol_table *t = po.uniform_symbols;
             ASSERT_EQ(2u, t->member_count);
             EXPECT_STREQ("b", t->members[0]->name);
             // After sorting, s is the second top-level symbol, and its members are sorted by name
             // in a table of their own.
             const bs_symbol_table &members = t->members[1]->type.construct;
             ASSERT_EQ(2u, members.member_count);
             EXPECT_STREQ("aa", members.members[0]->name);
             EXPECT_STREQ("zz", members.members[1]->name);
             // Starts at a value other than the expected 4, so a lookup that leaves it unwritten
             // fails the check.
             s32 floc = 0;
             // A member's cell is relative to its structure: s is at 4 and zz at 0 within it,
             // which gives 4 + 0 = 4. The sort puts zz after aa but leaves its cell alone.
             EXPECT_NE(nullptr, bs_symbol_lookup(t, "s.zz", nullptr, &floc, nullptr));
             EXPECT_EQ(4, floc);
         }},
    });
}

// Builds a fragment table that is one chain of nested structures, all called "s". The names do not
// clash, because each structure is the sole member of the one before it. A chain of
// BS_MAX_STRUCT_DEPTH must link, and one two levels longer must be refused.
B deep_structures(u32 depth)
{
    B records;
    for (u32 i = 0; i < depth; i++) {
        Sym s = sym_at("s", 0, 8, 1);
        // Record 0 gets -1, which makes it top-level, and record 3 gets 2, the record just before
        // it.
        s.parent = static_cast<int16_t>(i) - 1;
        records.raw(vuni(s));
    }
    // The header is written by hand: the record count first, then four cells for the whole table.
    return blk("SUNI", B().u32(depth).u32(4).raw(records));
}

// The cache holds one entry per sampler element, arrays and structure members included. Each entry
// carries its first slot in the remap table and the fragment cell from which its index is read, if
// it has one.
TEST(BsUniform, SamplerCache)
{
    // "structure sampler past the cells" puts the inner sampler at 4 + 6 = 10 in a table of 8
    // cells. The same kind of sampler is also refused when the vertex shader is the only stage
    // that has it.
    run({
        {"top-level and structure sampler", B(),
         suni(16, {vuni(sym_at("smp", -1, 5, 2)), vuni(sym_at("st", 4, 8, 1)),
                   vuni(with(sym_at("inner", 2, 5, 2), [](Sym &s) { s.parent = 1; }))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             ASSERT_EQ(2u, po.samplers.num_samplers);
             const bs_sampler_info *info = po.samplers.info;
             EXPECT_STREQ("smp", info[0].symbol->name);
             EXPECT_EQ(0u, info[0].td_remap_table_index);
             // A top-level sampler recorded with cell -1 keeps it: it has a remap slot but no cell
             // in the uniform array.
             EXPECT_EQ(-1, info[0].fragment_location);
             EXPECT_STREQ("inner", info[1].symbol->name);
             EXPECT_EQ(1u, info[1].td_remap_table_index);
             // The structure starts at cell 4 and the sampler is at 2 within it.
             EXPECT_EQ(6, info[1].fragment_location);
             // The link writes the sampler's remap index, 1, into its cell as a float.
             EXPECT_EQ(1.0f, po.fragment_shader_uniforms.array[6]);
             EXPECT_EQ(2u, po.samplers.td_remap_table_size);
         }},
        {"YUV and gradient samplers", B(),
         suni(64, {vuni(sym_at("gl_vora_YUVCoefficients", 16, 1, 4)),
                   vuni(with(sym_at("gl_vora_textureGRADEXT_sizes", 40, 1, 2),
                             [](Sym &s) {
                                 // Three vec2 entries from cell 40 on, at cells 40, 42 and 44.
                                 s.array_size = 3;
                                 s.array_stride = 2;
                             })),
                   vuni(sym_at("ext", -1, 9, 4)), vuni(with(sym_at("grad", -1, 5, 2), [](Sym &s) {
                       // Gradient index 2 selects the third entry of the size array; the two other
                       // indices are left at -1.
                       s.extra = vidx_nested(-1, -1, 2);
                   }))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             ASSERT_EQ(2u, po.samplers.num_samplers);
             const bs_sampler_info &ext = po.samplers.info[0];
             const bs_sampler_info &grad = po.samplers.info[1];
             EXPECT_STREQ("ext", ext.symbol->name);
             EXPECT_TRUE(ext.YUV);
             // The entry points at the cell of the coefficients uniform, which the table places at
             // 16.
             EXPECT_EQ(16, ext.YUV_metadata_index);
             EXPECT_EQ(1u, ext.td_remap_table_index); /* after the one-slot samplers */
             EXPECT_TRUE(grad.is_grad);
             EXPECT_EQ(44, grad.grad_metadata_index); /* entry 2 of the vec2 array */
             EXPECT_EQ(0u, grad.td_remap_table_index);
             // grad takes slot 0 and ext slots 1 to 3, four in all.
             EXPECT_EQ(4u, po.samplers.td_remap_table_size);
         }},
        /* The compiled code reads each top-level sampler's descriptor at its
         * cell; the compiler places arrays first. */
        {"top-level samplers in the order of their cells", B(),
         suni(4, {vuni(sym_at("a", 2, 5, 2)), vuni(with(sym_at("z", 0, 5, 2), [](Sym &s) {
                       // Two elements with stride 1 fill cells 0 and 1, ahead of "a" at cell 2.
                       s.array_size = 2;
                       s.array_stride = 1;
                   }))}),
         VORA_ERR_NO_ERROR, "",
         [](bs_program &po) {
             ASSERT_EQ(3u, po.samplers.num_samplers);
             const bs_sampler_info *info = po.samplers.info;
             // Entries follow the sorted symbols, so "a" comes first, while the remap indices
             // follow the cells: "a" gets 2, and the two elements of "z" get 0 and 1.
             EXPECT_STREQ("a", info[0].symbol->name);
             EXPECT_EQ(2u, info[0].td_remap_table_index);
             EXPECT_STREQ("z", info[1].symbol->name);
             EXPECT_EQ(0u, info[1].td_remap_table_index);
             EXPECT_EQ(1u, info[2].td_remap_table_index);
         }},
        {"too many samplers", B(), suni(4, {vuni(with(sym_at("many", -1, 5, 2), [](Sym &s) {
             // One element more than the limit. Without a cell and with stride 0 the array needs
             // no room in the four-cell table, so the sampler count is what fails.
             s.array_size = 1025;
             s.array_stride = 0;
         }))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Current Vora driver support no more than 1024 samplers\n", nullptr},
        {"structure sampler used by the vertex shader only",
         suni(16, {vuni(sym_at("st", 4, 8, 1)), vuni(with(sym_at("inner", 0, 5, 2), [](Sym &s) { s.parent = 0; }))}),
         B(),
         VORA_ERR_FUNCTION_FAILED,
         "L0001 Samplers inside a structure uniform are only supported in the fragment shader\n", nullptr},
        {"structure sampler past the cells", B(),
         suni(8, {vuni(with(sym_at("st", 4, 8, 1), [](Sym &s) { s.array_stride = 1; })),
                  vuni(with(sym_at("inner", 6, 5, 2), [](Sym &s) { s.parent = 0; }))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Fragment shader corrupt; sampler location outside the uniform table\n",
         nullptr},
        {"nesting too deep", B(), deep_structures(vora_bs::BS_MAX_STRUCT_DEPTH + 2), VORA_ERR_FUNCTION_FAILED,
         "L0001 Invalid uniform structure dependencies detected in fragment shader\n", nullptr},
        {"nesting at the limit", B(), deep_structures(vora_bs::BS_MAX_STRUCT_DEPTH), VORA_ERR_NO_ERROR, "", nullptr},
    });
}

} // namespace
