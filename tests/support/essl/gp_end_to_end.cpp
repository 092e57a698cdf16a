/*
 * Compiles a vertex shader and runs it twice for each set of inputs: in the LIR interpreter, which
 * serves as the oracle, and as machine code in the GP model. The oracle runs after the middle end
 * and before the driver gets the same translation unit. The driver's container is then taken apart
 * into the program and its pilot shaders, and the model runs them on register files filled from
 * the same inputs. Both sides store their results by varying name as dense lists of components,
 * which is what makes them comparable.
 */
#include "tests/support/essl/gp_end_to_end.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/member_values.h"
#include "common/essl_str.h"
#include "frontend/ast_to_lir.h"
#include "frontend/frontend.h"
#include "middle/middle.h"
#include "sim/gp/gp_disasm.h"
#include "sim/gp/gp_interp.h"
#include "tests/support/essl/test_kit.h"

using namespace essl;

namespace gp_test {

namespace {

// The compiler's strings carry their length, so the copy goes by len and does not look for a
// terminating zero.
std::string name_of(const symbol *s) { return std::string(s->name.ptr, static_cast<size_t>(s->name.len)); }

std::string log_of(error_context *err)
{
    // The buffer is cut at its first zero byte, so the text ends there whether or not the reported
    // size counts a terminator.
    size_t size = _essl_error_get_log_size(err);
    std::string buf(size, '\0');
    if (size > 0) _essl_error_get_log(err, &buf[0], size);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Walks a value of type t stored from `address` (GP layout, in components)
// alongside its dense form; `visit(gp_address, dense_index)` per scalar.
template <typename Visit>
void walk_layout(target_descriptor *desc, const type_specifier *t, address_space_kind as, int address, unsigned &dense,
                 Visit visit)
{
    // dense is one counter shared by the whole recursion, so it numbers the scalars without gaps
    // while address jumps over padding. visit is passed on by value, so a visitor that collects
    // something must capture it by reference.
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: {
        const int stride = static_cast<int>(desc->get_array_stride(desc, t->child_type, as));
        for (int i = 0; i < t->u.array_size; ++i) walk_layout(desc, t->child_type, as, address + i * stride, dense, visit);
        break;
    }
    // Each column starts at a new register of four components, whatever its height. A mat2 at
    // address 8 is visited as (8, 0), (9, 1), (12, 2), (13, 3).
    case TYPE_MATRIX_OF:
        for (unsigned c = 0; c < t->u.matrix_n_columns; ++c)
            walk_layout(desc, t->child_type, as, address + 4 * static_cast<int>(c), dense, visit);
        break;
    case TYPE_STRUCT:
        for (const single_declarator *m = t->members; m != nullptr; m = m->next)
            walk_layout(desc, m->type, as, address + desc->get_type_member_offset(desc, m, as), dense, visit);
        break;
    default: {
        // A vector size of 0 is taken as one scalar.
        const unsigned n = t->u.basic.vec_size == 0 ? 1 : t->u.basic.vec_size;
        for (unsigned i = 0; i < n; ++i) visit(address + static_cast<int>(i), dense++);
        break;
    }
    }
}

// One block of the container: tag and payload.
struct block {
    // The fifth character stays zero, so the four copied tag bytes can be compared with strcmp.
    char tag[5] = {};
    // Points into the buffer being read, so the block must not outlive it.
    const u32 *data = nullptr;
    size_t words = 0;
};

// Reads the block at word `*at` of the words [0, n) and moves past it.
bool next_block(const u32 *w, size_t n, size_t *at, block *b)
{
    // Fewer than two words left is also how a list ends normally. *at moves only on success, so a
    // caller can compare it with the length to tell that end from a block that does not fit.
    if (*at + 2 > n) return false;
    std::memcpy(b->tag, &w[*at], 4);
    // The header counts the payload in bytes: 12 bytes are 3 words.
    const size_t words = w[*at + 1] / 4;
    if (words > n - *at - 2) return false;
    b->data = w + *at + 2;
    b->words = words;
    *at += 2 + words;
    return true;
}

struct pilot_code {
    std::vector<u32> code;
    u32 end = 0;  // one past its last instruction
};

// The program and the pilot shaders of a vertex-shader container ("QBC1"
// holding "CVER": the core, then blocks; the program in "DBIN"; the pilots in
// "DPRO": their count, the initialisation address twice, then a "DBIN" and a
// "VPRO" with the length for each).
bool read_container(const output_buffer *buf, std::vector<u32> &code, std::vector<pilot_code> &pilots,
                    std::string *why)
{
    size_t at = 0, in_outer = 0;
    block outer, top;
    if (!next_block(buf->buf, _essl_output_buffer_get_size(buf), &at, &outer) || std::strcmp(outer.tag, "QBC1") != 0 ||
        !next_block(outer.data, outer.words, &in_outer, &top) || std::strcmp(top.tag, "CVER") != 0 || top.words < 1) {
        *why = "no QBC1 block holding a CVER block";
        return false;
    }
    bool have_code = false;
    block b;
    // The walk starts at 1 to step over the core word, and blocks with other tags are skipped. A
    // block that does not fit ends the loop early, which the comparison of at with top.words below
    // turns into an error.
    for (at = 1; next_block(top.data, top.words, &at, &b);) {
        if (std::strcmp(b.tag, "DBIN") == 0) {
            code.assign(b.data, b.data + b.words);
            have_code = true;
        } else if (std::strcmp(b.tag, "DPRO") == 0) {
            if (b.words < 3) {
                *why = "DPRO block too short";
                return false;
            }
            size_t in = 3;
            block c, len;
            for (u32 i = 0; i < b.data[0]; ++i) {
                if (!next_block(b.data, b.words, &in, &c) || std::strcmp(c.tag, "DBIN") != 0 ||
                    !next_block(b.data, b.words, &in, &len) || std::strcmp(len.tag, "VPRO") != 0 || len.words != 1) {
                    *why = "pilot " + std::to_string(i) + " without its DBIN and VPRO blocks";
                    return false;
                }
                pilot_code pc;
                pc.code.assign(c.data, c.data + c.words);
                pc.end = len.data[0];
                // An instruction is four words and end counts instructions, so 12 words of code
                // allow an end from 1 to 3.
                if (pc.code.size() % 4 != 0 || pc.end == 0 || pc.end > pc.code.size() / 4) {
                    *why = "pilot " + std::to_string(i) + ": length " + std::to_string(pc.end) + " for " +
                           std::to_string(pc.code.size() / 4) + " instructions";
                    return false;
                }
                pilots.push_back(pc);
            }
            if (in != b.words) {
                *why = "DPRO block holds more than its count of pilots";
                return false;
            }
        }
    }
    if (at != top.words || !have_code) {
        *why = have_code ? "CVER block does not end with its last block" : "no code block in the container";
        return false;
    }
    return true;
}

// Frees the pool at whichever return compile_and_run leaves by. Results that must outlive it are
// copied into e2e_result.
struct compile_state {
    mempool_tracker tracker;
    mempool pool;
    ~compile_state() { _essl_mempool_destroy(&pool); }
};

}  // namespace

// reached is set before a phase starts, so after an early return it names the phase that did not
// finish. oracle and model get one entry per completed input set, in the order of input_sets.
e2e_result compile_and_run(const std::string &source, const std::vector<named_values> &input_sets, const e2e_options &o)
{
    e2e_result r;
    compile_state cs;
    _essl_mempool_tracker_init(&cs.tracker, essl_test::malloc_alloc, essl_test::malloc_free);
    if (!_essl_mempool_init(&cs.pool, 0, &cs.tracker)) return r;
    mempool *pool = &cs.pool;
    compiler_options *opts = _essl_new_compiler_options(pool);
    if (opts == nullptr) return r;
    // The revision's settings must go in first, because the assignments after them override single
    // fields. With options_from_revision, the instruction word count and the constant store
    // workaround stay as this call left them.
    _essl_set_compiler_options_for_hw_rev(opts, o.hw_rev);
    opts->n_voragx_work_registers = o.work_registers;
    opts->max_voragx_regalloc_iterations = o.max_iterations;
    opts->optimise_global_variables = o.optimise_globals ? 1 : 0;
    opts->optimise_inline_functions = o.inline_functions ? 1 : 0;
    opts->optimise_conditional_select = o.conditional_select ? 1 : 0;
    opts->optimise_loop_entry = o.loop_entry ? 1 : 0;
    opts->optimise_store_load_forwarding = o.store_load_forwarding ? 1 : 0;
    if (!o.options_from_revision) {
        opts->n_voragx_instruction_words = o.instruction_words;
        opts->voragx_constant_store_workaround = o.constant_store_workaround ? 1 : 0;
    }
    opts->voragx_work_reg_readwrite_workaround = o.work_reg_readwrite_workaround ? 1 : 0;
    opts->voragx_constant_reg_readwrite_workaround = o.constant_reg_readwrite_workaround ? 1 : 0;
    target_descriptor *desc = _essl_new_target_descriptor(pool, TARGET_VERTEX_SHADER, opts);
    if (desc == nullptr) return r;
    desc->enable_proactive_shaders = o.pilot_shaders ? 1 : 0;
    int length = static_cast<int>(source.size());
    frontend_context *fe = _essl_new_frontend(pool, desc, source.data(), &length, 1);
    if (fe == nullptr) return r;
    translation_unit *tu = _essl_run_frontend(fe);
    if (tu == nullptr) {
        r.message = log_of(fe->err_context);
        return r;
    }
    r.reached = e2e_result::stage::middle;
    if (!_essl_ast_to_lir(pool, fe->err_context, fe->typestor_context, desc, opts, tu) ||
        !_essl_middle_transform(pool, fe->err_context, fe->typestor_context, desc, opts, tu)) {
        r.message = log_of(fe->err_context);
        return r;
    }
    r.reached = e2e_result::stage::oracle;
    {
        // The entry point keeps the shader's own output variable as a global of
        // the same name: hide it while the varyings are read back.
        std::vector<std::pair<symbol *, string>> hidden;
        // The old name is kept next to its symbol so that it can be put back after the oracle
        // runs.
        for (symbol_list *g = tu->globals; g != nullptr; g = g->next) {
            for (symbol_list *v = tu->vertex_varyings; v != nullptr; v = v->next) {
                if (name_of(g->sym) == name_of(v->sym)) {
                    hidden.push_back({g->sym, g->sym->name});
                    g->sym->name = _essl_cstring_to_string_nocopy("~hidden");
                }
            }
        }
        bool ran = true;
        for (const named_values &inputs : input_sets) {
            // A new interpreter for each set keeps values of one set out of the next.
            lir_test::interpreter it(desc);
            for (const auto &in : inputs) it.set_input(in.first, in.second);
            for (symbol_list *u = tu->uniforms; u != nullptr; u = u->next) {
                std::vector<float> by_member;
                // A uniform without an entry under its own name may be given member by member; the
                // parts are then gathered into one list, as place does for the model.
                if (inputs.count(name_of(u->sym)) == 0 &&
                    essl_test::values_by_member(u->sym->type, name_of(u->sym), inputs, &by_member))
                    it.set_input(name_of(u->sym), by_member);
            }
            if (!it.run_pilot_shaders(tu) || !it.run(tu->entry_point)) {
                r.message = it.error();
                ran = false;
                // Leaves the loop instead of returning, so that the hidden names are restored
                // first.
                break;
            }
            named_values out;
            for (symbol_list *v = tu->vertex_varyings; v != nullptr; v = v->next)
                out[name_of(v->sym)] = it.output(name_of(v->sym));
            r.oracle.push_back(out);
        }
        // The driver below must see the real names again.
        for (auto &h : hidden) h.first->name = h.second;
        if (!ran) return r;
    }
    r.reached = e2e_result::stage::back_end;
    output_buffer out;
    if (!_essl_output_buffer_init(&out, pool) ||
        !desc->driver(pool, fe->err_context, fe->typestor_context, desc, tu, &out, opts)) {
        r.message = log_of(fe->err_context);
        // The driver can fail with an empty log; the tracker's flag then tells lack of memory from
        // other causes.
        if (r.message.empty()) r.message = cs.tracker.out_of_memory_encountered ? "out of memory" : "failed";
        return r;
    }
    r.container.assign(out.buf, out.buf + _essl_output_buffer_get_size(&out));
    std::vector<u32> code;
    std::vector<pilot_code> pilots;
    // reached stays at back_end when the container cannot be taken apart.
    if (!read_container(&out, code, pilots, &r.message)) return r;
    // Counts instructions of four 32-bit words each, in spite of the field's name.
    r.words = code.size() / 4;
    r.pilots = pilots.size();
    r.reached = e2e_result::stage::model;
    // Setting GP_E2E_DUMP prints the container's hash, the disassembly and the symbol addresses to
    // standard error. The hash takes in whole words, so it differs from a bytewise FNV-1a of the
    // same data.
    if (std::getenv("GP_E2E_DUMP") != nullptr) {
        unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the container's words
        for (unsigned w : r.container) hash = (hash ^ w) * 1099511628211ull;
        std::fprintf(stderr, "container: %zu words, hash %016llx\n", r.container.size(), hash);
        for (size_t i = 0; i < pilots.size(); ++i) {
            std::fprintf(stderr, "pilot %zu:\n%s", i,
                         vora_sim::gp::disassemble_program(pilots[i].code.data(), 4 * pilots[i].end).c_str());
        }
        std::fprintf(stderr, "program:\n%s", vora_sim::gp::disassemble_program(code.data(), code.size()).c_str());
        for (symbol_list *l : {tu->uniforms, tu->vertex_attributes, tu->vertex_varyings, tu->globals}) {
            for (; l != nullptr; l = l->next) std::fprintf(stderr, "%s @ %d\n", name_of(l->sym).c_str(), l->sym->address);
        }
    }
    // The register files are flat arrays with four floats per register. They are built anew for
    // each set, so constants changed by pilots do not carry over to the next set.
    for (const named_values &inputs : input_sets) {
        const unsigned n_const = vora_sim::gp::kConstantRegisters;
        std::vector<float> constants(4 * n_const, 0.0f);
        std::vector<float> attributes(4 * vora_sim::gp::kInputRegisters, 0.0f);
        // Outputs start as NaN, so a component that the program leaves unwritten fails the
        // comparison unless the oracle also has NaN there.
        std::vector<float> outputs(4 * vora_sim::gp::kOutputRegisters, NAN);
        // Copies the values of a symbol list into a register file. Given inputs win over a
        // constant initialiser; a symbol with neither, or with a negative address, is left out. A
        // vec3 at address 20 fills elements 20 to 22, the first three components of register 5.
        auto place = [&](symbol_list *list, std::vector<float> &file) {
            for (symbol_list *l = list; l != nullptr; l = l->next) {
                symbol *s = l->sym;
                auto in = inputs.find(name_of(s));
                std::vector<float> by_member;
                const std::vector<float> *given = in != inputs.end() ? &in->second : nullptr;
                if (given == nullptr && essl_test::values_by_member(s->type, name_of(s), inputs, &by_member))
                    given = &by_member;
                const node *init = s->body != nullptr && s->body->hdr.kind == EXPR_KIND_CONSTANT ? s->body : nullptr;
                if (s->address < 0 || (given == nullptr && init == nullptr)) continue;
                unsigned dense = 0;
                walk_layout(desc, s->type, static_cast<address_space_kind>(s->address_space), s->address, dense,
                            [&](int a, unsigned d) {
                                if (a < 0 || static_cast<size_t>(a) >= file.size()) return;
                                if (given != nullptr) {
                                    // A list shorter than its type leaves the remaining components
                                    // as they were.
                                    if (d < given->size()) file[static_cast<size_t>(a)] = (*given)[d];
                                } else {
                                    file[static_cast<size_t>(a)] = desc->scalar_to_float(init->expr.u.value[d]);
                                }
                            });
            }
        };
        place(tu->uniforms, constants);
        place(tu->vertex_attributes, attributes);
        // Each pilot runs once, before the draw, on the constant registers
        // the earlier ones left; it reads no attribute and writes no output.
        for (size_t i = 0; i < pilots.size(); ++i) {
            // With NaN as inputs, a stray attribute read does not pass for a plausible zero.
            std::vector<float> no_inputs(4 * vora_sim::gp::kInputRegisters, NAN);
            std::vector<float> no_outputs(4 * vora_sim::gp::kOutputRegisters, NAN);
            u64 written = 0;
            vora_sim::gp::ProgramRun pilot;
            pilot.words = pilots[i].code.data();
            pilot.nwords = pilots[i].code.size();
            pilot.end = pilots[i].end;
            pilot.last_input_read = 0;
            pilot.constants = constants.data();
            pilot.nconstants = n_const;
            // Constants are read from and written to the same array, so what a pilot stores
            // reaches the later pilots and the main program.
            pilot.constants_out = constants.data();
            pilot.inputs = no_inputs.data();
            pilot.outputs = no_outputs.data();
            pilot.written = &written;
            pilot.nvertices = 1;
            // The model's hazard checks are switched by the same options as the compiler's
            // workarounds, so code compiled without a workaround is not held to its rule.
            pilot.constant_reg_readwrite_check = opts->voragx_constant_reg_readwrite_workaround != 0;
            pilot.work_reg_readwrite_check = opts->voragx_work_reg_readwrite_workaround != 0;
            if (!vora_sim::gp::run_program(pilot, &r.message)) {
                r.message = "pilot " + std::to_string(i) + ": " + r.message;
                return r;
            }
            // A pilot has to leave the output registers alone, so any mark in written ends the
            // run.
            if (written != 0) {
                r.message = "pilot " + std::to_string(i) + " writes output registers";
                return r;
            }
        }
        vora_sim::gp::ProgramRun run;
        run.words = code.data();
        run.nwords = code.size();
        // Read after the driver has run, from the translation unit that it was given.
        run.last_input_read = static_cast<u32>(tu->program_address.one_past_last_input_read_address);
        run.constants = constants.data();
        run.nconstants = n_const;
        run.inputs = attributes.data();
        run.outputs = outputs.data();
        run.nvertices = 1;
        run.constant_reg_readwrite_check = opts->voragx_constant_reg_readwrite_workaround != 0;
        run.work_reg_readwrite_check = opts->voragx_work_reg_readwrite_workaround != 0;
        if (!vora_sim::gp::run_program(run, &r.message)) return r;
        named_values out;
        for (symbol_list *v = tu->vertex_varyings; v != nullptr; v = v->next) {
            symbol *s = v->sym;
            std::vector<float> values;
            unsigned dense = 0;
            // The walk pushes the components in dense order. An address outside the file adds NaN,
            // so the list keeps the full length of the type and the size test in outputs_match
            // still holds.
            walk_layout(desc, s->type, ADDRESS_SPACE_VERTEX_VARYING, s->address, dense, [&](int a, unsigned) {
                values.push_back(a >= 0 && static_cast<size_t>(a) < outputs.size() ? outputs[static_cast<size_t>(a)]
                                                                                    : NAN);
            });
            out[name_of(s)] = values;
        }
        r.model.push_back(out);
    }
    r.reached = e2e_result::stage::done;
    return r;
}

// Drops gl_Position from an oracle result when its w, the fourth component, is at least 1e9 in
// magnitude: 2e9 goes, 5e8 stays. Since outputs_match walks the oracle's entries, removing it
// there is enough, but it has to happen before the comparison.
void drop_clamped_positions(e2e_result *r)
{
    for (named_values &o : r->oracle) {
        auto p = o.find("gl_Position");
        if (p != o.end() && p->second.size() == 4 && std::fabs(p->second[3]) >= 1e9f) o.erase(p);
    }
}

// Walks the oracle's varyings and stops at the first difference, which *why describes. On success
// *why is left untouched.
bool outputs_match(const e2e_result &r, std::string *why, float tolerance)
{
    if (r.model.size() != r.oracle.size()) {
        *why = "not every input set ran";
        return false;
    }
    for (size_t set = 0; set < r.oracle.size(); ++set) {
        for (const auto &o : r.oracle[set]) {
            if (o.second.empty()) continue;  // never written by the shader
            auto m = r.model[set].find(o.first);
            if (m == r.model[set].end() || m->second.size() != o.second.size()) {
                *why = o.first + ": missing from the model's outputs";
                return false;
            }
            for (size_t i = 0; i < o.second.size(); ++i) {
                const float want = o.second[i], got = m->second[i];
                // The allowance grows with the expected value but does not vanish at zero: with a
                // tolerance of 0.01, an expected 3 allows 0.04 and an expected 0 allows 0.01. Two
                // NaNs count as equal, while a NaN on one side alone fails.
                const bool same = (std::isnan(want) && std::isnan(got)) ||
                                  std::fabs(got - want) <= tolerance * (1.0f + std::fabs(want));
                if (!same) {
                    *why = "set " + std::to_string(set) + " " + o.first + "[" + std::to_string(i) + "]: model " +
                           std::to_string(got) + ", oracle " + std::to_string(want);
                    return false;
                }
            }
        }
    }
    return true;
}

// Each set starts as a copy of base, and the interface's variables then overwrite entries of the
// same name. Numbers are drawn set by set, uniforms before attributes, so a change to that order
// changes what a given seed produces.
std::vector<named_values> random_input_sets(std::mt19937 &rng, const essl_random::shader_interface &iface,
                                            const named_values &base, int count)
{
    std::vector<named_values> sets;
    for (int k = 0; k < count; ++k) {
        named_values v = base;
        for (const auto *list : {&iface.uniforms, &iface.attributes}) {
            for (const essl_random::variable &var : *list)
                v[var.name] = essl_random::random_values(rng, essl_random::value_count(var));
        }
        sets.push_back(v);
    }
    return sets;
}

}  // namespace gp_test
