// The node record that carries every program element from the parser to the
// back ends, its kinds and operators, swizzle and combine patterns, and the
// constructors, child operations and queries on nodes.
#ifndef ESSL_NODE_H
#define ESSL_NODE_H

#include "common/essl_str.h"
#include "common/essl_type.h"

namespace essl {

// Nodes refer to these types through pointers only, so declarations are enough here.
struct symbol;
struct scope;
struct basic_block;
struct parameter;
struct phi_source;
struct typestorage_context;
struct target_descriptor;

// Kinds are grouped in blocks of 32, and the first number of each block names the category. A new
// kind must stay inside its block, or _essl_node_kind_category reports the wrong group.
enum node_kind {
    NODE_KIND_UNKNOWN = 0,
    NODE_KIND_EXPRESSION = 32,
    EXPR_KIND_UNKNOWN = 32,
    EXPR_KIND_UNARY = 33,
    EXPR_KIND_BINARY = 34,
    EXPR_KIND_ASSIGN = 35,
    EXPR_KIND_TERNARY = 36,
    EXPR_KIND_VARIABLE_REFERENCE = 37,
    EXPR_KIND_CONSTANT = 38,
    EXPR_KIND_FUNCTION_CALL = 39,
    EXPR_KIND_BUILTIN_FUNCTION_CALL = 40,
    EXPR_KIND_BUILTIN_CONSTRUCTOR = 41,
    EXPR_KIND_STRUCT_CONSTRUCTOR = 42,
    EXPR_KIND_PHI = 43,
    EXPR_KIND_DONT_CARE = 44,
    EXPR_KIND_TRANSFER = 45,
    EXPR_KIND_LOAD = 46,
    EXPR_KIND_STORE = 47,
    EXPR_KIND_DEPEND = 48,
    EXPR_KIND_TYPE_CONVERT = 49,
    EXPR_KIND_VECTOR_COMBINE = 50,
    EXPR_KIND_VORAGX_STORE_CONSTRUCTOR = 51,
    NODE_KIND_STATEMENT = 64,
    STMT_KIND_UNKNOWN = 64,
    STMT_KIND_CONTINUE = 65,
    STMT_KIND_BREAK = 66,
    STMT_KIND_DISCARD = 67,
    STMT_KIND_RETURN = 68,
    STMT_KIND_IF = 69,
    STMT_KIND_WHILE = 70,
    STMT_KIND_COND_WHILE = 71,
    STMT_KIND_DO = 72,
    STMT_KIND_FOR = 73,
    STMT_KIND_COND_FOR = 74,
    STMT_KIND_COMPOUND = 75,
    NODE_KIND_DECLARATION = 96,
    DECL_KIND_UNKNOWN = 96,
    DECL_KIND_VARIABLE = 97,
    DECL_KIND_FUNCTION = 98,
    DECL_KIND_PRECISION = 99,
    NODE_KIND_TRANSLATION_UNIT = 128
};

// 224 is 128 + 64 + 32, the bits above the 32 places of a block: 45 & 224 = 32 is an expression,
// 73 & 224 = 64 a statement and 99 & 224 = 96 a declaration.
constexpr unsigned NODE_KIND_MASK = 224;

// The order is fixed: the built-in function table refers to these numbers.
enum expression_operator {
    // Zero matches the pool's fill, so it is the operation of each node whose constructor sets
    // none.
    EXPR_OP_UNKNOWN = 0,
    EXPR_OP_IDENTITY = 1,
    EXPR_OP_SPILL = 2,
    EXPR_OP_SPLIT = 3,
    EXPR_OP_SCHEDULER_SPLIT = 4,
    EXPR_OP_MEMBER_OR_SWIZZLE = 5,
    EXPR_OP_MEMBER = 6,
    // _essl_new_unary_expression prepares an undefined pattern for this operation alone.
    EXPR_OP_SWIZZLE = 7,
    EXPR_OP_NOT = 8,
    EXPR_OP_PRE_INC = 9,
    EXPR_OP_POST_INC = 10,
    EXPR_OP_PRE_DEC = 11,
    EXPR_OP_POST_DEC = 12,
    EXPR_OP_NEGATE = 13,
    EXPR_OP_PLUS = 14,
    EXPR_OP_ADD = 15,
    EXPR_OP_SUB = 16,
    EXPR_OP_MUL = 17,
    EXPR_OP_DIV = 18,
    // The six operators from here to EXPR_OP_GT are tested as one range by
    // _essl_is_node_comparison and must stay together.
    EXPR_OP_LT = 19,
    EXPR_OP_LE = 20,
    EXPR_OP_EQ = 21,
    EXPR_OP_NE = 22,
    EXPR_OP_GE = 23,
    EXPR_OP_GT = 24,
    EXPR_OP_INDEX = 25,
    EXPR_OP_CHAIN = 26,
    EXPR_OP_LOGICAL_AND = 27,
    EXPR_OP_LOGICAL_OR = 28,
    EXPR_OP_LOGICAL_XOR = 29,
    EXPR_OP_SUBVECTOR_ACCESS = 30,
    EXPR_OP_ASSIGN = 31,
    EXPR_OP_ADD_ASSIGN = 32,
    EXPR_OP_SUB_ASSIGN = 33,
    EXPR_OP_MUL_ASSIGN = 34,
    EXPR_OP_DIV_ASSIGN = 35,
    EXPR_OP_CONDITIONAL = 36,
    EXPR_OP_CONDITIONAL_SELECT = 37,
    EXPR_OP_SUBVECTOR_UPDATE = 38,
    EXPR_OP_EXPLICIT_TYPE_CONVERT = 39,
    EXPR_OP_IMPLICIT_TYPE_CONVERT = 40,
    EXPR_OP_FUN_RADIANS = 41,
    EXPR_OP_FUN_DEGREES = 42,
    EXPR_OP_FUN_SIN = 43,
    EXPR_OP_FUN_COS = 44,
    EXPR_OP_FUN_TAN = 45,
    EXPR_OP_FUN_ASIN = 46,
    EXPR_OP_FUN_ACOS = 47,
    EXPR_OP_FUN_ATAN = 48,
    EXPR_OP_FUN_POW = 49,
    EXPR_OP_FUN_EXP = 50,
    EXPR_OP_FUN_LOG = 51,
    EXPR_OP_FUN_EXP2 = 52,
    EXPR_OP_FUN_LOG2 = 53,
    EXPR_OP_FUN_SQRT = 54,
    EXPR_OP_FUN_INVERSESQRT = 55,
    EXPR_OP_FUN_ABS = 56,
    EXPR_OP_FUN_SIGN = 57,
    EXPR_OP_FUN_FLOOR = 58,
    EXPR_OP_FUN_CEIL = 59,
    EXPR_OP_FUN_FRACT = 60,
    EXPR_OP_FUN_MOD = 61,
    EXPR_OP_FUN_MIN = 62,
    EXPR_OP_FUN_MAX = 63,
    EXPR_OP_FUN_CLAMP = 64,
    EXPR_OP_FUN_MIX = 65,
    EXPR_OP_FUN_STEP = 66,
    EXPR_OP_FUN_SMOOTHSTEP = 67,
    EXPR_OP_FUN_LENGTH = 68,
    EXPR_OP_FUN_DISTANCE = 69,
    EXPR_OP_FUN_DOT = 70,
    EXPR_OP_FUN_CROSS = 71,
    EXPR_OP_FUN_NORMALIZE = 72,
    EXPR_OP_FUN_FACEFORWARD = 73,
    EXPR_OP_FUN_REFLECT = 74,
    EXPR_OP_FUN_REFRACT = 75,
    EXPR_OP_FUN_MATRIXCOMPMULT = 76,
    // Start of the second comparison range, which ends at EXPR_OP_FUN_NOTEQUAL.
    EXPR_OP_FUN_LESSTHAN = 77,
    EXPR_OP_FUN_LESSTHANEQUAL = 78,
    EXPR_OP_FUN_GREATERTHAN = 79,
    EXPR_OP_FUN_GREATERTHANEQUAL = 80,
    EXPR_OP_FUN_EQUAL = 81,
    EXPR_OP_FUN_NOTEQUAL = 82,
    EXPR_OP_FUN_ANY = 83,
    EXPR_OP_FUN_ALL = 84,
    EXPR_OP_FUN_NOT = 85,
    // Start of the range that _essl_node_is_texture_operation accepts; its end is
    // EXPR_OP_FUN_TEXTURECUBEGRAD_EXT.
    EXPR_OP_FUN_TEXTURE1D = 86,
    EXPR_OP_FUN_TEXTURE1DPROJ = 87,
    EXPR_OP_FUN_TEXTURE1DLOD = 88,
    EXPR_OP_FUN_TEXTURE1DPROJLOD = 89,
    EXPR_OP_FUN_TEXTURE2D = 90,
    EXPR_OP_FUN_TEXTURE2DPROJ = 91,
    EXPR_OP_FUN_TEXTURE2DPROJ_W = 92,
    EXPR_OP_FUN_TEXTURE2DLOD = 93,
    EXPR_OP_FUN_TEXTURE2DPROJLOD = 94,
    EXPR_OP_FUN_TEXTURE2DPROJLOD_W = 95,
    EXPR_OP_FUN_TEXTURE3D = 96,
    EXPR_OP_FUN_TEXTURE3DPROJ = 97,
    EXPR_OP_FUN_TEXTURE3DLOD = 98,
    EXPR_OP_FUN_TEXTURE3DPROJLOD = 99,
    EXPR_OP_FUN_TEXTURECUBE = 100,
    EXPR_OP_FUN_TEXTURECUBELOD = 101,
    EXPR_OP_FUN_SHADOW2D = 102,
    EXPR_OP_FUN_SHADOW2DPROJ = 103,
    EXPR_OP_FUN_SHADOW2DLOD = 104,
    EXPR_OP_FUN_SHADOW2DPROJLOD = 105,
    EXPR_OP_FUN_TEXTUREEXTERNAL = 106,
    EXPR_OP_FUN_TEXTUREEXTERNALPROJ = 107,
    EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W = 108,
    EXPR_OP_FUN_TEXTURE2DLOD_EXT = 109,
    EXPR_OP_FUN_TEXTURE2DPROJLOD_EXT = 110,
    EXPR_OP_FUN_TEXTURE2DPROJLOD_W_EXT = 111,
    EXPR_OP_FUN_TEXTURECUBELOD_EXT = 112,
    EXPR_OP_FUN_TEXTURE2DGRAD_EXT = 113,
    EXPR_OP_FUN_TEXTURE2DPROJGRAD_EXT = 114,
    EXPR_OP_FUN_TEXTURE2DPROJGRAD_W_EXT = 115,
    EXPR_OP_FUN_TEXTURECUBEGRAD_EXT = 116,
    EXPR_OP_FUN_DFDX = 117,
    EXPR_OP_FUN_DFDY = 118,
    EXPR_OP_FUN_FWIDTH = 119,
    EXPR_OP_FUN_TRUNC = 120,
    EXPR_OP_FUN_RCP = 121,
    EXPR_OP_FUN_RCC = 122,
    EXPR_OP_FUN_SIN_0_1 = 123,
    EXPR_OP_FUN_COS_0_1 = 124,
    EXPR_OP_FUN_SIN_PI = 125,
    EXPR_OP_FUN_COS_PI = 126,
    EXPR_OP_FUN_CLAMP_0_1 = 127,
    EXPR_OP_FUN_CLAMP_M1_1 = 128,
    EXPR_OP_FUN_MAX_0 = 129,
    EXPR_OP_FUN_FMULN = 130,
    EXPR_OP_FUN_VK3_ATAN_IT1 = 131,
    EXPR_OP_FUN_VK3_ATAN_IT2 = 132,
    EXPR_OP_FUN_VK3_HADD = 133,
    EXPR_OP_FUN_VK3_HADD_PAIR = 134,
    EXPR_OP_FUN_VK3_POS = 135,
    EXPR_OP_FUN_VK3_POINT = 136,
    EXPR_OP_FUN_VK3_MISC_VAL = 137,
    EXPR_OP_FUN_VK3_LD_RGB = 138,
    EXPR_OP_FUN_VK3_LD_ZS = 139,
    EXPR_OP_FUN_VK3_DERX = 140,
    EXPR_OP_FUN_VK3_DERY = 141,
    EXPR_OP_FUN_VK3_MOV_CUBEMAP = 142,
    EXPR_OP_FUN_VORAGX_FIXED_TO_FLOAT = 143,
    EXPR_OP_FUN_VORAGX_FLOAT_TO_FIXED = 144,
    EXPR_OP_FUN_VORAGX_FIXED_EXP2 = 145,
    EXPR_OP_FUN_VORAGX_LOG2_FIXED = 146,
    EXPR_OP_FUN_VORAGX_MUL_EXPWRAP = 147,
    // One more than the last operator, so it has to move when an operator is added.
    EXPR_OP_COUNT = 148
};

// Load and store nodes carry one of these in u.load_store to tell which memory their address
// refers to.
enum address_space_kind {
    ADDRESS_SPACE_UNKNOWN = 0,
    ADDRESS_SPACE_THREAD_LOCAL = 1,
    ADDRESS_SPACE_GLOBAL = 2,
    ADDRESS_SPACE_UNIFORM = 3,
    ADDRESS_SPACE_ATTRIBUTE = 4,
    ADDRESS_SPACE_VERTEX_VARYING = 5,
    ADDRESS_SPACE_FRAGMENT_VARYING = 6,
    ADDRESS_SPACE_FRAGMENT_SPECIAL = 7,
    ADDRESS_SPACE_FRAGMENT_OUT = 8,
    ADDRESS_SPACE_REGISTER = 9
};

// One scalar of a constant in the target's representation; only the target's
// conversion hooks look inside.
union scalar_type {
    // All members are four bytes wide and overlap, so a constant's size depends only on its number
    // of values and not on the target.
    float vorak3_float;
    float voragp_float;
    int32_t interpreter_int;
    float interpreter_float;
};

// Entry i names the operand component that becomes result component i, or -1.
struct swizzle_pattern {
    // Signed is spelled out because plain char is unsigned on some platforms, where -1 would read
    // back as 255 and the tests for it would fail.
    signed char indices[4];
};

// Entry i names the child that supplies result component i, or -1.
struct combine_pattern {
    // Signed for the same -1 marker. The mask picks only the child; the component taken is the one
    // at the same position, so a child that needs shifting goes through a swizzle first.
    signed char mask[4];
};

struct register_allocation {
    int reg;
    swizzle_pattern swizzle;
};

union node;
typedef node *nodeptr;

// First member of each node view, so these fields can be read through hdr before the kind is
// known.
struct node_header {
    unsigned kind : 9;  // node_kind
    // Handed on by _essl_ensure_compatible_node, so a replacement node stays invariant if the
    // original was.
    unsigned is_invariant : 1;
    unsigned is_control_dependent : 1;
    // Brings the five bit fields to 32 bits: 9 + 1 + 1 + 5 + 16.
    unsigned pad : 5;
    unsigned live_mask : 16;
    // Null until it is set, which many constructors leave to the caller. Cloning a constant and
    // copying attributes from a node both need it.
    const type_specifier *type;
    // Child counts are 32 bits wide: shader text can hold more than 65535 children.
    unsigned child_array_size;
    // Number of slots in use, at most child_array_size; slots past it may hold stale pointers.
    unsigned n_children;
    // Points at first just behind the record in the same pool piece, and to a separate piece once
    // the node has outgrown that array. Entries may be null.
    nodeptr *children;
    int source_offset;
    int gl_pos_eq;
};

// View for kinds 32 to 63. The kind, together with the operation for unary expressions, tells
// which member of u is in use.
struct node_expression {
    node_header hdr;
    expression_operator operation;
    // This and the next two fields tie the node to basic blocks; they start as null, and a clone
    // gets them cleared.
    basic_block *earliest_block;
    basic_block *best_block;
    basic_block *latest_block;
    // Untyped, and not interpreted by the node functions, which only reset it in clones.
    void *info;
    // The members share storage, so writing one destroys the others. Code that changes a node's
    // kind or operation must also set the member that the new form reads.
    union {
        symbol *sym;
        string member_string;
        single_declarator *member;
        // Used by EXPR_OP_SWIZZLE, where zero fill would be a valid but unwanted pattern.
        swizzle_pattern swizzle;
        // Used by EXPR_KIND_VECTOR_COMBINE; its entries are child indices of that node.
        combine_pattern combiner;
        struct {
            address_space_kind address_space;
            // Null after construction, and shared with the original when the node is cloned.
            register_allocation *alloc;
        } load_store;
        struct {
            symbol *sym;
            // Kept beside the child array; a clone points to the same list until it is given
            // another.
            parameter *arguments;
        } fun;
        struct {
            basic_block *block;
            // Inputs of the phi, held here and not as children, so a walk over the children does
            // not meet them.
            phi_source *sources;
        } phi;
        // Last member: a constant's values extend past the record.
        scalar_type value[1];
    } u;
};

// View for statement kinds; the translation unit uses it too, to hold the global scope.
struct node_statement {
    node_header hdr;
    scope *child_scope;
};

// Variable and function declarations use sym, precision declarations the two fields after it;
// whatever a kind does not use stays zero.
struct node_declaration {
    node_header hdr;
    symbol *sym;
    type_basic prec_type;
    precision_qualifier prec_decl;
};

// All views begin with the same header, and the union is as large as its largest view. That lets a
// node change kind without moving, which would break the pointers its parents hold.
union node {
    node_header hdr;
    node_expression expr;
    node_statement stmt;
    node_declaration decl;
};

// Gives 32, 64, 96 or 128 for the known groups and 0 for NODE_KIND_UNKNOWN.
inline unsigned _essl_node_kind_category(const node *n) { return n->hdr.kind & NODE_KIND_MASK; }

// Nodes live in the pool and are not freed one by one; they go when its blocks are released, so a
// node must not be used after that.
node *_essl_new_node(mempool *pool, node_kind kind, unsigned n_children);
node *_essl_new_translation_unit(mempool *pool, scope *global_scope);
node *_essl_new_unary_expression(mempool *pool, expression_operator op, node *operand);
node *_essl_new_binary_expression(mempool *pool, node *left, expression_operator op, node *right);
node *_essl_new_assign_expression(mempool *pool, node *left, expression_operator op, node *right);
node *_essl_new_ternary_expression(mempool *pool, expression_operator op, node *a, node *b, node *c);
node *_essl_new_vector_combine_expression(mempool *pool, unsigned n_children);
// The caller writes the values to u.value and sets the type after this call.
node *_essl_new_constant_expression(mempool *pool, unsigned n_values);
node *_essl_new_variable_reference_expression(mempool *pool, symbol *sym);
node *_essl_new_builtin_constructor_expression(mempool *pool, unsigned n_children);
node *_essl_new_struct_constructor_expression(mempool *pool, unsigned n_children);
node *_essl_new_function_call_expression(mempool *pool, symbol *sym, unsigned n_children);
node *_essl_new_builtin_function_call_expression(mempool *pool, expression_operator op, node *a0, node *a1, node *a2);
node *_essl_new_phi_expression(mempool *pool, basic_block *block);
node *_essl_new_dont_care_expression(mempool *pool, const type_specifier *type);
// The value must be typed already; the same holds for the value of a store and for a load's
// address if one is given.
node *_essl_new_transfer_expression(mempool *pool, node *value);
node *_essl_new_load_expression(mempool *pool, address_space_kind address_space, node *address);
node *_essl_new_store_expression(mempool *pool, address_space_kind address_space, node *address, node *value);
node *_essl_new_depend_expression(mempool *pool, unsigned n_children);
node *_essl_new_type_convert_expression(mempool *pool, expression_operator op, node *operand);
node *_essl_new_flow_control_statement(mempool *pool, node_kind kind, node *return_value);
node *_essl_new_if_statement(mempool *pool, node *condition, node *then_part, node *else_part);
node *_essl_new_while_statement(mempool *pool, node *condition, node *body);
node *_essl_new_do_statement(mempool *pool, node *body, node *condition);
node *_essl_new_for_statement(mempool *pool, node *init, node *condition, node *increment, node *body);
node *_essl_new_compound_statement(mempool *pool);
node *_essl_new_function_declaration(mempool *pool, symbol *sym);
node *_essl_new_variable_declaration(mempool *pool, symbol *sym, node *initializer);
node *_essl_new_precision_declaration(mempool *pool, type_basic prec_type, precision_qualifier prec_decl);

// Needed after most constructors, which leave the position at 0.
void _essl_set_node_position(node *n, int source_offset);
void _essl_ensure_compatible_node(node *new_node, const node *old_node);
unsigned _essl_node_get_n_children(const node *n);
node *_essl_node_get_child(const node *n, unsigned index);
nodeptr *_essl_node_get_child_address(node *n, unsigned index);
void _essl_node_set_child(node *n, unsigned index, node *child);
// The pool is used only if the array has to grow. It should live at least as long as the node's
// own pool, since the node then points into it.
memerr _essl_node_set_n_children(node *n, unsigned count, mempool *pool);
memerr _essl_node_append_child(node *n, node *child, mempool *pool);
memerr _essl_node_prepend_child(node *n, node *child, mempool *pool);
// Returns null for a constant without a type as well as when memory runs out.
node *_essl_clone_node(mempool *pool, const node *n);
// The child must not be null and is often one of n's own operands, as when an operation turns out
// to have no effect.
void _essl_rewrite_node_to_transfer(node *n, node *child);

swizzle_pattern _essl_create_undef_swizzle(void);
swizzle_pattern _essl_create_scalar_swizzle(unsigned component);
swizzle_pattern _essl_create_identity_swizzle(unsigned size);
swizzle_pattern _essl_create_identity_swizzle_from_swizzle(swizzle_pattern swz);
swizzle_pattern _essl_create_identity_swizzle_from_mask(unsigned mask);
// The first argument is the swizzle applied last, and swapping the two generally gives a different
// pattern.
swizzle_pattern _essl_combine_swizzles(swizzle_pattern later, swizzle_pattern earlier);
swizzle_pattern _essl_invert_swizzle(swizzle_pattern swz);
essl_bool _essl_is_identity_swizzle(swizzle_pattern swz);
essl_bool _essl_is_identity_swizzle_sized(swizzle_pattern swz, unsigned size);
unsigned _essl_mask_from_swizzle_output(swizzle_pattern swz);
unsigned _essl_mask_from_swizzle_input(const swizzle_pattern *swz);
// Changes the pattern in place and needs at least one defined entry among the first size.
void _essl_swizzle_patch_dontcares(swizzle_pattern *swz, unsigned size);
combine_pattern _essl_create_undef_combiner(void);
combine_pattern _essl_create_on_combiner(unsigned size);
swizzle_pattern _essl_create_swizzle_from_combiner(combine_pattern combiner, int child);

// The two sizes may add up to at most 4, and replaced must have a type, although only its position
// and invariance reach the new nodes.
node *_essl_create_vector_combine_for_nodes(mempool *pool, typestorage_context *ts, node *left, node *right,
                                            const node *replaced);
// Null means that no single variable lies under the node, which is an ordinary answer and not an
// error.
symbol *_essl_symbol_for_node(const node *n);
essl_bool _essl_node_is_constant(const node *n);
essl_bool _essl_node_is_texture_operation(const node *n);
essl_bool _essl_is_node_comparison(const node *n);
// Says false for anything but a constant node, even for a struct constructor made of matching
// constants.
essl_bool _essl_is_node_all_value(const target_descriptor *desc, const node *n, float value);
essl_bool _essl_is_optimized_sampler_symbol(const symbol *sym);

}  // namespace essl

#endif
