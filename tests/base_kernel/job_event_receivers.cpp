// Test receivers of the notification thread's PP and GP hand-offs.
#include "job_event_receivers.h"

#include <mutex>

#include "base/arch/arch_011_udd/base_arch_job_events.h"

namespace kernel_test {
namespace {
// Records the PP and GP hand-offs so that a test can check them afterwards. The render-id
// functions follow the user_job_ptr of a notification to its FakeJob, and the two event handlers
// append to one shared list, which tests copy or clear. This mutex guards that list, because the
// handlers run on the notification thread while a test reads from its own.
std::mutex mutex;
std::vector<ReceivedEvent> events;

void render_id_of(void *user_job_ptr, vora_base_render_id *render_id)
{
    // A notification without a job leaves render_id as the caller set it.
    if (user_job_ptr == nullptr) return;
    const FakeJob *job = static_cast<const FakeJob *>(user_job_ptr);
    render_id->frame_builder_id = job->frame_builder_id;
    render_id->flush_id = job->flush_id;
}
} // namespace

std::vector<ReceivedEvent> received_events()
{
    std::lock_guard<std::mutex> lk(mutex);
    // The copy is made under the lock, so later hand-offs cannot change what the caller is
    // examining.
    return events;
}

void clear_received_events()
{
    std::lock_guard<std::mutex> lk(mutex);
    events.clear();
}

} // namespace kernel_test

using kernel_test::ReceivedEvent;

extern "C" void _vora_base_arch_pp_get_render_id(u32, void *event_data, vora_base_render_id *render_id)
{
    kernel_test::render_id_of(static_cast<_vora_uk_pp_job_finished_s *>(event_data)->user_job_ptr, render_id);
}

extern "C" void _vora_base_arch_pp_event_handler(u32 event_id, void *event_data)
{
    auto *data = static_cast<_vora_uk_pp_job_finished_s *>(event_data);
    std::lock_guard<std::mutex> lk(kernel_test::mutex);
    kernel_test::events.push_back(ReceivedEvent{true, event_id, data->user_job_ptr, data->status});
}

extern "C" void _vora_base_arch_gp_get_render_id(u32 event_id, void *event_data, vora_base_render_id *render_id)
{
    // The two GP notifications carry different records, so the id picks the cast; for another id
    // render_id stays untouched.
    if (event_id == _VORA_NOTIFICATION_GP_FINISHED)
        kernel_test::render_id_of(static_cast<_vora_uk_gp_job_finished_s *>(event_data)->user_job_ptr, render_id);
    else if (event_id == _VORA_NOTIFICATION_GP_STALLED)
        kernel_test::render_id_of(static_cast<_vora_uk_gp_job_suspended_s *>(event_data)->user_job_ptr, render_id);
}

extern "C" void _vora_base_arch_gp_event_handler(u32 event_id, void *event_data)
{
    auto *data = static_cast<_vora_uk_gp_job_finished_s *>(event_data);
    std::lock_guard<std::mutex> lk(kernel_test::mutex);
    kernel_test::events.push_back(ReceivedEvent{false, event_id, data->user_job_ptr, data->status});
}
