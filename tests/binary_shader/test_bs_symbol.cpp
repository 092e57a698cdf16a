// Symbols and symbol tables: name parsing, API locations, lookups, counts,
// enumeration and the stage comparisons.
#include <gtest/gtest.h>

#include "bs_test_support.h"

using namespace bst;

namespace {

// Builds a symbol with the same stride, precision and vector layout for both stages. A caller that
// changes a size or stride afterwards must update the block size again, as it is computed once at
// the end.
bs_symbol *sym(const char *name, bs_datatype type, u32 array_size = 0, s32 vloc = 0, s32 floc = 0,
               u32 stride = 4)
{
    bs_symbol *s = bs_symbol_alloc(name);
    s->datatype = type;
    s->array_size = array_size;
    s->location.vertex = vloc;
    s->location.fragment = floc;
    s->array_element_stride.vertex = s->array_element_stride.fragment = stride;
    // A structure describes its type through its member table instead, which structure() fills in
    // later.
    if (type != DATATYPE_STRUCT) {
        s->type.primary.vector_size = 1;
        s->type.primary.vector_stride.vertex = s->type.primary.vector_stride.fragment = 1;
        s->type.primary.essl_precision.vertex = s->type.primary.essl_precision.fragment = PRECISION_HIGH;
        s->type.primary.bit_precision.vertex = s->type.primary.bit_precision.fragment = 32;
    }
    bs_update_symbol_block_size(s);
    return s;
}

// The symbols belong to the table from here on and are freed with it, so a symbol must not be put
// into two tables.
bs_symbol_table *table(std::initializer_list<bs_symbol *> members)
{
    bs_symbol_table *t = bs_symbol_table_alloc(static_cast<u32>(members.size()));
    u32 i = 0;
    for (bs_symbol *m : members) {
        t->members[i++] = m;
    }
    return t;
}

bs_symbol *structure(const char *name, std::initializer_list<bs_symbol *> members, u32 array_size = 0,
                     s32 vloc = 0, s32 floc = 0, u32 stride = 8)
{
    bs_symbol *s = sym(name, DATATYPE_STRUCT, array_size, vloc, floc, stride);
    bs_symbol_table *t = table(members);
    // The table header is copied by value, so the symbol now holds the member array. Only the
    // emptied shell may be released with bs_free(); bs_symbol_table_free() would also destroy the
    // members still in use.
    s->type.construct = *t;
    vora_bs::bs_free(t);
    return s;
}

// Frees the table when the test leaves its scope, also when a failing ASSERT returns early.
struct Table {
    explicit Table(bs_symbol_table *t) : t(t) {}
    ~Table() { bs_symbol_table_free(t); }
    bs_symbol_table *t;
};

TEST(BsSymbol, NameParsing)
{
    struct Case {
        const char *name;
        // The base is the length of the name before any bracket or dot, and 0 marks a name that
        // cannot be parsed. The dot is an offset into the whole string: "a[3].b" gives base 1,
        // index 3 and dot 4. An index too large for an int is clamped to the maximum.
        u32 base;
        int index;
        s32 dot;
    } cases[] = {
        {"", 0, 0, -1},     {"a[]", 0, 0, -1},     {"a[1][2]", 0, 1, -1}, {"a[x]", 0, 0, -1},
        {"a[1", 0, 0, -1},  {"a]", 0, 0, -1},      {"a[3].b", 1, 3, 4},   {"abc", 3, 0, -1},
        {"s.m", 1, 0, 1},   {"a[1.b]", 0, 0, 3},   {"a[99999999999]", 1, 0x7FFFFFFF, -1},
    };
    for (const Case &c : cases) {
        // Set before each call, because a name without brackets or a dot is expected to end with
        // exactly these values.
        int index = 0;
        s32 dot = -1;
        EXPECT_EQ(c.base, vora_bs::bs_parse_lookup_name(c.name, &index, &dot)) << c.name;
        // Index and dot carry no meaning for a rejected name, so they are compared only for
        // accepted ones.
        if (c.base != 0) {
            EXPECT_EQ(c.index, index) << c.name;
            EXPECT_EQ(c.dot, dot) << c.name;
        }
    }
    EXPECT_EQ(-12, vora_bs::bs_atoi("  -12x"));
}

TEST(BsSymbol, ApiLocationOrderAndLookup)
{
    /* Table order b (structure of two floats), c (float[3]), d (float). */
    Table t(table({structure("b", {sym("x", DATATYPE_FLOAT, 0, 0, 0), sym("y", DATATYPE_FLOAT, 0, 1, 1)}, 0, 20, 20),
                   sym("c", DATATYPE_FLOAT, 3, 4, 4), sym("d", DATATYPE_FLOAT, 0, 16, -1)}));
    struct Case {
        const char *name;
        // Numbers follow the register locations, not the table order: c at 4 takes 0 to 2, d at 16
        // takes 3, and b at 20 takes 4 and 5. A structure has no location of its own, and an index
        // past the array is rejected, where a plain float counts as one element.
        s32 location;
    } cases[] = {{"c", 0},     {"c[0]", 0},  {"c[2]", 2},    {"c[3]", -1}, {"d", 3},   {"d[0]", 3},
                 {"d[1]", -1}, {"b.x", 4},   {"b.y", 5},     {"b", -1},    {"b.z", -1}, {"c.x", -1},
                 {"e", -1},    {"c[1", -1},  {"c[99999999999]", -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.location, bs_lookup_uniform_location(t.t, c.name, nullptr, 0)) << c.name;
    }
    // The array counts as three locations but as one active symbol, so c, d, b.x and b.y make 6
    // locations and 4 actives.
    EXPECT_EQ(6u, bs_symbol_count_locations(t.t, nullptr, 0));
    EXPECT_EQ(4u, bs_symbol_count_actives(t.t, nullptr, 0));
    EXPECT_EQ(-1, bs_lookup_uniform_location(nullptr, "c", nullptr, 0));

    s32 v = 0, f = 0, s = 0;
    EXPECT_EQ(t.t->members[1], bs_symbol_lookup(t.t, "c[2]", &v, &f, &s));
    // Element 2 of c lies at 4 + 2 * 4 = 12 in both stages. For b.y the member offset is added to
    // the structure: 20 + 1 = 21.
    EXPECT_EQ(12, v);
    EXPECT_EQ(12, f);
    EXPECT_EQ(-1, s);
    EXPECT_NE(nullptr, bs_symbol_lookup(t.t, "b.y", &v, &f, &s));
    EXPECT_EQ(21, v);
    EXPECT_NE(nullptr, bs_symbol_lookup(t.t, "d", &v, &f, nullptr));
    EXPECT_EQ(16, v);
    // A stage that does not use the symbol keeps -1; no offset is added to it. A failed lookup
    // sets the output to -1 too, so no stale value is left behind.
    EXPECT_EQ(-1, f);
    EXPECT_EQ(nullptr, bs_symbol_lookup(t.t, "b", &v, &f, &s));
    EXPECT_EQ(-1, v);

    std::vector<bs_uniform_location> all(6);
    ASSERT_EQ(6, bs_symbol_fill_location_table(t.t, 6, all.data(), nullptr, 0));
    // The table filled in one go and the lookup by number must agree entry by entry, since both
    // define the same API numbering.
    for (u32 n = 0; n < 6; n++) {
        bs_uniform_location one;
        EXPECT_EQ(all[n].symbol, bs_symbol_get_nth_location(t.t, n, &one, nullptr, 0)) << n;
        EXPECT_EQ(all[n].reg_location.vertex, one.reg_location.vertex) << n;
        EXPECT_EQ(all[n].reg_location.fragment, one.reg_location.fragment) << n;
        EXPECT_EQ(all[n].extra.base_index, one.extra.base_index) << n;
    }
    EXPECT_EQ(12, all[2].reg_location.vertex);
    EXPECT_EQ(2, all[2].extra.base_index);
    EXPECT_EQ(-1, all[3].reg_location.fragment);
    EXPECT_EQ(21, all[5].reg_location.vertex);
    bs_uniform_location past;
    EXPECT_EQ(nullptr, bs_symbol_get_nth_location(t.t, 6, &past, nullptr, 0));
    EXPECT_EQ(-1, past.reg_location.vertex);
    EXPECT_EQ(-1, past.extra.sampler_location);
}

TEST(BsSymbol, FiltersHideSymbolsAtEveryLevel)
{
    // The filter is a name prefix tested at each level, so gl_m is hidden inside s as well. Hidden
    // symbols take no numbers: a has 0 and 1, and s.m follows at 2.
    Table t(table({sym("gl_x", DATATYPE_FLOAT), sym("a", DATATYPE_FLOAT, 2),
                   structure("s", {sym("gl_m", DATATYPE_FLOAT), sym("m", DATATYPE_FLOAT)})}));
    const char *filters[] = {"gl_"};
    EXPECT_EQ(-1, bs_lookup_uniform_location(t.t, "gl_x", filters, 1));
    EXPECT_EQ(0, bs_lookup_uniform_location(t.t, "a", filters, 1));
    EXPECT_EQ(2, bs_lookup_uniform_location(t.t, "s.m", filters, 1));
    EXPECT_EQ(3u, bs_symbol_count_locations(t.t, filters, 1));
    EXPECT_EQ(2u, bs_symbol_count_actives(t.t, filters, 1));
    char name[32];
    EXPECT_EQ(t.t->members[1], bs_symbol_get_nth_active(t.t, 0, name, sizeof(name), filters, 1));
    EXPECT_STREQ("a", name);
    EXPECT_NE(nullptr, bs_symbol_get_nth_active(t.t, 1, name, sizeof(name), filters, 1));
    EXPECT_STREQ("s.m", name);
    EXPECT_EQ(nullptr, bs_symbol_get_nth_active(t.t, 2, name, sizeof(name), filters, 1));
    // Running past the last active symbol returns null and also empties the name buffer, which
    // still held "s.m".
    EXPECT_STREQ("", name);
}

TEST(BsSymbol, SamplersAndActiveNames)
{
    Table t(table({sym("s", DATATYPE_SAMPLER, 2, -1, 0, 1), sym("t", DATATYPE_SAMPLER_CUBE, 0, -1, 2),
                   structure("st", {sym("f", DATATYPE_FLOAT, 0, 0, 0), sym("smp", DATATYPE_SAMPLER, 0, -1, 1)}, 3,
                             -1, 10, 4),
                   sym("longname", DATATYPE_FLOAT)}));
    std::vector<bs_uniform_location> all(bs_symbol_count_locations(t.t, nullptr, 0));
    // The array gives 2, the cube sampler 1, the three structure elements 2 each and the last
    // float 1.
    ASSERT_EQ(10u, all.size());
    bs_symbol_fill_location_table(t.t, 10, all.data(), nullptr, 0);
    EXPECT_EQ(0, all[0].extra.sampler_location);
    EXPECT_EQ(1, all[1].extra.sampler_location);
    EXPECT_EQ(2, all[2].extra.sampler_location);
    EXPECT_EQ(-1, all[3].extra.sampler_location);
    // Sampler numbers count samplers only: s has 0 and 1, t has 2, and st[0].smp has 3, so
    // st[1].smp is 4. Its fragment location is 10 + 1 * 4 + 1 = 15. Entries that are not samplers
    // hold -1.
    EXPECT_EQ(4, all[7].extra.sampler_location); /* st[1].smp */
    bs_uniform_location one;
    bs_symbol_get_nth_location(t.t, 7, &one, nullptr, 0);
    EXPECT_EQ(4, one.extra.sampler_location);
    EXPECT_EQ(15, one.reg_location.fragment);

    EXPECT_EQ(6u, bs_symbol_count_samplers(t.t));
    s32 floc = 0;
    vora_bool top = VORA_FALSE;
    // The number counts array elements, so sampler 1 is the second element of s. The last output
    // tells whether the symbol stands directly in the table or inside a structure.
    EXPECT_EQ(t.t->members[0], bs_symbol_get_nth_sampler(t.t, 1, &floc, &top));
    EXPECT_EQ(1, floc);
    EXPECT_TRUE(top);
    EXPECT_EQ(t.t->members[2]->type.construct.members[1], bs_symbol_get_nth_sampler(t.t, 4, &floc, &top));
    EXPECT_EQ(10 + 4 + 1, floc);
    EXPECT_FALSE(top);
    EXPECT_EQ(nullptr, bs_symbol_get_nth_sampler(t.t, 6, &floc, &top));
    EXPECT_EQ(-1, floc);

    s32 sampler = 0;
    EXPECT_NE(nullptr, bs_symbol_lookup(t.t, "t", nullptr, nullptr, &sampler));
    EXPECT_EQ(2, sampler);
    EXPECT_NE(nullptr, bs_symbol_lookup(t.t, "st[2].smp", nullptr, &floc, &sampler));
    EXPECT_EQ(5, sampler);
    EXPECT_EQ(19, floc);

    char name[32];
    // Actives go in table order with one entry per structure element and member: s, t, st[0].f,
    // st[0].smp, and then st[1].f at 4.
    EXPECT_NE(nullptr, bs_symbol_get_nth_active(t.t, 4, name, sizeof(name), nullptr, 0));
    EXPECT_STREQ("st[1].f", name);
    char tiny[4];
    // A short buffer gets a cut but terminated name, three characters in four bytes, and the
    // symbol is still returned. A null buffer of size zero is allowed as well.
    EXPECT_EQ(t.t->members[3], bs_symbol_get_nth_active(t.t, 8, tiny, sizeof(tiny), nullptr, 0));
    EXPECT_STREQ("lon", tiny);
    EXPECT_EQ(t.t->members[3], bs_symbol_get_nth_active(t.t, 8, nullptr, 0, nullptr, 0));
    // The full array size stands in the index, and the terminator is not counted. The composed
    // name beats "longname" by one character.
    EXPECT_EQ(9u, bs_symbol_longest_location_name_length(t.t)); /* "st[3]" + "." + "smp" */
}

TEST(BsSymbol, StructureBeforeSamplerAddsItsSamplers)
{
    Table t(table({structure("a", {sym("s1", DATATYPE_SAMPLER, 0, -1, 0), sym("s2", DATATYPE_SAMPLER, 0, -1, 1)},
                             0, -1, 0),
                   sym("z", DATATYPE_SAMPLER, 0, -1, 5)}));
    s32 sampler = 0;
    EXPECT_NE(nullptr, bs_symbol_lookup(t.t, "z", nullptr, nullptr, &sampler));
    // The two samplers inside the structure are counted before z. Its fragment location 5 plays no
    // part in the number.
    EXPECT_EQ(2, sampler);
}

TEST(BsSymbol, BlockSizes)
{
    struct Case {
        bs_datatype type;
        u32 vector_size, vector_stride, array_size, array_stride;
        // The last element counts only up to its final used cell. The 2-column matrix array gives
        // 8 for the first element plus 4 + 2 for the last, 14 in all. Samplers ignore the vector
        // size and take the array stride for each element. The last row exceeds 32 bits and must
        // saturate, not wrap.
        u32 expected;
    } cases[] = {
        {DATATYPE_FLOAT, 3, 4, 0, 4, 3},          {DATATYPE_FLOAT, 4, 4, 3, 4, 12},
        {DATATYPE_MATRIX, 3, 4, 0, 12, 11},       {DATATYPE_MATRIX, 2, 4, 2, 8, 14},
        {DATATYPE_SAMPLER, 2, 1, 4, 1, 4},        {DATATYPE_SAMPLER_EXTERNAL, 4, 1, 0, 3, 3},
        {DATATYPE_MATRIX, 65535, 65535, 65535, 65535, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        bs_symbol *s = sym("x", c.type, c.array_size, 0, 0, c.array_stride);
        s->type.primary.vector_size = c.vector_size;
        s->type.primary.vector_stride.vertex = s->type.primary.vector_stride.fragment = c.vector_stride;
        bs_update_symbol_block_size(s);
        EXPECT_EQ(c.expected, s->block_size.vertex) << c.type << " " << c.vector_size;
        bs_symbol_free(s);
    }
    bs_symbol *st = structure("s", {}, 0, 0, 0, 8);
    // A structure is sized by its stride alone, even without members: 8 for a single one and 3 * 8
    // = 24 as an array.
    EXPECT_EQ(8u, st->block_size.vertex);
    st->array_size = 3;
    bs_update_symbol_block_size(st);
    EXPECT_EQ(24u, st->block_size.vertex);
    bs_symbol_free(st);
}

TEST(BsSymbol, TypeAndPrecisionComparison)
{
    auto vec = [](u32 size, u32 precision) {
        bs_symbol *s = sym("v", DATATYPE_FLOAT);
        s->type.primary.vector_size = size;
        s->type.primary.essl_precision.vertex = s->type.primary.essl_precision.fragment = precision;
        return s;
    };
    char reason[64];
    bs_symbol *a = vec(3, 2);
    // The symbol b collects differences one after another and is not reset, so the later checks
    // also show which reason is reported first: array size before invariance, and type before
    // array size.
    bs_symbol *b = vec(4, 3);
    EXPECT_FALSE(bs_symbol_type_compare(a, b, reason, sizeof(reason)));
    EXPECT_STREQ("'v' differ on type size", reason);
    b->type.primary.vector_size = 3;
    // The precisions 2 and 3 still differ here. The type comparison must accept that, because
    // precision is judged by a call of its own.
    EXPECT_TRUE(bs_symbol_type_compare(a, b, reason, sizeof(reason)));
    EXPECT_FALSE(bs_symbol_precision_compare(a, b, reason, sizeof(reason)));
    EXPECT_STREQ("'v' differ on precision", reason);
    b->type.primary.invariant = 1;
    EXPECT_FALSE(bs_symbol_type_compare(a, b, reason, sizeof(reason)));
    EXPECT_STREQ("'v' differ on invariance", reason);
    b->array_size = 2;
    EXPECT_FALSE(bs_symbol_type_compare(a, b, reason, sizeof(reason)));
    EXPECT_STREQ("'v' differ on array size", reason);
    b->datatype = DATATYPE_INT;
    EXPECT_FALSE(bs_symbol_type_compare(a, b, reason, sizeof(reason)));
    EXPECT_STREQ("'v' differ on type", reason);
    EXPECT_FALSE(bs_symbol_type_compare(a, nullptr, reason, sizeof(reason)));
    bs_symbol_free(a);
    bs_symbol_free(b);

    bs_symbol *s1 = structure("s", {sym("m", DATATYPE_FLOAT)});
    bs_symbol *s2 = structure("s", {sym("m", DATATYPE_FLOAT), sym("n", DATATYPE_FLOAT)});
    EXPECT_FALSE(bs_symbol_type_compare(s1, s2, reason, sizeof(reason)));
    EXPECT_STREQ("'s' struct member count mismatch", reason);
    bs_symbol_free(s1);
    bs_symbol_free(s2);
    /* Members of the same types but other names make another structure. */
    s1 = structure("s", {sym("m", DATATYPE_FLOAT)});
    s2 = structure("s", {sym("n", DATATYPE_FLOAT)});
    EXPECT_FALSE(bs_symbol_type_compare(s1, s2, reason, sizeof(reason)));
    EXPECT_STREQ("'s' differ on type", reason);
    bs_symbol_free(s1);
    bs_symbol_free(s2);
}

TEST(BsSymbolDeathTest, ContractChecks)
{
    EXPECT_BS_DEATH(bs_symbol_table_free(nullptr), "Null pointer table");
    Table t(table({sym("a", DATATYPE_FLOAT, 3)}));
    bs_uniform_location two[2];
    // The array of three needs three entries, so both a size of zero and a size of two must stop
    // with their own message. The second check guards the two-entry buffer from being overrun.
    EXPECT_BS_DEATH(bs_symbol_fill_location_table(t.t, 0, two, nullptr, 0),
                    "Cannot fill a uniform location table of size zero");
    EXPECT_BS_DEATH(bs_symbol_fill_location_table(t.t, 2, two, nullptr, 0),
                    "Data write to uniform location table is out of bounds.");
}

} // namespace
