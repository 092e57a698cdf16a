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

// Words of the bits of n rows per column, and words of the bits of those words.
unsigned taken_words(unsigned n) { return n / 64 + 1; }
unsigned full_words(unsigned n) { return taken_words(n) / 64 + 1; }

// Rows of a set start empty (pool memory is zeroed).
memerr init_row_set(row_set *rs, mempool *pool, unsigned n_rows, essl_bool track_symbols, essl_bool is_space)
{
    rs->pool = pool;
    rs->n_rows = n_rows;
    rs->n_used_rows = 0;
    rs->n_allocated_rows = n_rows < 4 ? 4 : n_rows;
    rs->rows = static_cast<unsigned char *>(_essl_mempool_alloc(pool, array_bytes(rs->n_allocated_rows, 1)));
    ESSL_CHECK(rs->rows);
    rs->row_symbols = nullptr;
    rs->symbol_sets = nullptr;
    rs->n_symbol_sets = 0;
    rs->n_allocated_symbol_sets = 0;
    if (track_symbols) {
        rs->row_symbols = static_cast<unsigned *>(
            _essl_mempool_alloc(pool, array_bytes(rs->n_allocated_rows, sizeof(unsigned))));
        ESSL_CHECK(rs->row_symbols);
        rs->n_allocated_symbol_sets = 16;
        rs->symbol_sets = static_cast<row_symbol_set *>(
            _essl_mempool_alloc(pool, array_bytes(rs->n_allocated_symbol_sets, sizeof(row_symbol_set))));
        ESSL_CHECK(rs->symbol_sets);
        rs->n_symbol_sets = 1;  // the empty set
    }
    rs->column_taken = nullptr;
    rs->column_full = nullptr;
    for (unsigned &n : rs->n_free_in_column) n = n_rows;
    if (is_space) {
        rs->column_taken = static_cast<uint64_t *>(
            _essl_mempool_alloc(pool, array_bytes(taken_words(rs->n_allocated_rows), 4 * sizeof(uint64_t))));
        ESSL_CHECK(rs->column_taken);
        rs->column_full = static_cast<uint64_t *>(
            _essl_mempool_alloc(pool, array_bytes(full_words(rs->n_allocated_rows), 4 * sizeof(uint64_t))));
        ESSL_CHECK(rs->column_full);
    }
    return MEM_OK;
}

memerr grow_row_set(row_set *rs, unsigned n)
{
    if (n > rs->n_allocated_rows) {
        unsigned cap = rs->n_allocated_rows * 2 > n ? rs->n_allocated_rows * 2 : n;
        unsigned char *rows = static_cast<unsigned char *>(_essl_mempool_alloc(rs->pool, array_bytes(cap, 1)));
        ESSL_CHECK(rows);
        for (unsigned i = 0; i < rs->n_rows; ++i) rows[i] = rs->rows[i];
        rs->rows = rows;
        if (rs->row_symbols != nullptr) {
            unsigned *syms = static_cast<unsigned *>(_essl_mempool_alloc(rs->pool, array_bytes(cap, sizeof(unsigned))));
            ESSL_CHECK(syms);
            for (unsigned i = 0; i < rs->n_rows; ++i) syms[i] = rs->row_symbols[i];
            rs->row_symbols = syms;
        }
        if (rs->column_taken != nullptr) {
            uint64_t *taken = static_cast<uint64_t *>(
                _essl_mempool_alloc(rs->pool, array_bytes(taken_words(cap), 4 * sizeof(uint64_t))));
            ESSL_CHECK(taken);
            for (unsigned i = 0; i < 4 * taken_words(rs->n_allocated_rows); ++i) taken[i] = rs->column_taken[i];
            rs->column_taken = taken;
            uint64_t *full = static_cast<uint64_t *>(
                _essl_mempool_alloc(rs->pool, array_bytes(full_words(cap), 4 * sizeof(uint64_t))));
            ESSL_CHECK(full);
            for (unsigned i = 0; i < 4 * full_words(rs->n_allocated_rows); ++i) full[i] = rs->column_full[i];
            rs->column_full = full;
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
unsigned next_row_with_column_free(const row_set *rs, unsigned col, unsigned row)
{
    if (row >= rs->n_rows) return row;
    const unsigned n_words = (rs->n_rows + 63) / 64;
    unsigned w = row / 64;
    uint64_t free_bits = ~rs->column_taken[4 * w + col] & (~0ull << (row % 64));
    while (free_bits == 0) {
        // The next word with a row free, over the words with all rows taken.
        ++w;
        for (;;) {
            if (w >= n_words) return rs->n_rows;
            const uint64_t open = ~rs->column_full[4 * (w / 64) + col] & (~0ull << (w % 64));
            if (open != 0) {
                w = w / 64 * 64 + (unsigned)__builtin_ctzll(open);
                break;
            }
            w = (w / 64 + 1) * 64;
        }
        if (w >= n_words) return rs->n_rows;
        free_bits = ~rs->column_taken[4 * w + col];
    }
    const unsigned r = w * 64 + (unsigned)__builtin_ctzll(free_bits);
    return r < rs->n_rows ? r : rs->n_rows;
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

// Only rows below n_used_rows are ever taken, so only they are cleared: a
// pattern made once for a tall symbol is not cleared in full for every later one.
void clear_row_set(row_set *rs)
{
    for (unsigned i = 0; i < rs->n_used_rows; ++i) {
        ESSL_COUNT_WORK(thread_work.address_rows_cleared);
        rs->rows[i] = 0;
    }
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
            const row_symbol_set &placed = big->symbol_sets[big->row_symbols[r]];
            for (unsigned j = 0; j < 4 && placed.symbols[j] != nullptr; ++j) {
                if (_essl_interference_graph_has_edge(interference, placed.symbols[j], sym)) return ESSL_FALSE;
            }
        }
    }
    return ESSL_TRUE;
}

// The index of the set of symbols `set` with sym added (the set itself when it
// holds four already), made the first time each set is met while placing sym:
// `seen` holds the first few sets met and their results.
memerr add_row_symbol(row_set *big, unsigned set, symbol *sym, unsigned seen[][2], unsigned *n_seen, unsigned *out)
{
    for (unsigned k = 0; k < *n_seen; ++k) {
        if (seen[k][0] == set) {
            *out = seen[k][1];
            return MEM_OK;
        }
    }
    row_symbol_set grown = big->symbol_sets[set];
    unsigned j = 0;
    while (j < 4 && grown.symbols[j] != nullptr) ++j;
    assert(j < 4);
    unsigned result = set;
    if (j < 4) {
        grown.symbols[j] = sym;
        if (big->n_symbol_sets == big->n_allocated_symbol_sets) {
            const unsigned cap = 2 * big->n_allocated_symbol_sets;
            row_symbol_set *sets = static_cast<row_symbol_set *>(
                _essl_mempool_alloc(big->pool, array_bytes(cap, sizeof(row_symbol_set))));
            ESSL_CHECK(sets);
            for (unsigned k = 0; k < big->n_symbol_sets; ++k) sets[k] = big->symbol_sets[k];
            big->symbol_sets = sets;
            big->n_allocated_symbol_sets = cap;
        }
        result = big->n_symbol_sets++;
        big->symbol_sets[result] = grown;
    }
    if (*n_seen < 8) {
        seen[*n_seen][0] = set;
        seen[*n_seen][1] = result;
        ++*n_seen;
    }
    *out = result;
    return MEM_OK;
}

memerr place(row_set *big, const row_set *small, unsigned row_offset, unsigned column_offset, symbol *sym)
{
    unsigned h = shifted_height(small, column_offset);
    unsigned seen[8][2];
    unsigned n_seen = 0;
    for (unsigned i = 0; i < h; ++i) {
        unsigned s = shifted_row(small, i, column_offset);
        assert((s & big->rows[i + row_offset]) == 0);
        big->rows[i + row_offset] |= s;
        for (unsigned c = 0; c < 4; ++c) big->n_free_in_column[c] -= s >> c & 1u;
        if (big->column_taken != nullptr) {
            const unsigned r = i + row_offset, w = r / 64;
            for (unsigned c = 0; c < 4; ++c) {
                if ((s >> c & 1u) == 0) continue;
                uint64_t &word = big->column_taken[4 * w + c];
                word |= 1ull << (r % 64);
                if (word == ~0ull) big->column_full[4 * (w / 64) + c] |= 1ull << (w % 64);
            }
        }
        if (big->row_symbols != nullptr) {
            unsigned &set = big->row_symbols[i + row_offset];
            ESSL_CHECK(add_row_symbol(big, set, sym, seen, &n_seen, &set));
        }
    }
    if (row_offset + h > big->n_used_rows) big->n_used_rows = row_offset + h;
    return MEM_OK;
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
        ESSL_CHECK(place(&space, &pattern, r, c, sym));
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

// Layout by runs of identical rows. A set too tall to hold row by row is laid
// out with the space and every pattern held as runs of rows that take the same
// components (and, in a space with interference, hold the same symbols). A run
// is split only where a symbol is placed over part of it, and every search
// skips the start rows that a run in its way rules out, so each search finds
// the place, and the space grows to the height, that the row-by-row layout
// finds and grows to.

struct row_run {
    unsigned long long start;
    unsigned long long len;
    unsigned mask;
};

// A bound on the runs of any one set of a layout. Patterns whose rows change
// every few rows (an array of structs mixing full and part rows) hold about as
// many runs as rows; a set that needs more runs than the bound is laid out row
// by row instead, so the searches over runs stay short.
struct run_budget {
    size_t max_runs;
    bool exceeded;
};

struct run_set {
    row_run *runs;
    row_symbol_set *syms;  // per run; null when symbols are not tracked
    size_t n, cap;
    unsigned long long n_rows;       // the runs cover rows 0 to n_rows - 1
    unsigned long long n_used_rows;  // one past the last row holding a placed symbol
    unsigned long long n_free_in_column[4];
    mempool *pool;
    run_budget *budget;  // null for no bound
};

memerr init_run_set(run_set *rs, mempool *pool, bool track_symbols, run_budget *budget)
{
    rs->pool = pool;
    rs->budget = budget;
    rs->n = 0;
    rs->cap = 4;
    rs->n_rows = 0;
    rs->n_used_rows = 0;
    for (unsigned long long &f : rs->n_free_in_column) f = 0;
    rs->runs = static_cast<row_run *>(_essl_mempool_alloc(pool, rs->cap * sizeof(row_run)));
    ESSL_CHECK(rs->runs);
    rs->syms = nullptr;
    if (track_symbols) {
        rs->syms = static_cast<row_symbol_set *>(_essl_mempool_alloc(pool, rs->cap * sizeof(row_symbol_set)));
        ESSL_CHECK(rs->syms);
    }
    return MEM_OK;
}

memerr reserve_runs(run_set *rs, size_t n)
{
    if (n <= rs->cap) return MEM_OK;
    if (rs->budget != nullptr && n > rs->budget->max_runs) {
        rs->budget->exceeded = true;
        return MEM_ERROR;
    }
    size_t cap = rs->cap * 2 > n ? rs->cap * 2 : n;
    row_run *runs = static_cast<row_run *>(_essl_mempool_alloc(rs->pool, array_bytes((unsigned)cap, sizeof(row_run))));
    ESSL_CHECK(runs);
    for (size_t i = 0; i < rs->n; ++i) runs[i] = rs->runs[i];
    rs->runs = runs;
    if (rs->syms != nullptr) {
        row_symbol_set *syms = static_cast<row_symbol_set *>(
            _essl_mempool_alloc(rs->pool, array_bytes((unsigned)cap, sizeof(row_symbol_set))));
        ESSL_CHECK(syms);
        for (size_t i = 0; i < rs->n; ++i) syms[i] = rs->syms[i];
        rs->syms = syms;
    }
    rs->cap = cap;
    return MEM_OK;
}

bool same_symbols(const run_set *rs, size_t a, size_t b)
{
    if (rs->syms == nullptr) return true;
    for (unsigned j = 0; j < 4; ++j) {
        if (rs->syms[a].symbols[j] != rs->syms[b].symbols[j]) return false;
    }
    return true;
}

// Adds len empty rows on top.
memerr grow_runs(run_set *rs, unsigned long long n)
{
    if (n <= rs->n_rows) return MEM_OK;
    const unsigned long long len = n - rs->n_rows;
    for (unsigned long long &f : rs->n_free_in_column) f += len;
    const size_t last = rs->n - 1;
    if (rs->n > 0 && rs->runs[last].mask == 0 && (rs->syms == nullptr || rs->syms[last].symbols[0] == nullptr)) {
        rs->runs[last].len += len;
    } else {
        ESSL_CHECK(reserve_runs(rs, rs->n + 1));
        rs->runs[rs->n] = {rs->n_rows, len, 0u};
        if (rs->syms != nullptr) rs->syms[rs->n] = {};
        ++rs->n;
    }
    rs->n_rows = n;
    return MEM_OK;
}

// The run that holds `row` (below n_rows).
size_t run_holding(const run_set *rs, unsigned long long row)
{
    size_t lo = 0, hi = rs->n;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (rs->runs[mid].start <= row) lo = mid;
        else hi = mid;
    }
    return lo;
}

// Makes a run start at `row` (at most n_rows); returns its index (n for n_rows).
memerr split_runs_at(run_set *rs, unsigned long long row, size_t *index)
{
    if (row >= rs->n_rows) {
        *index = rs->n;
        return MEM_OK;
    }
    const size_t i = run_holding(rs, row);
    if (rs->runs[i].start == row) {
        *index = i;
        return MEM_OK;
    }
    ESSL_CHECK(reserve_runs(rs, rs->n + 1));
    for (size_t k = rs->n; k > i + 1; --k) {
        rs->runs[k] = rs->runs[k - 1];
        if (rs->syms != nullptr) rs->syms[k] = rs->syms[k - 1];
    }
    ++rs->n;
    const unsigned long long end = rs->runs[i].start + rs->runs[i].len;
    rs->runs[i].len = row - rs->runs[i].start;
    rs->runs[i + 1] = {row, end - row, rs->runs[i].mask};
    if (rs->syms != nullptr) rs->syms[i + 1] = rs->syms[i];
    *index = i + 1;
    return MEM_OK;
}

// Joins equal neighbours among runs lo to hi (clamped to the set).
void merge_runs(run_set *rs, size_t lo, size_t hi)
{
    if (rs->n == 0) return;
    if (hi >= rs->n) hi = rs->n - 1;
    size_t out = lo;
    for (size_t i = lo + 1; i <= hi; ++i) {
        if (rs->runs[i].mask == rs->runs[out].mask && same_symbols(rs, i, out)) {
            rs->runs[out].len += rs->runs[i].len;
        } else {
            ++out;
            rs->runs[out] = rs->runs[i];
            if (rs->syms != nullptr) rs->syms[out] = rs->syms[i];
        }
    }
    const size_t removed = hi - out;
    if (removed == 0) return;
    for (size_t i = hi + 1; i < rs->n; ++i) {
        rs->runs[i - removed] = rs->runs[i];
        if (rs->syms != nullptr) rs->syms[i - removed] = rs->syms[i];
    }
    rs->n -= removed;
}

// ORs `mask` into rows [row, row + len) and records `sym` in each of them
// (when symbols are tracked and sym is given); rows past the set are added.
memerr or_rows(run_set *rs, unsigned long long row, unsigned long long len, unsigned mask, symbol *sym)
{
    if (len == 0) return MEM_OK;
    ESSL_CHECK(grow_runs(rs, row + len));
    size_t first = 0, last = 0;
    ESSL_CHECK(split_runs_at(rs, row, &first));
    ESSL_CHECK(split_runs_at(rs, row + len, &last));
    for (size_t i = first; i < last; ++i) {
        assert((rs->runs[i].mask & mask) == 0);
        rs->runs[i].mask |= mask;
        for (unsigned c = 0; c < 4; ++c) rs->n_free_in_column[c] -= (mask >> c & 1u) * rs->runs[i].len;
        if (rs->syms != nullptr && sym != nullptr) {
            unsigned j = 0;
            while (j < 4 && rs->syms[i].symbols[j] != nullptr) ++j;
            assert(j < 4);
            if (j < 4) rs->syms[i].symbols[j] = sym;
        }
    }
    merge_runs(rs, first > 0 ? first - 1 : 0, last);
    return MEM_OK;
}

// The image of t at component offset o, ORed into a pattern of runs.
memerr run_image(target_descriptor *desc, run_set *pattern, const type_specifier *t, unsigned long long o,
                 address_space_kind as)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: {
        const unsigned long long stride = desc->get_array_stride(desc, t->child_type, as);
        const unsigned long long count = t->u.array_size > 0 ? (unsigned long long)t->u.array_size : 0;
        if (count > 1 && o % 4 == 0 && stride % 4 == 0 && stride > 0) {
            // Every element starts a row: build the element once and repeat it.
            run_set element;
            ESSL_CHECK(init_run_set(&element, pattern->pool, false, pattern->budget));
            ESSL_CHECK(run_image(desc, &element, t->child_type, 0, as));
            const unsigned long long rows = stride / 4;
            if (element.n == 1 && element.n_rows == rows) {
                return or_rows(pattern, o / 4, count * rows, element.runs[0].mask, nullptr);
            }
            for (unsigned long long i = 0; i < count; ++i) {
                for (size_t k = 0; k < element.n; ++k) {
                    const row_run &e = element.runs[k];
                    if (e.mask != 0) ESSL_CHECK(or_rows(pattern, o / 4 + i * rows + e.start, e.len, e.mask, nullptr));
                }
            }
            return MEM_OK;
        }
        for (unsigned long long i = 0; i < count; ++i) {
            ESSL_CHECK(run_image(desc, pattern, t->child_type, o + i * stride, as));
        }
        return MEM_OK;
    }
    case TYPE_MATRIX_OF: {
        const unsigned long long stride = desc->get_array_stride(desc, t->child_type, as);
        for (unsigned i = 0; i < t->u.matrix_n_columns; ++i) {
            ESSL_CHECK(run_image(desc, pattern, t->child_type, o + i * stride, as));
        }
        return MEM_OK;
    }
    case TYPE_STRUCT:
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
            const int off = desc->get_type_member_offset(desc, m, as);
            assert(off >= 0);
            ESSL_CHECK(run_image(desc, pattern, m->type, o + (unsigned)off, as));
        }
        return MEM_OK;
    default: {
        unsigned long long n = desc->get_type_size(desc, t, as);
        while (n > 0) {
            const unsigned col = (unsigned)(o % 4);
            if (col == 0 && n >= 4) {
                ESSL_CHECK(or_rows(pattern, o / 4, n / 4, 0xFu, nullptr));
                o += 4 * (n / 4);
                n %= 4;
                continue;
            }
            const unsigned k = 4 - col < n ? 4 - col : (unsigned)n;
            ESSL_CHECK(or_rows(pattern, o / 4, 1, ((1u << k) - 1u) << col, nullptr));
            o += k;
            n -= k;
        }
        return MEM_OK;
    }
    }
}

// The pattern moved right by k columns (components past column 3 carry into
// the next row), as runs covering every row it spans.
memerr shift_runs(const run_set *pattern, unsigned k, run_set *out)
{
    ESSL_CHECK(init_run_set(out, pattern->pool, false, pattern->budget));
    unsigned prev = 0;
    for (size_t i = 0; i < pattern->n; ++i) {
        const row_run &p = pattern->runs[i];
        const unsigned carry_in = k == 0 ? 0u : prev >> (4 - k);
        const unsigned inside = ((p.mask << k) & 0xFu) | (k == 0 ? 0u : p.mask >> (4 - k));
        ESSL_CHECK(or_rows(out, p.start, 1, ((p.mask << k) & 0xFu) | carry_in, nullptr));
        if (p.len > 1) ESSL_CHECK(or_rows(out, p.start + 1, p.len - 1, inside, nullptr));
        prev = p.mask;
    }
    if (k != 0 && (prev >> (4 - k)) != 0) ESSL_CHECK(or_rows(out, pattern->n_rows, 1, prev >> (4 - k), nullptr));
    // Empty rows inside the pattern are rows of the span too.
    ESSL_CHECK(grow_runs(out, pattern->n_rows));
    return MEM_OK;
}

// Whether the shifted pattern fits at start row r. When not, the start rows
// from *below + 1 to *above - 1 all meet the same obstacle.
bool runs_fit(const run_set *space, const run_set *shifted, unsigned long long r, symbol *sym,
              interference_graph_context *interference, long long *below, unsigned long long *above)
{
    ESSL_COUNT_WORK(thread_work.address_places_tried);
    const unsigned long long h = shifted->n_rows;
    assert(r + h <= space->n_rows);
    if (interference != nullptr && space->syms != nullptr && h > 0) {
        for (size_t i = run_holding(space, r); i < space->n && space->runs[i].start < r + h; ++i) {
            for (unsigned j = 0; j < 4 && space->syms[i].symbols[j] != nullptr; ++j) {
                if (_essl_interference_graph_has_edge(interference, space->syms[i].symbols[j], sym)) {
                    *below = (long long)space->runs[i].start - (long long)h;
                    *above = space->runs[i].start + space->runs[i].len;
                    return false;
                }
            }
        }
    }
    for (size_t p = 0; p < shifted->n; ++p) {
        const row_run &pr = shifted->runs[p];
        if (pr.mask == 0) continue;
        for (size_t i = run_holding(space, r + pr.start); i < space->n && space->runs[i].start < r + pr.start + pr.len;
             ++i) {
            if (space->runs[i].mask & pr.mask) {
                *below = (long long)space->runs[i].start - (long long)(pr.start + pr.len);
                *above = space->runs[i].start + space->runs[i].len - pr.start;
                return false;
            }
        }
    }
    return true;
}

// The first start row from *r up to `last` where the pattern fits (true), or
// false with *r the first start row not ruled out.
bool search_up(const run_set *space, const run_set *shifted, unsigned long long *r, long long last, symbol *sym,
               interference_graph_context *interference)
{
    while ((long long)*r <= last) {
        long long below = 0;
        unsigned long long above = 0;
        if (runs_fit(space, shifted, *r, sym, interference, &below, &above)) return true;
        *r = above;
    }
    return false;
}

// Places the shifted pattern at start row r: every row it spans records the symbol.
memerr place_runs(run_set *space, const run_set *shifted, unsigned long long r, symbol *sym)
{
    for (size_t p = 0; p < shifted->n; ++p) {
        const row_run &pr = shifted->runs[p];
        ESSL_CHECK(or_rows(space, r + pr.start, pr.len, pr.mask, sym));
    }
    if (r + shifted->n_rows > space->n_used_rows) space->n_used_rows = r + shifted->n_rows;
    return MEM_OK;
}

// Places a symbol's pattern over the space by runs: the layout of allocate_list.
// With a budget, fails with the budget marked exceeded when a set would hold
// more runs than it allows.
memerr allocate_list_by_runs(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                             symbol *symbols, int *actual_end_address, interference_graph_context *interference,
                             run_budget *budget)
{
    assert((start_address & 3) == 0);
    run_set space, pattern;
    ESSL_CHECK(init_run_set(&space, pool, interference != nullptr, budget));
    ESSL_CHECK(grow_runs(&space, capacity_rows(start_address, max_end_address)));
    long long start = start_address;
    string group = {"", 0};
    for (symbol *sym = symbols; sym != nullptr; sym = sym->next) {
        if (_essl_string_cmp(sym->qualifier.group, group) != 0) {
            start += 4 * (long long)space.n_used_rows;
            if (start > INT_MAX) return too_far(pool);
            ESSL_CHECK(init_run_set(&space, pool, interference != nullptr, budget));
            ESSL_CHECK(grow_runs(&space, capacity_rows((int)start, max_end_address)));
            group = sym->qualifier.group;
        }
        const address_space_kind as = (address_space_kind)sym->address_space;
        ESSL_CHECK(init_run_set(&pattern, pool, false, budget));
        ESSL_CHECK(run_image(desc, &pattern, sym->type, 0, as));
        const unsigned alignment = desc->get_type_alignment(desc, sym->type, as);
        const unsigned long long h = pattern.n_rows;
        unsigned w = 0;
        for (size_t i = 0; i < pattern.n; ++i) {
            unsigned cols = 0;
            for (unsigned m = pattern.runs[i].mask; m != 0; m >>= 1) ++cols;
            if (cols > w) w = cols;
        }
        ESSL_CHECK(grow_runs(&space, h));
        unsigned long long r = 0;
        unsigned c = 0;
        if (w == 1 && alignment < 2) {
            // One column: the first start row in each column, below the last
            // row; of the columns with one, the one with the fewest free cells.
            run_set shifted[4];
            unsigned long long next[4] = {0, 0, 0, 0};
            for (unsigned k = 0; k < 4; ++k) ESSL_CHECK(shift_runs(&pattern, k, &shifted[k]));
            for (;;) {
                bool found = false;
                unsigned long long best_free = 0;
                for (unsigned k = 0; k < 4; ++k) {
                    if (!search_up(&space, &shifted[k], &next[k], (long long)space.n_rows - (long long)h - 1, sym,
                                   interference)) {
                        continue;
                    }
                    if (!found || space.n_free_in_column[k] < best_free) {
                        found = true;
                        best_free = space.n_free_in_column[k];
                        r = next[k];
                        c = k;
                    }
                }
                if (found) break;
                // No start row below next[k] can take the pattern in column k:
                // the space grows (a row at a time in the row-by-row layout)
                // until the lowest of them becomes a start row to try.
                unsigned long long n = next[0] + h + 1;
                for (unsigned k = 1; k < 4; ++k) n = next[k] + h + 1 < n ? next[k] + h + 1 : n;
                ESSL_CHECK(grow_runs(&space, n));
            }
            ESSL_CHECK(place_runs(&space, &shifted[c], r, sym));
        } else {
            run_set at0, at2;
            ESSL_CHECK(shift_runs(&pattern, 0, &at0));
            const bool try2 = alignment == 2;
            if (try2) ESSL_CHECK(shift_runs(&pattern, 2, &at2));
            const unsigned long long h2 = try2 ? at2.n_rows : 0;
            unsigned long long next0 = 0, next2 = 0;  // start rows not yet ruled out
            for (;;) {
                if (search_up(&space, &at0, &next0, (long long)space.n_rows - (long long)h, sym, interference)) {
                    r = next0;
                    c = 0;
                    break;
                }
                bool found2 = false;
                if (try2) {
                    // From the top down to the start rows already ruled out.
                    long long r2 = (long long)space.n_rows - (long long)h2;
                    unsigned long long top_above = 0;
                    bool top = true;
                    while (r2 >= (long long)next2) {
                        long long below = 0;
                        unsigned long long above = 0;
                        if (runs_fit(&space, &at2, (unsigned long long)r2, sym, interference, &below, &above)) {
                            found2 = true;
                            break;
                        }
                        if (top) top_above = above;
                        top = false;
                        r2 = below;
                    }
                    if (found2) {
                        r = (unsigned long long)r2;
                        c = 2;
                        break;
                    }
                    const unsigned long long tried = space.n_rows >= h2 ? space.n_rows - h2 + 1 : 0;
                    if (tried > next2) next2 = tried;
                    if (!top && top_above > next2) next2 = top_above;
                }
                unsigned long long n = next0 + h;
                if (try2 && next2 + h2 < n) n = next2 + h2;
                if (n <= space.n_rows) n = space.n_rows + 1;
                ESSL_CHECK(grow_runs(&space, n));
            }
            ESSL_CHECK(place_runs(&space, c == 0 ? &at0 : &at2, r, sym));
        }
        const long long address = start + 4 * (long long)r + c;
        if (address > INT_MAX) return too_far(pool);
        sym->address = (int)address;
        assert(alignment == 0 || (sym->address & (alignment - 1)) == 0);
    }
    const long long end = start + 4 * (long long)space.n_used_rows;
    if (end > INT_MAX) return too_far(pool);
    if (actual_end_address != nullptr) *actual_end_address = (int)end;
    return MEM_OK;
}

// Sets whose patterns together are taller than this many rows are laid out by
// runs of identical rows rather than row by row.
const unsigned long long rows_laid_out_by_row = 1u << 16;

// The rows of the set's symbols, counted up to just past rows_laid_out_by_row.
unsigned long long set_rows(target_descriptor *desc, const symbol *list)
{
    unsigned long long rows = 0;
    for (const symbol *sym = list; sym != nullptr && rows <= rows_laid_out_by_row; sym = sym->next) {
        const address_space_kind as = (address_space_kind)sym->address_space;
        rows += ((unsigned long long)desc->get_type_size(desc, sym->type, as) + 3) / 4;
    }
    return rows;
}

// Lays a tall set out by runs while they stay few (a few thousand, and one for
// every 1024 rows of the set), so that the searches over them stay short; false
// in *laid_out when they do not.
memerr allocate_tall_set_by_runs(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                                 symbol *list, int *end, interference_graph_context *interference, bool *laid_out)
{
    run_budget budget = {4096, false};
    for (const symbol *sym = list; sym != nullptr; sym = sym->next) {
        const address_space_kind as = (address_space_kind)sym->address_space;
        budget.max_runs += (size_t)(((unsigned long long)desc->get_type_size(desc, sym->type, as) + 3) / 4 / 1024);
    }
    *laid_out = false;
    // A set that surely overruns its limit needs only the layout within it.
    const bool overruns = max_end_address != -1 && overruns_limit(desc, start_address, max_end_address, list);
    if (!overruns &&
        !allocate_list_by_runs(pool, desc, start_address, -1, list, end, interference, &budget)) {
        return budget.exceeded ? MEM_OK : MEM_ERROR;
    }
    if (max_end_address != -1 && (overruns || *end > max_end_address) &&
        !allocate_list_by_runs(pool, desc, start_address, max_end_address, list, end, interference, &budget)) {
        return budget.exceeded ? MEM_OK : MEM_ERROR;
    }
    *laid_out = true;
    return MEM_OK;
}

}  // namespace

memerr _essl_allocate_addresses(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                                symbol *symbols, int *actual_end_address, interference_graph_context *interference)
{
    return allocate_list(pool, desc, start_address, max_end_address, symbols, actual_end_address, interference,
                         ESSL_FALSE);
}

memerr _essl_allocate_addresses_by_runs(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                                        symbol *symbols, int *actual_end_address,
                                        interference_graph_context *interference)
{
    return allocate_list_by_runs(pool, desc, start_address, max_end_address, symbols, actual_end_address,
                                 interference, nullptr);
}

memerr _essl_allocate_addresses_for_set(mempool *pool, target_descriptor *desc, int start_address,
                                        int max_end_address, ptrset *symbols, int *actual_end_address,
                                        interference_graph_context *interference)
{
    symbol *list = sorted_list(symbols);
    int end = start_address;
    bool laid_out = false;
    if (set_rows(desc, list) > rows_laid_out_by_row) {
        ESSL_CHECK(allocate_tall_set_by_runs(pool, desc, start_address, max_end_address, list, &end, interference,
                                             &laid_out));
    }
    if (laid_out) {
        // Done by runs.
    } else if (max_end_address != -1 && overruns_limit(desc, start_address, max_end_address, list)) {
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
