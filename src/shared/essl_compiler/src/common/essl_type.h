// Types of values, variables, members and function results; qualifier sets,
// declarators and the per-compilation storage of shared basic types.
#ifndef ESSL_TYPE_H
#define ESSL_TYPE_H

#include "common/essl_str.h"

namespace essl {

// The three types are used here only through pointers, so this header needs no definitions for
// them; code that looks inside one must include its definition itself.
union node;
struct symbol;
struct target_descriptor;

// Zero stands for unknown, so a zero-filled type_specifier reads as TYPE_UNKNOWN with SIZE_UNKNOWN
// and a vec_size of 0. Arrays have two values, 12 and 13, so a test for TYPE_ARRAY_OF alone misses
// arrays whose size is still a node.
enum type_basic {
    TYPE_UNKNOWN = 0,
    TYPE_VOID = 1,
    TYPE_FLOAT = 2,
    TYPE_INT = 3,
    TYPE_BOOL = 4,
    TYPE_MATRIX_OF = 5,
    TYPE_SAMPLER_2D = 6,
    TYPE_SAMPLER_3D = 7,
    TYPE_SAMPLER_CUBE = 8,
    TYPE_SAMPLER_2D_SHADOW = 9,
    TYPE_SAMPLER_EXTERNAL = 10,
    TYPE_STRUCT = 11,
    TYPE_ARRAY_OF = 12,
    TYPE_UNRESOLVED_ARRAY_OF = 13
};

// The values are separate bits, so several can be held at once: NOMODIFY with VOLATILE is 1 | 2 =
// 3. The result of | is an int and needs a cast back to the enum.
enum type_qualifier {
    TYPE_QUAL_NONE = 0,
    TYPE_QUAL_NOMODIFY = 1,
    TYPE_QUAL_VOLATILE = 2,
    TYPE_QUAL_RESTRICTED = 4
};

// The BITS, INT and FP names share values: 3 is SIZE_BITS32, SIZE_INT32 and SIZE_FP32 alike. A
// size therefore can't tell an integer from a float without the basic type, and one switch can't
// have cases for two names of the same value.
enum scalar_size_specifier {
    SIZE_UNKNOWN = 0,
    SIZE_BITS8 = 1,
    SIZE_BITS16 = 2,
    SIZE_BITS32 = 3,
    SIZE_BITS64 = 4,
    SIZE_INT8 = 1,
    SIZE_INT16 = 2,
    SIZE_INT32 = 3,
    SIZE_INT64 = 4,
    SIZE_FP16 = 2,
    SIZE_FP32 = 3,
    SIZE_FP64 = 4
};

enum integer_signedness_specifier { INT_SIGNED = 0, INT_UNSIGNED = 1 };

// These are plain numbers, not bits, so a variable has one of them at a time. They are kept in the
// 4-bit field of qualifier_set, which has room for values up to 15.
enum variable_qualifier {
    VAR_QUAL_NONE = 0,
    VAR_QUAL_CONSTANT = 1,
    VAR_QUAL_ATTRIBUTE = 2,
    VAR_QUAL_VARYING = 3,
    VAR_QUAL_UNIFORM = 4,
    VAR_QUAL_PERSISTENT = 5
};

enum varying_qualifier { VARYING_QUAL_NONE = 0, VARYING_QUAL_FLAT = 1, VARYING_QUAL_CENTROID = 2 };

// The values rise with the precision, so two known ones can be compared with <, but PREC_UNKNOWN
// sorts below PREC_LOW and has to be tested for separately.
enum precision_qualifier { PREC_UNKNOWN = 0, PREC_LOW = 1, PREC_MEDIUM = 2, PREC_HIGH = 3 };

// DIR_INOUT equals DIR_IN | DIR_OUT (1 | 2 = 3), so a mask with DIR_OUT finds both out and inout
// parameters.
enum parameter_qualifier { DIR_NONE = 0, DIR_IN = 1, DIR_OUT = 2, DIR_INOUT = 3 };

// Declared ahead because type_specifier and single_declarator point to each other.
struct single_declarator;

struct type_specifier {
    type_basic basic_type;
    type_qualifier type_qual;
    const type_specifier *child_type;
    // The members share storage and the union has no tag of its own, so code must settle from
    // basic_type which member applies before reading it. Writing array_size, for example,
    // overwrites the bits of scalar_size and int_signedness.
    union {
        int array_size;
        unsigned matrix_n_columns;
        node *unresolved_array_size;
        struct {
            // Held as unsigned bit-fields, so values read back need a cast before they are passed
            // as the enums. Four bits hold 0 to 15, enough for the largest size code, 4.
            unsigned scalar_size : 4;    // scalar_size_specifier
            unsigned int_signedness : 2; // integer_signedness_specifier
            unsigned vec_size;
        } basic;
    } u;
    string name;
    single_declarator *members;
};

// Small enough to be passed by value, as _essl_new_single_declarator takes it. An enumerator added
// to one of the first three enums must still fit its bit-field, or the stored value is cut off: 3
// bits end at 7.
struct qualifier_set {
    unsigned variable : 4;   // variable_qualifier
    unsigned varying : 3;    // varying_qualifier
    unsigned precision : 3;  // precision_qualifier
    parameter_qualifier direction;
    string group;
};

struct single_declarator {
    // The link is inside the record, so a declarator can be in only one list at a time; putting it
    // in a second list would break the first.
    single_declarator *next;
    const type_specifier *type;
    const type_specifier *parent_type;
    qualifier_set qualifier;
    string name;
    int index;
    int source_offset;
    symbol *sym;
};

// Each table has four entries, so its last index is 3 and a vector size of 4 can't be used as an
// index unchanged. There is no 8-bit float table and no 64-bit bool table, so those combinations
// have no slot here. The entries point to const types because one object serves many users.
struct typestorage_context {
    mempool *pool;
    const type_specifier *sint_types_8[4];
    const type_specifier *uint_types_8[4];
    const type_specifier *bool_types_8[4];
    const type_specifier *sint_types_16[4];
    const type_specifier *uint_types_16[4];
    const type_specifier *bool_types_16[4];
    const type_specifier *float_types_16[4];
    const type_specifier *sint_types_32[4];
    const type_specifier *uint_types_32[4];
    const type_specifier *bool_types_32[4];
    const type_specifier *float_types_32[4];
    const type_specifier *sint_types_64[4];
    const type_specifier *uint_types_64[4];
    const type_specifier *float_types_64[4];
};

type_specifier *_essl_new_type(mempool *pool);
type_specifier *_essl_new_basic_type(mempool *pool, type_basic basic_type, unsigned vec_size,
                                     scalar_size_specifier scalar_size, integer_signedness_specifier signedness);
void _essl_init_qualifier_set(qualifier_set *qual);
single_declarator *_essl_new_single_declarator(mempool *pool, const type_specifier *type, qualifier_set qual,
                                               const string *name, const type_specifier *parent_type,
                                               int source_offset);
// Gives a modifiable type from a const one, which is the way to vary a type that others may share
// without writing through their pointer.
type_specifier *_essl_clone_type(mempool *pool, const type_specifier *t);
const type_specifier *_essl_get_unqualified_type(mempool *pool, const type_specifier *t);
type_specifier *_essl_new_matrix_of_type(mempool *pool, const type_specifier *column_type, unsigned n_columns);
type_specifier *_essl_new_array_of_type(mempool *pool, const type_specifier *element_type, int n_elements);
// Takes the size as a node, where _essl_new_array_of_type takes a number; the two kinds of size
// have separate members in the union of type_specifier.
type_specifier *_essl_new_unresolved_array_of_type(mempool *pool, const type_specifier *element_type, node *size);

// The result reports whether memory ran out and must be checked before the context is passed to
// the getters below.
memerr _essl_typestorage_init(typestorage_context *ts, mempool *pool);
const type_specifier *_essl_get_type_with_size_and_signedness(typestorage_context *ts, type_basic basic_type,
                                                              unsigned vec_size, scalar_size_specifier scalar_size,
                                                              integer_signedness_specifier signedness);
const type_specifier *_essl_get_type_with_size(typestorage_context *ts, type_basic basic_type, unsigned vec_size,
                                               scalar_size_specifier scalar_size);
const type_specifier *_essl_get_type(typestorage_context *ts, type_basic basic_type, unsigned vec_size);
const type_specifier *_essl_get_type_with_default_size_for_target(typestorage_context *ts, type_basic basic_type,
                                                                  unsigned vec_size, const target_descriptor *desc);
const type_specifier *_essl_get_type_with_given_size(typestorage_context *ts, const type_specifier *t,
                                                     scalar_size_specifier scalar_size);
const type_specifier *_essl_get_type_with_given_vec_size(typestorage_context *ts, const type_specifier *t,
                                                         unsigned vec_size);

unsigned _essl_get_type_size(const type_specifier *t);
unsigned _essl_get_type_vec_size(const type_specifier *t);
essl_bool _essl_type_has_vec_size(const type_specifier *t);
unsigned _essl_get_matrix_n_columns(const type_specifier *t);
unsigned _essl_get_matrix_n_rows(const type_specifier *t);
const type_specifier *_essl_get_single_matrix_column_type(const type_specifier *t);
scalar_size_specifier _essl_get_scalar_size_for_type(const type_specifier *t);
type_basic _essl_get_nonderived_basic_type(const type_specifier *t);
int _essl_get_type_member_offset(const type_specifier *t, const single_declarator *member);
unsigned _essl_get_specified_samplers_num(const type_specifier *t, type_basic sampler_type);
// A size specifier is a code and not a byte count, 32 bits being 3, so it can't go into size or
// offset arithmetic as it stands.
int _essl_size_of_scalar(scalar_size_specifier size);
int _essl_type_equal(const type_specifier *a, const type_specifier *b);
essl_bool _essl_type_with_scalar_size_equal(const type_specifier *a, const type_specifier *b);
essl_bool _essl_type_scalar_part_equal(const type_specifier *a, const type_specifier *b);

essl_bool _essl_is_sampler_type(const type_specifier *t);
essl_bool _essl_type_is_or_has_sampler(const type_specifier *t);
essl_bool _essl_is_type_control_dependent(const type_specifier *t, essl_bool is_indexed_by_constant);

const char *_essl_get_type_name(mempool *pool, const type_specifier *t);

}  // namespace essl

#endif
