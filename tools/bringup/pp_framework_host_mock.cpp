// Host check of the PP test kit's record layout: allocates a kit record with
// one host frame buffer and prints the record's frame buffer size field, which
// holds the size of the record itself. Links nothing of the driver.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint16_t u16;
typedef uint32_t u32;

/* A block of host memory standing in for GPU memory. */
struct vora_mem_type {
    u32 vora_address;
    u32 *cpu_address;
};
typedef vora_mem_type *vora_mem_handle;

struct pp_test_framework {
    vora_mem_handle rsw_list;
    vora_mem_handle dummy_shader;
    vora_mem_handle color_shader;
    vora_mem_handle polygon_list;
    vora_mem_handle vdb_list[12];
    u16 *fb_correct[12];
    u32 number_of_framebuffers;
    u32 framebuffer_size;
    vora_mem_handle framebuffer;
    u16 triangle_color;
    u16 background_color;
};

namespace {

/* The zeroed record has no memory record for the frame buffer: one is
 * allocated here and owned by the kit record. */
int pp_util_internal__alloate_frame_buffer(pp_test_framework *pptf, u32 num_fbs)
{
    pptf->number_of_framebuffers = num_fbs;
    pptf->framebuffer_size = 512;
    vora_mem_type *mem = (vora_mem_type *)calloc(1, sizeof(vora_mem_type));
    if (mem == NULL) return -1;
    mem->cpu_address = (u32 *)malloc((size_t)num_fbs * pptf->framebuffer_size);
    if (mem->cpu_address == NULL) {
        free(mem);
        return -1;
    }
    mem->vora_address = 0;
    memset(mem->cpu_address, 0x1F, (size_t)num_fbs * pptf->framebuffer_size);
    pptf->framebuffer = mem;
    return 0;
}

void pp_test_framework_context_free(pp_test_framework *pptf)
{
    if (pptf == NULL) return;
    if (pptf->framebuffer != NULL) {
        free(pptf->framebuffer->cpu_address);
        free(pptf->framebuffer);
    }
    free(pptf);
}

pp_test_framework *pp_test_framework_context_allocate()
{
    pp_test_framework *pptf = (pp_test_framework *)calloc(1, sizeof(pp_test_framework));
    if (pptf == NULL) return NULL;
    pptf->framebuffer_size = sizeof(pp_test_framework);
    if (pp_util_internal__alloate_frame_buffer(pptf, 1) != 0) {
        pp_test_framework_context_free(pptf);
        return NULL;
    }
    pptf->framebuffer_size = sizeof(pp_test_framework);
    return pptf;
}

} // namespace

int main()
{
    pp_test_framework *pt = pp_test_framework_context_allocate();
    if (pt == NULL) {
        fprintf(stderr, "could not allocate the kit record\n");
        return 1;
    }
    printf("pt->framebuffer_size=%4d\n", (int)pt->framebuffer_size);
    pp_test_framework_context_free(pt);
    return 0;
}
