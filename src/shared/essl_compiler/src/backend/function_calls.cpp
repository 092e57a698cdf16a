// Calls between user functions that remain after inlining.
#include "backend/function_calls.h"

#include "frontend/frontend.h"

namespace essl {

bool _essl_has_user_function_calls(const translation_unit *tu)
{
    for (const symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        const symbol *f = l->sym;
        if (f == nullptr || f == tu->entry_point || f->opt.pilot.is_proactive_func) continue;
        if (f->calls_to != nullptr || f->call_count > 0) return true;
    }
    return false;
}

}  // namespace essl
