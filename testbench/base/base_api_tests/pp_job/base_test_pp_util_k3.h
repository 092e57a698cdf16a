// The pixel-processor job test kit: builds in GPU memory everything one PP job needs to draw a
// triangle into a 16x16 RGB 565 frame buffer (frame buffers, vertex arrays, shaders, render state
// words, tile list, registers) and the reference images the job must produce.
#ifndef BASE_TEST_PP_UTIL_K3_H
#define BASE_TEST_PP_UTIL_K3_H

#include "base/vora_base_context.h"
#include "base/vora_external_sync.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "suite.h"

#define PPTF_VERTEX_ARRAYS 12
#define PPTF_FRAMEBUFFER_SIZE 512

/* A fixed underlying type, so that a caller's out-of-range kind reaches the kit's check. */
typedef enum pp_test_framework_shader : s32 {
    PPTF_SHADER_SIMPLE = 0, /* 5 words, writes blue: triangle colour 0x001F */
    PPTF_SHADER_HEAVY = 1   /* 38 words, two nested loops: triangle colour 0xFFE0 */
} pp_test_framework_shader;

typedef struct pp_test_framework {
    vora_mem_handle rsw_list;     /* RSW 0 (dummy) at byte 0, RSW 1 (drawing) at byte 64 */
    vora_mem_handle dummy_shader;
    vora_mem_handle color_shader;
    vora_mem_handle polygon_list; /* the tile list */
    vora_mem_handle vdb_list[PPTF_VERTEX_ARRAYS];
    u16 *fb_correct[PPTF_VERTEX_ARRAYS];
    u32 number_of_framebuffers;
    u32 framebuffer_size;
    vora_mem_handle framebuffer; /* frame buffer n at byte n x framebuffer_size */
    u16 triangle_color;
    u16 background_color;
} pp_test_framework;

typedef pp_test_framework *pp_test_framework_handle;

/* Builds the kit for `num_fbs` frame buffers and a tile list of `num_polys` polygons; null on any
 * failure, with everything built so far freed. */
pp_test_framework_handle pp_test_framework_context_allocate(suite *test_suite, vora_base_ctx_handle ctxh, u32 num_fbs,
                                                            u32 num_polys, pp_test_framework_shader shader);
/* A one-core job for frame buffer `job_array_index`, drawing vertex array (index mod 12). */
vora_pp_job_handle pp_test_framework_job_create(vora_base_ctx_handle ctxh, pp_test_framework_handle pptf_h,
                                                u32 job_array_index);
vora_pp_job_handle pp_test_framework_stream_job_create(vora_base_ctx_handle ctxh, pp_test_framework_handle pptf_h,
                                                       u32 job_array_index, vora_stream_handle stream);
/* Compares frame buffer `job_array_index` with reference image (index mod 12). */
void pp_test_framework_check_job_result(suite *test_suite, pp_test_framework_handle pptf_h, u32 job_array_index);
/* Fills frame buffer `job_array_index` with zero bytes. */
void pp_test_framework_clear_job_result(suite *test_suite, pp_test_framework_handle pptf_h, u32 job_array_index);
void pp_test_framework_context_free(pp_test_framework_handle pptf_h);

#endif
