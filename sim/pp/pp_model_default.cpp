// In the driver library the model's device renders PP jobs from the start. Nothing refers to this
// file, so programs that link the model's static library pick their executor themselves.
#include "sim/pp/pp_job.h"

namespace {

struct InstallPpModel {
    InstallPpModel() { vora_sim::pp::install_pp_model(); }
};

InstallPpModel install_pp_model_at_load;

} // namespace
