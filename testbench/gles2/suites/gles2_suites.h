// Factories of the GLES2 API test suites.
#ifndef GLES2_SUITES_H
#define GLES2_SUITES_H

#include "suite.h"

// Declares one factory per suite, all of the same signature, so a runner can treat them alike:
// each takes the pool for the suite's memory and the result set its tests report to.
suite *create_suite_glDepthFunc(mempool *pool, result_set *results);
suite *create_suite_glDrawElements(mempool *pool, result_set *results);
suite *create_suite_glLineWidth(mempool *pool, result_set *results);
suite *create_suite_glClear(mempool *pool, result_set *results);
suite *create_suite_glBlendFunc(mempool *pool, result_set *results);
suite *create_suite_glBufferData(mempool *pool, result_set *results);
suite *create_suite_glLinkProgram(mempool *pool, result_set *results);
suite *create_suite_glStencilOp(mempool *pool, result_set *results);
suite *create_suite_glEnableVertexAttribArray_glDisableVertexAttribArray(mempool *pool, result_set *results);
// This suite tests the order and sizes of cube-map uploads, the next one the orientation of faces;
// both return NULL if create_suite does.
suite *create_suite_glTexImage2D3(mempool *pool, result_set *results);
suite *create_suite_glTexImage2D4(mempool *pool, result_set *results);
suite *create_suite_EGLimage_share_textures(mempool *pool, result_set *results);

#endif
