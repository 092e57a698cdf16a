// Symbols of a linked program (uniforms, attributes, varyings) as trees of
// tables, with the queries the graphics library runs on them. Locations,
// strides and sizes count 32-bit cells; -1 means the stage does not use it.
#ifndef VORA_SHARED_BINARY_SHADER_BS_SYMBOL_H
#define VORA_SHARED_BINARY_SHADER_BS_SYMBOL_H

#include "base/vora_types.h"

// Describes program symbols as a tree and lets callers reach them by name or by number. A table
// points to symbols, and a struct symbol embeds a further table for its members. Figures that can
// differ between the stages are kept as vertex and fragment pairs. Locations, samplers and actives
// are three separate numberings, each with its own count and nth-item query, so an index from one
// means nothing in another.
VORA_C_BEGIN

typedef struct bs_dual_u32 {
    u32 vertex;
    u32 fragment;
} bs_dual_u32;

typedef struct bs_dual_s32 {
    s32 vertex;
    s32 fragment;
} bs_dual_s32;

typedef enum bs_datatype {
    DATATYPE_FLOAT = 1,
    DATATYPE_INT = 2,
    DATATYPE_BOOL = 3,
    DATATYPE_MATRIX = 4,
    DATATYPE_SAMPLER = 5,
    DATATYPE_SAMPLER_CUBE = 6,
    DATATYPE_SAMPLER_SHADOW = 7,
    // Lies between the sampler types, which are 5, 6, 7 and 9. A range test from 5 to 9 would take
    // structs for samplers; bs_symbol_is_sampler exists for this question.
    DATATYPE_STRUCT = 8,
    DATATYPE_SAMPLER_EXTERNAL = 9
} bs_datatype;

typedef enum bs_precision {
    PRECISION_LOW = 1,
    PRECISION_MEDIUM = 2,
    PRECISION_HIGH = 3
} bs_precision;

struct bs_symbol;

typedef struct bs_symbol_table {
    struct bs_symbol **members;
    u32 member_count;
} bs_symbol_table;

typedef struct bs_symbol {
    char *name;
    bs_datatype datatype;
    // The datatype selects the member: construct for DATATYPE_STRUCT, primary otherwise. Reading
    // construct on a plain symbol would take precision values for a pointer.
    union {
        struct {
            bs_dual_u32 bit_precision;
            bs_dual_u32 essl_precision;
            vora_bool invariant;
            u32 vector_size;
            bs_dual_u32 vector_stride;
        } primary;
        bs_symbol_table construct;
    } type;
    // Distance between neighbouring elements, per stage: with location 8 and stride 4, element 3
    // starts at cell 20.
    bs_dual_u32 array_element_stride;
    u32 array_size;
    bs_dual_u32 block_size;
    // Signed, unlike the strides and sizes, to hold -1. Test for it before adding an offset, since
    // -1 plus 4 looks like the valid cell 3.
    bs_dual_s32 location;
    // The right member depends on whether the symbol is a uniform, an attribute or a varying,
    // which the symbol itself does not record; the caller must know which table it came from.
    union {
        struct {
            u32 td_index;
            u32 external_index;
            u32 grad_index;
        } uniform;
        struct {
            u32 unused;
        } attribute;
        struct {
            s32 attribute_copy;
            vora_bool clamped;
        } varying;
    } extra;
} bs_symbol;

typedef struct bs_uniform_location {
    bs_dual_s32 reg_location;
    struct {
        // Only 16 bits wide, while the lookup returns sampler offsets in 32, so values above 32767
        // do not fit.
        s16 sampler_location;
        s16 base_index;
    } extra;
    bs_symbol *symbol;
} bs_uniform_location;

VORA_EXPORT bs_symbol *bs_symbol_alloc(const char *name);
VORA_EXPORT void bs_symbol_free(bs_symbol *symbol);
VORA_EXPORT bs_symbol_table *bs_symbol_table_alloc(u32 toplevel_elements);
VORA_EXPORT void bs_symbol_table_free(bs_symbol_table *table);
VORA_EXPORT vora_bool bs_symbol_is_sampler(const bs_symbol *symbol);
VORA_EXPORT void bs_update_symbol_block_size(bs_symbol *symbol);

VORA_EXPORT s32 bs_lookup_uniform_location(bs_symbol_table *table, const char *name, const char **filters,
                                           int filtercount);
VORA_EXPORT bs_symbol *bs_symbol_lookup(bs_symbol_table *table, const char *name, s32 *vertex_offset,
                                        s32 *fragment_offset, s32 *sampler_offset);
// A location number belongs to the filter list it was counted with, so pass the same filters to
// the count, lookup, fill and nth-location calls.
VORA_EXPORT u32 bs_symbol_count_locations(bs_symbol_table *table, const char **filters, int filtercount);
VORA_EXPORT u32 bs_symbol_count_samplers(bs_symbol_table *table);
VORA_EXPORT u32 bs_symbol_count_actives(bs_symbol_table *table, const char **filters, int filtercount);
VORA_EXPORT u32 bs_symbol_longest_location_name_length(bs_symbol_table *table);
// The caller provides the array, with room for num_locations entries.
VORA_EXPORT int bs_symbol_fill_location_table(bs_symbol_table *table, s32 num_locations,
                                              bs_uniform_location *locations, const char **filters,
                                              int filtercount);
VORA_EXPORT bs_symbol *bs_symbol_get_nth_location(bs_symbol_table *table, u32 n, bs_uniform_location *uniform_loc,
                                                  const char **filters, int filtercount);
VORA_EXPORT bs_symbol *bs_symbol_get_nth_sampler(bs_symbol_table *table, u32 n, s32 *fragment_location,
                                                 vora_bool *optimized);
VORA_EXPORT bs_symbol *bs_symbol_get_nth_active(bs_symbol_table *table, u32 n, char *namebuffer,
                                                u32 namebuffersize, const char **filters, int filtercount);

// Neither symbol is const, unlike in the two comparisons below.
VORA_EXPORT void bs_symbol_merge_shadertype_specifics(bs_symbol *vertex, bs_symbol *fragment);
VORA_EXPORT vora_bool bs_symbol_type_compare(const bs_symbol *a, const bs_symbol *b, char *buffer, u32 buffersize);
VORA_EXPORT vora_bool bs_symbol_precision_compare(const bs_symbol *vs, const bs_symbol *fs, char *buffer,
                                                  u32 buffersize);

VORA_C_END

#endif
