// Connect-and-activate against a busy resource that its owner shuts down
// while the call waits for the resource to become free.
#include <atomic>
#include <chrono>
#include <thread>

#include "ds_fixture.h"

namespace {

using DsConnectWaitTest = DsTest;

/* The waiting thread drops the mutex between its polls. A resource whose
 * owner shuts it down meanwhile and whose last user then lets go is freed
 * once, with its callback, and the wait ends in a refusal instead of reading
 * or linking into the freed record. */
TEST_F(DsConnectWaitTest, ResourceShutDownDuringConnectAndActivateWaitIsRefusedAndFreedOnce)
{
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(C("A"), R("R"), VORA_DS_WRITE));
    /* Only the resource logs: its callback is the one that may run on the waiting thread. */
    vora_common_ds_consumer_set_callback_release(C("A"), NULL);
    vora_ds_consumer_handle b = C("B");
    vora_ds_resource_handle r = R("R");

    vora_err_code result = VORA_ERR_NO_ERROR;
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        result = vora_ds_connect_and_activate_without_callback(b, r, VORA_DS_READ);
    });
    /* The wait lasts about a second; the owner acts 200 ms after the waiter
     * has started, well inside it. */
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    vora_ds_consumer_release_all_connections(C("A"));
    waiter.join();

    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, result);
    EXPECT_EQ("R~", take_log());
    EXPECT_EQ(VORA_DS_CONSUMER_STATE_UNUSED, b->state);
    EXPECT_TRUE(_vora_embedded_list_is_empty(&b->connections_linked_list_header));
}

} // namespace
