// The vertex container template against the container writer and the loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/serializer.h"
#include "common/compiler_options.h"
#include "common/essl_list.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "shadergen_support.h"
#include "shadergen_voragx/shadergen_voragx.h"
#include "essl/shadergen_interface.h"
#include "shared/binary_shader/bs_internal.h"
#include "voragx/voragx_target.h"

using namespace essl;
using namespace shadergen_test;

namespace {

// Code-emission callback handed to the serializer. It writes nothing and reports success, so the
// buffer ends up holding only the container words built from the symbol records.
memerr no_code(error_context *, output_buffer *, translation_unit *) { return MEM_OK; }

// One symbol of the container's tables. An array_size of 0 means a plain scalar or vector, and a
// positive one wraps that type in an array. Addresses count scalar components, not vectors:
// attr_Position at 0 has four components, so attr_PrimaryColor follows at 4.
struct record {
    const char *name;
    unsigned vec_size;
    int array_size;
    int address;
};

// Writes the vertex records of the template with the container writer.
std::vector<u32> writer_template()
{
    // Everything built below, from the target descriptor to the output buffer, takes its memory
    // from this one pool, so destroying the pool at the end is the only cleanup needed.
    mempool_tracker tracker;
    mempool pool;
    _essl_mempool_tracker_init(&tracker, essl_test::malloc_alloc, essl_test::malloc_free);
    EXPECT_TRUE(_essl_mempool_init(&pool, 0, &tracker));
    compiler_options *opts = _essl_new_compiler_options(&pool);
    translation_unit tu{};
    tu.desc = _essl_voragx_new_target_descriptor(&pool, TARGET_VERTEX_SHADER, opts);
    tu.program_address.program_start_address = -1;
    // Makes a global high-precision float symbol from a record and appends it to the given list.
    // Appending keeps the symbols in the order of the arrays below, and that order matters because
    // the caller compares the serialized result word by word.
    auto add = [&](symbol_list **list, address_space_kind as, const record &r) {
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        q.precision = PREC_HIGH;
        const type_specifier *t = _essl_new_basic_type(&pool, TYPE_FLOAT, r.vec_size, SIZE_FP32, INT_SIGNED);
        if (r.array_size > 0) t = _essl_new_array_of_type(&pool, t, r.array_size);
        symbol *s = _essl_new_variable_symbol(&pool, _essl_cstring_to_string_nocopy(r.name), t, q, SCOPE_GLOBAL, as, 0);
        s->address = r.address;
        s->opt.external_index = -1;
        s->opt.grad_index = -1;
        symbol_list *l = LIST_NEW(&pool, symbol_list);
        l->sym = s;
        LIST_INSERT_BACK(list, l);
    };
    const record uniforms[] = {{"gl_vora_ViewportTransform", 4, 2, 140}, {"gl_vora_PointSizeParameters", 4, 0, 152}};
    const record attributes[] = {
        {"attr_Position", 4, 0, 0},      {"attr_PrimaryColor", 4, 0, 4},  {"attr_SkinningIndices", 4, 0, 8},
        {"attr_SkinningWeights", 4, 0, 12}, {"attr_TexCoord0", 4, 0, 16}, {"attr_TexCoord1", 4, 0, 20},
        {"attr_TexCoord2", 4, 0, 24},    {"attr_TexCoord3", 4, 0, 28},    {"attr_TexCoord4", 4, 0, 32},
        {"attr_TexCoord5", 4, 0, 36},    {"attr_TexCoord6", 4, 0, 40},    {"attr_TexCoord7", 4, 0, 44},
        {"attr_Normal", 3, 0, 48},       {"attr_PointSize", 1, 0, 52}};
    // The rows are not sorted by address, so keep their order when editing. The addresses still
    // have to fit together: var_PrimaryColorTwosided is two vectors of four at 0 and covers 0 to
    // 7, gl_Position takes 8 to 11, and var_PrimaryColor starts at 12. The three scalars sit side
    // by side at 48, 49 and 50.
    const record varyings[] = {
        {"gl_Position", 4, 0, 8},        {"gl_PointSize", 1, 0, 48},      {"var_TexCoord0", 4, 0, 16},
        {"var_TexCoord1", 4, 0, 20},     {"var_TexCoord2", 4, 0, 24},     {"var_TexCoord3", 4, 0, 28},
        {"var_TexCoord4", 4, 0, 32},     {"var_TexCoord5", 4, 0, 36},     {"var_TexCoord6", 4, 0, 40},
        {"var_TexCoord7", 4, 0, 44},     {"var_PrimaryColor", 4, 0, 12},  {"var_FogDist", 1, 0, 50},
        {"var_ClipPlaneSignedDist", 1, 0, 49}, {"var_PrimaryColorTwosided", 4, 2, 0}};
    for (const record &r : uniforms) add(&tu.uniforms, ADDRESS_SPACE_UNIFORM, r);
    for (const record &r : attributes) add(&tu.vertex_attributes, ADDRESS_SPACE_ATTRIBUTE, r);
    for (const record &r : varyings) add(&tu.vertex_varyings, ADDRESS_SPACE_VERTEX_VARYING, r);
    output_buffer buf;
    EXPECT_TRUE(_essl_output_buffer_init(&buf, &pool));
    EXPECT_TRUE(_essl_serialize_translation_unit(&pool, nullptr, &buf, &tu, no_code, nullptr, SERIALIZER_LITTLE_ENDIAN));
    const u32 *w = _essl_output_buffer_get_raw_pointer(&buf);
    // The words live in pool memory, so they are copied out before the pool is destroyed. The size
    // counts u32 words, which is what the pointer arithmetic needs.
    std::vector<u32> out(w, w + _essl_output_buffer_get_size(&buf));
    _essl_mempool_destroy(&pool);
    return out;
}

TEST(VertexTemplate, EqualsTheWriterOutputForItsRecords)
{
    u32 n = 0;
    const u32 *t = _piecegen_get_serialized_data(&n);
    ASSERT_EQ(429u, n);
    std::vector<u32> expected = writer_template();
    // This must be a fatal check, since the loop below indexes both sequences up to n.
    ASSERT_EQ(expected.size(), n);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(expected[i], t[i]) << "word " << i;
    // The tags are compared as bytes, so the check does not depend on how the host orders bytes
    // within a word.
    EXPECT_EQ(0, std::memcmp(t, "QBC1", 4));
    EXPECT_EQ(0, std::memcmp(t + 2, "CVER", 4));
    EXPECT_EQ(2u, t[4]);
    // Word 427 is the last but one of the 429, so exactly one word follows this tag in the
    // template.
    EXPECT_EQ(0, std::memcmp(t + 427, "DBIN", 4));
}

// Result of load_vertex. The counts and the code size stay zero when the load fails, so a caller
// should look at load first.
struct loaded_tables {
    vora_err_code load;
    u32 uniforms, attributes, varyings;
    u32 code_size;
};

// Loads a vertex container and its symbol tables as the linker does.
loaded_tables load_vertex(const u32 *container, u32 size)
{
    loaded_tables r{};
    bs_shader so;
    __vora_shader_binary_state_init(&so);
    r.load = __vora_binary_shader_load(&so, BS_GL_VERTEX_SHADER, container, size);
    if (r.load == VORA_ERR_NO_ERROR) {
        r.code_size = so.shader_size;
        // The loader's instruction_end counts whole instructions of 16 bytes, while shader_size is
        // in bytes: 17 instructions give 272 bytes and an end of 17.
        EXPECT_EQ(so.shader_size / 16, so.flags.vertex.instruction_end);
        bs_program po;
        __vora_program_binary_state_init(&po);
        vora_bs::bs_stream vs, fs;
        vora_bs::bs_stream_init(&vs, so.attributes, so.attribute_size);
        EXPECT_EQ(VORA_ERR_NO_ERROR, vora_bs::__vora_binary_shader_load_attribute_table(&po, &vs));
        vora_bs::bs_stream_init(&vs, so.uniforms, so.uniform_size);
        // The uniform and varying loaders take a vertex and a fragment stream. The fragment one is
        // empty here, so all symbols come from the vertex container, and it is set up afresh
        // before each call.
        vora_bs::bs_stream_init(&fs, nullptr, 0);
        EXPECT_EQ(VORA_ERR_NO_ERROR, vora_bs::__vora_binary_shader_load_uniform_table(&po, &vs, &fs));
        vora_bs::bs_stream_init(&vs, so.varyings, so.varying_size);
        vora_bs::bs_stream_init(&fs, nullptr, 0);
        EXPECT_EQ(VORA_ERR_NO_ERROR, vora_bs::__vora_binary_shader_load_varying_table(&po, &vs, &fs));
        if (po.uniform_symbols != nullptr) r.uniforms = po.uniform_symbols->member_count;
        if (po.attribute_symbols != nullptr) r.attributes = po.attribute_symbols->member_count;
        // The position and point size leave the table for records of their own.
        if (po.varying_symbols != nullptr) r.varyings = po.varying_symbols->member_count;
        // With the template's 14 varying records, 12 remain in the table and these two bring the
        // total back to 14.
        if (po.varying_position_symbol != nullptr) ++r.varyings;
        if (po.varying_pointsize_symbol != nullptr) ++r.varyings;
        // The counts have been copied into r by now, so the program state can go. It is reset
        // inside the branch because it is only initialised there, whereas the shader state is
        // reset whether or not the load worked.
        __vora_program_binary_state_reset(&po);
    }
    __vora_shader_binary_state_reset(&so);
    return r;
}

TEST(VertexGenerator, GeneratedShadersLoad)
{
    // The expected instruction counts are sums of piece lengths, less one where two neighbouring
    // pieces share an instruction. The one-light case is 26 + 23 - 1 = 48. The second state word
    // holds four bits per texture unit, unit 0 lowest, so 0x9u << 12 sets up unit 3 alone.
    struct state_case {
        const char *name;
        vertex_shadergen_state state;
        unsigned n_instructions;
    };
    // Transform 14 + lighting off 4 (merged) = 17 for the simplest state.
    const state_case cases[] = {
        {"transform only", {{0, 0}}, 17},
        {"one light, eye-space normal", {{0x4 | 0x2 | (0x40u << 4), 0}}, 26 + 23 - 1},
        {"eight units copied", {{0, 0x11111111u}}, 17 + 8},
        {"unit 3 transformed attribute", {{0, 0x9u << 12}}, 17 + 1 + 23 + 1},
        {"normal texgen on units 0 and 1", {{0x6, 0x33u}}, 26 + 4 - 1 + 2 + 2},
        {"point size, fog, clip plane", {{0x4 | (3u << 11) | (2u << 13) | (1u << 15), 0}}, 23 + 4 - 1 + 19 + 3 + 5},
    };
    for (const state_case &sc : cases) {
        // The allocator's counters are shared by all cases, so they are cleared here to make the
        // call and live counts below apply to one case.
        failing_allocator::reset();
        u32 size = 0;
        u32 *c = _gles_vertex_shadergen_generate_shader(&sc.state, &size, failing_allocator::alloc,
                                                        failing_allocator::release);
        ASSERT_NE(nullptr, c) << sc.name;
        EXPECT_EQ(1u, failing_allocator::calls()) << sc.name;
        // The size is in bytes: 429 template words plus four words per instruction, times four.
        // For 17 instructions that is (68 + 429) * 4 = 1988.
        EXPECT_EQ((4 * sc.n_instructions + 429) * 4, size) << sc.name;
        const loaded_tables t = load_vertex(c, size);
        EXPECT_EQ(VORA_ERR_NO_ERROR, t.load) << sc.name;
        EXPECT_EQ(2u, t.uniforms) << sc.name;
        EXPECT_EQ(14u, t.attributes) << sc.name;
        EXPECT_EQ(14u, t.varyings) << sc.name;
        EXPECT_EQ(16 * sc.n_instructions, t.code_size) << sc.name;
        // The caller owns the returned block and gives it back through the release function paired
        // with the allocator. A live count of zero afterwards shows nothing else was kept.
        failing_allocator::release(c);
        EXPECT_EQ(0u, failing_allocator::live()) << sc.name;
    }
}

TEST(VertexGenerator, SelectorFillsAValidListInProgramOrder)
{
    // Every feature on that the library builds: the longest lists.
    const vertex_shadergen_state states[] = {
        {{0xF | (0x75u << 4) | (3u << 11) | (1u << 13), 0x33333333u}},
        {{0x7 | (0x7Fu << 4) | (3u << 11) | (1u << 13) | (1u << 15), 0x33333333u}},
        {{0x7 | (0x64u << 4) | (3u << 11) | (2u << 13), 0x13131313u}},
        {{0, 0x99999999u}}};
    for (const vertex_shadergen_state &st : states) {
        piece_select list[VERTEX_SHADERGEN_MAX_PIECES] = {};
        unsigned n = 99;
        ASSERT_EQ(1, _vertex_shadergen_select_pieces(&st, list, &n));
        // Checked before the loop, because n bounds the reads from the fixed-size list.
        ASSERT_LE(n, VERTEX_SHADERGEN_MAX_PIECES);
        ASSERT_GT(n, 0u);
        // The first piece has no predecessor whose last instruction it could share, so it must not
        // ask for a merge.
        EXPECT_EQ(INSTRUCTION_MASK_NONE, list[0].merge_fields);
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_NE(nullptr, list[i].piece);
            EXPECT_GT(list[i].piece->len, 0u);
        }
        // The list must open with the piece from group 0 that the low four bits of the first state
        // word select.
        EXPECT_EQ(_piecegen_get_piece(0, st.bits[0] & 0xF), list[0].piece);
    }
}

TEST(VertexGenerator, ImpossibleStatesGiveNull)
{
    const vertex_shadergen_state states[] = {
        {{3u << 13, 0}},     // fog entry 3
        {{0, 0x4u}},         // unit 0 coordinate source 4
        {{0, 0x7u << 28}},   // unit 7 coordinate source 7
        {{1u << 16, 0}},     // unused bits
        // Texgen through a texture matrix (the texgen pieces hand nothing over).
        {{0x6, 0xBu}},             // unit 0 normal texgen
        {{0x6, 0xAu << 8}},        // unit 2 reflection texgen
    };
    for (const vertex_shadergen_state &st : states) {
        failing_allocator::reset();
        // An arbitrary nonzero value, so the check below can tell that a rejected state leaves the
        // caller's size untouched. The zero call count likewise shows that rejection comes before
        // any allocation.
        u32 size = 5;
        EXPECT_EQ(nullptr, _gles_vertex_shadergen_generate_shader(&st, &size, failing_allocator::alloc,
                                                                  failing_allocator::release));
        EXPECT_EQ(0u, failing_allocator::calls());
        EXPECT_EQ(5u, size);
    }
}

TEST(VertexGenerator, InterfacePassesThrough)
{
    u32 n = 0, m = 0;
    EXPECT_EQ(_piecegen_get_uniform_initializers(&n), _gles_piecegen_get_uniform_initializers(&m));
    EXPECT_EQ(n, m);
    // The two states differ only in the lowest bit of the second word, so a comparison that looked
    // at the first word alone would fail here.
    const vertex_shadergen_state a{{1, 2}}, b{{1, 3}};
    EXPECT_EQ(1, _gles_vertex_shadergen_states_equivalent(&a, &a));
    EXPECT_EQ(0, _gles_vertex_shadergen_states_equivalent(&a, &b));
    failing_allocator::reset(1, false);
    u32 size = 0;
    EXPECT_EQ(nullptr,
              _gles_vertex_shadergen_generate_shader(&a, &size, failing_allocator::alloc, failing_allocator::release));
}

}  // namespace
