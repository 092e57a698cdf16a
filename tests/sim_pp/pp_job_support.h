// Shared pieces of the PP job tests: GPU memory as one flat block at a fixed
// address, and the render state that draws with a shader.
#ifndef VORA_TESTS_SIM_PP_JOB_SUPPORT_H
#define VORA_TESTS_SIM_PP_JOB_SUPPORT_H

#include <cstring>
#include <vector>

#include "shared/vk3_rsw.h"
#include "sim/pp/pp_job.h"

namespace pp_job_test {

class FlatMemory : public vora_sim::pp::GpuMemory {
public:
    FlatMemory(u32 base, u32 size) : bytes(size, 0), base_(base) {}
    std::vector<u8> bytes;

    bool read(u32 address, void *dst, size_t size) override
    {
        if (address < base_ || address - base_ + size > bytes.size()) return false;
        std::memcpy(dst, &bytes[address - base_], size);
        return true;
    }
    bool write(u32 address, const void *src, size_t size) override
    {
        if (address < base_ || address - base_ + size > bytes.size()) return false;
        std::memcpy(&bytes[address - base_], src, size);
        return true;
    }
    void put(u32 address, const std::vector<u32> &words) { write(address, words.data(), words.size() * 4u); }
    u16 u16_at(u32 address) const
    {
        u16 v;
        std::memcpy(&v, &bytes[address - base_], 2);
        return v;
    }
    u32 u32_at(u32 address) const
    {
        u32 v;
        std::memcpy(&v, &bytes[address - base_], 4);
        return v;
    }

private:
    u32 base_;
};

/* A render state that draws with the shader at `shader` whose first instruction is `first_length`
 * words long. */
inline vk3_rsw drawing_rsw(u32 shader, u32 first_length)
{
    vk3_rsw rsw = {};
    __vk3_rsw_encode(&rsw, 2, 0xF, 28, 0xF);
    __vk3_rsw_encode(&rsw, 9, 0xFFFFFFC0u, 0, shader);
    __vk3_rsw_encode(&rsw, 9, 0x1F, 0, first_length);
    return rsw;
}

}  // namespace pp_job_test

#endif
