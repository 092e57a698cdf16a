// The PP priority through the generic list scheduler's rank callback: on
// lowered shaders the scheduler picks operations in the same order as when it
// asks the priority of every available operation at every choice, and in a
// long straight-line shader, where the uniform reads of every statement wait
// until the chain is placed, or where many selects wait at once, it asks only
// a few priorities per choice.
#include <random>
#include <set>

#include "backend/abstract_scheduler.h"
#include "backend/backend_common.h"
#include "middle/find_blocks_for_operations.h"
#include "pp_preschedule_support.h"
#include "tests/support/essl/random_shader.h"
#include "vorak3/vorak3_scheduler.h"

using namespace essl;

namespace pp_test {
namespace {

long priority_calls = 0;

int counting_priority(node *n, int pressure)
{
    ++priority_calls;
    return _essl_vorak3_operation_priority(n, pressure);
}

class PpSchedulerChoice : public PpLoweredTest {
protected:
    // Lowers the shader and gives its operations their scheduling records;
    // keeps a copy of every record so that each run starts from the same state.
    bool prepare(const std::string &src)
    {
        next();
        if (!compile(src) || !preschedule_entry()) return false;
        if (!_essl_find_blocks_for_operations_func(&pool, tu->entry_point)) return false;
        if (!_essl_calculate_extra_info(cfg(), _essl_vorak3_op_weight, &pool)) return false;
        records.clear();
        std::vector<node *> todo;
        std::set<node *> seen;
        auto add = [&](node *n) {
            if (n != nullptr && seen.insert(n).second) todo.push_back(n);
        };
        control_flow_graph *g = cfg();
        for (unsigned i = 0; i < g->n_blocks; ++i) {
            basic_block *b = g->output_sequence[i];
            add(b->source);
            for (control_dependent_operation *c = b->control_dependent_ops; c != nullptr; c = c->next) add(c->op);
            for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
                add(p->phi_node);
                for (phi_source *s = p->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) add(s->source);
            }
        }
        while (!todo.empty()) {
            node *n = todo.back();
            todo.pop_back();
            if (node_extra *ex = _essl_get_extra_info(n)) records.emplace_back(ex, *ex);
            for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) add(_essl_node_get_child(n, i));
        }
        return true;
    }

    // Places every operation where it becomes available, one per sub-cycle,
    // and returns the order of the choices.
    std::vector<node *> run(bool ranked)
    {
        for (auto &r : records) *r.first = r.second;
        scheduler_context ctx;
        EXPECT_TRUE(_essl_scheduler_init(&ctx, &pool, cfg(), counting_priority, nullptr));
        const scheduler_release_guard release{&ctx};
        _essl_scheduler_set_data_dependency_delay_callback(&ctx, data_dependency_delay);
        if (ranked)
            _essl_scheduler_set_operation_rank_callback(&ctx, _essl_vorak3_operation_rank, _essl_vorak3_rank_operand);
        std::vector<node *> order;
        int subcycle = 4;
        auto place = [&]() {
            node *op = _essl_scheduler_next_operation(&ctx);
            EXPECT_NE(nullptr, op);
            if (op == nullptr) return false;
            order.push_back(op);
            subcycle += 4;
            return _essl_scheduler_schedule_operation(&ctx, op, subcycle) != 0;
        };
        while (_essl_scheduler_more_blocks(&ctx)) {
            EXPECT_NE(nullptr, _essl_scheduler_begin_block(&ctx, subcycle));
            while (!_essl_scheduler_block_complete(&ctx))
                if (!place()) return order;
            while (_essl_scheduler_more_operations(&ctx))
                if (!place()) return order;
            EXPECT_TRUE(_essl_scheduler_finish_block(&ctx));
            subcycle += 4;
        }
        return order;
    }

    std::vector<std::pair<node_extra *, node_extra>> records;
};

// Values each changed under an if, then summed: every select waits from the
// sum on, and each one's condition reads the varying that all the others read.
std::string waiting_selects(int n)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + std::to_string(i) + " = a * " + std::to_string(i) + ".5 + u;\n";
    for (int i = 0; i < n; ++i)
        src += "if (a.x > " + std::to_string(i) + ".0) t" + std::to_string(i) + " = t" + std::to_string(i * 7 % n) +
               " * 2.0;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s += t" + std::to_string(i) + ";\n";
    return src + "gl_FragColor = s;\n}\n";
}

TEST_F(PpSchedulerChoice, RankedChoicesMatchAskingEveryOperation)
{
    std::vector<std::string> shaders = {
        // Texture lookups on a varying, a clamp, a conditional discard, a loop,
        // vector-by-scalar multiplies.
        "precision mediump float;\nuniform sampler2D t;\nuniform vec4 a, b;\nuniform float u;\nvarying vec2 v;\n"
        "void main() {\nvec4 c = texture2D(t, v);\nfloat x = c.x > u ? c.y * u : c.z + u;\n"
        "if (x < 0.0) discard;\nvec4 d = clamp(c * x + a, 0.0, 1.0);\n"
        "for (int i = 0; i < 3; ++i) d = d * b.x + texture2D(t, d.xy);\ngl_FragColor = d * u + vec4(x);\n}\n",
        // Stores to and loads from a local array, with a dynamic index.
        "precision mediump float;\nuniform float u;\nuniform int k;\nvoid main() {\nfloat a[4];\n"
        "for (int i = 0; i < 4; ++i) a[i] = u * float(i);\nfloat x = a[k] + a[1];\n"
        "gl_FragColor = vec4(x, a[2], a[3], u);\n}\n",
    };
    // A straight line longer than the set of available operations the
    // scheduler's own check compares against.
    std::string line = "precision mediump float;\nuniform float u;\nuniform sampler2D t;\nvarying vec2 v;\n"
                       "void main() {\nfloat x = u;\nvec4 c = texture2D(t, v);\n";
    for (int i = 0; i < 300; ++i)
        line += i % 2 == 0 ? "x = x * u + float(" + std::to_string(i % 7) + ");\n" : "c = c * u + vec4(x);\n";
    shaders.push_back(line + "gl_FragColor = vec4(x) + c;\n}\n");
    shaders.push_back(waiting_selects(100));
    // Random shaders, some with selects on comparisons; in seed 14351 a select's
    // condition reads a value whose first use is placed while the select waits.
    std::vector<unsigned> seeds = {14351};
    for (unsigned seed = 1; seed <= 40; ++seed) seeds.push_back(seed);
    for (unsigned seed : seeds) {
        std::mt19937 rng(seed);
        essl_random::options o = seed % 2 == 0 ? essl_random::all_features() : essl_random::options();
        o.more_builtins = seed % 3 == 0;
        o.max_statements = 6 + seed % 10;
        shaders.push_back(essl_random::random_fragment_shader(rng, o));
    }
    unsigned compared = 0;
    for (const std::string &src : shaders) {
        if (!prepare(src)) continue;
        ++compared;
        const std::vector<node *> asked = run(false);
        const std::vector<node *> ranked = run(true);
        ASSERT_FALSE(asked.empty()) << src;
        ASSERT_EQ(asked, ranked) << src;
    }
    EXPECT_GE(compared, 30u);
}

TEST_F(PpSchedulerChoice, WaitingUniformReadsAreNotAskedAtEveryChoice)
{
    // Every statement reads the uniform anew; each read becomes available as
    // soon as its statement is placed, and waits until the chain is. Asking
    // every available operation at every choice would ask about N^2 / 2 times.
    const int n = 2000;
    std::string src = "precision mediump float;\nuniform float u;\nuniform sampler2D t;\nvarying vec2 v;\n"
                      "void main() {\nfloat x = u;\nvec4 c = texture2D(t, v);\n";
    for (int i = 0; i < n; ++i)
        src += i % 2 == 0 ? "x = x * u + float(" + std::to_string(i % 7) + ");\n" : "c = c * u + vec4(x);\n";
    ASSERT_TRUE(prepare(src + "gl_FragColor = vec4(x) + c;\n}\n"));
    priority_calls = 0;
    const std::vector<node *> order = run(true);
    ASSERT_GT(order.size(), static_cast<size_t>(2 * n));
    // A few per choice: the first of each effect class, and in debug builds
    // the scheduler's own check of small sets against asking every member.
    EXPECT_LE(priority_calls, 16 * static_cast<long>(order.size()));
}

TEST_F(PpSchedulerChoice, WaitingSelectsAreNotAskedAtEveryChoice)
{
    // The if-converted values wait as selects from the sum on: asking every
    // waiting select at every choice would ask about N^2 / 2 times.
    const int n = 1000;
    ASSERT_TRUE(prepare(waiting_selects(n)));
    priority_calls = 0;
    const std::vector<node *> order = run(true);
    ASSERT_GT(order.size(), static_cast<size_t>(3 * n));
    EXPECT_LE(priority_calls, 16 * static_cast<long>(order.size()));
}

}  // namespace
}  // namespace pp_test
