// Scenario tables for connecting, scheduling, activation, release and abort.
// Each step is one operation on named consumers (A..Q) and resources (R..Z)
// and the callbacks it must cause, in order.
#include <sstream>

#include "ds_fixture.h"

namespace {

// One line of a scenario. A step builds on the state left by those before it, so steps can't be
// reordered or dropped singly.
struct Step {
    // Written as actor, verb and optional argument, separated by spaces, such as "A r R" or "A f".
    const char *op;
    const char *expect; /* callback log of the step; "=OOM"/"=FAILED" for a failed connect */
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

/* Listings show a scenario by its name rather than its bytes. */
void PrintTo(const Scenario &scenario, std::ostream *os) { *os << scenario.name; }

// Turns the text of a step into one call on the dependency system and its callbacks back into
// text, so that a scenario can be written as a table row.
class DsScenarioTest : public DsTest, public ::testing::WithParamInterface<Scenario> {
protected:
    // Success yields an empty string and so adds nothing to the log; an unlisted error yields
    // "=?", which no row expects.
    std::string err_name(vora_err_code e)
    {
        switch (e) {
        case VORA_ERR_NO_ERROR: return "";
        case VORA_ERR_OUT_OF_MEMORY: return "=OOM";
        case VORA_ERR_FUNCTION_FAILED: return "=FAILED";
        default: return "=?";
        }
    }

    // The enum value is the index into the string, so this relies on the values running from 0 in
    // the order of the letters.
    static char consumer_state_letter(vora_ds_consumer_state s) { return "UPWA"[s]; }
    static char resource_state_letter(vora_ds_resource_state s) { return "URB"[s]; }

    /* Runs one operation and returns what it logged. */
    std::string run(const std::string &op)
    {
        std::istringstream in(op);
        std::string who, verb, arg;
        in >> who >> verb >> arg;
        // Creates the actor if it is new, so even a state check such as "A =U" can open a
        // scenario.
        Actor &a = actor(who);
        std::string result;
        if (verb == "r" || verb == "w") {
            // Connecting twice for reading adds one connection only: after "A r R" twice the
            // resource counts 1, and the write of B makes it 2.
            result = err_name(vora_ds_connect(a.consumer, R(arg), verb == "r" ? VORA_DS_READ : VORA_DS_WRITE));
        } else if (verb == "f") {
            // Activates at once if nothing stands in the way; otherwise the consumer waits, as in
            // "B f" with an empty log, until an earlier user lets go.
            vora_ds_consumer_flush(a.consumer);
        } else if (verb == "rel") {
            // Consumers unblocked by the release are activated before the releasing one gets its
            // own callback, hence "B+ A-". A release count does not hold this call back: after "A
            // init 5" a single "A rel" still gives "A-".
            vora_ds_consumer_release_all_connections(a.consumer);
        } else if (verb == "init") {
            // On a waiting consumer this also forces the activation, with the error flag: "B init
            // 2" logs "B+!" while A still holds the resource, and two "dec" steps then lead to
            // "B-!".
            vora_ds_consumer_release_ref_count_set_initial(a.consumer, (u32)std::stoi(arg));
        } else if (verb == "dec") {
            // The last decrement releases. A consumer that was not flushed yet goes back to unused
            // without a callback, as it was never activated.
            vora_ds_consumer_release_ref_count_dec(a.consumer);
        } else if (verb == "act") {
            // std::stoi accepts the sign in "+1" and "-1". A reference held here keeps a flushed
            // consumer waiting after its resources are free: "B rel" logs only "B-", and "A act
            // -1" then brings "A+".
            vora_ds_consumer_activation_ref_count_change(a.consumer, std::stoi(arg));
        } else if (verb == "goto") {
            // Releases now give back writes only. With A reading R and writing S, "A rel" frees S
            // for B, but the read of R stays, A returns to state P and C still waits to write R. A
            // second flush activates A again.
            vora_ds_consumer_release_set_mode(a.consumer, VORA_DS_RELEASE_WRITE_GOTO_UNFLUSHED);
        } else if (verb == "err") {
            // The flag shows in both callbacks of the current round, "A+!" and "A-!", and the next
            // flush logs a plain "A+".
            vora_ds_consumer_set_error(a.consumer);
        } else if (verb == "free") {
            // Marks the actor so that TearDown leaves it alone. The consumer itself may live on:
            // after "A init 1" the free logs nothing, and "A dec" completes it with "A-".
            a.freed = true;
            vora_ds_consumer_free(a.consumer);
        } else if (verb == "cow") {
            a.cow = (arg == "-") ? nullptr : R(arg);
            // The callback is asked when a write meets a reader that is not flushed. With A
            // reading R, "B w R" logs "B>R" and lands on S, so R and S count 1 each. If A is
            // already flushed, the write queues on R without asking, and R counts 2.
            vora_ds_consumer_set_callback_replace_resource(a.consumer, on_replace);
        } else if (verb == "autorel") {
            // Makes releases nest: "A f" gives "A+ B+ B- A-", because A releases inside its
            // activation, which activates B, and B does the same before A's own release is
            // reported.
            a.release_on_activate = true;
        } else if (verb == "temp") {
            // A write does not ask for a copy on account of a temporary reader: it queues behind P
            // on R, which then counts 2.
            make_temporary(a);
        } else if (verb == "shut" || verb == "abortW" || verb == "abortA" || verb == "shutA") {
            /* shut: shut down; abortW/abortA: abort and keep; shutA: both. */
            const vora_ds_release keep = (verb == "shut" || verb == "shutA") ? VORA_DS_RELEASE : VORA_DS_KEEP;
            const vora_ds_abort abort = (verb == "abortW")  ? VORA_DS_ABORT_WAITING
                                        : (verb == "shut") ? VORA_DS_ABORT_NONE
                                                           : VORA_DS_ABORT_ALL;
            // With A active and B waiting on R, "abortW" logs "B+!" and leaves A alone, "abortA"
            // logs "A-! B+!". A shut-down adds "R~" once the last connection is gone, which may be
            // in a later step.
            vora_ds_resource_release_connections(a.resource, keep, abort);
        } else if (verb[0] == '=') {
            /* State check: consumers U/P/W/A, resources U/R/B. */
            char got = a.consumer ? consumer_state_letter(a.consumer->state) : resource_state_letter(a.resource->state);
            EXPECT_EQ(verb[1], got) << who;
        } else if (verb[0] == '#') {
            // A consumer's read and later write of one resource can count separately: "A r R", "B
            // w R", "A w R" make 3. A read after its own write adds nothing.
            EXPECT_EQ(std::stoi(verb.substr(1)), a.resource->ref_count_connections_out) << who;
            // The public query must agree with the counter whether connections exist.
            EXPECT_EQ(std::stoi(verb.substr(1)) != 0, vora_common_ds_resource_has_dependencies(a.resource) != 0);
        } else {
            // A mistyped verb would otherwise do nothing and pass wherever no callback is
            // expected.
            ADD_FAILURE() << "unknown step " << op;
        }
        std::string logged = take_log();
        // The error follows the callbacks of the same call, as in "B>R =OOM".
        if (!result.empty()) logged += (logged.empty() ? "" : " ") + result;
        return logged;
    }
};

TEST_P(DsScenarioTest, Runs)
{
    for (const Step &s : GetParam().steps) {
        // Not fatal, so a scenario runs to its end; after the first mismatch, later ones may only
        // be its consequences.
        EXPECT_EQ(std::string(s.expect), run(s.op)) << "step: " << s.op;
    }
}

// Each row runs on a dependency system of its own. In ReadersThenWriterThenReader, A and B read R
// together. The write of C waits for both, and D's read waits behind C although only readers are
// active at that time. "A rel" therefore activates nobody, "B rel" logs "C+ B-" and "C rel" logs
// "D+ C-". Finally R is unused again with 0 connections.
const Scenario kScenarios[] = {
    {"EmptyConsumerActivatesAtFlush", {{"A =U", ""}, {"A f", "A+"}, {"A =A", ""}, {"A rel", "A-"}, {"A =U", ""}}},
    {"ReadersThenWriterThenReader",
     {{"A r R", ""},  {"B r R", ""},  {"C w R", ""},     {"D r R", ""},     {"R =B", ""},   {"A f", "A+"},
      {"B f", "B+"},  {"C f", ""},    {"D f", ""},       {"A rel", "A-"},   {"C =W", ""},   {"B rel", "C+ B-"},
      {"D =W", ""},   {"C rel", "D+ C-"}, {"R =R", ""},  {"D rel", "D-"},   {"R =U", ""},   {"R #0", ""}}},
    {"SecondReadConnectAddsNothing",
     {{"A r R", ""}, {"A r R", ""}, {"R #1", ""}, {"B w R", ""}, {"A r R", ""}, {"R #2", ""}, {"A f", "A+"},
      {"B f", ""}, {"A rel", "B+ A-"}, {"B rel", "B-"}}},
    /* A consumer's own earlier connection covers its later connects past other writers queued
     * behind it; queued behind them, the new connection could never be triggered. */
    {"OwnWriteCoversReadPastAnotherWriter",
     {{"A w R", ""}, {"B w R", ""}, {"A r R", ""}, {"R #2", ""}, {"A f", "A+"}, {"B f", ""}, {"A rel", "B+ A-"},
      {"B rel", "B-"}}},
    {"OwnWriteCoversWritePastAnotherWriter",
     {{"A w R", ""}, {"B w R", ""}, {"A w R", ""}, {"R #2", ""}, {"A f", "A+"}, {"B f", ""}, {"A rel", "B+ A-"},
      {"B rel", "B-"}}},
    {"OwnReadUpgradesWritePastAnotherWriter",
     {{"A r R", ""}, {"B w R", ""}, {"A w R", ""}, {"R #3", ""}, {"A goto", ""}, {"A f", "A+"}, {"B f", ""},
      {"A rel", "A-"}, {"R #2", ""}, {"B =W", ""}, {"A f", "A+"}, {"A rel", "B+ A-"}, {"B rel", "B-"}}},
    /* A read covered by the consumer's own write holds no connection of its own: a release that
     * gives back the writes only gives it back too. */
    {"ReadCoveredByOwnWriteGoesWithItUnderWriteGotoUnflushed",
     {{"A w R", ""}, {"A r R", ""}, {"R #1", ""}, {"A goto", ""}, {"A f", "A+"}, {"A rel", "A-"}, {"A =P", ""},
      {"R #0", ""}, {"B w R", ""}, {"B f", "B+"}, {"B rel", "B-"}, {"A f", "A+"}, {"A rel", "A-"}}},
    {"UpgradeTriggersWhileOtherReadersWork",
     {{"A r R", ""}, {"A f", "A+"}, {"B r R", ""}, {"B w R", ""}, {"R =B", ""}, {"B f", "B+"}, {"C r R", ""},
      {"C f", ""}, {"B rel", "C+ B-"}, {"A rel", "A-"}, {"C rel", "C-"}}},
    {"WriteAfterUnflushedReaderCopiesOnWrite",
     {{"A r R", ""}, {"B cow S", ""}, {"B w R", "B>R"}, {"R #1", ""}, {"S #1", ""}, {"S =B", ""}, {"B f", "B+"},
      {"A f", "A+"}, {"A rel", "A-"}, {"B rel", "B-"}}},
    /* A callback may answer with a copy the consumer already writes: the second write adds
     * nothing, where queued behind the first it would wait for its own consumer for ever. */
    {"SecondWriteToTheSameCopyAddsNothing",
     {{"A r R", ""}, {"B cow S", ""}, {"B w R", "B>R"}, {"B w R", "B>R"}, {"S #1", ""}, {"B f", "B+"},
      {"A f", "A+"}, {"A rel", "A-"}, {"B rel", "B-"}, {"S =U", ""}}},
    {"ReplaceReturningNullFailsTheWrite",
     {{"A r R", ""}, {"B cow -", ""}, {"B w R", "B>R =OOM"}, {"R #1", ""}, {"B =U", ""}, {"A f", "A+"},
      {"A rel", "A-"}}},
    {"WriteAfterFlushedReaderQueuesWithoutCopy",
     {{"A r R", ""}, {"A f", "A+"}, {"B cow S", ""}, {"B w R", ""}, {"R #2", ""}, {"B f", ""}, {"A rel", "B+ A-"},
      {"B rel", "B-"}, {"S shut", "S~"}}},
    {"TemporaryReaderIsSkippedByWrite",
     {{"P temp", ""}, {"P r R", ""}, {"B cow S", ""}, {"B w R", ""}, {"R #2", ""}, {"P f", "P+"}, {"B f", ""},
      {"P rel", "B+ P-"}, {"B rel", "B-"}, {"S shut", "S~"}}},
    {"ShutDownResourceRefusesConnections",
     {{"A r R", ""}, {"R shut", ""}, {"B r R", "=FAILED"}, {"B w R", "=FAILED"}, {"A f", "A+"}, {"A rel", "R~ A-"}}},
    {"UnusedResourceShutDownIsFreedAtOnce", {{"R shut", "R~"}}},
    {"ActivationReferenceHoldsConsumer",
     {{"B w R", ""}, {"B f", "B+"}, {"A r R", ""}, {"A act +1", ""}, {"A f", ""}, {"B rel", "B-"}, {"A =W", ""},
      {"A act -1", "A+"}, {"A rel", "A-"}}},
    {"ReleaseCountTwo", {{"A r R", ""}, {"A f", "A+"}, {"A init 2", ""}, {"A dec", ""}, {"A =A", ""}, {"A dec", "A-"}, {"R #0", ""}}},
    {"ReleaseAllIgnoresCount", {{"A f", "A+"}, {"A init 5", ""}, {"A rel", "A-"}}},
    {"PreparingConsumerReleasedWithoutCallback", {{"A r R", ""}, {"A init 1", ""}, {"A dec", ""}, {"A =U", ""}, {"R #0", ""}}},
    {"WriteGotoUnflushedKeepsReads",
     {{"A r R", ""}, {"A w S", ""}, {"A f", "A+"}, {"B w S", ""}, {"B f", ""}, {"C w R", ""}, {"C f", ""},
      {"A goto", ""}, {"A rel", "B+ A-"}, {"A =P", ""}, {"R #2", ""}, {"S #1", ""}, {"C =W", ""}, {"A f", "A+"},
      {"A rel", "C+ A-"}, {"B rel", "B-"}, {"C rel", "C-"}}},
    {"ReleaseCountChangeForcesWaitingConsumerOut",
     {{"A w R", ""}, {"A f", "A+"}, {"B r R", ""}, {"B f", ""}, {"B init 2", "B+!"}, {"B =A", ""}, {"A rel", "A-"},
      {"B dec", ""}, {"B dec", "B-!"}, {"B =U", ""}, {"R #0", ""}}},
    {"ActivationReferenceDroppedAfterForcedActivation",
     {{"A w R", ""}, {"A f", "A+"}, {"B r R", ""}, {"B act +1", ""}, {"B f", ""}, {"B init 1", "B+!"},
      {"A rel", "A-"}, {"B act -1", ""}, {"B =A", ""}, {"B dec", "B-!"}}},
    {"WriteGotoUnflushedKeepsUntriggeredReadCounted",
     {{"B w R", ""}, {"B f", "B+"}, {"A r R", ""}, {"A w S", ""}, {"A f", ""}, {"A goto", ""}, {"A init 1", "A+!"},
      {"A dec", "A-!"}, {"A =P", ""}, {"S #0", ""}, {"B rel", "B-"}, {"A =P", ""}, {"A f", "A+"}, {"A rel", "A-"}}},
    {"ErrorFlagReachesCallbacksAndIsCleared",
     {{"A err", ""}, {"A =P", ""}, {"A f", "A+!"}, {"A rel", "A-!"}, {"A f", "A+"}, {"A rel", "A-"}}},
    {"AbortWaitingActivatesWaitersOnly",
     {{"A r R", ""}, {"A f", "A+"}, {"B w R", ""}, {"B r S", ""}, {"B f", ""}, {"R abortW", "B+!"}, {"R #1", ""},
      {"S #1", ""}, {"B rel", "B-!"}, {"A rel", "A-"}, {"R abortW", ""}}},
    {"AbortAllReleasesActivatedToo",
     {{"A r R", ""}, {"A f", "A+"}, {"B w R", ""}, {"B f", ""}, {"R abortA", "A-! B+!"}, {"R #0", ""},
      {"A =U", ""}, {"B =A", ""}, {"B rel", "B-!"}}},
    /* The aborted consumer's release gives back its other connection to the resource too; the
     * resource must outlive the abort before the shut-down frees it. */
    {"AbortAllOfAResourceTheConsumerAlsoWrites",
     {{"A r R", ""}, {"A w R", ""}, {"A f", "A+"}, {"R shutA", "A-! R~"}}},
    {"AbortAllAndShutDownFreesResource",
     {{"A w R", ""}, {"A f", "A+"}, {"A init 3", ""}, {"B r R", ""}, {"B f", ""}, {"R shutA", "A-! B+! R~"}}},
    {"ResourceCallbackAtLastConnection",
     {{"A r R", ""}, {"B r R", ""}, {"A f", "A+"}, {"B f", "B+"}, {"R shut", ""}, {"A rel", "A-"}, {"B rel", "R~ B-"}}},
    {"FreeUnusedConsumerAtOnce", {{"A free", ""}}},
    {"FreeActivatedConsumerReleasesFirst", {{"A r R", ""}, {"A f", "A+"}, {"A free", "A-"}, {"R #0", ""}}},
    {"FreeActivatedConsumerWaitsForReleaseCount",
     {{"A r R", ""}, {"A f", "A+"}, {"A init 1", ""}, {"A free", ""}, {"R #1", ""}, {"A dec", "A-"}, {"R #0", ""}}},
    /* A consumer being freed gives back all its connections, whatever its release mode. */
    {"FreeReleasesAllConnectionsWhateverTheMode",
     {{"A r R", ""}, {"A w S", ""}, {"A goto", ""}, {"A f", "A+"}, {"A free", "A-"}, {"R #0", ""}, {"S #0", ""}}},
    {"FreeWaitingConsumerReleasesAfterForcedActivation",
     {{"A w R", ""}, {"A f", "A+"}, {"B r R", ""}, {"B f", ""}, {"B free", "B+! B-!"}, {"R #1", ""}, {"A rel", "A-"}}},
    {"ActivateCallbackMayReleaseAtOnce",
     {{"A autorel", ""}, {"A w R", ""}, {"B r R", ""}, {"B autorel", ""}, {"B f", ""}, {"A f", "A+ B+ B- A-"},
      {"R =U", ""}}},
};

// The row name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Table, DsScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

} // namespace
