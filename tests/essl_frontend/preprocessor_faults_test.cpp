// Macro parameter lists: the check for repeated names, short and long.
#include <string>

#include "frontend_test_support.h"

using essl_test::front_end;

namespace {

// "p0,p1,...,p<n-1>"
std::string parameter_list(int n)
{
    std::string params;
    params.reserve((size_t)n * 8);
    for (int i = 0; i < n; ++i) params += (i > 0 ? ",p" : "p") + std::to_string(i);
    return params;
}

}  // namespace

// A repeated name at the end of a long parameter list is found, and the list is
// checked without comparing every name with all before it (this one took over a
// minute that way).
TEST(PreprocessorFaults, LongParameterListFindsARepeatAtItsEnd)
{
    const int n_params = 100000;
    const std::string params = parameter_list(n_params);
    {
        front_end f("#define F(" + params + ") p7 + p" + std::to_string(n_params - 1) + "\nx\n");
        EXPECT_EQ(f.preprocess(), "x");
        EXPECT_EQ(f.log(), "");
    }
    {
        front_end f("#define F(" + params + ",p99990) 1\nx\n");
        EXPECT_EQ(f.preprocess(), "x");
        EXPECT_EQ(f.log(), "0:1: P0001: Token 'p99990' repeated in argument list\n");
    }
}

// Around the length where the repeat check changes its method, the first and the
// latest parameter are both still known, and the macro still expands.
TEST(PreprocessorFaults, RepeatedParameterFoundAtEveryListLength)
{
    for (int n = 1; n <= 40; ++n) {
        const std::string params = parameter_list(n);
        const std::string last = "p" + std::to_string(n - 1);
        for (const std::string &repeat : {std::string("p0"), last}) {
            front_end f("#define F(" + params + "," + repeat + ") 1\nx\n");
            EXPECT_EQ(f.preprocess(), "x") << n;
            EXPECT_EQ(f.log(), "0:1: P0001: Token '" + repeat + "' repeated in argument list\n") << n;
        }
        std::string args;
        for (int i = 0; i < n; ++i) args += (i > 0 ? ",a" : "a") + std::to_string(i);
        front_end f("#define F(" + params + ") p0 " + last + "\nF(" + args + ")\n");
        EXPECT_EQ(f.preprocess(), "a0 a" + std::to_string(n - 1)) << n;
        EXPECT_EQ(f.log(), "") << n;
    }
}
