// GPU memory stand-in and helpers for the loader tests.
#include "bs_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

namespace bst {

/* ------------------------------------------------------------ GPU memory */

namespace {

// Backs the GPU memory calls with host heap blocks held in one shared MemState, and builds the
// link, seed and fuzz helpers that drive the loader. The extern "C" functions at the end create,
// write, map and free blocks and report misuse as test failures; the mem_ functions let a test
// inspect that state or arm a failure. A reference owns one block, and the handle given to callers
// is the address of the block's header, which block_of turns back into the block. Call mem_reset
// before relying on the allocation list, since it grows across tests.
struct FakeBlock {
    vora_mem_type header{};
    Bytes bytes;
    int maps = 0;
};

// References and open maps describe what is alive now, while allocs is a history that keeps its
// entries after a block is freed.
struct MemState {
    std::map<vora_mem_ref *, std::unique_ptr<FakeBlock>> refs;
    std::vector<MemAlloc> allocs;
    // Countdown to a failing allocation; 0 means none is armed.
    int fail_ref_alloc = 0;
    bool fail_map = false;
    int open_maps = 0;
};

MemState &mem()
{
    static MemState state;
    return state;
}

// Compares addresses without reading through the handle, so an unknown or null one gives nullptr,
// which callers report as a test failure.
FakeBlock *block_of(vora_mem_handle handle)
{
    for (auto &entry : mem().refs) {
        if (&entry.second->header == handle) {
            return entry.second.get();
        }
    }
    return nullptr;
}

} // namespace

// Clears the history and any armed failure. Live references and the open map count carry over, so
// objects still alive can be released normally afterwards.
void mem_reset()
{
    MemState &m = mem();
    m.allocs.clear();
    m.fail_ref_alloc = 0;
    m.fail_map = false;
}

int mem_live_refs()
{
    return static_cast<int>(mem().refs.size());
}

int mem_open_maps()
{
    return mem().open_maps;
}

const std::vector<MemAlloc> &mem_allocs()
{
    return mem().allocs;
}

void mem_fail_next_map()
{
    mem().fail_map = true;
}

void mem_fail_ref_alloc(int n)
{
    mem().fail_ref_alloc = n;
}

// An unknown reference makes at() throw. The vector's size is the padded block size, not the size
// requested.
Bytes &mem_bytes(vora_mem_ref *ref)
{
    return mem().refs.at(ref)->bytes;
}

/* ---------------------------------------------------------------- helpers */

std::string Program::log()
{
    return log_text(&po.log);
}

vora_err_code Program::link(bs_shader *vs, bs_shader *fs)
{
    return __vora_link_binary_shaders(nullptr, &po, vs, fs);
}

// A failed load is only recorded, and the link is still attempted. Both shader records are reset
// on return, so callers have just p to examine.
vora_err_code link_containers(Program &p, const B &vertex, const B &fragment)
{
    Shader vs;
    Shader fs;
    if (!vertex.d.empty()) {
        EXPECT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex)) << vs.log();
    }
    if (!fragment.d.empty()) {
        EXPECT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment)) << fs.log();
    }
    return p.link(vertex.d.empty() ? nullptr : &vs.so, fragment.d.empty() ? nullptr : &fs.so);
}

std::vector<B> fuzz_seeds()
{
    Sym member = sym_at("m", 0, 5, 2);
    member.parent = 0;
    Sym init = sym_at("i", 8);
    init.extra = vini({1, 2, 3, 4});
    const B vsuni = suni(16, {vuni(sym_at("st", 4, 8, 1)), vuni(member), vuni(init)});
    const B fsuni = suni(16, {vuni(sym_at("st", 4, 8, 1)), vuni(member), vuni(sym_at("gl_vora_textureGRADEXT_sizes", 12)),
                              vuni(sym_at("smp", -1, 5, 2))});
    // The varying v appears in both stages at different locations, 4 here and 0 in the fragment
    // table, so a link has to match it by name.
    const B vsvar = svar({vvar(sym_at("gl_Position", 0)), vvar(sym_at("gl_PointSize", 8, 1, 1)), vvar(sym_at("v", 4))});
    const B fsvar = svar({vvar(sym_at("v", 0))});
    B code;
    for (int i = 0; i < 4; i++) {
        B word = B().zeros(16);
        word.d[7] = static_cast<uint8_t>(0x40 + i); /* attribute selects */
        word.d[9] = 0x80;
        word.d[11] = 0x44;
        word.d[12] = 0x02;
        code.raw(word);
    }
    const B vertex = qbc1({cver(2, {blk("DBIN", code), blk("FINS", B().u32(0).u32(4).u32(2)),
                                    satt({vatt(sym_at("a", 0)), vatt(sym_at("b", 4, 4, 3))}), vsuni, vsvar,
                                    blk("DPRO", B().u32(1).u32(4).u32(4).blk("DBIN", B().zeros(16)).blk("VPRO", B().u32(1))),
                                    blk("VSOP", cat({blk("VACT", blk("OPND", B().u8(3).u8(1).u16(0).u32(0).u32(0))),
                                                     blk("VACT", blk("EXPR", B{6, 4, 2, 0xE4}))}))})});
    const B fragment = qbc1({cfra(7, {blk("FSTA", B().u32(1).u32(2)), blk("FDIS", B().u32(1)),
                                      blk("FBUU", B{1, 1, 0, 0, 0, 0, 0, 0}), fsuni, fsvar,
                                      blk("DBIN", B{0x42, 0, 0, 0, 0, 0, 0, 0}),
                                      blk("DPRO", B().u32(1).u32(8).u32(4).blk("DBIN", B{0x41, 0, 0, 0}))})});
    // Skipping 8 bytes drops each container's tag and size, leaving the bare stage block. Wrapped
    // again together, they form one input holding both stages, which the merge step of
    // fuzz_one_input needs.
    B inner;
    inner.raw(Bytes(vertex.d.begin() + 8, vertex.d.end())).raw(Bytes(fragment.d.begin() + 8, fragment.d.end()));
    return {vertex, fragment, blk("QBC1", inner), vertex_container({}), fragment_container({})};
}

// Offers the same bytes to both stage loaders, links whichever stages loaded, then queries the
// resulting tables. Results are mostly ignored, as the aim is to run the code rather than check
// values.
void fuzz_one_input(const uint8_t *data, size_t size)
{
    const u32 length = static_cast<u32>(size);
    // Gives the loaders a non-null pointer when the input is empty.
    static const uint8_t empty = 0;
    const uint8_t *bytes = size > 0 ? data : &empty;
    bs_shader vs;
    bs_shader fs;
    __vora_shader_binary_state_init(&vs);
    __vora_shader_binary_state_init(&fs);
    const vora_err_code vload = __vora_binary_shader_load(&vs, BS_GL_VERTEX_SHADER, bytes, length);
    const vora_err_code fload = __vora_binary_shader_load(&fs, BS_GL_FRAGMENT_SHADER, bytes, length);
    bs_program po;
    __vora_program_binary_state_init(&po);
    const bool have_vs = vload == VORA_ERR_NO_ERROR;
    const bool have_fs = fload == VORA_ERR_NO_ERROR;
    if (have_vs || have_fs) {
        const vora_err_code linked =
            __vora_link_binary_shaders(nullptr, &po, have_vs ? &vs : nullptr, have_fs ? &fs : nullptr);
        if (linked == VORA_ERR_NO_ERROR) {
            bs_symbol_table *tables[3] = {po.uniform_symbols, po.attribute_symbols, po.varying_symbols};
            for (bs_symbol_table *t : tables) {
                const u32 locations = bs_symbol_count_locations(t, nullptr, 0);
                bs_symbol_count_samplers(t);
                const u32 actives = bs_symbol_count_actives(t, nullptr, 0);
                bs_symbol_longest_location_name_length(t);
                char name[64];
                // Goes one past the active count on purpose: with 2 actives n takes 0, 1 and 2, so
                // an out-of-range index is tried too. The cap of 8 bounds the work per input.
                for (u32 n = 0; n < 8 && n <= actives; n++) {
                    bs_symbol *s = bs_symbol_get_nth_active(t, n, name, sizeof(name), nullptr, 0);
                    // The name is looked up again only if a symbol came back, since otherwise the
                    // buffer may hold nothing usable.
                    if (s != nullptr) {
                        bs_lookup_uniform_location(t, name, nullptr, 0);
                        bs_symbol_lookup(t, name, nullptr, nullptr, nullptr);
                    }
                    bs_uniform_location loc;
                    bs_symbol_get_nth_location(t, n, &loc, nullptr, 0);
                    bs_symbol_get_nth_sampler(t, n, nullptr, nullptr);
                }
                // The cap keeps a mutated input from forcing a huge allocation. The vector has
                // exactly the counted size, so writing more entries than were counted overruns the
                // heap block.
                if (locations > 0 && locations <= 4096) {
                    std::vector<bs_uniform_location> all(locations);
                    bs_symbol_fill_location_table(t, static_cast<s32>(locations), all.data(), nullptr, 0);
                }
            }
            if (have_vs && po.vertex_pass.shader_binary_mem != nullptr) {
                s32 remap[16];
                for (int i = 0; i < 16; i++) {
                    // Reversing 0 to 15 moves every attribute, as no index equals 15 minus itself.
                    remap[i] = 15 - i;
                }
                _vora_gx_link_attribs(&po, remap, VORA_TRUE);
            }
            if (have_vs && have_fs) {
                void *merged = nullptr;
                u32 merged_size = 0;
                B batt = blk("BATT", B().u32(0));
                if (__vora_merge_binary_shaders(&merged, &merged_size, batt.d.data(),
                                                static_cast<u32>(batt.d.size()), &vs, &fs) == VORA_ERR_NO_ERROR) {
                    // Feeds the merged container back to the loader. The record is reset before
                    // the merged buffer is released with bs_free.
                    bs_shader again;
                    __vora_shader_binary_state_init(&again);
                    __vora_binary_shader_load(&again, BS_GL_FRAGMENT_SHADER, merged, merged_size);
                    __vora_shader_binary_state_reset(&again);
                    vora_bs::bs_free(merged);
                }
            }
        }
    }
    // Reached on every path, failed loads and links included, because all three records were
    // initialised beforehand.
    __vora_program_binary_state_reset(&po);
    __vora_shader_binary_state_reset(&vs);
    __vora_shader_binary_state_reset(&fs);
}

} // namespace bst

/* ------------------------------------------------- GPU memory stand-in */

extern "C" {

vora_mem_ref *_vora_mem_ref_alloc_mem(vora_base_ctx_handle, size_t size, u32 pow2_alignment, u32 vora_access)
{
    bst::MemState &m = bst::mem();
    // Shares the injected failures of bs_alloc_test_should_fail; a failure here leaves the
    // countdown below untouched.
    if (vora_bs::bs_alloc_test_should_fail()) {
        return nullptr;
    }
    // With 3 armed, two calls pass and the third fails, leaving 0, so later calls succeed again.
    if (m.fail_ref_alloc > 0 && --m.fail_ref_alloc == 0) {
        return nullptr;
    }
    if (size == 0) {
        return nullptr;
    }
    m.allocs.push_back({size, pow2_alignment, vora_access});
    auto block = std::make_unique<bst::FakeBlock>();
    // Rounds up to a multiple of 64, so 65 bytes become 128. The 0xCD fill makes bytes that were
    // never written differ from zeroed ones.
    block->bytes.assign((size + 63) / 64 * 64, 0xCD);
    block->header.vora_address = 0x10000u;
    auto *ref = new vora_mem_ref;
    _vora_sys_atomic_initialize(&ref->ref_count, 1);
    ref->vora_memory = &block->header;
    // Moving the unique_ptr does not move the block, so the header address stored above stays
    // valid.
    m.refs[ref] = std::move(block);
    return ref;
}

// Frees on the first call without consulting ref_count. A null or already released pointer is not
// in the map and is reported instead of deleted.
void _vora_mem_ref_deref(vora_mem_ref *mem)
{
    bst::MemState &m = bst::mem();
    auto it = m.refs.find(mem);
    if (it == m.refs.end()) {
        ADD_FAILURE() << "deref of an unknown memory reference";
        return;
    }
    // Reported, but the block is still freed; open_maps keeps counting the mapping.
    if (it->second->maps != 0) {
        ADD_FAILURE() << "memory freed while mapped";
    }
    m.refs.erase(it);
    delete mem;
}

void _vora_mem_write_cpu_to_vora(vora_mem_handle to_vora, u32 to_offset, const void *from, u32 size, u32 typesize)
{
    bst::FakeBlock *block = bst::block_of(to_vora);
    // The sum is widened to 64 bits because a large offset plus size could wrap in 32 bits and
    // pass the check. The limit is the padded size.
    if (block == nullptr || typesize == 0 || static_cast<u64>(to_offset) + size > block->bytes.size()) {
        ADD_FAILURE() << "bad write to GPU memory";
        return;
    }
    std::memcpy(block->bytes.data() + to_offset, from, size);
}

void *_vora_mem_ptr_map_area(vora_mem_handle handle, u32 offset_in_mem, u32, u32, u32 flag)
{
    bst::MemState &m = bst::mem();
    bst::FakeBlock *block = bst::block_of(handle);
    if (block == nullptr || offset_in_mem > block->bytes.size()) {
        ADD_FAILURE() << "bad mapping of GPU memory";
        return nullptr;
    }
    EXPECT_EQ(static_cast<u32>(VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE), flag);
    // A failed mapping leaves both counters unchanged, so the caller must not unmap after a null
    // result.
    if (m.fail_map || vora_bs::bs_alloc_test_should_fail()) {
        m.fail_map = false;
        return nullptr;
    }
    block->maps++;
    m.open_maps++;
    return block->bytes.data() + offset_in_mem;
}

void _vora_mem_ptr_unmap_area(vora_mem_handle memh)
{
    bst::FakeBlock *block = bst::block_of(memh);
    if (block == nullptr || block->maps == 0) {
        ADD_FAILURE() << "unmap without a mapping";
        return;
    }
    block->maps--;
    bst::mem().open_maps--;
}

} // extern "C"
