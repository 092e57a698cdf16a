// The vertex generator: gluing, merging, branch rebasing, the piece tables,
// the selector stand-in and the generator's checks of the selector's list.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "shadergen_support.h"
#include "shadergen_voragx/shader_pieces_layout.h"
#include "shadergen_voragx/shadergen_voragx.h"

using namespace essl;
using namespace shadergen_test;

namespace {

// A piece of `len` words, word i holding `tag + i` in every data word, so that
// each word and each merged field can be told apart.
struct test_piece {
    // p.ptr points into words, so a test can change words after construction and the glue sees it.
    // A copied test_piece would still point into the original's storage.
    std::vector<instruction> words;
    piece p;
    test_piece(unsigned id, unsigned len, u32 tag) : words(len)
    {
        // With tag 0x10, word 3 and k = 2 this gives 0x13131313 ^ 0x20000000 = 0x33131313: the low
        // bytes tell the word, and the top nibble also varies with k.
        for (unsigned i = 0; i < len; ++i)
            for (unsigned k = 0; k < 4; ++k) words[i].data[k] = (tag + i) * 0x01010101u ^ (k << 28);
        // No branch in any word unless a test puts one there.
        for (instruction &w : words) w.data[3] &= ~(0xFu << 20);
        p = piece{id, len, len ? words.data() : nullptr};
    }
};

// Packs the offset as ten-bit two's complement, split over two data words: the low eight bits go
// to bits 24-31 of data[3], the high two to bits 5-6 of data[2]. For -3 that is 0x3FD, so 0xFD and
// 3.
instruction branch_word(u32 op, int offset)
{
    instruction w{};
    const u32 o = static_cast<u32>(offset) & 0x3FFu;
    w.data[3] = op << 20 | (o & 0xFFu) << 24;
    w.data[2] = (o >> 8) << 5;
    return w;
}

u32 target_low(const instruction &w) { return w.data[3] >> 24; }
u32 bank(const instruction &w) { return (w.data[2] >> 5) & 3u; }

// Code starts at word 429 of the container, with four words per instruction, so instruction 13 is
// at word 481.
instruction code_word(const u32 *container, unsigned index)
{
    instruction w;
    std::memcpy(w.data, container + 429 + 4 * index, sizeof w.data);
    return w;
}

TEST(VertexGlue, TransformAndMergingLightingPiece)
{
    test_piece transform(1, 14, 0x10), lighting(8, 4, 0x40);
    piece_select list[2] = {{INSTRUCTION_MASK_NONE, &transform.p}, {INSTRUCTION_MASK_CONSTANT_REG, &lighting.p}};
    failing_allocator::reset();
    u32 size = 0;
    u32 *c = _vertex_shadergen_glue_pieces(list, 2, &size, failing_allocator::alloc, failing_allocator::release);
    ASSERT_NE(nullptr, c);
    // The merge folds two words into one: 14 + 4 - 1 = 17 instructions, or 272 bytes, as c[428]
    // must say. With the 429 words before the code that makes (429 + 68) * 4 = 1988 bytes; c[1]
    // and c[3] are 8 and 16 bytes less.
    EXPECT_EQ(1988u, size);
    EXPECT_EQ(1980u, c[1]);
    EXPECT_EQ(1972u, c[3]);
    EXPECT_EQ(272u, c[428]);
    u32 n_template = 0;
    const u32 *t = _piecegen_get_serialized_data(&n_template);
    // Words 1, 3 and 428 hold sizes that depend on the code, so only words 4 to 427 are compared
    // with the template.
    EXPECT_EQ(0, std::memcmp(t + 4, c + 4, (428 - 4) * 4));
    for (unsigned i = 0; i < 13; ++i) EXPECT_EQ(0, std::memcmp(&transform.words[i], c + 429 + 4 * i, 16)) << i;
    // Word 13: the transform's last word with the lighting's constant register.
    const instruction merged = code_word(c, 13);
    for (unsigned k = 0; k < 4; ++k) {
        const u32 m = instruction_masks[INSTRUCTION_MASK_CONSTANT_REG][k];
        EXPECT_EQ((transform.words[13].data[k] & ~m) | (lighting.words[0].data[k] & m), merged.data[k]);
    }
    for (unsigned i = 1; i < 4; ++i) EXPECT_EQ(0, std::memcmp(&lighting.words[i], c + 429 + 4 * (13 + i), 16)) << i;
    failing_allocator::release(c);
    EXPECT_EQ(0u, failing_allocator::live());
}

TEST(VertexGlue, MergeMasksSelectTheRegisterFields)
{
    // Merging zeros into all ones clears exactly the masked bits, so the result shows the mask
    // itself. The second merge works on the result of the first.
    instruction a{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}, b{};
    _shadergen_voragx_merge_instructions(&a, &b, INSTRUCTION_MASK_INPUT_REG);
    // Bits 58-66: both load units' register fields.
    EXPECT_EQ(0x03FFFFFFu, a.data[1]);
    // Nine bits from 58 straddle two data words: six at the top of data[1] and three at the bottom
    // of data[2].
    EXPECT_EQ(0xFFFFFFF8u, a.data[2]);
    EXPECT_EQ(0xFFFFFFFFu, a.data[0]);
    _shadergen_voragx_merge_instructions(&a, &b, INSTRUCTION_MASK_CONSTANT_REG);
    // Bits 46-54: the constant register index.
    EXPECT_EQ(0x03FFFFFFu & ~0x007FC000u, a.data[1]);
    const instruction before = a;
    _shadergen_voragx_merge_instructions(&a, &b, INSTRUCTION_MASK_NONE);
    EXPECT_EQ(0, std::memcmp(&before, &a, sizeof a));
}

TEST(VertexGlue, FlowAddressCorrection)
{
    struct flow_case {
        const char *name;
        u32 op;
        int offset;
        int at;
        bool ok;
        u32 low, bank;
    };
    // The stored offset becomes an absolute target, at + offset, which has to lie in 0 to 1023. 10
    // + 290 = 300 is 256 + 44, so bank 1 with low byte 44, while targets 7 and 0 are expected with
    // bank 3, not 0.
    const flow_case cases[] = {
        {"back by 3 at 10", 1, -3, 10, true, 7, 3},
        {"forward into bank 1", 1, 290, 10, true, 44, 1},
        {"target 0 keeps bank 3", 1, -10, 10, true, 0, 3},
        {"target 1023", 1, 13, 1010, true, 0xFF, 3},
        {"target 1024", 1, 14, 1010, false, 0, 0},
        {"target below 0", 1, -11, 10, false, 0, 0},
    };
    for (const flow_case &fc : cases) {
        instruction w = branch_word(fc.op, fc.offset);
        EXPECT_EQ(fc.ok, _shadergen_voragx_correct_flow_address(&w, fc.at)) << fc.name;
        if (!fc.ok) continue;
        EXPECT_EQ(fc.low, target_low(w)) << fc.name;
        EXPECT_EQ(fc.bank, bank(w)) << fc.name;
    }
    // No branch and the address-register store keep their fields.
    for (u32 op : {0u, 12u}) {
        instruction w = branch_word(op, -3);
        const instruction before = w;
        EXPECT_TRUE(_shadergen_voragx_correct_flow_address(&w, 10));
        EXPECT_EQ(0, std::memcmp(&before, &w, sizeof w)) << op;
    }
}

TEST(VertexGlue, BranchesAreRebasedToTheirPlaceInTheProgram)
{
    test_piece first(1, 14, 0x10), second(2, 12, 0x40);
    // Relative branch back by 3 at index 2 of the second piece, which lands at index 10.
    second.words[2] = branch_word(1, -3);
    piece_select list[2] = {{INSTRUCTION_MASK_NONE, &first.p}, {INSTRUCTION_MASK_CONSTANT_REG, &second.p}};
    u32 size = 0;
    failing_allocator::reset();
    u32 *c = _vertex_shadergen_glue_pieces(list, 2, &size, failing_allocator::alloc, failing_allocator::release);
    ASSERT_NE(nullptr, c);
    // The second piece's first word is merged into index 13, so its word 2 sits at 15 and the
    // branch back by 3 has to end at 12.
    const instruction w = code_word(c, 13 + 2);
    EXPECT_EQ(12u, target_low(w));
    EXPECT_EQ(3u, bank(w));
    failing_allocator::release(c);
}

// Malformed glue lists give null and allocate nothing.
TEST(VertexGlue, MalformedListsAreRefused)
{
    test_piece a(1, 3, 0x10), b(2, 2, 0x20), empty(65, 0, 0);
    test_piece far(3, 2, 0x30), before(4, 2, 0x40);
    far.words[1] = branch_word(1, 1); // one past the end of a 5-word program
    before.words[0] = branch_word(1, -4); // before the start
    // The longest accepted list has 42 entries, as the end of this test shows; this is one more.
    std::vector<piece_select> too_long(43, piece_select{INSTRUCTION_MASK_NONE, &a.p});
    struct bad_case {
        const char *name;
        std::vector<piece_select> list;
    };
    const bad_case cases[] = {
        {"43 entries", too_long},
        {"no entries", {}},
        {"null piece", {{INSTRUCTION_MASK_NONE, &a.p}, {INSTRUCTION_MASK_NONE, nullptr}}},
        {"merge on first", {{INSTRUCTION_MASK_INPUT_REG, &a.p}, {INSTRUCTION_MASK_NONE, &b.p}}},
        {"merge after nothing", {{INSTRUCTION_MASK_NONE, &empty.p}, {INSTRUCTION_MASK_CONSTANT_REG, &b.p}}},
        {"merge on empty piece", {{INSTRUCTION_MASK_NONE, &a.p}, {INSTRUCTION_MASK_CONSTANT_REG, &empty.p}}},
        {"unknown merge flag", {{INSTRUCTION_MASK_NONE, &a.p}, {static_cast<instruction_mask_flag>(3), &b.p}}},
        {"merge flag out of range", {{INSTRUCTION_MASK_NONE, &a.p}, {static_cast<instruction_mask_flag>(0x80000001u), &b.p}}},
        {"branch past the end", {{INSTRUCTION_MASK_NONE, &a.p}, {INSTRUCTION_MASK_NONE, &far.p}}},
        {"branch before the start", {{INSTRUCTION_MASK_NONE, &before.p}, {INSTRUCTION_MASK_NONE, &a.p}}},
    };
    for (const bad_case &bc : cases) {
        failing_allocator::reset();
        // The odd start value shows whether a refused list writes the size.
        u32 size = 7;
        EXPECT_EQ(nullptr, _vertex_shadergen_glue_pieces(bc.list.data(), static_cast<unsigned>(bc.list.size()), &size,
                                                         failing_allocator::alloc, failing_allocator::release))
            << bc.name;
        // Zero calls means that the whole list, branch targets included, is checked before memory
        // is requested.
        EXPECT_EQ(0u, failing_allocator::calls()) << bc.name;
        EXPECT_EQ(7u, size) << bc.name;
    }
    // 42 entries are fine.
    std::vector<piece_select> longest(42, piece_select{INSTRUCTION_MASK_NONE, &a.p});
    failing_allocator::reset();
    u32 size = 0;
    u32 *c =
        _vertex_shadergen_glue_pieces(longest.data(), 42, &size, failing_allocator::alloc, failing_allocator::release);
    ASSERT_NE(nullptr, c);
    // Unmerged, 42 pieces of 3 words give 126 instructions, so (504 + 429) * 4 = 3732 bytes.
    EXPECT_EQ((4u * 126 + 429) * 4, size);
    failing_allocator::release(c);
}

TEST(VertexGlue, FailedAllocationGivesNull)
{
    test_piece a(1, 3, 0x10);
    piece_select list[1] = {{INSTRUCTION_MASK_NONE, &a.p}};
    failing_allocator::reset(1, false);
    u32 size = 0;
    EXPECT_EQ(nullptr,
              _vertex_shadergen_glue_pieces(list, 1, &size, failing_allocator::alloc, failing_allocator::release));
    EXPECT_EQ(0u, failing_allocator::live());
}

TEST(VertexPieces, NullPieceQueries)
{
    // Phases run from 0 to 10 and lighting features from 0 to 127. Phase 2 answers only the
    // indexed lookup, for units 0 to 7, and phase 5 only the plain one, so asking the wrong
    // function also gives null.
    EXPECT_EQ(nullptr, _piecegen_get_piece(1, 128));
    EXPECT_EQ(nullptr, _piecegen_get_piece(11, 0));
    EXPECT_EQ(nullptr, _piecegen_get_piece(2, 0));
    EXPECT_EQ(nullptr, _piecegen_get_piece(9, 3));
    EXPECT_EQ(nullptr, _piecegen_get_indexed_piece(2, 0, 8));
    EXPECT_EQ(nullptr, _piecegen_get_indexed_piece(2, 1, 0));
    EXPECT_EQ(nullptr, _piecegen_get_indexed_piece(5, 0, 0));
    EXPECT_EQ(nullptr, _piecegen_get_indexed_piece(11, 0, 0));
    const piece *copy7 = _piecegen_get_indexed_piece(2, 0, 7);
    ASSERT_NE(nullptr, copy7);
    EXPECT_EQ(1u, copy7->len);
    // The copies for the units have consecutive ids, so unit 7 is seven past unit 0.
    EXPECT_EQ(_piecegen_get_indexed_piece(2, 0, 0)->id + 7, copy7->id);
}

// Every piece reachable from the tables, by id.
std::vector<const piece *> library()
{
    std::vector<const piece *> by_id(73, nullptr);
    const unsigned sizes[11] = {16, 128, 1, 1, 1, 1, 1, 1, 4, 4, 2};
    // sizes gives the number of feature values tried for each phase. Both lookups are asked for
    // each value, as either may have nothing for the phase.
    for (unsigned phase = 0; phase < 11; ++phase) {
        for (unsigned f = 0; f < sizes[phase]; ++f) {
            std::vector<const piece *> found;
            if (const piece *p = _piecegen_get_piece(phase, f)) found.push_back(p);
            // The indexed lookup has to return null past the last unit, or this loop would not
            // end.
            for (unsigned i = 0; const piece *p = _piecegen_get_indexed_piece(phase, f, i); ++i) found.push_back(p);
            for (const piece *p : found) {
                EXPECT_TRUE(p->id >= 1 && p->id <= 72) << p->id;
                // EXPECT does not stop the function, so this guards the write into by_id.
                if (p->id < 1 || p->id > 72) continue;
                // Several feature values may share a piece, but one id must not stand for two
                // pieces.
                EXPECT_TRUE(by_id[p->id] == nullptr || by_id[p->id] == p) << p->id;
                by_id[p->id] = p;
            }
        }
    }
    return by_id;
}

TEST(VertexPieces, LibraryShape)
{
    std::vector<const piece *> lib = library();
    unsigned total = 0;
    for (unsigned id = 1; id <= 72; ++id) {
        ASSERT_NE(nullptr, lib[id]) << id;
        total += lib[id]->len;
        // An empty piece is not the same as a null lookup: these three are found by id but have
        // length 0 and no code.
        const bool empty = id == 65 || id == 68 || id == 71;
        EXPECT_EQ(empty, lib[id]->len == 0) << id;
        EXPECT_EQ(empty, lib[id]->ptr == nullptr) << id;
    }
    EXPECT_EQ(1165u, total);
    struct row {
        unsigned phase, features, len;
    };
    const row rows[] = {
        {0, 0, 14},      {0, 3, 14},   {0, 10, 84},  {0, 14, 84}, // transform
        {1, 0, 4},       {1, 0x40, 23}, {1, 0x7E, 74}, {1, 0x7F, 74}, // lighting
        {5, 0, 23},      {8, 0, 0},    {8, 1, 0},    {8, 2, 3},    {8, 3, 19},
        {9, 0, 0},       {9, 1, 2},    {9, 2, 3},    {10, 0, 0},   {10, 1, 5},
    };
    for (const row &r : rows) {
        const piece *p = _piecegen_get_piece(r.phase, r.features);
        ASSERT_NE(nullptr, p) << r.phase << "/" << r.features;
        EXPECT_EQ(r.len, p->len) << r.phase << "/" << r.features;
    }
    unsigned largest = 0;
    std::set<unsigned> transform_ids, lighting_ids;
    for (unsigned f = 0; f < 16; ++f) {
        // Dereferenced without a check: the transform and lighting phases must have a piece for
        // every feature value.
        transform_ids.insert(_piecegen_get_piece(0, f)->id);
        largest = std::max(largest, _piecegen_get_piece(0, f)->len);
    }
    for (unsigned f = 0; f < 128; ++f) lighting_ids.insert(_piecegen_get_piece(1, f)->id);
    EXPECT_EQ(84u, largest);
    // Sixteen transform feature sets share 7 pieces and 128 lighting sets share 16, so different
    // features can lead to the same code.
    EXPECT_EQ(7u, transform_ids.size());
    EXPECT_EQ(16u, lighting_ids.size());
    // Skinning ignores the eye-space position bit; no eye-space position ignores bits 0-1.
    for (unsigned f = 0; f < 4; ++f) {
        // With f = 1, features 9 and 13 have to give the same piece, as do 0 and 1.
        EXPECT_EQ(_piecegen_get_piece(0, 8 | f), _piecegen_get_piece(0, 12 | f));
        EXPECT_EQ(_piecegen_get_piece(0, 0), _piecegen_get_piece(0, f));
    }
    const unsigned unit_lengths[][2] = {{2, 1}, {3, 1}, {4, 1}, {6, 9}, {7, 2}};
    for (const auto &ul : unit_lengths)
        for (unsigned u = 0; u < 8; ++u) EXPECT_EQ(ul[1], _piecegen_get_indexed_piece(ul[0], 0, u)->len);
}

// Branches inside a piece stay inside the piece.
TEST(VertexPieces, BranchTargetsStayInsideTheirPiece)
{
    std::vector<const piece *> lib = library();
    for (unsigned id = 1; id <= 72; ++id) {
        const piece *p = lib[id];
        if (p == nullptr) continue;
        for (unsigned i = 0; i < p->len; ++i) {
            // A copy, because the correction rewrites the branch's fields.
            instruction w = p->ptr[i];
            const u32 op = (w.data[3] >> 20) & 0xFu;
            if (op == 0 || op == 12) continue;
            // Passing the word's index inside the piece as its place turns the offset into a
            // target counted from the piece's start. A target outside would fall into a
            // neighbouring piece once glued.
            ASSERT_TRUE(_shadergen_voragx_correct_flow_address(&w, static_cast<int>(i))) << id;
            const u32 b = bank(w);
            // Low targets carry bank 3, so it is read back as 0: bank 3 with low byte 7 is word 7.
            const unsigned target = (b == 3 ? 0u : b << 8) | target_low(w);
            EXPECT_LT(target, p->len) << "piece " << id << " word " << i;
        }
    }
}

// Every piece with a length holds code: none is made of empty words only
// (whose constant-register field may be set for merging).
TEST(VertexPieces, EveryPieceWithALengthHoldsCode)
{
    const u32 empty[4] = {0xAD4AD6B5u, 0x038002B5u, 0x0007FF80u, 0x000AD500u};
    const u32 const_field = 0x1FFu << 14;  // bits 46-54
    std::vector<const piece *> lib = library();
    for (unsigned id = 1; id <= 72; ++id) {
        const piece *p = lib[id];
        if (p == nullptr || p->len == 0) continue;
        // Stays true only while the words seen are empty; the first other word ends the loop.
        bool padding = true;
        for (unsigned i = 0; i < p->len && padding; ++i) {
            const u32 *w = p->ptr[i].data;
            padding = w[0] == empty[0] && (w[1] & ~const_field) == (empty[1] & ~const_field) && w[2] == empty[2] &&
                      w[3] == empty[3];
        }
        EXPECT_FALSE(padding) << "piece " << id;
    }
}

TEST(VertexPieces, UniformInitializers)
{
    u32 n = 0;
    const uniform_initializer *inits = _piecegen_get_uniform_initializers(&n);
    ASSERT_EQ(108u, n);
    // Addresses count single floats without gaps: 108 values fill the first 27 registers of four.
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(i, inits[i].address);
    EXPECT_EQ(-1.0e10f, inits[0].value);
    EXPECT_EQ(1.0e10f, inits[1].value);
    EXPECT_EQ(1.0f, inits[5].value);
    EXPECT_EQ(0.5f, inits[9].value);
    EXPECT_EQ(279.0f, inits[11].value);
}

TEST(VertexState, EquivalentOnlyWhenBothWordsAreEqual)
{
    // d repeats a's values in another object, so equality has to come from the contents; b and c
    // each differ from a in one word.
    const vertex_shadergen_state a{{0x12, 0x34}}, b{{0x12, 0x35}}, c{{0x13, 0x34}}, d{{0x12, 0x34}};
    EXPECT_EQ(1, _vertex_shadergen_states_equivalent(&a, &d));
    EXPECT_EQ(0, _vertex_shadergen_states_equivalent(&a, &b));
    EXPECT_EQ(0, _vertex_shadergen_states_equivalent(&a, &c));
}

}  // namespace
