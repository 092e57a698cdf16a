// printf-style formatting into a std::string for the PP model's texts (disassembly, errors, traces).
#ifndef VORA_SIM_PP_FORMAT_H
#define VORA_SIM_PP_FORMAT_H

#include <string>

namespace vora_sim {
namespace pp {

/* The formatted text, cut at 255 characters. */
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace pp
} // namespace vora_sim

#endif
