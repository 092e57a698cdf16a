/*
 * Lets tests run the compiler whole, through its public entry, or in pieces on a pool with a
 * target descriptor. compile makes a context, sets options, runs it and copies out counts, log and
 * binary before destroying it, so the result outlives the context. The failing allocator's
 * functions share one process-wide state, which reset clears between sweeps; alloc and release go
 * to the compiler as plain function pointers. In the fixture, SetUp opens the pool, new_target
 * fills opts and desc from it, and the type and symbol builders draw on it until TearDown.
 */
#include "tests/support/essl/test_kit.h"

#include <cstdlib>
#include <set>

#include "vorak3/vorak3_target.h"
#include "voragx/voragx_target.h"

namespace essl_test {

void *malloc_alloc(essl_size_t size) { return std::malloc(size == 0 ? 1 : size); }
void malloc_free(void *p) { std::free(p); }

namespace {

// live_bytes is the sum of the sizes in blocks, and peak_bytes never falls below it. There is no
// lock, so one thread at a time may use this.
struct failing_state {
    unsigned calls = 0;
    unsigned frees = 0;
    unsigned fail_at = 0;
    bool keep_failing = true;
    // 0 means no limit.
    size_t byte_budget = 0;
    size_t live_bytes = 0;
    size_t peak_bytes = 0;
    // Each block with its requested size, since release gets only the pointer.
    std::set<std::pair<void *, size_t>> blocks;
};

failing_state &state()
{
    static failing_state s;
    return s;
}

}  // namespace

// Forgets the blocks still out without freeing them, so a later release of one is reported as a
// failure. Call it when nothing is live.
void failing_allocator::reset(unsigned fail_at, bool keep_failing, size_t byte_budget)
{
    failing_state &s = state();
    s.calls = 0;
    s.frees = 0;
    s.fail_at = fail_at;
    s.keep_failing = keep_failing;
    s.byte_budget = byte_budget;
    s.live_bytes = 0;
    s.peak_bytes = 0;
    s.blocks.clear();
}

void failing_allocator::fail_next(bool keep_failing, unsigned nth)
{
    // After 7 calls, nth = 1 makes call 8 fail.
    state().fail_at = state().calls + nth;
    state().keep_failing = keep_failing;
}

// The byte budget stays in force.
void failing_allocator::stop_failing() { state().fail_at = 0; }

void *failing_allocator::alloc(essl_size_t size)
{
    failing_state &s = state();
    // Counted before the checks, so refused calls have numbers too.
    s.calls += 1;
    // With fail_at 3, call 3 alone fails, or calls 3, 4, 5 and on with keep_failing.
    if (s.fail_at != 0 && (s.calls == s.fail_at || (s.keep_failing && s.calls > s.fail_at))) return nullptr;
    // Reaching the budget exactly is allowed: with 60 of 100 bytes live, 40 more pass and 41 fail.
    if (s.byte_budget != 0 && s.live_bytes + size > s.byte_budget) return nullptr;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    // The size asked for is recorded, so an empty request adds a live block of 0 bytes.
    s.blocks.insert({p, size});
    s.live_bytes += size;
    if (s.live_bytes > s.peak_bytes) s.peak_bytes = s.live_bytes;
    return p;
}

void failing_allocator::release(void *p)
{
    if (p == nullptr) return;
    failing_state &s = state();
    s.frees += 1;
    // Pairs sort by address, then size. As 0 is the smallest size, this lands on the block at p
    // whatever its size, such as {p, 24}.
    auto it = s.blocks.lower_bound({p, 0});
    if (it == s.blocks.end() || it->first != p) {
        ADD_FAILURE() << "free of memory not handed out";
    } else {
        s.live_bytes -= it->second;
        s.blocks.erase(it);
    }
    std::free(p);
}

unsigned failing_allocator::calls() { return state().calls; }
unsigned failing_allocator::frees() { return state().frees; }
size_t failing_allocator::live() { return state().blocks.size(); }
size_t failing_allocator::live_bytes() { return state().live_bytes; }
size_t failing_allocator::peak_bytes() { return state().peak_bytes; }

std::string error_log(compiler_context *ctx)
{
    // The extra zero byte leaves room for a terminator, which the resize below then cuts off.
    std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
    _essl_get_error_log(ctx, &log[0], static_cast<essl_size_t>(log.size()));
    log.resize(log.find('\0'));
    return log;
}

compile_result compile(shader_kind kind, const std::string &source, unsigned hw_rev,
                       const std::vector<option_setting> &options, alloc_func alloc, free_func free_fn)
{
    compile_result r;
    const int length = static_cast<int>(source.size());
    compiler_context *ctx = _essl_new_compiler(kind, source.data(), &length, 1, hw_rev, alloc, free_fn);
    if (ctx == nullptr) return r;
    r.created = true;
    // The && stops at the first option that fails; later ones are not set.
    for (const option_setting &o : options)
        r.options_ok = r.options_ok && _essl_set_compiler_option(ctx, o.option, o.value) == 0;
    if (r.options_ok) {
        r.result = _essl_run_compiler(ctx);
        r.n_errors = _essl_get_n_errors(ctx);
        r.n_warnings = _essl_get_n_warnings(ctx);
        r.log = error_log(ctx);
        r.binary.resize(_essl_get_binary_shader_size(ctx));
        if (!r.binary.empty()) _essl_get_binary_shader(ctx, r.binary.data(), static_cast<essl_size_t>(r.binary.size()));
    }
    _essl_destroy_compiler(ctx);
    return r;
}

compile_result compile(shader_kind kind, const std::string &source, unsigned hw_rev,
                       std::initializer_list<option_setting> options, alloc_func alloc, free_func free_fn)
{
    // The explicit vector selects the other overload; passing options on unchanged would call this
    // one again.
    return compile(kind, source, hw_rev, std::vector<option_setting>(options), alloc, free_fn);
}

void TargetTest::SetUp()
{
    // The tracker comes first, because the pool is built on it and takes its memory through it.
    essl::_essl_mempool_tracker_init(&tracker, alloc, free_fn);
    ASSERT_TRUE(essl::_essl_mempool_init(&pool, 0, &tracker));
}

void TargetTest::TearDown() { essl::_essl_mempool_destroy(&pool); }

// A failed ASSERT returns from this function only, so the calling test still runs on and must
// check before using desc.
void TargetTest::new_target(essl::target_kind kind, std::optional<unsigned> hw_rev)
{
    opts = essl::_essl_new_compiler_options(&pool);
    ASSERT_NE(nullptr, opts);
    if (hw_rev) essl::_essl_set_compiler_options_for_hw_rev(opts, *hw_rev);
    // Any kind but the vertex shader gets the vorak3 descriptor. The options are set up for the
    // revision before either descriptor is built on them.
    desc = kind == essl::TARGET_VERTEX_SHADER ? essl::_essl_voragx_new_target_descriptor(&pool, kind, opts)
                                              : essl::_essl_vorak3_new_target_descriptor(&pool, kind, opts);
    ASSERT_NE(nullptr, desc);
}

essl::type_specifier *TargetTest::struct_type(struct_members members,
                                              std::optional<essl::precision_qualifier> member_precision)
{
    essl::type_specifier *s = essl::_essl_new_type(&pool);
    s->basic_type = essl::TYPE_STRUCT;
    // tail points at the link to fill next, so the first member needs no special case and the
    // order is kept.
    essl::single_declarator **tail = &s->members;
    for (const auto &m : members) {
        essl::qualifier_set q;
        essl::_essl_init_qualifier_set(&q);
        if (member_precision) q.precision = *member_precision;
        // The characters are not copied, so the caller's name must live as long as the type; a
        // literal does.
        essl::string name = essl::_essl_cstring_to_string_nocopy(m.first);
        essl::single_declarator *d = essl::_essl_new_single_declarator(&pool, m.second, q, &name, s, 0);
        *tail = d;
        tail = &d->next;
    }
    return s;
}

essl::symbol *TargetTest::global_variable(const char *name, const essl::type_specifier *t, essl::address_space_kind as,
                                          int address, essl::precision_qualifier precision)
{
    essl::qualifier_set q;
    essl::_essl_init_qualifier_set(&q);
    q.precision = precision;
    essl::symbol *s = essl::_essl_new_variable_symbol(&pool, essl::_essl_cstring_to_string_nocopy(name), t, q,
                                                      essl::SCOPE_GLOBAL, as, 0);
    s->address = address;
    s->opt.external_index = -1;
    s->opt.grad_index = -1;
    return s;
}

std::vector<std::string> tall_alternating_row_sources(const std::string &head, const char *output)
{
    const std::string uniforms = head + "uniform int j;\nuniform vec4 u;\n";
    std::vector<std::string> sources;
    for (const char *members : {"vec4 a; float b;", "vec3 a; vec2 b;"}) {
        // The fourth character is the digit of the first member's type: '4' in "vec4 a", '3' in
        // "vec3 a". Part rows need the .xyz and the padding 1.0 to make up a vec4.
        const bool full = members[3] == '4';
        // Each A takes 2 rows, so B takes 3 * 65536 * 2 = 393216, and the 4 * 4 copies of B in D
        // make 6291456.
        sources.push_back(uniforms + "struct A { " + members +
                          " };\n"
                          "struct B { A x[65536]; A y[65536]; A z[65536]; };\n"
                          "struct C { B p; B q; B r; B s; };\n"
                          "struct D { C p; C q; C r; C s; };\n"
                          "D d;\n"
                          "void main() { d.p.q.x[j].a = u" +
                          (full ? "" : ".xyz") + "; " + output + " = vec4(d.p.q.x[j + 1].a" + (full ? "" : ", 1.0") +
                          ") + vec4(d.p.r.y[j].b" + (full ? "" : ".x") + "); }\n");
    }
    std::string smalls, writes, reads = "vec4(0.0)";
    // The four types take turns, 25 globals of each. A vec4 constructor takes a single scalar or a
    // whole vec4, so vec2 and vec3 globals are read through .x, as in vec4(g1.x).
    for (int i = 0; i < 100; ++i) {
        static const char *const types[] = {"float", "vec2", "vec3", "vec4"};
        static const char *const values[] = {"u.x", "u.xy", "u.xyz", "u"};
        smalls += std::string(types[i % 4]) + " g" + std::to_string(i) + ";\n";
        writes += "g" + std::to_string(i) + " = " + values[i % 4] + ";\n";
        reads += " + vec4(g" + std::to_string(i) + (i % 4 == 0 || i % 4 == 3 ? ")" : ".x)");
    }
    // Here A takes 31 rows for a and one for b, B 2 * 16384 * 32 = 1048576, and the six in C again
    // 6291456.
    sources.push_back(uniforms + "struct A { vec4 a[31]; vec2 b; };\nstruct B { A x[16384]; A y[16384]; };\n"
                                 "struct C { B p; B q; B r; B s; B t; B v; };\nC c;\n" +
                      smalls + "void main() { c.p.x[j].a[j] = u; c.q.y[j].b = u.xy;\n" + writes + output +
                      " = c.p.x[j + 1].a[j] + vec4(c.q.y[j + 1].b, 0.0, 0.0) + " + reads + "; }\n");
    return sources;
}

}  // namespace essl_test
