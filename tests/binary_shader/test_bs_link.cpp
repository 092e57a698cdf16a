// Program linking: code placement, extra passes, CPU pre-transform items,
// merging, reset and allocation failures.
#include <gtest/gtest.h>

#include "bs_test_support.h"

using namespace bst;

namespace {

// The payload is three words (pass count, uniform offset, stride) followed by the passes. A
// negative count means "as many as given", while a count of 0 or more is written as it stands, so
// a test can claim passes that are not there. For example dpro({fpass()}, 0, 0, 0x7FFFFFFF) holds
// one pass but announces over two billion.
B dpro(std::initializer_list<B> passes, uint32_t offset = 8, uint32_t stride = 4, int32_t count = -1)
{
    B p;
    p.u32(count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(passes.size()));
    p.u32(offset).u32(stride);
    for (const B &pass : passes) {
        p.raw(pass);
    }
    return blk("DPRO", p);
}

/* A vertex extra pass of `instructions` instructions (as many as its end
 * when 0) ending at `end`. */
B vpass(uint32_t end, uint32_t instructions = 0)
{
    // An instruction takes 16 bytes, so vpass(12) carries 192 bytes of code, and vpass(12, 11)
    // carries 176 bytes whose VPRO points one instruction beyond them. The code length stays
    // independent of the end only when the second argument is not 0.
    return cat({blk("DBIN", gp_code(instructions != 0 ? instructions : end)), blk("VPRO", B().u32(end))});
}

/* A fragment extra pass whose first instruction is its 3 words. */
B fpass()
{
    // 0x43 is 0x40 plus 3. The 3 is the length of the first instruction in words, so the 12 bytes
    // given here are just enough.
    return blk("DBIN", B{0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

B expr(uint8_t kind)
{
    // The four payload bytes start with the kind and end with 0xE4, which CpuPretransformItems
    // reads back as the swizzle.
    return blk("VACT", blk("EXPR", B{kind, 4, 2, 0xE4}));
}

B opnd(uint8_t kind, uint32_t index, uint32_t value = 0xFFFFFFFFu)
{
    // The payload is 12 bytes: kind, a byte of 1, two zero bytes, then index and value as words.
    return blk("VACT", blk("OPND", B().u8(kind).u8(1).u16(0).u32(index).u32(value)));
}

B vsop_items(u32 count)
{
    B p;
    for (u32 i = 0; i < count; i++) {
        // Both item types are mixed so that the limit applies to their total: 143 items are 72
        // expressions and 71 operands, neither of which reaches the limit alone.
        p.raw(i % 2 == 0 ? expr(0) : opnd(2, i));
    }
    return blk("VSOP", p);
}

class BsLink : public ::testing::Test {
protected:
    void SetUp() override { mem_reset(); }
    // Locals of a test body are destroyed before TearDown runs, so a reference still counted here
    // was not given back by any Program of the test. A test that fails an ASSERT gets this check
    // too.
    void TearDown() override { EXPECT_EQ(0, mem_live_refs()); }
};

TEST_F(BsLink, CodeSizeLimitAndPlacement)
{
    {
        Program p;
        // At 16 bytes an instruction, 8207 bytes hold 512 whole instructions and a tail of 15
        // bytes. The 8208 bytes used further down make a 513th whole instruction and are refused.
        // The tail is kept: the allocation and shader_size stay at 8207 and are not rounded.
        const B vertex = qbc1({cver(2, {blk("DBIN", B().zeros(8207))})});
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, fragment_container({})));
        EXPECT_TRUE(p.po.linked);
        ASSERT_EQ(2u, mem_allocs().size());
        EXPECT_EQ(8207u, mem_allocs()[0].size);
        EXPECT_EQ(8u, mem_allocs()[0].alignment);
        EXPECT_EQ(0x34u, mem_allocs()[0].usage);
        // The second allocation is the 4 bytes of fragment code. It is placed differently from the
        // vertex code, with alignment 64 instead of 8 and another usage mask.
        EXPECT_EQ(4u, mem_allocs()[1].size);
        EXPECT_EQ(64u, mem_allocs()[1].alignment);
        EXPECT_EQ(0x31u, mem_allocs()[1].usage);
        EXPECT_EQ(8207u, p.po.vertex_pass.shader_size);
        EXPECT_EQ(1u, mem_bytes(p.po.fragment_pass.shader_binary_mem)[0]);
        // Mappings opened to write the code must be closed by the time the link returns.
        EXPECT_EQ(0, mem_open_maps());
    }
    Program p;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED,
              link_containers(p, qbc1({cver(2, {blk("DBIN", B().zeros(8208))})}), B()));
    EXPECT_EQ("L0001 Vertex shader too large\n", p.log());
}

TEST_F(BsLink, UncompiledShadersAndFragmentOnlyLink)
{
    Shader vs;
    Shader fs;
    Program p;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, p.link(&vs.so, nullptr));
    EXPECT_EQ("L0001 Vertex shader not compiled prior to linking\n", p.log());
    // A failed link leaves its message in the program's log, and linking requires a cleared
    // program (see ContractChecks). Without this reset the next link would stop at that check
    // instead of reporting the fragment shader.
    __vora_program_binary_state_reset(&p.po);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, p.link(nullptr, &fs.so));
    EXPECT_EQ("L0001 Fragment shader not compiled prior to linking\n", p.log());
    __vora_program_binary_state_reset(&p.po);

    ASSERT_EQ(VORA_ERR_NO_ERROR,
              link_containers(p, B(), fragment_container({suni(4, {vuni(sym_at("u"))}), svar({})})));
    // With no vertex shader the attribute table and the vertex code stay null, while the uniform
    // table is still built from the fragment side alone.
    EXPECT_EQ(nullptr, p.po.attribute_symbols);
    EXPECT_EQ(nullptr, p.po.vertex_pass.shader_binary_mem);
    EXPECT_EQ(1u, p.po.uniform_symbols->member_count);
    EXPECT_EQ(4u, p.po.fragment_shader_uniforms.cellsize);
    EXPECT_EQ(0u, p.po.varying_streams.count);
}

TEST_F(BsLink, ExtraPasses)
{
    {
        Program p;
        // The DPRO block is given offset 8 and stride 4 by default, which matters for the check of
        // projob_uniform_offset below.
        const B vertex = vertex_container({dpro({vpass(12)})});
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, B())) << p.log();
        ASSERT_EQ(1u, p.po.num_vertex_projob_passes);
        const bs_shaderpass &pass = p.po.vertex_projob_passes[0];
        EXPECT_EQ(12u, pass.flags.vertex.instruction_end);
        // VPRO stores nothing but the end. The link sets the start to 0 and uses the end as the
        // last instruction touching input too, so both fields are 12 here.
        EXPECT_EQ(12u, pass.flags.vertex.instruction_last_touching_input);
        EXPECT_EQ(0u, pass.flags.vertex.instruction_start);
        EXPECT_EQ(192u, pass.shader_size);
        // The vertex block says 8, yet the program's field remains 0. The loop below shows the
        // field being filled from a fragment block.
        EXPECT_EQ(0u, p.po.projob_uniform_offset);
        ASSERT_EQ(2u, mem_allocs().size());
        EXPECT_EQ(192u, mem_allocs()[1].size); /* the pass's own code */
        // An extra vertex pass gets alignment 64 and usage 0x31, the values of main fragment code
        // in CodeSizeLimitAndPlacement, not the 8 and 0x34 of main vertex code.
        EXPECT_EQ(64u, mem_allocs()[1].alignment);
        EXPECT_EQ(0x31u, mem_allocs()[1].usage);
    }
    // These offsets are accepted and 6 is refused in the failure table. The stride of 7 shows that
    // an odd stride is passed on unchanged.
    for (uint32_t offset : {0u, 1u, 8u}) {
        Program p;
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, B(), fragment_container({dpro({fpass(), fpass()}, offset, 7)})))
            << offset;
        EXPECT_EQ(2u, p.po.num_fragment_projob_passes);
        EXPECT_EQ(offset, p.po.projob_uniform_offset);
        EXPECT_EQ(7u, p.po.projob_uniform_stride);
        // The second pass is inspected so that an index stuck at 0 would leave its flags unset and
        // be noticed.
        EXPECT_EQ(3u, p.po.fragment_projob_passes[1].flags.fragment.size_of_first_instruction);
    }
    // An empty B leaves that stage out of the link, so each row breaks one stage only. For the
    // size rows, 8 bytes of code divide into 0 whole instructions, hence an end of 1 is already
    // too far, and 4 bytes are one word where 0x43 asks for three.
    struct Case {
        const char *name;
        B vertex;
        B fragment;
        std::string log;
    } failures[] = {
        {"offset 6", B(), fragment_container({dpro({fpass()}, 6)}),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected (invalid uniform offset).\n"},
        {"count without data", B(), fragment_container({blk("DPRO", B().u32(3))}),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"short payload", vertex_container({blk("DPRO", B{1, 2, 3})}), B(),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"huge count", B(), fragment_container({dpro({fpass()}, 0, 0, 0x7FFFFFFF)}),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"short VPRO", vertex_container({dpro({cat({blk("DBIN", gp_code(1)), blk("VPRO", B{1, 2})})})}), B(),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"pass without code", B(), fragment_container({dpro({blk("XXXX", B().zeros(8))})}),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"vertex pass without VPRO", vertex_container({dpro({blk("DBIN", gp_code(1))})}), B(),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        /* The GP loads `end` instructions of the pass's own block, and the
         * PP the first instruction of its code: neither may lie beyond it. */
        {"VPRO past the code", vertex_container({dpro({vpass(12, 11)})}), B(),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"VPRO 0", vertex_container({dpro({vpass(0, 2)})}), B(),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"VPRO past a code of half an instruction",
         vertex_container({dpro({cat({blk("DBIN", B().zeros(8)), blk("VPRO", B().u32(1))})})}), B(),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        {"first instruction past the code", B(), fragment_container({dpro({blk("DBIN", B{0x43, 0, 0, 0})})}),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected.\n"},
        /* The offset is checked before the passes are. */
        {"offset 6 without passes", B(), fragment_container({dpro({}, 6, 4, 1)}),
         "L0001 The fragment shader is damaged, corrupt DPRO block detected (invalid uniform offset).\n"},
    };
    for (const Case &c : failures) {
        // Each row needs its own Program, because a failed link leaves a log behind and the next
        // link expects a cleared object.
        Program p;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, link_containers(p, c.vertex, c.fragment)) << c.name;
        EXPECT_EQ(c.log, p.log()) << c.name;
    }
}

TEST_F(BsLink, CpuPretransformItems)
{
    {
        Program p;
        ASSERT_EQ(VORA_ERR_NO_ERROR,
                  link_containers(p, vertex_container({blk("VSOP", cat({expr(2), opnd(3, 4, 9)}))}), B()));
        // The size counts the items without the null entry that closes the array, which is why
        // index 2 can be read below.
        ASSERT_EQ(2, p.po.cpu_pretrans_size);
        EXPECT_EQ(-1, p.po.gl_position_item);
        EXPECT_EQ(BS_VERTEX_TYPE_EXPRESSION, p.po.cpu_pretrans[0]->type);
        EXPECT_EQ(BS_VERTEX_TYPE_OPERAND, p.po.cpu_pretrans[1]->type);
        EXPECT_EQ(nullptr, p.po.cpu_pretrans[2]);
        // The type of an item decides what its data points to, so the cast is valid only for the
        // type checked just above.
        const auto *e = static_cast<binary_shader_chunk_vertex_expression *>(p.po.cpu_pretrans[0]->data);
        EXPECT_EQ(2u, e->expression_kind);
        EXPECT_EQ(0xE4u, e->swizzle);
        const auto *o = static_cast<binary_shader_chunk_vertex_operand *>(p.po.cpu_pretrans[1]->data);
        EXPECT_EQ(OPND_VATT, o->operand_kind);
        // The stream for opnd(3, 4, 9) contains no byte of 255, so this value is set by the parser
        // and not copied from the block.
        EXPECT_EQ(255u, o->padding);
        EXPECT_EQ(4u, o->operand_index);
        EXPECT_EQ(9u, o->operand_value);
        // The parsed pass record exists even though no pass was produced, so it must be released
        // along with the items.
        ASSERT_NE(nullptr, p.po.cpu_pass_parsed);
        EXPECT_EQ(0u, p.po.num_pass);
    }
    {
        Program p;
        // 143 is the largest count accepted; the failure table tries 144.
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex_container({vsop_items(143)}), B()));
        EXPECT_EQ(143, p.po.cpu_pretrans_size);
    }
    struct Case {
        const char *name;
        B vsop;
        // A VSOP payload of 3 bytes, too short for a block header, ends with the early-out code
        // and no message. The other rows fail with a logged reason.
        vora_err_code result;
        std::string log;
    } failures[] = {
        {"3 bytes", blk("VSOP", B{1, 2, 3}), VORA_ERR_EARLY_OUT, ""},
        {"144 items", vsop_items(144), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader's VSOP block holds too many items (at most 143).\n"},
        {"foreign block in VACT", blk("VSOP", blk("VACT", blk("FOOO", B().u32(0)))), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, corrupt VSOP block detected.\n"},
        {"short EXPR", blk("VSOP", cat({expr(1), blk("VACT", blk("EXPR", B{1, 2}))})), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, corrupt VSOP block detected.\n"},
    };
    for (const Case &c : failures) {
        Program p;
        EXPECT_EQ(c.result, link_containers(p, vertex_container({c.vsop}), B())) << c.name;
        EXPECT_EQ(c.log, p.log()) << c.name;
        // The "short EXPR" row puts a good expression before the broken one, so the link fails
        // with an item already read. The list must still be null afterwards and not half filled.
        EXPECT_EQ(nullptr, p.po.cpu_pretrans) << c.name;
    }
}

TEST_F(BsLink, MergeTwoContainers)
{
    const B vertex = qbc1({cver(2, {blk("DBIN", B().zeros(72))})});
    const B fragment = qbc1({cfra(7, {blk("FSTA", B().u32(0).u32(0)), blk("DBIN", B().u8(1).zeros(15))})});
    const B batt = blk("BATT", B().u32(1).u32(2).u32(3));
    // Sizes from the inside out, with 8 bytes of header per block: DBIN is 80, CVER adds a header
    // and a core word for 92, and the outer block makes 100. For the fragment, FSTA is 16 and DBIN
    // 24, so CFRA is 52 and the container 60. The merge checks below build on these numbers.
    ASSERT_EQ(100u, vertex.d.size());
    ASSERT_EQ(60u, fragment.d.size());
    ASSERT_EQ(20u, batt.d.size());
    Shader vs;
    Shader fs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex));
    ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment));
    void *merged = nullptr;
    u32 size = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR,
              __vora_merge_binary_shaders(&merged, &size, batt.d.data(), 20, &vs.so, &fs.so));
    // One new outer header replaces the two old ones: 8 + 92 + 52 + 20 = 172.
    ASSERT_EQ(172u, size);
    const u8 *bytes = static_cast<const u8 *>(merged);
    // The outer length is little-endian and leaves out its own 8-byte header, so it is 172 - 8 =
    // 164. The cast keeps the top byte from being shifted into the sign bit of an int.
    EXPECT_EQ(164u, bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<u32>(bytes[7]) << 24);
    // The extra block comes last, after the header and both shaders: 8 + 92 + 52 = 152.
    EXPECT_EQ(0, std::memcmp(bytes + 152, batt.d.data(), 20));

    B again;
    again.raw(Bytes(bytes, bytes + size));
    Shader v2;
    Shader f2;
    EXPECT_EQ(VORA_ERR_NO_ERROR, v2.load(BS_GL_VERTEX_SHADER, again));
    EXPECT_EQ(VORA_ERR_NO_ERROR, f2.load(BS_GL_FRAGMENT_SHADER, again));
    // Each load picks its own stage from the merged container and passes over the other stage and
    // BATT without a message.
    EXPECT_EQ("", v2.log() + f2.log());
    // The merged buffer belongs to the caller and has to go back through bs_free.
    vora_bs::bs_free(merged);
}

TEST_F(BsLink, OutOfMemoryLogMakesTheLinkOutOfMemory)
{
    Program p;
    Shader vs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex_container({})));
    // Clearing the flag by hand sends the link down its error path, which needs memory for the
    // message.
    vs.so.compiled = VORA_FALSE;
    // Counting starts after the load, so allocation 1 is made by the link. It fails while the "not
    // compiled" message is being logged, and the result turns from a plain failure into out of
    // memory.
    vora_bs::bs_alloc_test_begin(1);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, p.link(&vs.so, nullptr));
    vora_bs::bs_alloc_test_end();
    EXPECT_TRUE(bs_is_error_log_set_to_out_of_memory(&p.po.log));
}

/* A program that touches every part of the link. */
void rich_shaders(B *vertex, B *fragment)
{
    Sym position = sym_at("gl_Position");
    Sym vary = sym_at("v");
    // The vertex and fragment records of v are separate and only this one is moved, so the link
    // has to pair them by name.
    vary.location = 4;
    Sym fvary = sym_at("v");
    Sym att = sym_at("a");
    Sym uni = sym_at("u");
    uni.extra = vini({1, 2, 3, 4});
    Sym smp = sym_at("s");
    smp.datatype = 5;
    smp.vector_size = 2;
    smp.location = -1;
    Sym st = sym_at("st");
    st.datatype = 8;
    st.vector_size = 1;
    st.location = 4;
    Sym inner = sym_at("t");
    inner.datatype = 5;
    inner.vector_size = 2;
    // The parent is an index into the uniform list of the same SUNI block. st must therefore stay
    // first in that list, or t would hang below another symbol.
    inner.parent = 0;
    *vertex = vertex_container({satt({vatt(att)}), suni(8, {vuni(uni)}), svar({vvar(position), vvar(vary)}),
                                dpro({vpass(2)}), blk("VSOP", cat({opnd(3, 0), expr(6)}))},
                               2);
    *fragment = fragment_container({suni(8, {vuni(st), vuni(inner), vuni(smp)}), svar({vvar(fvary)}),
                                    dpro({fpass()}, 4)});
}

TEST_F(BsLink, AllocationFailureSweepOverLoadAndLink)
{
    B vertex;
    B fragment;
    rich_shaders(&vertex, &fragment);
    {
        // A link without forced failures comes first, so a mistake in the shaders shows up with
        // its log and not as a confusing result in the sweep.
        Program p;
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, fragment)) << p.log();
    }
    for (u64 n = 1;; n++) {
        // Bare records are used because they must be reset before the allocation count is read at
        // the end of the round; the wrappers would do so only when they leave scope.
        bs_shader vs;
        bs_shader fs;
        bs_program po;
        __vora_shader_binary_state_init(&vs);
        __vora_shader_binary_state_init(&fs);
        __vora_program_binary_state_init(&po);
        vora_bs::bs_alloc_test_begin(n);
        vora_err_code err =
            __vora_binary_shader_load(&vs, BS_GL_VERTEX_SHADER, vertex.d.data(), static_cast<u32>(vertex.d.size()));
        if (err == VORA_ERR_NO_ERROR) {
            err = __vora_binary_shader_load(&fs, BS_GL_FRAGMENT_SHADER, fragment.d.data(),
                                            static_cast<u32>(fragment.d.size()));
        }
        if (err == VORA_ERR_NO_ERROR) {
            err = __vora_link_binary_shaders(nullptr, &po, &vs, &fs);
        }
        // The resets run whichever step failed. This works because all three records were
        // initialised before the first load, so an unused one is still valid to reset.
        __vora_program_binary_state_reset(&po);
        __vora_shader_binary_state_reset(&vs);
        __vora_shader_binary_state_reset(&fs);
        const auto state = vora_bs::bs_alloc_test_end();
        ASSERT_EQ(0, state.outstanding) << n;
        ASSERT_EQ(0, mem_live_refs()) << n;
        ASSERT_EQ(0, mem_open_maps()) << n;
        // Fewer allocations than n means that none was made to fail. If a full run makes 40,
        // rounds 1 to 40 each lose one and round 41 sees a count of 40, expects success and ends
        // the loop.
        if (state.count < n) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, err);
            break;
        }
        // No lost allocation may be swallowed here, unlike in the load sweep, which also accepts
        // success.
        EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, err) << n;
    }
}

TEST_F(BsLink, ResetReleasesEverything)
{
    B vertex;
    B fragment;
    rich_shaders(&vertex, &fragment);
    Program p;
    // With 0 no allocation is made to fail and they are only counted. The count covers the shaders
    // loaded inside link_containers as well, so 0 outstanding later means those are gone too.
    vora_bs::bs_alloc_test_begin(0);
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, fragment)) << p.log();
    EXPECT_EQ(4, mem_live_refs()); /* two main passes and two extra passes */
    __vora_program_binary_state_reset(&p.po);
    EXPECT_EQ(0, vora_bs::bs_alloc_test_end().outstanding);
    EXPECT_EQ(0, mem_live_refs());
    const bs_program zero{};
    // The comparison covers the whole object, so reset has to clear it completely, including any
    // field added later.
    EXPECT_EQ(0, std::memcmp(&zero, &p.po, sizeof(zero)));
}

// This is a plain TEST, so the set-up and the reference check of the BsLink fixture do not run for
// it.
TEST(BsLinkDeathTest, ContractChecks)
{
    Program p;
    Shader fs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment_container({})));
    EXPECT_BS_DEATH(p.link(nullptr, nullptr), "most likely you want the vert's or the frag's or even both");
    // This link succeeds and leaves the program filled. Doing the same again without a reset is
    // what trips the next check.
    ASSERT_EQ(VORA_ERR_NO_ERROR, p.link(nullptr, &fs.so));
    EXPECT_BS_DEATH(p.link(nullptr, &fs.so),
                    "Program object not completely cleared prior to calling vora_link_binary_shaders");
}

} // namespace
