// The fixed-function fragment shader generator: builds the program for a
// texture-environment state directly as lowered IR (one function `__start` in
// SSA form with an entry, a body and an exit block), runs it through the
// generator's PP driver and returns the compiled-shader container.
//
// A state outside the generator's contract (a source of 30 or 31, a disabled
// source where one is needed, an unknown operand or scale, texturing kind 7,
// projective or cube-map texturing with point coordinates, sources that form
// a cycle, values of the wrong width for a combination) gives no shader.
#include "shadergen_vorak3/shadergen_vorak3.h"

#include <string.h>

#include "backend/backend_common.h"
#include "common/compiler_options.h"
#include "common/essl_list.h"
#include "common/essl_mem.h"
#include "common/essl_str.h"
#include "common/output_buffer.h"
#include "common/ptrset.h"
#include "essl/essl_symbol_names.h"
#include "frontend/frontend.h"
#include "middle/basic_block.h"
#include "shadergen_vorak3/shadergen_vorak3_target.h"

namespace essl {

namespace {

// This is the first dimension of node_cache. get_source refuses a source code at or above it, so
// that check is what keeps the cache index in range.
constexpr unsigned N_SOURCES = 29;
constexpr unsigned N_STAGES = 8;
// One past the last stage. Fog code passes it to get_source as the asking stage, so "previous
// stage result" then resolves to ARG_INPUT_COLOR + 8, the result of stage 7.
constexpr unsigned RESULT_STAGE = 8;

// One row of the fixed symbol table, from which init_symbols makes one global variable symbol. The
// row holds everything about the symbol that does not depend on the state; cube samplers and flat
// shading are decided later from the state bits.
struct ff_item {
    const char *name;
    type_basic basic_type;
    unsigned vec_size;
    // Zero means the symbol is no array. A positive count wraps the basic type in an array type,
    // and generate_load then types its loads with the element type.
    int array_size;
    address_space_kind address_space;
    // Place in the symbol's address space. The uniforms have fixed places here, while the varyings
    // carry -1 because no place has been given to them yet.
    int address;
    // Index into codegen_context::symbols, by which the rest of the generator finds the symbol. No
    // two rows may share it, or the later row would replace the earlier one in that array.
    unsigned list_address;
    bool flatshade;
};

constexpr address_space_kind U = ADDRESS_SPACE_UNIFORM, V = ADDRESS_SPACE_FRAGMENT_VARYING;

// The first eight rows must stay the normal samplers of units 0 to 7, because init_symbols uses
// the row number as the unit number when it looks for cube maps. From address 32 on, uniforms are
// packed by component: the three-component fog colour at 36 is followed by the clip tie at 39. The
// coefficient array starts at 80 and has 32 rows, four for each of eight external units.
const ff_item items[FF_N_SYMBOLS] = {
    {"StageSamplerNormal0", TYPE_SAMPLER_2D, 2, 0, U, 0, UNIFORM_SAMPLER_0 + 0, false},
    {"StageSamplerNormal1", TYPE_SAMPLER_2D, 2, 0, U, 1, UNIFORM_SAMPLER_0 + 1, false},
    {"StageSamplerNormal2", TYPE_SAMPLER_2D, 2, 0, U, 2, UNIFORM_SAMPLER_0 + 2, false},
    {"StageSamplerNormal3", TYPE_SAMPLER_2D, 2, 0, U, 3, UNIFORM_SAMPLER_0 + 3, false},
    {"StageSamplerNormal4", TYPE_SAMPLER_2D, 2, 0, U, 4, UNIFORM_SAMPLER_0 + 4, false},
    {"StageSamplerNormal5", TYPE_SAMPLER_2D, 2, 0, U, 5, UNIFORM_SAMPLER_0 + 5, false},
    {"StageSamplerNormal6", TYPE_SAMPLER_2D, 2, 0, U, 6, UNIFORM_SAMPLER_0 + 6, false},
    {"StageSamplerNormal7", TYPE_SAMPLER_2D, 2, 0, U, 7, UNIFORM_SAMPLER_0 + 7, false},
    {"StageSamplerExternal0", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 8, UNIFORM_SAMPLER_8 + 0, false},
    {"StageSamplerExternal1", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 9, UNIFORM_SAMPLER_8 + 1, false},
    {"StageSamplerExternal2", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 10, UNIFORM_SAMPLER_8 + 2, false},
    {"StageSamplerExternal3", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 11, UNIFORM_SAMPLER_8 + 3, false},
    {"StageSamplerExternal4", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 12, UNIFORM_SAMPLER_8 + 4, false},
    {"StageSamplerExternal5", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 13, UNIFORM_SAMPLER_8 + 5, false},
    {"StageSamplerExternal6", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 14, UNIFORM_SAMPLER_8 + 6, false},
    {"StageSamplerExternal7", TYPE_SAMPLER_EXTERNAL, 3, 0, U, 15, UNIFORM_SAMPLER_8 + 7, false},
    {"ConstantColor", TYPE_FLOAT, 4, 0, U, 32, UNIFORM_CONSTANT_COLOR, false},
    {"FogColor", TYPE_FLOAT, 3, 0, U, 36, UNIFORM_FOG_COLOR, false},
    {"ClipPlaneTie", TYPE_FLOAT, 1, 0, U, 39, UNIFORM_CLIP_PLANE_TIE, false},
    {"gl_vora_PointCoordScaleBias", TYPE_FLOAT, 4, 0, U, 40, UNIFORM_POINTCOORD_SCALEBIAS, false},
    {"StageConstant0", TYPE_FLOAT, 4, 0, U, 44, UNIFORM_CONSTANT_0 + 0, false},
    {"StageConstant1", TYPE_FLOAT, 4, 0, U, 48, UNIFORM_CONSTANT_0 + 1, false},
    {"StageConstant2", TYPE_FLOAT, 4, 0, U, 52, UNIFORM_CONSTANT_0 + 2, false},
    {"StageConstant3", TYPE_FLOAT, 4, 0, U, 56, UNIFORM_CONSTANT_0 + 3, false},
    {"StageConstant4", TYPE_FLOAT, 4, 0, U, 60, UNIFORM_CONSTANT_0 + 4, false},
    {"StageConstant5", TYPE_FLOAT, 4, 0, U, 64, UNIFORM_CONSTANT_0 + 5, false},
    {"StageConstant6", TYPE_FLOAT, 4, 0, U, 68, UNIFORM_CONSTANT_0 + 6, false},
    {"StageConstant7", TYPE_FLOAT, 4, 0, U, 72, UNIFORM_CONSTANT_0 + 7, false},
    {"AddConstToRes", TYPE_FLOAT, 4, 0, U, 76, UNIFORM_ADD_CONSTANT_TO_RES, false},
    {ESSL_YUV_COEFFICIENTS_NAME, TYPE_FLOAT, 4, 32, U, 80, EXTERNAL_COEFFICIENTS, false},
    {"var_TexCoord0", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 0, false},
    {"var_TexCoord1", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 1, false},
    {"var_TexCoord2", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 2, false},
    {"var_TexCoord3", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 3, false},
    {"var_TexCoord4", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 4, false},
    {"var_TexCoord5", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 5, false},
    {"var_TexCoord6", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 6, false},
    {"var_TexCoord7", TYPE_FLOAT, 4, 0, V, -1, VARYING_TEXCOORD_0 + 7, false},
    {"var_PrimaryColor", TYPE_FLOAT, 4, 0, V, -1, VARYING_PRIMARY_COLOR, true},
    {"var_PrimaryColorTwosided", TYPE_FLOAT, 4, 2, V, -1, VARYING_PRIMARY_COLOR_TWOSIDED, true},
    {"var_SpecularColor", TYPE_FLOAT, 4, 0, V, -1, VARYING_SPECULAR_COLOR, true},
    {"var_SpecularColorTwosided", TYPE_FLOAT, 4, 2, V, -1, VARYING_SPECULAR_COLOR_TWOSIDED, true},
    {"var_ClipPlaneSignedDist", TYPE_FLOAT, 1, 0, V, -1, VARYING_CLIP_DISTANCE, false},
    {"var_FogDist", TYPE_FLOAT, 1, 0, V, -1, VARYING_FOG_DISTANCE, false},
};

// Working state of one program build, passed to nearly every function below. It comes straight
// from the pool and its cache, symbol and coefficient arrays are not cleared by hand, so the code
// relies on the pool giving zeroed memory: a null cache entry has to mean "not built yet".
struct codegen_context {
    const fragment_shadergen_state *state;
    mempool *pool;
    translation_unit *tu;
    typestorage_context *ts_ctx;
    control_flow_graph *cfg;
    basic_block *curr_block;
    // Finished value of each source under each operand, null before it is built and building()
    // while it is being built. Sharing the nodes means that a texture read by several stages is
    // sampled once.
    node *node_cache[N_SOURCES][OPERAND_N_OPERANDS];
    symbol *symbols[FF_N_SYMBOLS];
    // Uniforms that keep their address. Samplers and the coefficient array enter when a lookup
    // uses them; the other uniforms are entered up front by init_symbols. clean_unused_symbols
    // takes the address away from uniforms missing here.
    ptrset used_symbols;
    // Address records of each external unit's three coefficient-row loads
    // (null for a unit without conversion); their rows are placed once all
    // units are known (place_coefficient_rows).
    node_extra *coefficient_rows[8][3];
};

// Marks cache entries whose value is being built; compared by address only.
const node dummy_node = {};
// The cast only makes the marker fit the cache's element type. The node is const and has no
// content, so nothing may read it as a value or write through the pointer; get_source compares it
// and then returns null.
node *building() { return const_cast<node *>(&dummy_node); }

// Reads a field of state word 0. As used below, bits 0-15 are the on flags, two per stage (colour,
// then alpha), 16-20 the input colour's source, 21-25 the source of the final colour, 26 flat
// shading, 27-28 the fog kind, 29 two-sided colours, 30 the added constant and 31 the clip plane.
unsigned word0(const codegen_context *ctx, unsigned mask, unsigned shift)
{
    return fragment_shadergen_decode(ctx->state, 0, mask, shift);
}

// ------------------------------------------------------------ node builders

unsigned width(const node *n) { return _essl_get_type_vec_size(n->hdr.type); }

// Float values in the generated program are 16 bits wide, and this is where the node builders get
// their type. Vectors and scalars both come from here, n being the component count.
const type_specifier *float_type(codegen_context *ctx, unsigned n)
{
    return _essl_get_type_with_size(ctx->ts_ctx, TYPE_FLOAT, n, SIZE_FP16);
}

// Passes a null node or type on as null, so a builder can end with this call without a separate
// test for a failed type lookup.
node *typed(node *n, const type_specifier *t)
{
    if (n == nullptr || t == nullptr) return nullptr;
    n->hdr.type = t;
    return n;
}

// Copies what the compiler needs to agree between a new node and a reference operand. Builders
// that want a different type call typed after this, so that the explicit type is the one that
// stands.
node *typed_like(node *n, const node *ref)
{
    if (n == nullptr) return nullptr;
    _essl_ensure_compatible_node(n, ref);
    return n;
}

// The value is stored in the target's own scalar form, converted through the descriptor, not as a
// host float. The constant has one component; where it meets a vector, the operation is given the
// vector's type.
node *float_constant(codegen_context *ctx, float value)
{
    node *c = _essl_new_constant_expression(ctx->pool, 1);
    ESSL_CHECK(c);
    c->expr.u.value[0] = ctx->tu->desc->float_to_scalar(value);
    return typed(c, float_type(ctx, 1));
}

// Result component i is taken from component indices[i] of x, and -1 marks a component with no
// source. So {3, -1, -1, -1} with n = 1 extracts alpha, while {-1, -1, -1, 0} with n = 4 moves a
// scalar into w and leaves the others unfilled. n has to be given separately, as the -1 entries do
// not determine it.
node *swizzle(codegen_context *ctx, node *x, const signed char (&indices)[4], unsigned n)
{
    ESSL_CHECK(x);
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, x);
    ESSL_CHECK(s);
    for (unsigned i = 0; i < 4; ++i) s->expr.u.swizzle.indices[i] = indices[i];
    typed_like(s, x);
    return typed(s, float_type(ctx, n));
}

// Null operands give null, so calls can be nested and only the outermost result checked. The
// result type is given by the caller because the first operand may be the narrower one, as in 1 -
// v, where a scalar constant comes first and v may be a vector.
node *binary(codegen_context *ctx, expression_operator op, node *a, node *b, const type_specifier *t)
{
    if (a == nullptr || b == nullptr || t == nullptr) return nullptr;
    node *n = _essl_new_binary_expression(ctx->pool, a, op, b);
    ESSL_CHECK(n);
    typed_like(n, a);
    return typed(n, t);
}

// A binary operation typed by its wider operand.
node *arith(codegen_context *ctx, expression_operator op, node *a, node *b)
{
    // The test has to come before the width comparison, which reads both operands' types. With
    // equal widths the type of a is taken.
    if (a == nullptr || b == nullptr) return nullptr;
    return binary(ctx, op, a, b, width(a) >= width(b) ? a->hdr.type : b->hdr.type);
}

// Subtraction is written with this throughout the generator: a - b is built as a + (-b), and an
// inverted operand as 1 + (-v).
node *negate(codegen_context *ctx, node *x)
{
    ESSL_CHECK(x);
    node *n = _essl_new_unary_expression(ctx->pool, EXPR_OP_NEGATE, x);
    return typed_like(n, x);
}

// A null argument stands for an absent operand here, as in the texture lookups that pass their
// coordinate second. Unlike binary, this builder therefore cannot treat a null operand as a failed
// one.
node *builtin(codegen_context *ctx, expression_operator op, node *a0, node *a1, node *a2, const type_specifier *t)
{
    ESSL_CHECK(t);
    node *n = _essl_new_builtin_function_call_expression(ctx->pool, op, a0, a1, a2);
    ESSL_CHECK(n);
    n->hdr.type = t;
    return n;
}

node *clamp_to_0_1(codegen_context *ctx, node *v)
{
    ESSL_CHECK(v);
    return builtin(ctx, EXPR_OP_FUN_CLAMP, v, float_constant(ctx, 0.0f), float_constant(ctx, 1.0f), v->hdr.type);
}

// mask[i] names the child that supplies result component i, and the component keeps its position.
// A value meant for w must therefore already sit in w of its own node, which is why alpha goes
// through place_alpha_in_w before being combined.
node *vector_combine(codegen_context *ctx, node *a, node *b, const signed char (&mask)[4], unsigned n)
{
    if (a == nullptr || b == nullptr) return nullptr;
    node *c = _essl_new_vector_combine_expression(ctx->pool, 2);
    ESSL_CHECK(c);
    _essl_node_set_child(c, 0, a);
    _essl_node_set_child(c, 1, b);
    for (unsigned i = 0; i < 4; ++i) c->expr.u.combiner.mask[i] = mask[i];
    typed_like(c, a);
    return typed(c, float_type(ctx, n));
}

// The address is made of the symbol in the list, the index times the multiplier, and the offset.
// These parts are kept in the node's extra record, so an offset can still be changed after the
// node is in use; place_coefficient_rows depends on that.
node *address_list_load(codegen_context *ctx, symbol *sym, const symbol_list *list, const type_specifier *t,
                        node *index, int multiplier, int offset)
{
    node *n = _essl_new_load_expression(ctx->pool, static_cast<address_space_kind>(sym->address_space), index);
    ESSL_CHECK(n);
    n->hdr.type = t;
    node_extra *x = _essl_create_extra_info(ctx->pool, n);
    ESSL_CHECK(x);
    x->address_symbols = list;
    x->address_multiplier = multiplier;
    x->address_offset = offset;
    return n;
}

symbol_list *single_symbol_list(codegen_context *ctx, symbol *sym)
{
    symbol_list *l = LIST_NEW(ctx->pool, symbol_list);
    ESSL_CHECK(l);
    l->sym = sym;
    return l;
}

// A load of a symbol slot, typed with the symbol's type (its element type
// for an array), with the address record of that symbol.
node *generate_load(codegen_context *ctx, unsigned slot, node *index)
{
    assert(slot < FF_N_SYMBOLS && "src < FF_N_SYMBOLS");
    symbol *sym = ctx->symbols[slot];
    // Loading through this function does not enter the symbol in used_symbols. A new uniform read
    // this way also has to be added to the list in init_symbols, or clean_unused_symbols sets its
    // address to -1 although the shader reads it.
    if (sym == nullptr) return nullptr;
    const type_specifier *t = sym->type->basic_type == TYPE_ARRAY_OF ? sym->type->child_type : sym->type;
    const symbol_list *l = single_symbol_list(ctx, sym);
    ESSL_CHECK(l);
    const target_descriptor *desc = ctx->tu->desc;
    const int multiplier = static_cast<int>(
        desc->get_address_multiplier(desc, t, static_cast<address_space_kind>(sym->address_space)));
    return address_list_load(ctx, sym, l, t, index, multiplier, 0);
}

// Makes `op` a control-dependent operation of the current block.
memerr mark_control_dependent(codegen_context *ctx, node *op)
{
    // The operation is recorded twice, in the block's list and in the graph's dictionary, and both
    // must name the same record. The block is whatever curr_block holds at the call; it is the
    // body block while the colour is being built, so lookups belong there and not to the entry
    // block.
    control_dependent_operation *cd = LIST_NEW(ctx->pool, control_dependent_operation);
    ESSL_CHECK(cd);
    op->hdr.is_control_dependent = 1;
    cd->op = op;
    cd->dependencies = nullptr;
    cd->block = ctx->curr_block;
    LIST_INSERT_BACK(&ctx->curr_block->control_dependent_ops, cd);
    return _essl_ptrdict_insert(&ctx->cfg->control_dependence, op, cd);
}

// A texture lookup of `op` at coordinate `c`, reading `sampler` at `offset`.
node *texture_lookup(codegen_context *ctx, expression_operator op, node *c, symbol *sampler, int offset)
{
    ESSL_CHECK(c);
    // The coordinate is the second argument and the result is four-component for each kind of
    // lookup. The sampler is not an argument at all: it is found through the address record filled
    // in below.
    node *t = builtin(ctx, op, nullptr, c, nullptr, float_type(ctx, 4));
    ESSL_CHECK(t);
    node_extra *x = _essl_create_extra_info(ctx->pool, t);
    ESSL_CHECK(x);
    x->address_symbols = single_symbol_list(ctx, sampler);
    ESSL_CHECK(x->address_symbols);
    x->address_multiplier = 1;
    x->address_offset = offset;
    ESSL_CHECK(_essl_ptrset_insert(&ctx->used_symbols, sampler));
    ESSL_CHECK(mark_control_dependent(ctx, t));
    return t;
}

// The external lookup operations are not listed because create_external_lookup replaces them with
// plane lookups before a node is made. need_clamp and fog_mult both rely on this test, so a new
// lookup operation must be added here to get the same treatment.
bool is_texture_lookup(const node *n)
{
    if (n->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return false;
    switch (n->expr.operation) {
    case EXPR_OP_FUN_TEXTURE1D:
    case EXPR_OP_FUN_TEXTURE1DPROJ:
    case EXPR_OP_FUN_TEXTURE2D:
    case EXPR_OP_FUN_TEXTURE2DPROJ:
    case EXPR_OP_FUN_TEXTURE2DPROJ_W:
    case EXPR_OP_FUN_TEXTURECUBE: return true;
    default: return false;
    }
}

// ------------------------------------------------------ texture environment

bool operand_is_inverted(unsigned op) { return (op & 1u) != 0; }
// Operand codes come in pairs that differ in bit 0, which means "one minus". Clearing it leaves
// the plain selector, and flipping it, as the interpolate combiner does, gives the complement of
// the same operand.
unsigned operand_without_invert(unsigned op) { return op & ~1u; }

// Besides driving generate_combiner, this count decides which source and operand fields of a stage
// are looked at. Fields past it may hold any bits, since generate_stage_result does not check or
// compare them.
unsigned get_n_sources_needed(unsigned combiner)
{
    switch (combiner) {
    case COMBINE_REPLACE: return 1;
    case COMBINE_INTERPOLATE: return 3;
    default: return 2;
    }
}

// Codes other than two and four count as one. The two-bit field can also hold a value above
// SCALE_FOUR; generate_stage_result refuses that before it comes here.
float extract_scale_factor(unsigned scale) { return scale == SCALE_FOUR ? 4.0f : scale == SCALE_TWO ? 2.0f : 1.0f; }

// A one-component value widened to four components.
node *ensure_proper_width(codegen_context *ctx, node *x)
{
    ESSL_CHECK(x);
    if (width(x) == 1) return swizzle(ctx, x, {0, 0, 0, 0}, 4);
    return width(x) == 4 ? x : nullptr;
}

// Applies a texture-environment operand to a full value: three components for the colour, one for
// alpha, four for OPERAND_SRC. Since x is widened first, a scalar stage result can serve under
// each of them. Values of two or three components give null.
node *modify_with_operand(codegen_context *ctx, unsigned op, node *x)
{
    x = ensure_proper_width(ctx, x);
    ESSL_CHECK(x);
    node *v;
    switch (operand_without_invert(op)) {
    case OPERAND_SRC_COLOR: v = swizzle(ctx, x, {0, 1, 2, -1}, 3); break;
    case OPERAND_SRC_ALPHA: v = swizzle(ctx, x, {3, -1, -1, -1}, 1); break;
    case OPERAND_SRC: v = x; break;
    default: return nullptr;
    }
    ESSL_CHECK(v);
    if (!operand_is_inverted(op)) return v;
    // The scalar 1 is the first operand, so the type has to be v's. For a colour (0.25, 0.5, 1)
    // this gives (0.75, 0.5, 0).
    return binary(ctx, EXPR_OP_ADD, float_constant(ctx, 1.0f), negate(ctx, v), v->hdr.type);
}

node *place_alpha_in_w(codegen_context *ctx, node *alpha)
{
    ESSL_CHECK(alpha);
    if (width(alpha) != 1) return nullptr;
    return swizzle(ctx, alpha, {-1, -1, -1, 0}, 4);
}

// Joins separately computed colour and alpha into one value. A scalar colour, which arises when
// the colour part reads alpha operands or is a dot product, is spread over three components first.
// A colour of another width, or an alpha that is not scalar, gives null.
node *combine_rgb_alpha(codegen_context *ctx, node *rgb, node *alpha)
{
    if (rgb == nullptr || alpha == nullptr) return nullptr;
    if (width(rgb) == 1) {
        rgb = swizzle(ctx, rgb, {0, 0, 0, -1}, 3);
        ESSL_CHECK(rgb);
    }
    if (width(rgb) != 3) return nullptr;
    return vector_combine(ctx, rgb, place_alpha_in_w(ctx, alpha), {0, 0, 0, 1}, 4);
}

// Whether v can leave [0, 1]: lookups and loads cannot (colours and
// constants are in range), products of in-range values cannot.
bool need_clamp(const node *n)
{
    // This depends on what the uniforms and varyings hold: a new load whose value can leave [0, 1]
    // must not reach this line, or its stage would go unclamped.
    if (is_texture_lookup(n) || n->hdr.kind == EXPR_KIND_LOAD) return false;
    if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE) return need_clamp(n->hdr.children[0]);
    if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE) {
        for (unsigned i = 0; i < n->hdr.n_children; ++i)
            if (n->hdr.children[i] != nullptr && need_clamp(n->hdr.children[i])) return true;
        return false;
    }
    if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_MUL)
        return need_clamp(n->hdr.children[0]) || need_clamp(n->hdr.children[1]);
    // Nodes not recognised above count as out of range, including the results of clamps and of 1 -
    // x. That may cost an extra clamp but does not lose a needed one. It also covers scaling: v *
    // 2 is a product whose constant child ends up here, so the scaled value is clamped.
    return true;
}

node *scale_result(codegen_context *ctx, node *v, float factor)
{
    ESSL_CHECK(v);
    if (factor == 1.0f) return v;
    return binary(ctx, EXPR_OP_MUL, v, float_constant(ctx, factor), v->hdr.type);
}

// Declared early because sources and stages need each other: a combiner asks for its sources, and
// a source may be another stage's result, which runs a combiner again.
node *get_source(codegen_context *ctx, unsigned src, unsigned op, unsigned stage);

// Expands one external lookup into three plane lookups and a colour conversion. Y and alpha come
// from x and w of plane 0, U from y of plane 1 and V from z of plane 2. The colour is R0.rgb +
// luma + R1.rgb * U + R2.rgb * V, clamped, with the alpha of plane 0 passed through unconverted.
node *create_external_lookup(codegen_context *ctx, expression_operator op, node *c, unsigned u)
{
    expression_operator plane;
    switch (op) {
    case EXPR_OP_FUN_TEXTUREEXTERNAL: plane = EXPR_OP_FUN_TEXTURE2D; break;
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ: plane = EXPR_OP_FUN_TEXTURE2DPROJ; break;
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W: plane = EXPR_OP_FUN_TEXTURE2DPROJ_W; break;
    default: return nullptr;
    }
    symbol *sampler = ctx->symbols[UNIFORM_SAMPLER_8 + u];
    ESSL_CHECK(sampler);
    node *t[3];
    for (unsigned q = 0; q < 3; ++q) {
        // The sampler symbol has address 8 + u, so the offset q + 2u leads to slot 8 + 3u + q. For
        // unit 2 that is address 10 with offsets 4, 5 and 6, hence slots 14, 15 and 16.
        t[q] = texture_lookup(ctx, plane, c, sampler, static_cast<int>(q + 2 * u));
        ESSL_CHECK(t[q]);
    }
    node *xw = swizzle(ctx, t[0], {0, 3, -1, -1}, 2);
    node *y = swizzle(ctx, xw, {0, -1, -1, -1}, 1);
    node *a = swizzle(ctx, xw, {-1, -1, -1, 1}, 4);
    node *u_val = swizzle(ctx, t[1], {1, -1, -1, -1}, 1);
    node *v_val = swizzle(ctx, t[2], {2, -1, -1, -1}, 1);
    symbol *coefficients = ctx->symbols[EXTERNAL_COEFFICIENTS];
    ESSL_CHECK(coefficients);
    ESSL_CHECK(_essl_ptrset_insert(&ctx->used_symbols, coefficients));
    const symbol_list *l = single_symbol_list(ctx, coefficients);
    ESSL_CHECK(l);
    node *r[3];
    for (unsigned q = 0; q < 3; ++q) {
        r[q] = address_list_load(ctx, coefficients, l, coefficients->type->child_type, nullptr, 4,
                                 static_cast<int>(4 * q));
        ESSL_CHECK(r[q]);
        // The offset given to the load is provisional: which block of rows this unit reads depends
        // on how many lower external units are sampled, and that is known only after the whole
        // program has been generated. The record is kept so that place_coefficient_rows can
        // overwrite it.
        ctx->coefficient_rows[u][q] = _essl_get_extra_info(r[q]);
    }
    // Luma: |R0.w| * Y in red, max(R0.w * Y, 0) in green and blue.
    node *r0w = swizzle(ctx, r[0], {3, -1, -1, -1}, 1);
    node *red = arith(ctx, EXPR_OP_MUL, builtin(ctx, EXPR_OP_FUN_ABS, r0w, nullptr, nullptr, float_type(ctx, 1)), y);
    node *gb = arith(ctx, EXPR_OP_MUL, swizzle(ctx, r[0], {3, 3, 3, -1}, 3), swizzle(ctx, y, {0, 0, 0, -1}, 3));
    ESSL_CHECK(gb);
    gb = builtin(ctx, EXPR_OP_FUN_MAX, gb, float_constant(ctx, 0.0f), nullptr, gb->hdr.type);
    // The green and blue products sit in components 1 and 2 of gb, which is why Y was spread over
    // three components before the multiplication; red is taken from component 0 of its scalar.
    node *luma = vector_combine(ctx, red, gb, {0, 1, 1, -1}, 3);
    node *rgb = arith(ctx, EXPR_OP_ADD, swizzle(ctx, r[0], {0, 1, 2, -1}, 3), luma);
    rgb = arith(ctx, EXPR_OP_ADD, rgb, arith(ctx, EXPR_OP_MUL, swizzle(ctx, r[1], {0, 1, 2, -1}, 3), u_val));
    rgb = arith(ctx, EXPR_OP_ADD, rgb, arith(ctx, EXPR_OP_MUL, swizzle(ctx, r[2], {0, 1, 2, -1}, 3), v_val));
    rgb = clamp_to_0_1(ctx, rgb);
    return vector_combine(ctx, rgb, a, {0, 0, 0, 1}, 4);
}

// Builds the sample of texture unit u. Its settings share words with stage u: the texturing kind
// is in the top three bits of the stage's colour word, and the point-coordinate flag is bit 29 of
// its alpha word, above the fields that decode_part reads.
node *generate_texture_lookup(codegen_context *ctx, unsigned u)
{
    const bool point = fragment_shadergen_decode(ctx->state, 2 + 2 * u, 1u, 29) != 0;
    const unsigned kind = fragment_shadergen_decode(ctx->state, 1 + 2 * u, 7u, 29);
    const bool proj_w =
        kind == TEXTURE_2D_PROJ_W || kind == TEXTURE_EXTERNAL_PROJ_W || kind == TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W;
    // The point coordinate has two components: too few for a projective or a
    // cube-map lookup.
    if (kind > TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W || ((proj_w || kind == TEXTURE_CUBE) && point)) return nullptr;
    node *c;
    if (point) {
        c = builtin(ctx, EXPR_OP_FUN_VK3_POINT, nullptr, nullptr, nullptr, float_type(ctx, 2));
        ESSL_CHECK(c);
        if (ctx->tu->desc->options->vorak3_pointcoord_scalebias) {
            node *p = generate_load(ctx, UNIFORM_POINTCOORD_SCALEBIAS, nullptr);
            node *scaled = binary(ctx, EXPR_OP_MUL, c, swizzle(ctx, p, {0, 1, -1, -1}, 2), c->hdr.type);
            // The uniform holds the scale in xy and the bias in zw. With (1, -1, 0, 1), the point
            // coordinate (0.25, 0.75) becomes (0.25, 0.25), so y is flipped. Without the option
            // the raw coordinate is used.
            c = binary(ctx, EXPR_OP_ADD, scaled, swizzle(ctx, p, {2, 3, -1, -1}, 2), c->hdr.type);
        }
    } else {
        c = generate_load(ctx, VARYING_TEXCOORD_0 + u, nullptr);
    }
    ESSL_CHECK(c);
    switch (kind) {
    case TEXTURE_EXTERNAL: return create_external_lookup(ctx, EXPR_OP_FUN_TEXTUREEXTERNAL, c, u);
    case TEXTURE_EXTERNAL_PROJ_W: return create_external_lookup(ctx, EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W, c, u);
    // External unit u owns sampler slots 8 + 3u to 10 + 3u (its three planes):
    // without conversion it samples the first of them, not slot 8 + u, which
    // is a plane of an earlier external unit.
    case TEXTURE_EXTERNAL_NO_TRANSFORM:
        return texture_lookup(ctx, EXPR_OP_FUN_TEXTURE2D, c, ctx->symbols[UNIFORM_SAMPLER_8 + u],
                              static_cast<int>(2 * u));
    case TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W:
        return texture_lookup(ctx, EXPR_OP_FUN_TEXTURE2DPROJ_W, c, ctx->symbols[UNIFORM_SAMPLER_8 + u],
                              static_cast<int>(2 * u));
    case TEXTURE_2D_PROJ_W:
        return texture_lookup(ctx, EXPR_OP_FUN_TEXTURE2DPROJ_W, c, ctx->symbols[UNIFORM_SAMPLER_0 + u], 0);
    case TEXTURE_CUBE:
        return texture_lookup(ctx, EXPR_OP_FUN_TEXTURECUBE, c, ctx->symbols[UNIFORM_SAMPLER_0 + u], 0);
    default: return texture_lookup(ctx, EXPR_OP_FUN_TEXTURE2D, c, ctx->symbols[UNIFORM_SAMPLER_0 + u], 0);
    }
}

// Builds the unscaled, unclamped result of one combiner. Scaling and clamping are left to
// generate_stage_result, which knows whether colour and alpha can be handled together. The result
// may have one, three or four components, depending on the operands.
node *generate_combiner(codegen_context *ctx, unsigned combiner, const unsigned *sources, const unsigned *operands,
                        unsigned stage)
{
    const unsigned n = get_n_sources_needed(combiner);
    node *a[3] = {};
    unsigned w = 1;
    for (unsigned i = 0; i < n; ++i) {
        a[i] = get_source(ctx, sources[i], operands[i], stage);
        ESSL_CHECK(a[i]);
        if (width(a[i]) > w) w = width(a[i]);
    }
    switch (combiner) {
    case COMBINE_REPLACE: return a[0];
    case COMBINE_MODULATE: return arith(ctx, EXPR_OP_MUL, a[0], a[1]);
    case COMBINE_ADD: return arith(ctx, EXPR_OP_ADD, a[0], a[1]);
    case COMBINE_ADD_SIGNED: return arith(ctx, EXPR_OP_ADD, arith(ctx, EXPR_OP_ADD, a[0], a[1]), float_constant(ctx, -0.5f));
    case COMBINE_INTERPOLATE: {
        // Flipping bit 0 of the operand gives 1 - a[2], or the plain value if the operand was
        // inverted already. The result is a[0] * a[2] + a[1] * (1 - a[2]): with 0.8, 0.2 and a
        // weight of 0.25 that makes 0.2 + 0.15 = 0.35.
        node *inverse = get_source(ctx, sources[2], operands[2] ^ 1u, stage);
        return arith(ctx, EXPR_OP_ADD, arith(ctx, EXPR_OP_MUL, a[0], a[2]), arith(ctx, EXPR_OP_MUL, a[1], inverse));
    }
    case COMBINE_SUBTRACT: return arith(ctx, EXPR_OP_ADD, a[0], negate(ctx, a[1]));
    default: {
        // Dot products over three components; one-component values stand for
        // all three. The factor 4 comes with the stage's scale.
        if (w != 1 && w != 3) return nullptr;
        for (unsigned i = 0; i < 2; ++i) {
            if (width(a[i]) == 1) a[i] = swizzle(ctx, a[i], {0, 0, 0, -1}, 3);
            ESSL_CHECK(a[i]);
        }
        node *d0 = arith(ctx, EXPR_OP_ADD, a[0], float_constant(ctx, -0.5f));
        node *d1 = arith(ctx, EXPR_OP_ADD, a[1], float_constant(ctx, -0.5f));
        node *m = binary(ctx, EXPR_OP_MUL, d0, d1, float_type(ctx, 3));
        ESSL_CHECK(m);
        return builtin(ctx, EXPR_OP_FUN_VK3_HADD, m, nullptr, nullptr, float_type(ctx, 1));
    }
    }
}

// Decoded settings of the colour or the alpha half of a stage. Entries of sources and operands
// beyond the combiner's source count carry no meaning.
struct stage_part {
    bool on;
    unsigned sources[3];
    unsigned operands[3];
    unsigned combiner;
    unsigned scale;
};

stage_part decode_part(const codegen_context *ctx, unsigned stage, unsigned part)
{
    stage_part p{};
    p.on = word0(ctx, 1u, 2 * stage + part) != 0;
    // A part that is off becomes a plain copy of the previous stage's colour or alpha at scale
    // one. The later code then needs no special path for it, apart from leaving it unclamped.
    if (!p.on) {
        p.combiner = COMBINE_REPLACE;
        p.scale = SCALE_ONE;
        p.sources[0] = ARG_PREVIOUS_STAGE_RESULT;
        p.operands[0] = part == 0 ? OPERAND_SRC_COLOR : OPERAND_SRC_ALPHA;
        return p;
    }
    const unsigned word = 1 + 2 * stage + part;
    for (unsigned i = 0; i < 3; ++i) {
        // Each source takes one byte: the source code in the low five bits and the operand in the
        // high three. A byte of 0xA3 means source 3 with operand 5.
        p.sources[i] = fragment_shadergen_decode(ctx->state, word, 31u, 8 * i);
        p.operands[i] = fragment_shadergen_decode(ctx->state, word, 7u, 8 * i + 5);
    }
    p.combiner = fragment_shadergen_decode(ctx->state, word, 7u, 24);
    p.scale = fragment_shadergen_decode(ctx->state, word, 3u, 27);
    return p;
}

// Builds the result of stage k. Where colour and alpha do the same work, one combiner runs on
// whole values; otherwise each part gets its own and the two are joined. The result may be a
// single component standing for all four, as with an RGBA dot product, and consumers widen it when
// they need to.
node *generate_stage_result(codegen_context *ctx, unsigned k)
{
    if (k >= N_STAGES) return nullptr;
    const stage_part rgb = decode_part(ctx, k, 0), alpha = decode_part(ctx, k, 1);
    if (rgb.scale > SCALE_FOUR || alpha.scale > SCALE_FOUR) return nullptr;
    for (unsigned i = 0; i < get_n_sources_needed(rgb.combiner); ++i)
        if (rgb.operands[i] >= OPERAND_N_OPERANDS) return nullptr;
    for (unsigned i = 0; i < get_n_sources_needed(alpha.combiner); ++i)
        if (alpha.operands[i] >= OPERAND_N_OPERANDS) return nullptr;
    const bool dot3 = rgb.combiner == COMBINE_DOT3_RGB || rgb.combiner == COMBINE_DOT3_RGBA;
    const bool dot3rgba = rgb.combiner == COMBINE_DOT3_RGBA;
    const bool same_on = rgb.on == alpha.on;
    // Both halves can share one combiner if they use the same operation, the same sources and the
    // same inversions. Multiplying previous colour by texture colour and previous alpha by texture
    // alpha, for example, becomes one four-component product of the two sources.
    bool common = rgb.combiner == alpha.combiner && same_on;
    unsigned common_operands[3] = {};
    for (unsigned i = 0; common && i < get_n_sources_needed(rgb.combiner); ++i) {
        common = rgb.sources[i] == alpha.sources[i] &&
                 operand_is_inverted(rgb.operands[i]) == operand_is_inverted(alpha.operands[i]);
        // In the shared form, a source whose alpha feeds the colour stays a scalar, which serves
        // colour and alpha alike. Otherwise the whole source is taken, so that its alpha lands in
        // the fourth component of the result.
        common_operands[i] =
            (operand_without_invert(rgb.operands[i]) == OPERAND_SRC_ALPHA ? OPERAND_SRC_ALPHA : OPERAND_SRC) |
            (rgb.operands[i] & 1u);
    }
    node *rgb_v = generate_combiner(ctx, rgb.combiner, rgb.sources, common ? common_operands : rgb.operands, k);
    ESSL_CHECK(rgb_v);
    node *alpha_v = nullptr;
    if (dot3rgba) {
        // An RGBA dot product writes the same scalar to alpha, so the alpha half's own combiner
        // and sources are not evaluated. Its scale still counts.
        alpha_v = rgb_v;
    } else if (!common) {
        alpha_v = generate_combiner(ctx, alpha.combiner, alpha.sources, alpha.operands, k);
        ESSL_CHECK(alpha_v);
    }
    float rgb_scale = extract_scale_factor(rgb.scale), alpha_scale = extract_scale_factor(alpha.scale);
    // The combiner sums (a - 0.5) * (b - 0.5) without the factor 4. For a = b = (1, 0.5, 0.5) the
    // sum is 0.25, which this factor brings to 1. It is folded into the stage scale so that a
    // single multiplication does both.
    if (dot3) rgb_scale *= 4.0f;
    if (dot3rgba) alpha_scale *= 4.0f;

    if (rgb_scale == alpha_scale && same_on) {
        node *v = common || dot3rgba ? rgb_v : combine_rgb_alpha(ctx, rgb_v, alpha_v);
        v = scale_result(ctx, v, rgb_scale);
        ESSL_CHECK(v);
        // A stage with both halves off passes the previous value on unchanged, so it gets no
        // clamp. Omitting the clamp from plain products also leaves them visible to fog_mult,
        // which looks for a multiplication directly under the colour swizzle.
        if (rgb.on && need_clamp(v)) v = clamp_to_0_1(ctx, v);
        return v;
    }
    if (common) {
        // The scales differ, so the shared value has to be split after all. Alpha must be taken
        // first, because the next statement replaces rgb_v with its colour components.
        alpha_v = modify_with_operand(ctx, OPERAND_SRC_ALPHA, rgb_v);
        rgb_v = modify_with_operand(ctx, OPERAND_SRC_COLOR, rgb_v);
    }
    rgb_v = scale_result(ctx, rgb_v, rgb_scale);
    alpha_v = scale_result(ctx, alpha_v, alpha_scale);
    if (same_on) {
        node *v = combine_rgb_alpha(ctx, rgb_v, alpha_v);
        return rgb.on ? clamp_to_0_1(ctx, v) : v;
    }
    // One half is on and the other is a copy of the previous stage. Only the computed half is
    // clamped here, before the two are joined.
    if (rgb.on) rgb_v = clamp_to_0_1(ctx, rgb_v);
    // A dot product into alpha is computed alpha even when the stage's alpha
    // part is off, and is as far out of range as the colour.
    if (alpha.on || dot3rgba) alpha_v = clamp_to_0_1(ctx, alpha_v);
    return combine_rgb_alpha(ctx, rgb_v, alpha_v);
}

// Returns the value of source src under operand op, as seen from the given stage, or null if the
// state does not allow it. References to the previous stage are first turned into a concrete
// source, then the cache is tried, and only then is the value built.
node *get_source(codegen_context *ctx, unsigned src, unsigned op, unsigned stage)
{
    // An input colour that is the previous stage's result is a different value
    // for each stage, so it is resolved here and never cached as the input
    // colour; for stage 0 it would be the input colour itself (a cycle).
    if (src == ARG_INPUT_COLOR && word0(ctx, 31u, 16) == ARG_PREVIOUS_STAGE_RESULT) {
        if (stage == 0) return nullptr;
        src = ARG_PREVIOUS_STAGE_RESULT;
    }
    // Relies on the stage results following ARG_INPUT_COLOR directly in the numbering. Stage 0
    // thus gets the input colour, stage 3 the result of stage 2. It has to happen before the range
    // check and the cache access, since the same code means a different value in each stage.
    if (src == ARG_PREVIOUS_STAGE_RESULT) src = ARG_INPUT_COLOR + stage;
    if (src == ARG_DISABLE || src >= N_SOURCES || op >= OPERAND_N_OPERANDS) return nullptr;
    const bool constant = src >= ARG_CONSTANT_0 && src <= ARG_CONSTANT_COLOR;
    if (!constant) {
        node *cached = ctx->node_cache[src][op];
        // Finding the marker means the sources form a cycle.
        if (cached == building()) return nullptr;
        if (cached != nullptr) return cached;
        // Set before the recursion below. If stage 2 reads stage 4 and stage 4 reads stage 2, the
        // second request for stage 2 finds this marker and fails instead of recursing without end.
        ctx->node_cache[src][op] = building();
    }
    node *v = nullptr;
    if (op != OPERAND_SRC) {
        // Colour and alpha operands are derived from the source's own OPERAND_SRC entry, so
        // different operands of one texture share one lookup.
        v = modify_with_operand(ctx, op, get_source(ctx, src, OPERAND_SRC, stage));
    } else if (src <= ARG_CONSTANT_7) {
        v = generate_load(ctx, UNIFORM_CONSTANT_0 + (src - ARG_CONSTANT_0), nullptr);
    } else if (src == ARG_CONSTANT_COLOR) {
        v = generate_load(ctx, UNIFORM_CONSTANT_COLOR, nullptr);
    } else if (src == ARG_PRIMARY_COLOR || src == ARG_SPECULAR_COLOR) {
        const bool primary = src == ARG_PRIMARY_COLOR;
        if (word0(ctx, 1u, 29) != 0) {
            // With two-sided lighting, the colour varying is an array of two, and the facing value
            // is used as its index.
            node *facing = builtin(ctx, EXPR_OP_FUN_VK3_MISC_VAL, nullptr, nullptr, nullptr, float_type(ctx, 1));
            if (facing != nullptr)
                v = generate_load(ctx, primary ? VARYING_PRIMARY_COLOR_TWOSIDED : VARYING_SPECULAR_COLOR_TWOSIDED,
                                  facing);
        } else {
            v = generate_load(ctx, primary ? VARYING_PRIMARY_COLOR : VARYING_SPECULAR_COLOR, nullptr);
        }
    } else if (src <= ARG_TEXTURE_7) {
        v = generate_texture_lookup(ctx, src - ARG_TEXTURE_0);
    } else if (src == ARG_INPUT_COLOR) {
        v = get_source(ctx, word0(ctx, 31u, 16), op, stage);
    } else {
        v = generate_stage_result(ctx, src - ARG_STAGE_RESULT_0);
    }
    // Replaces the marker with the result. Constants skip the cache, so each use of one has a load
    // node of its own.
    if (!constant) ctx->node_cache[src][op] = v;
    return v;
}

// ------------------------------------------------------------ fog and clip

// f times the colour rgb, with f moved next to the texture lookup where the
// colour is a product of a lookup. The product is built anew: the nodes it
// replaces are shared (the alpha taken from the same value must stay
// unfogged).
node *fog_mult(codegen_context *ctx, node *f, node *rgb)
{
    if (f == nullptr || rgb == nullptr) return nullptr;
    if (rgb->hdr.kind == EXPR_KIND_UNARY && rgb->expr.operation == EXPR_OP_SWIZZLE) {
        node *m = rgb->hdr.children[0];
        // The colour looks like swizzle(lookup * x). f * (lookup * x) is rebuilt as (f * lookup) *
        // x; the fourth component is fogged as well in the process, but the swizzle picks the
        // colour out of it.
        if (m->hdr.kind == EXPR_KIND_BINARY && m->expr.operation == EXPR_OP_MUL && is_texture_lookup(m->hdr.children[0])) {
            node *lookup = m->hdr.children[0];
            node *fl = binary(ctx, EXPR_OP_MUL, f, lookup, lookup->hdr.type);
            node *product = binary(ctx, EXPR_OP_MUL, fl, m->hdr.children[1], m->hdr.type);
            return swizzle(ctx, product, rgb->expr.u.swizzle.indices, width(rgb));
        }
        const signed char split[4] = {0, 0, 0, 1};
        // The second shape has a separately computed alpha: the colour comes from a combine whose
        // first child is swizzle(lookup) * x. The mask must be exactly {0, 0, 0, 1}, so that child
        // 0 supplies the colour and nothing else. The rebuilt combine keeps the old alpha child.
        if (m->hdr.kind == EXPR_KIND_VECTOR_COMBINE && m->hdr.n_children == 2 &&
            memcmp(m->expr.u.combiner.mask, split, 4) == 0) {
            node *mul = m->hdr.children[0];
            if (mul->hdr.kind == EXPR_KIND_BINARY && mul->expr.operation == EXPR_OP_MUL) {
                node *s = mul->hdr.children[0];
                if (s->hdr.kind == EXPR_KIND_UNARY && s->expr.operation == EXPR_OP_SWIZZLE &&
                    is_texture_lookup(s->hdr.children[0])) {
                    node *lookup = s->hdr.children[0];
                    node *fl = binary(ctx, EXPR_OP_MUL, f, lookup, lookup->hdr.type);
                    node *fs = swizzle(ctx, fl, s->expr.u.swizzle.indices, width(s));
                    node *product = binary(ctx, EXPR_OP_MUL, fs, mul->hdr.children[1], mul->hdr.type);
                    node *combined = vector_combine(ctx, product, m->hdr.children[1], split, width(m));
                    return swizzle(ctx, combined, rgb->expr.u.swizzle.indices, width(rgb));
                }
            }
        }
    }
    // The general case, also reached when the lookup is the second factor or a clamp lies in
    // between. It gives the same product without moving f.
    return binary(ctx, EXPR_OP_MUL, f, rgb, rgb->hdr.type);
}

// Produces the final four-component colour: the selected source, blended with the fog colour by (1
// - f) * fog + f * colour if fog is on. Alpha is taken from the unfogged value.
node *generate_fog_code(codegen_context *ctx)
{
    node *p = get_source(ctx, word0(ctx, 31u, 21), OPERAND_SRC, RESULT_STAGE);
    ESSL_CHECK(p);
    const unsigned kind = word0(ctx, 3u, 27);
    if (kind == FOG_NONE) return ensure_proper_width(ctx, p);
    node *d = generate_load(ctx, VARYING_FOG_DISTANCE, nullptr);
    ESSL_CHECK(d);
    // For a fog kind other than the two exponential ones, the varying is the fog factor itself.
    // For a distance of 2, FOG_EXP gives 2^-2 = 0.25 and FOG_EXP2 gives 2^-4 = 0.0625. The symbol
    // table has no density or range uniform, so such scaling must already be in the varying.
    node *f = d;
    if (kind == FOG_EXP) {
        f = builtin(ctx, EXPR_OP_FUN_EXP2, negate(ctx, d), nullptr, nullptr, d->hdr.type);
    } else if (kind == FOG_EXP2) {
        f = builtin(ctx, EXPR_OP_FUN_EXP2, negate(ctx, binary(ctx, EXPR_OP_MUL, d, d, d->hdr.type)), nullptr, nullptr,
                    d->hdr.type);
    }
    f = clamp_to_0_1(ctx, f);
    ESSL_CHECK(f);
    node *fog_color = generate_load(ctx, UNIFORM_FOG_COLOR, nullptr);
    ESSL_CHECK(fog_color);
    node *inverse = binary(ctx, EXPR_OP_ADD, float_constant(ctx, 1.0f), negate(ctx, f), f->hdr.type);
    node *t = binary(ctx, EXPR_OP_MUL, inverse, fog_color, fog_color->hdr.type);
    node *m = fog_mult(ctx, f, modify_with_operand(ctx, OPERAND_SRC_COLOR, p));
    node *rgb = binary(ctx, EXPR_OP_ADD, t, m, fog_color->hdr.type);
    return ensure_proper_width(ctx, combine_rgb_alpha(ctx, rgb, modify_with_operand(ctx, OPERAND_SRC_ALPHA, p)));
}

// Adds the discard test for the user clip plane to the entry block. It must run after init_blocks,
// whose plain jump it turns into a conditional ending.
memerr generate_clip_plane_code(codegen_context *ctx)
{
    if (word0(ctx, 1u, 31) == 0) return MEM_OK;
    node *d = generate_load(ctx, VARYING_CLIP_DISTANCE, nullptr);
    node *t = generate_load(ctx, UNIFORM_CLIP_PLANE_TIE, nullptr);
    ESSL_CHECK(d);
    ESSL_CHECK(t);
    const type_specifier *bool1 = _essl_get_type_with_size(ctx->ts_ctx, TYPE_BOOL, 1, SIZE_FP16);
    node *on_plane = binary(ctx, EXPR_OP_EQ, d, float_constant(ctx, 0.0f), bool1);
    node *product = binary(ctx, EXPR_OP_MUL, d, t, d->hdr.type);
    ESSL_CHECK(on_plane);
    ESSL_CHECK(product);
    // Selects the tie value when the distance is exactly zero and distance times tie otherwise; a
    // negative outcome discards. With a tie of 1, distance -0.3 is discarded and 0 kept; with a
    // tie of -1, -0.3 gives 0.3 and is kept, while 0 is discarded. The sign of the tie thus picks
    // both the side and the fate of points on the plane.
    node *s = _essl_new_ternary_expression(ctx->pool, EXPR_OP_CONDITIONAL_SELECT, on_plane, t, product);
    ESSL_CHECK(typed_like(s, d));
    node *negative = binary(ctx, EXPR_OP_LT, s, float_constant(ctx, 0.0f), bool1);
    ESSL_CHECK(negative);
    basic_block *entry = ctx->cfg->entry_block;
    entry->termination = TERM_KIND_DISCARD;
    entry->source = negative;
    entry->n_successors = 2;
    // successors[0] is still the body block set by init_blocks, so just the second way out is
    // added here.
    entry->successors[1] = ctx->cfg->exit_block;
    return MEM_OK;
}

// Fills the three blocks. The exit block returns a phi, which is created without sources and gets
// the body's colour as its source once that is built.
memerr generate_code(codegen_context *ctx)
{
    basic_block *exit = ctx->cfg->exit_block;
    node *phi = _essl_new_phi_expression(ctx->pool, exit);
    ESSL_CHECK(phi);
    phi->hdr.type = float_type(ctx, 4);
    ESSL_CHECK(phi->hdr.type);
    phi_list *pl = LIST_NEW(ctx->pool, phi_list);
    ESSL_CHECK(pl);
    pl->phi_node = phi;
    pl->next = exit->phi_nodes;
    exit->phi_nodes = pl;
    exit->source = phi;
    // Must name the body block before any colour code is generated, since texture lookups attach
    // themselves to curr_block and the phi source below records it as the block the value comes
    // from.
    ctx->curr_block = ctx->cfg->output_sequence[1];

    node *c = generate_fog_code(ctx);
    ESSL_CHECK(c);
    if (word0(ctx, 1u, 30) != 0) {
        node *k = generate_load(ctx, UNIFORM_ADD_CONSTANT_TO_RES, nullptr);
        ESSL_CHECK(k);
        // The constant is added after fog and the sum is not clamped here. Both operands have four
        // components, as generate_fog_code widens its result.
        c = binary(ctx, EXPR_OP_ADD, c, k, k->hdr.type);
        ESSL_CHECK(c);
    }
    phi_source *ps = LIST_NEW(ctx->pool, phi_source);
    ESSL_CHECK(ps);
    ps->source = c;
    ps->join_block = ctx->curr_block;
    ps->next = phi->expr.u.phi.sources;
    phi->expr.u.phi.sources = ps;
    return generate_clip_plane_code(ctx);
}

// --------------------------------------------------------- unit and blocks

memerr init_blocks(codegen_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    basic_block *b[3];
    const float costs[3] = {1.0f, 0.5f, 0.5f};
    for (unsigned i = 0; i < 3; ++i) {
        b[i] = _essl_new_basic_block(ctx->pool);
        ESSL_CHECK(b[i]);
        b[i]->cost = costs[i];
    }
    cfg->output_sequence = static_cast<basic_block **>(_essl_mempool_alloc(ctx->pool, 3 * sizeof(basic_block *)));
    cfg->postorder_sequence = static_cast<basic_block **>(_essl_mempool_alloc(ctx->pool, 3 * sizeof(basic_block *)));
    ESSL_CHECK(cfg->output_sequence);
    ESSL_CHECK(cfg->postorder_sequence);
    for (unsigned i = 0; i < 3; ++i) {
        cfg->output_sequence[i] = b[i];
        // With a straight chain of blocks, postorder is the output order reversed: the exit block
        // comes first and the entry block last. The visit numbers set below must match the two
        // arrays.
        cfg->postorder_sequence[i] = b[2 - i];
        b[i]->output_visit_number = static_cast<int>(i);
        b[i]->postorder_visit_number = static_cast<int>(2 - i);
        if (i < 2) {
            b[i]->termination = TERM_KIND_JUMP;
            b[i]->n_successors = 1;
            b[i]->successors[0] = b[i + 1];
            b[i]->next = b[i + 1];
        } else {
            b[i]->termination = TERM_KIND_EXIT;
        }
        if (i > 0) {
            predecessor_list *p = LIST_NEW(ctx->pool, predecessor_list);
            ESSL_CHECK(p);
            p->block = b[i - 1];
            b[i]->predecessors = p;
            b[i]->predecessor_count = 1;
            // In a chain each block's predecessor is its immediate dominator. The entry block has
            // neither.
            b[i]->immediate_dominator = b[i - 1];
        }
    }
    cfg->entry_block = b[0];
    cfg->exit_block = b[2];
    cfg->n_blocks = 3;
    ctx->curr_block = b[1];
    return MEM_OK;
}

// Creates the symbols of the table whether or not the shader will use them, and enters them in the
// unit's lists in table order. It runs before code generation, which looks symbols up by slot and
// expects to find them.
memerr init_symbols(codegen_context *ctx)
{
    const bool flat = word0(ctx, 1u, 26) != 0;
    translation_unit *tu = ctx->tu;
    for (unsigned r = 0; r < FF_N_SYMBOLS; ++r) {
        const ff_item &item = items[r];
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        q.variable = VAR_QUAL_VARYING;
        q.precision = PREC_MEDIUM;
        // Flat shading affects the rows marked for it, the four colour varyings; texture
        // coordinates and the fog and clip distances stay interpolated.
        if (flat && item.flatshade) q.varying = VARYING_QUAL_FLAT;
        string name = _essl_cstring_to_string(ctx->pool, item.name);
        ESSL_CHECK(name.ptr);
        const type_specifier *t;
        // A unit set to cube mapping needs a cube sampler type in place of the table's 2D one. The
        // kind is read from the same bits as in generate_texture_lookup.
        if (r < N_STAGES && fragment_shadergen_decode(ctx->state, 1 + 2 * r, 7u, 29) == TEXTURE_CUBE) {
            t = _essl_get_type_with_size(ctx->ts_ctx, TYPE_SAMPLER_CUBE, 3, SIZE_FP16);
        } else {
            t = _essl_get_type_with_size(ctx->ts_ctx, item.basic_type, item.vec_size, SIZE_FP16);
        }
        ESSL_CHECK(t);
        if (item.array_size > 0) {
            t = _essl_new_array_of_type(ctx->pool, t, item.array_size);
            ESSL_CHECK(t);
        }
        symbol *sym = _essl_new_variable_symbol(ctx->pool, name, t, q, SCOPE_GLOBAL, item.address_space, 0);
        ESSL_CHECK(sym);
        sym->opt.is_indexed_statically = ESSL_FALSE;
        sym->opt.external_index = -1;
        sym->opt.grad_index = -1;
        sym->address = item.address;
        ctx->symbols[item.list_address] = sym;
        symbol_list *l = LIST_NEW(ctx->pool, symbol_list);
        ESSL_CHECK(l);
        l->sym = sym;
        switch (item.address_space) {
        case ADDRESS_SPACE_UNIFORM: LIST_INSERT_BACK(&tu->uniforms, l); break;
        case ADDRESS_SPACE_FRAGMENT_VARYING: LIST_INSERT_BACK(&tu->fragment_varyings, l); break;
        case ADDRESS_SPACE_FRAGMENT_SPECIAL: LIST_INSERT_BACK(&tu->fragment_specials, l); break;
        default: assert(0 && "symbol outside uniform, varying and special space"); return MEM_ERROR;
        }
    }
    const unsigned always_used[] = {UNIFORM_CONSTANT_COLOR, UNIFORM_FOG_COLOR, UNIFORM_CLIP_PLANE_TIE,
                                    UNIFORM_POINTCOORD_SCALEBIAS, UNIFORM_ADD_CONSTANT_TO_RES};
    // These uniforms and the stage constants are read through generate_load, which does not mark
    // them, so they are entered here and keep their addresses even if the shader does not read
    // them.
    for (unsigned slot : always_used) ESSL_CHECK(_essl_ptrset_insert(&ctx->used_symbols, ctx->symbols[slot]));
    for (unsigned i = 0; i < N_STAGES; ++i)
        ESSL_CHECK(_essl_ptrset_insert(&ctx->used_symbols, ctx->symbols[UNIFORM_CONSTANT_0 + i]));
    return MEM_OK;
}

// Makes the unit with its one function, which returns a four-component colour. The control-flow
// graph is still empty apart from its control-dependence dictionary; that has to exist before the
// first texture lookup registers itself, and init_blocks supplies the blocks.
translation_unit *make_translation_unit(mempool *pool, typestorage_context *ts, compiler_options *options)
{
    target_descriptor *desc = _essl_shadergen_vorak3_new_target_descriptor(pool, TARGET_FRAGMENT_SHADER, options);
    ESSL_CHECK(desc);
    control_flow_graph *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(pool, sizeof(control_flow_graph)));
    ESSL_CHECK(cfg);
    ESSL_CHECK(_essl_ptrdict_init(&cfg->control_dependence, pool));
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.precision = PREC_MEDIUM;
    const type_specifier *vec4 = _essl_get_type_with_size(ts, TYPE_FLOAT, 4, SIZE_FP16);
    ESSL_CHECK(vec4);
    symbol *start = _essl_new_function_symbol(pool, _essl_cstring_to_string_nocopy("__start"), vec4, q, 0);
    ESSL_CHECK(start);
    start->control_flow_graph = cfg;
    translation_unit *tu = static_cast<translation_unit *>(_essl_mempool_alloc(pool, sizeof(translation_unit)));
    ESSL_CHECK(tu);
    symbol_list *l = LIST_NEW(pool, symbol_list);
    ESSL_CHECK(l);
    l->sym = start;
    tu->functions = l;
    tu->entry_point = start;
    tu->desc = desc;
    return tu;
}

// Each external sampler of the program has four rows of coefficients, the
// k-th sampler in slot order rows 4k to 4k + 3 (as the program's sampler cache
// numbers them): a unit with conversion reads rows 4k to 4k + 2, k counting
// the external samplers of lower units that the shader samples.
void place_coefficient_rows(codegen_context *ctx)
{
    unsigned k = 0;
    for (unsigned u = 0; u < 8; ++u) {
        if (!_essl_ptrset_has(&ctx->used_symbols, ctx->symbols[UNIFORM_SAMPLER_8 + u])) continue;
        for (unsigned q = 0; q < 3; ++q)
            if (ctx->coefficient_rows[u][q] != nullptr)
                ctx->coefficient_rows[u][q]->address_offset = static_cast<int>(16 * k + 4 * q);
        ++k;
    }
}

// Runs after code generation, when used_symbols is complete. The symbols stay in the uniform list;
// an address of -1 marks the unused ones. In practice this concerns the samplers and the
// coefficient array, as the other uniforms are marked in advance.
void clean_unused_symbols(codegen_context *ctx)
{
    for (symbol_list *l = ctx->tu->uniforms; l != nullptr; l = l->next)
        if (!_essl_ptrset_has(&ctx->used_symbols, l->sym)) l->sym->address = -1;
}

// Options for a revision, or null when the generator makes no shader for it.
compiler_options *options_for(mempool *pool, unsigned hw_rev)
{
    compiler_options *options = _essl_new_compiler_options(pool);
    ESSL_CHECK(options);
    if (!_essl_validate_hw_rev(hw_rev)) return nullptr;
    const unsigned family = _essl_hw_rev_family(hw_rev);
    if (family != 0 && family != 1 && family != 3) return nullptr;
    // The revision's settings go in first, so that the two assignments after it have the last
    // word.
    _essl_set_compiler_options_for_hw_rev(options, hw_rev);
    options->vorak3_add_with_scale_overflow_workaround = 0;
    // Unsafe stores are reported only to a log that someone reads; the
    // generator has none, so a shader that spills is still made (with the
    // store workaround of the revision) rather than refused.
    options->vorak3_unsafe_store_report = 0;
    return options;
}

}  // namespace

// Builds the program for a state without running the backend on it. The unit, its nodes and the
// type storage live in the given pool and are valid as long as the pool is. Null means that memory
// ran out, the revision is not supported or the state gives no shader.
translation_unit *_fragment_shadergen_build_program(mempool *pool, const fragment_shadergen_state *state,
                                                    unsigned hw_rev, typestorage_context **ts_out)
{
    codegen_context *ctx = static_cast<codegen_context *>(_essl_mempool_alloc(pool, sizeof(codegen_context)));
    ESSL_CHECK(ctx);
    compiler_options *options = options_for(pool, hw_rev);
    ESSL_CHECK(options);
    typestorage_context *ts = static_cast<typestorage_context *>(_essl_mempool_alloc(pool, sizeof(typestorage_context)));
    ESSL_CHECK(ts);
    ESSL_CHECK(_essl_typestorage_init(ts, pool));
    translation_unit *tu = make_translation_unit(pool, ts, options);
    ESSL_CHECK(tu);
    ctx->state = state;
    ctx->pool = pool;
    ctx->tu = tu;
    ctx->ts_ctx = ts;
    ctx->cfg = tu->entry_point->control_flow_graph;
    ESSL_CHECK(_essl_ptrset_init(&ctx->used_symbols, pool));
    // The order of the next steps matters: code generation needs the blocks and symbols, and the
    // two passes after it need the complete set of used symbols and the recorded coefficient
    // loads.
    ESSL_CHECK(init_blocks(ctx));
    ESSL_CHECK(init_symbols(ctx));
    ESSL_CHECK(generate_code(ctx));
    place_coefficient_rows(ctx);
    clean_unused_symbols(ctx);
    if (ts_out != nullptr) *ts_out = ts;
    return tu;
}

namespace {

// Builds the program, runs the target's driver on it and copies the output out of the pool. On
// failure it returns null and leaves the size unwritten, so callers must test the pointer before
// using the size.
u32 *generate_shader(mempool *pool, const fragment_shadergen_state *state, u32 *size_out, translation_unit **res_tu,
                     unsigned hw_rev)
{
    typestorage_context *ts = nullptr;
    translation_unit *tu = _fragment_shadergen_build_program(pool, state, hw_rev, &ts);
    ESSL_CHECK(tu);
    output_buffer *out = static_cast<output_buffer *>(_essl_mempool_alloc(pool, sizeof(output_buffer)));
    ESSL_CHECK(out);
    ESSL_CHECK(_essl_output_buffer_init(out, pool));
    // The phases log into a private log that nobody reads: a failure that
    // would be reported just gives no shader.
    error_context *err = static_cast<error_context *>(_essl_mempool_alloc(pool, sizeof(error_context)));
    ESSL_CHECK(err);
    ESSL_CHECK(_essl_error_init(err, pool, "", nullptr, 0));
    target_descriptor *desc = tu->desc;
    ESSL_CHECK(desc->driver(pool, err, ts, desc, tu, out, desc->options));
    if (res_tu != nullptr) *res_tu = tu;
    // The output buffer counts 32-bit words, and the size handed to the caller is in bytes.
    const u32 size = static_cast<u32>(_essl_output_buffer_get_size(out) * 4);
    // Taken from the tracker's allocation function and not from the pool, so the shader outlives
    // the pool. The caller owns it and has to release it with the matching free function.
    u32 *data = static_cast<u32 *>(_essl_mempool_get_tracker(pool)->alloc(size));
    ESSL_CHECK(data);
    memcpy(data, _essl_output_buffer_get_raw_pointer(out), size);
    *size_out = size;
    return data;
}

}  // namespace

// Entry point for callers that want just the binary. Everything but the returned shader lives in a
// pool local to this call.
u32 *_fragment_shadergen_generate_shader(const fragment_shadergen_state *state, u32 *size_out, unsigned hw_rev,
                                         alloc_func alloc, free_func free)
{
    mempool_tracker tracker;
    mempool pool;
    _essl_mempool_tracker_init(&tracker, alloc, free);
    if (!_essl_mempool_init(&pool, ESSL_MEMPOOL_DEFAULT_BLOCK_SIZE, &tracker)) return nullptr;
    // No translation unit is asked for, because it would lie in the pool that is destroyed on the
    // next line.
    u32 *data = generate_shader(&pool, state, size_out, nullptr, hw_rev);
    _essl_mempool_destroy(&pool);
    return data;
}

// Variant for callers that also want the translation unit. The pool is theirs, and the unit lives
// in it; the binary is a separate allocation with its own lifetime. On failure the result is null
// and data_out is left untouched.
translation_unit *_fragment_shadergen_internal_generate_shader(mempool *pool, const fragment_shadergen_state *state,
                                                               u32 **data_out, u32 *size_out, unsigned hw_rev)
{
    translation_unit *tu = nullptr;
    u32 *data = generate_shader(pool, state, size_out, &tu, hw_rev);
    ESSL_CHECK(data);
    *data_out = data;
    return tu;
}

}  // namespace essl
