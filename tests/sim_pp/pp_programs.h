// The hand-written PP programs of the system: the test kit's three shaders and the readback's.
#ifndef VORA_TESTS_SIM_PP_PROGRAMS_H
#define VORA_TESTS_SIM_PP_PROGRAMS_H

#include <vector>

#include "base/vora_types.h"

namespace pp_programs {

inline const std::vector<u32> kDummy = {0x00020425, 0x0000000C, 0x01E007CF, 0xB0000000, 0x000005F5};
inline const std::vector<u32> kSimpleBlue = {0x00020425, 0x0000050C, 0x000007CF, 0x000001E0, 0x00000400};
inline const std::vector<u32> kHeavy = {
    0x023A3006, 0x2000000C, 0x600307CF, 0x000003E4, 0x00000000, 0x00000000, 0x021A3807, 0xBE470030,
    0x8800039C, 0x202421F3, 0x00000001, 0x00000000, 0x00000000, 0x02501003, 0x00000E72, 0x000007CE,
    0x023B3C0A, 0x03FF0002, 0x00418801, 0x211C80D0, 0x40EB9E47, 0x070008E6, 0xA000001C, 0x03FFFFFF,
    0x00000A48, 0x17800780, 0x022B2007, 0x00463106, 0x0000E030, 0xFFFFEC00, 0x0052403F, 0x0000003C,
    0x00000000, 0x00021025, 0x0B90850C, 0x03C0000F, 0x00000000, 0x00000000};
inline const std::vector<u32> kTexturing = {0x000005E6, 0xF1003C20, 0x00000000, 0x39001000, 0x00000E4E, 0x000007CF};
inline const std::vector<u32> kTexturingAlphaOne = {0x000231E9, 0xFF003C20, 0x00000000, 0x39001000, 0x00000A4E,
                                                    0x300317C7, 0x000003E4, 0x000001E0, 0x00000000};
/* The depth readback shader has the same words as the texturing shader. */
inline const std::vector<u32> kZ16 = kTexturing;

} // namespace pp_programs

#endif
