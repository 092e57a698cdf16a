// Compiled-shader container writer. Every block is its 4-character tag, a u32
// payload size patched once the payload is written, and the payload; every
// payload ends on a word boundary.
#include "backend/serializer.h"

#include <string.h>

#include "common/essl_list.h"

namespace essl {

namespace {

// Carries the arguments of one serialization call to the writers below. It lives on the stack of
// _essl_serialize_translation_unit, and the writers hand each other everything else as parameters
// or through the output buffer itself.
struct serializer_context {
    mempool *pool;
    error_context *err;
    output_buffer *buf;
    translation_unit *tu;
    target_descriptor *desc;
    // Emits the code of the main program into an already opened "DBIN" block, while func_writer
    // does the same for one proactive function at a time. Both must leave the buffer on a word
    // boundary, because end_block counts whole words.
    shader_binary_writer writer;
    shader_binary_func_writer func_writer;
};

// Hands back in size_pos the word index of the size field, which the caller keeps in a local and
// passes to end_block. Since that state sits with the caller, blocks can nest freely as long as an
// inner one is ended before its outer one. The buffer has to be word-aligned on entry, or the four
// tag bytes would not fill exactly one word.
memerr begin_block(serializer_context *ctx, const char *id, size_t *size_pos)
{
    assert(strlen(id) == 4);
    for (unsigned i = 0; i < 4; ++i) ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, (u32)(unsigned char)id[i]));
    *size_pos = _essl_output_buffer_get_word_position(ctx->buf);
    // The zero only reserves the word; end_block overwrites it.
    return _essl_output_buffer_append_int32(ctx->buf, 0);
}

void end_block(serializer_context *ctx, size_t size_pos)
{
    size_t now = _essl_output_buffer_get_word_position(ctx->buf);
    // The size leaves out the tag and the size word itself. With the tag in word 0, the size in
    // word 1 and one payload word, now is 3 and size_pos is 1, which gives (3 - 1 - 1) * 4 = 4
    // bytes.
    _essl_output_buffer_replace_bits(ctx->buf, size_pos, 0, 32, (u32)((now - size_pos - 1) * 4));
}

memerr write_u32_block(serializer_context *ctx, const char *id, u32 value)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, id, &p));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, value));
    end_block(ctx, p);
    return MEM_OK;
}

// The block size includes the padding, so the true length of the text can only be told from its
// terminating zero byte.
memerr write_string(serializer_context *ctx, string s)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "STRI", &p));
    for (int i = 0; i < s.len; ++i) ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, (u32)(unsigned char)s.ptr[i]));
    int n = s.len;
    // The body runs before the test so that at least one zero is written even when the length is
    // already a multiple of four. A length of 5 gets 3 zeros, a length of 4 gets 4, and an empty
    // string becomes one zero word.
    do {
        ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, 0));
        ++n;
    } while ((n & 3) != 0);
    end_block(ctx, p);
    return MEM_OK;
}

vora_essl_symbol_datatype_v0 datatype_of(const type_specifier *t)
{
    switch (t->basic_type) {
    case TYPE_FLOAT: return DATATYPE_V0_FLOAT;
    case TYPE_INT: return DATATYPE_V0_INT;
    case TYPE_BOOL: return DATATYPE_V0_BOOL;
    case TYPE_MATRIX_OF: return DATATYPE_V0_MATRIX;
    case TYPE_SAMPLER_2D:
    // 2D and 3D samplers share one code here; write_uniform keeps them apart by storing a vector
    // size of 2 or 3.
    case TYPE_SAMPLER_3D: return DATATYPE_V0_SAMPLER;
    case TYPE_SAMPLER_CUBE: return DATATYPE_V0_SAMPLER_CUBE;
    case TYPE_SAMPLER_2D_SHADOW: return DATATYPE_V0_SAMPLER_SHADOW;
    case TYPE_STRUCT: return DATATYPE_V0_STRUCT;
    case TYPE_SAMPLER_EXTERNAL: return DATATYPE_V0_SAMPLER_EXTERNAL;
    // An array reports the type of its elements, since its length is stored in a field of its own.
    case TYPE_ARRAY_OF: return datatype_of(t->child_type);
    default: assert(0 && "no container datatype for type"); return DATATYPE_V0_UNKNOWN;
    }
}

vora_essl_symbol_precision precision_of(const type_specifier *t, const qualifier_set *q)
{
    switch (q->precision) {
    case PREC_LOW: return PRECISION_LOW;
    case PREC_MEDIUM: return PRECISION_MEDIUM;
    case PREC_HIGH: return PRECISION_HIGH;
    default:
        // Only types for which precision has no numeric meaning here, such as bool, structs and
        // samplers, may arrive without one. They are recorded as medium.
        assert(t->basic_type != TYPE_INT && t->basic_type != TYPE_FLOAT && t->basic_type != TYPE_MATRIX_OF);
        (void)t;
        return PRECISION_MEDIUM;
    }
}

// Raises the recorded precision to at least 16 bits: 0 or 10 becomes 16, while 24 stays 24.
u32 bit_precision_of(const symbol *sym) { return sym->max_read_bit_precision < 16 ? 16u : sym->max_read_bit_precision; }

// Element type, array size and the vector type (a matrix's column) of a declared type.
struct record_shape {
    const type_specifier *element;
    const type_specifier *vector;
    // Zero means the declaration is not an array, which keeps it distinct from an array of length
    // 1.
    unsigned array_size;
    unsigned array_stride;
    unsigned vector_stride;
};

// Peels one array level, then one matrix level. For mat3 a[4] the element is mat3, the vector is
// its vec3 column and the array size is 4. Both strides come from the target for the given address
// space, and array_stride is filled in even when there is no array.
record_shape shape_of(const target_descriptor *desc, const type_specifier *t, address_space_kind as)
{
    record_shape s;
    if (t->basic_type == TYPE_ARRAY_OF) {
        s.array_size = (unsigned)t->u.array_size;
        s.element = t->child_type;
    } else {
        s.array_size = 0;
        s.element = t;
    }
    s.array_stride = desc->get_array_stride(desc, s.element, as);
    s.vector = s.element->basic_type == TYPE_MATRIX_OF ? s.element->child_type : s.element;
    s.vector_stride = desc->get_array_stride(desc, s.vector, as);
    return s;
}

// Writes the index block nested in each uniform record. For a struct member, adjustment is the
// member's offset, because the indices stored on the symbol belong to the whole variable.
memerr write_indices(serializer_context *ctx, const symbol *sym, int parent, int adjustment)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "VIDX", &p));
    ESSL_CHECK(write_u32_block(ctx, "ITDR", 0xFFFFFFFFu));
    int yuv = sym->opt.external_index;
    int grd = sym->opt.grad_index;
    // An index of -1 means there is none and must stay -1, so it is not shifted; the cast below
    // stores it as 0xFFFFFFFF. An index of 3 in a member at offset 2 becomes 5.
    if (parent != -1 && yuv != -1) yuv += adjustment;
    if (parent != -1 && grd != -1) grd += adjustment;
    ESSL_CHECK(write_u32_block(ctx, "IYUV", (u32)yuv));
    ESSL_CHECK(write_u32_block(ctx, "IGRD", (u32)grd));
    end_block(ctx, p);
    return MEM_OK;
}

// Stores the number of scalars followed by one word for each, so a vec3 takes 16 bytes of payload.
memerr write_initializer(serializer_context *ctx, node *value)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "VINI", &p));
    unsigned n = _essl_get_type_size(value->hdr.type);
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, n));
    for (unsigned i = 0; i < n; ++i) {
        // Every scalar goes through the target's conversion and is stored as float bits, whatever
        // the declared type is. The memcpy moves the bit pattern without a numeric conversion: 1.0
        // is written as 0x3F800000.
        float f = ctx->desc->scalar_to_float(value->expr.u.value[i]);
        u32 bits;
        memcpy(&bits, &f, sizeof bits);
        ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, bits));
    }
    end_block(ctx, p);
    return MEM_OK;
}

// Running totals shared by all the recursive write_uniform calls of one table. n_records also
// counts struct members and doubles as the index of the next record, while extent is the highest
// end address seen among top-level uniforms.
struct uniform_table_state {
    unsigned n_records;
    unsigned extent;
};

// Writes one record and, for a struct, one for each member after it, depth first. The members
// follow their parent's block as siblings and point back to it by record index. For struct { float
// a; vec3 b; } as the first uniform, the struct is record 0, and a and b are records 1 and 2 with
// parent 0. For a member, address is its offset in the struct, and sym remains the enclosing
// variable.
memerr write_uniform(serializer_context *ctx, uniform_table_state *st, symbol *sym, string name,
                     const type_specifier *type, const qualifier_set *qual, int address, int parent)
{
    address_space_kind as = (address_space_kind)sym->address_space;
    record_shape s = shape_of(ctx->desc, type, as);
    vora_essl_symbol_datatype_v0 datatype = datatype_of(s.element);
    unsigned vec_size;
    switch (s.vector->basic_type) {
    case TYPE_SAMPLER_2D:
    case TYPE_SAMPLER_2D_SHADOW: vec_size = 2; break;
    case TYPE_SAMPLER_3D:
    case TYPE_SAMPLER_CUBE: vec_size = 3; break;
    // A placeholder, replaced by the member count once the members have been written.
    case TYPE_STRUCT: vec_size = 1; break;
    default: vec_size = s.vector->u.basic.vec_size; break;
    }
    vora_essl_symbol_precision precision = precision_of(s.vector, qual);
    // Holds because write_uniform_table skips symbols at address -1 and the member loop stops at
    // an offset of -1.
    assert(address >= 0);

    output_buffer *b = ctx->buf;
    size_t p;
    ESSL_CHECK(begin_block(ctx, "VUNI", &p));
    ESSL_CHECK(write_string(ctx, name));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, 2));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, datatype));
    // Remembers the word that holds the two bytes just written and the vector size after them. The
    // bytes occupy bits 0 to 15, so the vector size is in bits 16 to 31, which is where the struct
    // case patches it.
    size_t vec_size_word = _essl_output_buffer_get_word_position(b);
    ESSL_CHECK(_essl_output_buffer_append_int16(b, vec_size));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, s.vector_stride));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, s.array_size));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, s.array_stride));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, bit_precision_of(sym)));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, precision));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, sym->is_invariant));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, 0));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, 0));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, (u32)address));
    // A top-level uniform has parent -1, which the mask turns into 0xFFFF. With this field the
    // fixed part comes to 20 bytes, so the nested blocks that follow start on a word boundary.
    ESSL_CHECK(_essl_output_buffer_append_int16(b, (u32)parent & 0xFFFFu));
    ESSL_CHECK(write_indices(ctx, sym, parent, address));
    // The body is the initial value of the whole variable, so it is attached to the top-level
    // record and not repeated for members.
    if (parent == -1 && sym->body != nullptr && sym->body->hdr.kind == EXPR_KIND_CONSTANT) {
        ESSL_CHECK(write_initializer(ctx, sym->body));
    }
    end_block(ctx, p);

    // Member addresses are relative to their struct, so they cannot be compared with extent; the
    // size of the whole type already covers them. A uniform at address 8 with size 4 raises extent
    // to 12.
    if (parent == -1) {
        unsigned end = (unsigned)address + ctx->desc->get_type_size(ctx->desc, type, as);
        if (end > st->extent) st->extent = end;
    }
    // The index is taken before the recursion, both because the members need it as their parent
    // and because they advance the same counter.
    int index = (int)st->n_records++;
    if (datatype == DATATYPE_V0_STRUCT) {
        unsigned n_members = 0;
        // For an array of structs the members are written once, with offsets inside a single
        // element; the stride in the parent record leads to the others.
        for (single_declarator *m = s.element->members; m != nullptr; m = m->next) {
            int offset = ctx->desc->get_type_member_offset(ctx->desc, m, as);
            if (offset == -1) return MEM_ERROR;
            ESSL_CHECK(write_uniform(ctx, st, sym, m->name, m->type, &m->qualifier, offset, index));
            ++n_members;
        }
        // The block is already closed, but this changes bits in place and leaves its size as it
        // was.
        _essl_output_buffer_replace_bits(b, vec_size_word, 16, 16, n_members);
    }
    return MEM_OK;
}

memerr write_uniform_table(serializer_context *ctx)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "SUNI", &p));
    size_t count_pos = _essl_output_buffer_get_word_position(ctx->buf);
    // Two words are reserved here, for the record count and the extent, since neither is known
    // until the list has been walked.
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, 0));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, 0));
    uniform_table_state st = {0, 0};
    for (symbol_list *l = ctx->tu->uniforms; l != nullptr; l = l->next) {
        symbol *sym = l->sym;
        // A uniform without an address gets no record and is not counted.
        if (sym->address == -1) continue;
        ESSL_CHECK(write_uniform(ctx, &st, sym, sym->name, sym->type, &sym->qualifier, sym->address, -1));
    }
    _essl_output_buffer_replace_bits(ctx->buf, count_pos, 0, 32, st.n_records);
    // Rounds the extent up to a multiple of four: 13 becomes 16, and 12 stays 12.
    _essl_output_buffer_replace_bits(ctx->buf, count_pos + 1, 0, 32, (st.extent + 3u) & ~3u);
    end_block(ctx, p);
    return MEM_OK;
}

// The fields "VATT" and "VVAR" share, up to the zero byte after the invariant flag.
memerr write_io_head(serializer_context *ctx, symbol *sym)
{
    output_buffer *b = ctx->buf;
    record_shape s = shape_of(ctx->desc, sym->type, (address_space_kind)sym->address_space);
    ESSL_CHECK(write_string(ctx, sym->name));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, 2));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, datatype_of(s.element)));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, _essl_get_type_vec_size(s.vector)));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, s.vector_stride));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, s.array_size));
    ESSL_CHECK(_essl_output_buffer_append_int16(b, s.array_stride));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, bit_precision_of(sym)));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, precision_of(sym->type, &sym->qualifier)));
    ESSL_CHECK(_essl_output_buffer_append_int8(b, sym->is_invariant));
    // The fields after the name come to 14 bytes, so the caller has to finish the word. "VATT"
    // adds one 16-bit value for 16 bytes, and "VVAR" adds three for 20.
    ESSL_CHECK(_essl_output_buffer_append_int8(b, 0));
    return MEM_OK;
}

memerr write_attribute_table(serializer_context *ctx)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "SATT", &p));
    size_t count_pos = _essl_output_buffer_get_word_position(ctx->buf);
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, 0));
    unsigned n = 0;
    for (symbol_list *l = ctx->tu->vertex_attributes; l != nullptr; l = l->next) {
        symbol *sym = l->sym;
        if (sym->address == -1) continue;
        assert(sym->address >= 0);
        size_t q;
        ESSL_CHECK(begin_block(ctx, "VATT", &q));
        ESSL_CHECK(write_io_head(ctx, sym));
        ESSL_CHECK(_essl_output_buffer_append_int16(ctx->buf, (u32)sym->address));
        end_block(ctx, q);
        ++n;
    }
    // The count covers the records written, not the length of the list, because attributes without
    // an address were skipped.
    _essl_output_buffer_replace_bits(ctx->buf, count_pos, 0, 32, n);
    end_block(ctx, p);
    return MEM_OK;
}

memerr write_varying_table(serializer_context *ctx)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "SVAR", &p));
    size_t count_pos = _essl_output_buffer_get_word_position(ctx->buf);
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, 0));
    unsigned n = 0;
    // The fragment list is used only when there are no vertex varyings.
    symbol_list *list = ctx->tu->vertex_varyings != nullptr ? ctx->tu->vertex_varyings : ctx->tu->fragment_varyings;
    for (symbol_list *l = list; l != nullptr; l = l->next) {
        symbol *sym = l->sym;
        // A varying in vertex varying space is kept even without an address, unlike uniforms and
        // attributes. Its address is then stored as 0xFFFF by the mask below.
        if (sym->address == -1 && sym->address_space != ADDRESS_SPACE_VERTEX_VARYING) continue;
        assert(sym->address >= 0 || sym->address == -1);
        size_t q;
        ESSL_CHECK(begin_block(ctx, "VVAR", &q));
        ESSL_CHECK(write_io_head(ctx, sym));
        ESSL_CHECK(_essl_output_buffer_append_int16(ctx->buf, 0));
        ESSL_CHECK(_essl_output_buffer_append_int16(ctx->buf, (u32)sym->address & 0xFFFFu));
        ESSL_CHECK(_essl_output_buffer_append_int16(ctx->buf, 0xFFFFu));
        end_block(ctx, q);
        ++n;
    }
    _essl_output_buffer_replace_bits(ctx->buf, count_pos, 0, 32, n);
    end_block(ctx, p);
    return MEM_OK;
}

// Each block appears only if the target asks for it, so a unit may have none of them. They are
// written one after another, which is why they can share p.
memerr write_option_blocks(serializer_context *ctx)
{
    serializer_options opts = ctx->desc->serializer_opts;
    translation_unit *tu = ctx->tu;
    output_buffer *b = ctx->buf;
    size_t p;
    if (opts & SERIALIZER_OPT_WRITE_STACK_USAGE) {
        ESSL_CHECK(begin_block(ctx, "FSTA", &p));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, tu->stack_flags.stack_size));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, tu->stack_flags.initial_stack_pointer));
        end_block(ctx, p);
    }
    // A start address of -1 means the addresses were never set, and the block is then left out
    // even when the option is on.
    if ((opts & SERIALIZER_OPT_WRITE_PROGRAM_ADDRESSES) && tu->program_address.program_start_address != -1) {
        ESSL_CHECK(begin_block(ctx, "FINS", &p));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, (u32)tu->program_address.program_start_address));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, (u32)tu->program_address.one_past_program_end_address));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, (u32)tu->program_address.one_past_last_input_read_address));
        end_block(ctx, p);
    }
    // The two 16-bit counts fill one word, so no padding is needed.
    if (opts & SERIALIZER_OPT_WRITE_REGISTER_USAGE) {
        ESSL_CHECK(begin_block(ctx, "REGU", &p));
        ESSL_CHECK(_essl_output_buffer_append_int16(b, tu->reg_usage.n_work_registers));
        ESSL_CHECK(_essl_output_buffer_append_int16(b, tu->reg_usage.n_uniform_registers));
        end_block(ctx, p);
    }
    return MEM_OK;
}

memerr write_code(serializer_context *ctx)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "DBIN", &p));
    ESSL_CHECK(ctx->writer(ctx->err, ctx->buf, ctx->tu));
    end_block(ctx, p);
    return MEM_OK;
}

// Writes the function count, the uniform init address twice, and then a "DBIN" block for each
// proactive function. On a vertex target each of those is followed directly by a "VPRO" block with
// that function's end address, so the pairing relies on order alone.
memerr write_pro_shader_binary(serializer_context *ctx)
{
    translation_unit *tu = ctx->tu;
    unsigned num = LIST_LENGTH(tu->proactive_funcs);
    u32 init_addr = tu->proactive_uniform_init_addr;
    // write_shader calls this only when the list is not empty.
    assert(num > 0);
    // For targets other than vertex shaders the address must be a nonzero power of two. The
    // expression isolates the lowest set bit and compares it with the whole value: 8 gives 8 and
    // passes, while 12 gives 4 and fails.
    assert(tu->desc->kind == TARGET_VERTEX_SHADER ||
           ((init_addr != 0) && (init_addr & ((~init_addr) + 1)) == init_addr));
    size_t p;
    ESSL_CHECK(begin_block(ctx, "DPRO", &p));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, num));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, init_addr));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, init_addr));
    for (symbol_list *l = tu->proactive_funcs; l != nullptr; l = l->next) {
        size_t q;
        ESSL_CHECK(begin_block(ctx, "DBIN", &q));
        ESSL_CHECK(ctx->func_writer(ctx->err, ctx->buf, tu, l->sym));
        end_block(ctx, q);
        if (tu->desc->kind == TARGET_VERTEX_SHADER) {
            ESSL_CHECK(write_u32_block(ctx, "VPRO", (u32)l->sym->opt.pilot.one_past_program_end_address));
        }
    }
    end_block(ctx, p);
    return MEM_OK;
}

u32 cpu_vec_size(const type_specifier *t)
{
    // Matrix sizes use codes counted up from EXPR_MAT_SIZE_2, so three columns give that code plus
    // 1. This relies on the codes being consecutive and on at least two columns.
    if (t->basic_type == TYPE_MATRIX_OF) return EXPR_MAT_SIZE_2 + (t->u.matrix_n_columns - 2u);
    return t->u.basic.vec_size;
}

// Builds the swizzle that leaves components in place, with two bits for each: n = 4 gives 0xE4, n
// = 3 gives 0x24 and n = 1 gives 0. The cap at four keeps the result within the byte that
// write_expr_act stores.
u32 identity_mask(unsigned n)
{
    u32 mask = 0;
    for (unsigned i = 0; i < n && i < 4; ++i) mask |= i << (2 * i);
    return mask;
}

u32 identity_mask_of(const type_specifier *t)
{
    return identity_mask(t->basic_type == TYPE_MATRIX_OF ? t->u.matrix_n_columns : t->u.basic.vec_size);
}

// An operator step of the CPU-side program. Its operands are not named; n_operands says how many
// of the preceding results it takes.
memerr write_expr_act(serializer_context *ctx, u32 kind, u32 size, u32 n_operands, u32 mask)
{
    size_t p, q;
    ESSL_CHECK(begin_block(ctx, "VACT", &p));
    ESSL_CHECK(begin_block(ctx, "EXPR", &q));
    ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, kind));
    ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, size));
    ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, n_operands));
    ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, mask));
    end_block(ctx, q);
    end_block(ctx, p);
    return MEM_OK;
}

// An operand step. Either address or value is meaningful, and callers fill the other with
// 0xFFFFFFFF: symbols pass an address, constants pass a value.
memerr write_operand_act(serializer_context *ctx, u32 kind, u32 datatype, u32 address, u32 value)
{
    size_t p, q;
    ESSL_CHECK(begin_block(ctx, "VACT", &p));
    ESSL_CHECK(begin_block(ctx, "OPND", &q));
    ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, kind));
    ESSL_CHECK(_essl_output_buffer_append_int8(ctx->buf, datatype));
    ESSL_CHECK(_essl_output_buffer_append_int16(ctx->buf, 0));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, address));
    ESSL_CHECK(_essl_output_buffer_append_int32(ctx->buf, value));
    end_block(ctx, q);
    end_block(ctx, p);
    return MEM_OK;
}

memerr write_symbol_operand(serializer_context *ctx, const symbol *sym)
{
    u32 kind;
    switch (sym->address_space) {
    case ADDRESS_SPACE_UNIFORM: kind = OPND_VUNI; break;
    case ADDRESS_SPACE_ATTRIBUTE: kind = OPND_VATT; break;
    case ADDRESS_SPACE_VERTEX_VARYING:
    case ADDRESS_SPACE_FRAGMENT_VARYING: kind = OPND_VVAR; break;
    // Still fails with MEM_ERROR when assertions are compiled out.
    default: assert(0 && "CPU-side operand outside uniform, attribute and varying memory"); return MEM_ERROR;
    }
    return write_operand_act(ctx, kind, datatype_of(sym->type), (u32)sym->address, 0xFFFFFFFFu);
}

// Emits the expression tree in postfix order, children from left to right before their operator.
// For u * v + a the steps are u, v, multiply, a, add, so a reader can evaluate them with a stack.
memerr write_cpu_node(serializer_context *ctx, node *n)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child == nullptr) return MEM_ERROR;
        ESSL_CHECK(write_cpu_node(ctx, child));
    }
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return write_symbol_operand(ctx, n->expr.u.sym);
    if (n->hdr.kind == EXPR_KIND_CONSTANT) {
        // The operand step has room for one value word, so only scalar constants fit.
        assert(n->hdr.type->basic_type != TYPE_MATRIX_OF && n->hdr.type->u.basic.vec_size == 1);
        u32 raw;
        // Copies the first four bytes of the stored value as they are, without the scalar_to_float
        // conversion that write_initializer applies.
        memcpy(&raw, &n->expr.u.value[0], sizeof raw);
        return write_operand_act(ctx, OPND_CONST, datatype_of(n->hdr.type), 0xFFFFFFFFu, raw);
    }
    // This start value is never written as such: each path that reaches the end sets kind again,
    // and the others return an error.
    u32 kind = EXPR_ADD;
    u32 mask = identity_mask_of(n->hdr.type);
    if (n->hdr.kind == EXPR_KIND_BINARY) {
        switch (n->expr.operation) {
        case EXPR_OP_ADD: kind = EXPR_ADD; break;
        case EXPR_OP_SUB: kind = EXPR_SUB; break;
        case EXPR_OP_MUL: kind = EXPR_MUL; break;
        case EXPR_OP_DIV: kind = EXPR_DIV; break;
        default: assert(0 && "operation not computed on the CPU"); return MEM_ERROR;
        }
    } else if (n->hdr.kind == EXPR_KIND_BUILTIN_CONSTRUCTOR) {
        kind = EXPR_CONSTR;
    } else if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE) {
        kind = EXPR_SWIZZLE;
        mask = 0;
        unsigned size = n->hdr.type->u.basic.vec_size;
        // Packs the source component of each result component into two bits. A .zy swizzle gives 2
        // | (1 << 2) = 6. A negative index leaves its bits at zero, which reads the same as
        // component 0.
        for (unsigned i = 0; i < 4 && i < size; ++i) {
            int idx = n->expr.u.swizzle.indices[i];
            if (idx >= 0) mask |= (u32)idx << (2 * i);
        }
    } else {
        assert(0 && "operation not computed on the CPU");
        return MEM_ERROR;
    }
    // The size is that of the result, not of the operands.
    return write_expr_act(ctx, kind, cpu_vec_size(n->hdr.type), n->hdr.n_children, mask);
}

// Each symbol becomes a postfix assignment: the destination operand, the steps of its body, then
// an assign taking those two results. Unlike the tables above, the block has no count, so its end
// is known only from its size.
memerr write_cpu_attributes(serializer_context *ctx)
{
    size_t p;
    ESSL_CHECK(begin_block(ctx, "VSOP", &p));
    for (symbol_list *l = ctx->tu->cpu_processed; l != nullptr; l = l->next) {
        symbol *sym = l->sym;
        // Without a body there is nothing to compute, and no step is written for the symbol.
        if (sym->body == nullptr) continue;
        ESSL_CHECK(write_symbol_operand(ctx, sym));
        ESSL_CHECK(write_cpu_node(ctx, sym->body));
        ESSL_CHECK(write_expr_act(ctx, EXPR_ASSIGN, cpu_vec_size(sym->type), 2, identity_mask_of(sym->type)));
    }
    end_block(ctx, p);
    return MEM_OK;
}

// Fixes the order of the blocks for each kind of shader. Attributes and CPU-side steps are written
// only for vertex shaders, discard and buffer usage only for fragment shaders.
memerr write_shader(serializer_context *ctx)
{
    translation_unit *tu = ctx->tu;
    output_buffer *b = ctx->buf;
    size_t p;
    if (ctx->desc->kind == TARGET_VERTEX_SHADER) {
        ESSL_CHECK(begin_block(ctx, "CVER", &p));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, ctx->desc->core));
        ESSL_CHECK(write_option_blocks(ctx));
        ESSL_CHECK(write_uniform_table(ctx));
        ESSL_CHECK(write_attribute_table(ctx));
        ESSL_CHECK(write_varying_table(ctx));
        ESSL_CHECK(write_code(ctx));
        // The proactive and CPU-side blocks are left out altogether when their lists are empty,
        // whereas the tables are written even with a count of zero.
        if (tu->proactive_funcs != nullptr) ESSL_CHECK(write_pro_shader_binary(ctx));
        if (tu->cpu_processed != nullptr) ESSL_CHECK(write_cpu_attributes(ctx));
    } else {
        assert(ctx->desc->kind == TARGET_FRAGMENT_SHADER);
        ESSL_CHECK(begin_block(ctx, "CFRA", &p));
        ESSL_CHECK(_essl_output_buffer_append_int32(b, ctx->desc->core));
        ESSL_CHECK(write_option_blocks(ctx));
        ESSL_CHECK(write_u32_block(ctx, "FDIS", tu->discard_used ? 1u : 0u));
        size_t q;
        ESSL_CHECK(begin_block(ctx, "FBUU", &q));
        const buffer_usage_flags &u = tu->buffer_usage;
        ESSL_CHECK(_essl_output_buffer_append_int8(b, u.color_read ? 1u : 0u));
        ESSL_CHECK(_essl_output_buffer_append_int8(b, u.color_write ? 1u : 0u));
        ESSL_CHECK(_essl_output_buffer_append_int8(b, u.depth_read ? 1u : 0u));
        ESSL_CHECK(_essl_output_buffer_append_int8(b, u.depth_write ? 1u : 0u));
        ESSL_CHECK(_essl_output_buffer_append_int8(b, u.stencil_read ? 1u : 0u));
        ESSL_CHECK(_essl_output_buffer_append_int8(b, u.stencil_write ? 1u : 0u));
        // Fills the six flag bytes up to two whole words.
        ESSL_CHECK(_essl_output_buffer_append_int16(b, 0));
        end_block(ctx, q);
        ESSL_CHECK(write_uniform_table(ctx));
        ESSL_CHECK(write_varying_table(ctx));
        ESSL_CHECK(write_code(ctx));
        if (tu->proactive_funcs != nullptr) ESSL_CHECK(write_pro_shader_binary(ctx));
    }
    end_block(ctx, p);
    return MEM_OK;
}

}  // namespace

// Wraps the whole shader in the outermost "QBC1" block. The result is in buf, and a failure on the
// way returns before the byte order is changed.
memerr _essl_serialize_translation_unit(mempool *pool, error_context *e_ctx, output_buffer *buf, translation_unit *tu,
                                        shader_binary_writer writer, shader_binary_func_writer func_writer,
                                        serializer_endianness endianness)
{
    serializer_context ctx;
    ctx.pool = pool;
    ctx.err = e_ctx;
    ctx.buf = buf;
    ctx.tu = tu;
    ctx.desc = tu->desc;
    ctx.writer = writer;
    ctx.func_writer = func_writer;
    size_t p;
    ESSL_CHECK(begin_block(&ctx, "QBC1", &p));
    ESSL_CHECK(write_shader(&ctx));
    end_block(&ctx, p);
    // Has to come last, since sizes and counts are patched into words in native order. For any
    // other endianness value the words stay native.
    if (endianness == SERIALIZER_LITTLE_ENDIAN) _essl_output_buffer_native_to_le_byteswap(buf);
    return MEM_OK;
}

}  // namespace essl
