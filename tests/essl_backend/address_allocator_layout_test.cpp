// Address allocator placement on the PP layout, where vec2 arrays take 2
// components per element and may start at column 2 of a row and run into the
// next: every component a symbol occupies must be its own and lie below the
// reported end.
#include <set>
#include <string>
#include <vector>

#include "backend/address_allocator.h"
#include "backend_support.h"
#include "vorak3/vorak3_target.h"

using namespace essl;

namespace backend_test {
namespace {

class AddressAllocatorLayout : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        desc = _essl_vorak3_new_target_descriptor(&pool, TARGET_FRAGMENT_SHADER, opts);
        ASSERT_NE(nullptr, desc);
    }

    // The components of type t at address a, from the target's layout hooks.
    void footprint(const type_specifier *t, int a, address_space_kind as, std::vector<int> &out)
    {
        switch (t->basic_type) {
        case TYPE_ARRAY_OF: {
            int stride = (int)desc->get_array_stride(desc, t->child_type, as);
            for (int i = 0; i < t->u.array_size; ++i) footprint(t->child_type, a + i * stride, as, out);
            break;
        }
        case TYPE_STRUCT:
            for (const single_declarator *m = t->members; m != nullptr; m = m->next)
                footprint(m->type, a + desc->get_type_member_offset(desc, m, as), as, out);
            break;
        default:
            for (unsigned i = 0; i < desc->get_type_size(desc, t, as); ++i) out.push_back(a + (int)i);
        }
    }

    // Allocates the set from 0 and checks that no component is shared, none
    // lies at or past the end, and every address keeps its alignment.
    int allocate_checked(const std::vector<symbol *> &syms)
    {
        ptrset set;
        EXPECT_TRUE(_essl_ptrset_init(&set, &pool));
        for (symbol *s : syms) _essl_ptrset_insert(&set, s);
        int end = -1;
        EXPECT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, 0, -1, &set, &end, nullptr));
        std::set<int> taken;
        for (symbol *s : syms) {
            const std::string name(s->name.ptr, (size_t)s->name.len);
            address_space_kind as = (address_space_kind)s->address_space;
            unsigned align = desc->get_type_alignment(desc, s->type, as);
            EXPECT_EQ(0, s->address % (int)align) << name;
            std::vector<int> comps;
            footprint(s->type, s->address, as, comps);
            for (int c : comps) {
                EXPECT_TRUE(taken.insert(c).second) << name << " shares component " << c;
                EXPECT_LT(c, end) << name;
            }
        }
        EXPECT_EQ(0, end % 4);
        return end;
    }
};

TEST_F(AddressAllocatorLayout, PatternsAtColumnTwoKeepTheRowTheyRunInto)
{
    struct layout_case {
        const char *what;
        std::vector<symbol *> syms;
        std::vector<int> addresses;
        int end;
    };
    const address_space_kind stack = ADDRESS_SPACE_THREAD_LOCAL;
    const layout_case cases[] = {
        // a fills row 0 and half of row 1; b would start at column 2 of row 1
        // and end in row 2, which is not in the table yet: b takes the new row.
        {"vec2[3] then vec2[2]",
         {var("a", array(fvec(2), 3), stack), var("b", array(fvec(2), 2), stack)},
         {0, 8},
         12},
        // Row 0 of s is free at columns 2-3 but row 1 is full: b cannot start
        // at column 2 of row 0 without running into s.b.
        {"struct with a hole then vec2[2]",
         {var("s", structure({{"a", fvec(2)}, {"b", fvec(4)}}), stack), var("b", array(fvec(2), 2), stack)},
         {0, 8},
         12},
        // A three-component struct of alignment 2 runs past its row the same way.
        {"struct of vec2[3] then struct of vec2 and float",
         {var("s", structure({{"a", array(fvec(2), 3)}}), stack),
          var("t", structure({{"v", fvec(2)}, {"f", fvec(1)}}), stack)},
         {0, 8},
         12},
        // A vec2 that stays inside its row still takes column 2 of the last row.
        {"vec2[3] then vec2", {var("a", array(fvec(2), 3), stack), var("v", fvec(2), stack)}, {0, 6}, 8},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.end, allocate_checked(c.syms));
        for (size_t i = 0; i < c.syms.size(); ++i) EXPECT_EQ(c.addresses[i], c.syms[i]->address) << i;
    }
}

}  // namespace
}  // namespace backend_test
