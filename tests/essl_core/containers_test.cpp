/*
 * Checks the list, string, string buffer and vector helpers against results worked out by hand.
 * List tests build nodes with make_list, pass them through generic_list casts to the library call,
 * and compare the outcome as (key, order) pairs. The PoolTest fixture supplies the pool that holds
 * nodes, texts and arrays, and failing_allocator is armed just before the step that has to fail.
 * The vector's copy callback counts its calls in a file-level variable, so the test resets it
 * right before the growth it measures.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/essl_list.h"
#include "common/essl_str.h"
#include "common/essl_stringbuffer.h"
#include "common/essl_vector.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

namespace {

// The tests cast item pointers to generic_list pointers, so the link must stay the first member.
// The order field records where a node was created, which tells nodes with equal keys apart.
struct item {
    item *next;
    int key;
    int order;
};

int compare_calls;
// Subtraction gives the sign the sort needs and cannot overflow for the small keys used here. The
// null checks also cover the sort of an empty list, where there is nothing to compare.
int by_key(generic_list *a, generic_list *b)
{
    ++compare_calls;
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    return reinterpret_cast<item *>(a)->key - reinterpret_cast<item *>(b)->key;
}

// Numbers the nodes in the sequence of the keys: {2, 1} becomes (2, 0), (1, 1). An empty key
// vector gives a null list.
item *make_list(mempool *pool, const std::vector<int> &keys)
{
    item *head = nullptr;
    int order = 0;
    for (int k : keys) {
        item *it = LIST_NEW(pool, item);
        it->key = k;
        it->order = order++;
        LIST_INSERT_BACK(&head, it);
    }
    return head;
}

std::vector<std::pair<int, int>> contents(const item *l)
{
    std::vector<std::pair<int, int>> out;
    for (; l != nullptr; l = l->next) out.push_back({l->key, l->order});
    return out;
}

string str(const char *s) { return _essl_cstring_to_string_nocopy(s); }

}  // namespace

TEST_F(PoolTest, ListSortIsStable)
{
    EXPECT_EQ(_essl_list_sort(nullptr, by_key), nullptr);
    item *one = make_list(&pool, {5});
    EXPECT_EQ(reinterpret_cast<item *>(_essl_list_sort(reinterpret_cast<generic_list *>(one), by_key)), one);
    EXPECT_EQ(one->next, nullptr);

    // The lists have 2, 3, 7 and 13 nodes, with equal keys both adjacent and far apart. For {2, 2,
    // 1, 1, 3, 3, 0} the sorted pairs must be (0,6), (1,2), (1,3), (2,0), (2,1), (3,4), (3,5).
    for (const std::vector<int> &keys : std::vector<std::vector<int>>{
             {2, 1}, {1, 1}, {3, 1, 2}, {2, 2, 1, 1, 3, 3, 0}, {5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 7}}) {
        item *l = make_list(&pool, keys);
        compare_calls = 0;
        l = reinterpret_cast<item *>(_essl_list_sort(reinterpret_cast<generic_list *>(l), by_key));
        std::vector<std::pair<int, int>> got = contents(l);
        // A size mismatch shows that relinking lost a node or linked one twice, which the pairwise
        // checks below could miss.
        ASSERT_EQ(got.size(), keys.size());
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_LE(got[i - 1].first, got[i].first);
            if (got[i - 1].first == got[i].first) {
                EXPECT_LT(got[i - 1].second, got[i].second) << "stability";
            }
        }
    }
}

TEST_F(PoolTest, ListOperations)
{
    item *l = make_list(&pool, {1, 2, 3});
    EXPECT_EQ(LIST_LENGTH(l), 3u);
    item *third = l->next->next;
    // The search returns the address of the link that points at the node, here the second node's
    // next field. Removal can then rewrite that link without looking for the predecessor, and it
    // works the same way for the head.
    generic_list **link = _essl_list_find(reinterpret_cast<generic_list **>(&l), reinterpret_cast<generic_list *>(third));
    ASSERT_NE(link, nullptr);
    _essl_list_remove(link);
    EXPECT_EQ(contents(l), (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}}));
    item stranger = {nullptr, 9, 9};
    EXPECT_EQ(_essl_list_find(reinterpret_cast<generic_list **>(&l), reinterpret_cast<generic_list *>(&stranger)),
              nullptr);
    // Searching for null finds the terminating link, so the result is the address of the last
    // node's next field. That differs from the null returned for a node that is not in the list.
    generic_list **end = _essl_list_find(reinterpret_cast<generic_list **>(&l), nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, nullptr);
    EXPECT_EQ(end, reinterpret_cast<generic_list **>(&l->next->next));
    generic_list *null_link = nullptr;
    _essl_list_remove(&null_link);
    EXPECT_EQ(null_link, nullptr);
    item *front = make_list(&pool, {0});
    LIST_INSERT_FRONT(&l, front);
    // With the new front node the list reads 0, 1, 2 before the reversal. The front node came from
    // its own make_list call, so its order is 0 as well.
    l = reinterpret_cast<item *>(_essl_list_reverse(reinterpret_cast<generic_list *>(l)));
    EXPECT_EQ(contents(l), (std::vector<std::pair<int, int>>{{2, 1}, {1, 0}, {0, 0}}));
}

TEST(Strings, Order)
{
    // The result is exactly -1, 0 or 1, and a text that is a prefix of another sorts before it.
    EXPECT_EQ(_essl_string_cmp(str("ab"), str("abc")), -1);
    EXPECT_EQ(_essl_string_cmp(str("abc"), str("ab")), 1);
    EXPECT_EQ(_essl_string_cmp(str("abc"), str("abd")), -1);
    EXPECT_EQ(_essl_string_cmp(str("abc"), str("abc")), 0);
    // Characters compare as unsigned: 0x80 is 128 and sorts after '~', which is 126. With a signed
    // char it would be negative and sort first.
    const char high[] = {'a', (char)0x80, 0};
    EXPECT_EQ(_essl_string_cmp(str(high), str("a~")), 1);
    EXPECT_EQ(_essl_string_cmp(str("a~"), str(high)), -1);
    // Same pointer and length: equal without reading the characters.
    string same = {reinterpret_cast<const char *>(0x10), 5};
    EXPECT_EQ(_essl_string_cmp(same, same), 0);
    // Two characters cannot match a count of three, so the shorter text sorts first. In the next
    // case the count ends the comparison after "gl_", and the rest of the name does not matter.
    EXPECT_EQ(_essl_string_cstring_count_cmp(str("gl"), "gl_", 3), -1);
    EXPECT_EQ(_essl_string_cstring_count_cmp(str("gl_Position"), "gl_", 3), 0);
    // A negative length yields -1 even with a count of 0, where a valid string would have nothing
    // left to differ in.
    string negative = {"abc", -1};
    EXPECT_EQ(_essl_string_cstring_count_cmp(negative, "", 0), -1);
}

TEST_F(PoolTest, StringCopies)
{
    string none = {nullptr, 0};
    EXPECT_STREQ(_essl_string_to_cstring(&pool, none), "<null>");
    // The characters go on after the fifth, so the copy has to stop at len and add its own
    // terminator.
    string part = {"hello world", 5};
    EXPECT_STREQ(_essl_string_to_cstring(&pool, part), "hello");
    string copied = _essl_cstring_to_string(&pool, "abc");
    EXPECT_EQ(copied.len, 3);
    EXPECT_EQ(std::string(copied.ptr, 3), "abc");
    failing_allocator::fail_next(true);
    EXPECT_EQ(_essl_mempool_alloc(&pool, 5000), nullptr);
    ASSERT_TRUE(tracker.out_of_memory_encountered);
    // After the failed request even this short copy fails. The result is a null pointer with
    // length 0, so callers can tell it from an empty text.
    string failed = _essl_cstring_to_string(&pool, "abc");
    EXPECT_EQ(failed.ptr, nullptr);
    EXPECT_EQ(failed.len, 0);
}

TEST_F(PoolTest, StringBufferBlocks)
{
    string_buffer *sb = _essl_new_string_buffer(&pool);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(_essl_string_buffer_to_string(sb, &pool), nullptr);
    EXPECT_EQ(_essl_string_buffers_to_string(nullptr, nullptr, &pool), nullptr);
    // Putting an empty text changes the result from null to "", so a buffer that was written to
    // differs from an untouched one.
    ASSERT_TRUE(_essl_string_buffer_put_str(sb, ""));
    EXPECT_STREQ(_essl_string_buffer_to_string(sb, &pool), "");

    // 2046 characters still fit in the first block, and the single "b" after them opens a second
    // one.
    std::string a(2046, 'a');
    ASSERT_TRUE(_essl_string_buffer_put_str(sb, a.c_str()));
    EXPECT_EQ(sb->first_block, sb->last_block);
    ASSERT_TRUE(_essl_string_buffer_put_str(sb, "b"));
    ASSERT_NE(sb->first_block, sb->last_block);
    EXPECT_EQ(sb->last_block->used, 1);
    // A text too long for a standard block is kept in one piece in a block of its own size. That
    // block is full at once, so the "d" that follows needs another.
    std::string big(3000, 'c');
    ASSERT_TRUE(_essl_string_buffer_put_str(sb, big.c_str()));
    string_buffer_block *big_block = sb->last_block;
    EXPECT_EQ(big_block->used, 3000);
    ASSERT_TRUE(_essl_string_buffer_put_str(sb, "d"));
    EXPECT_NE(sb->last_block, big_block);
    EXPECT_EQ(std::string(_essl_string_buffer_to_string(sb, &pool)), a + "b" + big + "d");

    string_buffer *second = _essl_new_string_buffer(&pool);
    string none = {nullptr, 0};
    string part = {"xyz", 2};
    // A string with a null pointer, a null string argument and a null C text each append "(null)"
    // and count as success. The null first buffer in the join below adds nothing.
    ASSERT_TRUE(_essl_string_buffer_put_string(second, &none));
    ASSERT_TRUE(_essl_string_buffer_put_string(second, nullptr));
    ASSERT_TRUE(_essl_string_buffer_put_str(second, nullptr));
    ASSERT_TRUE(_essl_string_buffer_put_string(second, &part));
    EXPECT_EQ(std::string(_essl_string_buffers_to_string(nullptr, second, &pool)), "(null)(null)(null)xy");
    ASSERT_TRUE(_essl_string_buffer_reset(second));
    EXPECT_EQ(_essl_string_buffer_to_string(second, &pool), nullptr);
}

TEST_F(PoolTest, StringBufferNumbersAndFormatting)
{
    string_buffer *sb = _essl_new_string_buffer(&pool);
    // The smallest int has no positive counterpart, so a conversion that negates first would
    // overflow. It is written as a subtraction because 2147483648 does not fit in an int.
    ASSERT_TRUE(_essl_string_buffer_put_int(sb, -2147483647 - 1));
    _essl_string_buffer_put_str(sb, " ");
    _essl_string_buffer_put_unsigned_int(sb, 4294967295u);
    _essl_string_buffer_put_str(sb, " ");
    const float floats[] = {100000.0f, 0.0f, -1.5f, 3.0e-20f, 1.0e30f, INFINITY, -INFINITY};
    for (float f : floats) {
        _essl_string_buffer_put_float(sb, f);
        _essl_string_buffer_put_str(sb, "|");
    }
    std::string expected = "-2147483648 4294967295 ";
    for (float f : floats) {
        char text[64];
        snprintf(text, sizeof(text), "%.5e", (double)f);
        expected += std::string(text) + "|";
    }
    EXPECT_EQ(std::string(_essl_string_buffer_to_string(sb, &pool)), expected);
    // This looks at the expected text itself and pins the C library's format to two exponent
    // digits.
    EXPECT_NE(expected.find("1.00000e+05|0.00000e+00|"), std::string::npos);

    // A formatted piece longer than a standard block is kept whole.
    string_buffer *f = _essl_new_string_buffer(&pool);
    std::string long_text(5000, 'x');
    ASSERT_TRUE(_essl_string_buffer_put_formatted(f, "<%s:%d>", long_text.c_str(), 42));
    EXPECT_EQ(std::string(_essl_string_buffer_to_string(f, &pool)), "<" + long_text + ":42>");
}

TEST_F(PoolTest, FailedPutLeavesTheTextUnchanged)
{
    string_buffer *sb = _essl_new_string_buffer(&pool);
    ASSERT_TRUE(_essl_string_buffer_put_str(sb, "keep"));
    std::string big(4000, 'z');
    // The 4000 characters need a new block, and its allocation fails. No block may be linked
    // before it exists, so the buffer keeps its one block with the 4 characters of "keep".
    failing_allocator::fail_next(false);
    EXPECT_FALSE(_essl_string_buffer_put_str(sb, big.c_str()));
    EXPECT_EQ(sb->first_block, sb->last_block);
    EXPECT_EQ(sb->last_block->used, 4);
}

TEST_F(PoolTest, VectorGrowth)
{
    vector v;
    ASSERT_TRUE(_essl_vector_init(&v, &pool, sizeof(int), nullptr));
    EXPECT_EQ(v.n_elems_allocated, 4u);
    for (int i = 0; i < 3; ++i) *static_cast<int *>(_essl_vector_append_entry_space(&v)) = i * 10;
    ASSERT_TRUE(_essl_vector_resize(&v, 5));
    EXPECT_EQ(v.n_elems_allocated, 6u);  // twice the count, not twice the capacity
    EXPECT_EQ(*static_cast<int *>(_essl_vector_get_entry(&v, 2)), 20);
    EXPECT_EQ(*static_cast<int *>(_essl_vector_get_entry(&v, 4)), 0);
    ASSERT_TRUE(_essl_vector_resize(&v, 3));
    EXPECT_EQ(v.n_elems_allocated, 6u);
    // Twice the count of 3 would be 6, less than the request, so the capacity becomes the
    // requested 20.
    ASSERT_TRUE(_essl_vector_resize(&v, 20));
    EXPECT_EQ(v.n_elems_allocated, 20u);
    int value = 77;
    _essl_vector_set_entry(&v, 19, &value);
    EXPECT_EQ(*static_cast<int *>(_essl_vector_get_last_entry(&v)), 77);
    _essl_vector_pop_last(&v);
    EXPECT_EQ(_essl_vector_size(&v), 19u);
}

namespace {
int copies;
// Fails with two elements already copied, so the growth is interrupted halfway through the four.
memerr copy_failing_on_third(mempool *, void *dst, const void *src)
{
    if (++copies == 3) return MEM_ERROR;
    memcpy(dst, src, sizeof(int));
    return MEM_OK;
}
}  // namespace

TEST_F(PoolTest, VectorKeepsItsStorageWhenCopyFails)
{
    vector v;
    ASSERT_TRUE(_essl_vector_init(&v, &pool, sizeof(int), copy_failing_on_third));
    ASSERT_TRUE(_essl_vector_resize(&v, 4));
    void *data = v.data;
    // Reset here so that the third call counted falls inside the growth to 9 entries.
    copies = 0;
    EXPECT_FALSE(_essl_vector_resize(&v, 9));
    EXPECT_EQ(v.data, data);
    EXPECT_EQ(v.n_elems, 4u);
    EXPECT_EQ(v.n_elems_allocated, 4u);
}
