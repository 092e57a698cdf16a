// A set that cannot fit below its limit: the layout the allocator reports
// (addresses and end) is the layout of the whole patterns, while long runs of
// full rows are not held row by row.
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
            ptrset set;
            ASSERT_TRUE(_essl_ptrset_init(&set, &pool));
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
                ASSERT_TRUE(_essl_ptrset_insert(&set, syms.back()));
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
            int end = -1;
            ASSERT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, start, limit, &set, &end,
                                                         with_graph ? &graph : nullptr));
            std::vector<int> addresses;
            for (symbol *s : syms) addresses.push_back(s->address);
            // The sorted list: the symbol no other one links to comes first.
            symbol *head = nullptr;
            for (symbol *s : syms) {
                bool linked = false;
                for (symbol *t : syms) linked = linked || t->next == s;
                if (!linked) head = s;
            }
            // The layout of the whole patterns: without a limit first, then
            // within it when that overruns it.
            int whole_end = -1;
            ASSERT_TRUE(
                _essl_allocate_addresses(&pool, desc, start, -1, head, &whole_end, with_graph ? &graph : nullptr));
            if (whole_end > limit) {
                ASSERT_TRUE(_essl_allocate_addresses(&pool, desc, start, limit, head, &whole_end,
                                                     with_graph ? &graph : nullptr));
            }
            ASSERT_EQ(whole_end, end) << "set " << set_i;
            for (int i = 0; i < n; ++i) ASSERT_EQ(syms[i]->address, addresses[i]) << "set " << set_i << " symbol " << i;
        }
    }

    std::deque<std::string> names;  // symbols keep pointers to their names
};

TEST_F(AddressAllocatorOverrun, LayoutPastTheLimitIsTheWholeLayout)
{
    const int n_sets = 1000;
    for (int workaround = 0; workaround < 2; ++workaround) {
        new_target(TARGET_VERTEX_SHADER);
        opts->voragx_constant_store_workaround = workaround;
        compare_random_sets(ADDRESS_SPACE_GLOBAL, 1 + workaround, n_sets);
        compare_random_sets(ADDRESS_SPACE_UNIFORM, 3 + workaround, n_sets);
        new_target(TARGET_FRAGMENT_SHADER);
        opts->vorak3_store_workaround = workaround;
        compare_random_sets(ADDRESS_SPACE_UNIFORM, 5 + workaround, n_sets);
        compare_random_sets(ADDRESS_SPACE_THREAD_LOCAL, 7 + workaround, n_sets);
        compare_random_sets(ADDRESS_SPACE_FRAGMENT_VARYING, 9 + workaround, n_sets);
    }
}

}  // namespace
}  // namespace backend_test
