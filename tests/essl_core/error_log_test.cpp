#include <cstdint>
#include <string>
#include <vector>

#include "common/error_reporting.h"
#include "common/essl_node.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

namespace {

class LogTest : public PoolTest {
protected:
    // The sources are kept alive by the fixture: the log only borrows them.
    void init(std::vector<std::string> strings)
    {
        text.clear();
        lengths.clear();
        for (const std::string &s : strings) {
            text += s;
            lengths.push_back((int)s.size());
        }
        ASSERT_TRUE(_essl_error_init(&log, &pool, text.data(), lengths.data(), (unsigned)lengths.size()));
    }
    std::string contents()
    {
        std::string out(_essl_error_get_log_size(&log), '\0');
        size_t n = _essl_error_get_log(&log, &out[0], out.size());
        EXPECT_EQ(n, log.buf_idx);
        out.resize(strlen(out.c_str()));
        return out;
    }
    std::pair<int, int> position(int offset)
    {
        int s = -7, l = -7;
        _essl_error_get_position(&log, offset, &s, &l);
        return {s, l};
    }
    std::string text;
    std::vector<int> lengths;
    error_context log;
};

}  // namespace

TEST_F(LogTest, HeaderShowsStringLineAndCodeText)
{
    init({"void main(){}"});
    EXPECT_TRUE(_essl_error(&log, ERR_SEM_TYPE_MISMATCH, 0, "Type mismatch %d\n", 7));
    EXPECT_EQ(contents(), "0:1: S0001: Type mismatch 7\n");
    EXPECT_EQ(_essl_error_get_n_errors(&log), 1u);
}

TEST_F(LogTest, CodeTexts)
{
    init({"x"});
    const std::pair<int, const char *> cases[] = {
        {0, "????"},   {1, "Warning"}, {2, ""},       {3, "P0001"},  {7, "P0005"},  {8, "P0007"},
        {9, "L0001"},  {12, "L0004"},  {13, "S0001"}, {47, "S0035"}, {48, "S0037"}, {58, "S0047"},
        {59, "S0049"}, {62, "S0052"},  {63, "L0001"}, {66, "L0004"}, {67, "L0005"}, {71, "L0009"},
        {72, "F0001"}, {75, "F0004"},  {76, "P0003"}, {77, "L0001"}, {78, "L0001"}, {81, "L0001"},
        {79, "S0001"}, {80, "S0001"},  {82, "S0053"}, {88, "S0059"}, {89, "M0001"}, {90, "<unknown>"},
        {127, "<unknown>"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(_essl_note(&log, (error_code)c.first, 0, "m\n"));
        std::string expected = std::string("0:1: ") + c.second + ": m\n";
        EXPECT_EQ(contents(), expected) << "code " << c.first;
        log.buf_idx = 0;
    }
    EXPECT_EQ(_essl_error_get_n_errors(&log), 0u);  // notes are not counted
}

TEST_F(LogTest, PositionsAcrossStringsAndLineBreaks)
{
    init({"ab\r\ncd\n\re\n\nf", "x\nyz"});
    const int first = (int)lengths[0];
    struct {
        int offset;
        int string;
        int line;
    } cases[] = {
        {0, 0, 1},
        {1, 0, 1},
        {4, 0, 1},   // just behind "\r\n": the line that the break ends
        {5, 0, 2},   // one character later: the next line
        {8, 0, 2},   // just behind "\n\r"
        {9, 0, 3},
        {11, 0, 4},  // "\n\n" is two breaks
        {12, 0, 5},
        {first, 0, 5},         // exactly at the end of the first string
        {first + 3, 1, 2},     // last character of the second string
        {first + 2, 1, 1},     // just behind the line break
        {first + 100, 1, 2},   // beyond the text
    };
    for (const auto &c : cases) {
        EXPECT_EQ(position(c.offset), std::make_pair(c.string, c.line)) << "offset " << c.offset;
    }
}

TEST_F(LogTest, ReportOffsetNeverGoesBelowZero)
{
    init({"abc", "d\ne"});
    _essl_error_set_source_string_report_offset(&log, -1);
    EXPECT_EQ(position(1).first, 0);
    EXPECT_EQ(position(5).first, 0);
    _essl_error_set_source_string_report_offset(&log, 2);
    EXPECT_EQ(position(5).first, 3);
}

TEST_F(LogTest, LineRecordsApplyBeyondTheirOffset)
{
    init({"aaaa\nbbbb\ncccc\n", "dd"});
    int line = 10;
    ASSERT_TRUE(_essl_error_set_position(&log, 6, nullptr, &line));  // inside "bbbb"
    EXPECT_EQ(position(6), std::make_pair(0, 2));   // at the record itself: without it
    EXPECT_EQ(position(8), std::make_pair(0, 10));  // later on the same line
    EXPECT_EQ(position(11), std::make_pair(0, 11)); // second character of the following line
    EXPECT_EQ(position(16), std::make_pair(1, 1));  // a new string starts at line 1 again
    int string = 5;
    ASSERT_TRUE(_essl_error_set_position(&log, 12, &string, nullptr));
    EXPECT_EQ(position(13), std::make_pair(5, 11));
    EXPECT_EQ(position(16), std::make_pair(6, 1));
}

// #line takes any int: positions at the edges of the range wrap like the
// preprocessor's arithmetic and never overflow.
TEST_F(LogTest, LineRecordsAtTheEdgesOfTheIntRange)
{
    init({"aa\nbb\ncc\n", "dd"});
    int line = INT32_MAX, string = INT32_MAX;
    ASSERT_TRUE(_essl_error_set_position(&log, 1, &string, &line));
    EXPECT_EQ(position(2), std::make_pair(INT32_MAX, INT32_MAX));
    EXPECT_EQ(position(3), std::make_pair(INT32_MAX, INT32_MAX));  // just behind the break
    EXPECT_EQ(position(4), std::make_pair(INT32_MAX, INT32_MIN));
    EXPECT_EQ(position(10), std::make_pair(INT32_MAX, 1));         // next string, clamped
    int low = INT32_MIN;
    ASSERT_TRUE(_essl_error_set_position(&log, 7, &low, &low));
    EXPECT_EQ(position(8), std::make_pair(0, INT32_MIN));
    EXPECT_EQ(position(9), std::make_pair(0, INT32_MIN));
    _essl_error_set_source_string_report_offset(&log, -5);
    ASSERT_TRUE(_essl_error_set_position(&log, 8, &string, nullptr));  // stored clamped to the int range
    EXPECT_EQ(position(9), std::make_pair(INT32_MAX - 5, INT32_MIN));
}

// Later walks go on from where the last one stopped: whatever the order of the
// queries, every answer must equal that of a walk from the start.
TEST_F(LogTest, ResumedPositionWalksMatchWalksFromTheStart)
{
    init({"a\r\nb\n\rc\r", "\nd\n\ne\r\r", "", "f\ngh\n", "\r"});
    int line = 40, string = 3;
    ASSERT_TRUE(_essl_error_set_position(&log, 4, nullptr, &line));
    ASSERT_TRUE(_essl_error_set_position(&log, 9, &string, nullptr));
    const int total = (int)text.size();
    auto fresh = [&](int offset) {
        log.position_cache_valid = false;
        return position(offset);
    };
    std::vector<std::pair<int, int>> expected;
    for (int o = -1; o <= total + 1; ++o) expected.push_back(fresh(o));

    std::vector<int> order;
    for (int o = -1; o <= total + 1; ++o) order.push_back(o);
    std::vector<std::vector<int>> orders = {order, std::vector<int>(order.rbegin(), order.rend())};
    std::vector<int> shuffled = order;
    unsigned seed = 12345;
    for (size_t i = shuffled.size(); i > 1; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(shuffled[i - 1], shuffled[(seed >> 8) % i]);
    }
    orders.push_back(shuffled);
    for (const auto &ord : orders) {
        for (int o : ord) EXPECT_EQ(position(o), expected[(size_t)(o + 1)]) << "offset " << o << " order " << (&ord - &orders[0]);
    }
    // Pairs of queries: the second resumes from the first.
    for (int a = -1; a <= total + 1; ++a) {
        for (int b = a; b <= total + 1; ++b) {
            (void)fresh(a);
            EXPECT_EQ(position(b), expected[(size_t)(b + 1)]) << "offset " << b << " after " << a;
        }
    }
}

TEST_F(LogTest, RecordBehindAnEarlierWalkIsStillApplied)
{
    init({"aaaa\nbbbb\ncccc\n"});
    EXPECT_EQ(position(13), std::make_pair(0, 3));
    // The preprocessor never records behind a message, but the log stays right if it does.
    int line = 20;
    ASSERT_TRUE(_essl_error_set_position(&log, 6, nullptr, &line));
    EXPECT_EQ(position(13), std::make_pair(0, 21));
}

// One #line record and one message per line of a long source: neither may walk the
// whole source or the whole record list again, so the walks pass each character and
// each record a few times at most, where walking again would pass them n_lines times.
TEST_F(LogTest, ManyMessagesAtRisingOffsetsStayLinear)
{
    const int n_lines = 300000;
    std::string source;
    source.reserve((size_t)n_lines * 4);
    for (int i = 0; i < n_lines; ++i) source += (i % 3 == 0) ? "ab\r\n" : "abc\n";
    init({source});
    const unsigned long long steps_before = _essl_error_position_walk_steps();
    for (int i = 0; i < n_lines; ++i) {
        // A #line record at the start of every line, naming the line it is on.
        int line = i + 1;
        ASSERT_TRUE(_essl_error_set_position(&log, 4 * i, nullptr, &line));
        ASSERT_TRUE(_essl_warning(&log, ERR_WARNING, 4 * i + 1, "w\n"));
    }
    const unsigned long long steps = _essl_error_position_walk_steps() - steps_before;
    EXPECT_LE(steps, 4ull * (source.size() + (size_t)n_lines)) << "characters and records passed";
    EXPECT_EQ(_essl_error_get_n_warnings(&log), (unsigned)n_lines);
    EXPECT_EQ(position(4 * (n_lines - 1) + 1), std::make_pair(0, n_lines));
    std::string text = contents();
    const std::string last = "\n0:" + std::to_string(n_lines) + ": Warning: w\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST_F(LogTest, InternalErrorsAreCountedApartAndCarryTheNotice)
{
    init({"x"});
    ASSERT_TRUE(_essl_error(&log, ERR_INTERNAL_COMPILER_ERROR, 0, "Internal compiler error.\n"));
    EXPECT_EQ(log.n_internal_errors, 1u);
    EXPECT_EQ(log.n_errors, 0u);
    std::string text = contents();
    EXPECT_EQ(text.rfind("0:1: F0002: Internal compiler error.\n", 0), 0u);
    std::string notice = text.substr(strlen("0:1: F0002: Internal compiler error.\n"));
    int lines = 0;
    for (size_t pos = 0; pos < notice.size(); ++lines) {
        EXPECT_EQ(notice.compare(pos, 12, std::string(12, ' ')), 0);
        size_t nl = notice.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        pos = nl + 1;
    }
    EXPECT_EQ(lines, 3);

    node n = {};
    n.hdr.source_offset = 0;
    ASSERT_TRUE(_essl_error_node(&log, ERR_INTERNAL_COMPILER_ERROR, &n, "again\n"));
    EXPECT_EQ(log.n_errors, 1u);
    EXPECT_EQ(contents().size(), 2 * text.size() - strlen("Internal compiler error.\n") + strlen("again\n"));
}

TEST_F(LogTest, WarningsAndNodeForms)
{
    init({"abc\ndef"});
    node n = {};
    n.hdr.source_offset = 5;
    ASSERT_TRUE(_essl_warning_node(&log, ERR_WARNING, &n, "w\n"));
    ASSERT_TRUE(_essl_note_node(&log, NOTE_MESSAGE, &n, "n\n"));
    ASSERT_TRUE(_essl_warning(&log, ERR_WARNING, 0, "v\n"));
    EXPECT_EQ(contents(), "0:2: Warning: w\n0:2: M0001: n\n0:1: Warning: v\n");
    EXPECT_EQ(_essl_error_get_n_warnings(&log), 2u);
    EXPECT_EQ(_essl_error_get_n_errors(&log), 0u);
}

TEST_F(LogTest, LongMessageGrowsTheBuffer)
{
    init({"x"});
    std::string msg(1000, 'q');
    ASSERT_TRUE(_essl_error(&log, ERR_SEM_TYPE_MISMATCH, 0, "%s\n", msg.c_str()));
    EXPECT_EQ(contents(), "0:1: S0001: " + msg + "\n");
    EXPECT_EQ(log.buf_size, 1024u);
}

TEST_F(LogTest, CopyingIntoSmallBuffers)
{
    init({"x"});
    ASSERT_TRUE(_essl_error(&log, ERR_SEM_TYPE_MISMATCH, 0, "abc\n"));
    char buf[8] = {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
    EXPECT_EQ(_essl_error_get_log(&log, buf, 1), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'z');
    EXPECT_EQ(_essl_error_get_log(&log, buf, 0), 0u);
    EXPECT_EQ(_essl_error_get_log(&log, buf, 5), 4u);
    EXPECT_STREQ(buf, "0:1:");
}

TEST_F(LogTest, OutOfMemoryDropsThePartialLineAndEndsTheLog)
{
    init({"x"});
    ASSERT_TRUE(_essl_error(&log, ERR_SEM_TYPE_MISMATCH, 0, "first\n"));
    failing_allocator::fail_next(true);
    std::string msg(5000, 'q');
    EXPECT_FALSE(_essl_error(&log, ERR_SEM_TYPE_MISMATCH, 0, "%s\n", msg.c_str()));
    EXPECT_EQ(log.out_of_memory, 1);
    EXPECT_EQ(_essl_error_get_n_errors(&log), 3u);  // both errors plus the condition
    EXPECT_FALSE(_essl_warning(&log, ERR_WARNING, 0, "dropped\n"));
    EXPECT_EQ(_essl_error_get_n_warnings(&log), 1u);
    const std::string expected = "0:1: S0001: first\n0:1: F0001: Out of memory.\n";
    EXPECT_EQ(_essl_error_get_log_size(&log), expected.size() + 1);
    EXPECT_EQ(contents(), expected);
    // A short buffer still ends with a NUL.
    char small[24];
    EXPECT_EQ(_essl_error_get_log(&log, small, sizeof(small)), 18u);
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof(small) - 1));
}

TEST_F(LogTest, NotedOutOfMemoryCountsAsAnError)
{
    init({"x"});
    _essl_error_out_of_memory(&log);
    EXPECT_EQ(_essl_error_get_n_errors(&log), 1u);
    EXPECT_EQ(contents(), "0:1: F0001: Out of memory.\n");
}

TEST(CoreNames, NamesOfTheTargetCores)
{
    EXPECT_STREQ(_essl_vora_core_name(CORE_VORA_GX), "VoraGX");
    EXPECT_STREQ(_essl_vora_core_name(CORE_VORA_K3), "VoraK3");
    EXPECT_STREQ(_essl_vora_core_name(CORE_VORA_K5_GP), "Vora-K5 GP");
    EXPECT_STREQ(_essl_vora_core_name(CORE_VORA_K5_PP), "Vora-K5 PP");
}
