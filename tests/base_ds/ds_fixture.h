// Shared fixture of the dependency-system tests: a bare base context with the
// system opened on it, and named consumers and resources whose callbacks
// write a log ("A+" activated, "A+!" activated with the error flag, "A-"/"A-!"
// released, "R~" resource callback).
#ifndef VORA_TESTS_BASE_DS_FIXTURE_H
#define VORA_TESTS_BASE_DS_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/common/base_common_context.h"
#include "base/common/dependency_system/base_common_ds.h"
#include "base/vora_dependency_system.h"

// Callbacks receive an Actor as owner and reach the fixture through its test pointer, which lets
// plain static functions write to the log of the running test.
class DsTest : public ::testing::Test {
public:
    struct Actor {
        DsTest *test = nullptr;
        std::string name;
        vora_ds_consumer_handle consumer = nullptr;
        vora_ds_resource_handle resource = nullptr;
        // For a resource the release callback sets this; for a consumer, the code that frees it
        // does. TearDown uses it to free nothing twice.
        bool freed = false;
        vora_ds_resource_handle cow = nullptr; /* replace-resource answer */
        bool release_on_activate = false;
    };

protected:
    void SetUp() override
    {
        ctx_.magic = VORA_BASE_CONTEXT_MAGIC;
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_common_dependency_system_open(&ctx_));
        ASSERT_NE(nullptr, ctx_.dependency_system_context);
    }

    // Consumers go first, because their connections keep resources alive. A resource without
    // connections is then freed at its shut-down, and its callback marks the Actor as freed.
    void TearDown() override
    {
        vora_ds_test::fail_allocation(0);
        for (auto &kv : actors_) {
            Actor &a = kv.second;
            if (a.consumer && !a.freed) {
                // Freeing a waiting consumer first activates it with the error flag; the callback
                // must not start another release in the middle of that.
                a.release_on_activate = false;
                vora_ds_consumer_free(a.consumer);
                a.freed = true;
            }
        }
        for (auto &kv : actors_) {
            Actor &a = kv.second;
            if (a.resource && !a.freed) vora_ds_resource_release_connections(a.resource, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
        }
        for (auto &kv : actors_) {
            // The first loop has marked every consumer, so this check is about resources whose
            // callback did not come.
            EXPECT_TRUE(kv.second.freed) << kv.first << " still alive";
        }
        // The map is static and outlives the fixture. An entry left behind would lead a later
        // consumer at the same address to a destroyed Actor.
        owners().clear();
        vora_common_dependency_system_close(&ctx_);
        EXPECT_EQ(nullptr, ctx_.dependency_system_context);
    }

    /* Owners are Actors, except for temporary consumers (owner = the consumer). */
    static std::map<void *, Actor *> &owners()
    {
        static std::map<void *, Actor *> m;
        return m;
    }
    static Actor *from_owner(void *owner)
    {
        // The lookup must precede the cast: a temporary consumer's owner is the consumer handle,
        // and reading that as an Actor would be invalid.
        auto it = owners().find(owner);
        return it == owners().end() ? static_cast<Actor *>(owner) : it->second;
    }

    /* Makes a consumer temporary: its owner becomes the consumer itself. */
    void make_temporary(Actor &a)
    {
        // Registered before the owner changes, so a callback can always be traced back to its
        // Actor.
        owners()[a.consumer] = &a;
        vora_common_ds_consumer_set_callback_parameter(a.consumer, a.consumer);
    }

    static void on_activate(vora_base_ctx_handle ctx, void *owner, vora_ds_error error)
    {
        Actor *a = from_owner(owner);
        EXPECT_EQ(&a->test->ctx_, ctx);
        // Logged before the optional release, so the activation stands ahead of everything that
        // release causes.
        a->test->log_.push_back(a->name + "+" + (error == VORA_DS_ERROR ? "!" : ""));
        if (a->release_on_activate) vora_ds_consumer_release_all_connections(a->consumer);
    }

    static vora_ds_release on_release(vora_base_ctx_handle ctx, void *owner, vora_ds_error error)
    {
        Actor *a = from_owner(owner);
        EXPECT_EQ(&a->test->ctx_, ctx);
        a->test->log_.push_back(a->name + "-" + (error == VORA_DS_ERROR ? "!" : ""));
        return VORA_DS_RELEASE;
    }

    // Casts both owners without the lookup, so the consumer here must not be a temporary one.
    static vora_ds_resource_handle on_replace(void *resource_owner, void *consumer_owner)
    {
        Actor *r = static_cast<Actor *>(resource_owner);
        Actor *c = static_cast<Actor *>(consumer_owner);
        c->test->log_.push_back(c->name + ">" + r->name);
        return c->cow;
    }

    static void on_resource_release(vora_base_ctx_handle ctx, void *owner)
    {
        Actor *a = static_cast<Actor *>(owner);
        EXPECT_EQ(&a->test->ctx_, ctx);
        a->test->log_.push_back(a->name + "~");
        a->freed = true;
    }

    /* Consumers are named by letters A..Q, resources by R..Z. */
    static bool is_resource_name(const std::string &n) { return n[0] >= 'R' && n[0] <= 'Z'; }

    // Creates the object at the first use of its name. The entry stays after the object is freed,
    // so a name can't stand for a second object within one test.
    Actor &actor(const std::string &name)
    {
        Actor &a = actors_[name];
        if (a.test) return a;
        a.test = this;
        a.name = name;
        if (is_resource_name(name)) {
            a.resource = vora_ds_resource_allocate(&ctx_, &a, on_resource_release);
            // The ASSERT macros return without a value and can't be used in a function that
            // returns a reference.
            EXPECT_NE(nullptr, a.resource);
        } else {
            a.consumer = vora_ds_consumer_allocate(&ctx_, &a, on_activate, on_release);
            EXPECT_NE(nullptr, a.consumer);
        }
        return a;
    }

    vora_ds_consumer_handle C(const std::string &name) { return actor(name).consumer; }
    vora_ds_resource_handle R(const std::string &name) { return actor(name).resource; }

    /* The log entries written since the last call, space-separated. */
    std::string take_log()
    {
        std::string s;
        for (const auto &e : log_) s += (s.empty() ? "" : " ") + e;
        log_.clear();
        return s;
    }

    vora_base_context ctx_{};
    // Must be a container that never moves its elements, since the address of each Actor is handed
    // out as owner.
    std::map<std::string, Actor> actors_;
    // Has no lock, so callbacks on two threads must not log at the same time.
    std::vector<std::string> log_;
};

#endif
