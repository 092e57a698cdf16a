// Built with EGL's include folders: the base driver's internal context header is not among them.
#include "base/common/base_common_context.h"
