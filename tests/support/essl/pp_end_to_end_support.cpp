/*
 * Runs a fragment shader in one of two ways: compiled to the end and executed on the simulated
 * pixel processor, or taken from the middle end into the LIR interpreter. Both build a
 * `compilation`, whose pool backs the unit and its descriptor, so it has to outlive their use. On
 * the model, named values are laid out in flat float arrays, the pilots write their colours into
 * the uniform array, and the main program then reads it. model_agrees() takes the interpreter's
 * result as the reference. A failed step leaves `compiled` or `ran` false.
 */
#include "tests/support/essl/pp_end_to_end_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "backend/backend_common.h"
#include "common/compiler_options.h"
#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/ast_to_lir.h"
#include "frontend/frontend.h"
#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/member_values.h"
#include "middle/middle.h"
#include "sim/pp/pp_run.h"
#include "vorak3/vorak3_emit.h"
#include "tests/support/essl/test_kit.h"

using namespace essl;

namespace pp_e2e {

// The names and sizes must match the keys and value counts of standard_uniforms(): place() skips a
// uniform that has no entry, and lay_out() fills missing values with zero.
const char STANDARD_UNIFORMS[] =
    "uniform vec4 a;\nuniform vec4 b;\nuniform float s;\nuniform vec4 arr[4];\nuniform mat4 m;\nuniform int n;\n";

inputs standard_uniforms()
{
    inputs in;
    in["a"] = {0.5f, -1.25f, 2.0f, 0.75f};
    in["b"] = {1.5f, 0.25f, -0.5f, 3.0f};
    in["s"] = {0.375f};
    // The int uniform is given as a float too, because `inputs` holds nothing else and lay_out()
    // copies the number unchanged.
    in["n"] = {2.0f};
    in["arr"] = {1, 2, 3, 4, -1, -2, -3, -4, 0.5f, 0.25f, 0.125f, 1, 8, 7, 6, 5};
    in["m"] = {1, 0, 0, 0.5f, 0, 2, 0, 0, 0, 0, 0.5f, 0, 1, 1, 1, 1};
    return in;
}

namespace {

std::string name_of(const symbol *s) { return std::string(s->name.ptr, static_cast<size_t>(s->name.len)); }

// One compilation in its own pool, up to and including the target's driver.
class compilation {
public:
    // Each step returns on failure with ok_ still false, so tu_ or desc_ may be null afterwards.
    // Callers test ok() before touching them.
    compilation(const std::string &source, const compile_options &o, bool run_back_end) : text_(source)
    {
        length_ = static_cast<int>(text_.size());
        _essl_mempool_tracker_init(&tracker_, essl_test::malloc_alloc, essl_test::malloc_free);
        if (!_essl_mempool_init(&pool_, 0, &tracker_)) return;
        // Set as soon as the pool exists, so that the destructor releases it after a later failure
        // but leaves an uninitialised pool alone.
        pool_ok_ = true;
        opts_ = _essl_new_compiler_options(&pool_);
        if (opts_ == nullptr) return;
        // The revision fills in the options first and the assignments below override single ones,
        // so the order matters. With options_from_revision the store workaround keeps the
        // revision's value.
        _essl_set_compiler_options_for_hw_rev(opts_, o.hw_rev);
        opts_->n_vorak3_registers = o.registers;
        if (!o.options_from_revision) opts_->vorak3_store_workaround = o.store_workaround ? 1 : 0;
        opts_->optimise_inline_functions = o.inline_functions ? 1 : 0;
        opts_->optimise_conditional_select = o.conditional_select ? 1 : 0;
        opts_->optimise_global_variables = o.optimise_globals ? 1 : 0;
        opts_->optimise_loop_entry = o.loop_entry ? 1 : 0;
        opts_->optimise_store_load_forwarding = o.store_load_forwarding ? 1 : 0;
        desc_ = _essl_new_target_descriptor(&pool_, TARGET_FRAGMENT_SHADER, opts_);
        if (desc_ == nullptr) return;
        desc_->enable_proactive_shaders = o.pilot_shaders ? 1 : 0;
        fe_ = _essl_new_frontend(&pool_, desc_, text_.data(), &length_, 1);
        if (fe_ == nullptr) return;
        tu_ = _essl_run_frontend(fe_);
        if (tu_ == nullptr) return;
        error_context *err = fe_->err_context;
        typestorage_context *ts = fe_->typestor_context;
        if (!_essl_ast_to_lir(&pool_, err, ts, desc_, opts_, tu_)) return;
        if (!_essl_middle_transform(&pool_, err, ts, desc_, opts_, tu_)) return;
        if (!run_back_end) {
            ok_ = true;
            return;
        }
        // The driver's container is read for its pilots alone; the main program's words come from
        // a separate emit into their own buffer, after the driver has run.
        output_buffer out;
        if (!_essl_output_buffer_init(&out, &pool_)) return;
        if (!desc_->driver(&pool_, err, ts, desc_, tu_, &out, opts_)) return;
        if (!read_pilots(&out)) return;
        output_buffer code;
        if (!_essl_output_buffer_init(&code, &pool_) || !_essl_vorak3_emit_translation_unit(err, &code, tu_)) return;
        const u32 *p = _essl_output_buffer_get_raw_pointer(&code);
        words_.assign(p, p + _essl_output_buffer_get_size(&code));
        // Errors may be reported without a step returning failure, so the count decides at the
        // end.
        ok_ = _essl_error_get_n_errors(err) == 0;
    }
    ~compilation()
    {
        if (pool_ok_) _essl_mempool_destroy(&pool_);
    }
    bool ok() const { return ok_; }
    // A container error takes precedence over the compiler's log. The buffer has one extra byte
    // for the terminator and is then cut to the text's real length.
    std::string log() const
    {
        if (fe_ == nullptr) return "no front end";
        if (!container_error_.empty()) return container_error_;
        std::string s(_essl_error_get_log_size(fe_->err_context) + 1, '\0');
        _essl_error_get_log(fe_->err_context, &s[0], s.size());
        s.resize(std::strlen(s.c_str()));
        if (s.empty() && tracker_.out_of_memory_encountered) s = "out of memory";
        return s;
    }
    translation_unit *tu() { return tu_; }
    target_descriptor *desc() { return desc_; }
    const std::vector<u32> &words() const { return words_; }
    const std::vector<std::vector<u32>> &pilots() const { return pilots_; }
    u32 pilot_rows() const { return pilot_rows_; }

private:
    std::string text_;
    int length_ = 0;
    mempool_tracker tracker_{};
    mempool pool_{};
    bool pool_ok_ = false;
    compiler_options *opts_ = nullptr;
    target_descriptor *desc_ = nullptr;
    frontend_context *fe_ = nullptr;
    translation_unit *tu_ = nullptr;
    std::vector<u32> words_;
    std::vector<std::vector<u32>> pilots_;
    u32 pilot_rows_ = 0;
    std::string container_error_;
    bool ok_ = false;

    // Reads the block at word `*at` of the words [0, n): tag, payload and size.
    static bool next_block(const u32 *w, size_t n, size_t *at, char tag[5], const u32 **data, size_t *words)
    {
        // The two header words must fit before they are read. `*at` moves only after both checks
        // pass, so after a failure it still marks the block that did not fit.
        if (*at + 2 > n) return false;
        std::memcpy(tag, &w[*at], 4);
        tag[4] = '\0';
        *words = w[*at + 1] / 4;
        // The size is in bytes and rounded down to words. Comparing it with the space left,
        // instead of adding it to `*at`, keeps a huge size from wrapping; the check above ensures
        // that the difference is not negative.
        if (*words > n - *at - 2) return false;
        *data = w + *at + 2;
        *at += 2 + *words;
        return true;
    }

    // The pilots of the container ("QBC1" holding "CFRA": the core, then
    // blocks, among them "DPRO": the pilot count, the row stride of the
    // pilot uniforms twice, then a "DBIN" with each pilot's code).
    bool read_pilots(const output_buffer *out)
    {
        char tag[5];
        const u32 *qbc, *cfra, *b;
        size_t qbc_n, cfra_n, n, at = 0, in_qbc = 0;
        if (!next_block(out->buf, _essl_output_buffer_get_size(out), &at, tag, &qbc, &qbc_n) ||
            std::strcmp(tag, "QBC1") != 0 || !next_block(qbc, qbc_n, &in_qbc, tag, &cfra, &cfra_n) ||
            std::strcmp(tag, "CFRA") != 0 || cfra_n < 1) {
            container_error_ = "no QBC1 block holding a CFRA block";
            return false;
        }
        // Word 0 is the core, so blocks start at word 1. The loop also ends at a block that does
        // not fit; the test after it tells that from a proper end.
        for (at = 1; next_block(cfra, cfra_n, &at, tag, &b, &n);) {
            if (std::strcmp(tag, "DPRO") != 0) continue;
            if (n < 3 || b[0] == 0 || b[1] != b[2]) {
                container_error_ = "malformed DPRO header";
                return false;
            }
            pilot_rows_ = b[1];
            size_t in = 3;
            const u32 *code;
            size_t code_n;
            for (u32 i = 0; i < b[0]; ++i) {
                if (!next_block(b, n, &in, tag, &code, &code_n) || std::strcmp(tag, "DBIN") != 0 || code_n == 0) {
                    container_error_ = "pilot " + std::to_string(i) + " without its code block";
                    return false;
                }
                pilots_.emplace_back(code, code + code_n);
            }
            if (in != n) {
                container_error_ = "DPRO block holds more than its count of pilots";
                return false;
            }
        }
        if (at != cfra_n) {
            container_error_ = "CFRA block does not end with its last block";
            return false;
        }
        return true;
    }
};

// Copies values given in declaration order (matrices by column, arrays by
// element) to the target's layout of type t at `base`.
void lay_out(target_descriptor *desc, const type_specifier *t, address_space_kind as, const std::vector<float> &in,
             size_t *next, int base, std::vector<float> *mem)
{
    // `*next` counts the values taken so far and is shared by the whole recursion, while `base`
    // moves by the target's strides. The input is therefore packed, whatever padding the target
    // uses.
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: {
        const unsigned stride = desc->get_array_stride(desc, t->child_type, as);
        for (int i = 0; i < t->u.array_size; ++i)
            lay_out(desc, t->child_type, as, in, next, base + i * static_cast<int>(stride), mem);
        return;
    }
    case TYPE_STRUCT:
        for (const single_declarator *m = t->members; m != nullptr; m = m->next)
            lay_out(desc, m->type, as, in, next, base + desc->get_type_member_offset(desc, m, as), mem);
        return;
    case TYPE_MATRIX_OF: {
        unsigned rows = _essl_get_type_vec_size(t->child_type);
        // A three-row column occupies four slots: the columns of a mat3 at base 8 start at 8, 12
        // and 16, while the input still supplies nine values in a row.
        const unsigned column = rows == 3 ? 4 : rows;
        for (unsigned c = 0; c < t->u.matrix_n_columns; ++c)
            lay_out(desc, t->child_type, as, in, next, base + static_cast<int>(c * column), mem);
        return;
    }
    default: {
        const unsigned n = _essl_get_type_vec_size(t);
        for (unsigned i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(base) + i;
            // Memory grows as needed, with zeros in the gaps. Input that runs out also reads as
            // zero, and `*next` still advances.
            if (mem->size() <= at) mem->resize(at + 1, 0.0f);
            (*mem)[at] = *next < in.size() ? in[*next] : 0.0f;
            ++*next;
        }
        return;
    }
    }
}

// A value given under the symbol's own name wins; otherwise values_by_member() is asked for one.
// Symbols with neither, or with a negative address, are skipped and leave `mem` as it is.
void place(target_descriptor *desc, symbol_list *list, address_space_kind as, const inputs &in, std::vector<float> *mem)
{
    for (symbol_list *l = list; l != nullptr; l = l->next) {
        auto it = in.find(name_of(l->sym));
        std::vector<float> by_member;
        const std::vector<float> *given = it != in.end() ? &it->second : nullptr;
        if (given == nullptr && essl_test::values_by_member(l->sym->type, name_of(l->sym), in, &by_member))
            given = &by_member;
        if (given == nullptr || l->sym->address < 0) continue;
        size_t next = 0;
        lay_out(desc, l->sym->type, as, *given, &next, l->sym->address, mem);
    }
}

}  // namespace

outcome run_on_model(const std::string &source, const inputs &in, const compile_options &opts, const texture *tex)
{
    return run_quad_on_model(source, in, nullptr, opts, tex);
}

outcome run_quad_on_model(const std::string &source, const inputs &in, const inputs *lane_varyings,
                          const compile_options &opts, const texture *tex)
{
    outcome r;
    compilation c(source, opts, true);
    r.log = c.log();
    if (!c.ok()) return r;
    r.compiled = true;
    std::vector<float> uniforms, varyings;
    place(c.desc(), c.tu()->uniforms, ADDRESS_SPACE_UNIFORM, in, &uniforms);
    place(c.desc(), c.tu()->fragment_varyings, ADDRESS_SPACE_FRAGMENT_VARYING, in, &varyings);
    // Pilot i (from 0) fills row R * (i + 1) of the uniforms, R being the
    // container's row stride; the uniforms end after the last such row.
    const size_t pilot_end = 4 * static_cast<size_t>(c.pilot_rows()) * (c.pilots().size() + 1);
    // With a stride of 3 rows and two pilots, pilot_end is 4 * 3 * 3 = 36 floats and the pilot
    // rows start at floats 12 and 24. The size has to be final here, since data() is handed out
    // below and a later resize could move the storage.
    uniforms.resize(std::max(uniforms.size(), pilot_end) + 4, 0.0f);
    r.pilots = static_cast<unsigned>(c.pilots().size());
    vora_sim::pp::PpProgramRun run;
    run.env.uniforms = uniforms.data();
    run.env.uniform_count = static_cast<u32>(uniforms.size());
    if (tex != nullptr) {
        run.env.descriptors = reinterpret_cast<const u32(*)[16]>(tex->descriptor);
        run.env.descriptor_count = tex->descriptor_count;
        // The callback keeps the pointer `tex`, so the texture must outlive the run. Testing
        // address < base first stops the unsigned difference from wrapping.
        run.env.memory = [tex](u32 address, void *dst, size_t size) {
            if (address < tex->base || address - tex->base + size > tex->texels.size()) return false;
            std::memcpy(dst, tex->texels.data() + (address - tex->base), size);
            return true;
        };
    }
    // At least 256 rows, more when the program's frames need them (as the
    // driver sizes the fragment stack from the container's stack usage).
    const u32 stack_size = c.tu()->stack_flags.stack_size;
    run.env.stack_rows = std::max(256u, stack_size);
    // With stack_size 10, an initial pointer of 4 and 256 rows this gives 256 - 10 + 4 = 250, so
    // the program's rows are the last ten.
    run.env.stack_pointer = run.env.stack_rows - stack_size + c.tu()->stack_flags.initial_stack_pointer;
    for (int k = 0; k < 4; ++k) {
        std::vector<float> own;
        const std::vector<float> *v = &varyings;
        // Lanes 1 to 3 start from a copy of `in` with their own entries laid over it, so a varying
        // they do not name keeps lane 0's value. Without lane_varyings the four lanes are equal.
        if (lane_varyings != nullptr && k > 0) {
            inputs lane = in;
            for (const auto &kv : lane_varyings[k - 1]) lane[kv.first] = kv.second;
            place(c.desc(), c.tu()->fragment_varyings, ADDRESS_SPACE_FRAGMENT_VARYING, lane, &own);
            v = &own;
        }
        for (size_t i = 0; i < v->size() && i < vora_sim::pp::kVaryingComponents; ++i) run.quad.lane[k].varyings[i] = (*v)[i];
    }
    // When PP_E2E_DUMP names a file, the main program's words go there. Each run overwrites it,
    // and a file that cannot be opened is ignored.
    if (const char *dump = std::getenv("PP_E2E_DUMP")) {
        if (FILE *f = std::fopen(dump, "wb")) {
            std::fwrite(c.words().data(), sizeof(u32), c.words().size(), f);
            std::fclose(f);
        }
    }
    // Each pilot runs once on a quad without varyings; every lane computes the
    // same value.
    for (size_t i = 0; i < c.pilots().size(); ++i) {
        // The copy shares the pointer to `uniforms`, so a pilot sees the rows that earlier pilots
        // have filled.
        vora_sim::pp::PpProgramRun pilot = run;
        pilot.words = c.pilots()[i].data();
        pilot.word_count = c.pilots()[i].size();
        pilot.quad = vora_sim::pp::QuadInput();
        pilot.env.has_varyings = false;
        vora_sim::pp::PpProgramResult result;
        if (!vora_sim_pp_run_program(pilot, &result)) {
            r.run_error = "pilot " + std::to_string(i) + ": " + result.error;
            return r;
        }
        const vora_sim::pp::FragmentResult &lane = result.quad.lane[0];
        if (lane.discarded) {
            r.run_error = "pilot " + std::to_string(i) + " discards";
            return r;
        }
        const size_t row = 4 * static_cast<size_t>(c.pilot_rows()) * (i + 1);
        for (int k = 0; k < 4; ++k) uniforms[row + static_cast<size_t>(k)] = lane.color[k];
    }
    run.words = c.words().data();
    run.word_count = c.words().size();
    r.code.assign(c.words().begin(), c.words().end());
    vora_sim::pp::PpProgramResult result;
    if (!vora_sim_pp_run_program(run, &result)) {
        r.run_error = result.error;
        return r;
    }
    r.ran = true;
    r.discarded = result.quad.lane[0].discarded;
    for (int i = 0; i < 4; ++i) r.color[i] = result.quad.lane[0].color[i];
    return r;
}

outcome run_on_interpreter(const std::string &source, const inputs &in, const compile_options &opts)
{
    outcome r;
    compilation c(source, opts, false);
    r.log = c.log();
    if (!c.ok()) return r;
    r.compiled = true;
    for (symbol_list *p = c.tu()->proactive_funcs; p != nullptr; p = p->next) ++r.pilots;
    lir_test::interpreter interp(c.desc());
    for (const auto &kv : in) interp.set_input(kv.first, kv.second);
    // Pilots run first because the entry point reads the uniforms they fill; if one fails, the
    // shader is not run.
    if (!interp.run_pilot_shaders(c.tu()) || !interp.run(c.tu()->entry_point)) {
        r.run_error = interp.error();
        return r;
    }
    r.ran = true;
    r.discarded = interp.discarded();
    const std::vector<float> &v = interp.return_value();
    for (size_t i = 0; i < 4 && i < v.size(); ++i) r.color[i] = v[i];
    return r;
}

// The order of the arguments matters: the tolerance and the exemption for NaN and infinity follow
// the oracle alone. `*why` is written only on a mismatch.
bool agree(const outcome &model, const outcome &oracle, std::string *why)
{
    std::ostringstream s;
    if (model.discarded != oracle.discarded) {
        s << "discard " << model.discarded << " vs " << oracle.discarded;
        *why = s.str();
        return false;
    }
    if (model.discarded) return true;
    for (int i = 0; i < 4; ++i) {
        const float a = model.color[i], b = oracle.color[i];
        if (std::isnan(b) || std::isinf(b)) continue;
        // For an oracle value of 4.0 the allowed difference is 0.002 + 0.04 = 0.042. A NaN from
        // the model fails this test, as ordered comparisons with NaN are false.
        if (std::fabs(a - b) <= 2e-3f + 1e-2f * std::fabs(b)) continue;
        s << "component " << i << ": " << a << " vs " << b;
        *why = s.str();
        return false;
    }
    return true;
}

bool model_agrees(const std::string &source, const inputs &in, const compile_options &opts, std::string *why)
{
    // The oracle runs first, so a shader that the interpreter cannot handle is reported as such
    // and not blamed on the back end.
    const outcome oracle = run_on_interpreter(source, in, opts);
    if (!oracle.ran) {
        *why = "oracle: " + oracle.log + oracle.run_error;
        return false;
    }
    const outcome model = run_on_model(source, in, opts);
    if (!model.compiled) {
        *why = "compile: " + model.log;
        return false;
    }
    if (!model.ran) {
        *why = "model: " + model.run_error;
        return false;
    }
    return agree(model, oracle, why);
}

inputs random_inputs(std::mt19937 &rng, const essl_random::shader_interface &iface)
{
    inputs in;
    for (const essl_random::variable &v : iface.uniforms)
        in[v.name] = essl_random::random_values(rng, essl_random::value_count(v));
    for (const essl_random::variable &v : iface.varyings) in[v.name] = essl_random::random_values(rng, v.components);
    return in;
}

}  // namespace pp_e2e
