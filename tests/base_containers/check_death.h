// Internal checks print their banner on standard output; death tests match
// the child's standard error, so the child sends its standard output there.
#ifndef TESTS_BASE_CONTAINERS_CHECK_DEATH_H
#define TESTS_BASE_CONTAINERS_CHECK_DEATH_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#define EXPECT_CHECK_FAILS(statement, message_regex) \
    EXPECT_DEATH(                                    \
        {                                            \
            fflush(stdout);                          \
            dup2(2, 1);                              \
            statement;                               \
        },                                           \
        "ASSERT EXIT: In file: [^\n]*\n" message_regex)

#endif
