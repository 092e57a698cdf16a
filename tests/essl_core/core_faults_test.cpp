// Message-log positions that once came out wrong: each case shows the fault it
// guards against.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error_reporting.h"
#include "essl/essl_compiler.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::PoolTest;

namespace {

class PositionFaultTest : public PoolTest {
protected:
    std::pair<int, int> position(const std::vector<std::string> &strings, int offset)
    {
        text.clear();
        lengths.clear();
        for (const std::string &s : strings) {
            text += s;
            lengths.push_back((int)s.size());
        }
        error_context log;
        EXPECT_TRUE(_essl_error_init(&log, &pool, text.data(), lengths.data(), (unsigned)lengths.size()));
        int s = -7, l = -7;
        _essl_error_get_position(&log, offset, &s, &l);
        return {s, l};
    }
    std::string text;
    std::vector<int> lengths;
};

}  // namespace

// A line break that ended one string marked the position as "just behind a break",
// and an empty string after it kept the mark: an offset past the text (where the
// scanner reports the end of the input) then came out as line 0 of that string.
TEST_F(PositionFaultTest, EmptyStringAfterALineBreakStartsAtLineOne)
{
    struct row {
        std::vector<std::string> strings;
        int offset;
        std::pair<int, int> expected;
    };
    const row rows[] = {
        {{"a\n", ""}, 3, {1, 1}},
        {{"a\n", "", ""}, 3, {2, 1}},
        {{"a\n", "\r\n", ""}, 5, {2, 1}},
        {{"a\r", "\n", ""}, 4, {2, 1}},  // a break whose pair spans two strings
        // Inside the text nothing changes: the end of a string reports that string
        // and the line its last break ends.
        {{"a\n", ""}, 2, {0, 1}},
        {{"a\n", "", "b"}, 3, {2, 1}},
        {{"a\n"}, 3, {0, 1}},
    };
    for (const row &r : rows) EXPECT_EQ(position(r.strings, r.offset), r.expected) << r.offset;
}

// The same fault seen from the compiler's interface: a shader whose last source
// string is empty reported its end-of-input error on line 0.
TEST(CoreFaults, EndOfInputErrorAfterAnEmptyLastStringNamesLineOne)
{
    const std::string src = "void main() {\n";
    const int lengths[2] = {(int)src.size(), 0};
    compiler_context *ctx = _essl_new_compiler(SHADER_KIND_FRAGMENT_SHADER, src.data(), lengths, 2, 0x10002,
                                               essl_test::malloc_alloc, essl_test::malloc_free);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(_essl_run_compiler(ctx), -2);
    std::string log(_essl_get_error_log_size(ctx), '\0');
    log.resize(_essl_get_error_log(ctx, &log[0], (essl_size_t)log.size()));
    EXPECT_EQ(log, "1:1: L0001: Expected token '}', found 'end of file'\n");
    _essl_destroy_compiler(ctx);
}
