// Dependency-system connects of one consumer: repeated reads, and reads made during its release.
#include <gtest/gtest.h>

#include <vector>

#include "base/common/base_common_context.h"
#include "base/common/dependency_system/base_common_ds.h"
#include "base/vora_dependency_system.h"

namespace {

void ignore_activation(vora_base_ctx_handle, void *, vora_ds_error) {}

/* A consumer's later reads of a resource it already reads add no connection,
 * whether the resource is new in its list or far back in it. */
TEST(JobFaults, RepeatedReadConnectsKeepOneConnectionPerResource)
{
    vora_base_context ctx{};
    ctx.magic = VORA_BASE_CONTEXT_MAGIC;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_common_dependency_system_open(&ctx));
    std::vector<vora_ds_resource_handle> resources;
    for (int i = 0; i < 5; ++i) resources.push_back(vora_ds_resource_allocate(&ctx, nullptr, nullptr));
    vora_ds_consumer_handle consumer = vora_ds_consumer_allocate(&ctx, nullptr, ignore_activation, nullptr);
    for (int pass = 0; pass < 4; ++pass) {
        for (vora_ds_resource_handle r : resources) EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(consumer, r, VORA_DS_READ));
    }
    for (vora_ds_resource_handle r : resources) EXPECT_EQ(1, r->ref_count_connections_out);
    vora_ds_consumer_free(consumer);
    for (vora_ds_resource_handle r : resources) vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    vora_common_dependency_system_close(&ctx);
}

/* The faster check also looks at the resource's queue, which during a release
 * still holds connections the consumer is giving back: a read connect of that
 * consumer from an activation the release causes must still connect. */
vora_ds_consumer_handle g_released;
vora_ds_resource_handle g_other;
vora_ds_resource_handle g_given_back;
void reconnect_released(vora_base_ctx_handle, void *, vora_ds_error)
{
    EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(g_released, g_other, VORA_DS_READ));
    EXPECT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(g_released, g_given_back, VORA_DS_READ));
}

TEST(JobFaults, ReadConnectMadeDuringItsReleaseConnectsTheConsumer)
{
    vora_base_context ctx{};
    ctx.magic = VORA_BASE_CONTEXT_MAGIC;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_common_dependency_system_open(&ctx));
    vora_ds_resource_handle first = vora_ds_resource_allocate(&ctx, nullptr, nullptr);
    g_other = vora_ds_resource_allocate(&ctx, nullptr, nullptr);
    g_given_back = vora_ds_resource_allocate(&ctx, nullptr, nullptr);
    g_released = vora_ds_consumer_allocate(&ctx, nullptr, ignore_activation, nullptr);
    vora_ds_consumer_handle writer = vora_ds_consumer_allocate(&ctx, nullptr, reconnect_released, nullptr);

    /* Released newest first: first goes back (activating the writer) while
     * g_given_back's old read is still queued. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(g_released, g_given_back, VORA_DS_READ));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(g_released, first, VORA_DS_READ));
    vora_ds_consumer_flush(g_released);
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(writer, first, VORA_DS_WRITE));
    vora_ds_consumer_flush(writer);
    vora_ds_consumer_release_all_connections(g_released);

    EXPECT_EQ(1, g_given_back->ref_count_connections_out);
    vora_ds_consumer_free(g_released);
    vora_ds_consumer_free(writer);
    for (vora_ds_resource_handle r : {first, g_other, g_given_back}) {
        vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    }
    vora_common_dependency_system_close(&ctx);
}

} // namespace
