// Address allocation: symbols sorted by shape and packed into rows of four components.
#include "backend/address_allocator.h"

#include <climits>
#include <cstdint>

#include "common/essl_list.h"
#include "common/essl_str.h"
#include "common/essl_vector.h"
#include "common/work_counters.h"

namespace essl {

namespace {

// Bytes of n entries of `each` bytes. A product that does not fit size_t (a
// 32-bit size_t) asks for more than the pool can give, so the allocation fails
// as out of memory instead of returning a short array.
size_t array_bytes(unsigned n, size_t each) { return n > SIZE_MAX / each ? SIZE_MAX : n * each; }

// Rows of a set start empty (pool memory is zeroed).
memerr init_row_set(row_set *rs, mempool *pool, unsigned n_rows, essl_bool track_symbols, essl_bool is_space)
{
    rs->pool = pool;
    rs->n_rows = n_rows;
    rs->n_used_rows = 0;
    rs->n_allocated_rows = n_rows < 4 ? 4 : n_rows;
    rs->rows = static_cast<unsigned *>(_essl_mempool_alloc(pool, array_bytes(rs->n_allocated_rows, sizeof(unsigned))));
    ESSL_CHECK(rs->rows);
    rs->row_symbols = nullptr;
    if (track_symbols) {
        rs->row_symbols = static_cast<row_symbol_set *>(
            _essl_mempool_alloc(pool, array_bytes(rs->n_allocated_rows, sizeof(row_symbol_set))));
        ESSL_CHECK(rs->row_symbols);
    }
    rs->column_taken_until = nullptr;
    for (unsigned &n : rs->n_free_in_column) n = n_rows;
    if (is_space) {
        rs->column_taken_until = static_cast<unsigned *>(
            _essl_mempool_alloc(pool, array_bytes(rs->n_allocated_rows, 4 * sizeof(unsigned))));
        ESSL_CHECK(rs->column_taken_until);
    }
    return MEM_OK;
}

memerr grow_row_set(row_set *rs, unsigned n)
{
    if (n > rs->n_allocated_rows) {
        unsigned cap = rs->n_allocated_rows * 2 > n ? rs->n_allocated_rows * 2 : n;
        unsigned *rows = static_cast<unsigned *>(_essl_mempool_alloc(rs->pool, array_bytes(cap, sizeof(unsigned))));
        ESSL_CHECK(rows);
        for (unsigned i = 0; i < rs->n_rows; ++i) rows[i] = rs->rows[i];
        rs->rows = rows;
        if (rs->row_symbols != nullptr) {
            row_symbol_set *syms =
                static_cast<row_symbol_set *>(_essl_mempool_alloc(rs->pool, array_bytes(cap, sizeof(row_symbol_set))));
            ESSL_CHECK(syms);
            for (unsigned i = 0; i < rs->n_rows; ++i) syms[i] = rs->row_symbols[i];
            rs->row_symbols = syms;
        }
        if (rs->column_taken_until != nullptr) {
            unsigned *until =
                static_cast<unsigned *>(_essl_mempool_alloc(rs->pool, array_bytes(cap, 4 * sizeof(unsigned))));
            ESSL_CHECK(until);
            for (unsigned i = 0; i < 4 * rs->n_rows; ++i) until[i] = rs->column_taken_until[i];
            rs->column_taken_until = until;
        }
        rs->n_allocated_rows = cap;
    }
    if (n > rs->n_rows) {
        for (unsigned &f : rs->n_free_in_column) f += n - rs->n_rows;
        rs->n_rows = n;
    }
    return MEM_OK;
}

// The first row from `row` on with column `col` free; n_rows when none is
// (`row` itself when it is past the rows).
// Follows and then shortens the recorded runs of rows with the column taken.
unsigned next_row_with_column_free(const row_set *rs, unsigned col, unsigned row)
{
    unsigned *const until = rs->column_taken_until;
    unsigned r = row;
    while (r < rs->n_rows) {
        const unsigned next = until[4 * r + col];
        if (next > r) {
            r = next;
        } else if (rs->rows[r] >> col & 1u) {
            until[4 * r + col] = r + 1;
            r += 1;
        } else {
            break;
        }
    }
    for (unsigned x = row; x < r;) {
        const unsigned next = until[4 * x + col];
        until[4 * x + col] = r;
        x = next;
    }
    return r;
}

// The first row of a pattern with a component, and that component's column;
// false for an empty pattern.
bool first_component(const row_set *pattern, unsigned *row, unsigned *col)
{
    for (unsigned i = 0; i < pattern->n_used_rows; ++i) {
        const unsigned bits = pattern->rows[i];
        if (bits == 0) continue;
        unsigned c = 0;
        while ((bits >> c & 1u) == 0) ++c;
        *row = i;
        *col = c;
        return true;
    }
    return false;
}

void clear_row_set(row_set *rs)
{
    for (unsigned i = 0; i < rs->n_allocated_rows; ++i) rs->rows[i] = 0;
    rs->n_rows = 0;
    rs->n_used_rows = 0;
}

memerr mark_components(row_set *pattern, unsigned o, unsigned n)
{
    while (n > 0) {
        unsigned row = o / 4, col = o % 4;
        unsigned k = 4 - col < n ? 4 - col : n;
        ESSL_CHECK(grow_row_set(pattern, row + 1));
        pattern->rows[row] |= ((1u << k) - 1u) << col;
        if (row + 1 > pattern->n_used_rows) pattern->n_used_rows = row + 1;
        o += k;
        n -= k;
    }
    return MEM_OK;
}

// ORs `image` (an image at offset 0) into the pattern at offset o.
memerr stamp_image(row_set *pattern, const row_set *image, unsigned o)
{
    for (unsigned r = 0; r < image->n_used_rows; ++r) {
        const unsigned bits = image->rows[r];
        if (bits == 0) continue;
        const unsigned pos = o + 4 * r, row = pos / 4, col = pos % 4;
        const unsigned lo = (bits << col) & 0xFu, hi = col == 0 ? 0u : bits >> (4 - col);
        const unsigned last = hi != 0 ? row + 1 : row;
        ESSL_CHECK(grow_row_set(pattern, last + 1));
        pattern->rows[row] |= lo;
        if (hi != 0) pattern->rows[row + 1] |= hi;
        if (last + 1 > pattern->n_used_rows) pattern->n_used_rows = last + 1;
    }
    return MEM_OK;
}

// A run of full rows cut from a pattern or the space: the row it ends before
// and a count of removed rows (a vector of them is a list of cut runs).
struct cut_run {
    unsigned row;
    unsigned long long removed;
};

const cut_run &run_at(const vector *runs, size_t i) { return *static_cast<cut_run *>(_essl_vector_get_entry(runs, i)); }

memerr push_run(vector *runs, unsigned row, unsigned long long removed)
{
    cut_run *r = static_cast<cut_run *>(_essl_vector_append_entry_space(runs));
    ESSL_CHECK(r);
    r->row = row;
    r->removed = removed;
    return MEM_OK;
}

// A set that surely overruns its limit is laid out with every long run of
// full rows in a pattern cut short (see allocate_list): full rows take nothing
// else, so the places found and the end reported stay those of the full
// layout while the rows held in memory stay few.
struct shrink_context {
    const row_set *space;  // the space the pattern is about to be placed in
    unsigned e_max;        // longest run of empty rows inside any pattern of the list
    unsigned cap;          // rows a run is cut to; 0 until first needed
    // The cut runs of the pattern being built: the pattern row after which
    // rows were removed, and how many.
    vector runs;
    unsigned long long removed;  // rows removed from the pattern so far
    mempool *pool;
};

// Rows a run of full rows is cut to: longer than any empty run inside a pattern
// of the list or below the space's last used row, so no pattern can straddle a
// cut run and a cut pattern goes where the whole one would, and longer than the
// space's empty rows on top, so the space grows as the whole pattern makes it.
unsigned shrink_cap(shrink_context *sc)
{
    if (sc->cap != 0) return sc->cap;
    const row_set *space = sc->space;
    unsigned longest = 0, run = 0;
    for (unsigned i = 0; i < space->n_used_rows; ++i) {
        run = space->rows[i] == 0 ? run + 1 : 0;
        if (run > longest) longest = run;
    }
    unsigned cap = space->n_rows - space->n_used_rows + 1;
    if (longest + 1 > cap) cap = longest + 1;
    if (sc->e_max + 2 > cap) cap = sc->e_max + 2;
    sc->cap = cap;
    return cap;
}

// The length of a type's image when it is one contiguous run of components from
// its start; 0 when it is not.
unsigned long long contiguous_length(target_descriptor *desc, const type_specifier *t, address_space_kind as)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: {
        unsigned long long e = contiguous_length(desc, t->child_type, as);
        if (e == 0 || e != desc->get_array_stride(desc, t->child_type, as)) return 0;
        return e * (unsigned long long)t->u.array_size;
    }
    case TYPE_MATRIX_OF: {
        unsigned long long e = desc->get_type_size(desc, t->child_type, as);
        if (e == 0 || e != desc->get_array_stride(desc, t->child_type, as)) return 0;
        return e * t->u.matrix_n_columns;
    }
    case TYPE_STRUCT: {
        unsigned long long n = 0;
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
            unsigned long long e = contiguous_length(desc, m->type, as);
            if (e == 0 || (unsigned long long)desc->get_type_member_offset(desc, m, as) != n) return 0;
            n += e;
        }
        return n;
    }
    default: return desc->get_type_size(desc, t, as);
    }
}

memerr note_run(shrink_context *sc, unsigned row, unsigned long long removed)
{
    ESSL_CHECK(push_run(&sc->runs, row, removed));
    sc->removed += removed;
    return MEM_OK;
}

// Marks n contiguous components from o with the full rows among them cut to
// the shrink cap.
memerr mark_run_shrunk(row_set *pattern, shrink_context *sc, unsigned o, unsigned long long n)
{
    unsigned head = o % 4 == 0 ? 0u : 4 - o % 4;
    if (head > n) head = (unsigned)n;
    if (head != 0) ESSL_CHECK(mark_components(pattern, o, head));
    o += head;
    n -= head;
    unsigned long long full = n / 4;
    const unsigned cap = shrink_cap(sc);
    if (full > cap) {
        ESSL_CHECK(mark_components(pattern, o, 4 * cap));
        o += 4 * cap;
        ESSL_CHECK(note_run(sc, o / 4, full - cap));
        n -= 4 * full;
    }
    if (n != 0) ESSL_CHECK(mark_components(pattern, o, (unsigned)n));
    return MEM_OK;
}

// The image of t at offset o. With a shrink context, o and the offsets of the
// parts are in the cut pattern: every part lies past the rows removed before it.
memerr type_image(target_descriptor *desc, row_set *pattern, const type_specifier *t, unsigned o,
                  address_space_kind as, shrink_context *sc)
{
    unsigned long long base = 0;
    if (sc != nullptr) {
        unsigned long long n = contiguous_length(desc, t, as);
        if (n / 4 > 3 && n / 4 > shrink_cap(sc) + 1) return mark_run_shrunk(pattern, sc, o, n);
        base = sc->removed;
    }
    // Components removed from this type's image before its current part.
    auto cut = [&]() { return sc == nullptr ? 0u : (unsigned)(4 * (sc->removed - base)); };
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: {
        unsigned stride = desc->get_array_stride(desc, t->child_type, as);
        if (t->child_type->basic_type == TYPE_STRUCT && t->u.array_size > 1) {
            // Every element has the same image: build it once and copy it, so
            // the cost follows the array's size and not its size times the
            // struct's member count.
            row_set element;
            ESSL_CHECK(init_row_set(&element, pattern->pool, 0, ESSL_FALSE, ESSL_FALSE));
            // Runs of the element are cut only where every copy starts a row,
            // so that they stay runs of full rows in the pattern.
            shrink_context *element_sc = sc != nullptr && o % 4 == 0 && stride % 4 == 0 ? sc : nullptr;
            const size_t first_run = sc != nullptr ? _essl_vector_size(&sc->runs) : 0;
            ESSL_CHECK(type_image(desc, &element, t->child_type, 0, as, element_sc));
            // The element's runs, noted again below for each copy.
            vector element_runs = {};
            if (element_sc != nullptr && _essl_vector_size(&sc->runs) > first_run) {
                ESSL_CHECK(_essl_vector_init(&element_runs, sc->pool, sizeof(cut_run), nullptr));
                for (size_t k = first_run; k < _essl_vector_size(&sc->runs); ++k) {
                    ESSL_CHECK(push_run(&element_runs, run_at(&sc->runs, k).row, run_at(&sc->runs, k).removed));
                }
                ESSL_CHECK(_essl_vector_resize(&sc->runs, first_run));
                sc->removed = base;
            }
            for (int i = 0; i < t->u.array_size; ++i) {
                const unsigned at = o + (unsigned)i * stride - cut();
                ESSL_CHECK(stamp_image(pattern, &element, at));
                for (size_t k = 0; k < _essl_vector_size(&element_runs); ++k) {
                    const cut_run &e = run_at(&element_runs, k);
                    ESSL_CHECK(note_run(sc, at / 4 + e.row, e.removed));
                }
            }
            return MEM_OK;
        }
        for (int i = 0; i < t->u.array_size; ++i) {
            ESSL_CHECK(type_image(desc, pattern, t->child_type, o + (unsigned)i * stride - cut(), as, sc));
        }
        return MEM_OK;
    }
    case TYPE_MATRIX_OF: {
        const type_specifier *col = t->child_type;
        unsigned stride = desc->get_array_stride(desc, col, as);
        for (unsigned i = 0; i < t->u.matrix_n_columns; ++i) {
            ESSL_CHECK(type_image(desc, pattern, col, o + i * stride - cut(), as, sc));
        }
        return MEM_OK;
    }
    case TYPE_STRUCT:
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
            int off = desc->get_type_member_offset(desc, m, as);
            assert(off >= 0);
            ESSL_CHECK(type_image(desc, pattern, m->type, o + (unsigned)off - cut(), as, sc));
        }
        return MEM_OK;
    default: return mark_components(pattern, o, desc->get_type_size(desc, t, as));
    }
}

// The pattern's height is n_used_rows; its width the widest row's column count.
unsigned pattern_width(const row_set *pattern)
{
    unsigned w = 0;
    for (unsigned i = 0; i < pattern->n_used_rows; ++i) {
        unsigned r = pattern->rows[i], cols = 0;
        while (r != 0) {
            ++cols;
            r >>= 1;
        }
        if (cols > w) w = cols;
    }
    return w;
}

memerr build_pattern(target_descriptor *desc, row_set *pattern, symbol *sym, shrink_context *sc = nullptr)
{
    clear_row_set(pattern);
    if (sc != nullptr) {
        sc->cap = 0;
        ESSL_CHECK(_essl_vector_resize(&sc->runs, 0));
        sc->removed = 0;
    }
    return type_image(desc, pattern, sym->type, 0, (address_space_kind)sym->address_space, sc);
}

// Row i of the pattern moved right by k columns; components pushed past
// column 3 carry into the next row, so row h (one past the pattern) can be
// non-empty.
unsigned shifted_row(const row_set *small, unsigned i, unsigned k)
{
    unsigned s = i < small->n_used_rows ? (small->rows[i] << k) & 0xFu : 0u;
    if (i > 0) s |= small->rows[i - 1] >> (4 - k);
    return s;
}

// Rows the pattern spans when moved right by k columns.
unsigned shifted_height(const row_set *small, unsigned k)
{
    unsigned h = small->n_used_rows;
    return h > 0 && (small->rows[h - 1] >> (4 - k)) != 0 ? h + 1 : h;
}

essl_bool fits(const row_set *big, const row_set *small, unsigned row_offset, unsigned column_offset, symbol *sym,
               interference_graph_context *interference)
{
    ESSL_COUNT_WORK(thread_work.address_places_tried);
    unsigned h = shifted_height(small, column_offset);
    assert(row_offset + h <= big->n_rows);
    assert(column_offset < 4);
    for (unsigned i = 0; i < h; ++i) {
        unsigned r = row_offset + i;
        if (shifted_row(small, i, column_offset) & big->rows[r]) return ESSL_FALSE;
        if (interference != nullptr && big->row_symbols != nullptr) {
            for (unsigned j = 0; j < 4 && big->row_symbols[r].symbols[j] != nullptr; ++j) {
                if (_essl_interference_graph_has_edge(interference, big->row_symbols[r].symbols[j], sym)) {
                    return ESSL_FALSE;
                }
            }
        }
    }
    return ESSL_TRUE;
}

void place(row_set *big, const row_set *small, unsigned row_offset, unsigned column_offset, symbol *sym)
{
    unsigned h = shifted_height(small, column_offset);
    for (unsigned i = 0; i < h; ++i) {
        unsigned s = shifted_row(small, i, column_offset);
        assert((s & big->rows[i + row_offset]) == 0);
        big->rows[i + row_offset] |= s;
        for (unsigned c = 0; c < 4; ++c) big->n_free_in_column[c] -= s >> c & 1u;
        if (big->row_symbols != nullptr) {
            unsigned j = 0;
            while (j < 4 && big->row_symbols[i + row_offset].symbols[j] != nullptr) ++j;
            assert(j < 4);
            if (j < 4) big->row_symbols[i + row_offset].symbols[j] = sym;
        }
    }
    if (row_offset + h > big->n_used_rows) big->n_used_rows = row_offset + h;
}

// The next row from `r` at which the pattern's first component (in its row
// `first_row`, landing in column `first_col`) finds a free cell: the rows
// skipped cannot take the pattern.
unsigned next_candidate_row(const row_set *space, bool has_first, unsigned first_row, unsigned first_col,
                            unsigned r)
{
    if (!has_first) return r;
    return next_row_with_column_free(space, first_col, r + first_row) - first_row;
}

// Finds a place for the pattern; false when none.
essl_bool find_place(const row_set *space, const row_set *pattern, unsigned alignment, symbol *sym,
                     interference_graph_context *interference, unsigned *row_out, unsigned *col_out)
{
    unsigned h = pattern->n_used_rows, w = pattern_width(pattern);
    if (space->n_rows < h) return ESSL_FALSE;
    unsigned first_row = 0, first_col = 0;
    const bool has_first = first_component(pattern, &first_row, &first_col);
    if (w == 1 && alignment < 2) {
        // A one-column pattern moved right by c has its components in column c.
        essl_bool found = ESSL_FALSE;
        unsigned best_free = 0;
        for (unsigned c = 0; c < 4; ++c) {
            for (unsigned r = next_candidate_row(space, has_first, first_row, c, 0); r + h < space->n_rows;
                 r = next_candidate_row(space, has_first, first_row, c, r + 1)) {
                if (!fits(space, pattern, r, c, sym, interference)) continue;
                unsigned nfree = space->n_free_in_column[c];
                if (!found || nfree < best_free) {
                    found = ESSL_TRUE;
                    best_free = nfree;
                    *row_out = r;
                    *col_out = c;
                }
                break;
            }
        }
        return found;
    }
    for (unsigned r = next_candidate_row(space, has_first, first_row, first_col, 0); r + h <= space->n_rows;
         r = next_candidate_row(space, has_first, first_row, first_col, r + 1)) {
        if (fits(space, pattern, r, 0, sym, interference)) {
            *row_out = r;
            *col_out = 0;
            return ESSL_TRUE;
        }
    }
    unsigned h2 = shifted_height(pattern, 2);
    if (alignment == 2 && space->n_rows >= h2) {
        for (unsigned r = space->n_rows - h2 + 1; r-- > 0;) {
            if (fits(space, pattern, r, 2, sym, interference)) {
                *row_out = r;
                *col_out = 2;
                return ESSL_TRUE;
            }
        }
    }
    return ESSL_FALSE;
}

unsigned capacity_rows(int start, int max_end)
{
    if (max_end == -1 || max_end <= start) return 0;
    return (unsigned)(((long long)max_end - start + 3) / 4);
}

int type_score(const type_specifier *t)
{
    switch (t->basic_type) {
    case TYPE_STRUCT: return 0;
    case TYPE_ARRAY_OF: return type_score(t->child_type);
    case TYPE_MATRIX_OF:
        switch (t->u.matrix_n_columns) {
        case 4: return -1;
        case 2: return -2;
        default: return -4;
        }
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_BOOL:
        switch (t->u.basic.vec_size) {
        case 4: return -3;
        case 3: return -5;
        case 2: return -6;
        default: return -7;
        }
    case TYPE_SAMPLER_2D:
    case TYPE_SAMPLER_3D:
    case TYPE_SAMPLER_CUBE:
    case TYPE_SAMPLER_2D_SHADOW:
    case TYPE_SAMPLER_EXTERNAL: return -7;
    default: assert(0 && "type without an allocation score"); return -7;
    }
}

int compare_symbols(generic_list *ga, generic_list *gb)
{
    symbol *a = reinterpret_cast<symbol *>(ga);
    symbol *b = reinterpret_cast<symbol *>(gb);
    int c = _essl_string_cmp(a->qualifier.group, b->qualifier.group);
    if (c != 0) return c;
    int sa = type_score(a->type), sb = type_score(b->type);
    if (sa != sb) return sa > sb ? -1 : 1;
    int aa = a->type->basic_type == TYPE_ARRAY_OF ? a->type->u.array_size : 0;
    int ab = b->type->basic_type == TYPE_ARRAY_OF ? b->type->u.array_size : 0;
    if (aa != ab) return aa > ab ? -1 : 1;
    unsigned za = _essl_get_type_size(a->type), zb = _essl_get_type_size(b->type);
    if (za != zb) return za > zb ? -1 : 1;
    return _essl_string_cmp(a->name, b->name);
}

symbol *sorted_list(ptrset *symbols)
{
    symbol *list = nullptr;
    symbol **tail = &list;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, symbols);
    for (symbol *s; (s = static_cast<symbol *>(_essl_ptrset_next(&it))) != nullptr;) {
        s->next = nullptr;
        *tail = s;
        tail = &s->next;
    }
    return reinterpret_cast<symbol *>(_essl_list_sort(reinterpret_cast<generic_list *>(list), compare_symbols));
}

// One past the last component of t's image at offset 0.
unsigned long long image_extent(target_descriptor *desc, const type_specifier *t, address_space_kind as)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
        return (unsigned long long)(t->u.array_size - 1) * desc->get_array_stride(desc, t->child_type, as) +
               image_extent(desc, t->child_type, as);
    case TYPE_MATRIX_OF:
        return (unsigned long long)(t->u.matrix_n_columns - 1) * desc->get_array_stride(desc, t->child_type, as) +
               desc->get_type_size(desc, t->child_type, as);
    case TYPE_STRUCT: {
        unsigned long long end = 0;
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
            unsigned long long e = (unsigned long long)desc->get_type_member_offset(desc, m, as) +
                                   image_extent(desc, m->type, as);
            if (e > end) end = e;
        }
        return end;
    }
    default: return desc->get_type_size(desc, t, as);
    }
}

// Whether a symbol of the list is taller than the rows below the limit: the
// set then surely ends past the limit.
bool overruns_limit(target_descriptor *desc, int start, int max_end, const symbol *list)
{
    const unsigned long long capacity = capacity_rows(start, max_end);
    for (const symbol *sym = list; sym != nullptr; sym = sym->next) {
        if ((image_extent(desc, sym->type, (address_space_kind)sym->address_space) + 3) / 4 > capacity) return true;
    }
    return false;
}

// Rows removed before shrunk row `row` of the space, from the runs of full rows
// cut from the patterns placed (the whole count for a row past them all): per
// run the space row it ends before and the rows removed up to and including it.
unsigned long long removed_below(const vector *cuts, unsigned row)
{
    size_t lo = 0, hi = _essl_vector_size(cuts);
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (run_at(cuts, mid).row <= row) lo = mid + 1;
        else hi = mid;
    }
    return lo == 0 ? 0 : run_at(cuts, lo - 1).removed;
}

memerr add_cut(vector *cuts, unsigned row, unsigned long long removed)
{
    const size_t n = _essl_vector_size(cuts);
    return push_run(cuts, row, (n == 0 ? 0 : run_at(cuts, n - 1).removed) + removed);
}

// The longest run of empty rows inside any pattern of the list, the runs of
// full rows cut short (which leaves the empty runs as they are).
memerr longest_empty_run(target_descriptor *desc, row_set *pattern, shrink_context *sc, symbol *list)
{
    unsigned longest = 0;
    sc->e_max = 0;
    for (symbol *sym = list; sym != nullptr; sym = sym->next) {
        ESSL_CHECK(build_pattern(desc, pattern, sym, sc));
        unsigned run = 0;
        for (unsigned i = 0; i < pattern->n_used_rows; ++i) {
            run = pattern->rows[i] == 0 ? run + 1 : 0;
            if (run > longest) longest = run;
        }
    }
    sc->e_max = longest;
    return MEM_OK;
}

// An address past the largest int: the whole layout would need more rows
// than memory holds, so it fails as out of memory.
memerr too_far(mempool *pool)
{
    _essl_mempool_get_tracker(pool)->out_of_memory_encountered = ESSL_TRUE;
    return MEM_ERROR;
}

// Packs an ordered list. With `shrink`, runs of full rows longer than the
// shrink cap are cut from the patterns (not from those aligned to 2, which may
// go to column 2) and the space keeps them as cut runs: nothing else can use a
// full row and no pattern can straddle a cut run, so every search meets the
// places it would meet in the whole layout, in the same order, and grows the
// space as it would. Addresses and the end count the removed rows back in.
memerr allocate_list(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                     symbol *symbols, int *actual_end_address, interference_graph_context *interference,
                     essl_bool shrink)
{
    assert((start_address & 3) == 0);
    row_set space, pattern;
    ESSL_CHECK(init_row_set(&space, pool, capacity_rows(start_address, max_end_address), interference != nullptr,
                            ESSL_TRUE));
    ESSL_CHECK(init_row_set(&pattern, pool, 0, ESSL_FALSE, ESSL_FALSE));
    shrink_context sc = {};
    sc.pool = pool;
    sc.space = &space;
    // The cut runs of the space, each with the rows removed up to and including it.
    vector cuts = {};
    if (shrink) {
        ESSL_CHECK(_essl_vector_init(&sc.runs, pool, sizeof(cut_run), nullptr));
        ESSL_CHECK(_essl_vector_init(&cuts, pool, sizeof(cut_run), nullptr));
        ESSL_CHECK(longest_empty_run(desc, &pattern, &sc, symbols));
    }
    long long start = start_address;
    string group = {"", 0};
    for (symbol *sym = symbols; sym != nullptr; sym = sym->next) {
        if (_essl_string_cmp(sym->qualifier.group, group) != 0) {
            start += 4 * ((long long)space.n_used_rows + (long long)removed_below(&cuts, space.n_used_rows));
            if (start > INT_MAX) return too_far(pool);
            ESSL_CHECK(init_row_set(&space, pool, capacity_rows((int)start, max_end_address),
                                    interference != nullptr, ESSL_TRUE));
            ESSL_CHECK(_essl_vector_resize(&cuts, 0));
            group = sym->qualifier.group;
        }
        unsigned alignment = desc->get_type_alignment(desc, sym->type, (address_space_kind)sym->address_space);
        ESSL_CHECK(build_pattern(desc, &pattern, sym, shrink && alignment != 2 ? &sc : nullptr));
        // The space is grown to the pattern's height in the whole layout.
        const unsigned long long all_removed = removed_below(&cuts, space.n_rows);
        const unsigned grow_to =
            pattern.n_used_rows > all_removed ? pattern.n_used_rows - (unsigned)all_removed : 0u;
        ESSL_CHECK(grow_row_set(&space, grow_to));
        unsigned r = 0, c = 0;
        while (!find_place(&space, &pattern, alignment, sym, interference, &r, &c)) {
            ESSL_CHECK(grow_row_set(&space, space.n_rows + 1));
        }
        place(&space, &pattern, r, c, sym);
        const long long address = start + 4 * ((long long)r + (long long)removed_below(&cuts, r)) + c;
        if (address > INT_MAX) return too_far(pool);
        sym->address = (int)address;
        if (shrink && alignment != 2) {
            for (size_t k = 0; k < _essl_vector_size(&sc.runs); ++k) {
                const cut_run &run = run_at(&sc.runs, k);
                // A pattern with cut runs lies past every cut run already placed.
                assert(_essl_vector_size(&cuts) == 0 || run_at(&cuts, _essl_vector_size(&cuts) - 1).row < r + run.row);
                ESSL_CHECK(add_cut(&cuts, r + run.row, run.removed));
            }
        }
        assert(alignment == 0 || (sym->address & (alignment - 1)) == 0);
    }
    const long long end =
        start + 4 * ((long long)space.n_used_rows + (long long)removed_below(&cuts, space.n_used_rows));
    if (end > INT_MAX) return too_far(pool);
    if (actual_end_address != nullptr) *actual_end_address = (int)end;
    return MEM_OK;
}

}  // namespace

memerr _essl_allocate_addresses(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                                symbol *symbols, int *actual_end_address, interference_graph_context *interference)
{
    return allocate_list(pool, desc, start_address, max_end_address, symbols, actual_end_address, interference,
                         ESSL_FALSE);
}

memerr _essl_allocate_addresses_for_set(mempool *pool, target_descriptor *desc, int start_address,
                                        int max_end_address, ptrset *symbols, int *actual_end_address,
                                        interference_graph_context *interference)
{
    symbol *list = sorted_list(symbols);
    int end = start_address;
    if (max_end_address != -1 && overruns_limit(desc, start_address, max_end_address, list)) {
        // The set cannot fit: only the layout within the limit counts, and it is
        // made with long runs of full rows cut short.
        ESSL_CHECK(allocate_list(pool, desc, start_address, max_end_address, list, &end, interference, ESSL_TRUE));
    } else {
        ESSL_CHECK(_essl_allocate_addresses(pool, desc, start_address, -1, list, &end, interference));
        if (max_end_address != -1 && end > max_end_address) {
            ESSL_CHECK(
                _essl_allocate_addresses(pool, desc, start_address, max_end_address, list, &end, interference));
        }
    }
    if (actual_end_address != nullptr) *actual_end_address = end;
    return MEM_OK;
}

memerr _essl_allocate_addresses_for_optimized_samplers(mempool *pool, target_descriptor *desc, int start_address,
                                                       ptrset *symbols, int *actual_end_address)
{
    symbol *list = sorted_list(symbols);
    row_set pattern;
    ESSL_CHECK(init_row_set(&pattern, pool, 0, ESSL_FALSE, ESSL_FALSE));
    int e = start_address, prev = 0;
    for (symbol *sym = list; sym != nullptr; sym = sym->next) {
        ESSL_CHECK(build_pattern(desc, &pattern, sym));
        sym->address = e + prev;
        prev = pattern.n_used_rows == 0 ? 0 : 4 * ((int)pattern.n_used_rows - 1) + (int)pattern_width(&pattern);
        e = sym->address;
    }
    if (actual_end_address != nullptr) *actual_end_address = e + prev;
    return MEM_OK;
}

}  // namespace essl
