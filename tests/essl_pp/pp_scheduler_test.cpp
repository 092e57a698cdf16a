// The PP scheduler on whole shaders: the words operations land in, block
// exits, operation selection and output-modifier folding as scheduled words;
// and the priority and word-limit rules on their own.
#include <cstring>

#include "backend/abstract_scheduler.h"
#include "pp_preschedule_support.h"
#include "vorak3/vorak3_scheduler.h"

using namespace essl;

namespace pp_test {
namespace {

class PpSchedulerTest : public PpLoweredTest {
protected:
    bool lower(const std::string &decls, const std::string &body)
    {
        // Directives (an #extension line ending in a newline) go first.
        const size_t directives = decls.rfind('\n') == std::string::npos ? 0 : decls.rfind('\n') + 1;
        return compile(decls.substr(0, directives) + "precision mediump float;\n" + decls.substr(directives) +
                       "\nvoid main() {\n" + body + "\n}\n");
    }
    std::string schedule(const std::string &decls, const std::string &body)
    {
        if (!lower(decls, body)) return "<front end>";
        if (!schedule_entry()) return "<schedule> " + log();
        return words();
    }
    // The first instruction with this opcode, in program order.
    vk3_instruction *find(vk3_opcode op, vk3_instruction_word **word = nullptr)
    {
        for (vk3_instruction_word *w : word_list()) {
            for (vk3_instruction *i : {w->var, w->tex, w->load, w->mul4, w->mul1, w->add4, w->add1, w->lut, w->store,
                                       w->branch}) {
                if (i == nullptr || i->opcode != op) continue;
                if (word != nullptr) *word = w;
                return i;
            }
        }
        return nullptr;
    }
    static std::string sym(const node *n)
    {
        node_extra *ex = n != nullptr ? _essl_get_extra_info(const_cast<node *>(n)) : nullptr;
        if (ex == nullptr || ex->address_symbols == nullptr) return "?";
        const symbol *s = ex->address_symbols->sym;
        return std::string(s->name.ptr, static_cast<size_t>(s->name.len));
    }
};

TEST_F(PpSchedulerTest, OperationsFillTheLatestWordWithRoom)
{
    struct Case {
        const char *decls, *body, *want;
    } cases[] = {
        // A constant colour is one move of embedded constants in the end word.
        {"", "gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);", "{add4:mov end}"},
        // A uniform read in the word of its only reader needs no move; the other does.
        {"uniform vec4 a, b;", "gl_FragColor = a * b + a;",
         "{load:ld_uniform add4:mov}{load:ld_uniform mul4:mul add4:add end}"},
        // x < y is a comparison in a multiplier.
        {"uniform float x, y;", "gl_FragColor = vec4(x < y);",
         "{load:ld_uniform add1:mov}{load:ld_uniform mul1:cmp add4:mov end}"},
        // A scalar times a vector goes to the lookup unit.
        {"uniform vec4 a; uniform float k;", "gl_FragColor = k * a;",
         "{load:ld_uniform add4:mov}{load:ld_uniform lut:mul end}"},
        // A vector combine places nothing: each producer writes its components.
        {"varying vec4 v;", "gl_FragColor = vec4(v.x, v.y * 2.0, v.z + v.w, 1.0);",
         "{var:var mul4:mov mul1:mul add4:add add1:mov end}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.want, schedule(c.decls, c.body));
        next();
    }
}

TEST_F(PpSchedulerTest, ConstantColourAndComparisonOperands)
{
    ASSERT_EQ("{add4:mov end}", schedule("", "gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);"));
    vk3_instruction_word *w = nullptr;
    vk3_instruction *mov = find(VK3_MOV, &w);
    ASSERT_NE(nullptr, mov);
    EXPECT_EQ(nullptr, mov->args[0].arg);
    ASSERT_EQ(VK3_REG_CONSTANT0, mov->args[0].reg_index);
    for (int i = 0; i < 4; ++i) {
        const int e = mov->args[0].swizzle.indices[i];
        ASSERT_GE(e, 0);
        EXPECT_EQ(i < 2 ? 0.0f : 1.0f, w->embedded_constants[0][e]) << i;
    }
    EXPECT_EQ(2u, w->n_embedded_entries[0]);
    next();

    ASSERT_NE("<front end>", schedule("uniform float x, y;", "gl_FragColor = vec4(x < y);"));
    vk3_instruction *cmp = find(VK3_CMP);
    ASSERT_NE(nullptr, cmp);
    EXPECT_EQ(VK3_CMP_GT, cmp->compare_function);
    EXPECT_EQ("y", sym(cmp->args[0].arg));
    EXPECT_EQ("x", sym(cmp->args[1].arg));
}

TEST_F(PpSchedulerTest, OutputModifiersFoldIntoTheProducer)
{
    // clamp of a once-used product: one multiply that clamps.
    ASSERT_EQ("{load:ld_uniform add4:mov}{load:ld_uniform mul4:mul end}",
              schedule("uniform vec4 a, b;", "gl_FragColor = clamp(a * b, 0.0, 1.0);"));
    EXPECT_EQ(VK3_OUTPUT_CLAMP_0_1, find(VK3_MUL)->output_mode);
    next();
    // A product used twice stays; a move applies the clamp.
    ASSERT_EQ("{load:ld_uniform add4:mov}{load:ld_uniform mul4:mul}{mul4:mov add4:add end}",
              schedule("uniform vec4 a, b;", "vec4 p = a * b; gl_FragColor = clamp(p, 0.0, 1.0) + p;"));
    EXPECT_EQ(VK3_OUTPUT_NORMAL, find(VK3_MUL)->output_mode);
    EXPECT_EQ(VK3_OUTPUT_CLAMP_0_1, word_list().back()->mul4->output_mode);
    next();
    // A power-of-two scale of a once-used sum is the adder's own scale...
    EXPECT_EQ("{load:ld_uniform add4:mov}{load:ld_uniform add4:add_x4 end}",
              schedule("uniform vec4 a, b;", "gl_FragColor = (a + b) * 4.0;"));
    next();
    // ...unless the overflow workaround keeps scales off the adder.
    opts->vorak3_add_with_scale_overflow_workaround = 1;
    EXPECT_EQ("{load:ld_uniform add4:mov}{load:ld_uniform add4:add lut:mul end}",
              schedule("uniform vec4 a, b;", "gl_FragColor = (a + b) * 4.0;"));
    next();
    // A scalar-times-vector product that clamps cannot use the lookup unit.
    ASSERT_EQ("{load:ld_uniform add4:mov}{load:ld_uniform mul4:mul end}",
              schedule("uniform vec4 a; uniform float k;", "gl_FragColor = clamp(k * a, 0.0, 1.0);"));
    EXPECT_EQ(VK3_OUTPUT_CLAMP_0_1, find(VK3_MUL)->output_mode);
}

TEST_F(PpSchedulerTest, BranchesAndTheEndOfTheProgram)
{
    // The then-part follows the jump: the jump goes to the else-part on the
    // complementary comparison. Both parts end the program; the exit block,
    // which returns a phi, keeps one empty word without the marker.
    ASSERT_EQ("{load:ld_uniform add1:mov}{load:ld_uniform add1:mov branch:jmp} | {load:ld_uniform add4:mov end} | "
              "{load:ld_uniform add4:mov}{load:ld_uniform mul4:mul end} | {}",
              schedule("uniform float x, y; uniform vec4 a, b;",
                       "if (x > y) gl_FragColor = a; else gl_FragColor = b * a;"));
    vk3_instruction *jmp = find(VK3_JMP);
    ASSERT_NE(nullptr, jmp);
    EXPECT_EQ(VK3_CMP_LE, jmp->compare_function);
    EXPECT_EQ(cfg()->output_sequence[2], jmp->jump_target);
    EXPECT_EQ("x", sym(jmp->args[0].arg));
    EXPECT_EQ("y", sym(jmp->args[1].arg));
    next();
    // A loop whose closing jump falls through to the exit ends the program on the jump's word.
    ASSERT_EQ("{var:var add1:mov} | {load:ld_uniform add1:mov branch:glob_end} | "
              "{var:var mul4:mul add1:add branch:jmp end} | {}",
              schedule("varying vec4 v; uniform int n;",
                       "vec4 c = v; for (int i = 0; i < 4; ++i) { if (i >= n) break; c = c * v; } gl_FragColor = c;"));
}

// A conditional discard: the compiled `if (c) discard;` with its jump turned
// into a discard on the same condition (the blocks stay as they are).
TEST_F(PpSchedulerTest, ConditionalDiscards)
{
    struct Case {
        const char *decls, *cond;
        vk3_opcode op;
        vk3_comparison cmp;
        const char *left;
    } cases[] = {
        // x < 0.0 is a kill-if-negative of x.
        {"uniform float x;", "x < 0.0", VK3_ALT_KILL, VK3_CMP_ALWAYS, "x"},
        {"uniform float x, y;", "x < y", VK3_KILL, VK3_CMP_LT, "x"},
        // A value that is no comparison is killed when not zero, the zero embedded.
        {"uniform bool k;", "k", VK3_KILL, VK3_CMP_NE, "k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cond);
        ASSERT_TRUE(lower(std::string(c.decls) + " uniform vec4 a;",
                          std::string("if (") + c.cond + ") discard; gl_FragColor = a;"));
        basic_block *b0 = cfg()->output_sequence[0];
        ASSERT_EQ(TERM_KIND_JUMP, b0->termination);
        ASSERT_NE(nullptr, b0->source);
        b0->termination = TERM_KIND_DISCARD;
        ASSERT_TRUE(schedule_entry()) << log();
        EXPECT_TRUE(tu->discard_used);
        vk3_instruction_word *last = static_cast<vk3_instruction_word *>(b0->latest_instruction_word);
        ASSERT_NE(nullptr, last->branch);
        vk3_instruction *kill = last->branch;
        EXPECT_EQ(c.op, kill->opcode);
        EXPECT_EQ(c.cmp, kill->compare_function);
        EXPECT_EQ(c.left, sym(kill->args[c.op == VK3_ALT_KILL ? 2 : 0].arg));
        if (c.op == VK3_KILL && c.cmp == VK3_CMP_NE) {
            EXPECT_EQ(nullptr, kill->args[1].arg);
            EXPECT_EQ(VK3_REG_CONSTANT0, kill->args[1].reg_index);
            EXPECT_EQ(0.0f, last->embedded_constants[0][kill->args[1].swizzle.indices[0]]);
        }
        // With a conditional discard in the program, the end word and the
        // unconditional kill keep derivatives out.
        for (vk3_instruction_word *w : word_list()) {
            const bool unconditional_kill = w->branch != nullptr && w->branch->opcode == VK3_KILL &&
                                            w->branch->compare_function == VK3_CMP_ALWAYS;
            if (w->end_of_program_marker || unconditional_kill) {
                EXPECT_TRUE(w->used_slots & VK3_SC_NO_DERIVATIVE);
            }
        }
        next();
    }
}

// A select (made in place from a min, as the middle end leaves none here):
// the select in an adder and its comparison in the scalar multiplier, in one word.
TEST_F(PpSchedulerTest, SelectOnAComparison)
{
    ASSERT_TRUE(lower("uniform float x, y, z;", "gl_FragColor = vec4(min(z, x), float(x >= y), 0.0, 0.0);"));
    node *v = frag_color_value();
    ASSERT_NE(nullptr, v);
    // Find the min and the comparison in the returned combine.
    node *mn = nullptr, *ge = nullptr;
    std::vector<node *> work{v};
    while (!work.empty()) {
        node *n = work.back();
        work.pop_back();
        if (n == nullptr) continue;
        if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_MIN) mn = n;
        if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_GE) ge = n;
        if (n->hdr.kind == EXPR_KIND_PHI) continue;
        for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) work.push_back(_essl_node_get_child(n, i));
    }
    ASSERT_NE(nullptr, mn);
    ASSERT_NE(nullptr, ge);
    node *z = _essl_node_get_child(mn, 0), *x = _essl_node_get_child(mn, 1);
    mn->hdr.kind = EXPR_KIND_TERNARY;
    mn->expr.operation = EXPR_OP_CONDITIONAL_SELECT;
    ASSERT_TRUE(_essl_node_set_n_children(mn, 3, &pool));
    _essl_node_set_child(mn, 0, ge);
    _essl_node_set_child(mn, 1, z);
    _essl_node_set_child(mn, 2, x);
    ASSERT_TRUE(schedule_entry()) << log();
    vk3_instruction_word *w = nullptr;
    vk3_instruction *sel = find(VK3_SEL, &w);
    ASSERT_NE(nullptr, sel);
    EXPECT_EQ(sel, w->add1);
    ASSERT_NE(nullptr, w->mul1);
    EXPECT_EQ(VK3_CMP, w->mul1->opcode);
    EXPECT_EQ(VK3_CMP_GE, w->mul1->compare_function);
    EXPECT_EQ(VK3_REG_NONE, w->mul1->out_reg);
    EXPECT_EQ(0u, w->mul1->opcode_flags);
    EXPECT_EQ("z", sym(sel->args[0].arg));
    EXPECT_EQ("x", sym(sel->args[1].arg));
}

// A load from the register space (made here from a uniform load) is a value
// that already sits in a register: no instruction, a preallocated definition.
TEST_F(PpSchedulerTest, RegisterSpaceLoadsArePreallocated)
{
    ASSERT_TRUE(lower("uniform vec4 a, b;", "gl_FragColor = a * b;"));
    control_flow_graph *g = cfg();
    register_allocation ra{};
    ra.reg = 3;
    ra.swizzle = _essl_create_identity_swizzle(4);
    node *reg_load = nullptr;
    std::vector<node *> work{frag_color_value()};
    while (!work.empty() && reg_load == nullptr) {
        node *n = work.back();
        work.pop_back();
        if (n == nullptr || n->hdr.kind == EXPR_KIND_PHI) continue;
        if (n->hdr.kind == EXPR_KIND_LOAD) reg_load = n;
        for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) work.push_back(_essl_node_get_child(n, i));
    }
    ASSERT_NE(nullptr, reg_load);
    reg_load->expr.u.load_store.address_space = ADDRESS_SPACE_REGISTER;
    reg_load->expr.u.load_store.alloc = &ra;
    ASSERT_TRUE(schedule_entry()) << log();
    int n_loads = 0;
    for (vk3_instruction_word *w : word_list()) n_loads += w->load != nullptr;
    EXPECT_EQ(1, n_loads);
    preallocated_var *defs = nullptr;
    for (unsigned i = 0; i < g->n_blocks; ++i)
        if (g->output_sequence[i]->preallocated_defs != nullptr) defs = g->output_sequence[i]->preallocated_defs;
    ASSERT_NE(nullptr, defs);
    EXPECT_EQ(3, defs->allocation.reg);
    EXPECT_EQ(nullptr, defs->next);
}

TEST_F(PpSchedulerTest, TextureLookups)
{
    struct Case {
        const char *decls, *body;
        vk3_opcode var_op;
        float lod_offset;
        unsigned tex_flags;
    } cases[] = {
        {"uniform sampler2D s; varying vec2 v;", "gl_FragColor = texture2D(s, v);", VK3_VAR, 0.0f, 0},
        {"uniform sampler2D s; varying vec3 v;", "gl_FragColor = texture2DProj(s, v);", VK3_VAR_DIV_Z, 0.0f, 0},
        {"uniform samplerCube s; varying vec3 v;", "gl_FragColor = textureCube(s, v);", VK3_VAR_CUBE, -1.0f, 0},
        {"#extension GL_EXT_shader_texture_lod : enable\nuniform samplerCube s; varying vec3 v; uniform float l;",
         "gl_FragColor = textureCubeLodEXT(s, v, l);",
         VK3_VAR_CUBE, 0.0f, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(lower(c.decls, c.body));
        ASSERT_TRUE(schedule_entry()) << log();
        // The varying unit reads the coordinate for the lookup in the same word.
        vk3_instruction_word *w = word_list().back();
        ASSERT_NE(nullptr, w->tex);
        ASSERT_NE(nullptr, w->var);
        EXPECT_EQ(c.var_op, w->var->opcode);
        EXPECT_EQ(c.lod_offset, w->tex->lod_offset);
        EXPECT_EQ(c.tex_flags, w->tex->opcode_flags);
        EXPECT_EQ(VK3_REG_TEXTURE_RESULT, w->tex->out_reg);
        next();
    }
}

// Priority: depth, plus a vector bonus, plus the register-pressure effect
// scaled by the current pressure; stores come last.
// A sampler at a constant address leaves the lookup without a sampler operand
// (its address is in the lookup's own record): the lookup still schedules.
TEST_F(PpSchedulerTest, ConstantSamplerAddressLeavesNoSamplerOperand)
{
    ASSERT_TRUE(lower("uniform sampler2D s; varying vec2 v;", "gl_FragColor = texture2D(s, v);"));
    ASSERT_TRUE(preschedule_entry());
    node *tex = nullptr;
    std::vector<node *> work{frag_color_value()};
    while (!work.empty() && tex == nullptr) {
        node *n = work.back();
        work.pop_back();
        if (n == nullptr || n->hdr.kind == EXPR_KIND_PHI) continue;
        if (_essl_node_is_texture_operation(n)) tex = n;
        for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) work.push_back(_essl_node_get_child(n, i));
    }
    ASSERT_NE(nullptr, tex);
    _essl_node_set_child(tex, 0, nullptr);
    ASSERT_TRUE(schedule_lowered());
    EXPECT_EQ("{var:var tex:tex add4:mov end}", words());
    vk3_instruction *t = word_list().back()->tex;
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(nullptr, t->args[0].arg);
}

TEST_F(PpSchedulerTest, OperationPriority)
{
    auto scheduled_node = [&](node *n, unsigned vec, int depth, int uses) {
        n->hdr.type = fvec(vec);
        node_extra *ex = _essl_create_extra_info(&pool, n);
        ex->operation_depth = depth;
        ex->original_use_count = ex->unscheduled_use_count = uses;
        if (vec == 1) ex->u.vk3_modifiers.swizzle = _essl_create_identity_swizzle(1);
        return n;
    };
    auto leaf = [&](unsigned vec) { return scheduled_node(_essl_new_dont_care_expression(&pool, fvec(vec)), vec, 0, 1); };
    // A scalar add of two fresh scalars: effect 2 - 1 = 1.
    node *add = scheduled_node(_essl_new_binary_expression(&pool, leaf(1), EXPR_OP_ADD, leaf(1)), 1, 5, 1);
    EXPECT_EQ(5 + 8, _essl_vorak3_operation_priority(add, 7));
    EXPECT_EQ(5, _essl_vorak3_operation_priority(add, 8));
    EXPECT_EQ(5, _essl_vorak3_operation_priority(add, 15));
    EXPECT_EQ(5 - 10, _essl_vorak3_operation_priority(add, 16));
    EXPECT_EQ(5 - 30, _essl_vorak3_operation_priority(add, 24));
    // Effect 2: three fresh scalars feeding one scalar result.
    node *sel = scheduled_node(_essl_new_ternary_expression(&pool, EXPR_OP_SUBVECTOR_UPDATE, leaf(1), leaf(1), leaf(1)),
                               1, 0, 1);
    EXPECT_EQ(16, _essl_vorak3_operation_priority(sel, 7));
    EXPECT_EQ(0, _essl_vorak3_operation_priority(sel, 8));
    EXPECT_EQ(-20, _essl_vorak3_operation_priority(sel, 16));
    // Vector bonuses at pressure 8 (no pressure term): scalar times vector +1,
    // a plain vector move 0, any other vector operation +3.
    node *svmul = scheduled_node(_essl_new_binary_expression(&pool, leaf(1), EXPR_OP_MUL, leaf(4)), 4, 10, 1);
    node *vvmul = scheduled_node(_essl_new_binary_expression(&pool, leaf(4), EXPR_OP_MUL, leaf(4)), 4, 10, 1);
    node *mov = scheduled_node(_essl_new_unary_expression(&pool, EXPR_OP_IDENTITY, leaf(4)), 4, 10, 1);
    EXPECT_EQ(11, _essl_vorak3_operation_priority(svmul, 8));
    EXPECT_EQ(13, _essl_vorak3_operation_priority(vvmul, 8));
    EXPECT_EQ(10, _essl_vorak3_operation_priority(mov, 8));
    // A store is placed only when nothing else is available.
    node *st = scheduled_node(_essl_new_store_expression(&pool, ADDRESS_SPACE_GLOBAL, nullptr, leaf(4)), 1, 10, 0);
    EXPECT_EQ(10 - 10000 + 4 * 8, _essl_vorak3_operation_priority(st, 0));
}

// Failing the n-th allocation of lowering and scheduling, for every n, ends
// in a clean failure (the sanitizer builds check for stray accesses).
TEST_F(PpSchedulerTest, AllocationFailuresFailCleanly)
{
    const char *bodies[] = {
        "if (x > y) gl_FragColor = clamp(a * b, 0.0, 1.0); else gl_FragColor = vec4(a.x, b.y * 2.0, sin(x), 1.0);",
        "vec4 c = a; for (int i = 0; i < 3; ++i) { if (c.x > y) discard; c = c * b + vec4(dot(a, b)); } "
        "gl_FragColor = c / b;",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        unsigned n = 1;
        for (; n < 5000; ++n) {
            next();
            ASSERT_TRUE(lower("uniform vec4 a, b; uniform float x, y;", body));
            tracker.fail_on_allocation = tracker.allocations + n;
            if (schedule_entry()) break;
            EXPECT_TRUE(tracker.out_of_memory_encountered) << n;
        }
        EXPECT_LT(n, 5000u);
        EXPECT_GT(n, 10u);
    }
}

// A chain of dependent look-up-table operations needs one word each: past
// 9999 words the function fails with F0003, and a shorter chain schedules.
TEST_F(PpSchedulerTest, LongShadersHitTheWordLimitCleanly)
{
    for (const int n : {9990, 10000}) {
        SCOPED_TRACE(n);
        std::string body = "float t = x;\n";
        for (int i = 0; i < n; ++i) body += "t = exp2(t);\n";
        body += "gl_FragColor = vec4(t);";
        ASSERT_TRUE(lower("uniform float x;", body));
        const bool ok = schedule_entry();
        EXPECT_EQ(n < 9999, ok);
        size_t size = _essl_error_get_log_size(fe->err_context);
        std::string text(size + 1, '\0');
        _essl_error_get_log(fe->err_context, &text[0], text.size());
        EXPECT_EQ(n >= 9999, text.find("F0003") != std::string::npos) << text.substr(0, 200);
        next();
    }
}

TEST_F(PpSchedulerTest, TheWordLimit)
{
    vorak3_scheduler_context ctx{};
    ctx.pool = &pool;
    ctx.desc = desc;
    ctx.error_context = &err;
    ctx.earliest_cycle = 9999;
    vk3_instruction_word *w = add_word(&ctx);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(9999, w->cycle);
    EXPECT_EQ(w, ctx.earliest_instruction_word);
    EXPECT_EQ(w, ctx.latest_instruction_word);
    EXPECT_EQ(nullptr, add_word(&ctx));
    EXPECT_NE(std::string::npos, log().find("Maximum number of compiler supported instructions (10000) exceeded."))
        << log();
}

}  // namespace
}  // namespace pp_test
