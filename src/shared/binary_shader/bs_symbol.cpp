// Symbols and symbol tables: allocation, block sizes, name parsing, the API
// location order and the queries the graphics library runs on a program.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

/* Counts saturate: deep arrays of structures cannot wrap them. */
u32 sat_mul(u32 a, u32 b)
{
    // Two 32-bit factors always fit a 64-bit product, so the clamp sees the true result. For
    // example, 65536 * 65536 is 0x100000000 and comes back as 0xFFFFFFFF instead of wrapping to 0.
    const u64 r = static_cast<u64>(a) * b;
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(r);
}

u32 sat_add(u32 a, u32 b)
{
    const u64 r = static_cast<u64>(a) + b;
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(r);
}

// For totals already held in 64 bits, such as the block sizes, which are clamped once at the end
// and not at each step.
u32 sat_u64(u64 v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v);
}

/* Same characters and same length as the first `len` characters of name. */
bool name_equals(const bs_symbol *symbol, const char *name, u32 len)
{
    // The caller's name is often a longer path such as "lights[1].color" with len 6, so it has no
    // terminator after the part to compare. Checking the length first keeps "light" from matching
    // "lights", and it keeps memcmp within the symbol's own name. An unnamed symbol matches
    // nothing.
    if (symbol->name == nullptr || _vora_sys_strlen(symbol->name) != len) {
        return false;
    }
    return _vora_sys_memcmp(symbol->name, name, len) == 0;
}

bool filtered(const bs_symbol *symbol, const char **filters, int filtercount)
{
    return bs_filter_symbol(symbol, filters, filtercount) != VORA_FALSE;
}

/* Cell arithmetic in 32 bits that wraps instead of overflowing. */
s32 cell(s32 base, s32 location, u32 element, u32 stride)
{
    // Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic and
    // converted back. With base 8, location 4, element 2 and stride 3 the result is 8 + 4 + 6 =
    // 18. Callers handle a location of -1 before calling, since here it would just be added as a
    // number.
    const u32 r = static_cast<u32>(base) + static_cast<u32>(location) + element * stride;
    return static_cast<s32>(r);
}

/* What a table walk counts for each member that is not a structure. */
enum class leaf_count {
    elements,         /* one per array element */
    sampler_elements, /* one per array element of a sampler, else none */
    one,              /* one per member */
};

/* Counts over a table and, once per element, over its structures' members,
 * leaving out filtered members. */
u32 count_tree(const bs_symbol_table *table, const char **filters, int filtercount, leaf_count leaf)
{
    // A structure contributes its members' count times its element count, with no walk per
    // element. A filter that matches a structure's name drops the whole subtree, because the test
    // comes before the descent. The same filters are also applied to the member names inside. Null
    // slots count as nothing.
    u32 total = 0;
    for (u32 i = 0; i < table->member_count; i++) {
        const bs_symbol *m = table->members[i];
        if (m == nullptr || filtered(m, filters, filtercount)) {
            continue;
        }
        if (is_struct(m)) {
            total = sat_add(total,
                            sat_mul(max1(m->array_size), count_tree(&m->type.construct, filters, filtercount, leaf)));
        } else if (leaf == leaf_count::one) {
            total = sat_add(total, 1);
        } else if (leaf == leaf_count::elements || bs_symbol_is_sampler(m)) {
            total = sat_add(total, max1(m->array_size));
        }
    }
    return total;
}

/* Samplers that bs_symbol_get_nth_sampler can reach in a table. */
u32 count_reachable_samplers(const bs_symbol_table *table)
{
    // This must accept the same members as nth_sampler and enumerate_samplers. A structure with a
    // negative fragment location hides all samplers below it, even those with locations of their
    // own. If the conditions drifted apart, the divisions by this count in nth_sampler would pick
    // the wrong element.
    u32 total = 0;
    for (u32 i = 0; i < table->member_count; i++) {
        const bs_symbol *m = table->members[i];
        if (m == nullptr) {
            continue;
        }
        if (bs_symbol_is_sampler(m)) {
            total = sat_add(total, max1(m->array_size));
        } else if (is_struct(m) && m->location.fragment >= 0) {
            total = sat_add(total, sat_mul(max1(m->array_size), count_reachable_samplers(&m->type.construct)));
        }
    }
    return total;
}

// Shared by the whole recursion of fill_recursive. Both counters run on across structures and
// their elements, so an entry's place and its sampler number depend on everything visited before
// it.
struct fill_state {
    bs_uniform_location *locations;
    s32 num_locations;
    s32 written;
    s16 sampler_counter;
};

void fill_recursive(const bs_symbol_table *table, s32 base_v, s32 base_f, fill_state *st, const char **filters,
                    int filtercount)
{
    // First pass: the members of this level that are not structures, each with all its elements in
    // a row. nth_location and bs_lookup_uniform_location count in the same order, so a change here
    // must be made in those two as well, or the index of a location would mean different symbols.
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || is_struct(m) || filtered(m, filters, filtercount)) {
            continue;
        }
        const bool sampler = bs_symbol_is_sampler(m) != VORA_FALSE;
        for (u32 e = 0; e < max1(m->array_size); e++) {
            VORA_DEBUG_ASSERT(st->written < st->num_locations,
                              ("Data write to uniform location table is out of bounds."));
            bs_uniform_location *out = &st->locations[st->written++];
            // A negative location stays -1 for every element instead of being offset, so one
            // shader side can lack the symbol while the other has a real cell.
            out->reg_location.vertex =
                m->location.vertex < 0 ? -1 : cell(base_v, m->location.vertex, e, m->array_element_stride.vertex);
            out->reg_location.fragment = m->location.fragment < 0
                                             ? -1
                                             : cell(base_f, m->location.fragment, e, m->array_element_stride.fragment);
            // Sampler elements are numbered through the whole table in visiting order, and other
            // symbols get -1 without using up a number. After a sampler array of 2, which takes 0
            // and 1, the next sampler gets 2 even if plain uniforms lie between them.
            out->extra.sampler_location = sampler ? st->sampler_counter++ : -1;
            out->extra.base_index = static_cast<s16>(e);
            out->symbol = m;
        }
    }
    // Second pass: structures come after all plain members of the level, wherever they stand in
    // the table. Each element is expanded completely before the next, so the entries of element 0
    // come before those of element 1.
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || !is_struct(m) || filtered(m, filters, filtercount)) {
            continue;
        }
        /* Elements without locations would be walked for nothing. */
        if (bs_symbol_count_locations(&m->type.construct, filters, filtercount) == 0) {
            continue;
        }
        for (u32 e = 0; e < max1(m->array_size); e++) {
            // Member locations are relative to their structure, so each element moves the base by
            // its stride. A structure without a location on one side hands the outer base down
            // unchanged, and its members decide for themselves whether they have a cell on that
            // side.
            const s32 bv =
                m->location.vertex >= 0 ? cell(base_v, m->location.vertex, e, m->array_element_stride.vertex) : base_v;
            const s32 bf = m->location.fragment >= 0
                               ? cell(base_f, m->location.fragment, e, m->array_element_stride.fragment)
                               : base_f;
            fill_recursive(&m->type.construct, bv, bf, st, filters, filtercount);
        }
    }
}

/* Finds entry n of the location order without walking the entries before it. */
bs_symbol *nth_location(const bs_symbol_table *table, u32 n, s32 base_v, s32 base_f, u32 samplers_before,
                        bs_uniform_location *out, const char **filters, int filtercount)
{
    // Takes a table with float a, sampler s[2] and struct t[3] holding float x and sampler y. For
    // n = 6, a leaves 5 and s leaves 3 with samplers_before at 2. Structure t has 2 entries per
    // element, so e is 1 with 1 left over. Inside, x is passed and y is found as t[1].y with
    // sampler number 2 + 1 = 3, the number fill_recursive gives it.
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || is_struct(m) || filtered(m, filters, filtercount)) {
            continue;
        }
        const u32 elements = max1(m->array_size);
        const bool sampler = bs_symbol_is_sampler(m) != VORA_FALSE;
        if (n >= elements) {
            n -= elements;
            // Samplers that are passed over still have to be counted, because the sampler number
            // of the entry found depends on all samplers before it in location order.
            if (sampler) {
                samplers_before += elements;
            }
            continue;
        }
        out->reg_location.vertex =
            m->location.vertex < 0 ? -1 : cell(base_v, m->location.vertex, n, m->array_element_stride.vertex);
        out->reg_location.fragment =
            m->location.fragment < 0 ? -1 : cell(base_f, m->location.fragment, n, m->array_element_stride.fragment);
        out->extra.sampler_location = sampler ? static_cast<s16>(samplers_before + n) : -1;
        out->extra.base_index = static_cast<s16>(n);
        out->symbol = m;
        return m;
    }
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || !is_struct(m) || filtered(m, filters, filtercount)) {
            continue;
        }
        const u32 per = bs_symbol_count_locations(&m->type.construct, filters, filtercount);
        // The product is kept in 64 bits so that a huge array of structures compares correctly
        // with n. When n >= total holds, total is no larger than a 32-bit value, so the narrowing
        // in the subtraction loses nothing.
        const u64 total = static_cast<u64>(per) * max1(m->array_size);
        const u32 sampler_per = count_tree(&m->type.construct, filters, filtercount, leaf_count::sampler_elements);
        // A structure whose members are all filtered out, or which has none, takes up no entries.
        // Leaving here also keeps the divisions by per below from dividing by zero.
        if (per == 0) {
            continue;
        }
        if (n >= total) {
            n -= static_cast<u32>(total);
            samplers_before += sat_mul(sampler_per, max1(m->array_size));
            continue;
        }
        // The quotient selects the structure element and the remainder the entry within it. The
        // remainder is less than per, so the recursive call finds its entry inside this structure.
        const u32 e = n / per;
        const s32 bv =
            m->location.vertex >= 0 ? cell(base_v, m->location.vertex, e, m->array_element_stride.vertex) : base_v;
        const s32 bf =
            m->location.fragment >= 0 ? cell(base_f, m->location.fragment, e, m->array_element_stride.fragment) : base_f;
        return nth_location(&m->type.construct, n % per, bv, bf,
                            samplers_before + sat_mul(sampler_per, e), out, filters, filtercount);
    }
    return nullptr;
}

// Finds sampler element n with the samplers of a level before those in its structures.
// *fragment_location is both input and output: it enters as the base of this level and leaves as
// the cell of the element found. Once it is -1 it stays -1. *found_top_level is written only on
// success.
bs_symbol *nth_sampler(const bs_symbol_table *table, u32 n, s32 *fragment_location, bool top_level,
                       bool *found_top_level)
{
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || !bs_symbol_is_sampler(m)) {
            continue;
        }
        const u32 elements = max1(m->array_size);
        if (n >= elements) {
            n -= elements;
            continue;
        }
        if (*fragment_location != -1) {
            *fragment_location = m->location.fragment < 0
                                     ? -1
                                     : cell(*fragment_location, m->location.fragment, n, m->array_element_stride.fragment);
        }
        *found_top_level = top_level;
        return m;
    }
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        // A structure without a fragment location is passed over without lowering n, since
        // count_reachable_samplers does not count its samplers either.
        if (m == nullptr || !is_struct(m) || m->location.fragment < 0) {
            continue;
        }
        // With 2 reachable samplers per element and n = 5, element 2 is chosen and sampler 1
        // within it. The base moves to that element before the descent, because member locations
        // are relative to it.
        const u32 per = count_reachable_samplers(&m->type.construct);
        if (per == 0) {
            continue;
        }
        const u64 total = static_cast<u64>(per) * max1(m->array_size);
        if (n >= total) {
            n -= static_cast<u32>(total);
            continue;
        }
        const u32 e = n / per;
        if (*fragment_location != -1) {
            *fragment_location = cell(*fragment_location, m->location.fragment, e, m->array_element_stride.fragment);
        }
        return nth_sampler(&m->type.construct, n % per, fragment_location, false, found_top_level);
    }
    return nullptr;
}

/* The sampler elements below a table in the order of nth_sampler, with the
 * fragment locations it gives, appended to info[*n .. limit). */
void enumerate_samplers(const bs_symbol_table *table, s32 location, bool top_level, bs_sampler_info *info, u32 limit,
                        u32 *n)
{
    // The limit is tested in each loop, so the walk stops at once when the caller's array is full,
    // at whatever depth it is. *n is shared by all levels, so nested calls go on writing where the
    // outer one stopped.
    for (u32 i = 0; i < table->member_count && *n < limit; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || !bs_symbol_is_sampler(m)) {
            continue;
        }
        for (u32 e = 0; e < max1(m->array_size) && *n < limit; e++) {
            s32 fragment = location;
            if (fragment != -1) {
                fragment = m->location.fragment < 0 ? -1
                                                    : cell(location, m->location.fragment, e,
                                                           m->array_element_stride.fragment);
            }
            info[*n].symbol = m;
            // Samplers of the outermost table are recorded with -1 whatever their cell. These are
            // the elements for which bs_symbol_get_nth_sampler sets optimized. Only samplers
            // inside structures carry a computed location.
            info[*n].fragment_location = top_level ? -1 : fragment;
            (*n)++;
        }
    }
    for (u32 i = 0; i < table->member_count && *n < limit; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || !is_struct(m) || m->location.fragment < 0 ||
            count_reachable_samplers(&m->type.construct) == 0) {
            continue;
        }
        for (u32 e = 0; e < max1(m->array_size) && *n < limit; e++) {
            const s32 base =
                location != -1 ? cell(location, m->location.fragment, e, m->array_element_stride.fragment) : location;
            enumerate_samplers(&m->type.construct, base, false, info, limit, n);
        }
    }
}

/* Appends text at *pos, cut so that the buffer stays terminated. */
void append_name(char *buffer, u32 size, u32 *pos, const char *text)
{
    if (text == nullptr) {
        return;
    }
    // One character is kept back for the terminator: with size 4, "light" is stored as "lig" and
    // *pos stops at 3. Later appends then add nothing, so a long path is cut at its end and not
    // overwritten. A size of 0 writes nothing at all.
    while (*text != '\0' && *pos + 1 < size) {
        buffer[(*pos)++] = *text++;
    }
    if (*pos < size) {
        buffer[*pos] = '\0';
    }
}

bs_symbol *nth_active(const bs_symbol_table *table, u32 n, char *buffer, u32 size, u32 pos, const char **filters,
                      int filtercount)
{
    // Unlike the location order, this one follows the table as it stands, with structures and
    // plain members mixed. An array of plain members is a single entry, while an array of
    // structures repeats its members for each element. An index from here is therefore not a
    // location index.
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || filtered(m, filters, filtercount)) {
            continue;
        }
        if (!is_struct(m)) {
            if (n == 0) {
                append_name(buffer, size, &pos, m->name);
                return m;
            }
            n--;
            continue;
        }
        const u32 per = bs_symbol_count_actives(&m->type.construct, filters, filtercount);
        if (per == 0) {
            continue;
        }
        const u64 total = static_cast<u64>(per) * max1(m->array_size);
        if (n >= total) {
            n -= static_cast<u32>(total);
            continue;
        }
        // For lights[2] with members pos and col, n = 3 gives element 1 and member 1, and the name
        // is built as "lights[1].col". The prefix is written before the descent, and pos carries
        // the write position to the next level.
        const u32 e = n / per;
        append_name(buffer, size, &pos, m->name);
        // Only arrays get an index, so a single structure yields "light.col". The longest 32-bit
        // index has ten digits, which with brackets and terminator needs 13 of the 16 bytes.
        if (m->array_size > 0) {
            char index[16];
            _vora_sys_snprintf(index, sizeof(index), "[%u]", e);
            append_name(buffer, size, &pos, index);
        }
        append_name(buffer, size, &pos, ".");
        return nth_active(&m->type.construct, n % per, buffer, size, pos, filters, filtercount);
    }
    return nullptr;
}

// Zero still counts as one digit, since the loop divides only while two or more digits are left.
u32 decimal_digits(u32 value)
{
    u32 digits = 1;
    while (value >= 10) {
        value /= 10;
        digits++;
    }
    return digits;
}

void format_reason(char *buffer, u32 buffersize, const char *format, const bs_symbol *symbol)
{
    // A caller that wants only the verdict may pass a null buffer or size 0. The format must take
    // exactly one string, the symbol's name, which is replaced by an empty string when the symbol
    // has none.
    if (buffer != nullptr && buffersize > 0) {
        _vora_sys_snprintf(buffer, buffersize, format, symbol->name != nullptr ? symbol->name : "");
    }
}

} // namespace

namespace vora_bs {

u32 bs_symbol_enumerate_samplers(bs_symbol_table *table, bs_sampler_info *info, u32 limit)
{
    // Returns how many entries were written, never more than limit. A result equal to limit can
    // therefore mean that more samplers exist.
    u32 n = 0;
    if (table != nullptr) {
        enumerate_samplers(table, 0, true, info, limit, &n);
    }
    return n;
}

int bs_atoi(const char *str)
{
    VORA_DEBUG_ASSERT_POINTER(str);
    while (*str == ' ' || *str == '\t') {
        str++;
    }
    bool negative = false;
    if (*str == '-') {
        negative = true;
        str++;
    }
    // The clamp is applied after each digit, so value never exceeds ten times 0x7FFFFFFF plus 9,
    // which fits 64 bits easily. However long the digit string, the result is at most 0x7FFFFFFF,
    // and its negation also fits an int.
    s64 value = 0;
    while (*str >= '0' && *str <= '9') {
        value = value * 10 + (*str - '0');
        if (value > 0x7FFFFFFF) {
            value = 0x7FFFFFFF; /* saturate: such an index is never in range */
        }
        str++;
    }
    return static_cast<int>(negative ? -value : value);
}

// Splits off the first component of a path and returns the length of its base name, or 0 when the
// name is empty or malformed. "lights[12].color" gives 6, index 12 and dot position 10. Both
// outputs must hold their defaults on entry, because they are written only when an index or a dot
// is found. After a return of 0 they may be partly set and should be ignored.
u32 bs_parse_lookup_name(const char *name, int *indexnumber, s32 *dot_position)
{
    VORA_DEBUG_ASSERT_POINTER(name);
    VORA_DEBUG_ASSERT(*indexnumber == 0, ("Parameter indexnumber in function bs_parse_lookup_name must point to an "
                                          "int equal to zero on entry."));
    VORA_DEBUG_ASSERT(*dot_position == -1, ("Parameter dot_position in function bs_parse_lookup_name must point to "
                                            "an s32 equal to -1 on entry."));
    const u32 length = _vora_sys_strlen(name);
    if (length == 0) {
        return 0;
    }
    u32 base_length = length;
    bool bracket_seen = false;
    bool inside = false;
    u32 bracket_start = 0;
    for (u32 i = 0; i < length; i++) {
        const char c = name[i];
        if (c == '[') {
            // Only one index per component is accepted, so "a[1][2]" is malformed.
            if (bracket_seen) {
                return 0;
            }
            bracket_seen = true;
            inside = true;
            base_length = i;
            bracket_start = i;
        } else if (c == ']') {
            // Rejects a closing bracket without an opening one, and empty brackets as in "a[]",
            // which would otherwise read as index 0.
            if (!inside || i == bracket_start + 1) {
                return 0;
            }
            *indexnumber = bs_atoi(name + bracket_start + 1);
            inside = false;
        } else if (c == '.') {
            *dot_position = static_cast<s32>(i);
            // With an index present the base name already ends at the bracket, so the dot must not
            // move its end.
            if (!bracket_seen) {
                base_length = i;
            }
            if (inside) {
                return 0;
            }
            // Parsing stops at the first dot. What follows is checked when the caller passes the
            // rest, from dot_position + 1, through this function again.
            break;
        } else if (inside && (c < '0' || c > '9')) {
            return 0;
        }
    }
    if (inside) {
        return 0;
    }
    return base_length;
}

vora_bool bs_filter_symbol(const bs_symbol *symbol, const char **filters, int filtercount)
{
    if (symbol->name == nullptr || filters == nullptr) {
        return VORA_FALSE;
    }
    // Filters are prefixes, not whole names: a filter "gl_" hides "gl_x" and "gl_y" but not
    // "my_gl_x". Null entries in the list are skipped, and an unnamed symbol is never filtered.
    const u32 name_length = _vora_sys_strlen(symbol->name);
    for (int i = 0; i < filtercount; i++) {
        if (filters[i] == nullptr) {
            continue;
        }
        const u32 filter_length = _vora_sys_strlen(filters[i]);
        if (name_length >= filter_length && _vora_sys_memcmp(symbol->name, filters[i], filter_length) == 0) {
            return VORA_TRUE;
        }
    }
    return VORA_FALSE;
}

vora_err_code bs_read_symbol_record_head(bs_stream *block, blocktype tag, u32 min_size, bs_symbol **out)
{
    *out = nullptr;
    if (bs_read_or_skip_header(block, tag) == 0) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    char *name = nullptr;
    const vora_err_code err = bs_read_and_allocate_string(block, &name);
    if (err != VORA_ERR_NO_ERROR) {
        // The name is released on failure too, and the pointer starts as null in case the reader
        // did not set it. On success bs_symbol_alloc makes its own copy, so the string read from
        // the stream can go right after that call.
        bs_free(name);
        return err;
    }
    bs_symbol *symbol = bs_symbol_alloc(name);
    bs_free(name);
    if (symbol == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // The remaining size is taken before the version byte is read, so min_size has to include that
    // byte. An empty remainder yields 0xFF, which is no accepted version, and so fails without
    // reading past the end.
    const u32 remaining = bs_stream_bytes_remaining(block);
    const u8 version = remaining > 0 ? load_u8_value(block) : 0xFF;
    if (remaining < min_size || (version != 0 && version != 2)) {
        bs_symbol_free(symbol);
        return VORA_ERR_FUNCTION_FAILED;
    }
    *out = symbol;
    return VORA_ERR_NO_ERROR;
}

void bs_read_symbol_record_fields(bs_stream *block, bs_symbol *symbol)
{
    // The reads follow the layout of the record and must stay in this order. No size is checked
    // here: the caller has to ask bs_read_symbol_record_head for a min_size that covers these
    // fields. The datatype comes first because it decides below how the rest is used.
    symbol->datatype = bs_datatype_from_byte(load_u8_value(block));
    const u16 vector_size = load_u16_value(block);
    const u16 vector_stride = load_u16_value(block);
    symbol->array_size = load_u16_value(block);
    const u16 element_stride = load_u16_value(block);
    const u8 bit_precision = load_u8_value(block);
    const u8 precision = load_u8_value(block);
    const u8 invariant = load_u8_value(block);
    // A structure's record has the same fields, so they are read in any case to keep the stream in
    // step, but only other types store them in type.primary. Both shader sides get the same value
    // here, and bs_symbol_merge_shadertype_specifics later gives each side its own.
    if (!is_struct(symbol)) {
        symbol->type.primary.vector_size = vector_size;
        symbol->type.primary.vector_stride.vertex = symbol->type.primary.vector_stride.fragment = vector_stride;
        symbol->type.primary.bit_precision.vertex = symbol->type.primary.bit_precision.fragment = bit_precision;
        symbol->type.primary.essl_precision.vertex = symbol->type.primary.essl_precision.fragment = precision;
        symbol->type.primary.invariant = invariant;
    }
    symbol->array_element_stride.vertex = symbol->array_element_stride.fragment = element_stride;
}

bool bs_skip_symbol_record_blocks(bs_stream *block)
{
    while (bs_stream_bytes_remaining(block) > 0) {
        bs_stream inner;
        // Inner blocks are opened only to step over them. One that cannot be opened or has no
        // block name makes the whole record fail.
        if (bs_create_subblock_stream(block, &inner) != VORA_ERR_NO_ERROR ||
            bs_peek_header_name(&inner) == NO_BLOCK) {
            return false;
        }
    }
    return true;
}

} // namespace vora_bs

bs_symbol *bs_symbol_alloc(const char *name)
{
    // Everything not set here starts as zero, including the locations, so a symbol that is absent
    // from a shader side needs its -1 set explicitly. The symbol owns its copy of the name, and
    // bs_symbol_free releases both.
    bs_symbol *symbol = static_cast<bs_symbol *>(bs_calloc(1, sizeof(bs_symbol)));
    if (symbol == nullptr) {
        return nullptr;
    }
    if (name != nullptr) {
        const u32 length = _vora_sys_strlen(name);
        symbol->name = static_cast<char *>(bs_malloc(length + 1));
        if (symbol->name == nullptr) {
            bs_free(symbol);
            return nullptr;
        }
        _vora_sys_memcpy(symbol->name, name, length + 1);
    }
    return symbol;
}

namespace {

void free_members(bs_symbol_table *table)
{
    // Together with bs_symbol_free this walks the whole tree, since each structure member frees
    // its own members. Unfilled slots are null, which bs_symbol_free accepts, so a table that was
    // only partly read can be freed as well.
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol_free(table->members[i]);
    }
    bs_free(table->members);
    table->members = nullptr;
    table->member_count = 0;
}

} // namespace

void bs_symbol_free(bs_symbol *symbol)
{
    if (symbol == nullptr) {
        return;
    }
    // The datatype decides whether there are members to release, so it must still describe the
    // contents of the symbol when this runs.
    if (is_struct(symbol)) {
        free_members(&symbol->type.construct);
    }
    bs_free(symbol->name);
    bs_free(symbol);
}

bs_symbol_table *bs_symbol_table_alloc(u32 toplevel_elements)
{
    bs_symbol_table *table = static_cast<bs_symbol_table *>(bs_calloc(1, sizeof(bs_symbol_table)));
    if (table == nullptr) {
        return nullptr;
    }
    if (toplevel_elements > 0) {
        // The slots start out null and member_count already covers all of them. That is why the
        // walks in these functions test each member for null.
        table->members = static_cast<bs_symbol **>(bs_calloc(toplevel_elements, sizeof(bs_symbol *)));
        if (table->members == nullptr) {
            bs_free(table);
            return nullptr;
        }
    }
    table->member_count = toplevel_elements;
    return table;
}

void bs_symbol_table_free(bs_symbol_table *table)
{
    // The table must not be null, unlike the argument of bs_symbol_free. All symbols still in its
    // slots are freed with it.
    VORA_DEBUG_ASSERT_POINTER(table);
    free_members(table);
    bs_free(table);
}

vora_bool bs_symbol_is_sampler(const bs_symbol *symbol)
{
    VORA_DEBUG_ASSERT_POINTER(symbol);
    switch (symbol->datatype) {
    case DATATYPE_SAMPLER:
    case DATATYPE_SAMPLER_CUBE:
    case DATATYPE_SAMPLER_SHADOW:
    case DATATYPE_SAMPLER_EXTERNAL:
        return VORA_TRUE;
    default:
        return VORA_FALSE;
    }
}

void bs_update_symbol_block_size(bs_symbol *symbol)
{
    VORA_DEBUG_ASSERT_POINTER(symbol);
    const u32 array_size = symbol->array_size;
    if (is_struct(symbol)) {
        // A structure takes its full stride for every element, the last one included. Other types
        // end with the last cell actually used.
        const u64 v = static_cast<u64>(symbol->array_element_stride.vertex) * max1(array_size);
        const u64 f = static_cast<u64>(symbol->array_element_stride.fragment) * max1(array_size);
        symbol->block_size.vertex = sat_u64(v);
        symbol->block_size.fragment = sat_u64(f);
        return;
    }
    // The last element counts only its own cells, without padding up to the stride. Four vectors
    // of size 3 with stride 4 need 4 * 3 + 3 = 15 cells, not 16. Samplers ignore vector_size and
    // take 1 cell, or 3 for an external sampler.
    u64 last = symbol->type.primary.vector_size;
    if (symbol->datatype == DATATYPE_SAMPLER || symbol->datatype == DATATYPE_SAMPLER_CUBE ||
        symbol->datatype == DATATYPE_SAMPLER_SHADOW) {
        last = 1;
    } else if (symbol->datatype == DATATYPE_SAMPLER_EXTERNAL) {
        last = 3;
    }
    const u32 columns = symbol->type.primary.vector_size > 0 ? symbol->type.primary.vector_size - 1 : 0;
    const u32 elements = array_size > 0 ? array_size - 1 : 0;
    const bool matrix = symbol->datatype == DATATYPE_MATRIX;
    u64 v = static_cast<u64>(symbol->array_element_stride.vertex) * elements + last;
    u64 f = static_cast<u64>(symbol->array_element_stride.fragment) * elements + last;
    // For a matrix vector_size serves both as the cells of one vector and as the number of
    // vectors. With size 3 and vector stride 4 a single matrix takes 3 + 4 * 2 = 11 cells.
    if (matrix) {
        v += static_cast<u64>(symbol->type.primary.vector_stride.vertex) * columns;
        f += static_cast<u64>(symbol->type.primary.vector_stride.fragment) * columns;
    }
    symbol->block_size.vertex = sat_u64(v);
    symbol->block_size.fragment = sat_u64(f);
}

s32 bs_lookup_uniform_location(bs_symbol_table *table, const char *name, const char **filters, int filtercount)
{
    if (table == nullptr || name == nullptr) {
        return -1;
    }
    int index = 0;
    s32 dot = -1;
    const u32 base = bs_parse_lookup_name(name, &index, &dot);
    if (base == 0) {
        return -1;
    }
    // n collects the entries that come before the match, in the order of fill_recursive: plain
    // members first, then structures. With float a, sampler s[2] and struct t[3] of x and y,
    // "t[1].y" gives 1 + 2 = 3, plus 2 for element 0, plus 1 for x, which is 6. Filtered symbols
    // neither count nor match.
    u32 n = 0;
    bs_symbol *match = nullptr;
    for (u32 i = 0; i < table->member_count && match == nullptr; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || is_struct(m) || filtered(m, filters, filtercount)) {
            continue;
        }
        if (name_equals(m, name, base)) {
            match = m;
        } else {
            n = sat_add(n, max1(m->array_size));
        }
    }
    for (u32 i = 0; i < table->member_count && match == nullptr; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr || !is_struct(m) || filtered(m, filters, filtercount)) {
            continue;
        }
        if (name_equals(m, name, base)) {
            match = m;
        } else {
            n = sat_add(n, sat_mul(bs_symbol_count_locations(&m->type.construct, filters, filtercount),
                                   max1(m->array_size)));
        }
    }
    if (match == nullptr) {
        return -1;
    }
    // A path that goes on after a plain member, such as "a.x", has no target.
    if (!is_struct(match) && dot != -1) {
        return -1;
    }
    // Index 0 is accepted even when array_size is 0, so "a[0]" names the same location as "a". Any
    // higher index must lie within the array.
    if (index < 0 || (index != 0 && static_cast<u32>(index) >= match->array_size)) {
        return -1;
    }
    if (!is_struct(match)) {
        // If the sum saturated, 0xFFFFFFFF converts to -1, which callers already read as not
        // found.
        return static_cast<s32>(sat_add(n, static_cast<u32>(index)));
    }
    if (index > 0) {
        n = sat_add(n, sat_mul(bs_symbol_count_locations(&match->type.construct, filters, filtercount),
                               static_cast<u32>(index)));
    }
    // A structure has no location of its own, only its members do, so a path ending at one fails.
    if (dot == -1) {
        return -1;
    }
    const s32 r = bs_lookup_uniform_location(&match->type.construct, name + dot + 1, filters, filtercount);
    if (r == -1) {
        return -1;
    }
    return static_cast<s32>(sat_add(n, static_cast<u32>(r)));
}

bs_symbol *bs_symbol_lookup(bs_symbol_table *table, const char *name, s32 *vertex_offset, s32 *fragment_offset,
                            s32 *sampler_offset)
{
    VORA_DEBUG_ASSERT_POINTER(name);
    s32 v = 0;
    s32 f = 0;
    s32 s = 0;
    bs_symbol *result = nullptr;
    const char *rest = name;
    bs_symbol_table *current = table;
    // Each round resolves one component of the path and moves into the matched structure. Leaving
    // the loop without a result, at any depth, discards the offsets collected so far.
    while (current != nullptr) {
        int index = 0;
        s32 dot = -1;
        const u32 base = bs_parse_lookup_name(rest, &index, &dot);
        if (base == 0) {
            break;
        }
        bs_symbol *match = nullptr;
        for (u32 i = 0; i < current->member_count; i++) {
            bs_symbol *m = current->members[i];
            if (m == nullptr) {
                continue;
            }
            // The index and the kind of symbol are part of the match, so "a[9]" on an array of 4
            // is treated like an unknown name.
            const bool in_range = index >= 0 && (index == 0 || static_cast<u32>(index) < m->array_size);
            if (name_equals(m, rest, base) && (dot == -1 || is_struct(m)) && in_range) {
                match = m;
                break;
            }
            // Samplers in front of the match are counted in table order, including those inside
            // structures and without filters. This offset thus differs from the sampler numbers of
            // fill_recursive when a structure stands before a plain sampler.
            if (bs_symbol_is_sampler(m)) {
                s = static_cast<s32>(sat_add(static_cast<u32>(s), max1(m->array_size)));
            } else if (is_struct(m)) {
                s = static_cast<s32>(sat_add(static_cast<u32>(s),
                                             sat_mul(bs_symbol_count_samplers(&m->type.construct), max1(m->array_size))));
            }
        }
        if (match == nullptr) {
            break;
        }
        const u32 element = static_cast<u32>(index);
        // One negative location anywhere along the path makes the whole offset -1, and later
        // components cannot bring it back.
        v = (v < 0 || match->location.vertex < 0) ? -1
                                                  : cell(v, match->location.vertex, element,
                                                         match->array_element_stride.vertex);
        f = (f < 0 || match->location.fragment < 0) ? -1
                                                    : cell(f, match->location.fragment, element,
                                                           match->array_element_stride.fragment);
        if (is_struct(match)) {
            s = static_cast<s32>(sat_add(static_cast<u32>(s),
                                         sat_mul(bs_symbol_count_samplers(&match->type.construct), element)));
        } else if (bs_symbol_is_sampler(match)) {
            s = static_cast<s32>(sat_add(static_cast<u32>(s), element));
        }
        if (dot != -1) {
            current = &match->type.construct;
            rest = rest + dot + 1;
            continue;
        }
        // A path that ends at a structure gives no result, since only its members have cells to
        // refer to.
        if (!is_struct(match)) {
            result = match;
        }
        break;
    }
    if (result == nullptr) {
        v = f = s = -1;
    } else if (!bs_symbol_is_sampler(result)) {
        s = -1;
    }
    if (vertex_offset != nullptr) {
        *vertex_offset = v;
    }
    if (fragment_offset != nullptr) {
        *fragment_offset = f;
    }
    if (sampler_offset != nullptr) {
        *sampler_offset = s;
    }
    return result;
}

u32 bs_symbol_count_locations(bs_symbol_table *table, const char **filters, int filtercount)
{
    return table != nullptr ? count_tree(table, filters, filtercount, leaf_count::elements) : 0;
}

u32 bs_symbol_count_samplers(bs_symbol_table *table)
{
    return table != nullptr ? count_tree(table, nullptr, 0, leaf_count::sampler_elements) : 0;
}

u32 bs_symbol_count_actives(bs_symbol_table *table, const char **filters, int filtercount)
{
    return table != nullptr ? count_tree(table, filters, filtercount, leaf_count::one) : 0;
}

u32 bs_symbol_longest_location_name_length(bs_symbol_table *table)
{
    if (table == nullptr) {
        return 0;
    }
    u32 longest = 0;
    for (u32 i = 0; i < table->member_count; i++) {
        bs_symbol *m = table->members[i];
        if (m == nullptr) {
            continue;
        }
        u32 length = m->name != nullptr ? _vora_sys_strlen(m->name) : 0;
        // The digits of array_size itself are used, not those of the last index, so an array of 10
        // reserves "[10]" although its last index is 9. The result is an upper bound, and it
        // leaves out the terminator.
        if (m->array_size > 0) {
            length = sat_add(length, decimal_digits(m->array_size) + 2);
        }
        if (is_struct(m)) {
            // The 1 stands for the dot. For lights[2] with a member color this adds up to 6 + 3 +
            // 1 + 5 = 15, the length of "lights[1].color".
            length = sat_add(length, sat_add(1, bs_symbol_longest_location_name_length(&m->type.construct)));
        }
        if (length > longest) {
            longest = length;
        }
    }
    return longest;
}

int bs_symbol_fill_location_table(bs_symbol_table *table, s32 num_locations, bs_uniform_location *locations,
                                  const char **filters, int filtercount)
{
    // Size the array with bs_symbol_count_locations and the same filters, since the fill writes
    // one entry for each location counted there. At least one entry is needed even for a null
    // table, because the first one is set to zero before the table is looked at. The return value
    // is the number of entries written.
    VORA_DEBUG_ASSERT(num_locations >= 1, ("Cannot fill a uniform location table of size zero"));
    VORA_DEBUG_ASSERT_POINTER(locations);
    locations[0].reg_location.vertex = 0;
    locations[0].reg_location.fragment = 0;
    if (table == nullptr) {
        return 0;
    }
    fill_state st{locations, num_locations, 0, 0};
    fill_recursive(table, 0, 0, &st, filters, filtercount);
    return st.written;
}

bs_symbol *bs_symbol_get_nth_location(bs_symbol_table *table, u32 n, bs_uniform_location *uniform_loc,
                                      const char **filters, int filtercount)
{
    VORA_DEBUG_ASSERT_POINTER(uniform_loc);
    uniform_loc->reg_location.vertex = 0;
    uniform_loc->reg_location.fragment = 0;
    uniform_loc->extra.sampler_location = 0;
    uniform_loc->extra.base_index = 0;
    bs_symbol *found = table != nullptr ? nth_location(table, n, 0, 0, 0, uniform_loc, filters, filtercount) : nullptr;
    // On failure every field is reset, so a caller can test either the returned pointer or the
    // entry. The zeros set before only serve as a starting state for the search.
    if (found == nullptr) {
        uniform_loc->reg_location.vertex = -1;
        uniform_loc->reg_location.fragment = -1;
        uniform_loc->extra.sampler_location = -1;
        uniform_loc->symbol = nullptr;
    }
    return found;
}

bs_symbol *bs_symbol_get_nth_sampler(bs_symbol_table *table, u32 n, s32 *fragment_location, vora_bool *optimized)
{
    // The base starts at 0 and not at -1, because nth_sampler would carry a -1 through unchanged.
    // Both outputs may be null.
    s32 location = 0;
    bool top_level = false;
    bs_symbol *found = table != nullptr ? nth_sampler(table, n, &location, true, &top_level) : nullptr;
    if (found == nullptr) {
        location = -1;
        top_level = false;
    }
    if (fragment_location != nullptr) {
        *fragment_location = location;
    }
    if (optimized != nullptr) {
        *optimized = top_level ? VORA_TRUE : VORA_FALSE;
    }
    return found;
}

bs_symbol *bs_symbol_get_nth_active(bs_symbol_table *table, u32 n, char *namebuffer, u32 namebuffersize,
                                    const char **filters, int filtercount)
{
    char internal[1];
    if (namebuffer == nullptr) {
        namebuffer = internal;
        namebuffersize = 1;
    }
    if (namebuffersize > 0) {
        namebuffer[0] = '\0';
    }
    bs_symbol *found =
        table != nullptr ? nth_active(table, n, namebuffer, namebuffersize, 0, filters, filtercount) : nullptr;
    if (found == nullptr && namebuffersize > 0) {
        namebuffer[0] = '\0';
    }
    return found;
}

// Afterwards both symbols hold the vertex values of the first and the fragment values of the
// second, so either can stand for the uniform in both shaders. Run bs_symbol_type_compare first:
// members are paired purely by position, and the copies assume equal types.
void bs_symbol_merge_shadertype_specifics(bs_symbol *vertex, bs_symbol *fragment)
{
    VORA_DEBUG_ASSERT_POINTER(vertex);
    VORA_DEBUG_ASSERT_POINTER(fragment);
    VORA_DEBUG_ASSERT(vertex->datatype == fragment->datatype,
                      ("Datatypes of symbols must match - this error should be handled earlier through "
                       "bs_symbol_type_compare"));
    // Each symbol gives away only the side it owns, and that side is never overwritten, so the
    // order of these copies does not matter.
    vertex->location.fragment = fragment->location.fragment;
    fragment->location.vertex = vertex->location.vertex;
    vertex->block_size.fragment = fragment->block_size.fragment;
    fragment->block_size.vertex = vertex->block_size.vertex;
    vertex->array_element_stride.fragment = fragment->array_element_stride.fragment;
    fragment->array_element_stride.vertex = vertex->array_element_stride.vertex;
    if (!is_struct(vertex)) {
        vertex->type.primary.vector_stride.fragment = fragment->type.primary.vector_stride.fragment;
        fragment->type.primary.vector_stride.vertex = vertex->type.primary.vector_stride.vertex;
        vertex->type.primary.essl_precision.fragment = fragment->type.primary.essl_precision.fragment;
        fragment->type.primary.essl_precision.vertex = vertex->type.primary.essl_precision.vertex;
        vertex->type.primary.bit_precision.fragment = fragment->type.primary.bit_precision.fragment;
        fragment->type.primary.bit_precision.vertex = vertex->type.primary.bit_precision.vertex;
        return;
    }
    VORA_DEBUG_ASSERT(vertex->type.construct.member_count == fragment->type.construct.member_count,
                      ("struct size of symbols must match - this error should be handled earlier through "
                       "bs_symbol_type_compare"));
    for (u32 i = 0; i < vertex->type.construct.member_count; i++) {
        bs_symbol *v = vertex->type.construct.members[i];
        bs_symbol *f = fragment->type.construct.members[i];
        if (v != nullptr && f != nullptr) {
            bs_symbol_merge_shadertype_specifics(v, f);
        }
    }
}

// Compares what both shaders must agree on: type, array size, member names, vector size and
// invariance. Locations and strides may differ and are left to the merge, and precision has its
// own check in bs_symbol_precision_compare. The buffer names the innermost symbol that differs. If
// either symbol is null the result is false and the buffer is left untouched.
vora_bool bs_symbol_type_compare(const bs_symbol *a, const bs_symbol *b, char *buffer, u32 buffersize)
{
    if (a == nullptr || b == nullptr) {
        return VORA_FALSE;
    }
    if (a->datatype != b->datatype) {
        format_reason(buffer, buffersize, "'%s' differ on type", a);
        return VORA_FALSE;
    }
    if (a->array_size != b->array_size) {
        format_reason(buffer, buffersize, "'%s' differ on array size", a);
        return VORA_FALSE;
    }
    if (is_struct(a)) {
        if (a->type.construct.member_count != b->type.construct.member_count) {
            format_reason(buffer, buffersize, "'%s' struct member count mismatch", a);
            return VORA_FALSE;
        }
        for (u32 i = 0; i < a->type.construct.member_count; i++) {
            /* Members pair up by position in tables sorted by name: pairs
             * with different names make different structure types, and
             * merging them would give a member the cells of another. */
            const bs_symbol *am = a->type.construct.members[i];
            const bs_symbol *bm = b->type.construct.members[i];
            if (am != nullptr && bm != nullptr &&
                _vora_sys_strcmp(am->name != nullptr ? am->name : "", bm->name != nullptr ? bm->name : "") != 0) {
                format_reason(buffer, buffersize, "'%s' differ on type", a);
                return VORA_FALSE;
            }
            if (!bs_symbol_type_compare(a->type.construct.members[i], b->type.construct.members[i], buffer,
                                        buffersize)) {
                return VORA_FALSE;
            }
        }
        return VORA_TRUE;
    }
    if (a->type.primary.vector_size != b->type.primary.vector_size) {
        format_reason(buffer, buffersize, "'%s' differ on type size", a);
        return VORA_FALSE;
    }
    if (a->type.primary.invariant != b->type.primary.invariant) {
        format_reason(buffer, buffersize, "'%s' differ on invariance", a);
        return VORA_FALSE;
    }
    return VORA_TRUE;
}

vora_bool bs_symbol_precision_compare(const bs_symbol *vs, const bs_symbol *fs, char *buffer, u32 buffersize)
{
    if (vs == nullptr || fs == nullptr) {
        return VORA_FALSE;
    }
    if (is_struct(vs)) {
        if (!is_struct(fs) || vs->type.construct.member_count != fs->type.construct.member_count) {
            format_reason(buffer, buffersize, "'%s' struct member count mismatch", vs);
            return VORA_FALSE;
        }
        for (u32 i = 0; i < vs->type.construct.member_count; i++) {
            if (!bs_symbol_precision_compare(vs->type.construct.members[i], fs->type.construct.members[i], buffer,
                                             buffersize)) {
                return VORA_FALSE;
            }
        }
        return VORA_TRUE;
    }
    // Each symbol is read on its own shader's side. The merge leaves exactly these two values in
    // place, so the answer is the same before and after it.
    if (vs->type.primary.essl_precision.vertex != fs->type.primary.essl_precision.fragment) {
        format_reason(buffer, buffersize, "'%s' differ on precision", vs);
        return VORA_FALSE;
    }
    return VORA_TRUE;
}
