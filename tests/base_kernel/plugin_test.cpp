// The instrumentation plug-in loader: feature masks, counter ids, and loading a real plug-in library.
// The plug-in is tests/base_kernel/plugin/vorainstr_test_plugin.c, built with the tests;
// VORA_TEST_PLUGIN may name another copy. The test opens it first
// by its path; the driver's open by the name "libvorainstr.so" then finds it by that name.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/vora_instrumented.h"
#include "kernel_test_support.h"

namespace {

// Checks counter id conversion, the per-API feature masks, and the life of a plug-in from load to
// unload. The fixture opens the test plug-in first and reads its exported variables through that
// handle, while the driver loads and calls the same library by name, so each side's view can be
// compared. Feature masks and the loaded plug-in outlive a single call, so the cases reset or
// unload them when they finish. The last case runs a broken plug-in in a child process, where a
// crash would show as a wrong exit.
TEST(InstrumentedIds, ConvertBetweenDriverAndPluginNumbering)
{
    // Offsets from 0x40000000 fall into separate ranges: 0x4000003D is offset 61 and gives 4061,
    // while 0x40002731 is offset 10033 and gives 10033 - 10000 + 3000 = 3033. The ids just past a
    // range (1041, 0x4000003E, 0x40002732) must give ~0u.
    const struct {
        u32 native, cinstr;
    } to_cinstr[] = {
        {0x4000004A, 4900}, {0x40000051, 4900}, {0x40002740, 3900}, {3000, 0},           {1000, 1000},
        {1040, 1040},       {2000, 2000},       {2062, 2062},       {0x40002710, 3000},  {0x40002731, 3033},
        {0x40000000, 4000}, {0x40000005, 4005}, {0x4000003D, 4061}, {0x4000003E, ~0u},   {1041, ~0u},
        {0x40002732, ~0u},  {0, ~0u},
    };
    for (const auto &row : to_cinstr) EXPECT_EQ(convert_native_id_to_cinstr_id(row.native), row.cinstr) << row.native;

    // This is not a strict inverse. Both 0x4000004A and 0x40000051 become 4900 above, but 4900
    // goes back only to the first. The range is also wider here: 4999 yields offset 999, although
    // the forward direction already refuses offset 62.
    const struct {
        u32 cinstr, native;
    } to_native[] = {
        {4900, 0x4000004A}, {3900, 0x40002740}, {0, 3000},          {999, 3999},        {1000, 1000},
        {2999, 2999},       {3000, 0x40002710}, {3033, 0x40002731}, {4005, 0x40000005}, {4999, 0x400003E7},
        {5000, ~0u},
    };
    for (const auto &row : to_native) EXPECT_EQ(convert_cinstr_id_to_native_id(row.cinstr), row.native) << row.cinstr;
}

TEST(InstrumentedFeatures, EnableOnlyForSingleApisOrAll)
{
    _vora_instrumented_reset_enabled_features();
    EXPECT_EQ(_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_COMMON, CINSTR_FEATURE_TIMELINE_PROFILING),
              CINSTR_ERROR_UNKNOWN);
    EXPECT_EQ(_vora_instrumented_plugin_feature_enable((cinstr_clientapi_t)7, CINSTR_FEATURE_LOG_API),
              CINSTR_ERROR_UNKNOWN);
    // The two refused calls must not have left a bit in any mask.
    for (u32 api = 0; api < CINSTR_CLIENTAPI_MAX; ++api)
        EXPECT_EQ(_vora_instrumented_get_enabled_features((cinstr_clientapi_t)api), 0u);

    EXPECT_EQ(_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_GLES, CINSTR_FEATURE_LOG_API),
              CINSTR_ERROR_SUCCESS);
    EXPECT_EQ(_vora_instrumented_get_enabled_features(CINSTR_CLIENTAPI_GLES), (u32)CINSTR_FEATURE_LOG_API);
    EXPECT_EQ(_vora_instrumented_get_enabled_features(CINSTR_CLIENTAPI_EGL), 0u);

    EXPECT_EQ(_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING),
              CINSTR_ERROR_SUCCESS);
    // ALL sets the bit in every API's mask, COMMON included, although COMMON cannot be named
    // alone.
    for (u32 api = 0; api < CINSTR_CLIENTAPI_MAX; ++api)
        EXPECT_NE(_vora_instrumented_get_enabled_features((cinstr_clientapi_t)api) & CINSTR_FEATURE_TIMELINE_PROFILING, 0u);
    // Enabling adds to a mask: the log bit set earlier for GLES must survive.
    EXPECT_EQ(_vora_instrumented_get_enabled_features(CINSTR_CLIENTAPI_GLES),
              (u32)(CINSTR_FEATURE_LOG_API | CINSTR_FEATURE_TIMELINE_PROFILING));
    _vora_instrumented_reset_enabled_features();
}

TEST(InstrumentedPlugin, MissingPluginIsIgnored)
{
    // RTLD_NOLOAD only reports a library that is already in the process. A non-null result still
    // takes a reference, hence the dlclose before skipping.
    void *already = dlopen("libvorainstr.so", RTLD_LAZY | RTLD_NOLOAD);
    if (already != nullptr) {
        dlclose(already);
        GTEST_SKIP() << "a plug-in is installed on this machine";
    }
    _vora_instrumented_plugin_load();
    // With no plug-in loaded, sending and unloading must simply return.
    _vora_instrumented_plugin_send_event_frame_complete(CINSTR_EVENT_FRAME_COMPLETE, 1);
    _vora_instrumented_plugin_unload();
    EXPECT_EQ(dlopen("libvorainstr.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

/* Opens the test plug-in. */
class PluginTest : public kernel_test::ModelTest {
protected:
    /* The plug-in built with the tests; VORA_TEST_PLUGIN may name another. */
    static std::string plugin_path()
    {
        const char *given = getenv("VORA_TEST_PLUGIN");
        // An empty variable counts as unset.
        if (given != nullptr && *given != '\0') return std::string(given);
        return std::string(VORA_TEST_PLUGIN_PATH);
    }

    void SetUp() override
    {
        ModelTest::SetUp();
        std::string path = plugin_path();
        // This handle keeps the library mapped after the driver unloads it, so the counters remain
        // readable. RTLD_LOCAL keeps its symbols out of global lookup; they are reached through
        // handle_ alone.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        // These point at the plug-in's own variables: writing init_result_ decides what its init
        // returns, and the counts change as the driver calls it. They are valid only while handle_
        // is open.
        init_result_ = sym<int>("test_plugin_init_result");
        init_calls_ = sym<int>("test_plugin_init_calls");
        term_calls_ = sym<int>("test_plugin_term_calls");
        event_calls_ = sym<int>("test_plugin_event_calls");
        *init_calls_ = *term_calls_ = *event_calls_ = 0;
        _vora_instrumented_reset_enabled_features();
    }
    void TearDown() override
    {
        // The driver lets go of the plug-in first, while handle_ still keeps its code mapped for
        // the term call. After a case's own unload this one does nothing.
        _vora_instrumented_plugin_unload();
        if (open_) _vora_base_arch_close();
        if (handle_ != nullptr) dlclose(handle_);
        _vora_instrumented_reset_enabled_features();
        ModelTest::TearDown();
    }
    // Returns the address of the exported variable, not its value.
    template <class T> T *sym(const char *name) { return static_cast<T *>(dlsym(handle_, name)); }

    void *handle_ = nullptr;
    int *init_result_ = nullptr, *init_calls_ = nullptr, *term_calls_ = nullptr, *event_calls_ = nullptr;
    bool open_ = false;
};

TEST_F(PluginTest, AcceptingPluginStaysUntilUnload)
{
    *init_result_ = 0;
    _vora_instrumented_plugin_load();
    ASSERT_EQ(*init_calls_, 1);
    EXPECT_EQ(*sym<u32>("test_plugin_core_version"), 0x10000u);

    _vora_instrumented_plugin_send_event_render_pass_complete(CINSTR_EVENT_RENDER_PASS_COMPLETE, 3, 9);
    ASSERT_EQ(*event_calls_, 1);
    // Points into the plug-in, so each later send shows up here without another lookup.
    auto *last = sym<cinstr_event_data>("test_plugin_last_event");
    EXPECT_EQ(last->type, CINSTR_EVENT_RENDER_PASS_COMPLETE);
    EXPECT_EQ(last->payload.render_pass_complete.render_pass_number, 3u);
    EXPECT_EQ(last->payload.render_pass_complete.frame_number, 9u);

    _vora_instrumented_plugin_send_event_frame_complete(CINSTR_EVENT_FRAME_COMPLETE, 12);
    EXPECT_EQ(last->type, CINSTR_EVENT_FRAME_COMPLETE);
    EXPECT_EQ(last->payload.frame_complete.frame_number, 12u);

    // One id from each of three ranges, expected as 4005, 3001 and 1000 in the plug-in's
    // numbering.
    const vora_counter_info infos[] = {{0x40000005}, {0x40002711}, {1000}};
    vora_counter counters[] = {{&infos[0]}, {&infos[1]}, {&infos[2]}};
    s64 values[] = {1, 2, 3};
    const struct {
        cinstr_counter_source source;
        cinstr_event_t type;
    } sources[] = {{VORA_CINSTR_COUNTER_SOURCE_PP, CINSTR_EVENT_COUNTERS_HW},
                   {VORA_CINSTR_COUNTER_SOURCE_GP, CINSTR_EVENT_COUNTERS_HW},
                   {VORA_CINSTR_COUNTER_SOURCE_OPENGLES, CINSTR_EVENT_COUNTERS_SW},
                   {VORA_CINSTR_COUNTER_SOURCE_EGL, CINSTR_EVENT_COUNTERS_SW}};
    for (const auto &row : sources) {
        _vora_instrumented_plugin_send_event_counters(row.source, 3, counters, values);
        EXPECT_EQ(last->type, row.type);
        EXPECT_EQ(last->payload.perfcount.source, (u32)row.source);
        EXPECT_EQ(last->payload.perfcount.count, 3u);
        // The plug-in must be handed the caller's own array, so the pointers are compared, not the
        // contents.
        EXPECT_EQ(last->payload.perfcount.values, values);
        // The plug-in copies the ids during the call and clears the pointer in its saved event, so
        // they are read from that copy.
        u32 *ids = sym<u32>("test_plugin_last_counters");
        EXPECT_EQ(ids[0], 4005u);
        EXPECT_EQ(ids[1], 3001u);
        EXPECT_EQ(ids[2], 1000u);
    }

    _vora_instrumented_plugin_unload();
    EXPECT_EQ(*term_calls_, 1);
    int events = *event_calls_;
    _vora_instrumented_plugin_send_event_frame_complete(CINSTR_EVENT_FRAME_COMPLETE, 13);
    EXPECT_EQ(*event_calls_, events) << "nothing is forwarded after unload";
    // A second unload must not call term again.
    _vora_instrumented_plugin_unload();
    EXPECT_EQ(*term_calls_, 1);
}

TEST_F(PluginTest, RefusingPluginIsUnloadedAtOnce)
{
    *init_result_ = 1;
    // The plug-in stores its event and term handlers before it returns 1, so the driver has to
    // disregard both after the refusal.
    _vora_instrumented_plugin_load();
    EXPECT_EQ(*init_calls_, 1);
    _vora_instrumented_plugin_send_event_frame_complete(CINSTR_EVENT_FRAME_COMPLETE, 1);
    EXPECT_EQ(*event_calls_, 0);
    _vora_instrumented_plugin_unload();
    EXPECT_EQ(*term_calls_, 0) << "term of a refusing plug-in is never called";

    /* A later load tries again. */
    *init_result_ = 0;
    _vora_instrumented_plugin_load();
    // A count of 2 shows that the refusal was not remembered.
    EXPECT_EQ(*init_calls_, 2);
}

TEST_F(PluginTest, CoreTableServesThePlugin)
{
    ASSERT_EQ(_vora_base_arch_open(), VORA_ERR_NO_ERROR);
    // Set at once, so that TearDown closes the connection even if a later assertion ends the case.
    open_ = true;
    ASSERT_TRUE(kernel_test::notification_thread_waits());
    *init_result_ = 0;
    _vora_instrumented_plugin_load();
    // sym gives the address of the plug-in's pointer; the extra dereference yields the table it
    // received at init.
    const cinstr_core_instance *core = *sym<const cinstr_core_instance *>("test_plugin_core");
    ASSERT_NE(core, nullptr);

    EXPECT_EQ(core->features_available, (u32)CINSTR_FEATURE_TIMELINE_PROFILING);
    cinstr_driver_info info = core->cinstr_core_get_driver_info();
    EXPECT_EQ(info.sw_version, 0u);
    EXPECT_EQ(info.hw_model, 4u);
    EXPECT_EQ(info.hw_version, 0u);

    EXPECT_EQ(core->feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING), CINSTR_ERROR_SUCCESS);
    EXPECT_EQ(core->feature_disable(CINSTR_CLIENTAPI_COMMON, CINSTR_FEATURE_TIMELINE_PROFILING), CINSTR_ERROR_UNKNOWN);
    // Unlike enabling, disabling does not accept ALL; it works on one API at a time.
    EXPECT_EQ(core->feature_disable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING), CINSTR_ERROR_UNKNOWN);
    EXPECT_EQ(core->feature_disable(CINSTR_CLIENTAPI_EGL, CINSTR_FEATURE_TIMELINE_PROFILING), CINSTR_ERROR_SUCCESS);
    EXPECT_EQ(_vora_instrumented_get_enabled_features(CINSTR_CLIENTAPI_EGL), 0u);
    EXPECT_NE(_vora_instrumented_get_enabled_features(CINSTR_CLIENTAPI_COMMON), 0u);

    // There is room for three entries and two are added, so stop reports 2 and a request for four
    // also returns 2.
    EXPECT_EQ(core->profiling_start(3), 3u);
    for (u32 i = 0; i < 2; ++i) _vora_base_profiling_add_event(0x500 + i, i, 0, 0, 0, 0);
    EXPECT_EQ(core->profiling_stop(), 2u);
    cinstr_profiling_entry_t entries[4];
    memset(entries, 0, sizeof(entries));
    EXPECT_EQ(core->profiling_get_events(entries, 4), 2u) << "stops at the first failed fetch";
    EXPECT_EQ(entries[1].event_id, 0x501u);
    // Fetching does not consume events: the first is still there after the fetch above.
    EXPECT_EQ(core->profiling_get_events(entries, 1), 1u);
    EXPECT_EQ(core->profiling_clear(), CINSTR_ERROR_SUCCESS);
    EXPECT_EQ(core->profiling_get_events(entries, 4), 0u);

    u32 ids[2] = {0, 0};
    // The counter calls are present but report no counters and fail; the two entries below are
    // null, so a plug-in cannot call them.
    EXPECT_EQ(core->get_number_of_counters(), 0u);
    EXPECT_EQ(core->get_counters(ids, 2), CINSTR_ERROR_UNKNOWN);
    EXPECT_EQ(core->counter_enable(4005), CINSTR_ERROR_UNKNOWN);
    EXPECT_EQ(core->counter_disable(4005), CINSTR_ERROR_UNKNOWN);
    EXPECT_EQ(core->cinstr_core_feature_configure_hw_counters, nullptr);
    EXPECT_EQ(core->configure_job_dump, nullptr);
}

/* A plug-in that names a function this driver lacks is refused when it is opened; it must not end
 * the process when its init entry runs. Found through the library path as the driver's open by name
 * would find an installed one. */
TEST(InstrumentedPluginDeathTest, PluginWithAnUnresolvedReferenceIsNotLoaded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *old = getenv("LD_LIBRARY_PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old != nullptr ? old : "";
    // The loader reads this variable at process start. It takes effect because the threadsafe
    // style runs the child as a fresh execution of the test binary, which inherits it.
    setenv("LD_LIBRARY_PATH", VORA_TEST_UNRESOLVED_PLUGIN_DIR, 1);
    // Exit code 0 is reached only if load, send and unload all return; a call to the unresolved
    // function would end the child earlier.
    EXPECT_EXIT(
        {
            _vora_instrumented_plugin_load();
            _vora_instrumented_plugin_send_event_frame_complete(CINSTR_EVENT_FRAME_COMPLETE, 1);
            _vora_instrumented_plugin_unload();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A variable that was unset must be removed again, not left empty.
    if (old != nullptr) {
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
}

} // namespace
