// The container writer: block framing, the uniform, attribute and varying
// records, option blocks, the CPU-side program, and loading the result with
// the binary shader loader.
#include <cstring>
#include <vector>

#include "backend/serializer.h"
#include "backend_support.h"
#include "shared/binary_shader/bs_object.h"

using namespace essl;

namespace backend_test {
namespace {

// Serializes small hand-built translation units and reads the resulting bytes back to check the
// layout field by field. The fixture fills the unit's symbol lists, serialize() runs the writer
// with two stub code callbacks and copies the output into a Container, and the Container splits it
// into nested tagged blocks. Most layouts are also passed to the real loader, so writer and reader
// are held to the same format. Block offsets count from the start of the whole container, so a
// block found at one level can be used directly at the next. The number of code words is a global
// shared between the tests and the code callback.
struct Block {
    std::string tag;
    size_t payload;  // offset of the payload
    size_t size;
};

// Owns the bytes and reads them through at(), so an offset beyond the end throws and fails the
// test instead of reading stray memory.
class Container {
public:
    explicit Container(std::vector<uint8_t> bytes) : d(std::move(bytes)) {}
    uint32_t u8(size_t o) const { return d.at(o); }
    // Low byte first, to match the SERIALIZER_LITTLE_ENDIAN passed by serialize(): the bytes 34 12
    // read as 0x1234.
    uint32_t u16(size_t o) const { return d.at(o) | (uint32_t)d.at(o + 1) << 8; }
    uint32_t u32(size_t o) const { return u16(o) | u16(o + 2) << 16; }
    // The blocks that follow each other from `begin` to the end of the range.
    std::vector<Block> blocks(size_t begin, size_t end) const
    {
        std::vector<Block> out;
        while (begin < end) {
            // A header is a four-character tag and a 32-bit size, and the size leaves out these 8
            // bytes. A block at 0 with size 1708 therefore ends at 1716.
            Block b{std::string(reinterpret_cast<const char *>(&d.at(begin)), 4), begin + 8, u32(begin + 4)};
            out.push_back(b);
            begin = b.payload + b.size;
        }
        // The blocks must fill the range exactly; a wrong size makes the walk stop past the end.
        EXPECT_EQ(begin, end);
        return out;
    }
    // `skip` is the length of the fixed fields that precede the first child, such as 4 for the
    // core word of a shader block or 8 for the two words that open SUNI.
    std::vector<Block> children(const Block &b, size_t skip = 0) const
    {
        return blocks(b.payload + skip, b.payload + b.size);
    }
    // Expects one outer QBC1 block with a single shader block inside, and returns the inner one.
    Block shader() const
    {
        auto top = blocks(0, d.size());
        EXPECT_EQ(1u, top.size());
        EXPECT_EQ("QBC1", top.at(0).tag);
        auto inner = children(top.at(0));
        EXPECT_EQ(1u, inner.size());
        return inner.at(0);
    }
    // Returns the first block with the tag. A miss records a failure but still returns an empty
    // block at offset 0, so values read through it afterwards mean nothing.
    Block find(const std::vector<Block> &bs, const std::string &tag) const
    {
        for (const Block &b : bs)
            if (b.tag == tag) return b;
        ADD_FAILURE() << "no block " << tag;
        return Block{"", 0, 0};
    }
    // Keeps the order of the blocks, so comparing tag lists checks their sequence as well as their
    // presence.
    std::vector<std::string> tags(const std::vector<Block> &bs) const
    {
        std::vector<std::string> t;
        for (const Block &b : bs) t.push_back(b.tag);
        return t;
    }
    // The first sub-block of a payload that starts with one.
    Block first(const Block &b) const { return Block{std::string(reinterpret_cast<const char *>(&d.at(b.payload)), 4), b.payload + 8, u32(b.payload + 4)}; }
    // Stops at the first zero byte, so padding does not show; its length has to be checked through
    // the block size.
    std::string str(const Block &stri) const
    {
        return std::string(reinterpret_cast<const char *>(&d.at(stri.payload)));
    }
    std::vector<uint8_t> d;
};

// Number of words write_code emits. It outlives a test, which is why SetUp sets it back to 4.
unsigned g_code_words = 0;

// Stands in for the code generator: the first word is 1, the others are 0, and a count of 0 writes
// nothing.
memerr write_code(error_context *, output_buffer *buf, translation_unit *)
{
    for (unsigned i = 0; i < g_code_words; ++i) ESSL_CHECK(_essl_output_buffer_append_int32(buf, i == 0 ? 1u : 0u));
    return MEM_OK;
}

// Emits one recognizable word per function, which the pilot function test looks for.
memerr write_function(error_context *, output_buffer *buf, translation_unit *, symbol *)
{
    return _essl_output_buffer_append_int32(buf, 0xABCDu);
}

class Serializer : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        tu = static_cast<translation_unit *>(_essl_mempool_alloc(&pool, sizeof(translation_unit)));
        ASSERT_NE(nullptr, tu);
        tu->desc = desc;
        g_code_words = 4;
        tu->program_address.one_past_program_end_address = 1;
        tu->program_address.one_past_last_input_read_address = 1;
    }
    // Each call makes a new list entry, so one symbol can be in several lists at once. Appending
    // at the back keeps the records in the order of the calls.
    void add(symbol_list **list, symbol *s)
    {
        symbol_list *l = LIST_NEW(&pool, symbol_list);
        l->sym = s;
        LIST_INSERT_BACK(list, l);
    }
    Container serialize()
    {
        output_buffer buf;
        EXPECT_TRUE(_essl_output_buffer_init(&buf, &pool));
        EXPECT_TRUE(_essl_serialize_translation_unit(&pool, nullptr, &buf, tu, write_code, write_function,
                                                     SERIALIZER_LITTLE_ENDIAN));
        // The size below is in whole words, so a partly filled last word would not be counted
        // correctly.
        EXPECT_EQ(0u, _essl_output_buffer_get_bit_position(&buf));
        const uint8_t *p = reinterpret_cast<const uint8_t *>(_essl_output_buffer_get_raw_pointer(&buf));
        // Copies the words out of the pool's buffer, 4 bytes each. The unit stays usable, and a
        // test may serialize it again.
        return Container(std::vector<uint8_t>(p, p + 4 * _essl_output_buffer_get_size(&buf)));
    }
    // Loads the container with the binary shader loader; returns its result.
    vora_err_code load(const Container &c, u32 type)
    {
        bs_shader so;
        __vora_shader_binary_state_init(&so);
        // The result is kept in a local so that the loader state can be reset on success and on
        // failure alike.
        vora_err_code err = __vora_binary_shader_load(&so, type, c.d.data(), (u32)c.d.size());
        __vora_shader_binary_state_reset(&so);
        return err;
    }
    // Returns the records of one table. `header` is what the table stores before them: 8 bytes for
    // SUNI (count and total size), 4 for SATT and SVAR (count).
    std::vector<Block> records(const Container &c, const char *table, size_t header)
    {
        return c.children(c.find(c.children(c.shader(), 4), table), header);
    }
    translation_unit *tu = nullptr;
};

TEST_F(Serializer, StringsArePaddedToWords)
{
    add(&tu->uniforms, var("abc", fvec(1), ADDRESS_SPACE_UNIFORM, 0));
    add(&tu->uniforms, var("abcd", fvec(1), ADDRESS_SPACE_UNIFORM, 1));
    add(&tu->uniforms, var("", fvec(1), ADDRESS_SPACE_UNIFORM, 2));
    Container c = serialize();
    auto vuni = records(c, "SUNI", 8);
    ASSERT_EQ(3u, vuni.size());
    // Length plus the closing zero, rounded up to 4: "abc" needs 4 bytes, "abcd" needs 5 and takes
    // 8, and the empty string still takes 4.
    const size_t sizes[] = {4, 8, 4};
    for (size_t i = 0; i < 3; ++i) {
        // The range ends right after the expected string, so blocks() also fails if the padding
        // differs.
        Block stri = c.blocks(vuni[i].payload, vuni[i].payload + 8 + sizes[i]).at(0);
        EXPECT_EQ("STRI", stri.tag);
        EXPECT_EQ(sizes[i], stri.size);
        EXPECT_EQ(0u, c.u8(stri.payload + stri.size - 1));
    }
    EXPECT_EQ("abcd", c.str(c.blocks(vuni[1].payload, vuni[1].payload + 16).at(0)));
    EXPECT_EQ(VORA_ERR_NO_ERROR, load(c, BS_GL_VERTEX_SHADER));
}

TEST_F(Serializer, StructUniformListsItsMembers)
{
    symbol *s = var("s", structure({{"a", fvec(1)}, {"b", fvec(3)}}), ADDRESS_SPACE_UNIFORM, 0);
    s->opt.external_index = 5;
    add(&tu->uniforms, s);
    Container c = serialize();
    Block suni = c.find(c.children(c.shader(), 4), "SUNI");
    // The struct and its two members each get a record.
    EXPECT_EQ(3u, c.u32(suni.payload));
    // b starts at 4 and has three components, which end at 7; the total is rounded up to 8.
    EXPECT_EQ(8u, c.u32(suni.payload + 4));
    auto vuni = c.children(suni, 8);
    ASSERT_EQ(3u, vuni.size());
    struct Expect {
        const char *name;
        uint32_t vec_size, address, parent;
        int yuv;
    };
    // For the struct itself the vector size is its number of members. It has no parent (0xFFFF),
    // while the members name record 0. The last column is the external index plus the member's
    // address: 5 + 0 for a, 5 + 4 for b.
    const Expect expect[] = {{"s", 2, 0, 0xFFFF, 5}, {"a", 1, 0, 0, 5}, {"b", 3, 4, 0, 9}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i].name);
        std::vector<Block> parts{c.first(vuni[i])};
        ASSERT_EQ("STRI", parts.at(0).tag);
        EXPECT_EQ(expect[i].name, c.str(parts[0]));
        // The fixed fields start behind the padded name, so their offset depends on its length.
        // They take 20 bytes, and nested blocks follow.
        size_t f = parts[0].payload + parts[0].size;
        EXPECT_EQ(2u, c.u8(f));
        EXPECT_EQ(i == 0 ? 8u : 1u, c.u8(f + 1));
        EXPECT_EQ(expect[i].vec_size, c.u16(f + 2));
        EXPECT_EQ(16u, c.u8(f + 10));
        EXPECT_EQ(expect[i].address, c.u16(f + 16));
        EXPECT_EQ(expect[i].parent, c.u16(f + 18));
        auto rest = c.blocks(f + 20, vuni[i].payload + vuni[i].size);
        ASSERT_EQ(1u, rest.size());
        EXPECT_EQ("VIDX", rest[0].tag);
        // Three children of 8 header bytes and 4 payload bytes each.
        EXPECT_EQ(36u, rest[0].size);
        auto idx = c.children(rest[0]);
        EXPECT_EQ((std::vector<std::string>{"ITDR", "IYUV", "IGRD"}), c.tags(idx));
        // All ones marks an index that is not set; this test sets just the external one.
        EXPECT_EQ(0xFFFFFFFFu, c.u32(idx[0].payload));
        EXPECT_EQ((uint32_t)expect[i].yuv, c.u32(idx[1].payload));
        EXPECT_EQ(0xFFFFFFFFu, c.u32(idx[2].payload));
    }
    EXPECT_EQ(VORA_ERR_NO_ERROR, load(c, BS_GL_VERTEX_SHADER));
}

TEST_F(Serializer, MatrixArrayUniformAndInitialValue)
{
    add(&tu->uniforms, var("m", array(mat(3), 2), ADDRESS_SPACE_UNIFORM, 0));
    // Placed at 24, right behind m: 2 matrices of 3 columns with 4 units per column.
    symbol *k = var("k", fvec(2), ADDRESS_SPACE_UNIFORM, 24, PREC_MEDIUM);
    node *value = _essl_new_constant_expression(&pool, 2);
    value->hdr.type = fvec(2);
    const float values[2] = {1.5f, -2.0f};
    // Constants are held in the target's own scalar form, so the descriptor converts them; the
    // container is expected to hold plain floats again.
    for (unsigned i = 0; i < 2; ++i) value->expr.u.value[i] = desc->float_to_scalar(values[i]);
    k->body = value;
    add(&tu->uniforms, k);
    Container c = serialize();
    Block suni = c.find(c.children(c.shader(), 4), "SUNI");
    // k ends at 24 + 2 = 26, rounded up to 28.
    EXPECT_EQ(28u, c.u32(suni.payload + 4));
    auto vuni = c.children(suni, 8);
    ASSERT_EQ(2u, vuni.size());
    // The one-letter name fills a single word, so the fields begin 4 bytes into the string's
    // payload.
    size_t f = c.first(vuni[0]).payload + 4;
    EXPECT_EQ(4u, c.u8(f + 1));
    EXPECT_EQ(3u, c.u16(f + 2));
    // A column takes 4 units, there are 2 elements, and an element takes 3 * 4 = 12.
    EXPECT_EQ(4u, c.u16(f + 4));
    EXPECT_EQ(2u, c.u16(f + 6));
    EXPECT_EQ(12u, c.u16(f + 8));
    EXPECT_EQ(3u, c.u8(f + 11));
    Block stri = c.first(vuni[1]);
    auto rest = c.blocks(stri.payload + stri.size + 20, vuni[1].payload + vuni[1].size);
    ASSERT_EQ((std::vector<std::string>{"VIDX", "VINI"}), c.tags(rest));
    EXPECT_EQ(2u, c.u8(stri.payload + stri.size + 11));
    // The initial value is a count followed by that many floats.
    EXPECT_EQ(2u, c.u32(rest[1].payload));
    float f0, f1;
    uint32_t w0 = c.u32(rest[1].payload + 4), w1 = c.u32(rest[1].payload + 8);
    // Copies the bits, since a pointer cast between the two types would break the aliasing rules.
    std::memcpy(&f0, &w0, 4);
    std::memcpy(&f1, &w1, 4);
    EXPECT_EQ(1.5f, f0);
    EXPECT_EQ(-2.0f, f1);
    EXPECT_EQ(VORA_ERR_NO_ERROR, load(c, BS_GL_VERTEX_SHADER));
}

TEST_F(Serializer, DatatypesAndVectorSizesOfRecords)
{
    struct Case {
        type_basic basic;
        unsigned vec;
        uint32_t datatype, vec_size;
    };
    // 2D and 3D samplers share datatype 5 and differ in the vector size, which for these is the
    // number of coordinates rather than the declared 1.
    const Case cases[] = {
        {TYPE_SAMPLER_2D, 1, 5, 2},      {TYPE_SAMPLER_3D, 1, 5, 3},         {TYPE_SAMPLER_CUBE, 1, 6, 3},
        {TYPE_SAMPLER_2D_SHADOW, 1, 7, 2}, {TYPE_SAMPLER_EXTERNAL, 1, 9, 1}, {TYPE_BOOL, 3, 3, 3},
        {TYPE_INT, 2, 2, 2},
    };
    int address = 0;
    for (const Case &k : cases) {
        const type_specifier *t = _essl_new_basic_type(&pool, k.basic, k.vec, SIZE_FP32, INT_SIGNED);
        // The integer alone gets an explicit precision, so the last record shows a stored value
        // and the others the default.
        precision_qualifier prec = k.basic == TYPE_INT ? PREC_LOW : PREC_UNKNOWN;
        add(&tu->uniforms, var("u", t, ADDRESS_SPACE_UNIFORM, address, prec));
        address += 4;
    }
    Container c = serialize();
    auto vuni = records(c, "SUNI", 8);
    ASSERT_EQ(7u, vuni.size());
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        size_t f = c.first(vuni[i]).payload + 4;
        EXPECT_EQ(cases[i].datatype, c.u8(f + 1));
        EXPECT_EQ(cases[i].vec_size, c.u16(f + 2));
        EXPECT_EQ(i == 6 ? 1u : 2u, c.u8(f + 11));  // a missing precision gives medium
    }
    EXPECT_EQ(VORA_ERR_NO_ERROR, load(c, BS_GL_VERTEX_SHADER));
}

// An address of -1 means the symbol was not placed. Uniforms and attributes are then left out, but
// a varying keeps its record.
TEST_F(Serializer, UnaddressedSymbols)
{
    add(&tu->uniforms, var("gone", fvec(4), ADDRESS_SPACE_UNIFORM, -1));
    add(&tu->uniforms, var("kept", fvec(1), ADDRESS_SPACE_UNIFORM, 0));
    add(&tu->vertex_attributes, var("a_gone", fvec(4), ADDRESS_SPACE_ATTRIBUTE, -1));
    add(&tu->vertex_attributes, var("a_kept", fvec(3), ADDRESS_SPACE_ATTRIBUTE, 4));
    add(&tu->vertex_varyings, var("v_none", fvec(2), ADDRESS_SPACE_VERTEX_VARYING, -1));
    add(&tu->vertex_varyings, var("v_at", fvec(4), ADDRESS_SPACE_VERTEX_VARYING, 8));
    Container c = serialize();
    auto top = c.children(c.shader(), 4);
    EXPECT_EQ((std::vector<std::string>{"FINS", "SUNI", "SATT", "SVAR", "DBIN"}), c.tags(top));
    EXPECT_EQ(CORE_VORA_GX, c.u32(c.shader().payload));
    EXPECT_EQ(12u, top[0].size);
    Block suni = c.find(top, "SUNI");
    EXPECT_EQ(1u, c.u32(suni.payload));
    // The missing vec4 adds nothing: one float at 0 rounds up to 4.
    EXPECT_EQ(4u, c.u32(suni.payload + 4));
    Block satt = c.find(top, "SATT");
    auto vatt = c.children(satt, 4);
    EXPECT_EQ(1u, c.u32(satt.payload));
    ASSERT_EQ(1u, vatt.size());
    // "a_kept" and its zero take 7 bytes, padded to 8.
    size_t f = c.first(vatt[0]).payload + 8;
    EXPECT_EQ(3u, c.u16(f + 2));
    EXPECT_EQ(4u, c.u16(f + 14));
    Block svar = c.find(top, "SVAR");
    auto vvar = c.children(svar, 4);
    EXPECT_EQ(2u, c.u32(svar.payload));
    ASSERT_EQ(2u, vvar.size());
    // The 16 bytes taken off are the name's header and its 8 padded bytes, which leaves 20 bytes
    // of fields as in a uniform record.
    EXPECT_EQ(20u, vvar[0].size - 16);
    size_t g = c.first(vvar[0]).payload + 8;
    EXPECT_EQ(0u, c.u16(g + 14));
    // The unplaced varying carries 0xFFFF here instead of an address.
    EXPECT_EQ(0xFFFFu, c.u16(g + 16));
    EXPECT_EQ(0xFFFFu, c.u16(g + 18));
    EXPECT_EQ(VORA_ERR_NO_ERROR, load(c, BS_GL_VERTEX_SHADER));
}

TEST_F(Serializer, FragmentContainerBlocks)
{
    target_descriptor *fdesc = _essl_new_target_descriptor(&pool, TARGET_FRAGMENT_SHADER, opts);
    ASSERT_NE(nullptr, fdesc);
    // The descriptor decides the kind of container, so it has to be replaced before serializing.
    tu->desc = fdesc;
    tu->discard_used = 1;
    tu->buffer_usage.depth_read = 1;
    tu->stack_flags.stack_size = 3;
    tu->stack_flags.initial_stack_pointer = 4;
    g_code_words = 1;
    add(&tu->fragment_varyings, var("v", fvec(4), ADDRESS_SPACE_FRAGMENT_VARYING, 0, PREC_MEDIUM));
    Container c = serialize();
    EXPECT_EQ("CFRA", c.shader().tag);
    auto top = c.children(c.shader(), 4);
    // Unlike a vertex container, this has no SATT table. SUNI is written even though no uniform
    // was added.
    EXPECT_EQ((std::vector<std::string>{"FSTA", "FDIS", "FBUU", "SUNI", "SVAR", "DBIN"}), c.tags(top));
    EXPECT_EQ(8u, top[0].size);
    EXPECT_EQ(3u, c.u32(top[0].payload));
    EXPECT_EQ(4u, c.u32(top[0].payload + 4));
    EXPECT_EQ(1u, c.u32(top[1].payload));
    EXPECT_EQ(8u, top[2].size);
    // depth_read is the byte at offset 2 of the block, which a little-endian read turns into
    // 0x00010000.
    EXPECT_EQ(0x00010000u, c.u32(top[2].payload));
    EXPECT_EQ(VORA_ERR_NO_ERROR, load(c, BS_GL_FRAGMENT_SHADER));
}

TEST_F(Serializer, ProgramAddressesAndPilotFunctions)
{
    // With a start address of -1 the FINS block is left out, as the tag list below shows.
    tu->program_address.program_start_address = -1;
    symbol *pilot = var("pilot", fvec(1), ADDRESS_SPACE_UNKNOWN);
    pilot->opt.pilot.one_past_program_end_address = 7;
    add(&tu->proactive_funcs, pilot);
    tu->proactive_uniform_init_addr = 12;
    Container c = serialize();
    auto top = c.children(c.shader(), 4);
    EXPECT_EQ((std::vector<std::string>{"SUNI", "SATT", "SVAR", "DBIN", "DPRO"}), c.tags(top));
    Block dpro = top[4];
    EXPECT_EQ(1u, c.u32(dpro.payload));
    EXPECT_EQ(12u, c.u32(dpro.payload + 4));
    EXPECT_EQ(12u, c.u32(dpro.payload + 8));
    // Three words come before the functions: their count and two more that both read 12 here.
    auto funcs = c.children(dpro, 12);
    // A function is a pair of blocks, its code from write_function and then a VPRO record with its
    // end address.
    EXPECT_EQ((std::vector<std::string>{"DBIN", "VPRO"}), c.tags(funcs));
    EXPECT_EQ(0xABCDu, c.u32(funcs[0].payload));
    EXPECT_EQ(7u, c.u32(funcs[1].payload));
}

// Two varyings are computed on the CPU side: v3 = u.wxy and v4 = u * 2. They are listed both as
// CPU work and as varyings.
TEST_F(Serializer, CpuSideProgramAndSwizzleMasks)
{
    symbol *u = var("u", fvec(4), ADDRESS_SPACE_UNIFORM, 0);
    add(&tu->uniforms, u);
    symbol *v3 = var("v3", fvec(3), ADDRESS_SPACE_VERTEX_VARYING, 4);
    node *ref = _essl_new_variable_reference_expression(&pool, u);
    ref->hdr.type = u->type;
    node *swz = _essl_new_unary_expression(&pool, EXPR_OP_SWIZZLE, ref);
    swz->hdr.type = fvec(3);
    swz->expr.u.swizzle.indices[0] = 3;
    swz->expr.u.swizzle.indices[1] = 0;
    swz->expr.u.swizzle.indices[2] = 1;
    v3->body = swz;
    symbol *v4 = var("v4", fvec(4), ADDRESS_SPACE_VERTEX_VARYING, 8);
    node *k = _essl_new_constant_expression(&pool, 1);
    k->hdr.type = fvec(1);
    k->expr.u.value[0] = desc->float_to_scalar(2.0f);
    node *mul = _essl_new_binary_expression(&pool, ref, EXPR_OP_MUL, k);
    mul->hdr.type = fvec(4);
    v4->body = mul;
    add(&tu->cpu_processed, v3);
    add(&tu->cpu_processed, v4);
    add(&tu->vertex_varyings, v3);
    add(&tu->vertex_varyings, v4);
    Container c = serialize();
    auto top = c.children(c.shader(), 4);
    Block vsop = c.find(top, "VSOP");
    auto acts = c.children(vsop);
    // The program is in postfix order with the destination first: 4 actions for v3 (destination,
    // u, swizzle, assign) and 5 for v4 (destination, u, constant, multiply, assign).
    ASSERT_EQ(9u, acts.size());
    // (kind or operand kind, size or datatype, operands, mask) of each action.
    const uint32_t expect[9][4] = {
        {essl::OPND_VVAR, 1, 0, 0},          {essl::OPND_VUNI, 1, 0, 0},         {essl::EXPR_SWIZZLE, 3, 1, 0x13},
        {essl::EXPR_ASSIGN, 3, 2, 0x24},    {essl::OPND_VVAR, 1, 0, 0},         {essl::OPND_VUNI, 1, 0, 0},
        {essl::OPND_CONST, 1, 0, 0},        {essl::EXPR_MUL, 4, 2, 0xE4},       {essl::EXPR_ASSIGN, 4, 2, 0xE4},
    };
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        Block inner = c.first(acts[i]);
        // An operand carries two extra words after its kind and datatype, while an expression fits
        // in one word.
        EXPECT_EQ(inner.tag == "OPND" ? 12u : 4u, inner.size);
        EXPECT_EQ(expect[i][0], c.u8(inner.payload));
        EXPECT_EQ(expect[i][1], c.u8(inner.payload + 1));
        if (inner.tag == "EXPR") {
            EXPECT_EQ(expect[i][2], c.u8(inner.payload + 2));
            EXPECT_EQ(expect[i][3], c.u8(inner.payload + 3));
        }
    }
    Block opnd_const = c.first(acts[6]);
    // A constant has no address, so that word is all ones and the value follows as float bits,
    // 2.0f being 0x40000000. For v4 it is the other way round: address 8 and no value.
    EXPECT_EQ(0xFFFFFFFFu, c.u32(opnd_const.payload + 4));
    EXPECT_EQ(0x40000000u, c.u32(opnd_const.payload + 8));
    Block opnd_v4 = c.first(acts[4]);
    EXPECT_EQ(8u, c.u32(opnd_v4.payload + 4));
    EXPECT_EQ(0xFFFFFFFFu, c.u32(opnd_v4.payload + 8));
}

// The prebuilt container of the fixed-function vertex shaders comes out of
// these records exactly, code aside.
TEST_F(Serializer, FixedFunctionVertexTemplateIs429Words)
{
    g_code_words = 0;
    tu->program_address.program_start_address = -1;
    symbol *vt = var("gl_vora_ViewportTransform", array(fvec(4), 2), ADDRESS_SPACE_UNIFORM, 140);
    add(&tu->uniforms, vt);
    add(&tu->uniforms, var("gl_vora_PointSizeParameters", fvec(4), ADDRESS_SPACE_UNIFORM, 152));
    const char *attrs[] = {"attr_Position",  "attr_PrimaryColor", "attr_SkinningIndices", "attr_SkinningWeights",
                           "attr_TexCoord0", "attr_TexCoord1",    "attr_TexCoord2",       "attr_TexCoord3",
                           "attr_TexCoord4", "attr_TexCoord5",    "attr_TexCoord6",       "attr_TexCoord7",
                           "attr_Normal",    "attr_PointSize"};
    for (int i = 0; i < 14; ++i) {
        // Index 12 is the normal and 13 the point size; the rest are vec4. Each still takes 4
        // units of address.
        const type_specifier *t = i == 12 ? fvec(3) : i == 13 ? fvec(1) : fvec(4);
        add(&tu->vertex_attributes, var(attrs[i], t, ADDRESS_SPACE_ATTRIBUTE, 4 * i));
    }
    struct Varying {
        const char *name;
        const type_specifier *t;
        int address;
    };
    const Varying varyings[] = {
        {"gl_Position", fvec(4), 8},         {"gl_PointSize", fvec(1), 48},      {"var_TexCoord0", fvec(4), 16},
        {"var_TexCoord1", fvec(4), 20},      {"var_TexCoord2", fvec(4), 24},     {"var_TexCoord3", fvec(4), 28},
        {"var_TexCoord4", fvec(4), 32},      {"var_TexCoord5", fvec(4), 36},     {"var_TexCoord6", fvec(4), 40},
        {"var_TexCoord7", fvec(4), 44},      {"var_PrimaryColor", fvec(4), 12},  {"var_FogDist", fvec(1), 50},
        {"var_ClipPlaneSignedDist", fvec(1), 49}, {"var_PrimaryColorTwosided", array(fvec(4), 2), 0},
    };
    for (const Varying &v : varyings) add(&tu->vertex_varyings, var(v.name, v.t, ADDRESS_SPACE_VERTEX_VARYING, v.address));
    Container c = serialize();
    // 429 words of 4 bytes. Each of the two nested headers takes 8 bytes off: 1708 for the outer
    // size, 1700 for the inner.
    EXPECT_EQ(1716u, c.d.size());
    EXPECT_EQ(1708u, c.u32(4));
    EXPECT_EQ(1700u, c.u32(12));
    // The last word is the size field of the code block, which is empty here.
    EXPECT_EQ(0u, c.u32(428 * 4));
    EXPECT_EQ(156u, c.u32(c.find(c.children(c.shader(), 4), "SUNI").payload + 4));

    // Output is the same from run to run.
    Container again = serialize();
    EXPECT_EQ(c.d, again.d);
}

TEST_F(Serializer, OutOfMemoryFailsCleanly)
{
    add(&tu->uniforms, var("s", structure({{"a", fvec(1)}, {"b", fvec(3)}}), ADDRESS_SPACE_UNIFORM, 0));
    g_code_words = 64;
    // Fail the n-th allocation of the writer for every n until it succeeds.
    unsigned failures = 0;
    for (unsigned n = 1; n < 100; ++n) {
        // Each round has its own tracker and pool, so its allocation count starts afresh and the
        // unit in the fixture's pool is left alone. The pool's small block size makes the writer
        // ask for memory more often.
        mempool_tracker t;
        _essl_mempool_tracker_init(&t, tracker.alloc, tracker.free);
        mempool small;
        ASSERT_TRUE(_essl_mempool_init(&small, 256, &t));
        output_buffer buf;
        ASSERT_TRUE(_essl_output_buffer_init(&buf, &small));
        // Set after both inits, which must succeed. The limit is an absolute count, so the
        // allocations already made are added: after 2 of them, n = 1 fails the third.
        t.fail_on_allocation = t.allocations + n;
        memerr ok = _essl_serialize_translation_unit(&small, nullptr, &buf, tu, write_code, write_function,
                                                     SERIALIZER_LITTLE_ENDIAN);
        // Destroyed before the result is looked at, so failed rounds release their memory too.
        _essl_mempool_destroy(&small);
        if (ok) break;
        ++failures;
    }
    EXPECT_GT(failures, 0u);
    // 99 failures would mean that the loop ran out without one success.
    EXPECT_LT(failures, 99u);
}

}  // namespace
}  // namespace backend_test
