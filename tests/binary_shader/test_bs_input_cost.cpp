// Containers with very many blocks, records or passes: the memory a load or
// link takes stays in proportion to the container, and the name checks and
// sampler numbering stay right for tables of any size.
#include <gtest/gtest.h>

#include <string>

#include "bs_test_support.h"

using namespace bst;

namespace {

std::string repeat(const std::string &line, int n)
{
    std::string all;
    for (int i = 0; i < n; i++) {
        all += line;
    }
    return all;
}

std::string name(const char *prefix, int i)
{
    return prefix + std::to_string(i);
}

/* Compares long logs without printing them whole. */
void expect_log(const std::string &expected, const std::string &actual)
{
    EXPECT_TRUE(expected == actual) << "expected " << expected.size() << " bytes, got " << actual.size()
                                    << " ending in:\n"
                                    << actual.substr(actual.size() > 300 ? actual.size() - 300 : 0);
}

/* CPU bytes allocated while `body` runs. */
template <typename F>
u64 bytes_allocated(F body)
{
    vora_bs::bs_alloc_test_begin(0);
    body();
    return vora_bs::bs_alloc_test_end().bytes;
}

TEST(BsInputCost, RunsOfUnknownBlocksAreLoggedAtOnce)
{
    /* Appending line by line copies the whole log each time: 2000 blocks
     * then allocate about 100 MB for a log of 100 kB. */
    const int n = 2000;
    B unknown;
    for (int i = 0; i < n; i++) {
        unknown.blk("ZZZZ", B());
    }
    {
        const B container = qbc1({unknown, cver(2, {blk("DBIN", gp_code(1))})});
        Shader s;
        const u64 bytes = bytes_allocated([&] {
            EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, s.load(BS_GL_FRAGMENT_SHADER, container));
        });
        const std::string log = s.log();
        expect_log(repeat("M0001 Unknown data block detected in shader\n", n) +
                      "L0001 The binary provided did not contain any shaders of the required type. \n", log);
        EXPECT_LT(bytes, 4 * (container.d.size() + log.size()));
    }
    {
        /* Inside a vertex block the run comes before the line that ends the
         * read. */
        const B container = qbc1({cver(2, {unknown, blk("FINS", B().u32(0))})});
        Shader s;
        const u64 bytes = bytes_allocated([&] {
            EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, s.load(BS_GL_VERTEX_SHADER, container));
        });
        const std::string log = s.log();
        expect_log(repeat("L0001 The vertex shader contains unknown blocks. Shader version mismatch?\n", n) +
                      "L0001 The vertex shader is damaged, corrupt FINS block detected.\n", log);
        EXPECT_LT(bytes, 4 * (container.d.size() + log.size()));
    }
    {
        /* Inside a fragment block, two runs around a known block stay in a
         * log of a successful load. */
        const B container = qbc1({cfra(7, {unknown, blk("FSTA", B().u32(0).u32(0)), unknown,
                                           blk("DBIN", B{1, 0, 0, 0})})});
        Shader s;
        const u64 bytes = bytes_allocated([&] {
            EXPECT_EQ(VORA_ERR_NO_ERROR, s.load(BS_GL_FRAGMENT_SHADER, container));
        });
        const std::string log = s.log();
        expect_log(repeat("M0001 Unknown data detected while loading CFRA block in fragment shader\n", 2 * n), log);
        EXPECT_LT(bytes, 4 * (container.d.size() + log.size()));
    }
    {
        /* A run cut short by a damaged block keeps its place before the
         * failure line. */
        B p;
        p.u32(2).blk("ZZZZ", B()).blk("ZZZZ", B()).u32(0x4E494244).u32(100);
        Shader s;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, s.load(BS_GL_VERTEX_SHADER, qbc1({blk("CVER", p)})));
        EXPECT_EQ(repeat("L0001 The vertex shader contains unknown blocks. Shader version mismatch?\n", 2) +
                      "L0001 The vertex shader is damaged, corrupt CVER block detected\n",
                  s.log());
    }
}

TEST(BsInputCost, ExtraPassesTakeTheirOwnCodeSize)
{
    /* A block of the whole "DPRO" size for each pass would give 300 passes
     * about 300 times the container in GPU memory. */
    B passes;
    passes.u32(300).u32(0).u32(0);
    for (int i = 0; i < 300; i++) {
        passes.blk("DBIN", B{0x41, 0, 0, 0});
    }
    mem_reset();
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, B(), fragment_container({blk("DPRO", passes)}))) << p.log();
    ASSERT_EQ(300u, p.po.num_fragment_projob_passes);
    ASSERT_EQ(301u, mem_allocs().size());
    size_t pass_bytes = 0;
    for (size_t i = 1; i < mem_allocs().size(); i++) {
        pass_bytes += mem_allocs()[i].size;
        EXPECT_EQ(64u, mem_allocs()[i].alignment);
        EXPECT_EQ(0x31u, mem_allocs()[i].usage);
    }
    EXPECT_EQ(300u * 4, pass_bytes);
    EXPECT_EQ(4u, p.po.fragment_projob_passes[299].shader_size);
    EXPECT_EQ(1u, p.po.fragment_projob_passes[299].flags.fragment.size_of_first_instruction);
}

/* An "SATT" or "SVAR" block of n records named prefix0 .. prefix(n-1),
 * without locations, with `renamed` (when not negative) taking the name of
 * `renamed_to`. */
B records(const char *tag, const char *prefix, int n, bool reverse, int renamed = -1,
          const std::string &renamed_to = "")
{
    const bool attributes = std::string(tag) == "VATT";
    B p;
    p.u32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; i++) {
        const int k = reverse ? n - 1 - i : i;
        const Sym s = sym_at(k == renamed ? renamed_to.c_str() : name(prefix, k).c_str(), -1);
        p.raw(attributes ? vatt(s) : vvar(s));
    }
    return blk(attributes ? "SATT" : "SVAR", p);
}

TEST(BsInputCost, NameChecksOverLargeTables)
{
    const int n = 3000;
    {
        Program p;
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex_container({records("VATT", "a", n, false)}), B()));
        EXPECT_EQ(static_cast<u32>(n), p.po.attribute_symbols->member_count);
    }
    for (int renamed : {1, n / 2, n - 1}) {
        /* The repeated name is found wherever its first use is. */
        Program p;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED,
                  link_containers(p, vertex_container({records("VATT", "a", n, false, renamed, "a0")}), B()));
        EXPECT_EQ("L0001 Vertex shader attribute symbols are outside legal values\n", p.log()) << renamed;
    }
    {
        /* Every fragment varying finds its vertex varying, listed in the
         * other order. */
        Program p;
        ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex_container({records("VVAR", "v", n, false)}),
                                                     fragment_container({records("VVAR", "v", n, true)})))
            << p.log();
        ASSERT_EQ(static_cast<u32>(n), p.po.varying_symbols->member_count);
        for (u32 i = 0; i < p.po.varying_symbols->member_count; i++) {
            EXPECT_EQ(-1, p.po.varying_symbols->members[i]->location.fragment);
            EXPECT_EQ(name("v", static_cast<int>(i)), p.po.varying_symbols->members[i]->name);
        }
    }
    struct Case {
        B vertex;
        B fragment;
        std::string log;
    } cases[] = {
        {records("VVAR", "v", n, false, n - 1, "v7"), records("VVAR", "v", 10, false),
         "L0001 Vertex shader corrupt; invalid varying values found\n"},
        {records("VVAR", "v", n, false), records("VVAR", "v", n, true, 5, "v3"),
         "L0001 Fragment shader corrupt; invalid varying values found\n"},
        {records("VVAR", "v", n, false), records("VVAR", "v", n, true, n / 2, "w"),
         "L0007 Varying 'w' not found in vertex shader\n"},
    };
    for (const Case &c : cases) {
        Program p;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED,
                  link_containers(p, vertex_container({c.vertex}), fragment_container({c.fragment})));
        EXPECT_EQ(c.log, p.log());
    }
}

TEST(BsInputCost, SamplersBelowDeepStructures)
{
    /* A chain of 40 nested structures whose innermost one holds an array of
     * 1000 samplers between 2000 floats: the cache numbers the samplers as
     * the sampler queries do, in one walk. */
    const int depth = 40;
    B body;
    int count = 0;
    for (int d = 0; d < depth; d++) {
        Sym s = sym_at(name("s", d).c_str(), d == 0 ? 8 : 1, 8, 0);
        s.parent = static_cast<int16_t>(d - 1);
        s.array_stride = 2;
        body.raw(vuni(s));
        count++;
    }
    for (int i = 0; i < 2000; i++) {
        Sym f = sym_at(name("f", i).c_str(), 0, 1, 1);
        f.parent = depth - 1;
        body.raw(vuni(f));
        count++;
        if (i == 1000) {
            Sym smp = sym_at("smp", 3, 5, 1);
            smp.array_size = 1000;
            smp.array_stride = 1;
            smp.parent = depth - 1;
            body.raw(vuni(smp));
            count++;
        }
    }
    B table;
    table.u32(static_cast<uint32_t>(count)).u32(1200).raw(body);
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, B(), fragment_container({blk("SUNI", table)}))) << p.log();
    ASSERT_EQ(1000u, p.po.samplers.num_samplers);
    for (u32 n = 0; n < 1000; n++) {
        s32 location = 0;
        vora_bool top_level = VORA_TRUE;
        EXPECT_EQ(bs_symbol_get_nth_sampler(p.po.uniform_symbols, n, &location, &top_level),
                  p.po.samplers.info[n].symbol);
        EXPECT_FALSE(top_level);
        /* 8 for the outermost structure, 1 for each of the others, 3 for the
         * array and one cell per element. */
        EXPECT_EQ(static_cast<s32>(8 + (depth - 1) + 3 + n), location);
        EXPECT_EQ(location, p.po.samplers.info[n].fragment_location);
        EXPECT_EQ(static_cast<float>(n), p.po.fragment_shader_uniforms.array[location]);
    }
}

/* Varying arrays of 65535 elements at element stride 0 in both stages: every
 * element lies on the same cells, and the stream set-up and the output
 * renumbering walk what one element costs (they walked 24 x 24 x 65535
 * cells per varying, so 40 such varyings took seconds). The result and the
 * work are those of the same arrays with two elements. */
B zero_stride_varyings(int n, uint16_t elements)
{
    B p;
    p.u32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; i++) {
        Sym s = sym_at(name("v", i).c_str(), static_cast<int16_t>(i % 2), 4, 24);
        s.vector_stride = 1;
        s.array_size = elements;
        s.array_stride = 0;
        p.raw(vvar(s));
    }
    return blk("SVAR", p);
}

TEST(BsInputCost, ZeroStrideVaryingArrays)
{
    const int n = 40;
    Program two;
    vora_bs::bs_work_test_begin();
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(two, vertex_container({zero_stride_varyings(n, 2)}),
                                                 fragment_container({zero_stride_varyings(n, 2)})))
        << two.log();
    const u64 work_two = vora_bs::bs_work_test_end();
    Program many;
    vora_bs::bs_work_test_begin();
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(many, vertex_container({zero_stride_varyings(n, 65535)}),
                                                 fragment_container({zero_stride_varyings(n, 65535)})))
        << many.log();
    EXPECT_EQ(work_two, vora_bs::bs_work_test_end());
    ASSERT_EQ(12u, many.po.varying_streams.count);
    EXPECT_EQ(two.po.varying_streams.count, many.po.varying_streams.count);
    EXPECT_EQ(two.po.varying_streams.block_stride, many.po.varying_streams.block_stride);
    for (u32 r = 0; r < many.po.varying_streams.count; r++) {
        EXPECT_EQ(two.po.varying_streams.info[r].offset, many.po.varying_streams.info[r].offset) << r;
        EXPECT_EQ(two.po.varying_streams.info[r].component_count, many.po.varying_streams.info[r].component_count);
        EXPECT_EQ(two.po.varying_streams.info[r].component_size, many.po.varying_streams.info[r].component_size);
    }
    ASSERT_EQ(static_cast<u32>(n), many.po.varying_symbols->member_count);
    for (u32 i = 0; i < many.po.varying_symbols->member_count; i++) {
        EXPECT_EQ(two.po.varying_symbols->members[i]->location.vertex,
                  many.po.varying_symbols->members[i]->location.vertex)
            << i;
    }
}

} // namespace
