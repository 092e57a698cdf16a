// A set that cannot fit below its limit: the layout the allocator reports
// (addresses and end) is the layout of the whole patterns, while long runs of
// full rows are not held row by row.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "backend/address_allocator.h"
#include "backend_support.h"
#include "vorak3/vorak3_target.h"

using namespace essl;

namespace backend_test {
namespace {

class AddressAllocatorOverrun : public BackendTest {
protected:
    // A random type with runs of vec4s, floats, vec2s, vec3s and matrices.
    const type_specifier *random_type(std::mt19937 &rng, int depth)
    {
        switch (rng() % (depth > 0 ? 9 : 7)) {
        case 0: return fvec(1);
        case 1: return fvec(2);
        case 2: return fvec(3);
        case 3: return fvec(4);
        case 4: return mat(2 + rng() % 3);
        case 5: return array(fvec(4), 1 + (int)(rng() % 40));
        case 6: return array(fvec(1 + rng() % 4), 1 + (int)(rng() % 40));
        case 7: return array(random_type(rng, depth - 1), 1 + (int)(rng() % 6));
        default: {
            static const char *const member_names[] = {"a", "b", "c", "d"};
            const unsigned n = 1 + rng() % 4;
            std::vector<const type_specifier *> m;
            for (unsigned i = 0; i < n; ++i) m.push_back(random_type(rng, depth - 1));
            switch (n) {
            case 1: return structure({{member_names[0], m[0]}});
            case 2: return structure({{member_names[0], m[0]}, {member_names[1], m[1]}});
            case 3: return structure({{member_names[0], m[0]}, {member_names[1], m[1]}, {member_names[2], m[2]}});
            default:
                return structure({{member_names[0], m[0]},
                                  {member_names[1], m[1]},
                                  {member_names[2], m[2]},
                                  {member_names[3], m[3]}});
            }
        }
        }
    }

    // Lays random sets out past small limits and compares with the whole layout.
    void compare_random_sets(address_space_kind as, unsigned seed, int n_sets)
    {
        std::mt19937 rng(seed);
        for (int set_i = 0; set_i < n_sets; ++set_i) {
            const int n = 1 + (int)(rng() % 8);
            std::vector<symbol *> syms;
            for (int i = 0; i < n; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "s%d_%d", set_i, i);
                names.push_back(name);
            }
            interference_graph_context graph;
            ASSERT_TRUE(_essl_interference_graph_init(&graph, &pool));
            for (int i = 0; i < n; ++i) {
                syms.push_back(var(names[names.size() - n + i].c_str(), random_type(rng, 2), as));
                // A few in uniform groups, which start after the rows of the group before.
                if (rng() % 4 == 0)
                    syms.back()->qualifier.group = _essl_cstring_to_string_nocopy(rng() % 2 ? "g" : "h");
            }
            const bool with_graph = rng() % 2 == 0;
            for (int i = 0; i < n; ++i) {
                for (int j = i + 1; j < n; ++j) {
                    if (rng() % 3 == 0) {
                        ASSERT_TRUE(_essl_interference_graph_register_edge(&graph, syms[i], syms[j]));
                    }
                }
            }
            const int start = 4 * (int)(rng() % 4);
            const int limit = start + (int)(rng() % 24);
            SCOPED_TRACE("set " + std::to_string(set_i));
            expect_row_by_row_layout(syms, start, limit, with_graph ? &graph : nullptr);
            if (HasFailure()) return;
        }
    }

    // Packs random lists, in random order, row by row and by runs of identical
    // rows, and compares the two layouts: tall arrays of part rows with small
    // symbols that go into the free columns beside them, limits or none,
    // uniform groups and interference. With tall_rows, each list also holds an
    // array of structs of about that many rows whose rows alternate between
    // full and part rows, so that searches cross long stretches of rows with
    // some columns taken and others free.
    void compare_runs_with_rows(address_space_kind as, unsigned seed, int n_sets, int tall_rows = 0)
    {
        std::mt19937 rng(seed);
        for (int set_i = 0; set_i < n_sets; ++set_i) {
            const int n_small = 1 + (int)(rng() % 12);
            std::vector<symbol *> syms;
            if (tall_rows > 0) {
                const type_specifier *element = nullptr;
                int rows = 0;
                switch (rng() % 4) {
                case 0: element = structure({{"a", fvec(4)}, {"b", fvec(1)}}), rows = 2; break;
                case 1: element = structure({{"a", fvec(3)}, {"b", fvec(2)}}), rows = 2; break;
                case 2: element = structure({{"a", array(fvec(4), 31)}, {"b", fvec(2)}}), rows = 32; break;
                default:
                    element = structure({{"a", array(fvec(4), 1 + (int)(rng() % 5))}, {"b", random_type(rng, 1)}});
                    rows = (int)((desc->get_type_size(desc, element, as) + 3) / 4);
                    break;
                }
                names.push_back("tall" + std::to_string(names.size()));
                const int count = 1 + (tall_rows / 2 + (int)(rng() % (unsigned)tall_rows)) / rows;
                syms.push_back(var(names.back().c_str(), array(element, count), as));
                // Small vectors that fill the free cells beside it one by one.
                for (int i = (int)(rng() % 150); i > 0; --i) {
                    names.push_back("fill" + std::to_string(names.size()));
                    syms.push_back(var(names.back().c_str(), fvec(1 + rng() % 3), as));
                }
            }
            for (int i = 0; i < n_small; ++i) {
                char name[24];
                std::snprintf(name, sizeof name, "r%u_%d_%d", seed, set_i, i);
                names.push_back(name);
                const type_specifier *t = nullptr;
                switch (rng() % 4) {
                case 0: t = array(fvec(1 + rng() % 4), 1 + (int)(rng() % 300)); break;
                case 1: t = array(mat(2 + rng() % 3), 1 + (int)(rng() % 50)); break;
                default: t = random_type(rng, 2); break;
                }
                syms.push_back(var(names.back().c_str(), t, as));
                if (rng() % 5 == 0) {
                    syms.back()->qualifier.group = _essl_cstring_to_string_nocopy(rng() % 2 ? "g" : "h");
                }
            }
            const int n = (int)syms.size();
            interference_graph_context graph;
            ASSERT_TRUE(_essl_interference_graph_init(&graph, &pool));
            for (int i = 0; i < n; ++i) {
                for (int j = i + 1; j < n; ++j) {
                    if (rng() % 3 == 0) {
                        ASSERT_TRUE(_essl_interference_graph_register_edge(&graph, syms[i], syms[j]));
                    }
                }
            }
            interference_graph_context *g = rng() % 2 == 0 ? &graph : nullptr;
            std::shuffle(syms.begin(), syms.end(), rng);
            for (int i = 0; i < n; ++i) syms[i]->next = i + 1 < n ? syms[i + 1] : nullptr;
            const int start = 4 * (int)(rng() % 4);
            const int limit = rng() % 2 == 0 ? -1 : start + (int)(rng() % 400);
            int row_end = -1, run_end = -2;
            ASSERT_TRUE(_essl_allocate_addresses(&pool, desc, start, limit, syms[0], &row_end, g));
            std::vector<int> row_addresses;
            for (symbol *s : syms) row_addresses.push_back(s->address);
            ASSERT_TRUE(_essl_allocate_addresses_by_runs(&pool, desc, start, limit, syms[0], &run_end, g));
            ASSERT_EQ(row_end, run_end) << "seed " << seed << " set " << set_i;
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(row_addresses[i], syms[i]->address) << "seed " << seed << " set " << set_i << " symbol " << i;
            }
        }
    }

    // Lays a set out from row `start` with _essl_allocate_addresses_for_set and
    // compares it with the row-by-row layout of the same sorted list (the symbol
    // no other one links to first) of whole patterns: without a limit first,
    // then within it when that overruns it.
    void expect_row_by_row_layout(std::vector<symbol *> syms, int start, int limit, interference_graph_context *g)
    {
        ptrset set;
        ASSERT_TRUE(_essl_ptrset_init(&set, &pool));
        for (symbol *s : syms) ASSERT_TRUE(_essl_ptrset_insert(&set, s));
        int end = -1;
        ASSERT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, start, limit, &set, &end, g));
        std::vector<int> addresses;
        for (symbol *s : syms) addresses.push_back(s->address);
        symbol *head = nullptr;
        for (symbol *s : syms) {
            bool linked = false;
            for (symbol *t : syms) linked = linked || t->next == s;
            if (!linked) head = s;
        }
        int row_end = -1;
        ASSERT_TRUE(_essl_allocate_addresses(&pool, desc, start, -1, head, &row_end, g));
        if (limit != -1 && row_end > limit) {
            ASSERT_TRUE(_essl_allocate_addresses(&pool, desc, start, limit, head, &row_end, g));
        }
        EXPECT_EQ(row_end, end);
        for (size_t i = 0; i < syms.size(); ++i) EXPECT_EQ(syms[i]->address, addresses[i]) << "symbol " << i;
    }

    // compare(space, seed) for each space of the vertex target and then of the fragment
    // target, with the store workaround off and on: the spaces take seeds first, first + 2,
    // ... in order, plus 1 with the workaround.
    template <typename F>
    void over_targets(std::initializer_list<address_space_kind> vertex,
                      std::initializer_list<address_space_kind> fragment, unsigned first, F compare)
    {
        for (unsigned workaround = 0; workaround < 2; ++workaround) {
            unsigned seed = first + workaround;
            new_target(TARGET_VERTEX_SHADER);
            opts->voragx_constant_store_workaround = workaround;
            for (address_space_kind as : vertex) {
                compare(as, seed);
                seed += 2;
            }
            new_target(TARGET_FRAGMENT_SHADER);
            opts->vorak3_store_workaround = workaround;
            for (address_space_kind as : fragment) {
                compare(as, seed);
                seed += 2;
            }
        }
    }

    std::deque<std::string> names;  // symbols keep pointers to their names
};

TEST_F(AddressAllocatorOverrun, LayoutPastTheLimitIsTheWholeLayout)
{
    over_targets({ADDRESS_SPACE_GLOBAL, ADDRESS_SPACE_UNIFORM},
                 {ADDRESS_SPACE_UNIFORM, ADDRESS_SPACE_THREAD_LOCAL, ADDRESS_SPACE_FRAGMENT_VARYING}, 1,
                 [&](address_space_kind as, unsigned seed) { compare_random_sets(as, seed, 1000); });
}

TEST_F(AddressAllocatorOverrun, LayoutByRunsIsTheRowByRowLayout)
{
    over_targets({ADDRESS_SPACE_GLOBAL, ADDRESS_SPACE_UNIFORM},
                 {ADDRESS_SPACE_UNIFORM, ADDRESS_SPACE_GLOBAL, ADDRESS_SPACE_THREAD_LOCAL, ADDRESS_SPACE_FRAGMENT_VARYING},
                 11, [&](address_space_kind as, unsigned seed) { compare_runs_with_rows(as, seed, 1000); });
    // Tall arrays of structs, row by row across thousands of rows.
    new_target(TARGET_VERTEX_SHADER);
    compare_runs_with_rows(ADDRESS_SPACE_GLOBAL, 23, 40, 5000);
    compare_runs_with_rows(ADDRESS_SPACE_UNIFORM, 25, 60, 300);
    new_target(TARGET_FRAGMENT_SHADER);
    compare_runs_with_rows(ADDRESS_SPACE_GLOBAL, 27, 40, 5000);
    compare_runs_with_rows(ADDRESS_SPACE_THREAD_LOCAL, 29, 60, 300);
}

// Sets too tall to lay out row by row: runs of part rows with small symbols in
// their free columns, and an array of structs whose rows alternate, which is
// laid out row by row after all.
TEST_F(AddressAllocatorOverrun, TallSetsHaveTheRowByRowLayout)
{
    for (target_kind kind : {TARGET_VERTEX_SHADER, TARGET_FRAGMENT_SHADER}) {
        new_target(kind);
        const type_specifier *mixed = structure({{"a", fvec(4)}, {"b", fvec(1)}});
        const std::vector<std::vector<const type_specifier *>> sets = {
            {array(fvec(3), 70000), fvec(1), fvec(1), fvec(2), array(fvec(2), 9), fvec(4)},
            {array(mat(3), 30000), array(fvec(1), 5), fvec(2), fvec(3)},
            {array(mixed, 40000), fvec(1), fvec(3)},
        };
        for (size_t set_i = 0; set_i < sets.size(); ++set_i) {
            for (int limit : {-1, 1216}) {
                for (bool with_graph : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "kind " << kind << " set " << set_i << " limit " << limit
                                                    << " graph " << with_graph);
                    std::vector<symbol *> syms;
                    for (const type_specifier *t : sets[set_i]) {
                        names.push_back("t" + std::to_string(names.size()));
                        syms.push_back(var(names.back().c_str(), t, ADDRESS_SPACE_GLOBAL));
                    }
                    interference_graph_context graph;
                    ASSERT_TRUE(_essl_interference_graph_init(&graph, &pool));
                    ASSERT_TRUE(_essl_interference_graph_register_edge(&graph, syms[0], syms[1]));
                    expect_row_by_row_layout(syms, 0, limit, with_graph ? &graph : nullptr);
                }
            }
        }
    }
}

}  // namespace
}  // namespace backend_test
