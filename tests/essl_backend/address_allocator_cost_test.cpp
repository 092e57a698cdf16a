// The address allocator's work on arrays of large structs: the image of the
// element is built once, so the layout hooks are asked a number of times that
// does not grow with the array's length.
#include <cstdio>
#include <string>
#include <vector>

#include "backend/address_allocator.h"
#include "common/work_counters.h"
#include "backend_support.h"

using namespace essl;

namespace backend_test {
namespace {

unsigned long long member_offset_calls = 0;
int (*gp_member_offset)(const target_descriptor *, const single_declarator *, address_space_kind) = nullptr;

int counting_member_offset(const target_descriptor *d, const single_declarator *sd, address_space_kind as)
{
    ++member_offset_calls;
    return gp_member_offset(d, sd, as);
}

class AddressAllocatorCost : public BackendTest {
protected:
    // A struct of n members, floats with a vec3 at every third place.
    const type_specifier *wide_struct(unsigned n_members)
    {
        names.reserve(n_members);
        type_specifier *s = _essl_new_type(&pool);
        s->basic_type = TYPE_STRUCT;
        single_declarator **tail = &s->members;
        for (unsigned i = 0; i < n_members; ++i) {
            names.push_back("m" + std::to_string(i));
            qualifier_set q;
            _essl_init_qualifier_set(&q);
            q.precision = PREC_HIGH;
            string name = _essl_cstring_to_string_nocopy(names.back().c_str());
            single_declarator *d = _essl_new_single_declarator(&pool, i % 3 == 0 ? fvec(3) : fvec(1), q, &name, s, 0);
            *tail = d;
            tail = &d->next;
        }
        return s;
    }
    std::vector<std::string> names;
};

TEST_F(AddressAllocatorCost, ArrayOfStructsAsksForMemberOffsetsOncePerStruct)
{
    gp_member_offset = desc->get_type_member_offset;
    desc->get_type_member_offset = counting_member_offset;
    const unsigned n_members = 64;
    const type_specifier *s = wide_struct(n_members);

    // Reference: the same struct alone, and its addresses inside an array of 2.
    symbol *one = var("one", s, ADDRESS_SPACE_UNIFORM);
    symbol *pair = var("pair", array(s, 2), ADDRESS_SPACE_UNIFORM);
    symbol *many = var("many", array(s, 512), ADDRESS_SPACE_UNIFORM);
    for (symbol *sym : {one, pair, many}) {
        ptrset set;
        ASSERT_TRUE(_essl_ptrset_init(&set, &pool));
        ASSERT_TRUE(_essl_ptrset_insert(&set, sym));
        member_offset_calls = 0;
        int end = -1;
        ASSERT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, 0, -1, &set, &end, nullptr));
        EXPECT_EQ(0, sym->address);
        const int length = sym->type->basic_type == TYPE_ARRAY_OF ? sym->type->u.array_size : 1;
        EXPECT_EQ(length * (int)desc->get_array_stride(desc, s, ADDRESS_SPACE_UNIFORM), end);
        // One struct image: one offset question per member.
        EXPECT_LE(member_offset_calls, (unsigned long long)n_members) << sym->type->basic_type;
    }
    desc->get_type_member_offset = gp_member_offset;
}

// Spilled values all live at once: every pair interferes, so each vec4 takes a
// row of its own. The search jumps over the rows already taken instead of
// testing each of them for every symbol.
TEST_F(AddressAllocatorCost, InterferingVectorsArePlacedWithoutRetestingTakenRows)
{
    const int n = 2000;
    interference_graph_context graph;
    ASSERT_TRUE(_essl_interference_graph_init(&graph, &pool));
    ptrset set;
    ASSERT_TRUE(_essl_ptrset_init(&set, &pool));
    std::vector<symbol *> syms;
    names.reserve(n);
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%05d", i);
        names.push_back(name);
        syms.push_back(var(names.back().c_str(), fvec(4), ADDRESS_SPACE_THREAD_LOCAL));
        ASSERT_TRUE(_essl_interference_graph_register_wildcard_edge(&graph, syms.back()));
        ASSERT_TRUE(_essl_ptrset_insert(&set, syms.back()));
    }
    const unsigned long long before = _essl_work_counters().address_places_tried;
    int end = -1;
    ASSERT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, 0, -1, &set, &end, &graph));
    EXPECT_LE(_essl_work_counters().address_places_tried - before, 4ull * n);
    // Sorted by name, each in the row after the one before.
    for (int i = 0; i < n; ++i) ASSERT_EQ(4 * i, syms[i]->address) << i;
    EXPECT_EQ(4 * n, end);
}

// A tall array of structs whose rows alternate, too tall for runs, beside many
// small symbols: the pattern of each small symbol clears only the rows the one
// before took, not the whole height the tall one left it.
TEST_F(AddressAllocatorCost, SmallSymbolsAfterATallOneClearOnlyTheRowsTheyUse)
{
    const type_specifier *element = structure({{"a", array(fvec(4), 31)}, {"b", fvec(2)}});
    const int count = 8192, rows = 32 * count, n = 300;
    ptrset set;
    ASSERT_TRUE(_essl_ptrset_init(&set, &pool));
    symbol *tall = var("tall", array(element, count), ADDRESS_SPACE_GLOBAL);
    ASSERT_TRUE(_essl_ptrset_insert(&set, tall));
    names.reserve(n);
    for (int i = 0; i < n; ++i) {
        names.push_back("f" + std::to_string(i));
        ASSERT_TRUE(_essl_ptrset_insert(&set, var(names.back().c_str(), fvec(1), ADDRESS_SPACE_GLOBAL)));
    }
    const unsigned long long before = _essl_work_counters().address_rows_cleared;
    int end = -1;
    ASSERT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, 0, -1, &set, &end, nullptr));
    EXPECT_LE(_essl_work_counters().address_rows_cleared - before, 2ull * rows);
    EXPECT_EQ(0, tall->address);
    EXPECT_EQ(4 * rows, end);
}

}  // namespace
}  // namespace backend_test
