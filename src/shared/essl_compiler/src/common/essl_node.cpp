// Node construction, child operations and node queries.
#include "common/essl_node.h"

#include <string.h>

#include "common/essl_symbol.h"
#include "common/essl_target.h"

namespace essl {

namespace {

// Adding a - 1 before the integer division moves any remainder up to the next multiple: v = 13
// with a = 8 gives 20 / 8 = 2, then 16, while v = 16 stays 16.
constexpr size_t round_up(size_t v, size_t a) { return (v + (a - 1)) / a * a; }

// Bytes of the node record itself: a constant's values extend it.
size_t record_bytes(node_kind kind, unsigned n_values)
{
    // Every record is at least a whole node union, so a node can later be rewritten to another
    // kind in place and can be copied with sizeof(node).
    size_t bytes = sizeof(node);
    if (kind == EXPR_KIND_CONSTANT) {
        // Counting from the start of the union u lets the first values use the space that is in
        // the record anyway. With 8-byte pointers u starts at offset 80, so sixteen 4-byte values
        // need 80 + 64 = 144 bytes.
        size_t with_values = offsetof(node_expression, u) + (size_t)n_values * sizeof(scalar_type);
        // A constant with few values fits inside the union, and the record then keeps its normal
        // size.
        if (with_values > bytes) bytes = with_values;
    }
    // The child array starts right at this offset, so the size has to be a multiple of the pointer
    // alignment.
    return round_up(bytes, alignof(nodeptr));
}

// A node and its first child array in one pool piece, the array right behind the record.
node *alloc_node(mempool *pool, node_kind kind, unsigned n_children, unsigned n_values)
{
    size_t rec = record_bytes(kind, n_values);
    // A node without children still gets one slot, because _essl_rewrite_node_to_transfer may turn
    // any node into a transfer with one child and has no pool to allocate from.
    size_t slots = n_children > 0 ? n_children : 1;
    // The division tests for overflow without overflowing itself. A product that wrapped round
    // would ask for a small piece, and the child slots would then lie outside it.
    size_t bytes = (slots > (SIZE_MAX - rec) / sizeof(nodeptr)) ? SIZE_MAX : rec + slots * sizeof(nodeptr);
    char *mem = static_cast<char *>(_essl_mempool_alloc(pool, bytes));
    ESSL_CHECK(mem);
    node *n = reinterpret_cast<node *>(mem);
    // The mask cuts the kind to the nine bits of its field. Fields not written here keep the
    // pool's zero fill: the type is null, the operation is EXPR_OP_UNKNOWN and the child slots are
    // null.
    n->hdr.kind = (unsigned)kind & 0x1ffu;
    n->hdr.children = reinterpret_cast<nodeptr *>(mem + rec);
    n->hdr.child_array_size = (unsigned)slots;
    // The capacity is slots and the count is n_children; for a leaf these differ, 1 against 0.
    n->hdr.n_children = n_children;
    return n;
}

nodeptr *alloc_child_array(mempool *pool, size_t slots)
{
    // The clamp keeps the multiplication below from wrapping where size_t is no wider than
    // unsigned.
    if (slots > SIZE_MAX / sizeof(nodeptr)) slots = SIZE_MAX / sizeof(nodeptr);
    return static_cast<nodeptr *>(_essl_mempool_alloc(pool, slots * sizeof(nodeptr)));
}

// Makes room for one more child but leaves n_children alone; the caller stores the child and
// raises the count. A node made without children has one slot, so its second append grows the
// array to 4 and its fifth to 8.
memerr grow_for_one_more(node *n, mempool *pool)
{
    if (n->hdr.n_children < n->hdr.child_array_size) return MEM_OK;
    // The doubling is done in size_t, and the result is then limited to what the 32-bit capacity
    // field can hold.
    size_t cap = (size_t)n->hdr.child_array_size * 2;
    if (cap < 4) cap = 4;
    if (cap > UINT32_MAX) cap = UINT32_MAX;
    // This is reached with cap at the 32-bit limit and the count already there, so no larger array
    // can be described.
    if (cap <= n->hdr.n_children) return MEM_ERROR;
    nodeptr *arr = alloc_child_array(pool, cap);
    ESSL_CHECK(arr);
    if (n->hdr.n_children > 0) memcpy(arr, n->hdr.children, n->hdr.n_children * sizeof(nodeptr));
    // The old array is not released, since pool pieces are only given back with their whole block.
    n->hdr.children = arr;
    n->hdr.child_array_size = (unsigned)cap;
    return MEM_OK;
}

// Zero fill would read as the pattern {0, 0, 0, 0}, which takes component 0 four times, so the
// undefined entries have to be written explicitly.
void set_swizzle_undef(node *n) { n->expr.u.swizzle = _essl_create_undef_swizzle(); }

// Both tests rely on the numbering of expression_operator: 19 to 24 are the comparison operators
// and 77 to 82 the comparison functions. A comparison added outside these ranges is not
// recognised.
bool is_comparison_op(expression_operator op)
{
    return (op >= EXPR_OP_LT && op <= EXPR_OP_GT) || (op >= EXPR_OP_FUN_LESSTHAN && op <= EXPR_OP_FUN_NOTEQUAL);
}

// Binary and assign expressions share one layout, left operand in child 0 and right operand in
// child 1; _essl_symbol_for_node depends on it when it follows child 0.
node *new_two_operand_expression(mempool *pool, node_kind kind, node *left, expression_operator op, node *right)
{
    node *n = _essl_new_node(pool, kind, 2);
    ESSL_CHECK(n);
    n->expr.operation = op;
    _essl_node_set_child(n, 0, left);
    _essl_node_set_child(n, 1, right);
    return n;
}

}  // namespace

// Passes zero values, so a constant that needs more room than the plain record must come from
// _essl_new_constant_expression instead.
node *_essl_new_node(mempool *pool, node_kind kind, unsigned n_children)
{
    return alloc_node(pool, kind, n_children, 0);
}

node *_essl_new_translation_unit(mempool *pool, scope *global_scope)
{
    node *n = _essl_new_node(pool, NODE_KIND_TRANSLATION_UNIT, 0);
    ESSL_CHECK(n);
    // The scope is stored through the statement view although the kind lies in a category of its
    // own; the union makes the field available to both.
    n->stmt.child_scope = global_scope;
    return n;
}

node *_essl_new_unary_expression(mempool *pool, expression_operator op, node *operand)
{
    node *n = _essl_new_node(pool, EXPR_KIND_UNARY, 1);
    ESSL_CHECK(n);
    n->expr.operation = op;
    // Only a swizzle needs its pattern prepared. The caller fills in the components it wants, as
    // _essl_create_vector_combine_for_nodes does.
    if (op == EXPR_OP_SWIZZLE) set_swizzle_undef(n);
    _essl_node_set_child(n, 0, operand);
    return n;
}

node *_essl_new_binary_expression(mempool *pool, node *left, expression_operator op, node *right)
{
    return new_two_operand_expression(pool, EXPR_KIND_BINARY, left, op, right);
}

node *_essl_new_assign_expression(mempool *pool, node *left, expression_operator op, node *right)
{
    return new_two_operand_expression(pool, EXPR_KIND_ASSIGN, left, op, right);
}

node *_essl_new_ternary_expression(mempool *pool, expression_operator op, node *a, node *b, node *c)
{
    node *n = _essl_new_node(pool, EXPR_KIND_TERNARY, 3);
    ESSL_CHECK(n);
    n->expr.operation = op;
    _essl_node_set_child(n, 0, a);
    _essl_node_set_child(n, 1, b);
    _essl_node_set_child(n, 2, c);
    return n;
}

// The children start as null and the mask as all -1; a zero-filled mask would claim that child 0
// supplies every component.
node *_essl_new_vector_combine_expression(mempool *pool, unsigned n_children)
{
    node *n = _essl_new_node(pool, EXPR_KIND_VECTOR_COMBINE, n_children);
    ESSL_CHECK(n);
    n->expr.u.combiner = _essl_create_undef_combiner();
    return n;
}

// The value count is not stored in the node. _essl_clone_node derives it again from the type, so
// the type given to the constant later must not stand for more values than were reserved here.
node *_essl_new_constant_expression(mempool *pool, unsigned n_values)
{
    node *n = alloc_node(pool, EXPR_KIND_CONSTANT, 0, n_values);
    return n;
}

node *_essl_new_variable_reference_expression(mempool *pool, symbol *sym)
{
    assert(sym != nullptr);
    node *n = _essl_new_node(pool, EXPR_KIND_VARIABLE_REFERENCE, 0);
    ESSL_CHECK(n);
    n->expr.u.sym = sym;
    return n;
}

node *_essl_new_builtin_constructor_expression(mempool *pool, unsigned n_children)
{
    return _essl_new_node(pool, EXPR_KIND_BUILTIN_CONSTRUCTOR, n_children);
}

node *_essl_new_struct_constructor_expression(mempool *pool, unsigned n_children)
{
    return _essl_new_node(pool, EXPR_KIND_STRUCT_CONSTRUCTOR, n_children);
}

// The children are left null for the caller to set, and the parameter list starts empty.
node *_essl_new_function_call_expression(mempool *pool, symbol *sym, unsigned n_children)
{
    node *n = _essl_new_node(pool, EXPR_KIND_FUNCTION_CALL, n_children);
    ESSL_CHECK(n);
    n->expr.u.fun.sym = sym;
    n->expr.u.fun.arguments = nullptr;
    return n;
}

node *_essl_new_builtin_function_call_expression(mempool *pool, expression_operator op, node *a0, node *a1, node *a2)
{
    // The last non-null argument decides the count, so a gap is kept as a null child: a0 and a2
    // given without a1 makes three children, with child 1 null.
    unsigned count = a2 != nullptr ? 3 : a1 != nullptr ? 2 : a0 != nullptr ? 1 : 0;
    node *n = _essl_new_node(pool, EXPR_KIND_BUILTIN_FUNCTION_CALL, count);
    ESSL_CHECK(n);
    n->expr.operation = op;
    node *args[3] = {a0, a1, a2};
    for (unsigned i = 0; i < count; ++i) {
        if (args[i] != nullptr) _essl_node_set_child(n, i, args[i]);
    }
    return n;
}

// A phi has no ordinary children; its inputs hang on the sources list, which starts as null
// through the zero fill.
node *_essl_new_phi_expression(mempool *pool, basic_block *block)
{
    node *n = _essl_new_node(pool, EXPR_KIND_PHI, 0);
    ESSL_CHECK(n);
    n->expr.u.phi.block = block;
    return n;
}

// There is no operand to copy the type from, so it is passed in; the source position stays 0 until
// it is set.
node *_essl_new_dont_care_expression(mempool *pool, const type_specifier *type)
{
    node *n = _essl_new_node(pool, EXPR_KIND_DONT_CARE, 0);
    ESSL_CHECK(n);
    n->hdr.type = type;
    return n;
}

node *_essl_new_transfer_expression(mempool *pool, node *value)
{
    node *n = _essl_new_node(pool, EXPR_KIND_TRANSFER, 1);
    ESSL_CHECK(n);
    _essl_node_set_child(n, 0, value);
    // The value must already have a type, because the transfer takes its type, position and
    // invariance from it.
    _essl_ensure_compatible_node(n, value);
    return n;
}

node *_essl_new_load_expression(mempool *pool, address_space_kind address_space, node *address)
{
    node *n = _essl_new_node(pool, EXPR_KIND_LOAD, 1);
    ESSL_CHECK(n);
    n->expr.u.load_store.address_space = address_space;
    // Without an address the load keeps a null type and position 0, and child 0 stays null.
    if (address != nullptr) {
        _essl_node_set_child(n, 0, address);
        _essl_ensure_compatible_node(n, address);
    }
    return n;
}

node *_essl_new_store_expression(mempool *pool, address_space_kind address_space, node *address, node *value)
{
    node *n = _essl_new_node(pool, EXPR_KIND_STORE, 2);
    ESSL_CHECK(n);
    n->expr.u.load_store.address_space = address_space;
    _essl_node_set_child(n, 0, address);
    _essl_node_set_child(n, 1, value);
    // A store is described by the value written, not by the address, so its type is that of the
    // value.
    _essl_ensure_compatible_node(n, value);
    return n;
}

node *_essl_new_depend_expression(mempool *pool, unsigned n_children)
{
    return _essl_new_node(pool, EXPR_KIND_DEPEND, n_children);
}

// The type is left null, since the operand's type is the one being converted from; the target type
// has to be set afterwards.
node *_essl_new_type_convert_expression(mempool *pool, expression_operator op, node *operand)
{
    assert(op == EXPR_OP_EXPLICIT_TYPE_CONVERT || op == EXPR_OP_IMPLICIT_TYPE_CONVERT);
    node *n = _essl_new_node(pool, EXPR_KIND_TYPE_CONVERT, 1);
    ESSL_CHECK(n);
    n->expr.operation = op;
    _essl_node_set_child(n, 0, operand);
    return n;
}

// A return has one child slot even when return_value is null, so readers must be ready for a null
// child 0. Other kinds passed here get no children and return_value is ignored.
node *_essl_new_flow_control_statement(mempool *pool, node_kind kind, node *return_value)
{
    bool is_return = kind == STMT_KIND_RETURN;
    node *n = _essl_new_node(pool, kind, is_return ? 1 : 0);
    ESSL_CHECK(n);
    if (is_return) _essl_node_set_child(n, 0, return_value);
    return n;
}

// The node has three children whether or not there is an else part; a missing one is a null child
// 2.
node *_essl_new_if_statement(mempool *pool, node *condition, node *then_part, node *else_part)
{
    node *n = _essl_new_node(pool, STMT_KIND_IF, 3);
    ESSL_CHECK(n);
    _essl_node_set_child(n, 0, condition);
    _essl_node_set_child(n, 1, then_part);
    _essl_node_set_child(n, 2, else_part);
    return n;
}

node *_essl_new_while_statement(mempool *pool, node *condition, node *body)
{
    node *n = _essl_new_node(pool, STMT_KIND_WHILE, 2);
    ESSL_CHECK(n);
    _essl_node_set_child(n, 0, condition);
    _essl_node_set_child(n, 1, body);
    return n;
}

// Body and condition are in the order in which they run, which is the reverse of the child order
// of a while statement.
node *_essl_new_do_statement(mempool *pool, node *body, node *condition)
{
    node *n = _essl_new_node(pool, STMT_KIND_DO, 2);
    ESSL_CHECK(n);
    _essl_node_set_child(n, 0, body);
    _essl_node_set_child(n, 1, condition);
    return n;
}

// The child order is that of the source text, not of execution: the increment is child 2 and the
// body child 3.
node *_essl_new_for_statement(mempool *pool, node *init, node *condition, node *increment, node *body)
{
    node *n = _essl_new_node(pool, STMT_KIND_FOR, 4);
    ESSL_CHECK(n);
    _essl_node_set_child(n, 0, init);
    _essl_node_set_child(n, 1, condition);
    _essl_node_set_child(n, 2, increment);
    _essl_node_set_child(n, 3, body);
    return n;
}

// Starts empty and is meant to grow by appending.
node *_essl_new_compound_statement(mempool *pool) { return _essl_new_node(pool, STMT_KIND_COMPOUND, 0); }

// Child 0 exists but is null until it is set with _essl_node_set_child.
node *_essl_new_function_declaration(mempool *pool, symbol *sym)
{
    assert(sym != nullptr);
    node *n = _essl_new_node(pool, DECL_KIND_FUNCTION, 1);
    ESSL_CHECK(n);
    n->decl.sym = sym;
    return n;
}

// A declaration without an initializer still has one child, which is null.
node *_essl_new_variable_declaration(mempool *pool, symbol *sym, node *initializer)
{
    assert(sym != nullptr);
    node *n = _essl_new_node(pool, DECL_KIND_VARIABLE, 1);
    ESSL_CHECK(n);
    n->decl.sym = sym;
    _essl_node_set_child(n, 0, initializer);
    return n;
}

node *_essl_new_precision_declaration(mempool *pool, type_basic prec_type, precision_qualifier prec_decl)
{
    node *n = _essl_new_node(pool, DECL_KIND_PRECISION, 0);
    ESSL_CHECK(n);
    n->decl.prec_type = prec_type;
    n->decl.prec_decl = prec_decl;
    return n;
}

void _essl_set_node_position(node *n, int source_offset) { n->hdr.source_offset = source_offset; }

// Copies just these three fields. The live mask, the control-dependence flag and the children of
// new_node stay as they are, and an untyped old_node is rejected so that a missing type is not
// passed on.
void _essl_ensure_compatible_node(node *new_node, const node *old_node)
{
    assert(old_node->hdr.type != nullptr);
    new_node->hdr.type = old_node->hdr.type;
    new_node->hdr.source_offset = old_node->hdr.source_offset;
    new_node->hdr.is_invariant = old_node->hdr.is_invariant;
}

unsigned _essl_node_get_n_children(const node *n) { return n->hdr.n_children; }

// The result may be null, since optional parts are stored as null children. The
// child-is-not-itself check catches the shortest possible cycle.
node *_essl_node_get_child(const node *n, unsigned index)
{
    assert(index < n->hdr.n_children);
    node *child = n->hdr.children[index];
    assert(child != n);
    return child;
}

// The address points into the current child array. Once an append, a prepend or a larger child
// count replaces that array, writes through an old address no longer reach the node.
nodeptr *_essl_node_get_child_address(node *n, unsigned index)
{
    assert(index < n->hdr.n_children);
    return &n->hdr.children[index];
}

void _essl_node_set_child(node *n, unsigned index, node *child)
{
    assert(index < n->hdr.n_children);
    assert(child != n);
    n->hdr.children[index] = child;
}

// Grows to exactly count slots instead of doubling, and the added slots of a new array are null.
// When count fits the capacity nothing is cleared, so slots past the old count hold whatever was
// last stored there and the caller should set them.
memerr _essl_node_set_n_children(node *n, unsigned count, mempool *pool)
{
    if (count > n->hdr.child_array_size) {
        nodeptr *arr = alloc_child_array(pool, count);
        ESSL_CHECK(arr);
        if (n->hdr.n_children > 0) memcpy(arr, n->hdr.children, n->hdr.n_children * sizeof(nodeptr));
        n->hdr.children = arr;
        n->hdr.child_array_size = count;
    }
    n->hdr.n_children = count;
    return MEM_OK;
}

memerr _essl_node_append_child(node *n, node *child, mempool *pool)
{
    assert(child != n);
    ESSL_CHECK(grow_for_one_more(n, pool));
    // The array pointer must be read after the growth step, which may have replaced it.
    n->hdr.children[n->hdr.n_children] = child;
    n->hdr.n_children += 1;
    return MEM_OK;
}

memerr _essl_node_prepend_child(node *n, node *child, mempool *pool)
{
    assert(child != n);
    ESSL_CHECK(grow_for_one_more(n, pool));
    // Source and destination overlap by all but one slot, hence memmove. Each prepend moves all
    // existing children.
    if (n->hdr.n_children > 0) memmove(&n->hdr.children[1], &n->hdr.children[0], n->hdr.n_children * sizeof(nodeptr));
    n->hdr.children[0] = child;
    n->hdr.n_children += 1;
    return MEM_OK;
}

// The copy is shallow: it has its own child array, but the slots point to the same child nodes,
// and pointers held in the union are shared as well.
node *_essl_clone_node(mempool *pool, const node *n)
{
    node *c;
    size_t bytes;
    if (n->hdr.kind == EXPR_KIND_CONSTANT) {
        // Without a type the number of values is unknown, so an untyped constant cannot be cloned.
        if (n->hdr.type == nullptr) return nullptr;
        unsigned n_values = _essl_get_type_size(n->hdr.type);
        c = alloc_node(pool, EXPR_KIND_CONSTANT, 0, n_values);
        bytes = record_bytes(EXPR_KIND_CONSTANT, n_values);
    } else {
        c = alloc_node(pool, (node_kind)n->hdr.kind, n->hdr.n_children, 0);
        bytes = sizeof(node);
    }
    ESSL_CHECK(c);
    // The whole-record copy below overwrites the header, so the new node's own array and capacity
    // are saved first. Without restoring them, both nodes would share one child array and a change
    // to one would show in the other.
    nodeptr *children = c->hdr.children;
    unsigned capacity = c->hdr.child_array_size;
    memcpy(static_cast<void *>(c), n, bytes);
    c->hdr.children = children;
    // The capacity belongs to the new array, which has room for the children in use and at least
    // one slot, not for the source's spare slots.
    c->hdr.child_array_size = capacity;
    c->hdr.n_children = n->hdr.n_children;
    if (n->hdr.n_children > 0) memcpy(children, n->hdr.children, n->hdr.n_children * sizeof(nodeptr));
    // Block placement and info belong to the original node's place in the program, so the clone
    // starts without them.
    if (_essl_node_kind_category(c) == NODE_KIND_EXPRESSION) {
        c->expr.earliest_block = nullptr;
        c->expr.best_block = nullptr;
        c->expr.latest_block = nullptr;
        c->expr.info = nullptr;
    }
    return c;
}

// Changing the node in place means that all parents pointing to it now see the transfer, with no
// need to find them. Type, position and union contents are kept.
void _essl_rewrite_node_to_transfer(node *n, node *child)
{
    assert(n->hdr.child_array_size >= 1);
    assert(child != nullptr);
    // A transfer of a node to itself would be a cycle, so the node is left unchanged.
    if (n == child) return;
    n->hdr.kind = EXPR_KIND_TRANSFER;
    n->expr.operation = EXPR_OP_UNKNOWN;
    // Further children stay in their slots but no longer count.
    n->hdr.n_children = 1;
    n->hdr.children[0] = child;
}

swizzle_pattern _essl_create_undef_swizzle(void)
{
    swizzle_pattern s = {{-1, -1, -1, -1}};
    return s;
}

// Only result component 0 is defined: component 2 gives {2, -1, -1, -1}.
swizzle_pattern _essl_create_scalar_swizzle(unsigned component)
{
    assert(component < 4);
    swizzle_pattern s = _essl_create_undef_swizzle();
    s.indices[0] = (signed char)component;
    return s;
}

// The entries past size remain undefined: size 3 gives {0, 1, 2, -1}.
swizzle_pattern _essl_create_identity_swizzle(unsigned size)
{
    assert(size <= 4);
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (unsigned i = 0; i < size; ++i) s.indices[i] = (signed char)i;
    return s;
}

// Keeps which result components are defined and drops where they came from: {2, -1, 0, -1} becomes
// {0, -1, 2, -1}.
swizzle_pattern _essl_create_identity_swizzle_from_swizzle(swizzle_pattern swz)
{
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] != -1) s.indices[i] = (signed char)i;
    }
    return s;
}

// Bit i selects component i, so mask 10 gives {-1, 1, -1, 3}. Bits above the lowest four are
// ignored.
swizzle_pattern _essl_create_identity_swizzle_from_mask(unsigned mask)
{
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (int i = 0; i < 4; ++i) {
        if (mask & (1u << i)) s.indices[i] = (signed char)i;
    }
    return s;
}

// Gives one pattern with the effect of earlier followed by later. With later {1, 0, -1, -1} and
// earlier {3, 2, 1, 0}, result 0 is earlier[1] = 2 and result 1 is earlier[0] = 3. A component
// undefined in either step is undefined in the result.
swizzle_pattern _essl_combine_swizzles(swizzle_pattern later, swizzle_pattern earlier)
{
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (int i = 0; i < 4; ++i) {
        int k = later.indices[i];
        if (k == -1) continue;
        assert(k >= 0 && k <= 3);
        s.indices[i] = earlier.indices[k];
    }
    return s;
}

// Turns "result i comes from j" into "j goes to i": {2, 0, -1, -1} becomes {1, -1, 0, -1}.
swizzle_pattern _essl_invert_swizzle(swizzle_pattern swz)
{
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (int i = 0; i < 4; ++i) {
        int j = swz.indices[i];
        if (j < 0) continue;
        // A pattern that reads one component twice, such as {0, 0, -1, -1}, has no inverse and
        // trips the second half of this check.
        assert(j <= 3 && s.indices[j] == -1);
        s.indices[j] = (signed char)i;
    }
    return s;
}

// Undefined entries match anything, so a fully undefined pattern counts as identity too.
essl_bool _essl_is_identity_swizzle(swizzle_pattern swz)
{
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] != -1 && swz.indices[i] != i) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

// Stricter than _essl_is_identity_swizzle inside size, where -1 is refused, and looser beyond it,
// where entries are not looked at: {0, -1, 2, -1} fails for size 3 and {0, 1, 3, 3} passes for
// size 2.
essl_bool _essl_is_identity_swizzle_sized(swizzle_pattern swz, unsigned size)
{
    assert(size <= 4);
    for (unsigned i = 0; i < size; ++i) {
        if (swz.indices[i] != (int)i) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

// Collects the result components that are defined: {3, 3, -1, 0} gives 1 + 2 + 8 = 11.
unsigned _essl_mask_from_swizzle_output(swizzle_pattern swz)
{
    unsigned mask = 0;
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] != -1) mask |= 1u << i;
    }
    return mask;
}

// Collects the operand components that are read, each once however often it occurs: {3, 3, -1, 0}
// gives 8 + 1 = 9.
unsigned _essl_mask_from_swizzle_input(const swizzle_pattern *swz)
{
    unsigned mask = 0;
    for (int i = 0; i < 4; ++i) {
        int j = swz->indices[i];
        if (j >= 0 && j <= 3) mask |= 1u << j;
    }
    return mask;
}

void _essl_swizzle_patch_dontcares(swizzle_pattern *swz, unsigned size)
{
    assert(size <= 4);
    int first = -1;
    // Stops at the first defined entry. Filling the gaps with a component that is already read
    // adds nothing to the input mask: {-1, 2, -1, 0} with size 3 becomes {2, 2, 2, 0}.
    for (unsigned i = 0; i < size && first == -1; ++i) first = swz->indices[i];
    assert(first != -1);
    for (unsigned i = 0; i < size; ++i) {
        if (swz->indices[i] == -1) swz->indices[i] = (signed char)first;
    }
}

combine_pattern _essl_create_undef_combiner(void)
{
    combine_pattern c = {{-1, -1, -1, -1}};
    return c;
}

// Selects child 1 for the first size components and nothing for the rest: size 3 gives {1, 1, 1,
// -1}.
combine_pattern _essl_create_on_combiner(unsigned size)
{
    assert(size <= 4);
    combine_pattern c = _essl_create_undef_combiner();
    for (unsigned i = 0; i < size; ++i) c.mask[i] = 1;
    return c;
}

// The components keep their positions and are not packed: mask {0, 0, 1, 1} with child 1 gives
// {-1, -1, 2, 3}.
swizzle_pattern _essl_create_swizzle_from_combiner(combine_pattern combiner, int child)
{
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (int i = 0; i < 4; ++i) {
        if (combiner.mask[i] == child) s.indices[i] = (signed char)i;
    }
    return s;
}

// Places right's components behind left's in one wider vector. For sizes 2 and 1 the result has
// three components, with mask {0, 0, 1, -1}, left swizzle {0, 1, -1, -1} and right swizzle {-1,
// -1, 0, -1}.
node *_essl_create_vector_combine_for_nodes(mempool *pool, typestorage_context *ts, node *left, node *right,
                                            const node *replaced)
{
    // With one side missing, the other is returned as it is, without new nodes and without taking
    // anything from replaced.
    if (left == nullptr) return right;
    if (right == nullptr) return left;
    unsigned a = _essl_get_type_vec_size(left->hdr.type);
    unsigned b = _essl_get_type_vec_size(right->hdr.type);
    assert(a + b <= 4);
    const type_specifier *result_type = _essl_get_type_with_given_vec_size(ts, left->hdr.type, a + b);
    ESSL_CHECK(result_type);
    node *lswz = _essl_new_unary_expression(pool, EXPR_OP_SWIZZLE, left);
    ESSL_CHECK(lswz);
    node *rswz = _essl_new_unary_expression(pool, EXPR_OP_SWIZZLE, right);
    ESSL_CHECK(rswz);
    node *comb = _essl_new_vector_combine_expression(pool, 2);
    ESSL_CHECK(comb);
    node *made[3] = {lswz, rswz, comb};
    for (node *m : made) {
        _essl_ensure_compatible_node(m, replaced);
        // The swizzles have the full combined width as well, since the combiner picks component i
        // at position i of a child. This must follow the call above, which sets the type of
        // replaced.
        m->hdr.type = result_type;
    }
    _essl_node_set_child(comb, 0, lswz);
    _essl_node_set_child(comb, 1, rswz);
    for (unsigned i = 0; i < a && i < 4; ++i) {
        comb->expr.u.combiner.mask[i] = 0;
        lswz->expr.u.swizzle.indices[i] = (signed char)i;
    }
    for (unsigned i = a; i < a + b && i < 4; ++i) {
        comb->expr.u.combiner.mask[i] = 1;
        // Subtracting a makes the right operand's own component 0 land at result position a.
        rswz->expr.u.swizzle.indices[i] = (signed char)(i - a);
    }
    return comb;
}

// Finds the variable underneath an access by following child 0, so that for a[i].xy the walk goes
// from swizzle to index to the reference of a. The kind of the starting node is not tested, only
// that of the nodes below it.
symbol *_essl_symbol_for_node(const node *n)
{
    const node *cur = n;
    while (cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE && cur->hdr.n_children >= 1) {
        cur = cur->hdr.children[0];
        if (cur == nullptr) return nullptr;
        unsigned k = cur->hdr.kind;
        bool ok = k == EXPR_KIND_VARIABLE_REFERENCE ||
                  (k == EXPR_KIND_UNARY &&
                   (cur->expr.operation == EXPR_OP_SWIZZLE || cur->expr.operation == EXPR_OP_MEMBER)) ||
                  (k == EXPR_KIND_BINARY && cur->expr.operation == EXPR_OP_INDEX) || k == EXPR_KIND_ASSIGN;
        // Any other operation yields a new value rather than part of a variable, so there is no
        // symbol to report.
        if (!ok) return nullptr;
    }
    if (cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) return nullptr;
    assert(cur->expr.u.sym != nullptr);
    return cur->expr.u.sym;
}

// A struct constructor is constant if all its children are, checked recursively; one without
// children passes. A null child makes the answer false.
essl_bool _essl_node_is_constant(const node *n)
{
    assert(n != nullptr);
    if (n->hdr.kind == EXPR_KIND_CONSTANT) return ESSL_TRUE;
    if (n->hdr.kind != EXPR_KIND_STRUCT_CONSTRUCTOR) return ESSL_FALSE;
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        const node *child = n->hdr.children[i];
        if (child == nullptr || !_essl_node_is_constant(child)) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

// The test is a range over the operator numbers 86 to 116, which includes the shadow and external
// lookups, so a new texture function has to be numbered within it.
essl_bool _essl_node_is_texture_operation(const node *n)
{
    return (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation >= EXPR_OP_FUN_TEXTURE1D &&
            n->expr.operation <= EXPR_OP_FUN_TEXTURECUBEGRAD_EXT)
               ? ESSL_TRUE
               : ESSL_FALSE;
}

essl_bool _essl_is_node_comparison(const node *n)
{
    // The kind is tested before the operation is read, because statements and declarations do not
    // use that field.
    return ((n->hdr.kind == EXPR_KIND_BINARY || n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL) &&
            is_comparison_op(n->expr.operation))
               ? ESSL_TRUE
               : ESSL_FALSE;
}

essl_bool _essl_is_node_all_value(const target_descriptor *desc, const node *n, float value)
{
    if (n->hdr.kind != EXPR_KIND_CONSTANT) return ESSL_FALSE;
    assert(n->hdr.type != nullptr);
    unsigned size = _essl_get_type_size(n->hdr.type);
    const scalar_type *values = n->expr.u.value;
    for (unsigned i = 0; i < size; ++i) {
        // The values go through the target's conversion because the meaning of scalar_type is the
        // target's own. With float comparison -0.0 matches 0.0, and a NaN matches nothing.
        if (!(desc->scalar_to_float(values[i]) == value)) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

essl_bool _essl_is_optimized_sampler_symbol(const symbol *sym) { return _essl_is_sampler_type(sym->type); }

}  // namespace essl
