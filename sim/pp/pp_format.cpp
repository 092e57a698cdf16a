// printf-style formatting into a std::string for the PP model.
#include "sim/pp/pp_format.h"

#include <cstdarg>
#include <cstdio>

namespace vora_sim {
namespace pp {

std::string fmt(const char *format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

} // namespace pp
} // namespace vora_sim
