// Message-log positions under random texts, #line records and query orders,
// checked against a plain walk from the start of the text for every query, so
// that the log's remembered walk positions never change an answer.
#include <random>
#include <string>
#include <vector>

#include "common/error_reporting.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::PoolTest;

namespace {

// Records must be kept in ascending offset order, because the walk takes them up with a single
// forward index.
struct line_record {
    int offset;
    int string_no;  // stored without the report offset
    int line;
};

// The position of an offset, walked from the start every time.
struct plain_walk {
    // Pointers rather than copies, so records added between queries are seen by the next walk.
    const std::string *text;
    const std::vector<int> *lengths;
    const std::vector<line_record> *records;
    int report_offset = 0;

    std::pair<int, int> at(int offset) const
    {
        const long long total = (long long)text->size();
        const unsigned n = (unsigned)lengths->size();
        long long tp = 0;
        unsigned si = 0;
        size_t ri = 0;
        // The number to report is kept apart from the string index, since a record may change it
        // while the index still bounds the walk.
        int reported = 0;
        int line = 1;
        bool eol = false;
        bool in_string = true;
        bool first = true;
        while (si < n) {
            if (!first) {
                if (tp >= offset) break;
                in_string = true;
                line = 1;
                eol = false;
            }
            first = false;
            const int len = (*lengths)[si];
            int pos = 0;
            while (tp < offset && pos < len && tp < total) {
                // Records take effect before the character at their offset is read. One placed
                // exactly at the queried offset does not count yet.
                while (ri < records->size() && (*records)[ri].offset <= tp) {
                    line = (*records)[ri].line;
                    reported = (*records)[ri].string_no;
                    ++ri;
                }
                char c = (*text)[(size_t)tp];
                if (c == '\n' || c == '\r') {
                    // A pair of different break characters counts as one break, but only if the
                    // query lies beyond both. An offset between them sees just the first.
                    if (tp + 1 < total && tp + 1 < offset) {
                        char d = (*text)[(size_t)tp + 1];
                        if ((c == '\n' && d == '\r') || (c == '\r' && d == '\n')) {
                            ++tp;
                            ++pos;
                        }
                    }
                    line += 1;
                    eol = true;
                } else {
                    eol = false;
                }
                ++tp;
                ++pos;
            }
            if (pos < len && tp < total) break;
            si += 1;
            reported += 1;
            in_string = false;
        }
        // Leaving a string has already raised the number, so it is taken back unless the next
        // string was entered.
        long long r = n > 0 ? (long long)reported - (in_string ? 0 : 1) : 0;
        r += report_offset;
        if (r < 0) r = 0;
        return {(int)r, eol ? line - 1 : line};
    }
};

}  // namespace

TEST_F(PoolTest, LogPositionsMatchAPlainWalk)
{
    const char alphabet[] = {'a', 'b', '\n', '\r', ' '};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // The generator's sequence is fixed by the standard, so the seed in a failure message
        // replays the case.
        std::mt19937 rng(seed);
        std::string text;
        std::vector<int> lengths;
        unsigned n_strings = 1 + rng() % 4;
        for (unsigned i = 0; i < n_strings; ++i) {
            int len = (int)(rng() % 4 == 0 ? 0 : rng() % 12);
            for (int k = 0; k < len; ++k) text += alphabet[rng() % 5];
            lengths.push_back(len);
        }
        std::vector<line_record> records;
        plain_walk ref{&text, &lengths, &records};
        error_context log;
        ASSERT_TRUE(_essl_error_init(&log, &pool, text.data(), lengths.data(), (unsigned)lengths.size()));
        if (rng() % 3 == 0) {
            ref.report_offset = -(int)(rng() % 3);
            _essl_error_set_source_string_report_offset(&log, ref.report_offset);
        }
        const int total = (int)text.size();
        int next_record = 0;
        for (unsigned q = 0; q < 40; ++q) {
            // Queries move forwards mostly, as the scanner's do, with some jumps back.
            int offset = rng() % 4 == 0 ? (int)(rng() % (unsigned)(total + 3)) - 1
                                        : next_record + (int)(rng() % 4);
            if (rng() % 6 == 0 && next_record <= total) {
                // A record at or after the last one, with a given line and maybe a string.
                int at = next_record + (int)(rng() % 3);
                int line = 1 + (int)(rng() % 50);
                int string_no = (int)(rng() % 5);
                bool give_string = rng() % 2 == 0;
                // Taken before the record is added, as a record without a string number keeps the
                // string its offset is in.
                std::pair<int, int> here = ref.at(at);
                // The report offset is removed here and added again by the walk: with -1, a given
                // string 3 is stored as 4 and reported as 3.
                line_record rec{at, (give_string ? string_no : here.first) - ref.report_offset, line};
                ASSERT_TRUE(_essl_error_set_position(&log, at, give_string ? &string_no : nullptr, &line));
                records.push_back(rec);
                next_record = at;
                continue;
            }
            // Values that no position can have, so an output left unwritten fails the comparison.
            int s = -9, l = -9;
            _essl_error_get_position(&log, offset, &s, &l);
            std::pair<int, int> want = ref.at(offset);
            ASSERT_EQ(std::make_pair(s, l), want) << "seed " << seed << " query " << q << " offset " << offset;
            // Later records then never fall before an offset that was already queried.
            if (offset > next_record) next_record = offset;
        }
    }
}
