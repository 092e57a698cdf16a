// The constant registers a run leaves behind: how the result of a program that runs once (a
// pilot shader storing into a constant register) is read back.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/sim_gp/gp_asm.h"

namespace {

using namespace gpasm;

TEST(GpConstantsOut, TheLastVertexStoresAreKept)
{
    /* Each vertex stores its input x and y into constant register 3 through address register 0,
     * which it loads from constant register 0. */
    Program p;
    p << WordBuilder().loadc(0).lut(kLutSetAddress0, C + X);
    p.empty(3);
    p << WordBuilder().load0_input(0).add_mov(0, LD0 + X).add_mov(1, LD0 + Y).store_const(0, 0, kStoreAdd0, kStoreAdd1);
    Regs regs(2);
    regs.set_const(0, 3);
    regs.set_const(3, -1, -2, -3, -4);
    regs.set_const(7, 9, 8, 7, 6);
    regs.set_input(0, 0, 1.5f, 2.5f);
    regs.set_input(1, 0, 10, 20);
    std::vector<float> given = regs.constants;
    std::vector<float> out(kConstantRegisters * 4, NAN);

    ProgramRun r = program_run(p, regs);
    r.constants_out = out.data();
    std::string error;
    ASSERT_TRUE(run_program(r, &error)) << error;
    EXPECT_EQ(given, regs.constants);  // the caller's file is not touched
    std::vector<float> want = given;
    want[12] = 10;
    want[13] = 20;
    EXPECT_EQ(want, out);

    /* No vertex: the given file. In place: the stores land in the caller's file. */
    r.nvertices = 0;
    ASSERT_TRUE(run_program(r, &error)) << error;
    EXPECT_EQ(given, out);
    r.nvertices = 1;
    r.constants_out = regs.constants.data();
    ASSERT_TRUE(run_program(r, &error)) << error;
    want[12] = 1.5f;
    want[13] = 2.5f;
    EXPECT_EQ(want, regs.constants);

    /* A failing run leaves the output alone. */
    std::vector<float> untouched(kConstantRegisters * 4, -7.0f);
    r.constants_out = untouched.data();
    r.constants = given.data();
    r.nconstants = 2;  // constant register 3 is beyond the file: the store faults
    ASSERT_FALSE(run_program(r, &error));
    EXPECT_EQ(std::vector<float>(kConstantRegisters * 4, -7.0f), untouched);
}

}  // namespace
