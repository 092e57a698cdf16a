// Names of the special symbols that the compiler writes into the compiled-shader container and
// that the loader looks up: one spelling for both.
#ifndef ESSL_SYMBOL_NAMES_H
#define ESSL_SYMBOL_NAMES_H

/* The uniform array of colour-conversion coefficients of the external samplers. */
#define ESSL_YUV_COEFFICIENTS_NAME "gl_vora_YUVCoefficients"
/* The hidden symbol that marks where the external samplers' negative slots begin. */
#define ESSL_NEGATIVE_YUV_SAMPLER_START_NAME "?dummy_NegativeYUVSamplerStart"

#endif
