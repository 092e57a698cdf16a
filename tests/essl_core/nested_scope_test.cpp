// Nested scopes take their dictionary with their first name: an empty one still looks
// up through its parents and iterates as empty, and one that declares many names keeps
// them all.
#include <set>
#include <string>
#include <deque>
#include <vector>

#include "common/symbol_table.h"
#include "essl_test_support.h"

namespace {

using essl_test::PoolTest;
using namespace essl;

class NestedScopeTest : public PoolTest {
protected:
    string name(const std::string &s)
    {
        names.push_back(s);
        return string{names.back().c_str(), (int)names.back().size()};
    }
    std::deque<std::string> names;  // keeps the characters of every name in place
};

TEST_F(NestedScopeTest, EmptyScopeLooksThroughAndIteratesEmpty)
{
    scope global;
    ASSERT_TRUE(_essl_symbol_scope_init(&global, &pool));
    symbol *x = _essl_new_symbol(&pool, name("x"), SYM_KIND_VARIABLE, 0);
    ASSERT_TRUE(_essl_symbol_scope_insert(&global, name("x"), x));
    scope *a = _essl_symbol_table_begin_scope(&global);
    ASSERT_NE(a, nullptr);
    scope *b = _essl_symbol_table_begin_scope(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_essl_symbol_table_lookup(b, name("x")), x);
    EXPECT_EQ(_essl_symbol_table_lookup(b, name("y")), nullptr);
    EXPECT_EQ(_essl_symbol_table_lookup_current_scope(b, name("x")), nullptr);
    scope_iter it;
    _essl_symbol_table_iter_init(&it, b);
    EXPECT_EQ(_essl_symbol_table_next(&it), nullptr);
    EXPECT_EQ(_essl_symbol_table_next(&it), nullptr);
    // A name in the middle scope shadows the global one for the inner scope only.
    symbol *inner_x = _essl_new_symbol(&pool, name("x"), SYM_KIND_VARIABLE, 1);
    ASSERT_TRUE(_essl_symbol_scope_insert(a, name("x"), inner_x));
    EXPECT_EQ(_essl_symbol_table_lookup(b, name("x")), inner_x);
    EXPECT_EQ(_essl_symbol_table_lookup(&global, name("x")), x);
}

TEST_F(NestedScopeTest, ManyNamesInNestedScopeAllKept)
{
    scope global;
    ASSERT_TRUE(_essl_symbol_scope_init(&global, &pool));
    scope *s = _essl_symbol_table_begin_scope(&global);
    ASSERT_NE(s, nullptr);
    std::vector<symbol *> syms;
    for (int i = 0; i < 300; ++i) {
        symbol *sym = _essl_new_symbol(&pool, name("v" + std::to_string(i)), SYM_KIND_VARIABLE, i);
        ASSERT_NE(sym, nullptr);
        ASSERT_TRUE(_essl_symbol_scope_insert(s, sym->name, sym));
        syms.push_back(sym);
    }
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(_essl_symbol_table_lookup_current_scope(s, name("v" + std::to_string(i))), syms[i]) << i;
    std::set<symbol *> seen;
    scope_iter it;
    _essl_symbol_table_iter_init(&it, s);
    for (symbol *sym = _essl_symbol_table_next(&it); sym != nullptr; sym = _essl_symbol_table_next(&it))
        seen.insert(sym);
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(_essl_symbol_table_lookup(&global, name("v0")), nullptr);
}

}  // namespace
