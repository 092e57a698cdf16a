// Uniform tables: reading both stages' uniform symbols, building their trees,
// checking and merging them, writing initial values and caching samplers.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "essl/essl_symbol_names.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

/* Register file limits, in cells. */
constexpr u32 kVertexUniformRegisters = 304;
constexpr u32 kVertexUniformCells = kVertexUniformRegisters * 4;
// The fragment bound is exclusive and the vertex bound inclusive: read_stage_header refuses a
// fragment table of exactly 0x8000 cells, but accepts a vertex table of exactly 1216.
constexpr u32 kFragmentUniformCells = 0x8000;
constexpr u32 kMaxSamplers = 1024;

/* The smallest "VUNI" block: header, a name block and the fixed fields. */
constexpr u32 kMinUniformBlock = 8 + 9 + 20;

// Error texts that differ only by stage, so the same reading code serves both. register_overflow
// is a format string: it takes the symbol name, then two ints, and both stages' texts must keep
// those conversions in that order.
struct stage_messages {
    const char *corrupt_header;
    const char *corrupt_stream;
    const char *version_mismatch;
    const char *too_many_declared;
    const char *register_overflow;
    const char *count_mismatch;
    const char *bad_dependencies;
    const char *invalid_values;
};

// Initialised by position, so the strings must follow the field order of stage_messages. The
// fragment table below has the same constraint.
const stage_messages kVertexMessages = {
    "Vertex shader uniform data are corrupt.",
    "Vertex shader is invalid; corrupt SUNI datastream detected",
    "Vertex shader corrupt, unannounced version mismatch between compiler and linker?",
    "Vertex shader corrupt; mismatch between declared and detected uniforms",
    "Vertex shader corrupt. Shader uniform '%s' uses register %i, but there are only %i registers declared in the "
    "shader.",
    "Vertex shader corrupt, mismatch between expected and found uniforms",
    "Invalid uniform structure dependencies detected in vertex shader",
    "Corrupt vertex shader; Invalid uniform values",
};

const stage_messages kFragmentMessages = {
    "Fragment shader uniform data are corrupt.",
    "Fragment shader is invalid; corrupt SUNI datastream detected",
    "Fragment shader corrupt, unannounced version mismatch between compiler and linker?",
    "Fragment shader corrupt; mistmatch between declared and detected uniforms",
    "Fragment shader corrupt. Shader uniform '%s' uses register %i, but there are only %i registers declared in the "
    "shader.",
    "Fragment shader corrupt, mismatch between expected and found uniforms",
    "Invalid uniform structure dependencies detected in fragment shader",
    "Corrupt fragment shader; Invalid uniform values",
};

/* Everything read from one stage's "SUNI" block before the trees are built. */
struct flat_table {
    // Owned by this table until recursively_build_uniform_tree moves a symbol into a tree and sets
    // its slot to null.
    bs_symbol **symbols;
    // Parallel to symbols: the table index of the enclosing structure, or -1 for a top-level
    // uniform.
    s32 *parents;
    // The count announced by the header. read_stage_symbols requires exactly this many "VUNI"
    // blocks, no more and no fewer.
    u32 declared;
    u32 capacity; /* slots: the declared count, at most the records the payload holds */
    // Slots filled so far, and also the index where the next symbol goes.
    u32 loaded;
};

// Frees the symbols that no tree has taken, then both arrays. It also runs after a partly failed
// allocation, hence the test on symbols before the loop.
void flat_table_release(flat_table *flat)
{
    if (flat->symbols != nullptr) {
        for (u32 i = 0; i < flat->capacity; i++) {
            bs_symbol_free(flat->symbols[i]);
        }
    }
    bs_free(flat->symbols);
    bs_free(flat->parents);
    flat->symbols = nullptr;
    flat->parents = nullptr;
}

// Reads a "VINI" block, a u32 count followed by that many floats, and spreads the tightly packed
// values over the stage's cells using the symbol's strides. The count must match the symbol's
// shape exactly. Each failure path still moves the stream past the values.
vora_err_code read_uniform_initializer(bs_stream *block, bs_symbol *symbol, float *array, u32 cellcount)
{
    const u32 payload = bs_read_or_skip_header(block, VINI);
    if (payload < 4) {
        block->position = block->size;
        return VORA_ERR_FUNCTION_FAILED;
    }
    const u32 n = load_u32_value(block);
    // The product is taken in 64 bits, because a count such as 0x40000001 times 4 would wrap to 4
    // in 32 bits and pass. Once this check holds, n * 4 fits a u32 for the skips below.
    if (static_cast<u64>(n) * 4 > payload - 4) {
        block->position = block->size;
        return VORA_ERR_FUNCTION_FAILED;
    }
    // A structure has no values of its own, and the shape computed below comes from type.primary,
    // which describes non-structure symbols.
    if (is_struct(symbol)) {
        bs_stream_skip(block, n * 4);
        return VORA_ERR_FUNCTION_FAILED;
    }
    const u32 vector_size = symbol->type.primary.vector_size;
    const bool matrix = symbol->datatype == DATATYPE_MATRIX;
    const u32 columns = matrix ? vector_size : 1;
    // Matrices are square here, so an array of two 4x4 matrices needs 2 * 4 * 4 = 32 values. Any
    // other count is refused, so the loops below consume exactly n floats.
    const u64 expected = static_cast<u64>(max1(symbol->array_size)) * vector_size * columns;
    if (expected != n) {
        bs_stream_skip(block, n * 4);
        return VORA_ERR_FUNCTION_FAILED;
    }
    /* A symbol the stage does not use has no cells to initialise. */
    const s32 location = symbol->location.vertex;
    // The vertex field serves both stages, since the caller stores the same location in both
    // fields before the initializer is read.
    if (location < 0 || array == nullptr) {
        bs_stream_skip(block, n * 4);
        return VORA_ERR_NO_ERROR;
    }
    for (u32 i = 0; i < max1(symbol->array_size); i++) {
        for (u32 j = 0; j < columns; j++) {
            for (u32 k = 0; k < vector_size; k++) {
                const float value = load_float_value(block);
                // With location 8, element stride 16 and vector stride 4, component 3 of column 2
                // in element 1 goes to cell 8 + 16 + 8 + 3 = 35. The sum is 64 bits wide so large
                // strides cannot wrap it back into the table.
                const u64 target = static_cast<u64>(location) +
                                   static_cast<u64>(i) * symbol->array_element_stride.vertex +
                                   static_cast<u64>(j) * symbol->type.primary.vector_stride.vertex + k;
                // This test is needed here because read_stage_symbols compares the symbol's extent
                // with the table only after the whole record, initial values included, has been
                // read. The float is consumed even when it is not stored.
                if (target < cellcount) {
                    array[target] = value;
                }
            }
        }
    }
    return VORA_ERR_NO_ERROR;
}

/* Reads the nested index form: "ITDR", "IYUV" and "IGRD", one u32 each. */
void read_nested_indexes(bs_stream *block, bs_symbol *symbol)
{
    const u32 payload = bs_read_or_skip_header(block, VIDX);
    // A second stream over the payload keeps the three nested reads inside this block.
    bs_stream inner;
    bs_stream_init(&inner, bs_stream_head(block), payload);
    const blocktype tags[3] = {ITDR, IYUV, IGRD};
    // The values are collected first and copied to the symbol at the end, so a missing or wrongly
    // sized nested block leaves all three of its indexes as they were.
    u32 values[3] = {0, 0, 0};
    for (u32 i = 0; i < 3; i++) {
        if (bs_read_or_skip_header(&inner, tags[i]) != 4) {
            return;
        }
        values[i] = load_u32_value(&inner);
    }
    symbol->extra.uniform.td_index = values[0];
    symbol->extra.uniform.external_index = values[1];
    symbol->extra.uniform.grad_index = values[2];
}

// Builds one symbol from a "VUNI" block: head, fixed fields, location and parent, then optional
// sub-blocks. The caller owns *out on success. On failure *out is null, *parent_index is not
// written and the symbol has been freed. Initial values go straight into array, so the stage's
// cells must be allocated beforehand.
vora_err_code read_and_allocate_uniform_variable(bs_stream *block, bool read_vidx, float *array, u32 cellcount,
                                                 bs_symbol **out, s32 *parent_index)
{
    *out = nullptr;
    bs_symbol *symbol = nullptr;
    // The 20 is the size of the fixed fields that kMinUniformBlock also counts. If the record
    // layout changes, both places have to change together.
    const vora_err_code err = bs_read_symbol_record_head(block, VUNI, 20, &symbol);
    if (err != VORA_ERR_NO_ERROR) {
        block->position = block->size;
        return err;
    }
    bs_read_symbol_record_fields(block, symbol);
    bs_stream_skip(block, 3);
    const s16 location = load_s16_value(block);
    const s16 parent = load_s16_value(block);
    // Both stages get the location for now, because the code below reads the vertex fields
    // whichever stage is loading. read_stage_symbols later sets the other stage's location to -1.
    symbol->location.vertex = symbol->location.fragment = location;
    bs_update_symbol_block_size(symbol);
    // A top-level, non-array float, int or bool is packed to its own width: a three-component
    // vector gets stride 3, whatever stride the record gave. The block size is then updated again
    // because the strides changed, and this must happen before a "VINI" block uses them.
    if (parent == -1 && symbol->array_size == 0 &&
        (symbol->datatype == DATATYPE_FLOAT || symbol->datatype == DATATYPE_INT ||
         symbol->datatype == DATATYPE_BOOL)) {
        const u16 vector_size = symbol->type.primary.vector_size;
        symbol->type.primary.vector_stride.vertex = symbol->type.primary.vector_stride.fragment = vector_size;
        symbol->array_element_stride.vertex = symbol->array_element_stride.fragment = vector_size;
        bs_update_symbol_block_size(symbol);
    }
    // A location of -1 marks a uniform the stage does not use. Anything lower has no meaning and
    // rejects the record.
    if (location < -1) {
        bs_symbol_free(symbol);
        block->position = block->size;
        return VORA_ERR_FUNCTION_FAILED;
    }
    // The rest of the record is a run of optional sub-blocks, each read through its own bounded
    // stream. A tag not handled here is passed over without an error.
    while (bs_stream_bytes_remaining(block) > 0) {
        bs_stream inner;
        if (bs_create_subblock_stream(block, &inner) != VORA_ERR_NO_ERROR) {
            bs_symbol_free(symbol);
            return VORA_ERR_FUNCTION_FAILED;
        }
        const blocktype tag = bs_peek_header_name(&inner);
        // Initial values are accepted for top-level uniforms only. A structure member that carries
        // a "VINI" block makes the whole record invalid.
        if (tag == NO_BLOCK || (tag == VINI && parent != -1)) {
            bs_symbol_free(symbol);
            block->position = block->size;
            return VORA_ERR_FUNCTION_FAILED;
        }
        if (tag == VINI) {
            if (read_uniform_initializer(&inner, symbol, array, cellcount) != VORA_ERR_NO_ERROR) {
                bs_symbol_free(symbol);
                block->position = block->size;
                return VORA_ERR_FUNCTION_FAILED;
            }
        } else if (tag == VIDX && read_vidx) {
            // The size tells two layouts apart: 12 bytes are three plain u32 values, and 36 bytes
            // are three nested blocks of an 8-byte header plus a 4-byte value. Any other size is
            // ignored and the symbol keeps the indexes it has.
            const u32 payload = inner.size - 8;
            if (payload == 12) {
                bs_read_or_skip_header(&inner, VIDX);
                symbol->extra.uniform.td_index = load_u32_value(&inner);
                symbol->extra.uniform.external_index = load_u32_value(&inner);
                symbol->extra.uniform.grad_index = load_u32_value(&inner);
            } else if (payload == 36) {
                read_nested_indexes(&inner, symbol);
            }
        }
    }
    *parent_index = parent;
    *out = symbol;
    return VORA_ERR_NO_ERROR;
}

/* Reads the "SUNI" header of one stage: symbol count and cell count, and
 * the slots the symbols need (bs_table_room). */
vora_err_code read_stage_header(bs_log *log, bs_stream *stream, bool fragment, u32 *declared, u32 *cells,
                                u32 *capacity)
{
    *declared = 0;
    *cells = 0;
    *capacity = 0;
    // An empty stream means a stage without a uniform block. It succeeds with all three outputs at
    // zero, and the caller then allocates no cells for that stage.
    if (bs_stream_bytes_remaining(stream) == 0) {
        return VORA_ERR_NO_ERROR;
    }
    const stage_messages &msg = fragment ? kFragmentMessages : kVertexMessages;
    const u32 payload = bs_read_or_skip_header(stream, SUNI);
    // The symbol count and the cell count take 8 bytes together, so a shorter payload cannot hold
    // both.
    if (payload <= 7) {
        return fail(log, msg.corrupt_header);
    }
    *declared = load_u32_value(stream);
    *cells = load_u32_value(stream);
    // The limits are checked here, before the caller allocates the cell array from this count.
    if (fragment) {
        if (*cells >= kFragmentUniformCells) {
            return bs_set_error_formatted(log, "L0001", 0,
                                          "Fragment shader corrupt. Uniform table is sized %i, must be no larger "
                                          "than %i.",
                                          static_cast<int>(*cells), static_cast<int>(kFragmentUniformCells));
        }
    } else if (*cells > kVertexUniformCells) {
        /* The compiler may fill all 304 registers (1216 cells); only more
         * than the register file holds is refused. */
        return bs_set_error_formatted(log, "L0001", 0,
                                      "Too many uniforms used in vertex shader. Used %i uniform registers, but HW "
                                      "limit is %i",
                                      static_cast<int>(*cells), static_cast<int>(kVertexUniformRegisters));
    }
    *capacity = bs_table_room(*declared, payload - 8, kMinUniformBlock);
    return VORA_ERR_NO_ERROR;
}

// Fills the flat table from the stage's "VUNI" blocks and writes their initial values into
// uniforms->array. On failure the symbols loaded so far stay in flat, and the caller's
// flat_table_release frees them.
vora_err_code read_stage_symbols(bs_log *log, bs_stream *stream, bool fragment, flat_table *flat,
                                 bs_uniform_set *uniforms)
{
    const stage_messages &msg = fragment ? kFragmentMessages : kVertexMessages;
    while (bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        const vora_err_code entered = bs_create_subblock_stream(stream, &block);
        if (entered != VORA_ERR_NO_ERROR) {
            bs_set_error(log, "L0001", msg.corrupt_stream);
            return entered;
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == NO_BLOCK) {
            return fail(log, msg.version_mismatch);
        }
        // Blocks with other tags are skipped and do not count towards the declared total.
        if (tag != VUNI) {
            continue;
        }
        // Tested before the record is read, so a surplus "VUNI" block is refused without creating
        // a symbol or touching the slot arrays.
        if (flat->loaded == flat->declared) {
            return fail(log, msg.too_many_declared);
        }
        bs_symbol *symbol = nullptr;
        s32 parent = -1;
        // Passing fragment as read_vidx means "VIDX" indexes are taken from the fragment stage
        // only.
        const vora_err_code err =
            read_and_allocate_uniform_variable(&block, fragment, uniforms->array, uniforms->cellsize, &symbol, &parent);
        // Running out of memory keeps its own code. The other failures of a record are reported as
        // a version mismatch.
        if (err == VORA_ERR_OUT_OF_MEMORY) {
            return err;
        }
        if (err != VORA_ERR_NO_ERROR) {
            return fail(log, msg.version_mismatch);
        }
        // At this point a symbol belongs to a single stage. The -1 marks the other one as unused
        // until merge_stages combines the two.
        if (fragment) {
            symbol->location.vertex = -1;
        } else {
            symbol->location.fragment = -1;
        }
        // The symbol is stored before its extent is checked, so the error return below leaves it
        // with an owner that will free it.
        flat->symbols[flat->loaded] = symbol;
        flat->parents[flat->loaded] = parent;
        flat->loaded++;
        const s64 location = fragment ? symbol->location.fragment : symbol->location.vertex;
        const u32 block_size = fragment ? symbol->block_size.fragment : symbol->block_size.vertex;
        // One past the last cell used, in 64 bits so that a huge block size cannot wrap. In a
        // table of 1216 cells, location 1212 with size 4 ends at 1216 and fits, while size 5 does
        // not.
        const s64 end = location + static_cast<s64>(block_size);
        if (end > static_cast<s64>(uniforms->cellsize)) {
            const vora_err_code logged = bs_set_error_formatted(
                log, "L0001", _vora_sys_strlen(symbol->name), msg.register_overflow, symbol->name,
                static_cast<int>(end > 0x7FFFFFFF ? 0x7FFFFFFF : end), static_cast<int>(uniforms->cellsize));
            return logged;
        }
    }
    if (flat->loaded != flat->declared) {
        return fail(log, msg.count_mismatch);
    }
    return VORA_ERR_NO_ERROR;
}

// Pairs a name with its flat-table index, because children refer to their parent by that index and
// sorting would otherwise lose it.
struct sortable {
    const char *name;
    u32 index;
};

// The binary search in merge_stages and the duplicate test in validate_uniform_values depend on
// this ordering, so all three must keep using the same string comparison.
int sort_sortable_struct(const void *a, const void *b)
{
    const sortable *x = static_cast<const sortable *>(a);
    const sortable *y = static_cast<const sortable *>(b);
    return static_cast<int>(_vora_sys_strcmp(x->name, y->name));
}

/* The flat table's symbols grouped by parent: the children of parent p
 * (-1 for the top level) are index[start[p + 1]] .. index[start[p + 2] - 1],
 * in table order. Symbols whose parent is not in the table are in no group. */
struct children_index {
    u32 *start;
    u32 *index;
};

// A counting sort by parent that avoids scanning the whole table for each structure. With parents
// {-1, 0, -1, 0} it gives start {0, 2, 4, 4, 4, 4} and index {0, 2, 1, 3}: symbols 0 and 2 at the
// top level, 1 and 3 under symbol 0. After a failure the caller still releases whatever was
// allocated.
vora_err_code children_index_build(const flat_table *flat, children_index *out)
{
    // One group for the top level and one for each symbol, structure or not, so a parent's group
    // is simply parent + 1.
    const u32 groups = flat->loaded + 1;
    // The extra entry lets start[p + 2] be read as the end of the last symbol's group.
    out->start = static_cast<u32 *>(bs_calloc(groups + 1, sizeof(u32)));
    out->index = static_cast<u32 *>(bs_malloc((flat->loaded > 0 ? flat->loaded : 1) * sizeof(u32)));
    if (out->start == nullptr || out->index == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    const auto group_of = [flat](u32 i) -> s64 {
        const s32 parent = flat->parents[i];
        // A parent outside the table gives -1, and such a symbol is counted in no group. It
        // therefore stays in the flat table, where build_tree finds it and reports it.
        return (parent >= -1 && parent < static_cast<s64>(flat->loaded)) ? parent + 1 : -1;
    };
    for (u32 i = 0; i < flat->loaded; i++) {
        const s64 g = group_of(i);
        if (g >= 0) out->start[g]++;
    }
    /* Each group's end, then filled from the back, which leaves each group's
     * start and keeps table order inside it. */
    for (u32 g = 1; g < groups; g++) {
        out->start[g] += out->start[g - 1];
    }
    // Closes the last group. The backward fill never moves this entry, so it keeps the total
    // number of grouped symbols.
    out->start[groups] = out->start[groups - 1];
    for (u32 i = flat->loaded; i-- > 0;) {
        const s64 g = group_of(i);
        if (g >= 0) out->index[--out->start[g]] = i;
    }
    return VORA_ERR_NO_ERROR;
}

void children_index_release(children_index *children)
{
    bs_free(children->start);
    bs_free(children->index);
}

/* Places the children of `parent` into `table`, sorted by name, and fills
 * structure children recursively. */
vora_err_code recursively_build_uniform_tree(flat_table *flat, const children_index &children, s32 parent,
                                             bs_symbol_table *table, u32 depth, bool *too_deep)
{
    // Bounds the recursion by the nesting depth, with the top level at 0. The flag lets build_tree
    // report the failure as a dependency error.
    if (depth > BS_MAX_STRUCT_DEPTH) {
        *too_deep = true;
        return VORA_ERR_FUNCTION_FAILED;
    }
    const u32 first = children.start[parent + 1];
    const u32 end = children.start[parent + 2];
    u32 count = 0;
    for (u32 c = first; c < end; c++) {
        if (flat->symbols[children.index[c]] != nullptr) {
            count++;
        }
    }
    // A structure without members is not an error here, and its table is left untouched.
    if (count == 0) {
        return VORA_ERR_NO_ERROR;
    }
    sortable *order = static_cast<sortable *>(bs_malloc(count * sizeof(sortable)));
    bs_symbol **members = static_cast<bs_symbol **>(bs_calloc(count, sizeof(bs_symbol *)));
    if (order == nullptr || members == nullptr) {
        bs_free(order);
        bs_free(members);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    u32 n = 0;
    for (u32 c = first; c < end; c++) {
        const u32 i = children.index[c];
        if (flat->symbols[i] != nullptr) {
            order[n].name = flat->symbols[i]->name;
            order[n].index = i;
            n++;
        }
    }
    _vora_sys_qsort(order, count, sizeof(sortable), sort_sortable_struct);
    for (u32 i = 0; i < count; i++) {
        // Ownership moves from the flat table to the tree. The cleared slot keeps
        // flat_table_release from freeing the symbol again and shows build_tree that it was
        // placed.
        members[i] = flat->symbols[order[i].index];
        flat->symbols[order[i].index] = nullptr;
    }
    // The members are attached before the recursion, so a failure deeper down leaves them
    // reachable from the caller's tree instead of lost.
    table->members = members;
    table->member_count = count;
    vora_err_code err = VORA_ERR_NO_ERROR;
    for (u32 i = 0; i < count && err == VORA_ERR_NO_ERROR; i++) {
        if (is_struct(members[i])) {
            // Children are looked up by the structure's flat-table index, not its sorted position
            // i, which is why order must live until this loop ends.
            err = recursively_build_uniform_tree(flat, children, static_cast<s32>(order[i].index),
                                                 &members[i]->type.construct, depth + 1, too_deep);
        }
    }
    bs_free(order);
    return err;
}

// Turns the flat table into a tree and checks that each symbol found a place. On failure *out may
// hold a partial tree, which the caller has to release.
vora_err_code build_tree(bs_log *log, flat_table *flat, const stage_messages &msg, bs_symbol_table **out)
{
    *out = bs_symbol_table_alloc(0);
    if (*out == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    children_index children{nullptr, nullptr};
    vora_err_code err = children_index_build(flat, &children);
    bool too_deep = false;
    if (err == VORA_ERR_NO_ERROR) {
        err = recursively_build_uniform_tree(flat, children, -1, *out, 0, &too_deep);
    }
    children_index_release(&children);
    // Returned before the leftover check, since an interrupted build also leaves symbols behind
    // and would be misreported as bad dependencies.
    if (err == VORA_ERR_OUT_OF_MEMORY) {
        return err;
    }
    bool orphans = too_deep;
    // A symbol still here was not reached from the top level. Its parent may be out of range or
    // not a structure, or the parents may form a loop, as when symbols 3 and 4 name each other.
    for (u32 i = 0; i < flat->loaded; i++) {
        if (flat->symbols[i] != nullptr) {
            orphans = true;
        }
    }
    if (orphans) {
        return fail(log, msg.bad_dependencies);
    }
    return VORA_ERR_NO_ERROR;
}

/* Checks the values of a tree built by build_tree, whose tables are sorted by
 * name: a repeated name sits next to its first use. */
bool validate_uniform_values(const bs_symbol_table *table, bool fragment)
{
    // Local to this call, so names must be unique within one structure or the top level, while two
    // structures may each have a member of the same name.
    const bs_symbol *previous = nullptr;
    for (u32 i = 0; i < table->member_count; i++) {
        const bs_symbol *s = table->members[i];
        if (s == nullptr) {
            continue;
        }
        // A range test that relies on the order of the datatype enumeration: a valid type must lie
        // between these two values.
        if (s->datatype < DATATYPE_FLOAT || s->datatype > DATATYPE_SAMPLER_EXTERNAL) {
            return false;
        }
        if (!is_struct(s)) {
            // Just the fields of the stage that was loaded are checked, which works because
            // validation runs on each tree before the merge.
            const u32 bits = fragment ? s->type.primary.bit_precision.fragment : s->type.primary.bit_precision.vertex;
            const u32 precision =
                fragment ? s->type.primary.essl_precision.fragment : s->type.primary.essl_precision.vertex;
            const u32 stride = fragment ? s->type.primary.vector_stride.fragment : s->type.primary.vector_stride.vertex;
            if ((bits != 16 && bits != 24 && bits != 32) || precision < 1 || precision > 3 || stride == 0) {
                return false;
            }
            if (s->type.primary.invariant > 1 || s->type.primary.vector_size == 0) {
                return false;
            }
        }
        if (s->location.vertex < -1) {
            return false;
        }
        if (previous != nullptr && _vora_sys_strcmp(previous->name, s->name) == 0) {
            return false;
        }
        previous = s;
        if (is_struct(s) && !validate_uniform_values(&s->type.construct, fragment)) {
            return false;
        }
    }
    return true;
}

/* Detaches every top-level symbol of a tree (the table record is freed). */
void release_tree(bs_symbol_table *table)
{
    if (table != nullptr) {
        bs_symbol_table_free(table);
    }
}

// Moves the top-level symbols of both trees into one table: vertex symbols first, in their order,
// then those only the fragment stage has. The result is thus not sorted by name as a whole. Moved
// slots become null, so on failure the trees still own exactly what was not moved, and the partial
// table is freed here.
vora_err_code merge_stages(bs_program *po, bs_symbol_table *vertex, bs_symbol_table *fragment,
                           bs_symbol_table **merged_out)
{
    const u64 room = static_cast<u64>(vertex->member_count) + fragment->member_count;
    bs_symbol_table *merged = bs_symbol_table_alloc(static_cast<u32>(room));
    if (merged == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    /* The fragment table is sorted by name (build_tree), and its names stay
     * readable here while its members move into the merged table. */
    const u32 fcount = fragment->member_count;
    bool *taken = fcount > 0 ? static_cast<bool *>(bs_calloc(fcount, sizeof(bool))) : nullptr;
    const char **fnames = fcount > 0 ? static_cast<const char **>(bs_malloc(fcount * sizeof(char *))) : nullptr;
    if (fcount > 0 && (taken == nullptr || fnames == nullptr)) {
        bs_free(taken);
        bs_free(fnames);
        bs_symbol_table_free(merged);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    for (u32 j = 0; j < fcount; j++) {
        fnames[j] = fragment->members[j] != nullptr ? fragment->members[j]->name : nullptr;
    }
    u32 placed = 0;
    vora_err_code err = VORA_ERR_NO_ERROR;
    for (u32 i = 0; i < vertex->member_count && err == VORA_ERR_NO_ERROR; i++) {
        bs_symbol *v = vertex->members[i];
        bs_symbol *f = nullptr;
        u32 fi = 0;
        u32 low = 0;
        u32 high = fcount;
        // Binary search over the fragment names. Looking for "d" in {a, c, e, g} tests "e", then
        // "c", and ends with low == high == 2, not found. It needs sorted names without
        // duplicates, which validate_uniform_values has checked before the merge.
        while (low < high) {
            const u32 mid = low + (high - low) / 2;
            const int order = fnames[mid] != nullptr ? static_cast<int>(_vora_sys_strcmp(fnames[mid], v->name)) : -1;
            if (order == 0) {
                if (!taken[mid] && fragment->members[mid] != nullptr) {
                    f = fragment->members[mid];
                    fi = mid;
                }
                break;
            }
            if (order < 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (f == nullptr) {
            merged->members[placed++] = v;
            vertex->members[i] = nullptr;
            continue;
        }
        char reason[512];
        reason[0] = '\0';
        // A uniform declared by both stages must agree in type and precision. The type comparison
        // runs first, and reason comes from the one that failed.
        if (!bs_symbol_type_compare(v, f, reason, sizeof(reason)) ||
            !bs_symbol_precision_compare(v, f, reason, sizeof(reason))) {
            // 600 bytes hold the 8-character prefix plus the largest reason of 511 characters and
            // its terminator, so the message is not cut short.
            char *message = static_cast<char *>(bs_malloc(600));
            if (message == nullptr) {
                bs_set_error_out_of_memory(&po->log);
                err = VORA_ERR_OUT_OF_MEMORY;
                break;
            }
            _vora_sys_snprintf(message, 600, "Uniform %s", reason);
            bs_set_error(&po->log, "L0010", message);
            bs_free(message);
            err = VORA_ERR_FUNCTION_FAILED;
            break;
        }
        // The fragment symbol survives and takes over the vertex stage's values, so this has to
        // come before v is freed. Clearing both slots afterwards keeps release_tree from freeing
        // either symbol a second time.
        bs_symbol_merge_shadertype_specifics(v, f);
        merged->members[placed++] = f;
        fragment->members[fi] = nullptr;
        taken[fi] = true;
        bs_symbol_free(v);
        vertex->members[i] = nullptr;
    }
    for (u32 j = 0; j < fragment->member_count && err == VORA_ERR_NO_ERROR; j++) {
        if (fragment->members[j] != nullptr) {
            merged->members[placed++] = fragment->members[j];
            fragment->members[j] = nullptr;
        }
    }
    bs_free(taken);
    bs_free(fnames);
    // Set before the error test, so that freeing the partial table covers exactly the symbols
    // already placed in it.
    merged->member_count = placed;
    if (err != VORA_ERR_NO_ERROR) {
        bs_symbol_table_free(merged);
        return err;
    }
    *merged_out = merged;
    return VORA_ERR_NO_ERROR;
}

/* A sampler element and the key that orders its descriptor slot. */
struct sampler_order {
    u64 key;
    u32 n;
};

// Compares instead of subtracting, because a 64-bit difference does not fit the int result. Equal
// keys fall back to n, as qsort does not promise to keep the order of equal elements.
int compare_sampler_order(const void *a, const void *b)
{
    const sampler_order *x = static_cast<const sampler_order *>(a);
    const sampler_order *y = static_cast<const sampler_order *>(b);
    if (x->key != y->key) {
        return x->key < y->key ? -1 : 1;
    }
    return x->n < y->n ? -1 : (x->n > y->n ? 1 : 0);
}

} // namespace

namespace vora_bs {

// Lists each sampler element of the merged table and gives it a slot in the descriptor remap
// table: first sizes and metadata, then a sort by cell, then four passes that hand out slots. Each
// slot number is written into the sampler's fragment cell, so po->uniform_symbols and the fragment
// cell array must be in place beforehand.
vora_err_code bs_loader_cache_sampler_info(bs_program *po)
{
    bs_symbol_table *table = po->uniform_symbols;
    const u32 count = bs_symbol_count_samplers(table);
    s32 yuv_cell = -1;
    s32 size_cell = -1;
    const bool has_yuv = bs_symbol_lookup(table, ESSL_YUV_COEFFICIENTS_NAME, nullptr, &yuv_cell, nullptr) != nullptr;
    const bs_symbol *sizes = bs_symbol_lookup(table, "gl_vora_textureGRADEXT_sizes", nullptr, &size_cell, nullptr);
    const bool has_sizes = sizes != nullptr;
    // Cleared first, so a program without samplers, or one refused for having too many, does not
    // keep an old count.
    po->samplers.num_samplers = 0;
    if (count == 0) {
        return VORA_ERR_NO_ERROR;
    }
    if (count > kMaxSamplers) {
        return fail(&po->log, "Current Vora driver support no more than 1024 samplers");
    }
    bs_sampler_info *info = static_cast<bs_sampler_info *>(bs_calloc(count, sizeof(bs_sampler_info)));
    if (info == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // The array is handed to po at once, which is why the later error returns do not free it.
    po->samplers.info = info;
    po->samplers.num_samplers = count;
    po->samplers.td_remap_table_size = 0;
    /* One walk for all samplers: looking each one up from the top would
     * walk the tree once per sampler. */
    if (bs_symbol_enumerate_samplers(table, info, count) < count) {
        /* A structure whose samplers only the vertex shader uses. */
        return fail(&po->log, "Samplers inside a structure uniform are only supported in the fragment shader");
    }
    u32 grad_element = 0;
    for (u32 n = 0; n < count; n++) {
        bs_symbol *symbol = info[n].symbol;
        VORA_DEBUG_ASSERT(bs_symbol_is_sampler(symbol), ("should be a sampler"));
        // Elements of a sampler array are neighbours in info and share one symbol, so an array of
        // three gets 0, 1, 2 and the next symbol starts at 0 again.
        grad_element = (n > 0 && info[n - 1].symbol == symbol) ? grad_element + 1 : 0;
        u32 slots = 1;
        // An external sampler takes three slots when the program has the coefficient uniform,
        // otherwise one. This total has to agree with the step by which slot grows in the passes
        // below.
        if (symbol->datatype == DATATYPE_SAMPLER_EXTERNAL && has_yuv) {
            info[n].YUV = VORA_TRUE;
            slots = 3;
        }
        if ((symbol->datatype == DATATYPE_SAMPLER || symbol->datatype == DATATYPE_SAMPLER_CUBE) && has_sizes) {
            /* The sizes are an array with one entry per 2D or cube sampler element: the symbol's
             * gradient index counts entries, and an array's elements follow it. */
            info[n].is_grad = VORA_TRUE;
            // With the sizes at cell 40, stride 4, gradient index 2 and array element 1, the entry
            // is at 40 + 4 * (2 + 1) = 52.
            info[n].grad_metadata_index = static_cast<s32>(
                static_cast<u32>(size_cell) +
                sizes->array_element_stride.fragment * (symbol->extra.uniform.grad_index + grad_element));
        }
        info[n].API_value = 0;
        po->samplers.td_remap_table_size += slots;
    }
    /* The compiled code reads a top-level sampler's descriptor at the
     * sampler's own fragment cell, and the compiler lays sampler arrays out
     * before single samplers: top-level samplers take their slots in the
     * order of their cells, which is name order only without arrays. The
     * top-level sampler elements come first in the enumeration. */
    u32 top_level = 0;
    for (u32 i = 0; i < table->member_count; i++) {
        const bs_symbol *m = table->members[i];
        if (m != nullptr && bs_symbol_is_sampler(m)) {
            top_level += max1(m->array_size);
        }
    }
    sampler_order *order = static_cast<sampler_order *>(bs_malloc(count * static_cast<u32>(sizeof(sampler_order))));
    if (order == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    u32 element = 0;
    for (u32 n = 0; n < count; n++) {
        const bs_symbol *symbol = info[n].symbol;
        element = (n > 0 && info[n - 1].symbol == symbol) ? element + 1 : 0;
        order[n].n = n;
        // The key of a located top-level element is its own cell: an array of three at cell 0 with
        // stride 1 gets keys 0, 1 and 2, and a single sampler at cell 3 follows it.
        if (n < top_level && symbol->location.fragment >= 0) {
            order[n].key = static_cast<u64>(symbol->location.fragment) +
                           static_cast<u64>(element) * symbol->array_element_stride.fragment;
        } else {
            // Cells of a valid fragment table lie below 0x8000, so these keys sort after them:
            // top-level samplers without a fragment cell first, then samplers inside structures.
            // Adding n keeps the enumeration order within both groups.
            order[n].key = (n < top_level ? (1ull << 32) : (1ull << 33)) + n;
        }
    }
    _vora_sys_qsort(order, count, sizeof(sampler_order), compare_sampler_order);
    u32 slot = 0;
    u32 yuv_count = 0;
    // Slots go to unlocated plain samplers, unlocated YUV, located YUV, then located plain ones.
    // One unlocated plain, one located YUV and two located plain samplers get slots 0, 1 to 3, 4
    // and 5. The four conditions exclude each other, so an element is placed once.
    for (u32 pass = 0; pass < 4; pass++) {
        for (u32 i = 0; i < count; i++) {
            bs_sampler_info *s = &info[order[i].n];
            const bool located = s->fragment_location != -1;
            const bool yuv = s->YUV != VORA_FALSE;
            const bool wanted = (pass == 0 && !located && !yuv) || (pass == 1 && !located && yuv) ||
                                (pass == 2 && located && yuv) || (pass == 3 && located && !yuv);
            if (!wanted) {
                continue;
            }
            s->td_remap_table_index = slot;
            if (yuv) {
                // Each YUV sampler has 16 cells of coefficients, numbered in slot order and not in
                // enumeration order: the third one starts at yuv_cell + 32. YUV is set only when
                // the lookup succeeded, so yuv_cell is not used without the uniform.
                s->YUV_metadata_index = yuv_cell + static_cast<s32>(16 * yuv_count);
                yuv_count++;
            }
            if (located) {
                bs_uniform_set *uniforms = &po->fragment_shader_uniforms;
                // The location comes from the shader data, so it is compared with the table before
                // it serves as an index. Negative values are ruled out before the cast to u32.
                if (uniforms->array == nullptr || s->fragment_location < 0 ||
                    static_cast<u32>(s->fragment_location) >= uniforms->cellsize) {
                    bs_free(order);
                    return fail(&po->log, "Fragment shader corrupt; sampler location outside the uniform table");
                }
                // With at most 1024 samplers of three slots each, the number stays below 3072,
                // which a float holds exactly.
                uniforms->array[s->fragment_location] = static_cast<float>(slot);
            }
            slot += yuv ? 3 : 1;
        }
    }
    bs_free(order);
    return VORA_ERR_NO_ERROR;
}

// Loads both stages and leaves the merged table in po->uniform_symbols. The cell arrays belong to
// po from the moment they are allocated, while the flat tables and the per-stage trees are freed
// here on success and failure alike.
vora_err_code __vora_binary_shader_load_uniform_table(bs_program *po, bs_stream *vertex_stream,
                                                      bs_stream *fragment_stream)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(vertex_stream);
    VORA_DEBUG_ASSERT_POINTER(fragment_stream);
    u32 vertex_declared = 0;
    u32 vertex_cells = 0;
    u32 vertex_capacity = 0;
    u32 fragment_declared = 0;
    u32 fragment_cells = 0;
    u32 fragment_capacity = 0;
    vora_err_code err =
        read_stage_header(&po->log, vertex_stream, false, &vertex_declared, &vertex_cells, &vertex_capacity);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    err = read_stage_header(&po->log, fragment_stream, true, &fragment_declared, &fragment_cells, &fragment_capacity);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    // Allocated before the symbols are read, because their initial values are written straight
    // into it. The cells start at zero, which is the value of a uniform without an initializer. A
    // stage with no cells gets no array.
    if (vertex_cells != 0) {
        po->vertex_shader_uniforms.array = static_cast<float *>(bs_calloc(vertex_cells, sizeof(float)));
        if (po->vertex_shader_uniforms.array == nullptr) {
            return VORA_ERR_OUT_OF_MEMORY;
        }
    }
    po->vertex_shader_uniforms.cellsize = vertex_cells;
    if (fragment_cells != 0) {
        po->fragment_shader_uniforms.array = static_cast<float *>(bs_calloc(fragment_cells, sizeof(float)));
        if (po->fragment_shader_uniforms.array == nullptr) {
            return VORA_ERR_OUT_OF_MEMORY;
        }
    }
    po->fragment_shader_uniforms.cellsize = fragment_cells;

    flat_table vflat{nullptr, nullptr, vertex_declared, vertex_capacity, 0};
    flat_table fflat{nullptr, nullptr, fragment_declared, fragment_capacity, 0};
    bs_symbol_table *vtree = nullptr;
    bs_symbol_table *ftree = nullptr;
    bs_symbol_table *merged = nullptr;
    // At least one slot is requested, so a null pointer below can only mean that memory ran out,
    // not that the stage has no uniforms.
    const u32 vslots = vertex_capacity > 0 ? vertex_capacity : 1;
    const u32 fslots = fragment_capacity > 0 ? fragment_capacity : 1;
    vflat.symbols = static_cast<bs_symbol **>(bs_calloc(vslots, sizeof(bs_symbol *)));
    vflat.parents = static_cast<s32 *>(bs_calloc(vslots, sizeof(s32)));
    fflat.symbols = static_cast<bs_symbol **>(bs_calloc(fslots, sizeof(bs_symbol *)));
    fflat.parents = static_cast<s32 *>(bs_calloc(fslots, sizeof(s32)));
    // The four allocations are tested together without an early return. The steps below are then
    // skipped, and flat_table_release frees those that succeeded.
    if (vflat.symbols == nullptr || vflat.parents == nullptr || fflat.symbols == nullptr || fflat.parents == nullptr) {
        err = VORA_ERR_OUT_OF_MEMORY;
    }
    // From here each step runs only if the previous ones succeeded, which leaves a single cleanup
    // path. The fragment symbols are read first, so their error is the one reported when both
    // stages are corrupt.
    if (err == VORA_ERR_NO_ERROR) {
        err = read_stage_symbols(&po->log, fragment_stream, true, &fflat, &po->fragment_shader_uniforms);
    }
    if (err == VORA_ERR_NO_ERROR) {
        err = read_stage_symbols(&po->log, vertex_stream, false, &vflat, &po->vertex_shader_uniforms);
    }
    if (err == VORA_ERR_NO_ERROR) {
        err = build_tree(&po->log, &vflat, kVertexMessages, &vtree);
    }
    if (err == VORA_ERR_NO_ERROR) {
        err = build_tree(&po->log, &fflat, kFragmentMessages, &ftree);
    }
    // The symbols now in the trees have null slots here, so this frees the arrays and whatever a
    // failed step left unplaced.
    flat_table_release(&vflat);
    flat_table_release(&fflat);
    // Must come before the merge, which searches the fragment names and relies on each appearing
    // once.
    if (err == VORA_ERR_NO_ERROR && !validate_uniform_values(ftree, true)) {
        err = fail(&po->log, kFragmentMessages.invalid_values);
    }
    if (err == VORA_ERR_NO_ERROR && !validate_uniform_values(vtree, false)) {
        err = fail(&po->log, kVertexMessages.invalid_values);
    }
    if (err == VORA_ERR_NO_ERROR) {
        err = merge_stages(po, vtree, ftree, &merged);
    }
    // After a successful merge the trees hold nothing but null slots. After a failure they still
    // own the symbols that were not moved.
    release_tree(vtree);
    release_tree(ftree);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    // Stored before the samplers are cached, because that step reads the table from po. If it
    // fails, the merged table stays with po.
    po->uniform_symbols = merged;
    return bs_loader_cache_sampler_info(po);
}

} // namespace vora_bs
