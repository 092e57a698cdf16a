// A failing macro invocation ends with its own line: nothing of that line, also what
// was read ahead of an enclosing invocation, reaches the next line, so a directive
// there is still recognised.
#include <string>

#include "frontend_test_support.h"

using essl_test::front_end;

TEST(PreprocessorLines, FailedInvocationInsideAnArgumentDropsItsWholeLine)
{
    struct row {
        const char *src;
        const char *tokens;
        const char *log;
    };
    const row rows[] = {
        {"#define G(a) a\n#define F(a) a\nF(G(1,2))\n#define Z 1\nZ", "1",
         "0:3: P0001: Too many arguments for 'G' macro invocation\n"},
        // The enclosing invocation comes from an expansion whose rest is pending too.
        {"#define G(a) a\n#define F(a) a\n#define H F(G(1,2)) tail\nH\n#define Z 1\nZ", "1",
         "0:4: P0001: Too many arguments for 'G' macro invocation\n"},
        {"#define G(a) a\n#define F(a) a\nF(x G(,) y) z\n#ifndef Q\nq\n#endif", "q",
         "0:3: P0001: Missing argument before ',' in 'G' macro invocation\n"},
        // The same on a directive line: the conditional stays open and its #endif closes it.
        {"#define G(a) a\n#define F(a) a\n#if F(G(1,2))\n#endif\nw", "w",
         "0:3: P0001: Too many arguments for 'G' macro invocation\n"},
        // A failure that skips nothing drops only the rest of the argument.
        {"#define G(a) a\n#define F(a) a\n#define H G(\nF(H 1) x\ny", ") x y",
         "0:4: P0001: Unexpected end of file found\n"},
        {"#define G(a) a\n#define F(a) a\nF(G)(2) x\ny", "2 x y", ""},
    };
    for (const row &r : rows) {
        front_end f(r.src);
        EXPECT_EQ(f.preprocess(), r.tokens) << r.src;
        EXPECT_EQ(f.log(), r.log) << r.src;
    }
}
