// Structure-aware damage to containers that the compiler wrote: each block's
// size, counts, offsets, type codes, string lengths and nesting are set to
// boundary values, and damaged shaders are linked against valid partners.
// Every input must end in a clean error or a consistent program, with
// nothing left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bs_compile.h"
#include "bs_test_support.h"

using namespace bst;

namespace {

/* ------------------------------------------------------------ containers */

struct Pair {
    // Label that starts the failure messages; the two containers of a pair must link with each
    // other without errors.
    const char *name;
    B vertex;
    B fragment;
};

/* Shaders that fill every table: attributes of several shapes, uniform
 * arrays, matrices and structures (with samplers), initial values, varyings
 * of each precision with gl_Position and gl_PointSize, uniform-only
 * calculations (extra passes) and discard. */
const std::vector<Pair> &real_pairs()
{
    // Compiled once, on the first call, and then shared by the tests as const data, so each edit
    // has to work on a copy.
    static const std::vector<Pair> pairs = [] {
        // u_scale appears in both stages and must agree in type, precision and array size, or the
        // pair stops linking. It is highp by default here, which is why the fragment shader spells
        // out highp.
        const std::string vertex_rich = R"(
attribute vec4 a_position;
attribute vec3 a_normal;
attribute mat2 a_m;
uniform mat4 u_mvp;
uniform float u_scale;
uniform vec3 u_arr[3];
struct Light { vec3 dir; float power; };
uniform Light u_light;
varying mediump vec3 v_color;
varying highp vec2 v_uv;
varying lowp float v_f[2];
void main() {
    float k = sin(u_scale) * cos(u_scale) + exp(u_scale);
    v_color = a_normal * u_light.power + u_arr[1] * k;
    v_uv = a_m[0] + a_m[1];
    v_f[0] = dot(u_light.dir, a_normal);
    v_f[1] = k;
    gl_Position = u_mvp * a_position;
    gl_PointSize = u_scale;
}
)";
        // The samplers sit in three places: inside a structure array, as a plain uniform and in an
        // array of their own. This gives both top-level and nested samplers for the location
        // checks.
        const std::string fragment_rich = R"(
precision mediump float;
struct S { sampler2D tex; vec4 tint; };
uniform S u_s[2];
uniform samplerCube u_cube;
uniform sampler2D u_tex[2];
uniform highp float u_scale;
varying mediump vec3 v_color;
varying highp vec2 v_uv;
varying lowp float v_f[2];
void main() {
    float p = sin(u_scale) * log(u_scale + 2.0);
    vec4 c = texture2D(u_s[1].tex, v_uv) * u_s[0].tint + texture2D(u_tex[1], v_uv) + textureCube(u_cube, v_color);
    if (c.a < 0.1) discard;
    gl_FragColor = c * p + vec4(v_color, v_f[0] + v_f[1]);
}
)";
        const std::string vertex_plain = R"(
attribute vec4 a_position;
uniform mat4 u_mvp;
uniform vec4 u_offset;
varying vec4 v_pos;
void main() {
    v_pos = a_position + u_offset * 2.0;
    gl_Position = u_mvp * a_position;
}
)";
        // v_pos is mediump here but highp by default in the vertex shader. The pair still has to
        // link, so precision may differ between stages for a varying, unlike for a uniform.
        const std::string fragment_plain = R"(
precision mediump float;
uniform vec4 u_color;
const vec4 k = vec4(0.5);
uniform float u_init[2];
varying vec4 v_pos;
void main() {
    gl_FragColor = v_pos * u_color + k + vec4(u_init[0], u_init[1], 0.0, 1.0);
}
)";
        std::vector<Pair> all;
        all.push_back({"rich", compile(SHADER_KIND_VERTEX_SHADER, vertex_rich),
                       compile(SHADER_KIND_FRAGMENT_SHADER, fragment_rich)});
        all.push_back({"plain", compile(SHADER_KIND_VERTEX_SHADER, vertex_plain),
                       compile(SHADER_KIND_FRAGMENT_SHADER, fragment_plain)});
        return all;
    }();
    return pairs;
}

/* ------------------------------------------------------- block structure */

uint32_t get32(const Bytes &d, size_t at)
{
    // Containers are read as little-endian whatever the host is. Each byte is widened to unsigned
    // before the shift, because shifting a byte of 0x80 or more by 24 would overflow an int. The
    // caller must make sure that four bytes exist at the offset.
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

// Writes the low byte first, so 0x124 becomes 24 01 00 00. It overwrites in place and never grows
// the container.
void put32(Bytes &d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Only the low 16 bits are kept, which lets boundary values wrap: 0xFFFF + 1 is stored as 0.
void put16(Bytes &d, size_t at, uint32_t v)
{
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

/* One block of a parsed container: its header's offset, tag and payload
 * size, and the blocks around it (indexes into the list, -1 at the top). */
struct Block {
    // Offset of the tag. The size follows at +4 and the payload at +8. It refers to the bytes that
    // were parsed and goes stale behind any insertion or removal.
    size_t at;
    std::string tag;
    uint32_t size;
    // A parent is always listed before its children, so following this index moves towards the
    // front and ends at -1.
    int parent;
    /* Fixed fields of a record ("VUNI", "VATT", "VVAR") after its name. */
    size_t fields_at = 0;
};

/* Bytes of fixed fields that open a block's payload before its inner
 * blocks; -1 for blocks without inner blocks. */
long inner_offset(const std::string &tag, const Bytes &d, size_t payload, uint32_t size)
{
    // These blocks hold nothing but inner blocks, so their contents start right at the payload.
    if (tag == "QBC1" || tag == "VSOP" || tag == "VACT") return 0;
    if (tag == "CVER" || tag == "CFRA" || tag == "SATT" || tag == "SVAR") return 4;
    if (tag == "SUNI") return 8;
    // The first word decides the form: zero means 4 fixed bytes, anything else 12. A DPRO of 4 to
    // 11 bytes with a nonzero first word yields 12, which the caller rejects as larger than the
    // block.
    if (tag == "DPRO" && size >= 4) return get32(d, payload) > 0 ? 12 : 4;
    return -1;
}

// Walks the blocks in [begin, end) and appends each one before its contents. find_record depends
// on this order: a record's name block comes directly after the record in the list.
void parse_blocks(const Bytes &d, size_t begin, size_t end, int parent, std::vector<Block> &out)
{
    size_t at = begin;
    // A header needs 8 bytes; fewer left over at the end of a range are ignored.
    while (at + 8 <= end) {
        const uint32_t size = get32(d, at + 4);
        // The loop condition keeps this subtraction from going below zero. A block that claims
        // more than is left ends the walk of this level, and the blocks found so far stay in the
        // list.
        if (size > end - at - 8) {
            return;
        }
        const std::string tag(reinterpret_cast<const char *>(&d[at]), 4);
        // The index is taken before the recursion and used in place of a reference, since the
        // nested calls append to the same vector and may move its elements.
        const int self = static_cast<int>(out.size());
        out.push_back({at, tag, size, parent});
        const size_t payload = at + 8;
        // A record needs at least the 8-byte header of its name block, otherwise the name size
        // read below would lie outside its payload.
        if ((tag == "VUNI" || tag == "VATT" || tag == "VVAR") && size >= 8) {
            /* The name block, the fixed fields, then optional blocks. */
            parse_blocks(d, payload, payload + std::min<size_t>(size, 8 + get32(d, payload + 4)), self, out);
            // The fixed fields start behind the name block. With a name payload of 12 bytes they
            // begin at payload + 8 + 12 = payload + 20.
            const size_t fields = payload + 8 + get32(d, payload + 4);
            // These widths must match the layouts in fields_of: the last attribute field ends at
            // 14 + 2 = 16, the last uniform and varying field at 18 + 2 = 20.
            const size_t width = tag == "VATT" ? 16 : 20;
            // Stored even when the fields don't fit into the record, so users of the offset have
            // to check the range themselves, as mutants_of does.
            out[static_cast<size_t>(self)].fields_at = fields;
            if (fields + width <= payload + size) {
                parse_blocks(d, fields + width, payload + size, self, out);
            }
        } else if (tag == "VIDX" && size == 36) {
            // Only a VIDX of exactly this size is entered. At other sizes inner_offset returns -1
            // for it and its payload counts as plain words.
            parse_blocks(d, payload, payload + size, self, out);
        } else {
            const long skip = inner_offset(tag, d, payload, size);
            // Rejects both the -1 for blocks without inner blocks and a fixed part that is longer
            // than the block.
            if (skip >= 0 && static_cast<size_t>(skip) <= size) {
                parse_blocks(d, payload + static_cast<size_t>(skip), payload + size, self, out);
            }
        }
        // Blocks follow each other without padding. Each step advances by at least the 8 header
        // bytes, so the loop ends even on blocks of size 0.
        at = payload + size;
    }
}

std::vector<Block> parse(const Bytes &d)
{
    std::vector<Block> out;
    parse_blocks(d, 0, d.size(), -1, out);
    return out;
}

/* Changes the payload size of block `b` by `delta` bytes (already inserted
 * or erased) in its header and in every enclosing block. */
void resize_chain(Bytes &d, const std::vector<Block> &blocks, int b, long delta)
{
    // The offsets come from the parse before the edit. They still hold because an enclosing header
    // lies in front of the bytes that were inserted or removed. Taking 20 bytes out of a block
    // lowers its own size and that of each block around it by 20.
    for (int i = b; i >= 0; i = blocks[static_cast<size_t>(i)].parent) {
        const size_t at = blocks[static_cast<size_t>(i)].at + 4;
        put32(d, at, static_cast<uint32_t>(static_cast<long>(get32(d, at)) + delta));
    }
}

/* ------------------------------------------------------------- mutations */

struct Mutant {
    // Names the block by tag and offset together with the edit, for example "STRI@40 removed", so
    // that a failing case can be found again.
    std::string what;
    Bytes bytes;
};

/* Boundary values for a field of the given width in bytes. */
std::vector<uint32_t> boundaries(int width, uint32_t current)
{
    std::vector<uint32_t> v;
    if (width == 1) {
        // Small codes and counts, then the largest signed and unsigned byte. The wider lists probe
        // the same sign and overflow limits for their widths.
        v = {0, 1, 2, 3, 4, 9, 0x7F, 0xFF};
    } else if (width == 2) {
        v = {0, 1, 3, 4, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    } else {
        v = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    }
    // Off-by-one values around the real one. A current value of 0 gives 0xFFFFFFFF, which the
    // writers cut to the field's width, so a byte becomes 0xFF. Duplicates are not removed, and a
    // value may equal the current one; that mutant is simply the valid container.
    v.push_back(current - 1);
    v.push_back(current + 1);
    return v;
}

/* Layouts of the fixed fields: offset and width, relative to the payload
 * (for records, relative to the fields after the name). */
struct Field {
    size_t offset;
    int width;
};

// Chooses the fields to damage from the tag, and for some tags from the size too. Apart from DPRO
// and the leading words, the layouts are not checked against the size here, so the caller has to
// skip fields that don't fit.
std::vector<Field> fields_of(const std::string &tag, uint32_t size)
{
    /* version, datatype, vector size and stride, array size and stride,
     * precisions, invariant, then each record's own fields */
    const std::vector<Field> shared = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 1}, {11, 1}, {12, 1}};
    // Stays empty for blocks that are not records, which is how the code below tells the two kinds
    // apart.
    std::vector<Field> own;
    if (tag == "VUNI") own = {{16, 2}, {18, 2}};
    if (tag == "VVAR") own = {{13, 1}, {16, 2}, {18, 2}};
    if (tag == "VATT") own = {{14, 2}};
    if (!own.empty()) {
        std::vector<Field> all = shared;
        all.insert(all.end(), own.begin(), own.end());
        return all;
    }
    if (tag == "SUNI") return {{0, 4}, {4, 4}};
    // The form is picked by size here, whereas inner_offset looks at the first word.
    if (tag == "DPRO") return size >= 12 ? std::vector<Field>{{0, 4}, {4, 4}, {8, 4}} : std::vector<Field>{{0, 4}};
    if (tag == "FBUU") return {{0, 1}, {1, 1}, {5, 1}};
    if (tag == "EXPR") return {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    if (tag == "OPND") return {{0, 1}, {1, 1}, {4, 4}, {8, 4}};
    if (tag == "DBIN") return {{0, 1}};
    /* Everything else: its leading words (core, counts, FINS, FSTA, VINI,
     * VIDX, VPRO values, ...). */
    std::vector<Field> words;
    // At most four whole words, at offsets 0, 4, 8 and 12. A payload of 10 bytes gives two,
    // because a third would end at 12. For blocks that start with an inner block, these words are
    // that block's tag and size.
    for (size_t at = 0; at + 4 <= size && at < 16; at += 4) {
        words.push_back({at, 4});
    }
    return words;
}

// Each mutant is a full copy of the original with one edit. The blocks are parsed once from the
// undamaged bytes, so their offsets fit every fresh copy.
std::vector<Mutant> mutants_of(const Bytes &original)
{
    std::vector<Mutant> out;
    const std::vector<Block> blocks = parse(original);
    // The list mixes a code that the parser above doesn't know with real ones, so that a block is
    // also read as a different kind that has its own layout.
    const char *swaps[] = {"ZZZZ", "CVER", "CFRA", "SUNI", "SATT", "SVAR", "VUNI", "VVAR", "DBIN",
                           "DPRO", "VSOP", "VACT", "STRI", "VINI", "VIDX", "FINS", "FSTA", "OPND"};
    for (size_t i = 0; i < blocks.size(); i++) {
        const Block &b = blocks[i];
        const std::string at = b.tag + "@" + std::to_string(b.at);
        const size_t payload = b.at + 8;
        /* Size fields, leaving the bytes as they are. */
        const size_t room = original.size() - payload;
        // room is the size that reaches exactly to the end of the container, and room + 1 goes one
        // byte past it. 0xFFFFFFF8 plus the 8-byte header wraps to 0 in 32 bits. For an empty
        // block, b.size - 1 wraps to 0xFFFFFFFF.
        for (uint32_t size : {0u, 1u, 3u, b.size - 1, b.size + 1, static_cast<uint32_t>(room),
                              static_cast<uint32_t>(room + 1), 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
            if (size != b.size) {
                Mutant m{at + " size " + std::to_string(size), original};
                // The enclosing sizes are left alone on purpose, so the block disagrees with its
                // surroundings.
                put32(m.bytes, b.at + 4, size);
                out.push_back(m);
            }
        }
        /* Type codes. */
        for (const char *tag : swaps) {
            if (b.tag != tag) {
                Mutant m{at + " tag " + tag, original};
                // Copies the four characters without the terminator, which would otherwise
                // overwrite the first byte of the size.
                std::memcpy(&m.bytes[b.at], tag, 4);
                out.push_back(m);
            }
        }
        /* Fixed fields. */
        const bool record = b.fields_at != 0;
        const size_t base = record ? b.fields_at : payload;
        for (const Field &f : fields_of(b.tag, b.size)) {
            // Skips fields that a short block doesn't have; writing them would damage the block
            // after it instead.
            if (base + f.offset + static_cast<size_t>(f.width) > payload + b.size) {
                continue;
            }
            const size_t pos = base + f.offset;
            uint32_t current = 0;
            for (int k = 0; k < f.width; k++) {
                // Assembles the present value low byte first, in the same order as the writers, so
                // that the values one below and one above it are right for any width.
                current |= static_cast<uint32_t>(original[pos + static_cast<size_t>(k)]) << (8 * k);
            }
            for (uint32_t v : boundaries(f.width, current)) {
                Mutant m{at + " field +" + std::to_string(pos - base) + " = " + std::to_string(v), original};
                if (f.width == 1) {
                    m.bytes[pos] = static_cast<uint8_t>(v);
                } else if (f.width == 2) {
                    put16(m.bytes, pos, v);
                } else {
                    put32(m.bytes, pos, v);
                }
                out.push_back(m);
            }
        }
        /* Names: no terminator, empty, one of the special names. */
        if (b.tag == "STRI" && b.size > 0) {
            // Fills the whole payload, so no zero byte is left inside the block and a reader that
            // looks for one would run into the next block.
            Mutant unterminated{at + " name unterminated", original};
            std::fill(unterminated.bytes.begin() + static_cast<long>(payload),
                      unterminated.bytes.begin() + static_cast<long>(payload + b.size), 'A');
            out.push_back(unterminated);
            // Only the first byte changes. The size stays, so the block is still as long as before
            // but its string has length 0.
            Mutant empty{at + " name empty", original};
            empty.bytes[payload] = 0;
            out.push_back(empty);
            for (const char *special : {"gl_Position", "gl_PointSize", "gl_vora_YUVCoefficients"}) {
                const size_t n = std::strlen(special);
                // Leaves room for the terminator: the 11 characters of gl_Position need a block of
                // at least 12 bytes.
                if (n < b.size) {
                    Mutant m{at + " name " + special, original};
                    std::memcpy(&m.bytes[payload], special, n + 1);
                    out.push_back(m);
                }
            }
        }
        /* Nesting: the block removed, doubled, cut in half, and wrapped in
         * a block of its own kind; the enclosing sizes follow. */
        const size_t whole = 8 + b.size;
        // Taken from the original and not from the mutant, because a vector must not insert a
        // range of its own elements into itself.
        const Bytes copy(original.begin() + static_cast<long>(b.at),
                         original.begin() + static_cast<long>(b.at + whole));
        {
            // The chain starts at the parent, as the block's own header is gone. A count kept by
            // the enclosing table is not lowered, so the count and the contents disagree while the
            // sizes stay right.
            Mutant m{at + " removed", original};
            m.bytes.erase(m.bytes.begin() + static_cast<long>(b.at), m.bytes.begin() + static_cast<long>(b.at + whole));
            if (b.parent >= 0) resize_chain(m.bytes, blocks, b.parent, -static_cast<long>(whole));
            out.push_back(m);
        }
        {
            Mutant m{at + " doubled", original};
            // The copy goes directly behind the block, so the headers in front of it don't move.
            // As with removal, a table's count stays as it was.
            m.bytes.insert(m.bytes.begin() + static_cast<long>(b.at + whole), copy.begin(), copy.end());
            if (b.parent >= 0) resize_chain(m.bytes, blocks, b.parent, static_cast<long>(whole));
            out.push_back(m);
        }
        // Half of 0 or 1 rounds down to 0 bytes, which would leave the container unchanged.
        if (b.size >= 2) {
            Mutant m{at + " halved", original};
            // The bytes come off the end: a payload of 9 loses 4 and keeps the first 5.
            const uint32_t cut = b.size / 2;
            m.bytes.erase(m.bytes.begin() + static_cast<long>(payload + b.size - cut),
                          m.bytes.begin() + static_cast<long>(payload + b.size));
            // Here the chain starts at the block itself, since its own payload has shrunk.
            resize_chain(m.bytes, blocks, static_cast<int>(i), -static_cast<long>(cut));
            out.push_back(m);
        }
        {
            Mutant m{at + " wrapped", original};
            Bytes header(copy.begin(), copy.begin() + 8);
            // The new outer header keeps the tag, and its payload is the complete old block. A
            // STRI of size 12 ends up inside a STRI of size 20, and the enclosing blocks grow only
            // by the 8 bytes of the new header.
            put32(header, 4, static_cast<uint32_t>(whole));
            m.bytes.insert(m.bytes.begin() + static_cast<long>(b.at), header.begin(), header.end());
            if (b.parent >= 0) resize_chain(m.bytes, blocks, b.parent, 8);
            out.push_back(m);
        }
    }
    return out;
}

/* ---------------------------------------------------- record-level edits */

/* The record block (tag "VUNI", "VATT" or "VVAR") named `name`. */
const Block *find_record(const Bytes &d, const std::vector<Block> &blocks, const char *tag, const std::string &name)
{
    // Returns the first match. The name is read up to its terminator, so this is meant for
    // undamaged containers. The bound leaves room to look at the next entry, where a record's name
    // is.
    for (size_t i = 0; i + 1 < blocks.size(); i++) {
        if (blocks[i].tag == tag && blocks[i + 1].tag == "STRI" &&
            std::string(reinterpret_cast<const char *>(&d[blocks[i + 1].at + 8])) == name) {
            // Points into the caller's block list and is valid only as long as that list exists
            // and doesn't grow.
            return &blocks[i];
        }
    }
    return nullptr;
}

/* The container with one fixed field of a named record set to `value`. */
B with_field(const B &container, const char *tag, const std::string &name, size_t offset, int width, uint32_t value)
{
    // Handles widths 1 and 2 only; any width other than 1 writes two bytes. The offset counts from
    // the end of the name, as in fields_of.
    const std::vector<Block> blocks = parse(container.d);
    const Block *record = find_record(container.d, blocks, tag, name);
    EXPECT_NE(nullptr, record) << tag << " " << name;
    B out = container;
    // A missing record has already failed the test. The unchanged copy is returned so that the
    // remaining cases can still run.
    if (record != nullptr) {
        const size_t at = record->fields_at + offset;
        if (width == 1) {
            out.d[at] = static_cast<uint8_t>(value);
        } else {
            put16(out.d, at, value);
        }
    }
    return out;
}

/* The container with a named record renamed (to a name of the same length). */
B renamed(const B &container, const char *tag, const std::string &name, const std::string &new_name)
{
    const std::vector<Block> blocks = parse(container.d);
    const Block *record = find_record(container.d, blocks, tag, name);
    EXPECT_NE(nullptr, record) << tag << " " << name;
    B out = container;
    if (record != nullptr) {
        // The name text lies behind two headers, the record's and the name block's, hence 8 + 8 =
        // 16. The terminator and the sizes are not touched, which is why the new name needs the
        // same length.
        std::memcpy(&out.d[record->at + 16], new_name.data(), new_name.size());
    }
    return out;
}

/* The container with a copy of a named record at the end of its table (so
 * that the parent indexes of other uniforms stay right), the table's count
 * following. */
B doubled(const B &container, const char *tag, const std::string &name)
{
    const std::vector<Block> blocks = parse(container.d);
    const Block *record = find_record(container.d, blocks, tag, name);
    EXPECT_NE(nullptr, record) << tag << " " << name;
    B out = container;
    if (record != nullptr) {
        const size_t whole = 8 + record->size;
        // Copied out first, because the insertion below may move the vector's storage and
        // invalidate iterators into it.
        const Bytes copy(out.d.begin() + static_cast<long>(record->at),
                         out.d.begin() + static_cast<long>(record->at + whole));
        const Block &table = blocks[static_cast<size_t>(record->parent)];
        // The insertion point is the end of the table's payload, so the table's header and those
        // around it keep their offsets for the two updates that follow.
        out.d.insert(out.d.begin() + static_cast<long>(table.at + 8 + table.size), copy.begin(), copy.end());
        const size_t count_at = table.at + 8;
        // The count is the first word of the table's payload. Without this step the extra record
        // would not be announced, and the case would test a wrong count instead of a duplicate.
        put32(out.d, count_at, get32(out.d, count_at) + 1);
        resize_chain(out.d, blocks, record->parent, static_cast<long>(whole));
    }
    return out;
}

/* ------------------------------------------------------------ the checks */

/* What a linked program must hold, whatever the containers were. */
void expect_consistent(bs_program &po, const std::string &what)
{
    // Adds the case's label to each failure reported from this function.
    SCOPED_TRACE(what);
    EXPECT_TRUE(po.linked);
    const bs_vertex_flags &vf = po.vertex_pass.flags.vertex;
    if (po.attribute_symbols != nullptr) {
        // Asserted rather than expected, because the count bounds the loop that indexes the stream
        // array next.
        ASSERT_LE(po.attribute_streams.count, 16u);
        for (u32 i = 0; i < po.attribute_streams.count; i++) {
            EXPECT_LT(po.attribute_streams.info[i].index, 16u);
        }
        EXPECT_GE(vf.num_input_registers, 1u);
        EXPECT_LE(vf.num_input_registers, 16u);
    }
    ASSERT_LE(po.varying_streams.count, 12u);
    for (u32 r = 0; r < po.varying_streams.count; r++) {
        const bs_varying_stream_info &s = po.varying_streams.info[r];
        EXPECT_TRUE(s.component_count == 2 || s.component_count == 4);
        EXPECT_TRUE(s.component_size == 2 || s.component_size == 4);
        // A stream of 4 components of 2 bytes at offset 8 ends at 16, so the stride must be at
        // least 16.
        EXPECT_LE(s.offset + s.component_count * s.component_size, po.varying_streams.block_stride);
    }
    /* Top-level uniforms lie inside their stage's register file. */
    const bs_symbol_table *uniforms = po.uniform_symbols;
    ASSERT_NE(nullptr, uniforms);
    for (u32 i = 0; i < uniforms->member_count; i++) {
        const bs_symbol *s = uniforms->members[i];
        ASSERT_NE(nullptr, s);
        // A negative location means that the uniform has no place in this stage, and there is
        // nothing to check.
        if (s->location.vertex >= 0) {
            // The sum is formed in 64 bits, so a huge size from a damaged layout can't wrap around
            // and look small. Location 4 with size 16 needs 20 cells.
            EXPECT_LE(static_cast<u64>(s->location.vertex) + s->block_size.vertex, po.vertex_shader_uniforms.cellsize)
                << s->name;
        }
        if (s->location.fragment >= 0) {
            EXPECT_LE(static_cast<u64>(s->location.fragment) + s->block_size.fragment,
                      po.fragment_shader_uniforms.cellsize)
                << s->name;
        }
    }
    EXPECT_EQ(bs_symbol_count_samplers(po.uniform_symbols), po.samplers.num_samplers);
    for (u32 n = 0; n < po.samplers.num_samplers; n++) {
        const bs_sampler_info &s = po.samplers.info[n];
        /* The cache numbers the samplers as the sampler query does. */
        s32 location = 0;
        vora_bool top_level = VORA_FALSE;
        ASSERT_EQ(bs_symbol_get_nth_sampler(po.uniform_symbols, n, &location, &top_level), s.symbol) << n;
        // A sampler that the query reports as top level has no fragment cell recorded, so -1 is
        // expected for it instead of the location.
        EXPECT_EQ(top_level ? -1 : location, s.fragment_location) << n;
        ASSERT_NE(nullptr, s.symbol);
        EXPECT_TRUE(bs_symbol_is_sampler(s.symbol));
        EXPECT_LT(s.td_remap_table_index, po.samplers.td_remap_table_size);
        if (s.fragment_location != -1) {
            // These two are asserted because the location is used as an index into the register
            // array below.
            ASSERT_GE(s.fragment_location, 0);
            ASSERT_LT(static_cast<u32>(s.fragment_location), po.fragment_shader_uniforms.cellsize);
            /* The cell holds this sampler's slot, or that of another one
             * that a damaged layout puts in the same cell. */
            bool holds_a_slot = false;
            for (u32 k = 0; k < po.samplers.num_samplers; k++) {
                // Registers are floats, so the table index is converted before it is compared with
                // the cell.
                holds_a_slot = holds_a_slot || (po.samplers.info[k].fragment_location == s.fragment_location &&
                                                 static_cast<float>(po.samplers.info[k].td_remap_table_index) ==
                                                     po.fragment_shader_uniforms.array[s.fragment_location]);
            }
            EXPECT_TRUE(holds_a_slot) << s.symbol->name;
        }
    }
    for (u32 i = 0; i < po.num_fragment_projob_passes; i++) {
        EXPECT_NE(nullptr, po.fragment_projob_passes[i].shader_binary_mem);
    }
    for (u32 i = 0; i < po.num_vertex_projob_passes; i++) {
        EXPECT_NE(nullptr, po.vertex_projob_passes[i].shader_binary_mem);
    }
    if (po.cpu_pretrans != nullptr) {
        // The size is bounded before it serves as an index. The list must end in a null entry that
        // is not part of its size.
        ASSERT_LE(po.cpu_pretrans_size, 143);
        EXPECT_EQ(nullptr, po.cpu_pretrans[po.cpu_pretrans_size]);
    }
    /* The location queries agree with each other. */
    for (bs_symbol_table *t : {po.uniform_symbols, po.attribute_symbols, po.varying_symbols}) {
        const u32 locations = bs_symbol_count_locations(t, nullptr, 0);
        // Damaged array sizes can push the number of locations very high. The limit keeps the
        // table small enough to build for each mutant.
        if (locations == 0 || locations > 4096) {
            continue;
        }
        std::vector<bs_uniform_location> table(locations);
        ASSERT_EQ(static_cast<int>(locations),
                  bs_symbol_fill_location_table(t, static_cast<s32>(locations), table.data(), nullptr, 0));
        // Probes a sample that includes the first location. With 100 locations the step is 1 + 6 =
        // 7, which gives 15 probes; below 16 locations every one is visited.
        for (u32 n = 0; n < locations; n += 1 + locations / 16) {
            bs_uniform_location one;
            EXPECT_EQ(table[n].symbol, bs_symbol_get_nth_location(t, n, &one, nullptr, 0));
            EXPECT_EQ(table[n].reg_location.vertex, one.reg_location.vertex);
            EXPECT_EQ(table[n].reg_location.fragment, one.reg_location.fragment);
        }
    }
}

/* Loads the two containers (an empty one stands for an absent stage), links
 * what loads, runs the graphics library's calls on a linked program and
 * resets everything. With failing allocations (`strict` false) only the
 * release of everything is checked, by the caller. */
void load_and_link(const Bytes &vertex, const Bytes &fragment, const std::string &what, bool strict = true)
{
    static const uint8_t empty = 0;
    bs_shader vs;
    bs_shader fs;
    // Both shaders are initialised even if only one is loaded, since both are reset at the end on
    // every path.
    __vora_shader_binary_state_init(&vs);
    __vora_shader_binary_state_init(&fs);
    bool have_vs = false;
    bool have_fs = false;
    if (!vertex.empty()) {
        const vora_err_code err = __vora_binary_shader_load(&vs, BS_GL_VERTEX_SHADER, vertex.data(),
                                                            static_cast<u32>(vertex.size()));
        // In strict mode no allocation is made to fail, so an out-of-memory code would be as wrong
        // here as an unknown one.
        EXPECT_TRUE(!strict || err == VORA_ERR_NO_ERROR || err == VORA_ERR_FUNCTION_FAILED) << what << ": " << err;
        have_vs = err == VORA_ERR_NO_ERROR;
        // The return code and the compiled flag must tell the same story, because the linking
        // below goes by the return code alone.
        EXPECT_TRUE(!strict || have_vs == (vs.compiled != VORA_FALSE)) << what;
    }
    if (!fragment.empty()) {
        const vora_err_code err = __vora_binary_shader_load(&fs, BS_GL_FRAGMENT_SHADER,
                                                            fragment.empty() ? &empty : fragment.data(),
                                                            static_cast<u32>(fragment.size()));
        EXPECT_TRUE(!strict || err == VORA_ERR_NO_ERROR || err == VORA_ERR_FUNCTION_FAILED) << what << ": " << err;
        have_fs = err == VORA_ERR_NO_ERROR;
        EXPECT_TRUE(!strict || have_fs == (fs.compiled != VORA_FALSE)) << what;
    }
    bs_program po;
    __vora_program_binary_state_init(&po);
    // If neither stage loaded there is nothing to link, but the initialised program is still reset
    // below.
    if (have_vs || have_fs) {
        const vora_err_code err =
            __vora_link_binary_shaders(nullptr, &po, have_vs ? &vs : nullptr, have_fs ? &fs : nullptr);
        // Linking may also return the early-out code, which the loader may not. It counts as an
        // accepted end, without a consistency check or a demand for a log message.
        EXPECT_TRUE(!strict || err == VORA_ERR_NO_ERROR || err == VORA_ERR_FUNCTION_FAILED || err == VORA_ERR_EARLY_OUT)
            << what << ": " << err;
        if (err == VORA_ERR_FUNCTION_FAILED && strict) {
            // A rejected link has to say why: a failure with an empty log is an error of its own.
            EXPECT_NE("", log_text(&po.log)) << what;
        }
        if (err == VORA_ERR_NO_ERROR) {
            if (strict) {
                expect_consistent(po, what);
            }
            if (have_vs && po.vertex_pass.shader_binary_mem != nullptr) {
                s32 remap[16];
                for (int i = 0; i < 16; i++) {
                    // Rotates the sixteen slots by 5, so 0 goes to 5, 10 to 15 and 11 to 0. It is
                    // a permutation, so no two attributes land in the same slot.
                    remap[i] = (i + 5) % 16;
                }
                const vora_err_code relinked = _vora_gx_link_attribs(&po, remap, VORA_TRUE);
                EXPECT_TRUE(!strict || relinked == VORA_ERR_NO_ERROR) << what;
            }
            if (have_vs && have_fs) {
                void *merged = nullptr;
                u32 merged_size = 0;
                // The attribute block passed to the merge is a header with a single zero word.
                const B batt = blk("BATT", B().u32(0));
                const vora_err_code err_merge = __vora_merge_binary_shaders(
                    &merged, &merged_size, batt.d.data(), static_cast<u32>(batt.d.size()), &vs, &fs);
                EXPECT_TRUE(!strict || err_merge == VORA_ERR_NO_ERROR) << what;
                if (err_merge == VORA_ERR_NO_ERROR) {
                    bs_shader again;
                    __vora_shader_binary_state_init(&again);
                    // Loads the merged container back as a fragment shader, to show that the
                    // output of the merge is accepted by the loader.
                    const vora_err_code reloaded =
                        __vora_binary_shader_load(&again, BS_GL_FRAGMENT_SHADER, merged, merged_size);
                    EXPECT_TRUE(!strict || reloaded == VORA_ERR_NO_ERROR) << what;
                    __vora_shader_binary_state_reset(&again);
                    // The caller owns the merged buffer. If it were not released here, it would
                    // show up in the count of outstanding allocations.
                    vora_bs::bs_free(merged);
                }
            }
        }
    }
    // There is no return before this point, so the resets run after failures as well. The leak
    // checks in the callers depend on that.
    __vora_program_binary_state_reset(&po);
    __vora_shader_binary_state_reset(&vs);
    __vora_shader_binary_state_reset(&fs);
}

class BsMutation : public ::testing::Test {
protected:
    // Starts each test with fresh memory counters, since run() expects zero references and open
    // maps in absolute terms.
    void SetUp() override { mem_reset(); }

    /* Runs one case and checks that nothing stays allocated. */
    void run(const Bytes &vertex, const Bytes &fragment, const std::string &what)
    {
        // An argument of 0 counts allocations without making one fail. The window encloses only
        // load_and_link, so the containers built by the caller are not counted.
        vora_bs::bs_alloc_test_begin(0);
        load_and_link(vertex, fragment, what);
        const vora_bs::bs_alloc_test_control state = vora_bs::bs_alloc_test_end();
        // A failed assertion here leaves only run(), not the test, so long loops have to ask
        // HasFatalFailure themselves.
        ASSERT_EQ(0, state.outstanding) << what;
        ASSERT_EQ(0, mem_live_refs()) << what;
        ASSERT_EQ(0, mem_open_maps()) << what;
    }
};

TEST_F(BsMutation, CompiledContainersLinkConsistently)
{
    for (const Pair &pair : real_pairs()) {
        ASSERT_FALSE(pair.vertex.d.empty());
        ASSERT_FALSE(pair.fragment.d.empty());
        {
            // The extra scope ends p before run() checks that no memory references are live.
            Program p;
            ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, pair.vertex, pair.fragment)) << pair.name << p.log();
            EXPECT_EQ("", p.log()) << pair.name;
            expect_consistent(p.po, pair.name);
        }
        run(pair.vertex.d, pair.fragment.d, pair.name);
        // Each stage is also linked without its partner, which must end in one of the accepted
        // codes too.
        run(pair.vertex.d, Bytes(), pair.name);
        run(Bytes(), pair.fragment.d, pair.name);
    }
    /* The shaders reach the extra passes, structures with samplers and
     * initial values. */
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, real_pairs()[0].vertex, real_pairs()[0].fragment));
    // Two from u_s, one from u_cube and two from u_tex make five. If an edit to the shaders drops
    // below that, the mutations no longer reach these paths.
    EXPECT_GE(p.po.samplers.num_samplers, 5u);
    EXPECT_NE(nullptr, p.po.varying_position_symbol);
    EXPECT_NE(nullptr, p.po.varying_pointsize_symbol);
}

TEST_F(BsMutation, PartnersWithMismatchedDeclarations)
{
    const B &vs = real_pairs()[0].vertex;
    const B &fs = real_pairs()[0].fragment;
    /* Offsets in the fixed fields of a record, after its name. */
    constexpr size_t kDatatype = 1;
    // These offsets repeat the shared layout in fields_of and have to change together with it.
    // Vector and array sizes are two bytes wide, the other fields one.
    constexpr size_t kVectorSize = 2;
    constexpr size_t kArraySize = 6;
    constexpr size_t kPrecision = 11;
    constexpr size_t kInvariant = 12;
    // Most cases change one side only, so the log shows which check fires first. An oversized
    // v_color array in the vertex shader hits the hardware limit, while the same edit in the
    // fragment shader is reported as a mismatch. u_scale is no array, and an array size of 1 must
    // still count as different.
    struct Case {
        const char *name;
        B vertex;
        B fragment;
        // Compared as a prefix, because one message goes on with a register number that is not
        // spelled out here.
        std::string log; /* the beginning of the log */
    } cases[] = {
        {"varying missing in the vertex shader", vs, renamed(fs, "VVAR", "v_color", "v_colox"),
         "L0007 Varying 'v_colox' not found in vertex shader\n"},
        {"varying type", vs, with_field(fs, "VVAR", "v_color", kDatatype, 1, 2),
         "L0008 Varying 'v_color' differ on type\n"},
        {"varying vector size", vs, with_field(fs, "VVAR", "v_uv", kVectorSize, 2, 3),
         "L0008 Varying 'v_uv' differ on type size\n"},
        {"varying array size", with_field(vs, "VVAR", "v_f", kArraySize, 2, 3), fs,
         "L0008 Varying 'v_f' differ on array size\n"},
        {"varying invariance", vs, with_field(fs, "VVAR", "v_uv", kInvariant, 1, 1),
         "L0008 Varying 'v_uv' differ on invariance\n"},
        {"uniform type", vs, with_field(fs, "VUNI", "u_scale", kDatatype, 1, 2),
         "L0010 Uniform 'u_scale' differ on type\n"},
        {"uniform precision", vs, with_field(fs, "VUNI", "u_scale", kPrecision, 1, 2),
         "L0010 Uniform 'u_scale' differ on precision\n"},
        {"uniform array size", vs, with_field(fs, "VUNI", "u_scale", kArraySize, 2, 1),
         "L0010 Uniform 'u_scale' differ on array size\n"},
        {"fragment varying twice", vs, doubled(fs, "VVAR", "v_uv"),
         "L0001 Fragment shader corrupt; invalid varying values found\n"},
        {"vertex varying twice", doubled(vs, "VVAR", "v_uv"), fs,
         "L0001 Vertex shader corrupt; invalid varying values found\n"},
        {"attribute twice", doubled(vs, "VATT", "a_normal"), fs,
         "L0001 Vertex shader attribute symbols are outside legal values\n"},
        {"uniform twice", vs, doubled(fs, "VUNI", "u_cube"), "L0001 Corrupt fragment shader; Invalid uniform values\n"},
        {"huge uniform array", vs, with_field(fs, "VUNI", "u_tex", kArraySize, 2, 0xFFFF),
         "L0001 Fragment shader corrupt. Shader uniform 'u_tex' uses register "},
        {"huge vertex varying array", with_field(vs, "VVAR", "v_color", kArraySize, 2, 0xFFFF), fs,
         "L0001 Vertex shader varying symbol location exceeds hardware limit\n"},
        {"huge fragment varying array", vs, with_field(fs, "VVAR", "v_color", kArraySize, 2, 0xFFFF),
         "L0008 Varying 'v_color' differ on array size\n"},
        {"huge attribute array", with_field(vs, "VATT", "a_position", kArraySize, 2, 0xFFFF), fs,
         "L0001 Vertex shader attribute symbols are outside legal values\n"},
    };
    for (const Case &c : cases) {
        {
            Program p;
            EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, link_containers(p, c.vertex, c.fragment)) << c.name;
            EXPECT_EQ(c.log, p.log().substr(0, c.log.size())) << c.name;
        }
        // Runs the same pair again for the leak checks, which the comparison of the log doesn't
        // cover.
        run(c.vertex.d, c.fragment.d, c.name);
    }
}

// The first pass counts the allocations of a successful run; after that each one is made to fail
// in turn. This covers every failure point only as long as the sequence is the same on each run.
TEST_F(BsMutation, EveryAllocationFailingOnCompiledContainers)
{
    for (const Pair &pair : real_pairs()) {
        vora_bs::bs_alloc_test_begin(0);
        load_and_link(pair.vertex.d, pair.fragment.d, pair.name);
        const u64 allocations = vora_bs::bs_alloc_test_end().count;
        for (u64 n = 1; n <= allocations; n++) {
            vora_bs::bs_alloc_test_begin(n);
            // Not strict: a failed allocation may surface as any error code or as a linked
            // program, and what counts is that everything is released.
            load_and_link(pair.vertex.d, pair.fragment.d, pair.name, false);
            const vora_bs::bs_alloc_test_control state = vora_bs::bs_alloc_test_end();
            // The allocation number in the message is the value to pass to bs_alloc_test_begin to
            // repeat the failure.
            ASSERT_EQ(0, state.outstanding) << pair.name << " allocation " << n;
            ASSERT_EQ(0, mem_live_refs()) << pair.name << " allocation " << n;
            ASSERT_EQ(0, mem_open_maps()) << pair.name << " allocation " << n;
        }
    }
}

TEST_F(BsMutation, DamagedBlocksOfCompiledContainers)
{
    for (const Pair &pair : real_pairs()) {
        // Drops the 8-byte outer header of each container and puts the two contents side by side
        // under a new one.
        const B both = qbc1({B().raw(Bytes(pair.vertex.d.begin() + 8, pair.vertex.d.end())),
                             B().raw(Bytes(pair.fragment.d.begin() + 8, pair.fragment.d.end()))});
        /* Damaged vertex shaders with a valid fragment shader, the other way
         * round, and one container holding both. */
        for (const Mutant &m : mutants_of(pair.vertex.d)) {
            run(m.bytes, pair.fragment.d, std::string(pair.name) + " vertex " + m.what);
            // Ends the test after the first leak, because later mutants would run with counters
            // that are already off.
            if (HasFatalFailure()) return;
        }
        for (const Mutant &m : mutants_of(pair.fragment.d)) {
            run(pair.vertex.d, m.bytes, std::string(pair.name) + " fragment " + m.what);
            if (HasFatalFailure()) return;
        }
        for (const Mutant &m : mutants_of(both.d)) {
            // The same damaged bytes are loaded for both stages, so an edit to one shader's blocks
            // is also seen while the other stage is being loaded.
            run(m.bytes, m.bytes, std::string(pair.name) + " both " + m.what);
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
