// Container builder for the loader tests: writes the block framing of
// compiled-shader containers independently of the compiler, plus shader
// records that reset themselves. Header-only, so that test programs can use
// it with either the host-memory stand-in or the real memory functions.
#ifndef VORA_TESTS_BINARY_SHADER_BS_TEST_BUILDER_H
#define VORA_TESTS_BINARY_SHADER_BS_TEST_BUILDER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "shared/binary_shader/bs_object.h"

namespace bst {

using Bytes = std::vector<uint8_t>;

/* Little-endian byte writer with block framing. */
class B {
public:
    B() = default;
    B(std::initializer_list<uint8_t> bytes) : d(bytes) {}
    B &u8(uint32_t v)
    {
        d.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    B &u16(uint32_t v)
    {
        u8(v & 0xFF);
        return u8((v >> 8) & 0xFF);
    }
    B &s16(int32_t v) { return u16(static_cast<uint16_t>(v)); }
    B &u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        return u16(v >> 16);
    }
    B &f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        return u32(bits);
    }
    B &raw(const Bytes &bytes)
    {
        d.insert(d.end(), bytes.begin(), bytes.end());
        return *this;
    }
    B &raw(const B &other) { return raw(other.d); }
    B &zeros(size_t n)
    {
        d.insert(d.end(), n, 0);
        return *this;
    }
    /* Appends a block: 4-character tag, u32 payload size, payload. */
    B &blk(const char *tag, const B &payload)
    {
        for (int i = 0; i < 4; i++) {
            u8(static_cast<uint8_t>(tag[i]));
        }
        u32(static_cast<uint32_t>(payload.d.size()));
        return raw(payload.d);
    }
    /* Appends a "STRI" block padded with 1 to 4 zero bytes. */
    B &str(const std::string &name)
    {
        B payload;
        for (char c : name) {
            payload.u8(static_cast<uint8_t>(c));
        }
        payload.u8(0);
        while (payload.d.size() % 4 != 0) {
            payload.u8(0);
        }
        return blk("STRI", payload);
    }
    Bytes d;
};

inline B blk(const char *tag, const B &payload)
{
    return B().blk(tag, payload);
}

inline B cat(std::initializer_list<B> parts)
{
    B all;
    for (const B &p : parts) {
        all.raw(p);
    }
    return all;
}

/* One record of a "SUNI", "SATT" or "SVAR" table. */
struct Sym {
    std::string name;
    uint8_t datatype = 1;
    uint16_t vector_size = 4;
    uint16_t vector_stride = 4;
    uint16_t array_size = 0;
    uint16_t array_stride = 4;
    uint8_t bit_precision = 32;
    uint8_t precision = 3;
    uint8_t invariant = 0;
    int16_t location = 0;
    int16_t parent = -1; /* uniforms */
    uint8_t clamped = 0; /* varyings */
    int16_t attribute_copy = -1;
    uint8_t version = 2;
    B extra; /* blocks after the fields */
};

/* A record with the usual fields and the given name, location, datatype and
 * vector size. */
inline Sym sym_at(const char *name, int16_t location = 0, uint8_t datatype = 1, uint16_t vector_size = 4)
{
    Sym s;
    s.name = name;
    s.location = location;
    s.datatype = datatype;
    s.vector_size = vector_size;
    return s;
}

namespace detail {

/* The fields shared by "VUNI", "VATT" and "VVAR" up to the invariant byte. */
inline void common_fields(B &p, const Sym &s)
{
    p.u8(s.version).u8(s.datatype).u16(s.vector_size).u16(s.vector_stride).u16(s.array_size).u16(s.array_stride);
    p.u8(s.bit_precision).u8(s.precision).u8(s.invariant);
}

inline B table(const char *tag, uint32_t declared, std::initializer_list<B> records)
{
    B p;
    p.u32(declared);
    for (const B &r : records) {
        p.raw(r);
    }
    return blk(tag, p);
}

/* A record: name, shared fields, the record's own fields, extra blocks. */
inline B record(const char *tag, const Sym &s, const B &own_fields)
{
    B p;
    p.str(s.name);
    common_fields(p, s);
    p.raw(own_fields);
    p.raw(s.extra);
    return blk(tag, p);
}

inline uint32_t count_or(int32_t count, size_t records)
{
    return count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(records);
}

inline B shader_block(const char *tag, uint32_t core, std::initializer_list<B> blocks)
{
    B p;
    p.u32(core);
    for (const B &b : blocks) {
        p.raw(b);
    }
    return blk(tag, p);
}

} // namespace detail

inline B vuni(const Sym &s)
{
    return detail::record("VUNI", s, B().u8(0).u16(0).s16(s.location).s16(s.parent));
}

inline B vatt(const Sym &s)
{
    return detail::record("VATT", s, B().u8(0).s16(s.location));
}

inline B vvar(const Sym &s)
{
    return detail::record("VVAR", s, B().u8(s.clamped).u16(0).s16(s.location).s16(s.attribute_copy));
}

inline B suni(uint32_t cells, std::initializer_list<B> records, int32_t count = -1)
{
    B p;
    p.u32(detail::count_or(count, records.size()));
    p.u32(cells);
    for (const B &r : records) {
        p.raw(r);
    }
    return blk("SUNI", p);
}

inline B satt(std::initializer_list<B> records, int32_t count = -1)
{
    return detail::table("SATT", detail::count_or(count, records.size()), records);
}

inline B svar(std::initializer_list<B> records, int32_t count = -1)
{
    return detail::table("SVAR", detail::count_or(count, records.size()), records);
}

inline B vini(std::initializer_list<float> values)
{
    B p;
    p.u32(static_cast<uint32_t>(values.size()));
    for (float v : values) {
        p.f32(v);
    }
    return blk("VINI", p);
}

/* Geometry-processor code: n zeroed 128-bit instruction words. */
inline B gp_code(uint32_t instructions)
{
    return B().zeros(16u * instructions);
}

inline B cver(uint32_t core, std::initializer_list<B> blocks)
{
    return detail::shader_block("CVER", core, blocks);
}

inline B cfra(uint32_t core, std::initializer_list<B> blocks)
{
    return detail::shader_block("CFRA", core, blocks);
}

inline B qbc1(std::initializer_list<B> shaders)
{
    B p;
    for (const B &s : shaders) {
        p.raw(s);
    }
    return blk("QBC1", p);
}

/* Minimal valid shaders. */
inline B default_vertex_body() /* core word, "DBIN" of one instruction */
{
    return B().u32(2).blk("DBIN", gp_code(1));
}

inline B vertex_container(std::initializer_list<B> extra_blocks, uint32_t instructions = 1)
{
    B p;
    p.u32(2);
    p.blk("DBIN", gp_code(instructions));
    for (const B &b : extra_blocks) {
        p.raw(b);
    }
    return qbc1({blk("CVER", p)});
}

inline B fragment_container(std::initializer_list<B> extra_blocks)
{
    B p;
    p.u32(7);
    p.blk("FSTA", B().u32(0).u32(0));
    p.blk("DBIN", B{0x01, 0, 0, 0});
    for (const B &b : extra_blocks) {
        p.raw(b);
    }
    return qbc1({blk("CFRA", p)});
}

/* The readable text of a log. */
inline std::string log_text(bs_log *log)
{
    int length = 0;
    bs_get_log_length(log, &length);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int written = 0;
    bs_get_log(log, static_cast<u32>(text.size()), &written, &text[0]);
    text.resize(static_cast<size_t>(written));
    return text;
}

/* A shader record that is reset when it goes out of scope. */
struct Shader {
    Shader() { __vora_shader_binary_state_init(&so); }
    ~Shader() { __vora_shader_binary_state_reset(&so); }
    Shader(const Shader &) = delete;
    Shader &operator=(const Shader &) = delete;
    vora_err_code load(uint32_t type, const B &container)
    {
        static const uint8_t empty = 0;
        return __vora_binary_shader_load(&so, type, container.d.empty() ? &empty : container.d.data(),
                                         static_cast<u32>(container.d.size()));
    }
    std::string log() { return log_text(&so.log); }
    bs_shader so;
};

} // namespace bst

#endif
