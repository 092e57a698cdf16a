// Register conventions of the fixed-function vertex pieces: where the graphics
// library puts the fixed-function state in the constant registers, and the
// work registers through which a piece hands values to the pieces after it.
//
// Constant registers hold four floats each; a matrix takes one register per
// column. Registers 0-26 hold the piece library's initial values, 35-36 the
// viewport transform and 38 the point-size parameters (the template's
// uniforms). The state below is uploaded by the graphics library.
//
// Attributes sit in input registers 0-13 in the template's order and the
// varyings in the output registers the template gives them (gl_Position 2,
// var_PrimaryColor 3, var_TexCoord<n> 4 + n, register 12 holds gl_PointSize,
// var_ClipPlaneSignedDist and var_FogDist in x, y and z).
#ifndef ESSL_SHADER_PIECES_LAYOUT_H
#define ESSL_SHADER_PIECES_LAYOUT_H

namespace essl {

enum shader_pieces_constant_register : unsigned {
    PIECES_REG_VIEWPORT = 35,            // gl_vora_ViewportTransform: scale, then offset
    PIECES_REG_POINT_SIZE_PARAMETERS = 38, // gl_vora_PointSizeParameters: minimum, maximum, scale
    PIECES_REG_MVP = 40,                 // model-view-projection matrix, 4 columns
    PIECES_REG_MODELVIEW = 44,           // model-view matrix, 4 columns
    PIECES_REG_EYE_Z = 48,               // third row of the model-view matrix
    PIECES_REG_NORMAL_MATRIX = 49,       // inverse transpose of the model-view's upper 3x3, 3 columns, w 0.0
    PIECES_REG_CLIP_PLANE = 52,          // clip plane 0 in object space (eye-space plane x model-view)
    PIECES_REG_POINT_ATTENUATION = 53,   // constant, linear, quadratic point-size attenuation
    PIECES_REG_SCENE_COLOR = 54,         // emission; w: material diffuse alpha
    PIECES_REG_LIGHT_COUNT = 55,         // x: number of lights, for the pieces of several lights
    PIECES_REG_PROJECTION = 56,          // projection matrix, 4 columns
    PIECES_REG_LIGHT0 = 60,              // per light, PIECES_LIGHT_STRIDE registers (lights 0 to 7 in order):
    PIECES_LIGHT_POSITION = 0,           //   eye-space position, w 1; w 0: the normalized direction
                                         //   towards a directional light
    PIECES_LIGHT_AMBIENT = 1,            //   light ambient x material ambient
    PIECES_LIGHT_DIFFUSE = 2,            //   light diffuse x material diffuse
    PIECES_LIGHT_SPECULAR = 3,           //   light specular x material specular; w: shininess
    PIECES_LIGHT_HALF = 4,               //   half vector of a directional light and (0, 0, 1), normalized
    PIECES_LIGHT_ATTENUATION = 5,        //   constant, linear, quadratic attenuation (1, 0, 0 for none
                                         //   and for a directional light); w: spot exponent
    PIECES_LIGHT_SPOT = 6,               //   normalized eye-space spot direction; w: cosine of the
                                         //   cutoff (0 to 1 for cutoffs of 90 to 0), -1.0 for no cone
                                         //   (cutoff 180, and a directional light)
    PIECES_LIGHT_RESERVED = 7,
    PIECES_LIGHT_STRIDE = 8,
    PIECES_REG_TEXTURE_MATRIX0 = 124,    // per texture unit, 4 columns
    PIECES_REG_PALETTE = 156,            // skinning: per matrix, the first three rows of its model-view matrix
    PIECES_PALETTE_SIZE = 32,
    PIECES_REG_EYE_XY = 252,             // first and second rows of the model-view matrix
    PIECES_REG_SCENE_AMBIENT = 254,      // material ambient x scene ambient; w: 1.0 with colour material,
                                         // 0.0 without
    PIECES_REG_FOG = 255,                // x, y: scale and offset that make the fog distance c (-eye z, or
                                         // |eye z|) the fragment side's fog input c x + y: LINEAR
                                         // -1 / (end - start), end / (end - start); EXP density x log2(e), 0;
                                         // EXP2 density x sqrt(log2(e)), 0
    PIECES_REG_END = 256
};

// Colour material (ambient and diffuse): with it on, the material ambient and
// diffuse colours count as (1, 1, 1, 1) in the products above, and the lighting
// pieces multiply the sum of the ambient and diffuse terms (scene ambient
// included) by the vertex colour and take the vertex alpha for the lit alpha.
// The lit colour and the unlit vertex colour are clamped to [0, 1].

// Work registers that carry values from one piece to the later ones; no piece
// uses them for anything else.
enum shader_pieces_work_register : unsigned {
    PIECES_WORK_EYE_Z = 15,          // x, y, z: eye-space z, x and y, from the transform pieces with an
                                     // eye-space position
    PIECES_WORK_EYE_NORMAL = 14,     // xyz: eye-space normal, from the transform pieces with a normal
    PIECES_WORK_TEXCOORD = 13,       // xyzw: the texture coordinate of the unit being made, from a read or
                                     // texgen piece to the coordinate transform and the unit's write piece
    PIECES_WORK_FIRST_RESERVED = 13
};

// Texture coordinates through a texture matrix: the unit's read piece (one
// word) moves its coordinate attribute into PIECES_WORK_TEXCOORD and sets
// address register PIECES_ADDRESS_TEXTURE to 4 x unit; the single transform
// piece loads the matrix columns from PIECES_REG_TEXTURE_MATRIX0 + k through
// that address register, so it reads the unit's matrix, and leaves the result
// in PIECES_WORK_TEXCOORD; the unit's write piece (one word) stores it to the
// unit's coordinate varying. A work register is read three words after its
// store at the earliest and an address register four words after its write:
// the transform piece starts with PIECES_TEXCOORD_LEAD empty words and ends
// with at least PIECES_TEXCOORD_TAIL.
enum shader_pieces_texcoord_convention : unsigned {
    PIECES_ADDRESS_TEXTURE = 0,
    PIECES_TEXCOORD_LEAD = 3,
    PIECES_TEXCOORD_TAIL = 2
};

}  // namespace essl

#endif
