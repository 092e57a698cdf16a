// The short ways of the back end's boundary moves that the memory manager takes
// on every split and merge: each must leave both descriptors exactly as the
// general move does, or refuse exactly when it refuses.
#include <cstring>
#include <vector>

#include "mem_fixture.h"

namespace {

// Runs two routes to the same boundary move on byte-identical descriptor pairs and compares the
// outcome. A table row describes both sides, make turns it into a pair, and a raw copy of that
// pair goes to the shortcut while the first goes to the general move. The tables hold no expected
// results, because the general move supplies them, including its refusals. A change to the general
// move therefore changes what the shortcuts have to do.
struct Side {
    u32 addr, size;
    vora_bool head, tail;
    u32 cookie, backend;
    bool mapped;
};

// Keeping both descriptors in one object lets a single memcmp cover them together, padding
// included.
struct Pair {
    arch_mem a, b;
};

// Offsets into this buffer are the low 16 bits of the address, so neighbouring blocks also get
// neighbouring CPU pointers: 0x1000 and 0x1400 are 0x400 bytes apart in both.
u8 kBacking[1 << 16];

/* A pair of descriptors with every byte set, so that a field one way leaves
 * alone and the other changes shows up in the comparison. */
Pair make(const Side &sa, const Side &sb)
{
    Pair p;
    // This has to come before the fields are set. It also gives the padding and the fields not
    // listed in Side a known value.
    std::memset(&p, 0xA5, sizeof(p));
    arch_mem *d[2] = {&p.a, &p.b};
    const Side *s[2] = {&sa, &sb};
    for (int i = 0; i < 2; ++i) {
        d[i]->embedded_vora_mem.vora_addr = s[i]->addr;
        d[i]->embedded_vora_mem.size = s[i]->size;
        d[i]->is_head_of_block = s[i]->head;
        d[i]->is_tail_of_block = s[i]->tail;
        d[i]->cookie = s[i]->cookie;
        d[i]->cookie_backend = s[i]->backend;
        d[i]->mapping = s[i]->mapped ? kBacking + (s[i]->addr & 0xFFFFu) : nullptr;
        d[i]->flags = 0x3F;
    }
    return p;
}

constexpr vora_bool T = VORA_TRUE;
constexpr vora_bool F = VORA_FALSE;

TEST(BoundaryShortcut, SplitTailMatchesTheGeneralMove)
{
    struct Case {
        const char *what;
        Side a, b;
        u32 bytes;
    };
    // An unbound descriptor: no size, no cookie and no mapping.
    const Side empty{0, 0, F, F, 0, 0, false};
    // In the first row 1024 of 4096 bytes leave a, so b starts at 0x1C00. Where b is already bound
    // it grows downward: 512 bytes move its start from 0x1400 to 0x1200. The rows with 4096, 8192
    // and 0 bytes cover the limits, where the source would end up empty, is too small, or stays as
    // it is.
    const std::vector<Case> cases = {
        {"whole kernel block, rest after it", {0x1000, 4096, T, T, 1, 7, true}, empty, 1024},
        {"middle block, not the tail", {0x1400, 2048, F, F, 1, 7, true}, empty, 64},
        {"no CPU mapping", {0x1000, 4096, T, T, 1, 7, false}, empty, 4032},
        {"everything moves: the empty side takes the head", {0x1000, 4096, T, T, 1, 7, true}, empty, 4096},
        {"more than the block has", {0x1000, 4096, T, T, 1, 7, true}, empty, 8192},
        {"nothing moves", {0x1000, 4096, T, T, 1, 7, true}, empty, 0},
        {"bound neighbour grows", {0x1000, 1024, T, F, 1, 7, true}, {0x1400, 3072, F, T, 1, 7, true}, 512},
        {"neighbour in another kernel block", {0x1000, 1024, T, T, 1, 7, true}, {0x1400, 3072, T, T, 2, 8, true}, 512},
    };
    for (const Case &c : cases) {
        Pair general = make(c.a, c.b);
        Pair shortcut;
        // Copied as raw bytes, since a plain assignment need not carry the padding over and the
        // comparison would then fail by chance.
        std::memcpy(&shortcut, &general, sizeof(Pair));
        // The general move takes a signed count, negative for bytes leaving the first side; the
        // shortcut takes the plain amount.
        const vora_err_code want = _vora_base_arch_mem_resize_blocks(&general.a.embedded_vora_mem,
                                                                     &general.b.embedded_vora_mem, -(s32)c.bytes);
        const vora_err_code got =
            _vora_base_arch_mem_split_tail(&shortcut.a.embedded_vora_mem, &shortcut.b.embedded_vora_mem, c.bytes);
        EXPECT_EQ(want, got) << c.what;
        // Compared after refusals too, so a shortcut that refuses must leave the same bytes behind
        // as the general move.
        EXPECT_EQ(0, std::memcmp(&general, &shortcut, sizeof(Pair))) << c.what;
    }
}

TEST(BoundaryShortcut, MergeIntoMatchesTheGeneralMove)
{
    struct Case {
        const char *what;
        Side a, b;
    };
    // Two rows separate the cookies: one pair differs in both, the next only in the range cookie
    // while the kernel cookie is 7 on both sides. Addresses touch in each, so adjacency alone
    // cannot decide the outcome.
    const std::vector<Case> cases = {
        {"two halves of a kernel block", {0x1000, 1024, T, F, 1, 7, true}, {0x1400, 3072, F, T, 1, 7, true}},
        {"two middle blocks", {0x1400, 1024, F, F, 1, 7, true}, {0x1800, 1024, F, F, 1, 7, true}},
        {"no CPU mapping", {0x1000, 1024, T, F, 1, 7, false}, {0x1400, 3072, F, T, 1, 7, false}},
        {"the lower one is a tail", {0x1000, 4096, T, T, 1, 7, true}, {0x2000, 4096, T, T, 2, 8, true}},
        {"different kernel blocks", {0x1000, 1024, T, F, 1, 7, true}, {0x1400, 1024, F, T, 2, 8, true}},
        {"different ranges, one kernel cookie", {0x1000, 1024, T, F, 1, 7, true}, {0x1400, 1024, F, T, 2, 7, true}},
        {"empty lower side takes the upper one's place", {0, 0, F, F, 0, 0, false}, {0x1400, 1024, F, T, 1, 7, true}},
        {"empty upper side", {0x1000, 1024, T, F, 1, 7, true}, {0, 0, F, F, 0, 0, false}},
    };
    for (const Case &c : cases) {
        Pair general = make(c.a, c.b);
        Pair shortcut;
        std::memcpy(&shortcut, &general, sizeof(Pair));
        // A merge is the general move with the whole size of the upper side; the shortcut reads
        // that size from the descriptor itself.
        const vora_err_code want = _vora_base_arch_mem_resize_blocks(&general.a.embedded_vora_mem,
                                                                     &general.b.embedded_vora_mem, (s32)c.b.size);
        const vora_err_code got =
            _vora_base_arch_mem_merge_into(&shortcut.a.embedded_vora_mem, &shortcut.b.embedded_vora_mem);
        EXPECT_EQ(want, got) << c.what;
        EXPECT_EQ(0, std::memcmp(&general, &shortcut, sizeof(Pair))) << c.what;
    }
}

} // namespace
