// Host bring-up program: builds the hand-made PP test job in ordinary host
// memory, at the fixed GPU addresses of a prepared memory image, and writes
// what a hardware bring-up replays: the register script "config.txt", hex logs
// of every buffer and the reference images as BMP files. It runs without a GPU
// and without the driver: the few driver functions it needs are host versions
// of its own, and it keeps its own copy of the RSW encoder.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Lets a test job be replayed by building its inputs on the heap and printing what they hold.
// Constructing the job object allocates and fills the buffers in dependency order, then creates a
// zeroed job whose registers are set through one block-and-index setter. Starting the job fills in
// its dump info and then writes the register script from those registers, so all register values
// must be set before the start. The entry function then logs the buffers and images, and the
// destructor frees everything. File errors do not stop the run: they collect in one flag that
// decides the exit status.
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;
typedef int vora_bool;
typedef u32 vora_reg_id;
// One RSW is 16 words, 64 bytes, so the two-entry list takes 128 bytes and its second entry starts
// at word 16. As an array type it is passed by pointer to the encoder, which writes into the
// caller's copy.
typedef u32 vk3_rsw[16];
typedef void *vora_fence_handle;
typedef void *vora_stream_handle;

enum vora_job_priority { VORA_JOB_PRI_NORMAL = 0, VORA_JOB_PRI_HIGH = 1 };

enum vora_pp_job_state {
    VORA_PP_JOB_POOL = 1,
    VORA_PP_JOB_BUILDING = 2,
    VORA_PP_JOB_RUNNING = 4,
    VORA_PP_JOB_POSTPROCESS_PENDING = 5,
    VORA_PP_JOB_CALLBACK = 6,
    VORA_PP_JOB_MEMORY_CLEANUP = 7,
    VORA_PP_JOB_SYNCING = 8,
    VORA_PP_JOB_WAKEUP = 9
};

enum pp_test_framework_shader { PPTF_SHADER_SIMPLE = 0, PPTF_SHADER_HEAVY = 1 };

enum vora_dump_core_type { VORA_DUMP_PP = 0, VORA_DUMP_GP = 1 };

// Byte offsets from the register base 0x80016000 used in the script: 0x1028 is written as address
// 0x80017028 and 0x100C as 0x8001700c.
enum vora_mgmt_reg_addr { MGMT_REG_CTRL_MGMT = 0x100C, MGMT_REG_IRQ_MASK = 0x1028 };

enum vk5_tile_block_size {
    VK5_TILE_BLOCK_SIZE_128 = 0,
    VK5_TILE_BLOCK_SIZE_256 = 1,
    VK5_TILE_BLOCK_SIZE_512 = 2,
    VK5_TILE_BLOCK_SIZE_1024 = 3
};

/* The job registers the test job sets. */
enum : vora_reg_id {
    // An id packs a block number in the bits from 6 up and a word index in the low six bits. Ids
    // below 64 therefore land in the frame block and 64 to 75 in the first write-back block;
    // pp_reg_set splits them again, so new ids must keep this packing.
    VK3_FRAME_REG_REND_LIST_ADDR = 0,
    VK3_FRAME_REG_REND_RSW_BASE = 1,
    VK3_FRAME_REG_REND_VERTEX_BASE = 2,
    VK3_FRAME_REG_FEATURE_ENABLE = 3,
    VK3_FRAME_REG_Z_CLEAR_VALUE = 4,
    VK3_FRAME_REG_STENCIL_CLEAR_VALUE = 5,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_0 = 6,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_1 = 7,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_2 = 8,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_3 = 9,
    VK3_WB0_REG_SOURCE_SELECT = 64,
    VK3_WB0_REG_TARGET_ADDR = 65,
    VK3_WB0_REG_TARGET_PIXEL_FORMAT = 66,
    VK3_WB0_REG_TARGET_AA_FORMAT = 67,
    VK3_WB0_REG_TARGET_LAYOUT = 68,
    VK3_WB0_REG_TARGET_SCANLINE_LENGTH = 69,
    VK3_WB0_REG_TARGET_FLAGS = 70,
    VK3_WB0_REG_MRT_ENABLE = 71,
    VK3_WB0_REG_MRT_OFFSET = 72,
    VK3_WB0_REG_GLOBAL_TEST_ENABLE = 73,
    VK3_WB0_REG_GLOBAL_TEST_REF_VALUE = 74,
    VK3_WB0_REG_GLOBAL_TEST_CMP_FUNC = 75
};

enum : u32 {
    VK3_FEATURE_EARLYZ_DISABLE1 = 8,
    VK3_FEATURE_EARLYZ_DISABLE2 = 16,
    VK3_WBx_SOURCE_ARGB = 2,
    VK3_WBx_AA_FORMAT_0X = 0
};

/* Fixed GPU addresses of the prepared memory image. */
enum : u32 {
    HOST_TILE_LIST_ADDR = 0x47000,
    HOST_RSW_LIST_ADDR = 0x40,
    HOST_VERTEX_ARRAY_ADDR = 0x440C0,
    // The same address stands as literal text in the script's dump commands, so a change here has
    // to be made in _vora_base_common_dump_pre_start_dump too.
    HOST_FRAMEBUFFER_ADDR = 0x4060,
    HOST_DUMMY_SHADER_ADDR = 0x46000,
    HOST_COLOR_SHADER_ADDR = 0x46100
};

/* Physical address of the load-balancing unit written to the script. */
u32 _vora_base_common_dump_mem_vk6_master_tile_list_physical_address = 0xCAFE0000;

// Owns each buffer it points to; context_free releases them. The structure must start zeroed,
// because a build that stops halfway is cleaned up by freeing all the pointers, and the ones not
// reached yet have to be null.
struct pp_test_framework {
    u32 *rsw_list;
    u32 *dummy_shader;
    u32 *color_shader;
    u32 *polygon_list;
    u32 *vdb_list[12];
    u16 *fb_correct[12];
    u32 number_of_framebuffers;
    u32 framebuffer_size;
    u32 *framebuffer;
    u16 triangle_color;
    u16 background_color;
};

// Register values as the script prints them, one array per block and one word per register. The
// two address arrays serve subjobs 1 to 7, where entry i - 1 belongs to subjob i; subjob 0 takes
// its addresses from frame_regs, so eight subjobs are the most these arrays can describe.
struct vora_pp_registers {
    u32 frame_regs[23];
    u32 frame_regs_addr_stack[7];
    u32 frame_regs_addr_frame[7];
    u32 wb0_regs[12];
    u32 wb1_regs[12];
    u32 wb2_regs[12];
};

// Controls the script output of one job. A dump is written when pre_run_dump_enable is 1 and
// pre_run_dump_done is still 0; the file name buffer holds the output path, including its
// terminating zero.
struct vora_dump_job_info {
    vora_bool is_pp_job;
    u32 frame_nr;
    u32 job_nr;
    vora_bool disable_dump;
    vora_bool crash_dump_enable;
    vora_bool pre_run_dump_enable;
    vora_bool post_run_dump_enable;
    vora_bool pre_run_dump_done;
    vora_bool post_run_dump_done;
    char last_mem_dump_file_name[512];
};

// Frame layout for the load-balancing unit's registers. The tile counts must be at least 1 because
// the script writes them less one; the binning values and the block size are shifted into a single
// configuration word.
struct vk6_pp_job_frame_info {
    u32 slave_tile_list_vora_address;
    u32 master_x_tiles;
    u32 master_y_tiles;
    vk5_tile_block_size size;
    u32 binning_pow2_x;
    u32 binning_pow2_y;
    u32 stack_size_per_core;
};

struct vora_pp_job {
    vora_job_priority priority;
    vora_pp_job_state state;
    vora_stream_handle stream;
    vora_fence_handle pre_fence;
    vora_fence_handle empty_fence;
    u32 frame_id;
    u32 num_cores;
    vora_pp_registers registers;
    void *barrier;
    u32 frame_builder_id;
    u32 flush_id;
    vora_dump_job_info dump_info;
    vk6_pp_job_frame_info info;
};

namespace {

/* Set when any output file could not be created or written: the run then fails. */
bool output_failed = false;

// Returns null on failure after setting output_failed, so callers can just skip their output and
// let the exit status report it.
FILE *create_file(const char *path, const char *mode)
{
    FILE *file = fopen(path, mode);
    if (file == NULL) {
        fprintf(stderr, "could not create %s\n", path);
        output_failed = true;
    }
    return file;
}

/* Closes an output file; a write that failed (a full disk, say) fails the run. */
bool close_file(FILE *file, const char *path)
{
    // The error flag has to be read before fclose, since the stream may not be touched afterwards.
    // fclose is still called whatever the flag says, and its own result matters because buffered
    // data may first reach the disk there.
    const bool written = ferror(file) == 0;
    if (fclose(file) != 0 || !written) {
        fprintf(stderr, "could not write %s\n", path);
        output_failed = true;
        return false;
    }
    return true;
}

// The low five bits of a program's first word are copied into the RSW as the first-instruction
// length: 0x00020425 gives 5, and the heavy shader's 0x023A3006 gives 6.
const u32 test_dummy_shader[5] = {0x00020425, 0x0000000C, 0x01E007CF, 0xB0000000, 0x000005F5};
const u32 test_blue_color_shader[5] = {0x00020425, 0x0000050C, 0x000007CF, 0x000001E0, 0x00000400};
const u32 test_heavy_color_shader[38] = {
    0x023A3006, 0x2000000C, 0x600307CF, 0x000003E4, 0x00000000, 0x00000000, 0x021A3807, 0xBE470030,
    0x8800039C, 0x202421F3, 0x00000001, 0x00000000, 0x00000000, 0x02501003, 0x00000E72, 0x000007CE,
    0x023B3C0A, 0x03FF0002, 0x00418801, 0x211C80D0, 0x40EB9E47, 0x070008E6, 0xA000001C, 0x03FFFFFF,
    0x00000A48, 0x17800780, 0x022B2007, 0x00463106, 0x0000E030, 0xFFFFEC00, 0x0052403F, 0x0000003C,
    0x00000000, 0x00021025, 0x0B90850C, 0x03C0000F, 0x00000000, 0x00000000};

/* The drawing RSW, field by field: word, mask, shift, value. The last two
 * fields (shader address and first-instruction length) follow separately. */
const u32 drawing_rsw_fields[][4] = {
    {2, 0xF, 28, 0xF},   {8, 1, 3, 1},         {8, 0xF, 16, 0},  {8, 0xF, 20, 0},     {8, 0xF, 24, 0},
    {8, 0xF, 28, 0},     {8, 0xF, 12, 0xF},    {7, 0xFF, 0, 0xFF}, {5, 0xFF, 16, 0},  {5, 0xFF, 24, 0xFF},
    {5, 7, 0, 7},        {5, 7, 3, 0},         {5, 7, 6, 0},     {5, 7, 9, 0},        {7, 0xFF, 8, 0xFF},
    {6, 0xFF, 16, 0},    {6, 0xFF, 24, 0xFF},  {6, 7, 0, 7},     {6, 7, 3, 0},        {6, 7, 6, 0},
    {6, 7, 9, 0},        {8, 7, 0, 7},         {2, 7, 0, 2},     {2, 7, 6, 3},        {2, 1, 9, 1},
    {2, 1, 10, 0},       {2, 7, 11, 3},        {2, 1, 14, 0},    {2, 1, 15, 0},       {2, 7, 3, 2},
    {2, 7, 16, 3},       {2, 1, 19, 1},        {2, 7, 20, 3},    {2, 1, 23, 0},       {3, 7, 1, 7},
    {3, 1, 0, 0},        {4, 0xFFFF, 0, 0},    {4, 0xFFFF, 16, 0xFFFF}, {2, 1, 31, 1}, {2, 1, 28, 1},
    {2, 1, 29, 1},       {2, 1, 30, 1},        {8, 0xF, 12, 0xF}, {8, 1, 3, 0}};

} // namespace

/* ------------------------------------------------------ host driver functions */

/* The RSW field encoder: clears the field, then XORs the value in. */
inline void __vk3_rsw_encode(vk3_rsw *rsw, u32 subword, u32 _bitmask, u32 shift, u32 value)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a field is ignored. The
    // value itself is not masked: bits outside the field would flip neighbouring bits through the
    // XOR, so callers must pass values that fit.
    if (shift >= 32) return;
    (*rsw)[subword] = ((*rsw)[subword] & ~(_bitmask << shift)) ^ (value << shift);
}

void _vora_sys_memset(void *buf, u32 fill, u32 len)
{
    memset(buf, (int)fill, len);
}

/* The offset counts 32-bit words. */
void _vora_mem_write(u32 *to, u32 to_offset, const void *from, u32 size)
{
    // The size is in bytes although the offset is in words: offset 16 with size 64 fills bytes 64
    // to 127.
    memcpy(to + to_offset, from, size);
}

void _vora_mem_read(u32 *to, u32 *from, u32 index)
{
    *to = from[index];
}

void _vora_sys_fclose(FILE *file)
{
    fclose(file);
}

// Splits the id into block and index and stores the value there. Id 65 gives block 1, index 1, so
// it lands in wb0_regs[1] and is later printed at address 0x80016104. An index past the end of its
// block, or a block above 3, is dropped without any report.
void pp_reg_set(vora_pp_registers *registers, vora_reg_id id, u32 value)
{
    const u32 index = id & 63;
    switch (id >> 6) {
    case 0:
        if (index < 23) registers->frame_regs[index] = value;
        break;
    case 1:
        if (index < 12) registers->wb0_regs[index] = value;
        break;
    case 2:
        if (index < 12) registers->wb1_regs[index] = value;
        break;
    case 3:
        if (index < 12) registers->wb2_regs[index] = value;
        break;
    default:
        break;
    }
}

void _vora_base_common_pp_job_set_common_render_reg(vora_pp_job *job, vora_reg_id id, u32 value)
{
    pp_reg_set(&job->registers, id, value);
}

void _vora_pp_job_set_common_render_reg(vora_pp_job *job, vora_reg_id id, u32 value)
{
    pp_reg_set(&job->registers, id, value);
}

// Sets the job's default render state; the four buffer addresses are left for the caller. The
// feature word becomes 8 | 16 = 0x18.
vora_bool pp_util_internal__allocate_job(vora_pp_job *job)
{
    _vora_pp_job_set_common_render_reg(job, VK3_FRAME_REG_FEATURE_ENABLE,
                                       VK3_FEATURE_EARLYZ_DISABLE1 | VK3_FEATURE_EARLYZ_DISABLE2);
    _vora_pp_job_set_common_render_reg(job, VK3_FRAME_REG_Z_CLEAR_VALUE, 0xFFFFFFFF);
    _vora_pp_job_set_common_render_reg(job, VK3_FRAME_REG_STENCIL_CLEAR_VALUE, 0);
    // Both loops in this function step through ids by number, so the registers between their first
    // and last names must stay consecutive in the enumeration. This one covers ids 6 to 9, the
    // later one clears ids 70 to 75.
    for (vora_reg_id id = VK3_FRAME_REG_ABGR_CLEAR_VALUE_0; id <= VK3_FRAME_REG_ABGR_CLEAR_VALUE_3; id++) {
        _vora_pp_job_set_common_render_reg(job, id, 0xFF00FF00);
    }
    _vora_pp_job_set_common_render_reg(job, VK3_WB0_REG_SOURCE_SELECT, VK3_WBx_SOURCE_ARGB);
    _vora_pp_job_set_common_render_reg(job, VK3_WB0_REG_TARGET_PIXEL_FORMAT, 0);
    _vora_pp_job_set_common_render_reg(job, VK3_WB0_REG_TARGET_AA_FORMAT, VK3_WBx_AA_FORMAT_0X);
    _vora_pp_job_set_common_render_reg(job, VK3_WB0_REG_TARGET_LAYOUT, 0);
    _vora_pp_job_set_common_render_reg(job, VK3_WB0_REG_TARGET_SCANLINE_LENGTH, 4);
    for (vora_reg_id id = VK3_WB0_REG_TARGET_FLAGS; id <= VK3_WB0_REG_GLOBAL_TEST_CMP_FUNC; id++) {
        _vora_pp_job_set_common_render_reg(job, id, 0);
    }
    return 1;
}

u32 get_pp_core_dump_addr_prefix(u32 core)
{
    return (core << 16) | 0x10000000;
}

// Arms the dump: it names the script file and clears the done flag, so starting a job again writes
// the script afresh. It leaves frame_nr alone, which stays 0 from the job's zeroed allocation.
void _vora_base_common_dump_job_info_fill(vora_dump_core_type core, vora_dump_job_info *info)
{
    snprintf(info->last_mem_dump_file_name, sizeof info->last_mem_dump_file_name, "%s", "config.txt");
    info->pre_run_dump_enable = 1;
    info->pre_run_dump_done = 0;
    if (core == VORA_DUMP_GP) {
        info->is_pp_job = 0;
        info->job_nr = 0;
    } else {
        info->is_pp_job = 1;
        info->job_nr = 1;
    }
}

void _vora_common_dump_pp_pre_start(vora_pp_job *job)
{
    _vora_base_common_dump_job_info_fill(VORA_DUMP_PP, &job->dump_info);
}

static void dump_reg(FILE *file, u32 address, u32 value, const char *comment)
{
    fprintf(file, "writereg %08x %08x # %s\n", address, value, comment);
}

// Prints the registers of subjob i and then the commands that start it. Registers 0 and 12 differ
// per subjob: for i = 0 they come from frame_regs, otherwise from entry i - 1 of the address
// arrays. The others are shared. With i above 7 the lookup would run past those arrays.
void vora_dump_pp_regs(FILE *file, const vora_pp_registers *registers, u32 i)
{
    dump_reg(file, 0x80016000, i == 0 ? registers->frame_regs[0] : registers->frame_regs_addr_frame[i - 1],
             "VK3_FRAME_REG_REND_LIST_ADDR");
    for (u32 n = 1; n <= 11; n++) {
        dump_reg(file, 0x80016000 + 4 * n, registers->frame_regs[n], "vora_dump_get_register_name(reg_nr++)");
    }
    dump_reg(file, 0x80016030, i == 0 ? registers->frame_regs[12] : registers->frame_regs_addr_stack[i - 1],
             "VK3_FRAME_REG_FS_STACK_ADDR");
    for (u32 n = 13; n <= 22; n++) {
        dump_reg(file, 0x80016000 + 4 * n, registers->frame_regs[n], "end VK3_FRAME_REG_REND_LIST_ADDR");
    }
    for (u32 n = 0; n < 12; n++) dump_reg(file, 0x80016100 + 4 * n, registers->wb0_regs[n], "wb0_regs0");
    for (u32 n = 0; n < 12; n++) dump_reg(file, 0x80016200 + 4 * n, registers->wb1_regs[n], "wb1_regs1");
    for (u32 n = 0; n < 12; n++) dump_reg(file, 0x80016300 + 4 * n, registers->wb2_regs[n], "wb2_regs");
    // The interrupt mask and the start command come after all the register values, so that the
    // rendering starts with a complete setup and the wait below has an interrupt to see.
    fprintf(file, "writereg %08x %08x   # Set MGMT_IRQ_MASK_ALL\n", 0x80016000u + MGMT_REG_IRQ_MASK,
            0x1FFu);
    fprintf(file, "writereg %08x %08x   # Set MGMT_CMD_START_RENDER\n", 0x80016000u + MGMT_REG_CTRL_MGMT,
            0x40u);
    fprintf(file, "wait posedge irq\n");
}

void _vora_common_dump_pp_regs(FILE *file, const vora_pp_job *job, u32 i)
{
    // The load-balancing unit is programmed once, ahead of the first subjob; later subjobs print
    // just the memory load and their own registers.
    if (i == 0) {
        const vk6_pp_job_frame_info &info = job->info;
        fprintf(file, "#\n");
        fprintf(file, "# Register writes for the VoraK6 Dynamic Load Balancing Unit\n");
        // Bit 0 is set on top of the address, so 0xCAFE0000 is printed as cafe0001. The address
        // must therefore have bit 0 clear.
        fprintf(file, "writereg 80014000 %08x # Physical address of DLB unit\n",
                _vora_base_common_dump_mem_vk6_master_tile_list_physical_address | 1u);
        fprintf(file, "writereg 80014004 %08x # Virtual  address of DLB unit\n", 0x50000u);
        fprintf(file, "writereg 80014008 %08x # Tile list virtual base address\n", (u32)HOST_TILE_LIST_ADDR);
        // Width less one goes in the low half and height less one in the high half. The one-tile
        // frame gives 0, while a frame of 4 by 2 tiles would give 0x00010003.
        fprintf(file, "writereg 8001400c %08x # Framebuffer dimensions\n",
                (info.master_x_tiles - 1) | (info.master_y_tiles - 1) << 16);
        fprintf(file, "writereg 80014010 %08x # Tile list configuration\n",
                info.binning_pow2_x | info.binning_pow2_y << 16 | (u32)info.size << 28);
        fprintf(file, "writereg 80014014 %08x # Start tile positions\n",
                (info.master_x_tiles - 1) << 16 | (info.master_y_tiles - 1) << 24);
        fprintf(file, "#\n");
    }
    // The memory image is loaded before the registers are written, because the addresses in them
    // point into it.
    fprintf(file, "load_mem TZ570_BQ05.hex\n");
    vora_dump_pp_regs(file, &job->registers, i);
}

/* Writes the register script that replays the job on a simulator or test rig. */
void _vora_base_common_dump_pre_start_dump(vora_dump_job_info *info, vora_pp_job *job)
{
    // Needs _vora_base_common_dump_job_info_fill to have run: in a freshly zeroed job the enable
    // flag is 0 and nothing would be written.
    if (info->pre_run_dump_enable != 1 || info->pre_run_dump_done) return;
    FILE *file = create_file(info->last_mem_dump_file_name, "w+");
    if (file == NULL) return;
    // A core count of 0, which is what the zeroed job has, still yields one block; otherwise there
    // is one block per core.
    const u32 blocks = info->is_pp_job ? (job->num_cores == 0 ? 1 : job->num_cores) : 1;
    for (u32 i = 0; i < blocks; i++) {
        fprintf(file, "#\n# Dumping Start %s Job nr: %d, subjob %d from Frame nr: %d\n", info->is_pp_job ? "pp" : "gp",
                (int)info->job_nr, (int)i, (int)info->frame_nr);
        fprintf(file, "reset\n");
        if (info->is_pp_job) _vora_common_dump_pp_regs(file, job, i);
        // The range 0x4060 to 0x4260 is 512 bytes, one frame of 16 by 16 pixels at two bytes each,
        // starting at the address programmed into the write-back target register.
        fprintf(file, "dump_mem 00004060 00004260 > DLBxBASIC_00000_fb.hex\n");
        fprintf(file, "dumpRgb565 16 16 00004060 > img16x16.bmp\n");
        fprintf(file, "quit\n");
        info->pre_run_dump_done = 1;
    }
    close_file(file, info->last_mem_dump_file_name);
}

vora_bool _vora_base_common_pp_job_start(vora_pp_job *job, vora_job_priority priority, vora_fence_handle *fence)
{
    (void)fence;
    job->priority = priority;
    // The dump info must be filled before the script is written, as it supplies both the file name
    // and the enable flag. The fence argument is not written, and the result is 0 even when the
    // script could not be created; that failure shows in output_failed.
    _vora_common_dump_pp_pre_start(job);
    job->state = VORA_PP_JOB_RUNNING;
    _vora_base_common_dump_pre_start_dump(&job->dump_info, job);
    return 0;
}

/* ------------------------------------------------------------------ BMP writer */

static void put16(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

static void put32(u8 *p, u32 v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

/* Writes an RGB 565 image as a bottom-up BMP with bit-field masks; rows are
 * padded to whole 32-bit words as the format requires. */
int Rgb565ConvertBmp(char *data, int width, int height, const char *path)
{
    FILE *file = create_file(path, "wb");
    if (file == NULL) return -1;
    printf("file %s open success\n", path);
    const u32 row_bytes = (u32)width * 2;
    // Rounds up to a multiple of 4: a width of 15 gives 30 bytes and a padded row of 32. For the
    // 16-pixel images the row is 32 bytes already, so no padding is written, the image takes 512
    // bytes and the file 578.
    const u32 padded_row = (row_bytes + 3) & ~3u;
    const u32 image_size = padded_row * (u32)height;
    const u32 file_size = image_size + 66;
    u8 header[66];
    memset(header, 0, sizeof header);
    put16(header, 0x4D42);
    put32(header + 2, file_size);
    // The pixel data starts at byte 66: 14 bytes of file header, 40 of information header and 12
    // for the three colour masks.
    put32(header + 10, 66);
    put32(header + 14, 40);
    put32(header + 18, (u32)width);
    put32(header + 22, (u32)height);
    put16(header + 26, 1);
    put16(header + 28, 16);
    // Compression type 3 means bit fields: the red, green and blue masks written below tell a
    // reader that the 16-bit pixels are 5-6-5.
    put32(header + 30, 3);
    put32(header + 34, image_size);
    put32(header + 54, 0x0000F800);
    put32(header + 58, 0x000007E0);
    put32(header + 62, 0x0000001F);
    bool ok = fwrite(header, 1, sizeof header, file) == sizeof header;
    const u8 padding[3] = {0, 0, 0};
    // A positive height in the header means the last row comes first, so the rows are taken from
    // the bottom. The loop ends at the first short write.
    for (int row = height - 1; row >= 0 && ok; row--) {
        ok = fwrite(data + (size_t)row * row_bytes, 1, row_bytes, file) == row_bytes &&
             fwrite(padding, 1, padded_row - row_bytes, file) == padded_row - row_bytes;
    }
    printf("Image size=%d, file size=%d, width=%d, height=%d\n", (int)image_size, (int)file_size, width, height);
    printf("%s over\n", "Rgb565ConvertBmp");
    // close_file stands first in the condition so that the file is closed even when a write has
    // already failed.
    return close_file(file, path) && ok ? 0 : -1;
}

/* ------------------------------------------------------------------- the job */

class VoraPPJob {
public:
    VoraPPJob(u32 num_fbs, u32 num_polys, pp_test_framework_shader shader);
    virtual ~VoraPPJob();
    // The object owns raw heap pointers that its destructor frees; a copy would free them a second
    // time.
    VoraPPJob(const VoraPPJob &) = delete;
    VoraPPJob &operator=(const VoraPPJob &) = delete;

    vora_bool _vora_pp_job_start(vora_job_priority priority, vora_fence_handle *fence);
    vora_bool printVora(const u32 *data, const char *path, u32 size);

    pp_test_framework *pptf = NULL;
    FILE *outFile = NULL;
    vora_pp_job *job = NULL;

private:
    pp_test_framework *pp_test_framework_context_allocate(u32 num_fbs, u32 num_polys,
                                                          pp_test_framework_shader shader);
    vora_pp_job *pp_test_framework_stream_job_create(pp_test_framework *pptf_h, u32 job_array_index);
    int allocate_frame_buffers(pp_test_framework *p, u32 num_fbs);
    int allocate_vertex_arrays(pp_test_framework *p);
    int allocate_shaders(pp_test_framework *p, pp_test_framework_shader shader);
    int allocate_rsw_list(pp_test_framework *p);
    int allocate_polygon_list(pp_test_framework *p, u32 num_polys);
    int allocate_reference_images(pp_test_framework *p);
    void context_free(pp_test_framework *p);
};

// Reports failure through null members instead of exceptions: pptf is null if a buffer could not
// be built, and then no job is created. Callers must check both pointers before starting the job.
VoraPPJob::VoraPPJob(u32 num_fbs, u32 num_polys, pp_test_framework_shader shader)
{
    pptf = pp_test_framework_context_allocate(num_fbs, num_polys, shader);
    if (pptf != NULL) job = pp_test_framework_stream_job_create(pptf, 0);
}

VoraPPJob::~VoraPPJob()
{
    // Either pointer may be null after a failed construction; free and context_free both accept
    // that.
    free(job);
    context_free(pptf);
}

// Requires a non-null job, which the start function dereferences without a check. The return value
// is 0 in each case.
vora_bool VoraPPJob::_vora_pp_job_start(vora_job_priority priority, vora_fence_handle *fence)
{
    _vora_base_common_pp_job_start(job, priority, fence);
    return 0;
}

/* Hex log: the words of a buffer, four to a line. */
vora_bool VoraPPJob::printVora(const u32 *data, const char *path, u32 size)
{
    outFile = create_file(path, "w+");
    if (outFile == NULL) return 0;
    // The size is in bytes and is rounded down to whole words: 512 bytes give 128 words on 32
    // lines. The caller must make sure the buffer is at least that long, and errors show in
    // output_failed, not in the return value.
    for (u32 i = 0; i < size / 4; i++) {
        if (i > 0 && i % 4 == 0) fprintf(outFile, "\n");
        fprintf(outFile, "%08x ", data[i]);
    }
    fprintf(outFile, "\n");
    close_file(outFile, path);
    outFile = NULL;
    return 0;
}

int VoraPPJob::allocate_frame_buffers(pp_test_framework *p, u32 num_fbs)
{
    p->number_of_framebuffers = num_fbs;
    p->framebuffer_size = 512;
    // Reserves 4096 bytes per framebuffer, though a frame uses 512 of them.
    p->framebuffer = (u32 *)calloc((size_t)num_fbs * 512 * 8 / 4, 4);
    if (p->framebuffer == NULL) return -1;
    // The fill is a byte value and the length is in bytes, so with one framebuffer the first 512
    // bytes read as words 1f1f1f1f and the rest stays zero.
    _vora_sys_memset(p->framebuffer, 0x1F, num_fbs * 512);
    return 0;
}

int VoraPPJob::allocate_vertex_arrays(pp_test_framework *p)
{
    for (u32 i = 0; i < 12; i++) {
        /* Zeroed: the bytes after the three vertices are logged as well. */
        p->vdb_list[i] = (u32 *)calloc(4096 / 4, 4);
        if (p->vdb_list[i] == NULL) return -1;
        // Each of the twelve triangles has its right angle at (1, 1) and legs ending at coordinate
        // 15 - i, so they shrink from 15 at i = 0 to 4 at i = 11. A vertex is four floats, the
        // last two being 0.5 throughout; three of them take 48 bytes.
        const float edge = (float)(15 - (int)i);
        const float vertices[12] = {1, 1, 0.5f, 0.5f, edge, 1, 0.5f, 0.5f, 1, edge, 0.5f, 0.5f};
        _vora_mem_write(p->vdb_list[i], 0, vertices, sizeof vertices);
        printf("sizeof(vora_vdb)=%d\n", 64);
    }
    return 0;
}

// Also picks the two colours, which the reference images need later. On an unknown shader value it
// returns -2 with the dummy shader already allocated; the caller's cleanup frees it.
int VoraPPJob::allocate_shaders(pp_test_framework *p, pp_test_framework_shader shader)
{
    p->dummy_shader = (u32 *)calloc(5, 4);
    if (p->dummy_shader == NULL) return -1;
    _vora_mem_write(p->dummy_shader, 0, test_dummy_shader, sizeof test_dummy_shader);

    const u32 *words;
    u32 size;
    if (shader == PPTF_SHADER_SIMPLE) {
        p->triangle_color = 0x001F;
        words = test_blue_color_shader;
        size = sizeof test_blue_color_shader;
    } else if (shader == PPTF_SHADER_HEAVY) {
        p->triangle_color = 0xFFE0;
        words = test_heavy_color_shader;
        size = sizeof test_heavy_color_shader;
    } else {
        printf("VORA_DEBUG_ASSERT ERROR\n");
        return -2;
    }
    p->background_color = 0x07E0;
    p->color_shader = (u32 *)calloc(size / 4, 4);
    if (p->color_shader == NULL) return -1;
    _vora_mem_write(p->color_shader, 0, words, size);
    return 0;
}

// Must run after allocate_shaders, because the instruction lengths are read from the first words
// of the shader copies.
int VoraPPJob::allocate_rsw_list(pp_test_framework *p)
{
    p->rsw_list = (u32 *)calloc(128 / 4, 4);
    if (p->rsw_list == NULL) return -1;
    printf("sizeof(vk3_rsw)*2=%d\n", 128);

    u32 first_word = 0;
    _vora_mem_read(&first_word, p->dummy_shader, 0);
    const u32 dummy_len = first_word & 0x1F;
    printf("len_first_instr=%u\n", dummy_len);
    vk3_rsw dummy = {0};
    __vk3_rsw_encode(&dummy, 8, 0xF, 12, 0xF);
    __vk3_rsw_encode(&dummy, 8, 1, 3, 0);
    // The address shares word 9 with the instruction length, so its low six bits must be zero.
    // Here 0x46000 and length 5 combine to 0x46005; the drawing RSW gets 0x46105 with the simple
    // shader.
    __vk3_rsw_encode(&dummy, 9, 0xFFFFFFC0, 0, HOST_DUMMY_SHADER_ADDR);
    __vk3_rsw_encode(&dummy, 13, 1, 6, 0);
    __vk3_rsw_encode(&dummy, 9, 0x1F, 0, dummy_len);
    _vora_mem_write(p->rsw_list, 0 * 64, dummy, sizeof dummy);

    _vora_mem_read(&first_word, p->color_shader, 0);
    vk3_rsw drawing = {0};
    // The table order matters, since a later entry for the same field replaces an earlier one: bit
    // 3 of word 8 is first set to 1 and ends as 0. With all entries applied, word 8 is 0x0000f007
    // and word 2 is 0xf03b1ad2.
    for (const auto &f : drawing_rsw_fields) __vk3_rsw_encode(&drawing, f[0], f[1], f[2], f[3]);
    __vk3_rsw_encode(&drawing, 9, 0xFFFFFFC0, 0, HOST_COLOR_SHADER_ADDR);
    __vk3_rsw_encode(&drawing, 9, 0x1F, 0, first_word & 0x1F);
    // The offset counts words, so 16 places this RSW at byte 64, directly behind the dummy one.
    _vora_mem_write(p->rsw_list, 1 * 16, drawing, sizeof drawing);
    return 0;
}

// Builds a list of 64-bit entries: a fixed first one, one per polygon and a fixed last one. One
// polygon makes 3 entries, 24 bytes.
int VoraPPJob::allocate_polygon_list(pp_test_framework *p, u32 num_polys)
{
    const size_t entries = (size_t)num_polys + 2;
    p->polygon_list = (u32 *)calloc(entries * 2, 4);
    if (p->polygon_list == NULL) return -1;
    u8 *bytes = (u8 *)p->polygon_list;
    const auto put_entry = [&](size_t n, u64 value) {
        // Written byte by byte, lowest first, so the layout does not depend on the host. In the
        // hex log of a little-endian host the polygon entry therefore shows as 00020000 followed
        // by 00080008.
        for (u32 b = 0; b < 8; b++) bytes[n * 8 + b] = (u8)(value >> (8 * b));
    };
    put_entry(0, 0xB800000000000000ull);
    for (u32 n = 0; n < num_polys; n++) put_entry(1 + n, 0x0008000800020000ull);
    put_entry(entries - 1, 0xBC00000000000000ull);
    return 0;
}

/* Unlike the device kit's, the host reference includes the pixels on the
 * triangle's hypotenuse. */
int VoraPPJob::allocate_reference_images(pp_test_framework *p)
{
    for (u32 i = 0; i < 12; i++) {
        p->fb_correct[i] = (u16 *)calloc(p->framebuffer_size / 2, 2);
        if (p->fb_correct[i] == NULL) return -1;
        for (u32 j = 0; j < 16; j++) {
            for (u32 k = 0; k < 16; k++) {
                // Follows the triangles of allocate_vertex_arrays, whose hypotenuse is x + y = 16
                // - i. A pixel centre lies at k + 0.5 and j + 0.5, which turns the edge into j + k
                // + i <= 15. That colours 105 pixels for i = 0 and 6 for i = 11; a change to the
                // vertices needs the same change here.
                const bool inside = j >= 1 && k >= 1 && j + k + i <= 15;
                p->fb_correct[i][j * 16 + k] = inside ? p->triangle_color : p->background_color;
            }
        }
    }
    return 0;
}

void VoraPPJob::context_free(pp_test_framework *p)
{
    if (p == NULL) return;
    free(p->polygon_list);
    free(p->rsw_list);
    free(p->color_shader);
    free(p->dummy_shader);
    free(p->framebuffer);
    for (u32 i = 0; i < 12; i++) free(p->vdb_list[i]);
    for (u32 i = 0; i < 12; i++) free(p->fb_correct[i]);
    free(p);
}

pp_test_framework *VoraPPJob::pp_test_framework_context_allocate(u32 num_fbs, u32 num_polys,
                                                                 pp_test_framework_shader shader)
{
    pp_test_framework *p = (pp_test_framework *)calloc(1, sizeof(pp_test_framework));
    if (p == NULL) {
        printf("VoraPPJob Create Error\n");
        return NULL;
    }
    // Logged right after the zeroed allocation and before any field is set, so this log shows the
    // empty structure. Its length follows the host's pointer size.
    printVora((const u32 *)p, "S1pptf.log", sizeof(pp_test_framework));
    // The order is fixed by what the steps read: the RSW list needs the shader words, and the
    // reference images need the frame size and the colours. The chain stops at the first failure,
    // and context_free releases what was built until then.
    const bool ok = allocate_frame_buffers(p, num_fbs) == 0 && allocate_vertex_arrays(p) == 0 &&
                    allocate_shaders(p, shader) == 0 && allocate_rsw_list(p) == 0 &&
                    allocate_polygon_list(p, num_polys) == 0 && allocate_reference_images(p) == 0;
    if (!ok) {
        printf("VoraPPJob Create Error\n");
        context_free(p);
        return NULL;
    }
    printf("VoraPPJob Create Successfull\n");
    return p;
}

vora_pp_job *VoraPPJob::pp_test_framework_stream_job_create(pp_test_framework *pptf_h, u32 job_array_index)
{
    /* Zeroed: the script prints every register the job does not set. */
    vora_pp_job *j = (vora_pp_job *)calloc(1, sizeof(vora_pp_job));
    if (j == NULL) return NULL;
    /* The 16x16 frame is one tile; the script programs the frame size and the start tile as
     * counts less one, so zero tiles would wrap to 0xffff. */
    j->info.master_x_tiles = 1;
    j->info.master_y_tiles = 1;
    printf("pptf->framebuffer_size in job_create func%u\n", pptf_h->framebuffer_size);
    printf("job_array_index = %u\n", job_array_index);
    pp_util_internal__allocate_job(j);
    _vora_pp_job_set_common_render_reg(j, VK3_FRAME_REG_REND_LIST_ADDR, HOST_TILE_LIST_ADDR);
    _vora_pp_job_set_common_render_reg(j, VK3_FRAME_REG_REND_RSW_BASE, HOST_RSW_LIST_ADDR);
    _vora_pp_job_set_common_render_reg(j, VK3_FRAME_REG_REND_VERTEX_BASE, HOST_VERTEX_ARRAY_ADDR);
    _vora_pp_job_set_common_render_reg(j, VK3_WB0_REG_TARGET_ADDR, HOST_FRAMEBUFFER_ADDR);
    return j;
}

int main()
{
    VoraPPJob voraPP1(1, 1, PPTF_SHADER_SIMPLE);
    // Returning here still runs the destructor, which frees whichever of the two was created.
    if (voraPP1.pptf == NULL || voraPP1.job == NULL) return 1;
    pp_test_framework *pptf = voraPP1.pptf;

    const vora_bool result = voraPP1._vora_pp_job_start(VORA_JOB_PRI_HIGH, NULL);
    printf("job_start return = %d\n", result ? 1 : 0);
    for (u32 n = 0; n < pptf->number_of_framebuffers; n++) {
        printf("voraPP1.pt1[%4d]=%4x\n", (int)n, pptf->framebuffer_size);
    }

    voraPP1.printVora(pptf->framebuffer, "framebuffer.log", pptf->framebuffer_size);
    char path[64];
    for (u32 i = 0; i < 12; i++) {
        snprintf(path, sizeof path, "vdb_list%d.log", (int)i);
        // 64 bytes cover the 48 bytes of vertices and 16 zero bytes behind them.
        voraPP1.printVora(pptf->vdb_list[i], path, 64);
    }
    voraPP1.printVora(pptf->dummy_shader, "dummy_shader.log", 20);
    // 20 bytes are the whole simple shader, the one chosen above; the heavy shader has 152, of
    // which this would log the first five words.
    voraPP1.printVora(pptf->color_shader, "color_shader.log", 20);
    voraPP1.printVora(pptf->rsw_list, "rsw.log", 128);
    voraPP1.printVora(pptf->polygon_list, "polygon_list.log", 1 * 8 + 16);
    printf("pptf->framebuffer_size in test.cpp =%u\n", pptf->framebuffer_size);

    bool bmp_failed = false;
    for (u32 i = 0; i < 12; i++) {
        snprintf(path, sizeof path, "reference_frame%d.log", (int)i);
        /* Two 16-bit pixels per logged word. */
        u32 words[128];
        // Copies the pixels instead of reading the 16-bit array through a 32-bit pointer. The
        // local array holds exactly the 512 bytes of a frame, so a larger framebuffer_size would
        // overrun it. On a little-endian host the first pixel is the low half: row 1 of image 0
        // starts with 001f07e0, background then triangle.
        memcpy(words, pptf->fb_correct[i], pptf->framebuffer_size);
        voraPP1.printVora(words, path, pptf->framebuffer_size);
        snprintf(path, sizeof path, "reference_frame%d.bmp", (int)i);
        if (Rgb565ConvertBmp((char *)pptf->fb_correct[i], 16, 16, path) != 0) bmp_failed = true;
    }
    printf("rtnValue=%d\n", result ? 1 : 0);
    // The exit status is nonzero if any image, log or script failed, even though the run went on
    // to write the remaining files.
    return bmp_failed || output_failed ? 1 : 0;
}
