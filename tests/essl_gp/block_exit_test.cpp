// The scheduler turns a jump to an empty exit block into an exit of its own
// only in functions that end in RET. In a function that ends by falling off the
// end of the program the block must keep its jump: as an exit it would fall
// through into whatever block follows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "backend/backend_common.h"
#include "frontend/ast_to_lir.h"
#include "frontend/frontend.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/middle.h"
#include "middle/optimise_constant_fold.h"
#include "middle/remove_dead_code.h"
#include "tests/support/essl/test_kit.h"
#include "voragx/voragx_instruction.h"
#include "voragx/voragx_preschedule.h"
#include "voragx/voragx_relocation.h"
#include "voragx/voragx_scheduler.h"

using namespace essl;

namespace gp_test {
namespace {

// The ways a function can end. ret is the one case in which the scheduled exit has to be a return;
// in the other three the jump must survive.
enum class ending { ret, entry_point, pilot, no_entry_points };

struct exit_case {
    const char *name;
    ending how;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of exit_case. Without
// it a failing parameter would be printed as raw bytes.
void PrintTo(const exit_case &c, std::ostream *os) { *os << c.name; }

// `main` kept as a function of its own: both sides of the branch store and
// then jump to an exit block that holds nothing, the first side over the
// second.
const char *const SOURCE =
    "attribute vec4 p;\n"
    "void main() { if (p.x > 0.0) gl_Position = p; else gl_Position = -p; }\n";

class BlockExit : public ::testing::TestWithParam<exit_case> {
protected:
    void SetUp() override
    {
        // The tracker has to be set up first, as the pool is given it at initialisation and takes
        // its memory through it.
        _essl_mempool_tracker_init(&tracker, essl_test::malloc_alloc, essl_test::malloc_free);
        ASSERT_TRUE(_essl_mempool_init(&pool, 0, &tracker));
    }
    void TearDown() override { _essl_mempool_destroy(&pool); }

    mempool_tracker tracker{};
    mempool pool{};
};

// Finds a function by its exact name, or returns null. Names carry a length, so the lengths are
// compared first and memcmp then stays within both strings.
symbol *find_function(translation_unit *tu, const char *name)
{
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        if (l->sym->name.len == static_cast<int>(std::strlen(name)) &&
            std::memcmp(l->sym->name.ptr, name, std::strlen(name)) == 0)
            return l->sym;
    }
    return nullptr;
}

// Takes the source through the front end and middle passes, picks out the block that jumps to the
// exit, marks the function according to the case, then schedules it and inspects that block's last
// word.
TEST_P(BlockExit, JumpToTheExitBecomesAnExitOnlyWhereExitsReturn)
{
    compiler_options *opts = _essl_new_compiler_options(&pool);
    ASSERT_NE(nullptr, opts);
    opts->optimise_inline_functions = 0;
    opts->optimise_global_variables = 0;
    target_descriptor *desc = _essl_new_target_descriptor(&pool, TARGET_VERTEX_SHADER, opts);
    ASSERT_NE(nullptr, desc);
    int length = static_cast<int>(std::strlen(SOURCE));
    frontend_context *fe = _essl_new_frontend(&pool, desc, SOURCE, &length, 1);
    ASSERT_NE(nullptr, fe);
    translation_unit *tu = _essl_run_frontend(fe);
    ASSERT_NE(nullptr, tu);
    error_context *err = fe->err_context;
    ASSERT_TRUE(_essl_ast_to_lir(&pool, err, fe->typestor_context, desc, opts, tu));
    ASSERT_TRUE(_essl_middle_transform(&pool, err, fe->typestor_context, desc, opts, tu));
    symbol *fun = find_function(tu, "main");
    ASSERT_NE(nullptr, fun);
    control_flow_graph *cfg = fun->control_flow_graph;
    basic_block *exit = cfg->exit_block;
    // A premise of the test: no operation may be tied to the exit block, or it would not count as
    // empty.
    ASSERT_EQ(nullptr, exit->control_dependent_ops);
    basic_block *jumper = nullptr;
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        // Looks for an unconditional jump (no source condition) whose target is the exit but which
        // is not placed directly before it. For a block directly before the exit, going on to the
        // next block would lead to the same place.
        if (b->termination == TERM_KIND_JUMP && b->source == nullptr && b->successors[0] == exit &&
            b->output_visit_number + 1 != exit->output_visit_number)
            jumper = b;
    }
    ASSERT_NE(nullptr, jumper) << "no jump over a block to the exit";

    // The marks are applied after the jumping block has been found, so all four cases start from
    // the same graph and differ in this one setting. ret changes nothing.
    switch (GetParam().how) {
    case ending::ret: break;
    case ending::entry_point: tu->entry_point = fun; break;
    case ending::pilot: fun->opt.pilot.is_proactive_func = ESSL_TRUE; break;
    case ending::no_entry_points: desc->has_entry_point = 0; break;
    }
    voragx_relocation_context rc;
    ASSERT_TRUE(_essl_voragx_relocations_init(&rc, &pool, tu, err, opts));
    // The order matters: prescheduling rewrites operations, folding and dead code removal then
    // shrink the result, and what is left is assigned to blocks and weighed before the scheduler
    // fills the instruction words.
    ASSERT_TRUE(_essl_voragx_preschedule(&pool, desc, fe->typestor_context, cfg, opts, err));
    ASSERT_TRUE(_essl_optimise_constant_fold_nodes(&pool, fun, desc, err));
    ASSERT_TRUE(_essl_remove_dead_code(&pool, fun, fe->typestor_context));
    ASSERT_TRUE(_essl_find_blocks_for_operations_func(&pool, fun));
    ASSERT_TRUE(_essl_calculate_extra_info(cfg, desc->get_op_weight_scheduler, &pool));
    ASSERT_TRUE(_essl_voragx_schedule_function(&pool, tu, fun, &rc, err));

    // Valid only after scheduling. The branch that ends a block is looked up in the block's last
    // word.
    const auto *last = static_cast<const voragx_instruction_word *>(jumper->latest_instruction_word);
    ASSERT_NE(nullptr, last);
    const voragx_instruction *branch = last->u.real_slots.branch;
    ASSERT_NE(nullptr, branch);
    // For ret both the block's termination and the emitted opcode must change; checking one alone
    // would miss a mismatch between graph and code.
    if (GetParam().how == ending::ret) {
        EXPECT_EQ(TERM_KIND_EXIT, jumper->termination);
        EXPECT_EQ(VORAGX_RET, branch->opcode);
    } else {
        EXPECT_EQ(TERM_KIND_JUMP, jumper->termination);
        EXPECT_EQ(VORAGX_JMP, branch->opcode);
        // The jump must still lead to the exit block itself and not merely be some jump.
        EXPECT_EQ(exit, branch->jump_target);
    }
}

// The case names become part of the test names, where GoogleTest accepts letters, digits and
// underscores, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Endings, BlockExit,
                         ::testing::Values(exit_case{"called_function", ending::ret},
                                           exit_case{"entry_point", ending::entry_point},
                                           exit_case{"pilot_function", ending::pilot},
                                           exit_case{"target_without_entry_points", ending::no_entry_points}),
                         [](const ::testing::TestParamInfo<exit_case> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gp_test
