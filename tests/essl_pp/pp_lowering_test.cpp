// Address and texture lowering, and the external-sampler rewrite, on shaders
// lowered to SSA graphs and run through the PP preschedule.
#include <functional>
#include <set>

#include "backend/backend_common.h"
#include "middle/dominator.h"
#include "pp_preschedule_support.h"
#include "vorak3/vorak3_external_sampler.h"
#include "vorak3/vorak3_preschedule.h"

using namespace essl;

namespace pp_test {
namespace {

// The name is a pointer with a length, so the copy goes by the length and does not look for a
// terminator.
std::string sym_name(const symbol *s) { return std::string(s->name.ptr, static_cast<size_t>(s->name.len)); }

// Sources go through the real front end, and the tests then search the resulting graph by symbol
// name or operation. The searches walk the graph afresh on each call, so they show its state after
// whichever pass ran last.
class PpLoweringTest : public PpLoweredTest {
protected:
    bool lower(const std::string &src)
    {
        // The preschedule works on the graph and typestor context that compile sets up, so it runs
        // only if compiling succeeded.
        return compile(src) && _essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu) != 0;
    }
    // Every node reachable from the blocks' sources, operations and phis.
    std::vector<node *> nodes()
    {
        std::vector<node *> out;
        std::set<node *> seen;
        // The seen set does two jobs: it ends the recursion on cycles, which phis of a loop can
        // form, and it lists a shared node once, so the counts in the tests are counts of distinct
        // nodes. A phi keeps its inputs in its source list, which is why that branch follows the
        // list and returns before the child loop.
        std::function<void(node *)> walk = [&](node *n) {
            if (n == nullptr || !seen.insert(n).second) return;
            out.push_back(n);
            if (n->hdr.kind == EXPR_KIND_PHI) {
                for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) walk(s->source);
                return;
            }
            for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) walk(_essl_node_get_child(n, i));
        };
        control_flow_graph *g = cfg();
        for (unsigned b = 0; b < g->n_blocks; ++b) {
            basic_block *bb = g->output_sequence[b];
            // A block's source has to be a root of its own: a branch condition may be used by
            // nothing else in the graph. It may also be null, which walk accepts.
            walk(bb->source);
            for (control_dependent_operation *op = bb->control_dependent_ops; op != nullptr; op = op->next) walk(op->op);
            for (phi_list *p = bb->phi_nodes; p != nullptr; p = p->next) walk(p->phi_node);
        }
        return out;
    }
    std::vector<node *> loads_of(const char *name)
    {
        std::vector<node *> out;
        for (node *n : nodes()) {
            node_extra *x = n->hdr.kind == EXPR_KIND_LOAD ? _essl_get_extra_info(n) : nullptr;
            // Only the first symbol of the address is compared. Further symbols in the list, such
            // as the fixups of the external sampler, do not make a load match.
            if (x != nullptr && x->address_symbols != nullptr && sym_name(x->address_symbols->sym) == name)
                out.push_back(n);
        }
        return out;
    }
    std::vector<node *> calls(expression_operator op)
    {
        std::vector<node *> out;
        for (node *n : nodes())
            if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == op) out.push_back(n);
        return out;
    }
};

// The struct takes 8 units, with m at offset 4. An address is the index times the multiplier plus
// the offset, so u[i].m becomes 4 * (i * 2) + 4. For i = 2 that is 20, the same as the constant
// form 2 * 8 + 4, which needs no index node.
TEST_F(PpLoweringTest, StructArrayAddressesSplitIntoSymbolOffsetAndIndex)
{
    ASSERT_TRUE(lower("precision mediump float;\nstruct S { float f; vec3 m; };\nuniform S u[3];\nuniform int i;\n"
                      "void main() { gl_FragColor = vec4(u[i].m.xy, u[2].m.yz); }\n"))
        << log();
    std::vector<node *> loads = loads_of("u");
    ASSERT_EQ(2u, loads.size());
    int dynamic = 0, constant = 0;
    // The walk gives no useful order for the two loads, so each is told apart by whether it has an
    // index child, and the counts at the end make sure one of each kind was seen.
    for (node *ld : loads) {
        node_extra *x = _essl_get_extra_info(ld);
        EXPECT_EQ(nullptr, x->address_symbols->next);
        EXPECT_EQ(4, x->address_multiplier) << "a vec3 in uniform space steps by a row";
        EXPECT_TRUE(x->is_indexed);
        node *index = _essl_node_get_child(ld, 0);
        if (index != nullptr) {
            ++dynamic;
            // The struct's stride of 8 over the multiplier of 4.
            EXPECT_EQ("mul(i,2)", print(index));
            EXPECT_EQ(4, x->address_offset);
        } else {
            ++constant;
            EXPECT_EQ(2 * 8 + 4, x->address_offset);
        }
    }
    EXPECT_EQ(1, dynamic);
    EXPECT_EQ(1, constant);
}

// Each special input has its own operation, and no load from the special address space may remain
// after the preschedule. The shader reads only gl_FragCoord.xy, yet the reciprocal for w is still
// present in the graph.
TEST_F(PpLoweringTest, SpecialInputsBecomePpOperations)
{
    ASSERT_TRUE(lower("precision mediump float;\n"
                      "void main() { gl_FragColor = vec4(gl_FragCoord.xy, gl_PointCoord.x, float(gl_FrontFacing)); }\n"))
        << log();
    EXPECT_EQ(1u, calls(EXPR_OP_FUN_VK3_POS).size());
    EXPECT_EQ(1u, calls(EXPR_OP_FUN_VK3_POINT).size());
    EXPECT_EQ(1u, calls(EXPR_OP_FUN_VK3_MISC_VAL).size());
    EXPECT_EQ(1u, calls(EXPR_OP_FUN_RCP).size()) << "gl_FragCoord.w is the reciprocal of the position's w";
    for (node *n : nodes()) {
        if (n->hdr.kind == EXPR_KIND_LOAD) {
            EXPECT_NE(ADDRESS_SPACE_FRAGMENT_SPECIAL, n->expr.u.load_store.address_space);
        }
    }
}

// The level is half the base-2 logarithm of a squared length, which saves a square root: a squared
// length of 16 texels gives 0.5 * 4 = 2, the same as log2(4).
TEST_F(PpLoweringTest, GradientLookupBecomesExplicitLevelOfDetail)
{
    ASSERT_TRUE(lower("#extension GL_EXT_shader_texture_lod : enable\nprecision mediump float;\n"
                      "uniform sampler2D s;\nvarying vec2 uv;\n"
                      "void main() { gl_FragColor = texture2DGradEXT(s, uv, vec2(0.01, 0.0), vec2(0.0, 0.02)); }\n"))
        << log();
    EXPECT_TRUE(calls(EXPR_OP_FUN_TEXTURE2DGRAD_EXT).empty());
    std::vector<node *> lookups = calls(EXPR_OP_FUN_TEXTURE2DLOD);
    ASSERT_EQ(1u, lookups.size());
    // The children are the sampler, the coordinate and the level that replaces the two gradients.
    ASSERT_EQ(3u, _essl_node_get_n_children(lookups[0]));
    // 0.5 * log2(max(dot(wh*wh, dx*dx), dot(wh*wh, dy*dy))), wh from the hidden size table.
    const std::string lod = print(_essl_node_get_child(lookups[0], 2));
    // Position 0 means that the printed expression begins with the product, so the multiplication
    // is the outermost operation of the level.
    EXPECT_EQ(0u, lod.find("mul(")) << lod;
    EXPECT_NE(std::string::npos, lod.find("gl_vora_textureGRADEXT_sizes")) << lod;
    // The size is used for both gradients, but one load has to serve them.
    EXPECT_EQ(1u, loads_of("gl_vora_textureGRADEXT_sizes").size());
}

class PpExternalSamplerTest : public PpLoweringTest {
protected:
    // Compiles and preschedules the shader before rewriting it, since the rewrite works on the
    // lowered graph. The fixup dictionary is initialised on each call and afterwards holds the
    // entries the rewrite made, which a test can count.
    bool rewrite(const std::string &body, const std::string &decls = "uniform samplerExternalOES s;\n")
    {
        const std::string src = "#extension GL_OES_EGL_image_external : enable\nprecision mediump float;\n" + decls +
                                "varying vec2 uv;\n" + body;
        if (!lower(src)) return false;
        if (!_essl_ptrdict_init(&fixups, &pool)) return false;
        return _essl_rewrite_sampler_external_accesses(&pool, tu->entry_point, desc, fe->typestor_context, tu,
                                                       &fixups) != 0;
    }
    unsigned n_blocks() { return cfg()->n_blocks; }
    ptrdict fixups{};
};

TEST_F(PpExternalSamplerTest, LookupBranchesOnTheConversionFlagAndCombinesThreeSlots)
{
    ASSERT_TRUE(compile("#extension GL_OES_EGL_image_external : enable\nprecision mediump float;\n"
                        "uniform samplerExternalOES s;\nvarying vec2 uv;\n"
                        "void main() { gl_FragColor = texture2D(s, uv); }\n"));
    // The count is taken now because rewrite compiles the source again and cfg() then gives the
    // new graph. The difference covers the preschedule too, so a block added there would also show
    // up in it.
    const unsigned before = cfg()->n_blocks;
    ASSERT_TRUE(rewrite("void main() { gl_FragColor = texture2D(s, uv); }\n")) << log();
    EXPECT_EQ(before + 2, n_blocks()) << "one diamond";
    EXPECT_TRUE(calls(EXPR_OP_FUN_TEXTUREEXTERNAL).empty());
    std::vector<node *> lookups = calls(EXPR_OP_FUN_TEXTURE2D);
    ASSERT_EQ(3u, lookups.size());
    std::set<int> slots;
    for (node *t : lookups) {
        node_extra *x = _essl_get_extra_info(t);
        EXPECT_EQ(1, x->address_multiplier);
        slots.insert(x->address_offset);
    }
    EXPECT_EQ(3u, slots.size()) << "the sampler's slot and the two after it";
    // Three distinct slots whose ends lie 2 apart must be consecutive: for slots 0, 1 and 2 this
    // is 2 - 0 - 1 = 1.
    EXPECT_EQ(1, *slots.rbegin() - *slots.begin() - 1);
    std::vector<node *> rows = loads_of("gl_vora_YUVCoefficients");
    ASSERT_EQ(4u, rows.size());
    std::set<int> offsets;
    for (node *r : rows) {
        node_extra *x = _essl_get_extra_info(r);
        EXPECT_EQ(4, x->address_multiplier);
        // The symbol list has a fixed order here: the coefficient table, then the start of the
        // negative samplers, then the sampler's own row fixup, which the next test reads as the
        // third entry.
        ASSERT_NE(nullptr, x->address_symbols->next);
        EXPECT_EQ("?dummy_NegativeYUVSamplerStart", sym_name(x->address_symbols->next->sym));
        offsets.insert(x->address_offset);
    }
    // Four rows of four units each, so the loads together cover the table from 0 to 15 without a
    // gap or a repeat.
    EXPECT_EQ((std::set<int>{0, 4, 8, 12}), offsets);
    // The entry block ends in the flag test; the join block merges the two colours.
    int conditional = 0, phis = 0;
    for (unsigned b = 0; b < n_blocks(); ++b) {
        basic_block *bb = cfg()->output_sequence[b];
        if (bb->n_successors == 2 && bb->source != nullptr && bb->source->hdr.kind == EXPR_KIND_BINARY &&
            bb->source->expr.operation == EXPR_OP_NE)
            ++conditional;
        for (phi_list *p = bb->phi_nodes; p != nullptr; p = p->next) ++phis;
    }
    EXPECT_EQ(1, conditional);
    EXPECT_GE(phis, 1);
}

// The second lookup swaps the coordinate, so the two calls are different expressions. Each gets
// its own branch and adds two blocks, hence 4, while the row fixup belongs to the sampler: one
// dictionary entry and one symbol, shared by the rows of both lookups.
TEST_F(PpExternalSamplerTest, TwoLookupsShareOneRowFixupAndMakeTwoDiamonds)
{
    ASSERT_TRUE(compile("#extension GL_OES_EGL_image_external : enable\nprecision mediump float;\n"
                        "uniform samplerExternalOES s;\nvarying vec2 uv;\n"
                        "void main() { gl_FragColor = texture2D(s, uv) + texture2D(s, uv.yx); }\n"));
    const unsigned before = cfg()->n_blocks;
    ASSERT_TRUE(rewrite("void main() { gl_FragColor = texture2D(s, uv) + texture2D(s, uv.yx); }\n")) << log();
    EXPECT_EQ(before + 4, n_blocks());
    EXPECT_EQ(1u, _essl_ptrdict_size(&fixups));
    std::set<const symbol *> fix;
    for (node *r : loads_of("gl_vora_YUVCoefficients")) {
        const symbol_list *l = _essl_get_extra_info(r)->address_symbols->next->next;
        ASSERT_NE(nullptr, l);
        fix.insert(l->sym);
        EXPECT_EQ("?external_last_row_fixup_s", sym_name(l->sym));
    }
    EXPECT_EQ(1u, fix.size());
}

// The prefix has 25 characters, so with 90 more the full name would be 115 long. It is cut at 99,
// which leaves 74 of the sampler's characters.
TEST_F(PpExternalSamplerTest, LongSamplerNameIsCutInTheFixupName)
{
    const std::string name(90, 'q');
    ASSERT_TRUE(rewrite("void main() { gl_FragColor = texture2D(" + name + ", uv); }\n",
                        "uniform samplerExternalOES " + name + ";\n"))
        << log();
    std::vector<node *> rows = loads_of("gl_vora_YUVCoefficients");
    ASSERT_FALSE(rows.empty());
    const symbol *fix = _essl_get_extra_info(rows[0])->address_symbols->next->next->sym;
    EXPECT_EQ(("?external_last_row_fixup_" + name).substr(0, 99), sym_name(fix));
}

// Having nothing to rewrite counts as success: the pass must return nonzero and leave the ordinary
// lookup and the block count as they were.
TEST_F(PpExternalSamplerTest, ShaderWithoutExternalLookupsKeepsItsBlocks)
{
    ASSERT_TRUE(compile("precision mediump float;\nuniform sampler2D t;\nvarying vec2 uv;\n"
                        "void main() { gl_FragColor = texture2D(t, uv); }\n"));
    const unsigned before = cfg()->n_blocks;
    ASSERT_TRUE(rewrite("void main() { gl_FragColor = texture2D(t, uv); }\n", "uniform sampler2D t;\n")) << log();
    EXPECT_EQ(before, n_blocks());
    EXPECT_EQ(1u, calls(EXPR_OP_FUN_TEXTURE2D).size());
}

}  // namespace
}  // namespace pp_test
