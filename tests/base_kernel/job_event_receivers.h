// Test receivers of the notification thread's PP and GP hand-offs: they stand where the job layers
// will be, read the render id from a FakeJob and record every call.
#ifndef VORA_TESTS_BASE_KERNEL_JOB_EVENT_RECEIVERS_H
#define VORA_TESTS_BASE_KERNEL_JOB_EVENT_RECEIVERS_H

#include <vector>

#include "base/vora_uku_records.h"

namespace kernel_test {

/* What a notification's user_job_ptr points at in these tests. */
struct FakeJob {
    u32 frame_builder_id;
    u32 flush_id;
};

struct ReceivedEvent {
    bool pp;
    u32 event_id;
    void *user_job_ptr;
    u32 status; /* finished notifications */
};

std::vector<ReceivedEvent> received_events();
void clear_received_events();

} // namespace kernel_test

#endif
