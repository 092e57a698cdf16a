// Makes the piece library of the fixed-function vertex shader generator: each
// piece is a small vertex shader compiled with the GP back end, whose register
// fields are rewritten to the pieces' conventions (shader_pieces_layout.h),
// whose branches are made relative, and which is padded with empty words to
// its piece's length; the one-word texture-coordinate read pieces, the
// reflection texgen pieces and the lighting-off piece are made word by word. Writes shader_pieces_data.inc (the words and the
// constant-register initial values) to the file named on the command line.
// --dump prints each piece's length and disassembly instead; --try <file>
// compiles one vertex shader and prints it, for tuning a piece's source.
//
// Conventions of the sources below: attributes and varyings with the
// template's names go to the template's registers; "w_*" attributes read and
// "w_*" varyings write the hand-over work registers; "ff_*" uniforms are the
// fixed-function state. The literal constants the compiler collects go to the
// initial-value registers 5-26.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "essl/essl_compiler.h"
#include "shadergen_voragx/shader_pieces_layout.h"
#include "sim/gp/gp_disasm.h"
#include "sim/gp/gp_isa.h"

using namespace essl;

namespace {

using words = std::vector<u32>;

[[noreturn]] void die(const std::string &msg)
{
    std::fprintf(stderr, "vertex_pieces_gen: %s\n", msg.c_str());
    std::exit(1);
}

// Instruction bit fields (LSB-first over four 32-bit words).
u32 get_bits(const u32 *w, unsigned lo, unsigned width)
{
    u32 v = 0;
    for (unsigned i = 0; i < width; ++i) v |= ((w[(lo + i) / 32] >> ((lo + i) % 32)) & 1u) << i;
    return v;
}

void set_bits(u32 *w, unsigned lo, unsigned width, u32 v)
{
    for (unsigned i = 0; i < width; ++i) {
        const unsigned b = lo + i;
        w[b / 32] = (w[b / 32] & ~(1u << (b % 32))) | (((v >> i) & 1u) << (b % 32));
    }
}

constexpr unsigned F_CONST_INDEX = 46, F_ADDR_SELECT = 55, F_INPUT0 = 58, F_INPUT1 = 63, F_OUT_CONST0 = 67,
                   F_RAM_ROM = 69, F_OUT_SELECT0 = 71, F_OUT_REG0 = 90, F_MISC_OP = 103, F_BRANCH_OP = 116,
                   F_BRANCH_ADDR = 120;
// Operand selects 12-15: the components of this word's constant load.
constexpr u32 kConstSelect = 12;

const u32 k_empty[4] = {0xAD4AD6B5u, 0x038002B5u, 0x0007FF80u, 0x000AD500u};

// ------------------------------------------------------------ compilation

struct symbol_rec {
    std::string name;
    unsigned address;
    std::vector<float> init;
};

struct compiled {
    words code;
    std::vector<symbol_rec> uniforms, attributes, varyings;
};

long find_block(const words &w, size_t begin, size_t end, const char *tag)
{
    for (size_t i = begin; i + 1 < end;) {
        if (std::memcmp(&w[i], tag, 4) == 0) return static_cast<long>(i);
        i += 2 + w[i + 1] / 4;
    }
    return -1;
}

std::string read_string(const words &w, size_t at)
{
    const char *p = reinterpret_cast<const char *>(&w[at + 2]);
    return std::string(p, strnlen(p, w[at + 1]));
}

void *sys_alloc(essl_size_t n) { return std::malloc(n == 0 ? 1 : n); }

compiled compile(const std::string &source)
{
    compiled out;
    const int len = static_cast<int>(source.size());
    const char *src = source.c_str();
    compiler_context *c = _essl_new_compiler(SHADER_KIND_VERTEX_SHADER, src, &len, 1, 0x10000u, sys_alloc, std::free);
    if (c == nullptr) die("no compiler");
    if (_essl_run_compiler(c) != 0) {
        std::string log(_essl_get_error_log_size(c) + 1, '\0');
        _essl_get_error_log(c, &log[0], static_cast<essl_size_t>(log.size()));
        die("compilation failed:\n" + source + "\n" + log);
    }
    words w(_essl_get_binary_shader_size(c) / 4);
    _essl_get_binary_shader(c, w.data(), static_cast<essl_size_t>(w.size() * 4));
    _essl_destroy_compiler(c);
    const size_t body = 5, end = 4 + w[3] / 4;
    const long dbin = find_block(w, body, end, "DBIN");
    if (dbin < 0) die("no code block");
    out.code.assign(w.begin() + dbin + 2, w.begin() + dbin + 2 + w[dbin + 1] / 4);
    const long suni = find_block(w, body, end, "SUNI");
    for (size_t i = suni + 4, stop = suni + 2 + w[suni + 1] / 4; i + 1 < stop; i += 2 + w[i + 1] / 4) {
        const size_t name = i + 2, fields = name + 2 + w[name + 1] / 4;
        symbol_rec r{read_string(w, name), w[fields + 4] & 0xFFFFu, {}};
        const size_t vidx = fields + 5, after = vidx + 2 + w[vidx + 1] / 4;
        if (after < i + 2 + w[i + 1] / 4 && std::memcmp(&w[after], "VINI", 4) == 0) {
            r.init.resize(w[after + 2]);
            std::memcpy(r.init.data(), &w[after + 3], r.init.size() * 4);
        }
        out.uniforms.push_back(r);
    }
    const long satt = find_block(w, body, end, "SATT");
    for (size_t i = satt + 3, stop = satt + 2 + w[satt + 1] / 4; i + 1 < stop; i += 2 + w[i + 1] / 4) {
        const size_t name = i + 2, fields = name + 2 + w[name + 1] / 4;
        out.attributes.push_back({read_string(w, name), w[fields + 3] >> 16, {}});
    }
    const long svar = find_block(w, body, end, "SVAR");
    for (size_t i = svar + 3, stop = svar + 2 + w[svar + 1] / 4; i + 1 < stop; i += 2 + w[i + 1] / 4) {
        const size_t name = i + 2, fields = name + 2 + w[name + 1] / 4;
        out.varyings.push_back({read_string(w, name), w[fields + 4] >> 16, {}});
    }
    return out;
}

// ------------------------------------------------------------ conventions

// Scalar addresses of the template's attributes and varyings. The two-sided
// colour array var_PrimaryColorTwosided (address 0) is indexed by the
// front-facing flag in the fragment shader: element 1 holds the front colour.
const std::map<std::string, unsigned> k_attributes = {
    {"attr_Position", 0},      {"attr_PrimaryColor", 4}, {"attr_SkinningIndices", 8}, {"attr_SkinningWeights", 12},
    {"attr_TexCoord0", 16},    {"attr_TexCoord1", 20},   {"attr_TexCoord2", 24},      {"attr_TexCoord3", 28},
    {"attr_TexCoord4", 32},    {"attr_TexCoord5", 36},   {"attr_TexCoord6", 40},      {"attr_TexCoord7", 44},
    {"attr_Normal", 48},       {"attr_PointSize", 52}};
const std::map<std::string, unsigned> k_varyings = {
    {"gl_Position", 8},       {"gl_PointSize", 48},     {"var_TexCoord0", 16}, {"var_TexCoord1", 20},
    {"var_TexCoord2", 24},    {"var_TexCoord3", 28},    {"var_TexCoord4", 32}, {"var_TexCoord5", 36},
    {"var_TexCoord6", 40},    {"var_TexCoord7", 44},    {"var_PrimaryColor", 12}, {"var_FogDist", 50},
    {"var_ClipPlaneSignedDist", 49}, {"var_PrimaryColorFront", 4}, {"var_PrimaryColorBack", 0}};
const std::map<std::string, unsigned> k_work = {{"w_EyeZ", PIECES_WORK_EYE_Z},
                                                {"w_Eye", PIECES_WORK_EYE_Z},
                                                {"w_EyeNormal", PIECES_WORK_EYE_NORMAL},
                                                {"w_TexCoord", PIECES_WORK_TEXCOORD},
                                                {"w_TexCoordResult", PIECES_WORK_TEXCOORD}};
struct state_rec {
    unsigned reg, rows;
};
const std::map<std::string, state_rec> k_state = {
    {"ff_Viewport", {PIECES_REG_VIEWPORT, 2}},
    {"ff_PointSizeParameters", {PIECES_REG_POINT_SIZE_PARAMETERS, 1}},
    {"ff_MVP", {PIECES_REG_MVP, 4}},
    {"ff_ModelView", {PIECES_REG_MODELVIEW, 4}},
    {"ff_EyeZ", {PIECES_REG_EYE_Z, 1}},
    {"ff_EyeXY", {PIECES_REG_EYE_XY, 2}},
    {"ff_NormalMatrix", {PIECES_REG_NORMAL_MATRIX, 3}},
    {"ff_ClipPlane", {PIECES_REG_CLIP_PLANE, 1}},
    {"ff_PointAttenuation", {PIECES_REG_POINT_ATTENUATION, 1}},
    {"ff_SceneColor", {PIECES_REG_SCENE_COLOR, 1}},
    {"ff_SceneAmbient", {PIECES_REG_SCENE_AMBIENT, 1}},
    {"ff_Fog", {PIECES_REG_FOG, 1}},
    {"ff_Light0Position", {PIECES_REG_LIGHT0 + PIECES_LIGHT_POSITION, 1}},
    {"ff_Light0Ambient", {PIECES_REG_LIGHT0 + PIECES_LIGHT_AMBIENT, 1}},
    {"ff_Light0Diffuse", {PIECES_REG_LIGHT0 + PIECES_LIGHT_DIFFUSE, 1}},
    {"ff_Light0Specular", {PIECES_REG_LIGHT0 + PIECES_LIGHT_SPECULAR, 1}},
    {"ff_Light0Half", {PIECES_REG_LIGHT0 + PIECES_LIGHT_HALF, 1}},
    {"ff_Light0Attenuation", {PIECES_REG_LIGHT0 + PIECES_LIGHT_ATTENUATION, 1}},
    {"ff_Light0Spot", {PIECES_REG_LIGHT0 + PIECES_LIGHT_SPOT, 1}},
    {"ff_Lights", {PIECES_REG_LIGHT0, PIECES_LIGHT_STRIDE * 8}},
    {"ff_LightCount", {PIECES_REG_LIGHT_COUNT, 1}},
    {"ff_Projection", {PIECES_REG_PROJECTION, 4}},
    {"ff_TextureMatrix", {PIECES_REG_TEXTURE_MATRIX0, 4}},
    {"ff_Palette", {PIECES_REG_PALETTE, 3 * PIECES_PALETTE_SIZE}}};

// The 27 initial-value registers; rows 0-4 are fixed, the compiler's literal
// rows are packed into the rest. Components no piece reads are 0.
struct init_table {
    float v[27][4];
    bool used[27][4];
};

init_table make_init_table()
{
    init_table t{};
    const float fixed[20] = {-1.0e10f, 1.0e10f, 0.0f, 2.0f, -1.0f, 1.0f, 3.0f,  4.0f,  0.25f, 0.5f,
                             -0.5f,    279.0f,  283.0f, 287.0f, 291.0f, 8.0f, 16.0f, 1.0e-4f, 0.0f, 0.0f};
    for (unsigned i = 0; i < 20; ++i) {
        t.v[i / 4][i % 4] = fixed[i];
        t.used[i / 4][i % 4] = true;
    }
    return t;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

bool row_fits_somewhere(const init_table &t, const float *row, const bool *used)
{
    for (unsigned r = 0; r < 27; ++r) {
        bool fits = true;
        for (unsigned c = 0; c < 4 && fits; ++c) fits = !used[c] || !t.used[r][c] || same_bits(t.v[r][c], row[c]);
        if (fits) return true;
    }
    return false;
}

// Whether one register holds the used components of `row` where they stand.
bool row_held_as_is(const init_table &t, const float *row, const bool *used)
{
    for (unsigned r = 0; r < 27; ++r) {
        bool held = true;
        for (unsigned c = 0; c < 4 && held; ++c) held = !used[c] || (t.used[r][c] && same_bits(t.v[r][c], row[c]));
        if (held) return true;
    }
    return false;
}

unsigned used_count(const init_table &t)
{
    unsigned n = 0;
    for (unsigned r = 0; r < 27; ++r)
        for (unsigned c = 0; c < 4; ++c) n += t.used[r][c] ? 1u : 0u;
    return n;
}

// The initial-value register that holds the used components of `row`.
unsigned place_row(init_table *t, const float *row, const bool *used)
{
    for (unsigned r = 0; r < 27; ++r) {
        bool fits = true;
        for (unsigned c = 0; c < 4 && fits; ++c) fits = !used[c] || !t->used[r][c] || same_bits(t->v[r][c], row[c]);
        if (!fits) continue;
        for (unsigned c = 0; c < 4; ++c) {
            if (!used[c]) continue;
            t->v[r][c] = row[c];
            t->used[r][c] = true;
        }
        return r;
    }
    die("the initial-value registers are full");
}

// As place_row, for a row that may move its components: the register that
// takes the row with the fewest new components, where each value goes to a
// component that holds it already or to a free one (equal values share one),
// with `perm` the component each one moved to. Returns false when there is none.
bool place_row_permuted(init_table *t, const float *row, const bool *used, unsigned *reg, unsigned perm[4])
{
    int best = -1;
    unsigned best_new = 5, best_perm[4] = {0, 1, 2, 3};
    for (unsigned r = 0; r < 27; ++r) {
        float v[4];
        bool u[4];
        unsigned p[4] = {0, 1, 2, 3}, added = 0;
        for (unsigned s = 0; s < 4; ++s) {
            v[s] = t->v[r][s];
            u[s] = t->used[r][s];
        }
        bool fits = true;
        for (unsigned c = 0; c < 4 && fits; ++c) {
            if (!used[c]) continue;
            unsigned s = 0;
            while (s < 4 && !(u[s] && same_bits(v[s], row[c]))) ++s;
            if (s == 4) {
                s = 0;
                while (s < 4 && u[s]) ++s;
                if (s == 4) {
                    fits = false;
                    break;
                }
                v[s] = row[c];
                u[s] = true;
                ++added;
            }
            p[c] = s;
        }
        if (fits && added < best_new) {
            best = static_cast<int>(r);
            best_new = added;
            for (unsigned c = 0; c < 4; ++c) best_perm[c] = p[c];
        }
    }
    if (best < 0) return false;
    const unsigned r = static_cast<unsigned>(best);
    for (unsigned c = 0; c < 4; ++c) {
        perm[c] = best_perm[c];
        if (!used[c]) continue;
        t->v[r][perm[c]] = row[c];
        t->used[r][perm[c]] = true;
    }
    *reg = r;
    return true;
}

// The initial-value register and component that hold `value`.
void place_scalar(init_table *t, float value, unsigned *reg, unsigned *comp)
{
    for (unsigned pass = 0; pass < 2; ++pass)
        for (unsigned r = 0; r < 27; ++r)
            for (unsigned c = 0; c < 4; ++c) {
                const bool fits = pass == 0 ? t->used[r][c] && same_bits(t->v[r][c], value) : !t->used[r][c];
                if (!fits) continue;
                t->v[r][c] = value;
                t->used[r][c] = true;
                *reg = r;
                *comp = c;
                return;
            }
    die("the initial-value registers are full");
}

// Where a compiled output component goes: an output or a work register.
struct out_target {
    bool work;
    unsigned reg, comp;
};

struct store_item {
    bool work;
    unsigned reg, comp, sel;
};

void rewrite(compiled *p, const std::vector<std::string> &order, init_table *inits, const char *what)
{
    std::map<unsigned, unsigned> const_rows;  // compiled register -> new register
    std::map<unsigned, unsigned> inputs;      // compiled input register -> load0 select
    std::map<unsigned, out_target> outs;      // compiled scalar output address -> target
    std::map<unsigned, std::array<unsigned, 4>> const_perms;  // compiled register -> moved components
    // The compiler packs its literals into rows of its own; each row moves
    // whole to an initial-value register that agrees with it.
    std::map<unsigned, std::pair<std::vector<float>, std::vector<bool>>> literal_rows;
    for (const symbol_rec &u : p->uniforms) {
        if (!u.init.empty()) {
            for (size_t k = 0; k < u.init.size(); ++k) {
                auto &row = literal_rows[(u.address + k) / 4];
                row.first.resize(4, 0.0f);
                row.second.resize(4, false);
                row.first[(u.address + k) % 4] = u.init[k];
                row.second[(u.address + k) % 4] = true;
            }
            continue;
        }
        if (u.address % 4 != 0) die(std::string(what) + ": unaligned uniform " + u.name);
        auto s = k_state.find(u.name);
        if (s == k_state.end()) die(std::string(what) + ": unknown uniform " + u.name);
        for (unsigned r = 0; r < s->second.rows; ++r) const_rows[u.address / 4 + r] = s->second.reg + r;
    }
    // CLAMP takes its bounds from the x and y of its word's constant load:
    // the rows such words read keep their components where they are.
    std::map<unsigned, bool> clamp_rows;
    for (size_t i = 0; i < p->code.size(); i += 4)
        if (get_bits(&p->code[i], F_MISC_OP, 3) == vora_sim::gp::kMiscClamp)
            clamp_rows[get_bits(&p->code[i], F_CONST_INDEX, 9)] = true;
    for (const auto &row : literal_rows) {
        // A literal the compiler put into the spare w of a normal-matrix
        // column reads the 0.0 the layout keeps there.
        if (const_rows.count(row.first) != 0) {
            const unsigned reg = const_rows[row.first];
            const bool spare = reg >= PIECES_REG_NORMAL_MATRIX && reg < PIECES_REG_NORMAL_MATRIX + 3;
            for (unsigned c = 0; c < 4; ++c)
                if (row.second.second[c] && !(spare && c == 3 && row.second.first[c] == 0.0f))
                    die(std::string(what) + ": a literal shares a state register");
            continue;
        }
        bool used[4];
        for (unsigned c = 0; c < 4; ++c) used[c] = row.second.second[c];
        unsigned reg = 0, perm[4];
        // Rows that fit nowhere as they stand move their components, and the
        // words that read them select the moved components.
        // So do rows whose values all sit in one register already, only
        // elsewhere in it: that keeps the free components for later pieces.
        const bool may_move = clamp_rows.count(row.first) == 0;
        init_table trial = *inits;
        const bool permuted_free = may_move && !row_held_as_is(*inits, row.second.first.data(), used) &&
                                   place_row_permuted(&trial, row.second.first.data(), used, &reg, perm) &&
                                   used_count(trial) == used_count(*inits);
        if (permuted_free) {
            *inits = trial;
            const_rows[row.first] = reg;
            for (unsigned c = 0; c < 4; ++c) const_perms[row.first][c] = perm[c];
            continue;
        }
        if (may_move && !row_fits_somewhere(*inits, row.second.first.data(), used) &&
            place_row_permuted(inits, row.second.first.data(), used, &reg, perm)) {
            const_rows[row.first] = reg;
            for (unsigned c = 0; c < 4; ++c) const_perms[row.first][c] = perm[c];
            continue;
        }
        const_rows[row.first] = place_row(inits, row.second.first.data(), used);
    }
    for (const symbol_rec &a : p->attributes) {
        auto t = k_attributes.find(a.name);
        auto wk = k_work.find(a.name);
        if (t != k_attributes.end()) inputs[a.address / 4] = 16 + t->second / 4;
        else if (wk != k_work.end()) inputs[a.address / 4] = wk->second;
        else die(std::string(what) + ": unknown attribute " + a.name);
    }
    // The container gives the varyings no registers; `order` names the
    // output registers in the order the compiler used them.
    for (size_t k = 0; k < order.size(); ++k) {
        const std::string &name = order[k];
        auto t = k_varyings.find(name);
        auto wk = k_work.find(name);
        const unsigned base = 4 * static_cast<unsigned>(k);
        for (unsigned c = 0; c < 4; ++c) {
            if (name.empty()) continue;
            if (t != k_varyings.end()) {
                const unsigned a = t->second + c;
                outs[base + c] = {false, a / 4, a % 4};
            } else if (wk != k_work.end()) {
                outs[base + c] = {true, wk->second, c};
            } else {
                die(std::string(what) + ": unknown varying " + name);
            }
        }
    }
    // The program's own work registers move off the hand-over registers.
    unsigned rename[16];
    bool taken[16] = {};
    for (size_t i = 0; i < p->code.size(); i += 4)
        for (unsigned s = 0; s < 2; ++s) {
            const u32 dst = get_bits(&p->code[i], F_OUT_REG0 + 5 * s, 5);
            const bool stores = get_bits(&p->code[i], F_OUT_SELECT0 + 6 * s, 3) != 7 ||
                                get_bits(&p->code[i], F_OUT_SELECT0 + 6 * s + 3, 3) != 7;
            if (stores && dst < 16) taken[dst] = true;
        }
    for (unsigned r = 0; r < 16; ++r) {
        rename[r] = r;
        if (r < PIECES_WORK_FIRST_RESERVED || !taken[r]) continue;
        unsigned f = 0;
        while (f < PIECES_WORK_FIRST_RESERVED && taken[f]) ++f;
        if (f == PIECES_WORK_FIRST_RESERVED) die(std::string(what) + ": too many work registers");
        taken[f] = true;
        rename[r] = f;
    }
    for (size_t i = 0; i < p->code.size(); i += 4) {
        u32 *w = &p->code[i];
        if (get_bits(w, F_INPUT0, 5) < 16) set_bits(w, F_INPUT0, 5, rename[get_bits(w, F_INPUT0, 5)]);
        set_bits(w, F_INPUT1, 4, rename[get_bits(w, F_INPUT1, 4)]);
        for (unsigned s = 0; s < 2; ++s)
            if (get_bits(w, F_OUT_REG0 + 5 * s, 5) < 16)
                set_bits(w, F_OUT_REG0 + 5 * s, 5, rename[get_bits(w, F_OUT_REG0 + 5 * s, 5)]);
    }
    for (size_t i = 0; i < p->code.size(); i += 4) {
        u32 *w = &p->code[i];
        // An indexed load adds its address register to the row of a state
        // array, which keeps its shape in the layout.
        auto cr = const_rows.find(get_bits(w, F_CONST_INDEX, 9));
        auto cp = const_perms.find(get_bits(w, F_CONST_INDEX, 9));
        if (cp != const_perms.end()) {
            // Operand selects of the arithmetic units, the lookup and the misc unit.
            static const unsigned k_selects[10] = {0, 5, 10, 15, 22, 27, 32, 37, 106, 111};
            for (unsigned f : k_selects) {
                const u32 sel = get_bits(w, f, 5);
                if (sel >= kConstSelect && sel < kConstSelect + 4)
                    set_bits(w, f, 5, kConstSelect + cp->second[sel - kConstSelect]);
            }
        }
        if (get_bits(w, F_ADDR_SELECT, 3) != 7 && (cr == const_rows.end() || cr->second < PIECES_REG_MVP))
            die(std::string(what) + ": indexed load outside the state arrays");
        if (cr != const_rows.end()) set_bits(w, F_CONST_INDEX, 9, cr->second);
        const u32 in0 = get_bits(w, F_INPUT0, 5);
        if (in0 >= 16) {
            auto m = inputs.find(in0 - 16);
            if (m == inputs.end()) die(std::string(what) + ": load of an unknown input");
            set_bits(w, F_INPUT0, 5, m->second);
        } else if (in0 >= PIECES_WORK_FIRST_RESERVED) {
            die(std::string(what) + ": uses a hand-over work register");
        }
        if (get_bits(w, F_INPUT1, 4) >= PIECES_WORK_FIRST_RESERVED) die(std::string(what) + ": load1 of a hand-over register");
        std::vector<store_item> stores;
        for (unsigned s = 0; s < 2; ++s) {
            const u32 dst = get_bits(w, F_OUT_REG0 + 5 * s, 5);
            for (unsigned k = 0; k < 2; ++k) {
                const unsigned c = 2 * s + k;
                const u32 sel = get_bits(w, F_OUT_SELECT0 + 3 * c, 3);
                if (sel == 7) continue;
                if (get_bits(w, F_OUT_CONST0 + s, 1)) die(std::string(what) + ": constant-register store");
                if (dst < 16) {
                    if (dst >= PIECES_WORK_FIRST_RESERVED) die(std::string(what) + ": stores a hand-over work register");
                    stores.push_back({true, dst, c, sel});
                    continue;
                }
                auto o = outs.find(4 * (dst - 16) + c);
                if (o == outs.end() && dst == 16) continue;
                if (o == outs.end()) die(std::string(what) + ": store to an unknown output register " + std::to_string(dst - 16));
                stores.push_back({o->second.work, o->second.reg, o->second.comp, sel});
            }
        }
        int unit_reg[2] = {-1, -1};
        u32 sels[4] = {7, 7, 7, 7};
        for (const store_item &st : stores) {
            const int reg = static_cast<int>(st.work ? st.reg : st.reg + 16);
            const unsigned unit = st.comp / 2;
            if ((unit_reg[unit] >= 0 && unit_reg[unit] != reg) || sels[st.comp] != 7)
                die(std::string(what) + ": the rewritten stores of a word collide");
            unit_reg[unit] = reg;
            sels[st.comp] = st.sel;
        }
        for (unsigned s = 0; s < 2; ++s) {
            if (unit_reg[s] >= 0) set_bits(w, F_OUT_REG0 + 5 * s, 5, static_cast<u32>(unit_reg[s]));
            for (unsigned k = 0; k < 2; ++k) set_bits(w, F_OUT_SELECT0 + 3 * (2 * s + k), 3, sels[2 * s + k]);
        }
        // Absolute branch targets become offsets from the branching word.
        const u32 op = get_bits(w, F_BRANCH_OP, 4);
        if (op != 0 && op != 12) {
            const u32 bank = get_bits(w, F_RAM_ROM, 2);
            const int target = static_cast<int>((bank == 3 ? 0u : bank << 8) | get_bits(w, F_BRANCH_ADDR, 8));
            const u32 offset = static_cast<u32>(target - static_cast<int>(i / 4)) & 0x3FFu;
            set_bits(w, F_BRANCH_ADDR, 8, offset & 0xFFu);
            set_bits(w, F_RAM_ROM, 2, offset >> 8);
        }
    }
}

// ------------------------------------------------------------ the pieces

// How a piece is made. An empty source keeps the piece as empty words.
// `outputs` names the compiled program's output registers from register 0
// ("" for one the piece does not keep: the position of a piece that does not
// write it); the piece tests on the GP model check the order. `lead` empty words go first: a lighting piece's first word is merged
// into the transform's last word, taking only its constant register, so it
// names the register every transform piece ends reading (the viewport offset)
// and the merge changes nothing.
struct piece_def {
    unsigned len;
    std::string source;
    std::vector<std::string> outputs;
    unsigned lead;
    // Hand-made pieces: the texture-coordinate read word of a unit (the
    // compiler cannot set an address register for a later piece), and the
    // reflection texgen words of a unit (compiled, they take 12 words; by hand 9).
    int read_unit = -1;
    int reflection_unit = -1;
    bool color_clamp = false;
    // The texture-coordinate transform: its matrix loads go through the
    // texture address register.
    bool texture_matrix = false;
};

constexpr unsigned k_transform_last_constant = 36;

// Pieces that do not write gl_Position keep it out of their code.
const std::string k_no_position = "#pragma disable_vertex_shader_output_rewrites\n";

std::string texcoord_copy(unsigned u)
{
    const std::string n = std::to_string(u);
    return k_no_position + "attribute highp vec4 attr_TexCoord" + n + "; varying highp vec4 var_TexCoord" + n +
           "; void main() { var_TexCoord" + n + " = attr_TexCoord" + n + "; }";
}

// Skinning: the eye-space position blended from two palette matrices (index
// and weight x, then y), then projected; the normal through the same blend.
#define SKIN(EYE_DECL, EYE_STORE) \
    "attribute highp vec4 attr_Position; attribute highp vec3 attr_Normal; attribute highp vec4 attr_SkinningIndices;" \
    " attribute highp vec4 attr_SkinningWeights; uniform highp vec4 ff_Palette[96]; uniform highp mat4 ff_Projection;" \
    " uniform highp vec4 ff_Viewport[2]; " EYE_DECL " varying highp vec4 w_EyeNormal;\n" \
    "void main() { int b0 = int(attr_SkinningIndices.x) * 3; int b1 = int(attr_SkinningIndices.y) * 3;" \
    " highp vec4 r0 = ff_Palette[b0] * attr_SkinningWeights.x + ff_Palette[b1] * attr_SkinningWeights.y;" \
    " highp vec4 r1 = ff_Palette[b0 + 1] * attr_SkinningWeights.x + ff_Palette[b1 + 1] * attr_SkinningWeights.y;" \
    " highp vec4 r2 = ff_Palette[b0 + 2] * attr_SkinningWeights.x + ff_Palette[b1 + 2] * attr_SkinningWeights.y;" \
    " highp vec4 e = vec4(dot(r0, attr_Position), dot(r1, attr_Position), dot(r2, attr_Position)," \
    " attr_Position.w * (attr_SkinningWeights.x + attr_SkinningWeights.y)); " EYE_STORE \
    " highp vec4 p = ff_Projection * e; highp float iw = clamp(1.0 / p.w, -1.0e10, 1.0e10);" \
    " gl_Position = vec4(p.xyz * (ff_Viewport[0].xyz * iw) + ff_Viewport[1].xyz, iw); "
#define SKINNED_NORMAL "vec3(dot(r0.xyz, attr_Normal), dot(r1.xyz, attr_Normal), dot(r2.xyz, attr_Normal))"
// The whole eye-space position is handed over: z, x, y in the eye hand-over
// register.
#define SKIN_EYE SKIN("varying highp vec3 w_Eye;", "w_Eye = e.zxy;")
const char *const k_skinning = SKIN_EYE "}";
const char *const k_skinning_normal = SKIN_EYE "w_EyeNormal = vec4(" SKINNED_NORMAL ", 0.0); }";
const char *const k_skinning_normalized = SKIN_EYE "w_EyeNormal = vec4(normalize(" SKINNED_NORMAL "), 0.0); }";

// Normal-map texture coordinates: the eye-space normal.
std::string texgen_normal(unsigned u)
{
    const std::string n = std::to_string(u);
    return k_no_position + "attribute highp vec4 w_EyeNormal; varying highp vec4 var_TexCoord" + n +
           "; void main() { var_TexCoord" + n + " = vec4(w_EyeNormal.xyz, 1.0); }";
}

#define POS "attribute highp vec4 attr_Position; uniform highp mat4 ff_MVP; "
#define EYE_ALL "uniform highp vec4 ff_EyeZ; uniform highp vec4 ff_EyeXY[2]; varying highp vec3 w_Eye; "
#define NRM "attribute highp vec3 attr_Normal; uniform highp mat3 ff_NormalMatrix; varying highp vec4 w_EyeNormal; "
// The transform pieces make window coordinates themselves (the compiler's own
// rewrite of gl_Position does not fit the piece).
#define VIEWPORT "uniform highp vec4 ff_Viewport[2]; "
#define TO_WINDOW "highp vec4 p = ff_MVP * attr_Position; highp float iw = clamp(1.0 / p.w, -1.0e10, 1.0e10);" \
                  " gl_Position = vec4(p.xyz * (ff_Viewport[0].xyz * iw) + ff_Viewport[1].xyz, iw); "
#define EYE_ZXY "w_Eye = vec3(dot(ff_EyeZ, attr_Position), dot(ff_EyeXY[0], attr_Position)," \
                " dot(ff_EyeXY[1], attr_Position)); "
#define NORMAL "w_EyeNormal = vec4(ff_NormalMatrix * attr_Normal, 0.0); "
#define NORMALIZED "w_EyeNormal = vec4(normalize(ff_NormalMatrix * attr_Normal), 0.0); "

const char *const k_transform_plain = POS VIEWPORT "void main() { " TO_WINDOW "}";
const char *const k_transform_eye = POS VIEWPORT EYE_ALL "void main() { " TO_WINDOW EYE_ZXY "}";
const char *const k_transform_eye_normal = POS VIEWPORT EYE_ALL NRM "void main() { " TO_WINDOW EYE_ZXY NORMAL "}";
const char *const k_transform_eye_normalized =
    POS VIEWPORT EYE_ALL NRM "void main() { " TO_WINDOW EYE_ZXY NORMALIZED "}";

// Colour material and the lit colour: m is the vertex colour with colour
// material on and (1, 1, 1, material alpha) without; it scales the sum `ad` of
// the ambient and diffuse terms, and the specular terms `s` add on. power(x, e)
// is max(x, 0)^e for x at most 1, with 0^0 = 1; a macro, as a call in a
// conditional expression would become a branch.
#define MATERIAL_DECLARATIONS \
    " attribute highp vec4 attr_PrimaryColor; uniform highp vec4 ff_SceneColor; uniform highp vec4 ff_SceneAmbient;"
#define LIT \
    "highp vec4 material() {" \
    " return mix(vec4(1.0, 1.0, 1.0, ff_SceneColor.a), attr_PrimaryColor, ff_SceneAmbient.w); }\n" \
    "highp vec4 lit(highp vec4 m, highp vec3 ad, highp vec3 s) {" \
    " return clamp(vec4(ff_SceneColor.rgb + m.rgb * ad + s, m.a), 0.0, 1.0); }\n" \
    "#define power(x, e) exp2(log2(max(x, float((e) <= 0.0))) * (e))\n"
// One directional light with an infinite viewer, from the eye-space normal;
// the state holds the light's products with the material.
const std::string k_one_light =
    "attribute highp vec4 w_EyeNormal;" MATERIAL_DECLARATIONS " uniform highp vec4 ff_Light0Position;"
    " uniform highp vec4 ff_Light0Ambient; uniform highp vec4 ff_Light0Diffuse; uniform highp vec4 ff_Light0Specular;"
    " uniform highp vec4 ff_Light0Half; varying highp vec4 var_PrimaryColor; varying highp vec4 var_PrimaryColorFront;"
    " varying highp vec4 var_PrimaryColorBack;\n" LIT
    "highp vec4 shade(highp vec4 m, highp vec3 n, bool specular) {"
    " highp float d = dot(n, ff_Light0Position.xyz);"
    " highp vec3 ad = ff_SceneAmbient.rgb + ff_Light0Ambient.rgb + max(d, 0.0) * ff_Light0Diffuse.rgb;"
    " highp vec3 s = vec3(0.0); if (specular)"
    " s = (float(d > 0.0) * power(dot(n, ff_Light0Half.xyz), ff_Light0Specular.w)) * ff_Light0Specular.rgb;"
    " return lit(m, ad, s); }\n";
// The state of light 0, and the terms both one-light pieces compute: the
// vector v to the light, its inverse length ir, and the attenuation times the
// spot factor k (1 for no cone, whatever the exponent: a cutoff cosine of -1, told
// from the cone cosines of 0 to 1 with margin, as cos(90) may round below 0).
#define LOCAL_LIGHT_DECLARATIONS \
    "attribute highp vec4 w_EyeNormal; attribute highp vec3 w_Eye;" MATERIAL_DECLARATIONS \
    " uniform highp vec4 ff_Light0Position; uniform highp vec4 ff_Light0Ambient;" \
    " uniform highp vec4 ff_Light0Diffuse; uniform highp vec4 ff_Light0Specular; uniform highp vec4 ff_Light0Attenuation;" \
    " uniform highp vec4 ff_Light0Spot; varying highp vec4 var_PrimaryColor;\n" LIT
#define LOCAL_LIGHT_TERMS \
    " highp vec3 v = ff_Light0Position.xyz - w_Eye.yzx * ff_Light0Position.w;" \
    " highp float dd = dot(v, v); highp float ir = inversesqrt(dd);" \
    " highp float att = 1.0 / (ff_Light0Attenuation.x + ff_Light0Attenuation.y * (dd * ir)" \
    " + ff_Light0Attenuation.z * dd);" \
    " highp float sd = -dot(v, ff_Light0Spot.xyz) * ir;" \
    " highp float k = att * max(float(sd >= ff_Light0Spot.w) * power(sd, ff_Light0Attenuation.w)," \
    " float(ff_Light0Spot.w < -0.5));"
// One positional light, attenuated and with a spot cone, from the eye-space
// position and normal the transform hands over; infinite viewer.
const std::string k_one_local_light =
    LOCAL_LIGHT_DECLARATIONS
    "highp vec4 shade_local(bool specular) { highp vec3 n = w_EyeNormal.xyz;"
    LOCAL_LIGHT_TERMS
    " highp float d = dot(n, v) * ir;"
    " highp vec3 ad = ff_SceneAmbient.rgb + k * (ff_Light0Ambient.rgb + max(d, 0.0) * ff_Light0Diffuse.rgb);"
    " highp vec3 s = vec3(0.0); if (specular) s = (k * float(d > 0.0) * power(dot(n, normalize(v * ir"
    " + vec3(0.0, 0.0, 1.0))), ff_Light0Specular.w)) * ff_Light0Specular.rgb;"
    " return lit(material(), ad, s); }\n";
// One positional light with specular: as the one above, with the half
// vector's cosine in closed form. With u = v * ir the unit vector to the
// light, n.(u + z) = d + n.z and |u + z|^2 = 2 + 2 u.z, so the power is one
// exp2 of two logarithms that need no second square root.
const std::string k_one_local_light_specular =
    LOCAL_LIGHT_DECLARATIONS
    "void main() { highp vec3 n = w_EyeNormal.xyz;"
    LOCAL_LIGHT_TERMS
    " highp float d = dot(n, v) * ir; highp float e = ff_Light0Specular.w;"
    " highp float p = exp2((log2(max(d + n.z, float(e <= 0.0))) * 2.0 - log2(2.0 + 2.0 * v.z * ir)) * (0.5 * e));"
    " highp vec3 ad = ff_SceneAmbient.rgb + k * (ff_Light0Ambient.rgb + max(d, 0.0) * ff_Light0Diffuse.rgb);"
    " highp vec3 s = (k * float(d > 0.0) * p) * ff_Light0Specular.rgb;"
    " var_PrimaryColor = lit(material(), ad, s); }\n";
// Up to eight directional lights, as many as the state's light count.
const std::string k_several_lights =
    "attribute highp vec4 w_EyeNormal;" MATERIAL_DECLARATIONS " uniform highp vec4 ff_Lights[64];"
    " uniform highp vec4 ff_LightCount; varying highp vec4 var_PrimaryColor;\n" LIT
    "highp vec4 lights(highp vec3 n, bool specular) { highp vec3 ad = ff_SceneAmbient.rgb; highp vec3 s = vec3(0.0);"
    " for (int i = 0; i < 8; ++i) { if (float(i) >= ff_LightCount.x) break;"
    " highp float d = dot(n, ff_Lights[8 * i].xyz);"
    " ad += ff_Lights[8 * i + 1].rgb + max(d, 0.0) * ff_Lights[8 * i + 2].rgb;"
    " if (specular) s += (float(d > 0.0) * power(dot(n, ff_Lights[8 * i + 4].xyz), ff_Lights[8 * i + 3].w))"
    " * ff_Lights[8 * i + 3].rgb; }"
    " return lit(material(), ad, s); }\n";
// Up to eight lights, positional (w 1) or directional (w 0, attenuation
// 1, 0, 0 and no cone), as in the one-light piece.
const std::string k_several_local_lights =
    "attribute highp vec4 w_EyeNormal; attribute highp vec3 w_Eye;" MATERIAL_DECLARATIONS
    " uniform highp vec4 ff_Lights[64]; uniform highp vec4 ff_LightCount;\n" LIT
    "void local_lights(bool specular, bool two_sided, out highp vec3 fa, out highp vec3 fs, out highp vec3 ba,"
    " out highp vec3 bs) {"
    " highp vec3 n = w_EyeNormal.xyz; fa = ff_SceneAmbient.rgb; ba = fa; fs = vec3(0.0); bs = fs;"
    " highp vec3 e = w_Eye.yzx;"
    " for (int i = 0; i < 8; ++i) { if (float(i) >= ff_LightCount.x) break;"
    " highp vec4 p = ff_Lights[8 * i]; highp vec4 a = ff_Lights[8 * i + 5]; highp vec4 s = ff_Lights[8 * i + 6];"
    " highp vec3 v = p.xyz - e * p.w; highp float dd = dot(v, v); highp float ir = inversesqrt(dd);"
    " highp float att = 1.0 / (a.x + a.y * (dd * ir) + a.z * dd); highp float sd = -dot(v, s.xyz) * ir;"
    " highp float k = att * max(float(sd >= s.w) * power(sd, a.w), float(s.w < -0.5)); highp float d = dot(n, v) * ir;"
    " highp vec3 am = ff_Lights[8 * i + 1].rgb; highp vec3 df = ff_Lights[8 * i + 2].rgb;"
    " fa += k * (am + max(d, 0.0) * df); if (two_sided) ba += k * (am + max(-d, 0.0) * df);"
    " if (specular) { highp vec4 sp = ff_Lights[8 * i + 3]; highp float h = dot(n, normalize(v * ir + vec3(0.0, 0.0, 1.0)));"
    " fs += (k * float(d > 0.0) * power(h, sp.w)) * sp.rgb;"
    " if (two_sided) bs += (k * float(d < 0.0) * power(-h, sp.w)) * sp.rgb; } } }\n";
// Both sides of several positional lights with specular: the lit side of a
// light gets its diffuse and specular terms, from |d| and the half vector's
// cosine (in closed form, as in the one-light piece) turned towards that side,
// the other side its ambient term only (both at d = 0), which keeps one power
// per light. The material factor m scales each light's ambient and diffuse
// colours, so that one sum per side holds all the terms.
const std::string k_several_local_lights_both_sides_specular =
    "attribute highp vec4 w_EyeNormal; attribute highp vec3 w_Eye;" MATERIAL_DECLARATIONS
    " uniform highp vec4 ff_Lights[64]; uniform highp vec4 ff_LightCount; varying highp vec4 var_PrimaryColorFront;"
    " varying highp vec4 var_PrimaryColorBack;\n" LIT
    "void main() { highp vec3 n = w_EyeNormal.xyz; highp vec4 m = material();"
    " highp vec3 f = m.rgb * ff_SceneAmbient.rgb; highp vec3 b = f; highp vec3 e = w_Eye.yzx;"
    " for (int i = 0; i < 8; ++i) { if (float(i) >= ff_LightCount.x) break;"
    " int l = 8 * i; highp vec4 p = ff_Lights[l]; highp vec4 a = ff_Lights[l + 5]; highp vec4 s = ff_Lights[l + 6];"
    " highp vec3 v = p.xyz - e * p.w; highp float dd = dot(v, v); highp float ir = inversesqrt(dd);"
    " highp float att = 1.0 / (a.x + a.y * (dd * ir) + a.z * dd); highp float sd = -dot(v, s.xyz) * ir;"
    " highp float k = att * max(float(sd >= s.w) * power(sd, a.w), float(s.w < -0.5)); highp float d = dot(n, v) * ir;"
    " highp vec3 am = (k * m.rgb) * ff_Lights[l + 1].rgb; highp vec4 sp = ff_Lights[l + 3];"
    " highp float h = (d + n.z) * inversesqrt(2.0 + 2.0 * v.z * ir);"
    " highp vec3 t = k * ((abs(d) * m.rgb) * ff_Lights[l + 2].rgb + power(d > 0.0 ? h : -h, sp.w) * sp.rgb);"
    " f += am + float(d > 0.0) * t; b += am + float(d < 0.0) * t; }"
    " highp float alpha = clamp(m.a, 0.0, 1.0);"
    " var_PrimaryColorFront = vec4(clamp(ff_SceneColor.rgb + f, 0.0, 1.0), alpha);"
    " var_PrimaryColorBack = vec4(clamp(ff_SceneColor.rgb + b, 0.0, 1.0), alpha); }\n";
const std::string k_several_lights_two_sided =
    "attribute highp vec4 w_EyeNormal;" MATERIAL_DECLARATIONS " uniform highp vec4 ff_Lights[64];"
    " uniform highp vec4 ff_LightCount; varying highp vec4 var_PrimaryColorFront; varying highp vec4 var_PrimaryColorBack;\n"
    LIT
    "void both_sides(bool specular) { highp vec3 n = w_EyeNormal.xyz; highp vec3 fa = ff_SceneAmbient.rgb;"
    " highp vec3 ba = fa; highp vec3 fs = vec3(0.0); highp vec3 bs = fs;"
    " for (int i = 0; i < 8; ++i) { if (float(i) >= ff_LightCount.x) break;"
    " highp float d = dot(n, ff_Lights[8 * i].xyz); highp vec3 a = ff_Lights[8 * i + 1].rgb;"
    " highp vec3 dl = ff_Lights[8 * i + 2].rgb; fa += a + max(d, 0.0) * dl; ba += a + max(-d, 0.0) * dl;"
    " if (specular) { highp float h = dot(n, ff_Lights[8 * i + 4].xyz); highp vec4 s = ff_Lights[8 * i + 3];"
    " fs += (float(d > 0.0) * power(h, s.w)) * s.rgb;"
    " bs += (float(d < 0.0) * power(-h, s.w)) * s.rgb; } }"
    " highp vec4 m = material(); var_PrimaryColorFront = lit(m, fa, fs); var_PrimaryColorBack = lit(m, ba, bs); }\n";
// Point sizes get the clamp and scale the compiler would give gl_PointSize.
const char *const k_pointsize_copy =
    "attribute highp float attr_PointSize; uniform highp vec4 ff_PointSizeParameters;"
    " void main() { gl_PointSize = clamp(attr_PointSize, ff_PointSizeParameters.x, ff_PointSizeParameters.y)"
    " * ff_PointSizeParameters.z; }";
// Attenuated point size, with the distance from the eye to the vertex.
const char *const k_pointsize_attenuation =
    "attribute highp float attr_PointSize; attribute highp vec3 w_Eye; uniform highp vec4 ff_PointAttenuation;"
    " uniform highp vec4 ff_PointSizeParameters; void main() { highp float dd = dot(w_Eye, w_Eye);"
    " highp float a = ff_PointAttenuation.x + ff_PointAttenuation.y * (dd * inversesqrt(max(dd, 1.0e-30)))"
    " + ff_PointAttenuation.z * dd;"
    " gl_PointSize = clamp(attr_PointSize * inversesqrt(a), ff_PointSizeParameters.x, ff_PointSizeParameters.y)"
    " * ff_PointSizeParameters.z; }";

// Fog: the depth in front of the eye, or its magnitude, scaled and offset by
// the state into what the fragment side takes (shader_pieces_layout.h).
const char *const k_fog =
    "attribute highp float w_EyeZ; uniform highp vec4 ff_Fog; varying highp float var_FogDist;"
    " void main() { var_FogDist = -w_EyeZ * ff_Fog.x + ff_Fog.y; }";
const char *const k_fog_added =
    "attribute highp float w_EyeZ; uniform highp vec4 ff_Fog; varying highp float var_FogDist;"
    " void main() { var_FogDist = abs(w_EyeZ) * ff_Fog.x + ff_Fog.y; }";
const char *const k_clipplane =
    "attribute highp vec4 attr_Position; uniform highp vec4 ff_ClipPlane; varying highp float var_ClipPlaneSignedDist;"
    " void main() { var_ClipPlaneSignedDist = dot(ff_ClipPlane, attr_Position); }";

// Texture-coordinate transform: the coordinate in the hand-over register
// through the texture matrix of the unit the read word selected.
const char *const k_texcoord_transform =
    "attribute highp vec4 w_TexCoord; uniform highp mat4 ff_TextureMatrix; varying highp vec4 w_TexCoordResult;"
    " void main() { w_TexCoordResult = ff_TextureMatrix * w_TexCoord; }";

std::string texcoord_write(unsigned u)
{
    const std::string n = std::to_string(u);
    return k_no_position + "attribute highp vec4 w_TexCoord; varying highp vec4 var_TexCoord" + n +
           "; void main() { var_TexCoord" + n + " = w_TexCoord; }";
}

// The read word of unit `u`: the four arithmetic units move the coordinate
// attribute into the coordinate hand-over register, and the lookup unit points
// the texture address register at the unit's texture matrix (4u registers on
// from unit 0's).
words texcoord_read_word(unsigned u, init_table *inits)
{
    using namespace vora_sim::gp;
    unsigned reg = 0, comp = 0;
    place_scalar(inits, 4.0f * static_cast<float>(u), &reg, &comp);
    Word w = empty_word();
    w.input_indices[0] = 16 + k_attributes.at("attr_TexCoord" + std::to_string(u)) / 4;
    w.constant_register_index = reg;
    w.mul_op = kMulMul;
    w.add_op = kAddAdd;
    w.mul_inputs[0][0] = kSelLoad0 + 0;
    w.mul_inputs[1][0] = kSelLoad0 + 1;
    w.add_inputs[0][0] = kSelLoad0 + 2;
    w.add_inputs[1][0] = kSelLoad0 + 3;
    // Select 22 as the second operand makes each unit a move.
    w.mul_inputs[0][1] = w.mul_inputs[1][1] = w.add_inputs[0][1] = w.add_inputs[1][1] = kSelLutPrev;
    w.lut_op = kLutSetAddress0 + PIECES_ADDRESS_TEXTURE;
    w.lut_input = kSelLoadConst + comp;
    w.out_register_selects[0] = w.out_register_selects[1] = PIECES_WORK_TEXCOORD;
    w.out_selects[0] = kStoreMul0;
    w.out_selects[1] = kStoreMul1;
    w.out_selects[2] = kStoreAdd0;
    w.out_selects[3] = kStoreAdd1;
    words out(4);
    encode_word(w, out.data());
    return out;
}

// The reflection texgen words of unit `u`: with e the eye-space position and n
// the eye-space normal handed over by the transform piece, the unit's
// coordinate varying gets (r, 1.0) with r = (e - 2 (n.e) n) / |e|, the
// reflection of the unit vector towards the vertex. Compiled, this takes 12
// words; scheduled by hand it takes 9. The reciprocal square root is a lookup
// that the multiply-add of the next word refines (with the exponent-wrapping
// square beside the lookup), readable two words after the multiply-add, so
// |e|^2 comes first: the lookup runs in word 3, the refinement in word 4, and
// 1/|e| is read from word 6 on, while n.e and 2 (n.e) n fill the other units.
// Load unit 0 reads the eye register (z, x, y), load unit 1 the normal; a
// result is read through the bypass one or two words after it is made, so the
// misc unit carries values that are needed later.
words texgen_reflection_words(unsigned u, init_table *inits)
{
    using namespace vora_sim::gp;
    unsigned one_reg = 0, one_comp = 0;
    place_scalar(inits, 1.0f, &one_reg, &one_comp);
    const u32 ez = kSelLoad0 + 0, ex = kSelLoad0 + 1, ey = kSelLoad0 + 2;
    const u32 nx = kSelLoad1 + 0, ny = kSelLoad1 + 1, nz = kSelLoad1 + 2;
    const u32 add0_1 = kSelAdd0Prev, add1_1 = kSelAdd0Prev + 1, mul0_1 = kSelMul0Prev, mul1_1 = kSelMul0Prev + 1;
    const u32 add0_2 = kSelAdd0Prev2, add1_2 = kSelAdd0Prev2 + 1, misc_1 = kSelMiscPrev, misc_2 = kSelMiscPrev2;
    Word w[9];
    for (Word &x : w) {
        x = empty_word();
        x.input_indices[0] = PIECES_WORK_EYE_Z;
        x.input_indices[1] = PIECES_WORK_EYE_NORMAL;
    }
    auto mul = [](Word &x, unsigned unit, u32 a, u32 b) {
        x.mul_op = kMulMul;
        x.mul_inputs[unit][0] = a;
        x.mul_inputs[unit][1] = b;
    };
    auto add = [](Word &x, unsigned unit, u32 a, u32 b, bool negate_b) {
        x.add_op = kAddAdd;
        x.add_inputs[unit][0] = a;
        x.add_inputs[unit][1] = b;
        x.add_input_negates[unit][1] = negate_b ? 1 : 0;
    };
    auto move = [](Word &x, u32 a) {
        x.misc_op = kMiscMov;
        x.misc_input = a;
    };
    // The refined 1/|e|: the multiply-add's result two words on.
    const u32 inv = kSelMul0Prev2;
    // Word 0: ex^2, ey^2.
    mul(w[0], 0, ex, ex);
    mul(w[0], 1, ey, ey);
    // Word 1: ez^2, nx ex; ex^2 + ey^2.
    mul(w[1], 0, ez, ez);
    mul(w[1], 1, nx, ex);
    add(w[1], 0, mul0_1, mul1_1, false);
    // Word 2: ny ey, nz ez; |e|^2; nx ex carried.
    mul(w[2], 0, ny, ey);
    mul(w[2], 1, nz, ez);
    add(w[2], 0, add0_1, mul0_1, false);
    move(w[2], mul1_1);
    // Word 3: the lookup of 1/|e| and the exponent-wrapping square of |e|^2; ny ey + nz ez; 2 nx.
    w[3].lut_op = kLutRsq;
    w[3].lut_input = add0_1;
    w[3].mul_op = kMulExpWrap;
    w[3].mul_inputs[0][0] = w[3].mul_inputs[0][1] = add0_1;
    add(w[3], 0, mul0_1, mul1_1, false);
    add(w[3], 1, nx, nx, false);
    // Word 4: the multiply-add that refines 1/|e|; d = n.e; 2 ny.
    w[4].mul_op = kMulMulAdd;
    w[4].mul_inputs[0][0] = kSelLutPrev;
    w[4].mul_inputs[0][1] = mul0_1;
    w[4].mul_inputs[1][0] = kSelLutPrev;
    w[4].mul_inputs[1][1] = add0_2;
    add(w[4], 0, add0_1, misc_2, false);
    add(w[4], 1, ny, ny, false);
    // Word 5: 2 d nx, 2 d ny; 2 nz; d carried.
    mul(w[5], 0, add0_1, add1_2);
    mul(w[5], 1, add0_1, add1_1);
    add(w[5], 1, nz, nz, false);
    move(w[5], add0_1);
    // Word 6: 2 d nz; tx = ex - 2 d nx, ty = ey - 2 d ny; 1/|e| carried.
    mul(w[6], 0, misc_1, add1_1);
    add(w[6], 0, ex, mul0_1, true);
    add(w[6], 1, ey, mul1_1, true);
    move(w[6], inv);
    // Word 7: rx, ry stored; tz = ez - 2 d nz; 1/|e| carried.
    mul(w[7], 0, misc_1, add0_1);
    mul(w[7], 1, misc_1, add1_1);
    add(w[7], 0, ez, mul0_1, true);
    move(w[7], misc_1);
    const u32 out = 16 + k_varyings.at("var_TexCoord" + std::to_string(u)) / 4;
    w[7].out_register_selects[0] = out;
    w[7].out_selects[0] = kStoreMul0;
    w[7].out_selects[1] = kStoreMul1;
    // Word 8: rz and 1.0 stored.
    mul(w[8], 0, misc_1, add0_1);
    w[8].constant_register_index = one_reg;
    w[8].lut_op = kLutMov;
    w[8].lut_input = kConstSelect + one_comp;
    w[8].out_register_selects[1] = out;
    w[8].out_selects[2] = kStoreMul0;
    w[8].out_selects[3] = kStoreLut;
    words code(4 * 9);
    for (unsigned i = 0; i < 9; ++i) encode_word(w[i], &code[4 * i]);
    return code;
}

// The lighting-off words: the vertex colour, clamped to [0, 1], to the colour
// varying. Compiled, the four clamps take four words; here the misc unit clamps
// x and w and the adders take the maximum, then the minimum, of y and z.
words color_clamp_words(init_table *inits)
{
    using namespace vora_sim::gp;
    const float bounds[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const bool used[4] = {true, true, false, false};
    const unsigned reg = place_row(inits, bounds, used);
    const u32 out = 16 + k_varyings.at("var_PrimaryColor") / 4;
    Word w[2];
    for (Word &x : w) {
        x = empty_word();
        x.input_indices[0] = 16 + k_attributes.at("attr_PrimaryColor") / 4;
        x.constant_register_index = reg;
        x.misc_op = kMiscClamp;
        x.out_register_selects[0] = x.out_register_selects[1] = out;
    }
    w[0].misc_input = kSelLoad0 + 0;
    w[0].add_op = kAddMax;
    w[0].add_inputs[0][0] = kSelLoad0 + 1;
    w[0].add_inputs[1][0] = kSelLoad0 + 2;
    w[0].add_inputs[0][1] = w[0].add_inputs[1][1] = kSelLoadConst + 0;
    w[0].out_selects[0] = kStoreMisc;
    w[1].misc_input = kSelLoad0 + 3;
    w[1].add_op = kAddMin;
    w[1].add_inputs[0][0] = kSelAdd0Prev;
    w[1].add_inputs[1][0] = kSelAdd0Prev + 1;
    w[1].add_inputs[0][1] = w[1].add_inputs[1][1] = kSelLoadConst + 1;
    w[1].out_selects[1] = kStoreAdd0;
    w[1].out_selects[2] = kStoreAdd1;
    w[1].out_selects[3] = kStoreMisc;
    words code(4 * 2);
    for (unsigned i = 0; i < 2; ++i) encode_word(w[i], &code[4 * i]);
    return code;
}

// Gives the texture-matrix loads of the transform piece the texture address
// register.
void index_texture_matrix(words *code)
{
    for (size_t i = 0; i < code->size(); i += 4) {
        u32 *w = &(*code)[i];
        const u32 reg = get_bits(w, F_CONST_INDEX, 9);
        if (reg < PIECES_REG_TEXTURE_MATRIX0 || reg >= PIECES_REG_TEXTURE_MATRIX0 + 4) continue;
        if (get_bits(w, F_ADDR_SELECT, 3) != 7) die("texture-coordinate transform: an indexed matrix load");
        set_bits(w, F_ADDR_SELECT, 3, PIECES_ADDRESS_TEXTURE);
    }
}

std::vector<piece_def> make_defs()
{
    using names = std::vector<std::string>;
    const piece_def none{0, "", {}, 0};
    std::vector<piece_def> d = {
        {14, k_no_position + k_transform_plain, {"gl_Position"}, 0},
        {23, k_no_position + k_transform_eye, {"gl_Position", "w_Eye"}, 0},
        {26, k_no_position + k_transform_eye_normal, {"gl_Position", "w_EyeNormal", "w_Eye"}, 0},
        {30, k_no_position + k_transform_eye_normalized, {"gl_Position", "w_EyeNormal", "w_Eye"}, 0},
        {48, k_no_position + k_skinning, {"gl_Position", "w_Eye"}, 0},
        {84, k_no_position + k_skinning_normal, {"gl_Position", "w_EyeNormal", "w_Eye"}, 0},
        {66, k_no_position + k_skinning_normalized, {"gl_Position", "w_EyeNormal", "w_Eye"}, 0},
    };
    const unsigned lighting[16] = {4, 13, 23, 31, 37, 46, 36, 48, 40, 48, 56, 68, 52, 65, 66, 74};
    for (unsigned len : lighting) d.push_back({len, "", {}, 1});
    d[7].color_clamp = true;
    // Lighting with no lights, then one directional light: plain, specular,
    // two-sided, two-sided specular.
    const struct {
        unsigned index;
        std::string body;
        names outputs;
    } lit[] = {
        {8, "var_PrimaryColor = lit(material(), ff_SceneAmbient.rgb, vec3(0.0));", {"", "var_PrimaryColor"}},
        {9, "var_PrimaryColor = shade(material(), w_EyeNormal.xyz, false);", {"", "var_PrimaryColor"}},
        {10, "var_PrimaryColor = shade(material(), w_EyeNormal.xyz, true);", {"", "var_PrimaryColor"}},
        {13, "highp vec4 m = material(); var_PrimaryColorFront = shade(m, w_EyeNormal.xyz, false);"
             " var_PrimaryColorBack = shade(m, -w_EyeNormal.xyz, false);",
         {"", "var_PrimaryColorBack", "var_PrimaryColorFront"}},
        {14, "highp vec4 m = material(); var_PrimaryColorFront = shade(m, w_EyeNormal.xyz, true);"
             " var_PrimaryColorBack = shade(m, -w_EyeNormal.xyz, true);",
         {"", "var_PrimaryColorBack", "var_PrimaryColorFront"}},
    };
    for (const auto &l : lit) {
        d[l.index].source = k_no_position + k_one_light + "void main() { " + l.body + " }";
        d[l.index].outputs = l.outputs;
    }
    // One positional light, then with specular.
    d[11].source = k_no_position + k_one_local_light + "void main() { var_PrimaryColor = shade_local(false); }";
    d[11].outputs = names{"", "var_PrimaryColor"};
    d[12].source = k_no_position + k_one_local_light_specular;
    d[12].outputs = names{"", "var_PrimaryColor"};
    // Several lights, positional or not: plain, specular, two-sided, and
    // two-sided specular with a source of its own.
    const struct {
        unsigned index;
        const char *call;
    } local[] = {{17, "false, false"}, {18, "true, false"}, {21, "false, true"}};
    for (const auto &l : local) {
        const bool two_sided = l.index >= 21;
        const std::string body =
            two_sided ? "varying highp vec4 var_PrimaryColorFront; varying highp vec4 var_PrimaryColorBack;"
                        " void main() { highp vec3 fa, fs, ba, bs; local_lights(" + std::string(l.call) +
                            ", fa, fs, ba, bs); highp vec4 m = material();"
                            " var_PrimaryColorFront = lit(m, fa, fs); var_PrimaryColorBack = lit(m, ba, bs); }"
                      : "varying highp vec4 var_PrimaryColor; void main() { highp vec3 fa, fs, ba, bs;"
                        " local_lights(" + std::string(l.call) + ", fa, fs, ba, bs);"
                        " var_PrimaryColor = lit(material(), fa, fs); }";
        d[l.index].source = k_no_position + k_several_local_lights + body;
        d[l.index].outputs = two_sided ? names{"", "var_PrimaryColorBack", "var_PrimaryColorFront"}
                                       : names{"", "var_PrimaryColor"};
    }
    d[22].source = k_no_position + k_several_local_lights_both_sides_specular;
    d[22].outputs = names{"", "var_PrimaryColorBack", "var_PrimaryColorFront"};
    // Several directional lights: plain, specular, two-sided, two-sided specular.
    const struct {
        unsigned index;
        std::string body;
        names outputs;
    } several[] = {
        {15, "var_PrimaryColor = lights(w_EyeNormal.xyz, false);", {"", "var_PrimaryColor"}},
        {16, "var_PrimaryColor = lights(w_EyeNormal.xyz, true);", {"", "var_PrimaryColor"}},
        {19, "both_sides(false);", {"", "var_PrimaryColorBack", "var_PrimaryColorFront"}},
        {20, "both_sides(true);", {"", "var_PrimaryColorBack", "var_PrimaryColorFront"}},
    };
    for (const auto &l : several) {
        const bool two_sided = l.outputs.size() > 2;
        d[l.index].source = k_no_position + (two_sided ? k_several_lights_two_sided : k_several_lights) +
                            "void main() { " + l.body + " }";
        d[l.index].outputs = l.outputs;
    }
    for (unsigned u = 0; u < 8; ++u) d.push_back({1, texcoord_copy(u), names{"", "var_TexCoord" + std::to_string(u)}, 0});
    for (unsigned u = 0; u < 8; ++u) {
        d.push_back({1, "", {}, 0});
        d.back().read_unit = static_cast<int>(u);
    }
    for (unsigned u = 0; u < 8; ++u)
        d.push_back({1, texcoord_write(u), names{"", "var_TexCoord" + std::to_string(u)}, 0});
    // The lead words keep the matrix loads four words behind the read word's
    // address-register write (and its store three behind).
    d.push_back({23, k_no_position + k_texcoord_transform, names{"", "w_TexCoordResult"}, PIECES_TEXCOORD_LEAD});
    d.back().texture_matrix = true;
    for (unsigned u = 0; u < 8; ++u) {
        d.push_back({9, "", {}, 0});
        d.back().reflection_unit = static_cast<int>(u);
    }
    for (unsigned u = 0; u < 8; ++u)
        d.push_back({2, texgen_normal(u), names{"", "var_TexCoord" + std::to_string(u)}, 0});
    d.push_back(none);
    d.push_back({3, k_no_position + k_pointsize_copy, names{"", "gl_PointSize"}, 0});
    d.push_back({19, k_no_position + k_pointsize_attenuation, names{"", "gl_PointSize"}, 0});
    d.push_back(none);
    d.push_back({2, k_no_position + k_fog, names{"", "var_FogDist"}, 0});
    d.push_back({3, k_no_position + k_fog_added, names{"", "var_FogDist"}, 0});
    d.push_back(none);
    d.push_back({5, k_no_position + k_clipplane, names{"", "var_ClipPlaneSignedDist"}, 0});
    return d;
}

// Operand selects of the arithmetic units: both multipliers and adders, the
// lookup and the misc unit.
constexpr unsigned k_operand_fields[10] = {0, 5, 10, 15, 22, 27, 32, 37, 106, 111};

// A word whose results nothing keeps: no store, branch or address-register
// write, and no operand of the next two words reads it through the bypass.
bool dead_word(const words &code, size_t word)
{
    const u32 *w = &code[4 * word];
    if (get_bits(w, F_BRANCH_OP, 4) != 0 || get_bits(w, 86, 4) >= 10) return false;
    for (unsigned c = 0; c < 4; ++c)
        if (get_bits(w, F_OUT_SELECT0 + 3 * c, 3) != 7) return false;
    for (unsigned later = 1; later <= 2 && 4 * (word + later) < code.size(); ++later) {
        const u32 *n = &code[4 * (word + later)];
        const u32 mul_op = get_bits(n, 100, 3), add_op = get_bits(n, 83, 3);
        for (unsigned f : k_operand_fields) {
            const u32 sel = get_bits(n, f, 5);
            // Select 22 as the second operand of a product or a sum is the
            // neutral operand of a move, not the lookup result.
            const bool mul_second = f == 5 || f == 15, add_second = f == 27 || f == 37;
            if (sel == 22 && ((mul_second && (mul_op == 0 || mul_op == 3)) || (add_second && add_op == 0))) continue;
            const bool prev = (sel >= 16 && sel <= 20) || sel == 22 || sel >= 28;
            if ((later == 1 && prev) || (later == 2 && sel >= 23 && sel <= 27)) return false;
        }
        for (unsigned c = 0; later == 1 && c < 4; ++c)
            if (get_bits(n, F_OUT_SELECT0 + 3 * c, 3) == 5) return false;
    }
    return true;
}

bool stores_work_register(const u32 *w)
{
    for (unsigned unit = 0; unit < 2; ++unit) {
        const bool stores = get_bits(w, F_OUT_SELECT0 + 6 * unit, 3) != 7 || get_bits(w, F_OUT_SELECT0 + 6 * unit + 3, 3) != 7;
        if (stores && get_bits(w, F_OUT_REG0 + 5 * unit, 5) < 16) return true;
    }
    return false;
}

// Removes dead word `k` from the middle of the code: the next word's reads of
// results two words back now read them one word back. Only where nothing can
// depend on the distance: no work-register store in the code (a load must
// stay three cycles behind its store) and no multiply-add next to it (its
// result is read exactly two words later).
bool drop_middle_word(words *code, size_t k)
{
    const size_t n = code->size() / 4;
    for (size_t i = 0; i < n; ++i)
        if (stores_work_register(&(*code)[4 * i])) return false;
    for (size_t i = k - 1; i < n && i <= k + 2; ++i) {
        const u32 op = get_bits(&(*code)[4 * i], 100, 3);
        if (op == 1 || op == 3) return false;
    }
    if (k + 1 < n) {
        u32 *w = &(*code)[4 * (k + 1)];
        for (unsigned f : k_operand_fields) {
            const u32 sel = get_bits(w, f, 5);
            if (sel >= 23 && sel <= 27) set_bits(w, f, 5, sel == 23 ? 20 : sel - 8);
        }
    }
    code->erase(code->begin() + 4 * k, code->begin() + 4 * (k + 1));
    return true;
}

// Whether a result of word `i` is read: by a store of its own word (value
// select `store`), by an operand of the next word (`next`, or the store of its
// predecessor's mul0 when `store` is mul0) or of the word after (`next2`).
bool result_read(const std::vector<vora_sim::gp::Word> &w, size_t i, u32 store, u32 next, u32 next2)
{
    using namespace vora_sim::gp;
    for (unsigned c = 0; c < 4; ++c)
        if (w[i].out_selects[c] == store) return true;
    for (size_t later = 1; later <= 2 && i + later < w.size(); ++later) {
        const Word &n = w[i + later];
        const u32 sel = later == 1 ? next : next2;
        const u32 operands[10] = {n.mul_inputs[0][0], n.mul_inputs[0][1], n.mul_inputs[1][0], n.mul_inputs[1][1],
                                  n.add_inputs[0][0], n.add_inputs[0][1], n.add_inputs[1][0], n.add_inputs[1][1],
                                  n.lut_input,        n.misc_input};
        for (unsigned k = 0; k < 10; ++k) {
            if (operands[k] != sel) continue;
            // Select 22 as the second operand of a product or a sum is the
            // neutral operand of a move, not the lookup result.
            const bool neutral = sel == kSelLutPrev && ((k == 1 || k == 3) ? (n.mul_op == kMulMul || n.mul_op == kMulExpWrap)
                                                       : (k == 5 || k == 7) && n.add_op == kAddAdd);
            if (!neutral) return true;
        }
        if (later == 1 && store == kStoreMul0)
            for (unsigned c = 0; c < 4; ++c)
                if (n.out_selects[c] == kStoreMul0Prev) return true;
    }
    return false;
}

// Clears the units whose results nothing reads (the position arithmetic of a
// piece that keeps no position), so that their words become dead. A word is
// looked at only when neither it nor the next word branches, so that the next
// two words in the code are the next two that run after it.
void drop_unread_units(words *code)
{
    using namespace vora_sim::gp;
    const size_t n = code->size() / 4;
    std::vector<Word> w(n);
    std::vector<bool> branches(n + 1, false);
    for (size_t i = 0; i < n; ++i) {
        decode_word(&(*code)[4 * i], &w[i]);
        branches[i] = w[i].branch_op != kBranchNone && w[i].branch_op != kBranchStoreSelectAddressReg;
    }
    const Word empty = empty_word();
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < n; ++i) {
            if (branches[i] || branches[i + 1]) continue;
            Word &x = w[i];
            if (x.mul_op == kMulMul)
                for (unsigned k = 0; k < 2; ++k) {
                    const bool idle = x.mul_inputs[k][0] == kSelUnused && x.mul_inputs[k][1] == kSelUnused;
                    if (idle || result_read(w, i, kStoreMul0 + k, kSelMul0Prev + k, kSelMul0Prev2 + k)) continue;
                    x.mul_inputs[k][0] = x.mul_inputs[k][1] = kSelUnused;
                    x.mul_input0_negates[k] = 0;
                    changed = true;
                }
            for (unsigned k = 0; k < 2; ++k) {
                const bool idle = x.add_inputs[k][0] == kSelUnused && x.add_inputs[k][1] == kSelUnused;
                if (idle || result_read(w, i, kStoreAdd0 + k, kSelAdd0Prev + k, kSelAdd0Prev2 + k)) continue;
                x.add_inputs[k][0] = x.add_inputs[k][1] = kSelUnused;
                x.add_input_negates[k][0] = x.add_input_negates[k][1] = 0;
                changed = true;
            }
            if (x.lut_op < kLutAddressPair01 && x.lut_input != kSelUnused &&
                !result_read(w, i, kStoreLut, kSelLutPrev, kSelUnused)) {
                x.lut_op = empty.lut_op;
                x.lut_input = kSelUnused;
                changed = true;
            }
            if (x.lut_op != kLutAddressPair01 && x.lut_op != kLutAddressPair23 && x.misc_input != kSelUnused &&
                !result_read(w, i, kStoreMisc, kSelMiscPrev, kSelMiscPrev2)) {
                x.misc_op = empty.misc_op;
                x.misc_input = kSelUnused;
                changed = true;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) encode_word(w[i], &(*code)[4 * i]);
}

// Drops the dead words the position arithmetic of a piece that keeps no
// position leaves behind.
void trim_dead_words(words *code)
{
    drop_unread_units(code);
    while (!code->empty() && dead_word(*code, code->size() / 4 - 1)) code->resize(code->size() - 4);
    while (!code->empty() && dead_word(*code, 0)) code->erase(code->begin(), code->begin() + 4);
    for (size_t k = 1; k + 1 < code->size() / 4;) {
        if (!dead_word(*code, k) || !drop_middle_word(code, k)) ++k;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const bool dump = argc > 1 && std::strcmp(argv[1], "--dump") == 0;
    if (argc == 3 && std::strcmp(argv[1], "--try") == 0) {
        FILE *in = std::fopen(argv[2], "r");
        std::string src;
        for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;) src += static_cast<char>(ch);
        compiled c = compile(src);
        for (const symbol_rec &r : c.uniforms) {
            std::printf("uniform %s @%u", r.name.c_str(), r.address);
            for (float v : r.init) std::printf(" %g", static_cast<double>(v));
            std::printf("\n");
        }
        for (const symbol_rec &r : c.attributes) std::printf("attribute %s @%u\n", r.name.c_str(), r.address);
        std::printf("%zu words\n%s", c.code.size() / 4,
                    vora_sim::gp::disassemble_program(c.code.data(), c.code.size()).c_str());
        return 0;
    }
    if (argc != 2) die("usage: vertex_pieces_gen <output .inc> | --dump | --try <shader>");
    const std::vector<piece_def> defs = make_defs();
    if (defs.size() != 72) die("piece count");
    for (size_t id = 1; id <= defs.size(); ++id) {
        const piece_def &def = defs[id - 1];
        if (def.len > 0 && def.source.empty() && def.read_unit < 0 && def.reflection_unit < 0 && !def.color_clamp)
            die("piece " + std::to_string(id) + " has a length but no code");
    }
    init_table inits = make_init_table();
    std::vector<words> pieces;
    bool too_long = false;
    for (size_t id = 1; id <= defs.size(); ++id) {
        const piece_def &def = defs[id - 1];
        words code;
        for (unsigned i = 0; i < def.lead; ++i) {
            code.insert(code.end(), k_empty, k_empty + 4);
            set_bits(&code[code.size() - 4], F_CONST_INDEX, 9, k_transform_last_constant);
        }
        if (def.read_unit >= 0 || def.reflection_unit >= 0 || def.color_clamp) {
            const words w = def.color_clamp      ? color_clamp_words(&inits)
                            : def.read_unit >= 0 ? texcoord_read_word(static_cast<unsigned>(def.read_unit), &inits)
                                                 : texgen_reflection_words(static_cast<unsigned>(def.reflection_unit), &inits);
            code.insert(code.end(), w.begin(), w.end());
            if (dump)
                std::printf("piece %zu: %zu words (length %u)\n%s\n", id, w.size() / 4, def.len,
                            vora_sim::gp::disassemble_program(w.data(), w.size()).c_str());
        }
        if (!def.source.empty()) {
            compiled c = compile(def.source);
            rewrite(&c, def.outputs, &inits, ("piece " + std::to_string(id)).c_str());
            trim_dead_words(&c.code);
            if (def.texture_matrix) {
                index_texture_matrix(&c.code);
                // The write word after the piece loads the result three words
                // after its store at the earliest.
                if (def.lead + c.code.size() / 4 + PIECES_TEXCOORD_TAIL > def.len)
                    die("texture-coordinate transform: no room for the empty words at its end");
            }
            if (dump) {
                std::printf("piece %zu: %zu words (length %u)\n%s\n", id, c.code.size() / 4, def.len,
                            vora_sim::gp::disassemble_program(c.code.data(), c.code.size()).c_str());
            }
            code.insert(code.end(), c.code.begin(), c.code.end());
            if (id <= 7 && get_bits(&c.code[c.code.size() - 4], F_CONST_INDEX, 9) != k_transform_last_constant)
                die("piece " + std::to_string(id) + ": the last word must read the viewport offset");
        }
        if (code.size() / 4 > def.len) {
            std::fprintf(stderr, "piece %zu: %zu words, longer than %u\n", id, code.size() / 4, def.len);
            too_long = true;
        }
        while (code.size() / 4 < def.len) code.insert(code.end(), k_empty, k_empty + 4);
        pieces.push_back(code);
    }
    if (too_long) return 1;
    if (dump) return 0;
    FILE *f = std::fopen(argv[1], "w");
    if (f == nullptr) die(std::string("cannot write ") + argv[1]);
    std::fprintf(f, "// Generated by tools/vertex_pieces (vertex_pieces_gen): the GP words of the\n"
                    "// vertex pieces by id, and the constant-register initial values they read.\n"
                    "constexpr u32 k_piece_words[PIECEGEN_N_INSTRUCTIONS * 4] = {\n");
    for (size_t id = 1; id <= pieces.size(); ++id) {
        if (!pieces[id - 1].empty()) std::fprintf(f, "    // piece %zu\n", id);
        for (size_t i = 0; i < pieces[id - 1].size(); i += 4) {
            const u32 *w = &pieces[id - 1][i];
            std::fprintf(f, "    0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu,\n", w[0], w[1], w[2], w[3]);
        }
    }
    std::fprintf(f, "};\n\nconstexpr uniform_initializer _uniform_initializers[PIECEGEN_N_UNIFORM_INITIALIZERS] = {\n");
    for (unsigned a = 0; a < 108; ++a) {
        const float v = inits.used[a / 4][a % 4] ? inits.v[a / 4][a % 4] : 0.0f;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        std::string s = buf;
        if (s.find_first_of(".en") == std::string::npos) s += ".0";
        std::fprintf(f, "    {%uu, %sf},\n", a, s.c_str());
    }
    std::fprintf(f, "};\n");
    std::fclose(f);
    return 0;
}
