// The parking class: two cars, the first array of each printed entry by entry.
#include <gtest/gtest.h>
#include <stdio.h>

#include "car.h"

TEST(TestCase1, Test1)
{
    Car car1("first car", 100, 200);
    Car car2("second car", 100, 200);
    for (int i = 0; i < 100; i++) {
        printf("car1.pt1[%4d]=%4x\n", i, car1.pt1[i]);
        printf("car2.pt1[%4d]=%4x\n", i, car2.pt1[i]);
    }
    EXPECT_EQ(true, 1 == 1);
}
