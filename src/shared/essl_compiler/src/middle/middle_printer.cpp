// Control-flow graph printer: dot text for Graphviz. Labels are HTML-like, so
// every label text is escaped before it goes in.
#include "middle/middle_printer.h"

#include <cstdio>
#include <cstring>

#include "backend/backend_common.h"

namespace essl {

namespace {

// Writes each function's control-flow graph as dot text, one digraph per function. The first walk
// over the blocks emits a cluster for each, holding its phi nodes, its control-dependent
// operations and an invisible anchor node. The second walk draws the edges and, by recursion from
// those roots, the remaining expression nodes, which stand outside the clusters. Both walks share
// the context's name tables, and a node that already has a name counts as drawn, so a node must be
// emitted before its name is used in an edge.
const char OP_STYLE[] = "style=filled,fillcolor=lightskyblue";
const char PHI_STYLE[] = "style=filled,fillcolor=lightyellow";
const char CD_STYLE[] = "style=filled,fillcolor=orangered";
const char ANCHOR_STYLE[] = "style=invis";
// Written as a statement inside the subgraph, hence the semicolons; the styles above go into a
// node's attribute list and are separated by commas.
const char CLUSTER_STYLE[] = "style=filled;fillcolor=lightgrey;\n";

// Moves text out of a caller's stack buffer into the pool so that it can be returned. Gives null
// when the pool is exhausted, and callers put a fixed text in its place.
const char *copy_text(mempool *pool, const char *text)
{
    size_t len = std::strlen(text);
    char *out = (char *)_essl_mempool_alloc(pool, len + 1);
    if (out == nullptr) return nullptr;
    std::memcpy(out, text, len + 1);
    return out;
}

// Returns a literal or pool text and replaces failures by a message, so the result is never null.
// Some of the messages contain angle brackets and must be escaped before they enter a label.
const char *type_description(mempool *pool, const type_specifier *t)
{
    char buf[64];
    if (t == nullptr) return "<null type>";
    switch (t->basic_type) {
    case TYPE_UNKNOWN: return "unknown";
    case TYPE_VOID: return "void";
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_BOOL: {
        unsigned n = t->u.basic.vec_size;
        const char *scalar = t->basic_type == TYPE_FLOAT ? "float" : t->basic_type == TYPE_INT ? "int" : "bool";
        const char *vec = t->basic_type == TYPE_FLOAT ? "vec" : t->basic_type == TYPE_INT ? "ivec" : "bvec";
        if (n <= 1) return scalar;
        assert(n >= 2 && n <= 99);
        std::snprintf(buf, sizeof buf, "%s%u", vec, n);
        break;
    }
    case TYPE_MATRIX_OF: {
        unsigned cols = t->u.matrix_n_columns;
        unsigned rows = t->child_type != nullptr ? t->child_type->u.basic.vec_size : 0;
        if (cols == rows) std::snprintf(buf, sizeof buf, "mat%u", cols);
        else std::snprintf(buf, sizeof buf, "mat%ux%u", rows, cols);
        break;
    }
    case TYPE_SAMPLER_2D: return "sampler2D";
    case TYPE_SAMPLER_3D: return "sampler3D";
    case TYPE_SAMPLER_CUBE: return "samplerCube";
    case TYPE_SAMPLER_2D_SHADOW: return "sampler2DShadow";
    case TYPE_SAMPLER_EXTERNAL: return "samplerExternalOES";
    case TYPE_STRUCT: {
        const char *name = _essl_string_to_cstring(pool, t->name);
        return name != nullptr ? name : "<error: out of memory while describing type>";
    }
    case TYPE_ARRAY_OF:
    case TYPE_UNRESOLVED_ARRAY_OF: {
        // The element type is described first and the size appended, so an array of 2 whose
        // elements are arrays of 3 floats reads "float[3][2]".
        const char *elem = type_description(pool, t->child_type);
        // The 16 extra bytes cover two brackets, the terminator and the 11 characters of the
        // longest 32-bit int, 14 in all.
        size_t len = std::strlen(elem) + 16;
        char *out = (char *)_essl_mempool_alloc(pool, len);
        if (out == nullptr) return "<error: out of memory while describing type>";
        if (t->basic_type == TYPE_ARRAY_OF) std::snprintf(out, len, "%s[%d]", elem, t->u.array_size);
        else std::snprintf(out, len, "%s[]", elem);
        return out;
    }
    default: return "<unknown type>";
    }
    const char *out = copy_text(pool, buf);
    return out != nullptr ? out : "<error: out of memory while describing type>";
}

// Index -1 marks an unused component. Indices 0 to 3 print as x, y, z, w, those from 4 to 15 as
// one hex digit, and anything else as '!'.
const char *swizzle_text(mempool *pool, swizzle_pattern swz)
{
    char buf[6] = {'.', 0, 0, 0, 0, 0};
    static const char DIGITS[] = "xyzw456789abcdef";
    for (int i = 0; i < 4; ++i) {
        int e = swz.indices[i];
        buf[1 + i] = e == -1 ? '?' : (e >= 0 && e < 16 ? DIGITS[e] : '!');
    }
    // Only trailing unused components are dropped, as a gap in the middle carries position:
    // {0,1,-1,-1} gives ".xy", {-1,0,-1,-1} gives ".?x", and four unused ones leave just ".".
    for (int i = 4; i >= 1 && buf[i] == '?'; --i) buf[i] = 0;
    const char *out = copy_text(pool, buf);
    return out != nullptr ? out : "<error>";
}

// Prints the constant's scalars separated by commas. A long constant is cut without any mark,
// since the text must fit the local buffer.
const char *constant_text(mempool *pool, target_descriptor *desc, const node *n)
{
    assert(n->hdr.type != nullptr);
    char buf[1000];
    size_t used = 0;
    buf[0] = 0;
    unsigned count = _essl_get_type_size(n->hdr.type);
    type_basic basic = n->hdr.type->basic_type;
    // Elements are added while fewer than 960 characters are used. snprintf returns the length it
    // wanted even when it cuts the text, so a value that overruns the buffer pushes used past the
    // limit and ends the loop before buf + used is formed again.
    for (unsigned i = 0; i < count && used + 40 < sizeof buf; ++i) {
        if (i > 0) used += (size_t)std::snprintf(buf + used, sizeof buf - used, ", ");
        scalar_type v = n->expr.u.value[i];
        // Scalars can be read as numbers only through the target descriptor; without one, their
        // first 32 bits are shown in hex.
        if (desc == nullptr) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            used += (size_t)std::snprintf(buf + used, sizeof buf - used, "(%08x)", (unsigned)bits);
        } else if (basic == TYPE_BOOL) {
            used += (size_t)std::snprintf(buf + used, sizeof buf - used, "%s", desc->scalar_to_bool(v) ? "true" : "false");
        } else if (basic == TYPE_INT) {
            // Any type other than bool and int, matrices included, falls to the branch below and
            // is read as float.
            used += (size_t)std::snprintf(buf + used, sizeof buf - used, "%i", desc->scalar_to_int(v));
        } else {
            used += (size_t)std::snprintf(buf + used, sizeof buf - used, "%f", (double)desc->scalar_to_float(v));
        }
    }
    const char *out = copy_text(pool, buf);
    return out != nullptr ? out : "ERROR";
}

// Gives the label of a built-in call. Several operators share one text, as the plain and _W forms
// of texture2DProj do, so the label does not always identify the operator.
const char *builtin_name(expression_operator op)
{
    // Indexed by the distance from EXPR_OP_FUN_RADIANS, so the names must keep the order of the
    // enum up to EXPR_OP_FUN_NOT, without gaps. Distance 2, for example, gives "sin". An operator
    // added inside that range needs its name at the same position here.
    static const char *const LANGUAGE[] = {
        "radians", "degrees", "sin", "cos", "tan", "asin", "acos", "atan", "pow", "exp", "log", "exp2",
        "log2", "sqrt", "inversesqrt", "abs", "sign", "floor", "ceil", "fract", "mod", "min", "max", "clamp",
        "mix", "step", "smoothstep", "length", "distance", "dot", "cross", "normalize", "faceforward", "reflect",
        "refract", "matrixCompMult", "lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal",
        "notEqual", "any", "all", "not"};
    if (op >= EXPR_OP_FUN_RADIANS && op <= EXPR_OP_FUN_NOT) return LANGUAGE[op - EXPR_OP_FUN_RADIANS];
    switch (op) {
    case EXPR_OP_FUN_TEXTURE2D: return "texture2D";
    case EXPR_OP_FUN_TEXTURE2DPROJ:
    case EXPR_OP_FUN_TEXTURE2DPROJ_W: return "texture2DProj";
    case EXPR_OP_FUN_TEXTURE2DLOD: return "texture2DLod";
    case EXPR_OP_FUN_TEXTURE2DPROJLOD:
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_W: return "texture2DProjLod";
    case EXPR_OP_FUN_TEXTURE3D: return "texture3D";
    case EXPR_OP_FUN_TEXTURE3DPROJ: return "texture3DProj";
    case EXPR_OP_FUN_TEXTURE3DLOD: return "texture3DLod";
    case EXPR_OP_FUN_TEXTURE3DPROJLOD: return "texture3DProjLod";
    case EXPR_OP_FUN_TEXTURECUBE: return "textureCube";
    case EXPR_OP_FUN_TEXTURECUBELOD: return "textureCubeLod";
    case EXPR_OP_FUN_TEXTUREEXTERNAL: return "texture2D (external)";
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ:
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W: return "texture2DProj (external)";
    case EXPR_OP_FUN_TEXTURE2DLOD_EXT: return "texture2DLodEXT";
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_EXT:
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_W_EXT: return "texture2DProjLodEXT";
    case EXPR_OP_FUN_TEXTURECUBELOD_EXT: return "textureCubeLodEXT";
    case EXPR_OP_FUN_TEXTURE2DGRAD_EXT: return "texture2DGradEXT";
    case EXPR_OP_FUN_TEXTURE2DPROJGRAD_EXT: return "texture2DProjGradEXT";
    case EXPR_OP_FUN_TEXTURE2DPROJGRAD_W_EXT: return "texture2DProjGradEXT_w";
    case EXPR_OP_FUN_TEXTURECUBEGRAD_EXT: return "textureCubeGradEXT";
    case EXPR_OP_FUN_DFDX: return "dDdx";
    case EXPR_OP_FUN_DFDY: return "dDdy";
    case EXPR_OP_FUN_FWIDTH: return "fwidth";
    case EXPR_OP_FUN_TRUNC: return "trunc";
    case EXPR_OP_FUN_RCP: return "rcp";
    case EXPR_OP_FUN_RCC: return "rcc";
    case EXPR_OP_FUN_SIN_0_1: return "sin_0_1";
    case EXPR_OP_FUN_COS_0_1: return "cos_0_1";
    case EXPR_OP_FUN_VK3_ATAN_IT1: return "atan_it1";
    case EXPR_OP_FUN_VK3_ATAN_IT2: return "atan_it2";
    case EXPR_OP_FUN_VK3_HADD: return "hadd";
    case EXPR_OP_FUN_VK3_HADD_PAIR: return "hadd_pair";
    case EXPR_OP_FUN_VK3_MOV_CUBEMAP: return "move_cube_map";
    case EXPR_OP_FUN_VORAGX_MUL_EXPWRAP: return "mul_expwrap";
    default: return "unknown built-in function";
    }
}

// Labels unary and binary nodes. Negation and subtraction both show "-" and are told apart by the
// number of incoming edges.
const char *operator_label(mempool *pool, const node *n)
{
    switch (n->expr.operation) {
    case EXPR_OP_IDENTITY: return "identity";
    case EXPR_OP_MEMBER: return "member";
    case EXPR_OP_SWIZZLE: return swizzle_text(pool, n->expr.u.swizzle);
    case EXPR_OP_NOT: return "!";
    case EXPR_OP_NEGATE:
    case EXPR_OP_SUB: return "-";
    case EXPR_OP_ADD: return "+";
    case EXPR_OP_MUL: return "*";
    case EXPR_OP_DIV: return "/";
    // The comparisons are spelled as entities already; html_escape recognises these and does not
    // escape them a second time.
    case EXPR_OP_LT: return "&lt;";
    case EXPR_OP_LE: return "&lt;=";
    case EXPR_OP_EQ: return "==";
    case EXPR_OP_NE: return "!=";
    case EXPR_OP_GE: return "&gt;=";
    case EXPR_OP_GT: return "&gt;";
    case EXPR_OP_INDEX: return "[]";
    case EXPR_OP_CHAIN: return ",";
    case EXPR_OP_LOGICAL_AND: return "AND";
    case EXPR_OP_LOGICAL_OR: return "OR";
    case EXPR_OP_LOGICAL_XOR: return "^^";
    case EXPR_OP_SUBVECTOR_ACCESS: return "subvector access";
    default: return "unknown expression";
    }
}

// The two varying spaces share one text, and a space without a case here is shown as a plain
// "load".
const char *load_label(address_space_kind as)
{
    switch (as) {
    case ADDRESS_SPACE_THREAD_LOCAL: return "load local";
    case ADDRESS_SPACE_GLOBAL: return "load global";
    case ADDRESS_SPACE_UNIFORM: return "load uniform";
    case ADDRESS_SPACE_ATTRIBUTE: return "load attribute";
    case ADDRESS_SPACE_VERTEX_VARYING:
    case ADDRESS_SPACE_FRAGMENT_VARYING: return "load varying";
    case ADDRESS_SPACE_FRAGMENT_SPECIAL: return "load special";
    case ADDRESS_SPACE_FRAGMENT_OUT: return "load fragment out";
    default: return "load";
    }
}

// Makes a text safe inside an HTML-like label: '<', '>' and a bare '&' become
// entities; entities already in the text stay as they are.
const char *html_escape(mempool *pool, const char *text)
{
    size_t len = std::strlen(text), extra = 0;
    // The longest replacement, "&quot;", has 6 characters for 1, so 5 extra per special character
    // is enough for every case. For "a<b" this reserves 9 bytes, of which "a&lt;b" and its
    // terminator use 7.
    for (size_t i = 0; i < len; ++i) extra += text[i] == '<' || text[i] == '>' || text[i] == '&' || text[i] == '"' ? 5 : 0;
    // Text with nothing to escape is returned as it is, not copied, so the result may be the
    // caller's own string.
    if (extra == 0) return text;
    char *out = (char *)_essl_mempool_alloc(pool, len + extra + 1);
    if (out == nullptr) return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        const char *rep = nullptr;
        // Just the four entities tested below count as already escaped. The ampersand of any
        // other, such as a numeric one, becomes "&amp;" and the rest then shows literally.
        if (c == '<') rep = "&lt;";
        else if (c == '>') rep = "&gt;";
        else if (c == '"') rep = "&quot;";
        else if (c == '&' && std::strncmp(text + i, "&lt;", 4) != 0 && std::strncmp(text + i, "&gt;", 4) != 0 &&
                 std::strncmp(text + i, "&amp;", 5) != 0 && std::strncmp(text + i, "&quot;", 6) != 0)
            rep = "&amp;";
        if (rep != nullptr) {
            std::memcpy(out + k, rep, std::strlen(rep));
            k += std::strlen(rep);
        } else {
            out[k++] = c;
        }
    }
    out[k] = 0;
    return out;
}

typedef function_to_dot_context dot_ctx;

// Needs a variable named ctx in scope and leaves the enclosing function on failure, so it fits
// only functions whose result can report an error.
#define PUT(...) ESSL_CHECK(_essl_string_buffer_put_formatted(ctx->strbuf, __VA_ARGS__))

// The first request for a pointer creates its name, and later ones return the same. Blocks take
// their anchor names from this table too, which keeps them distinct from node names. Because
// process_node reads an existing name as "already drawn", calling this too early would suppress
// the node's own statement.
const char *name_of(dot_ctx *ctx, const void *p) { return _essl_unique_name_get_or_create(&ctx->node_names, p); }

// Follows first children past a chain of transfer nodes, so that an edge starts at the node that
// produced the value. Each transfer must have a first child.
node *through_transfers(node *n)
{
    while (n->hdr.kind == EXPR_KIND_TRANSFER) {
        assert(n->hdr.n_children >= 1 && n->hdr.children[0] != nullptr);
        n = n->hdr.children[0];
    }
    return n;
}

// A missing block is shown as -1, which keeps it distinct from the entry block's number 0.
int block_number(const basic_block *b) { return b != nullptr ? b->output_visit_number : -1; }

// Writes the statement for one node: its label and, below it, a row with the live components. It
// does not check for an earlier emission; that is left to the caller.
memerr emit_node(dot_ctx *ctx, node *n, const char *style)
{
    const char *name = name_of(ctx, n);
    ESSL_CHECK(name);
    char live[5] = "xyzw";
    // Dead components turn into dashes and the text is then cut to the vector size: a 3-component
    // value with live mask 5 gives "x-z".
    for (unsigned i = 0; i < 4; ++i)
        if ((n->hdr.live_mask & (1u << i)) == 0) live[i] = '-';
    unsigned size = 1;
    const type_specifier *t = n->hdr.type;
    // Types with a child type, such as matrices and arrays, keep size 1 and so show the first mask
    // bit alone, as does a node without a type.
    if (t != nullptr && t->child_type == nullptr && _essl_type_has_vec_size(t)) size = _essl_get_type_vec_size(t);
    // Keeps the terminator inside live, whose last index is 4.
    if (size > 4) size = 4;
    live[size] = 0;
    char extra[128];
    if (!ctx->display_extra_info) {
        std::snprintf(extra, sizeof extra, "%s", live);
    } else {
        // The three numbers are the earliest, best and latest block, so "pri 3 0-2-5 xy" means
        // depth 3, placed in block 2, with blocks 0 and 5 as its limits. Those not known stay -1.
        int e = -1, b = -1, l = -1;
        if (_essl_node_kind_category(n) == NODE_KIND_EXPRESSION) {
            e = block_number(n->expr.earliest_block);
            b = block_number(n->expr.best_block);
            l = block_number(n->expr.latest_block);
        }
        // The expr part is read only for expression nodes; for others info stays null and the
        // depth is printed as "?".
        const node_extra *info =
            _essl_node_kind_category(n) == NODE_KIND_EXPRESSION ? (const node_extra *)n->expr.info : nullptr;
        if (info != nullptr) std::snprintf(extra, sizeof extra, "pri %d %d-%d-%d %s", info->operation_depth, e, b, l, live);
        else std::snprintf(extra, sizeof extra, "pri ? %d-%d-%d %s", e, b, l, live);
    }
    const char *label = html_escape(ctx->pool, _essl_label_for_node(ctx->pool, ctx->desc, n));
    ESSL_CHECK(label);
    PUT("%s [label=<<table cellpadding=\"0\" border=\"0\" cellspacing=\"0\"><tr><td>%s</td></tr>", name, label);
    PUT("<tr><td><font point-size=\"10\" color=\"darkslategray\">%s</font></td></tr>", extra);
    PUT("</table> >, %s];\n", style);
    return MEM_OK;
}

// Gives null for a block that got no cluster in the first walk. Callers that reach a block through
// a phi source or a successor must test for this.
const char *anchor_of(dot_ctx *ctx, basic_block *b) { return (const char *)_essl_ptrdict_lookup(&ctx->block_to_nodes, b); }

// Graphviz draws a subgraph as a box only if its name begins with "cluster", the prefix this table
// is set up with. The same name serves as lhead or ltail to end an edge at the box.
const char *cluster_of(dot_ctx *ctx, basic_block *b) { return _essl_unique_name_get_or_create(&ctx->subgraph_names, b); }

// Draws a node's inputs depth first and then the edges from them, with recursion as deep as the
// expression.
memerr process_node(dot_ctx *ctx, node *n)
{
    if (_essl_ptrset_has(&ctx->visited, n)) return MEM_OK;
    // Marked before the inputs are visited, so a loop through a phi node comes back to a visited
    // node and stops.
    ESSL_CHECK(_essl_ptrset_insert(&ctx->visited, n));
    // Having a name and being visited are separate states: a phi drawn in the first walk is named
    // but not visited, so it is not drawn twice and still gets its edges here.
    if (_essl_unique_name_get(&ctx->node_names, n) == nullptr) ESSL_CHECK(emit_node(ctx, n, OP_STYLE));
    const char *me = name_of(ctx, n);
    ESSL_CHECK(me);
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *c = n->hdr.children[i];
        if (c == nullptr) continue;
        c = through_transfers(c);
        // Must come before the edge is written. name_of would otherwise create the name first, and
        // the input would then be taken as drawn and never get a label or style.
        ESSL_CHECK(process_node(ctx, c));
        PUT("%s -> %s;\n", name_of(ctx, c), me);
    }
    if (n->hdr.kind == EXPR_KIND_PHI) {
        // Each source gets a plain edge to the phi and, if its join block has a cluster, a green
        // line without an arrowhead to that block, showing which path brings the value.
        for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) {
            node *c = through_transfers(s->source);
            ESSL_CHECK(process_node(ctx, c));
            PUT("%s -> %s;\n", name_of(ctx, c), me);
            const char *anchor = anchor_of(ctx, s->join_block);
            if (anchor != nullptr)
                PUT("%s -> %s [lhead=%s,color=green,dir=none];\n", name_of(ctx, c), anchor,
                    cluster_of(ctx, s->join_block));
        }
    }
    // Yellow edges run from the argument stores to the call and from the call to the loads that
    // follow it, so they read in execution order.
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        for (parameter *p = n->expr.u.fun.arguments; p != nullptr; p = p->next) {
            for (storeload_list *l = p->store; l != nullptr; l = l->next) {
                ESSL_CHECK(process_node(ctx, l->n));
                PUT("%s -> %s [color=yellow];\n", name_of(ctx, l->n), me);
            }
            for (storeload_list *l = p->load; l != nullptr; l = l->next) {
                ESSL_CHECK(process_node(ctx, l->n));
                PUT("%s -> %s [color=yellow];\n", me, name_of(ctx, l->n));
            }
        }
    }
    return MEM_OK;
}

// A non-null source is what separates the conditional forms of jump and discard from the plain
// ones. For an exit the source does not change the text.
const char *termination_text(const basic_block *b)
{
    switch (b->termination) {
    case TERM_KIND_JUMP: return b->source != nullptr ? "conditional" : "jump";
    case TERM_KIND_DISCARD: return b->source != nullptr ? "conditional discard" : "discard";
    case TERM_KIND_EXIT: return "exit";
    default: return "";
    }
}

// Appends one digraph to buf. It takes two walks because an edge may lead to a later block, whose
// anchor must be known by then.
memerr function_to_dot(mempool *pool, target_descriptor *desc, string_buffer *buf, symbol *func, essl_bool extra_info)
{
    dot_ctx c;
    dot_ctx *ctx = &c;
    ctx->pool = pool;
    ctx->strbuf = buf;
    ctx->desc = desc;
    ctx->cfg = func->control_flow_graph;
    ctx->display_extra_info = extra_info;
    // Checked before anything is written, so a function without a graph leaves the buffer as it
    // was.
    ESSL_CHECK(ctx->cfg);
    ESSL_CHECK(_essl_unique_name_init(&ctx->node_names, pool, "node"));
    ESSL_CHECK(_essl_unique_name_init(&ctx->subgraph_names, pool, "cluster"));
    ESSL_CHECK(_essl_ptrset_init(&ctx->visited, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->block_to_nodes, pool));
    // The name goes into quoted strings below, where a bare quote would end the string; escaping
    // turns it into an entity.
    const char *fname = html_escape(pool, _essl_string_to_cstring(pool, func->name));
    ESSL_CHECK(fname);
    // Without compound=true Graphviz ignores lhead and ltail, and edges would run on to the
    // invisible anchors instead of ending at the boxes.
    PUT("digraph \"%s\" {\ncompound=true;\nsize=\"7.5,10\";\n ratio=fill;\n label=\"%s\";\n", fname, fname);
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        const char *cluster = cluster_of(ctx, b);
        ESSL_CHECK(cluster);
        PUT("subgraph %s {\n", cluster);
        char extra[64] = "";
        // Both ends of the depth range are needed; if either node or its info is absent, the range
        // is shown as undefined.
        if (extra_info) {
            const node_extra *top = b->top_depth != nullptr ? (const node_extra *)b->top_depth->expr.info : nullptr;
            const node_extra *bottom =
                b->bottom_depth != nullptr ? (const node_extra *)b->bottom_depth->expr.info : nullptr;
            if (top != nullptr && bottom != nullptr)
                std::snprintf(extra, sizeof extra, "priorities %d-%d", top->operation_depth, bottom->operation_depth);
            else
                std::snprintf(extra, sizeof extra, "undefined priorities");
        }
        // The first row joins the entry mark, the termination and the block number, as in "entry
        // jump 0"; number 0 is what marks the entry block.
        PUT("label=<<table cellpadding=\"0\" border=\"0\" cellspacing=\"0\"><tr><td align=\"left\">%s%s %d</td></tr>"
            "<tr><td align=\"left\"><font point-size=\"10\" color=\"darkslategray\">postorder %d</font></td></tr>"
            "<tr><td align=\"left\"><font point-size=\"10\" color=\"darkslategray\">cost %g</font></td></tr>"
            "<tr><td align=\"left\"><font point-size=\"10\" color=\"darkslategray\">%s </font></td></tr></table> >;\n",
            b->output_visit_number == 0 ? "entry " : "", termination_text(b), b->output_visit_number,
            b->postorder_visit_number, (double)b->cost, extra);
        PUT("%s", CLUSTER_STYLE);
        // These statements must stay between the subgraph's braces, since that is what places the
        // nodes inside the block's box.
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) ESSL_CHECK(emit_node(ctx, phi->phi_node, PHI_STYLE));
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
            ESSL_CHECK(emit_node(ctx, op->op, CD_STYLE));
            // The arrow runs from the operation that must come first to the one that depends on
            // it.
            for (operation_dependency *d = op->dependencies; d != nullptr; d = d->next)
                PUT("%s -> %s [color=orangered];\n", name_of(ctx, d->dependent_on->op), name_of(ctx, op->op));
        }
        // Dot edges join nodes, not clusters, so each block gets an invisible node to stand for
        // it. Its name is stored for the edges of the second walk.
        const char *anchor = name_of(ctx, b);
        ESSL_CHECK(anchor);
        PUT("%s [label=\"\", %s];\n", anchor, ANCHOR_STYLE);
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->block_to_nodes, b, (void *)anchor));
        PUT("}\n");
    }
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        const char *anchor = anchor_of(ctx, b);
        // The blue edge leads from the value that the block's termination uses to the block
        // itself.
        if (b->source != nullptr) {
            node *s = through_transfers(b->source);
            ESSL_CHECK(process_node(ctx, s));
            PUT("%s -> %s [lhead=%s,color=blue];\n", name_of(ctx, s), anchor, cluster_of(ctx, b));
        }
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            ESSL_CHECK(process_node(ctx, op->op));
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) ESSL_CHECK(process_node(ctx, phi->phi_node));
        // Control flow is drawn in red from anchor to anchor and clipped to both boxes. A
        // successor that has no cluster is skipped.
        for (unsigned k = 0; k < b->n_successors; ++k) {
            basic_block *s = b->successors[k];
            const char *to = anchor_of(ctx, s);
            if (to == nullptr) continue;
            PUT("%s -> %s [ltail=%s,lhead=%s,color=red];\n", anchor, to, cluster_of(ctx, b), cluster_of(ctx, s));
        }
    }
    PUT("}\n");
    return MEM_OK;
}

}  // namespace

// Picks the text shown for a node; each path gives a literal or pool text, with a fallback in
// place of null. The text is not fully escaped, so emit_node passes it through html_escape.
const char *_essl_label_for_node(mempool *pool, target_descriptor *desc, node *n)
{
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY: return operator_label(pool, n);
    case EXPR_KIND_ASSIGN: return "=";
    case EXPR_KIND_TERNARY:
        if (n->expr.operation == EXPR_OP_SUBVECTOR_UPDATE) return "subvector update";
        if (n->expr.operation == EXPR_OP_CONDITIONAL_SELECT) return "csel";
        return "unknown ternary operation";
    case EXPR_KIND_VARIABLE_REFERENCE: {
        const char *name = n->expr.u.sym != nullptr ? _essl_string_to_cstring(pool, n->expr.u.sym->name) : nullptr;
        return name != nullptr ? name : "ERROR";
    }
    case EXPR_KIND_CONSTANT: return constant_text(pool, desc, n);
    case EXPR_KIND_FUNCTION_CALL: return "call";
    case EXPR_KIND_BUILTIN_FUNCTION_CALL: return builtin_name(n->expr.operation);
    // Constructors and conversions are labelled with the type they produce.
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_STRUCT_CONSTRUCTOR:
    case EXPR_KIND_TYPE_CONVERT: return type_description(pool, n->hdr.type);
    case EXPR_KIND_PHI: return "phi";
    case EXPR_KIND_DONT_CARE: return "don't care";
    case EXPR_KIND_TRANSFER: return "transfer";
    case EXPR_KIND_DEPEND: return "depend";
    case EXPR_KIND_LOAD: return load_label(n->expr.u.load_store.address_space);
    case EXPR_KIND_STORE: return "store";
    // Each digit names the operand that supplies the component. Assigning to v.xy of a 4-component
    // v gives "combine 0011": x and y come from operand 0, the new value, and z and w from operand
    // 1, the old one.
    case EXPR_KIND_VECTOR_COMBINE: {
        char buf[32];
        const signed char *m = n->expr.u.combiner.mask;
        std::snprintf(buf, sizeof buf, "combine %d%d%d%d", m[0], m[1], m[2], m[3]);
        const char *out = copy_text(pool, buf);
        return out != nullptr ? out : "<error>";
    }
    default: return "unknown";
    }
}

// Prints the unit's functions into one shared buffer and returns pool text, or null if no function
// could be printed.
char *_essl_debug_translation_unit_to_dot_buf(mempool *pool, target_descriptor *desc, translation_unit *tu,
                                              essl_bool display_extra_info)
{
    string_buffer *buf = _essl_new_string_buffer(pool);
    ESSL_CHECK(buf);
    char *result = nullptr;
    for (symbol_list *f = tu->functions; f != nullptr; f = f->next) {
        assert(f->sym->body != nullptr || f->sym->control_flow_graph != nullptr);
        // A function that cannot be printed, for instance because it has a body but no graph yet,
        // is passed over and the rest still get their turn.
        if (!function_to_dot(pool, desc, buf, f->sym, display_extra_info)) continue;
        char *text = _essl_string_buffer_to_string(buf, pool);
        // If the conversion to a string fails, the text obtained after an earlier function is
        // kept.
        if (text != nullptr) result = text;
    }
    return result;
}

}  // namespace essl
