// The PP job model's reading of the write-back unit registers: values the register's range
// allows but the model gives no meaning to end the job as unmodelled, values outside the range
// as an illegal job.
#include <gtest/gtest.h>

#include <string>

#include "base/vora_job_types.h"
#include "pp_job_support.h"
#include "sim/pp/pp_job.h"

namespace {

using namespace vora_sim::pp;

TEST(PpJobRegisters, WriteBackSourceAndLayoutRanges)
{
    struct Case {
        u32 source, layout;
        u32 status;
        const char *reason;
    } cases[] = {
        {3, 0, VORA_JOB_STATUS_END_UNKNOWN_ERR, "source 3 is not modelled"},
        {4, 0, VORA_JOB_STATUS_END_ILLEGAL_JOB, "unknown source 4"},
        {2, 1, VORA_JOB_STATUS_END_UNKNOWN_ERR, "layout 1 is not modelled"},
        {1, 1, VORA_JOB_STATUS_END_UNKNOWN_ERR, "layout 1 is not modelled"},
        {2, 3, VORA_JOB_STATUS_END_ILLEGAL_JOB, "unknown layout 3"},
    };
    for (const Case &c : cases) {
        pp_job_test::FlatMemory mem(0x10000000u, 0x1000u);
        PpJobRegisters regs;
        regs.frame[0] = 0x10000000u;
        regs.wb[1][0] = c.source;
        regs.wb[1][1] = 0x10000000u;
        regs.wb[1][2] = c.source == 1 ? 15u : 3u;
        regs.wb[1][4] = c.layout;
        regs.wb[1][5] = 4;
        PpJobReport report = run_pp_core(regs, mem);
        EXPECT_EQ(c.status, report.status) << c.source << "/" << c.layout << ": " << report.error;
        EXPECT_NE(std::string::npos, report.error.find(c.reason)) << report.error;
    }
}

/* A binned job whose grid (DLBU word 1) is larger than the 8-bit tile coordinates reach: the
 * 65536 x 65536 grid's tile count overflows 32 bits and the job ended as a success with no tile
 * rendered. */
TEST(PpJobRegisters, BinnedGridBeyondTheTileCoordinatesIsIllegal)
{
    pp_job_test::FlatMemory mem(0x10000000u, 0x1000u);
    mem.put(0x10000000u, {0, 0xBC000000u});
    PpJobRegisters regs;
    regs.dlbu[0] = 0x10000000u;
    regs.dlbu[1] = 0xFFFFFFFFu;
    regs.dlbu[2] = 2u << 28;
    PpJobReport report = run_pp_core(regs, mem);
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_ILLEGAL_JOB, report.status) << report.tiles << " tiles: " << report.error;
}

} // namespace
