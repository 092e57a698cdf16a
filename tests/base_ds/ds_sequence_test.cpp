// Seeded random operation sequences over the dependency system (connects, some writes answered by
// a copy, flushes and flush-and-wait, activation references, release counts and modes, errors,
// frees, shut-downs, aborts, the display step's immediate marks, and consumers released by their
// own activation), checked after every step against what any order of operations must keep: each consumer's activate and release callbacks alternate
// (activated once per flush, released at most once per activation), a resource's callback runs
// once and only after it was shut down, the head of every queue and the readers right behind it
// are let through, a flushed consumer with nothing left to wait for is activated, writers work
// alone (a consumer upgrading its own read excepted), and the counts match the queues. At the end
// everything is flushed and released: every activation gets its release, every resource its
// callback, and every connection goes back to the pool.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "ds_fixture.h"
#include "tests/support/vora_test_support.h"

namespace {

struct Tracked {
    int activations = 0;
    int releases = 0;
    int extra = 0; /* activation references the test holds */
    int last_state = VORA_DS_CONSUMER_STATE_UNUSED;
    bool freed = false;
};

class DsSequence : public DsTest, public ::testing::WithParamInterface<u32> {
protected:
    std::mt19937 rng_;
    std::vector<std::string> consumers_; /* not yet freed by the test */
    std::vector<std::string> resources_; /* not yet shut down */
    std::set<std::string> shut_;         /* shut down, callback pending */
    std::vector<std::string> copies_;    /* replace-resource answers, shut down at the end */
    std::map<std::string, Tracked> track_;
    std::map<std::string, int> resource_callbacks_;
    int next_name_ = 0;
    std::string builder_; /* the consumer connecting now */

    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }

    std::string new_consumer()
    {
        std::string n = "C" + std::to_string(next_name_++);
        Actor &a = actor(n);
        const u32 kind = pick(0, 19);
        if (kind < 2) {
            a.cow = nullptr; /* replace answers "no memory": the write fails */
            vora_ds_consumer_set_callback_replace_resource(a.consumer, on_replace);
        } else if (kind < 4) {
            /* Writes meeting an unflushed reader go to a copy, kept until the end. */
            const std::string copy = "R" + std::to_string(next_name_++);
            a.cow = R(copy);
            copies_.push_back(copy);
            vora_ds_consumer_set_callback_replace_resource(a.consumer, on_replace);
        } else if (kind < 6) {
            a.release_on_activate = true; /* work that is done inside its activation */
        }
        consumers_.push_back(n);
        return n;
    }
    std::string new_resource()
    {
        std::string n = "R" + std::to_string(next_name_++);
        actor(n);
        resources_.push_back(n);
        return n;
    }

    /* Reads the callback log of the step into the tracking records and checks its order. */
    void absorb_log()
    {
        for (const std::string &e : log_) {
            if (e.find('>') != std::string::npos) continue; /* replace-resource request */
            const char kind = e.back() == '!' ? e[e.size() - 2] : e.back();
            const std::string who = e.substr(0, e.find_first_of("+-~>"));
            if (kind == '~') {
                EXPECT_TRUE(shut_.count(who)) << who << " callback before it was shut down";
                EXPECT_EQ(0, resource_callbacks_[who]++) << who << " callback ran twice";
                shut_.erase(who);
                continue;
            }
            Tracked &t = track_[who];
            if (kind == '+') {
                EXPECT_EQ(t.activations, t.releases) << who << " activated again before its release";
                ++t.activations;
            } else {
                ++t.releases;
                EXPECT_EQ(t.activations, t.releases) << who << " released without an activation";
            }
        }
        log_.clear();
    }

    static std::vector<vora_ds_connection *> queue(vora_ds_resource *r)
    {
        std::vector<vora_ds_connection *> q;
        for (vora_embedded_list_link *l = r->connections_out.next; l != &r->connections_out; l = l->next) {
            q.push_back(reinterpret_cast<vora_ds_connection *>(reinterpret_cast<u8 *>(l) -
                                                              offsetof(vora_ds_connection, element_on_resource_list)));
        }
        return q;
    }
    static std::vector<vora_ds_connection *> connections(vora_ds_consumer *c)
    {
        std::vector<vora_ds_connection *> q;
        for (vora_embedded_list_link *l = c->connections_linked_list_header.next; l != &c->connections_linked_list_header;
             l = l->next) {
            q.push_back(reinterpret_cast<vora_ds_connection *>(reinterpret_cast<u8 *>(l) -
                                                              offsetof(vora_ds_connection, element_on_consumer_list)));
        }
        return q;
    }

    std::string name_of(vora_ds_consumer *c)
    {
        for (auto &kv : actors_)
            if (kv.second.consumer == c) return kv.first;
        return "?";
    }
    /* The queue as "name:r/w:trigged/blocked:state" entries, oldest first. */
    std::string describe(const std::vector<vora_ds_connection *> &q)
    {
        std::string out;
        for (auto *k : q) {
            out += name_of(k->connection_consumer) + (k->rights == VORA_DS_WRITE ? ":w:" : ":r:") + (k->is_trigged ? "T:" : "B:") +
                   "UPWA"[k->connection_consumer->state] + (k->connection_consumer->error_value ? "!" : "") + " ";
        }
        return out;
    }

    void check_resource(const std::string &name)
    {
        vora_ds_resource *r = actors_[name].resource;
        const auto q = queue(r);
        ASSERT_EQ((s32)q.size(), r->ref_count_connections_out) << name << " count differs from its queue";
        if (q.empty()) return;
        /* The head works, and so do the readers up to the first writer. */
        for (size_t i = 0; i < q.size(); ++i) {
            if (i > 0 && q[i]->rights == VORA_DS_WRITE) break;
            EXPECT_TRUE(q[i]->is_trigged) << name << " connection " << i << " of the queue's head run is not let through";
            if (q[i]->rights == VORA_DS_WRITE) break;
        }
        /* A working writer works alone, unless it upgraded its own read. Consumers forced out
         * with the error flag do not wait for their connections and are left out. */
        auto works = [](const vora_ds_connection *k) {
            return k->is_trigged && k->connection_consumer->state == VORA_DS_CONSUMER_STATE_ACTIVATED &&
                   k->connection_consumer->error_value == VORA_DS_OK;
        };
        std::set<vora_ds_consumer *> working;
        for (auto *c : q)
            if (works(c)) working.insert(c->connection_consumer);
        for (auto *c : q) {
            if (!works(c) || c->rights != VORA_DS_WRITE) continue;
            bool own_read = false;
            for (auto *o : q) own_read |= o->connection_consumer == c->connection_consumer && o->rights == VORA_DS_READ;
            if (!own_read) {
                EXPECT_EQ(1u, working.size()) << name << " writer works beside others: " << describe(q);
            }
        }
    }

    void check_consumer(const std::string &name)
    {
        vora_ds_consumer *c = actors_[name].consumer;
        Tracked &t = track_[name];
        s32 untriggered = 0;
        for (auto *k : connections(c)) untriggered += k->is_trigged ? 0 : 1;
        switch (c->state) {
        case VORA_DS_CONSUMER_STATE_UNUSED:
            EXPECT_EQ(0, untriggered);
            EXPECT_TRUE(connections(c).empty()) << name << " unused with connections";
            EXPECT_EQ(1 + t.extra, c->ref_count_untrigged_connections) << name;
            break;
        case VORA_DS_CONSUMER_STATE_PREPARING:
            EXPECT_EQ(1 + t.extra + untriggered, c->ref_count_untrigged_connections) << name;
            break;
        case VORA_DS_CONSUMER_STATE_WAITING:
            EXPECT_EQ(t.extra + untriggered, c->ref_count_untrigged_connections) << name;
            EXPECT_GT(c->ref_count_untrigged_connections, 0) << name << " waits with nothing to wait for";
            break;
        case VORA_DS_CONSUMER_STATE_ACTIVATED:
            EXPECT_EQ(t.activations, t.releases + 1) << name << " activated without its callback";
            break;
        default: ADD_FAILURE() << name << " in state " << c->state;
        }
    }

    void check_all()
    {
        absorb_log();
        for (const auto &n : resources_) check_resource(n);
        for (const auto &n : copies_) check_resource(n);
        for (const auto &n : shut_) check_resource(n);
        for (const auto &n : consumers_) check_consumer(n);
    }

    /* Activation references are gone once the consumer is activated (a forced activation leaves
     * them counted, but its release resets the count) or released. */
    void settle_extra(const std::string &n)
    {
        vora_ds_consumer *c = actors_[n].consumer;
        Tracked &t = track_[n];
        if (c->state != t.last_state &&
            (c->state == VORA_DS_CONSUMER_STATE_UNUSED || c->state == VORA_DS_CONSUMER_STATE_ACTIVATED)) {
            t.extra = 0;
        }
        t.last_state = c->state;
    }

    std::string any(const std::vector<std::string> &v) { return v[pick(0, (u32)v.size() - 1)]; }

    void step()
    {
        if (consumers_.size() < 3 || pick(0, 30) == 0) new_consumer();
        if (resources_.size() < 2 || pick(0, 40) == 0) new_resource();
        const std::string cn = any(consumers_);
        const std::string rn = any(resources_);
        vora_ds_consumer *c = actors_[cn].consumer;
        vora_ds_resource *r = actors_[rn].resource;
        const bool building = c->state == VORA_DS_CONSUMER_STATE_UNUSED || c->state == VORA_DS_CONSUMER_STATE_PREPARING;
        const u32 op = pick(0, 99);
        if (getenv("VORA_DS_TRACE")) printf("op %u %s %s (%c)\n", op, cn.c_str(), rn.c_str(), "UPWA"[c->state]);
        if (op < 30) {
            /* One consumer connects at a time, as a frame is built: consumers that interleave
             * their connects in opposite orders would wait for each other for ever. */
            if (!builder_.empty() && builder_ != cn) return;
            if (builder_.empty() && c->state != VORA_DS_CONSUMER_STATE_UNUSED) return;
            builder_ = cn;
            const vora_err_code e = vora_ds_connect(c, r, pick(0, 2) == 0 ? VORA_DS_WRITE : VORA_DS_READ);
            EXPECT_TRUE(e == VORA_ERR_NO_ERROR || (e == VORA_ERR_OUT_OF_MEMORY && c->cb_func_replace_resource)) << e;
        } else if (op < 45) {
            if (!building) return;
            bool ready = track_[cn].extra == 0;
            for (auto *k : connections(c)) ready &= k->is_trigged != 0;
            if (ready && pick(0, 2) == 0) {
                /* Nothing to wait for: flush and wait returns once the activation has run. */
                ASSERT_EQ(VORA_ERR_NO_ERROR, vora_common_ds_consumer_flush_and_wait(c));
                /* Activated, or already released again by its own activation. */
                ASSERT_TRUE(c->state == VORA_DS_CONSUMER_STATE_ACTIVATED || c->state == VORA_DS_CONSUMER_STATE_UNUSED);
            } else {
                vora_ds_consumer_flush(c);
            }
        } else if (op < 50) {
            if (building) {
                vora_ds_consumer_activation_ref_count_change(c, 1);
                ++track_[cn].extra;
            } else if (c->state == VORA_DS_CONSUMER_STATE_WAITING && track_[cn].extra > 0) {
                --track_[cn].extra;
                vora_ds_consumer_activation_ref_count_change(c, -1);
            }
        } else if (op < 68) {
            if (c->state == VORA_DS_CONSUMER_STATE_ACTIVATED || c->state == VORA_DS_CONSUMER_STATE_PREPARING) {
                vora_ds_consumer_release_all_connections(c);
            }
        } else if (op < 74) {
            if (c->state == VORA_DS_CONSUMER_STATE_ACTIVATED && c->release_ref_count == 0) {
                vora_ds_consumer_release_ref_count_set_initial(c, pick(1, 3));
            } else if (c->state == VORA_DS_CONSUMER_STATE_WAITING && pick(0, 3) == 0) {
                vora_ds_consumer_release_ref_count_set_initial(c, 1); /* forced out with the error flag */
            }
        } else if (op < 80) {
            if (c->state == VORA_DS_CONSUMER_STATE_ACTIVATED && c->release_ref_count > 0) vora_ds_consumer_release_ref_count_dec(c);
        } else if (op < 83) {
            if (c->state == VORA_DS_CONSUMER_STATE_ACTIVATED) vora_ds_consumer_release_set_mode(c, VORA_DS_RELEASE_WRITE_GOTO_UNFLUSHED);
        } else if (op < 84) {
            if (building) vora_ds_consumer_set_error(c);
        } else if (op < 87) {
            /* The display step's mark: active at once on a free resource, without the activate
             * callback (a busy resource would make it poll). */
            if (c->state != VORA_DS_CONSUMER_STATE_UNUSED || track_[cn].extra > 0 || r->state != VORA_DS_RESOURCE_STATE_UNUSED ||
                !builder_.empty()) {
                return;
            }
            ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect_and_activate_without_callback(c, r, pick(0, 1) ? VORA_DS_WRITE : VORA_DS_READ));
            ASSERT_EQ(VORA_DS_CONSUMER_STATE_ACTIVATED, c->state);
            ++track_[cn].activations;
        } else if (op < 89) {
            /* Nobody would end a hold the test keeps on a consumer it no longer tracks. */
            if (track_[cn].extra > 0 || c->release_ref_count > 0) return;
            actors_[cn].freed = true;
            consumers_.erase(std::find(consumers_.begin(), consumers_.end(), cn));
            vora_ds_consumer_free(c);
        } else if (op < 93) {
            shut_.insert(rn);
            resources_.erase(std::find(resources_.begin(), resources_.end(), rn));
            vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
        } else {
            /* Only flushed consumers may be aborted. */
            for (auto *k : queue(r)) {
                const auto s = k->connection_consumer->state;
                if (s != VORA_DS_CONSUMER_STATE_WAITING && s != VORA_DS_CONSUMER_STATE_ACTIVATED) return;
            }
            vora_ds_resource_release_connections(r, VORA_DS_KEEP, pick(0, 1) ? VORA_DS_ABORT_ALL : VORA_DS_ABORT_WAITING);
        }
        for (const auto &n : consumers_) settle_extra(n);
        if (!builder_.empty()) {
            auto it = std::find(consumers_.begin(), consumers_.end(), builder_);
            if (it == consumers_.end() || actors_[builder_].consumer->state != VORA_DS_CONSUMER_STATE_PREPARING) builder_.clear();
        }
    }

    /* Flushes and releases until every consumer is unused again. */
    void drain()
    {
        for (int pass = 0; pass < 100; ++pass) {
            bool busy = false;
            for (const auto &n : std::vector<std::string>(consumers_)) {
                vora_ds_consumer *c = actors_[n].consumer;
                switch (c->state) {
                case VORA_DS_CONSUMER_STATE_UNUSED: break;
                case VORA_DS_CONSUMER_STATE_PREPARING: vora_ds_consumer_flush(c); busy = true; break;
                case VORA_DS_CONSUMER_STATE_WAITING:
                    if (track_[n].extra > 0) {
                        vora_ds_consumer_activation_ref_count_change(c, -track_[n].extra);
                        track_[n].extra = 0;
                    }
                    busy = true;
                    break;
                case VORA_DS_CONSUMER_STATE_ACTIVATED:
                    vora_ds_consumer_release_all_connections(c);
                    busy = true;
                    break;
                default: break;
                }
                settle_extra(n);
            }
            check_all();
            if (HasFatalFailure() || !busy) return;
        }
        for (const auto &n : consumers_) {
            vora_ds_consumer *c = actors_[n].consumer;
            if (c->state != VORA_DS_CONSUMER_STATE_UNUSED) {
                vora_common_ds_system_debug_print_consumer(c);
            }
        }
        ADD_FAILURE() << "consumers never came back to unused: a wait that nothing ends";
    }

    void run(int steps)
    {
        for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
            step();
            check_all();
        }
        drain();
        for (const auto &n : consumers_) {
            EXPECT_EQ(track_[n].activations, track_[n].releases) << n;
            actors_[n].freed = true;
            vora_ds_consumer_free(actors_[n].consumer);
        }
        consumers_.clear();
        for (const auto &n : resources_) {
            shut_.insert(n);
            vora_ds_resource_release_connections(actors_[n].resource, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
        }
        resources_.clear();
        for (const auto &n : copies_) {
            shut_.insert(n);
            vora_ds_resource_release_connections(actors_[n].resource, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
        }
        copies_.clear();
        builder_.clear();
        absorb_log();
        EXPECT_TRUE(shut_.empty()) << shut_.size() << " shut-down resources never got their callback, e.g. " << *shut_.begin();

        /* Every connection is back in the pool. */
        vora_ds_manager *m = vora_global_ds_manager;
        u32 blocks = 0, free_connections = 0;
        for (vora_embedded_list_link *l = m->blocks_alloced.next; l != &m->blocks_alloced; l = l->next) ++blocks;
        for (vora_embedded_list_link *l = m->free_connections_list.next; l != nullptr; l = l->next) ++free_connections;
        EXPECT_EQ(blocks * VORA_DS_CONNECTIONS_PER_BLOCK, free_connections) << "connections lost";
    }
};

TEST_P(DsSequence, CallbacksOnceInOrderAndNothingStuck)
{
    rng_.seed(GetParam());
    run(1500);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DsSequence, ::testing::Values(1u, 5u, 31u, 777u, 9001u));

/* A sweep over many seeds for local runs: VORA_SEQ_SEEDS="first count". */
using DsSequenceSweep = DsSequence;

TEST_F(DsSequenceSweep, DISABLED_ManySeeds)
{
    u32 first = 1, count = 200;
    vora_test::sweep_seeds(&first, &count);
    for (u32 seed = first; seed < first + count && !HasFailure(); ++seed) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        run(1500);
        TearDown();
        actors_.clear();
        track_.clear();
        resource_callbacks_.clear();
        shut_.clear();
        copies_.clear();
        SetUp();
    }
}

} // namespace
