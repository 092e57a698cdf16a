// Surface tracking: entries, references, growth, resets, compaction and the
// GPU events.
#include <set>

#include "shared/vora_surfacetracking.h"
#include "surfaces_support.h"

namespace {

using namespace surfaces_test;

// Holds the tracking list and the creation reference of each surface a test makes, so tests count
// references from 1 and need not release the surfaces themselves.
class TrackingTest : public SurfaceTest {
protected:
    void SetUp() override
    {
        SurfaceTest::SetUp();
        tracking_ = _vora_surfacetracking_alloc();
        ASSERT_NE(nullptr, tracking_);
    }
    void TearDown() override
    {
        // The list goes first, with the references of entries still in it, then the creation
        // references; only then can the base class find all memory returned. The check for null
        // matters because TearDown also runs after a failed SetUp.
        if (tracking_) _vora_surfacetracking_free(tracking_);
        for (vora_surface *s : surfaces_) _vora_surface_deref(s);
        SurfaceTest::TearDown();
    }
    vora_surface *surface(u32 flags = VORA_SURFACE_FLAG_TRACK_SURFACE)
    {
        vora_surface_specifier spec = linear_spec(16, 4, VORA_PIXEL_FORMAT_A8R8G8B8);
        vora_surface *s = _vora_surface_alloc(flags, &spec, 0, ctx_);
        // ASSERT_NE needs a function returning void, so this can only record the failure.
        EXPECT_NE(nullptr, s);
        surfaces_.push_back(s);
        return s;
    }
    /* Live entries lie before the count, cleared ones after it. */
    void expect_compact(u32 live)
    {
        // A wrong count ends this helper before the loop reads the array, but the calling test
        // carries on.
        ASSERT_EQ(live, tracking_->num_surfaces_added);
        for (u32 i = 0; i < live; i++) {
            EXPECT_NE(0u, tracking_->array[i].trackingtype) << i;
            EXPECT_NE(nullptr, tracking_->array[i].surface) << i;
            EXPECT_NE(nullptr, tracking_->array[i].mem) << i;
        }
    }

    vora_surfacetracking *tracking_ = nullptr;
    std::vector<vora_surface *> surfaces_;
};

// Without the tracking flag an add succeeds but leaves no trace: no entry, and both counts stay at
// the 1 of creation.
TEST_F(TrackingTest, UntrackedSurfaceTakesNoReferences)
{
    EXPECT_EQ(10u, tracking_->arraysize);
    vora_surface *s = surface(VORA_SURFACE_FLAGS_NONE);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, 3));
    EXPECT_EQ(0u, tracking_->num_surfaces_added);
    EXPECT_EQ(1u, refs(s));
    EXPECT_EQ(1u, owners(s->mem_ref));
}

TEST_F(TrackingTest, ReadAndWriteMakeOneEntryRaisingReadFirst)
{
    vora_surface *s = surface();
    EventLog log;
    // Write is registered before read, so the read-first order expected below cannot come from the
    // order of registration.
    for (auto e : {VORA_SURFACE_EVENT_GPU_WRITE, VORA_SURFACE_EVENT_GPU_WRITE_DONE, VORA_SURFACE_EVENT_GPU_READ,
                   VORA_SURFACE_EVENT_GPU_READ_DONE})
        log.watch(s, e);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, 1));
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, 2));
    ASSERT_EQ(1u, tracking_->num_surfaces_added);
    // Types are bits, 1 for read and 2 for write, and the second add merges into the first entry:
    // 1 | 2 = 3. It takes no further reference, so both counts are 2: creation plus one entry.
    EXPECT_EQ(3u, tracking_->array[0].trackingtype);
    EXPECT_EQ(2u, refs(s));
    EXPECT_EQ(2u, owners(s->mem_ref));

    _vora_surfacetracking_start_track(tracking_);
    _vora_surfacetracking_stop_track(tracking_);
    const std::vector<vora_surface_event> expected = {VORA_SURFACE_EVENT_GPU_READ, VORA_SURFACE_EVENT_GPU_WRITE,
                                                      VORA_SURFACE_EVENT_GPU_READ_DONE,
                                                      VORA_SURFACE_EVENT_GPU_WRITE_DONE};
    ASSERT_EQ(expected.size(), log.entries.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(expected[i], log.entries[i].event);
        EXPECT_EQ(s->mem_ref, log.entries[i].trigger);
    }
}

TEST_F(TrackingTest, EleventhEntryDoublesTheRoom)
{
    for (int i = 0; i < 10; i++) ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, surface(), 1));
    EXPECT_EQ(10u, tracking_->arraysize);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, surface(), 2));
    EXPECT_EQ(20u, tracking_->arraysize);
    expect_compact(11);
    std::set<vora_surface *> tracked;
    for (u32 i = 0; i < 11; i++) tracked.insert(tracking_->array[i].surface);
    // Eleven slots holding eleven different surfaces means that growth neither lost nor repeated
    // an entry. Sets are used because the order does not matter.
    EXPECT_EQ(std::set<vora_surface *>(surfaces_.begin(), surfaces_.end()), tracked);
}

TEST_F(TrackingTest, ResetDropsAnEntryOnlyWithItsLastType)
{
    vora_surface *s = surface();
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, 3));
    // Clears the write bit only: 3 becomes 1, so the entry and its references stay. The next reset
    // takes 1 to 0, which drops the entry and gives back both references.
    _vora_surfacetracking_reset(tracking_, 2);
    expect_compact(1);
    EXPECT_EQ(1u, tracking_->array[0].trackingtype);
    EXPECT_EQ(2u, refs(s));
    EXPECT_EQ(2u, owners(s->mem_ref));
    _vora_surfacetracking_reset(tracking_, 1);
    expect_compact(0);
    EXPECT_EQ(1u, refs(s));
    EXPECT_EQ(1u, owners(s->mem_ref));
}

TEST_F(TrackingTest, ResetOfMiddleEntriesKeepsTheRestInFront)
{
    /* Blocks of two kinds: bank memory and wrapped external memory. */
    std::vector<u8> frame(64 * 1024, 0);
    model().add_physical_memory(0x90000000u, frame.data(), frame.size());
    vora_mem_handle ext = _vora_mem_add_phys_mem(ctx_, 0x90000000u, (u32)frame.size(), frame.data(), 0x33);
    ASSERT_NE(nullptr, ext);
    vora_shared_mem_ref *ext_ref = _vora_shared_mem_ref_alloc_existing_mem(ext);
    ASSERT_NE(nullptr, ext_ref);

    vora_surface_specifier spec = linear_spec(16, 4, VORA_PIXEL_FORMAT_A8R8G8B8);
    const u32 types[] = {1, 2, 3, 1, 2, 2, 1, 3};
    std::vector<vora_surface *> added;
    for (u32 i = 0; i < 8; i++) {
        vora_surface *s = nullptr;
        if (i % 2) {
            // Each surface on the wrapped block gets an owner of its own up front; the test keeps
            // the first one and gives it back at the end.
            _vora_shared_mem_ref_owner_addref(ext_ref);
            // A surface has 16 * 4 pixels of 4 bytes, 256 in all, so the offsets 256, 768, 1280
            // and 1792 do not overlap.
            s = _vora_surface_alloc_ref(VORA_SURFACE_FLAG_TRACK_SURFACE | VORA_SURFACE_FLAG_DONT_MOVE, &spec, ext_ref,
                                        i * 256, ctx_);
            surfaces_.push_back(s);
        } else {
            s = surface();
        }
        ASSERT_NE(nullptr, s);
        added.push_back(s);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, types[i]));
    }
    expect_compact(8);

    /* Entries 1, 4 and 5 only wrote: cleared between live ones of both kinds. */
    _vora_surfacetracking_reset(tracking_, 2);
    expect_compact(5);
    // Surfaces with the read bit keep the entry's reference beside their own; the three that only
    // wrote are back to 1.
    for (u32 i = 0; i < 8; i++) EXPECT_EQ((types[i] & 1) ? 2u : 1u, refs(added[i])) << i;
    std::set<vora_surface *> readers;
    for (u32 i = 0; i < 5; i++) readers.insert(tracking_->array[i].surface);
    EXPECT_EQ((std::set<vora_surface *>{added[0], added[2], added[3], added[6], added[7]}), readers);
    // The entries added with type 3 have lost their write bit but stay as readers.
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(1u, tracking_->array[i].trackingtype);

    // A surface whose entry was dropped can be added again. It is now the only writer, so
    // resetting the read type removes the five others and leaves it in slot 0.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, added[5], 2));
    expect_compact(6);
    _vora_surfacetracking_reset(tracking_, 1);
    expect_compact(1);
    EXPECT_EQ(added[5], tracking_->array[0].surface);
    _vora_shared_mem_ref_owner_deref(ext_ref);
}

TEST_F(TrackingTest, EntriesKeepTheMemoryOfTheirAddition)
{
    vora_surface *s = surface();
    EventLog log;
    log.watch(s, VORA_SURFACE_EVENT_GPU_READ);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, 1));
    // Remembered before the copy replaces s->mem_ref; the entry's owner keeps this pointer valid
    // afterwards.
    vora_shared_mem_ref *old_mem = s->mem_ref;

    // The surface's memory binding is replaced under its access lock, so the lock must be held
    // around this call.
    _vora_surface_access_lock(s);
    ASSERT_NE(nullptr, _vora_surface_clear_dependencies(s, nullptr));
    _vora_surface_access_unlock(s);
    EXPECT_EQ(1u, owners(old_mem)); /* kept alive by the tracking list alone */

    // Same surface and same type, yet a second entry: entries match on the memory as well, and
    // that has changed. The references are then 1 from creation plus 2 from entries.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_surfacetracking_add(tracking_, s, 1));
    expect_compact(2);
    EXPECT_EQ(3u, refs(s));
    _vora_surfacetracking_start_track(tracking_);
    ASSERT_EQ(2u, log.entries.size());
    // Both blocks are alive, so their addresses differ, and equal sets prove one read event for
    // each block in either order.
    EXPECT_EQ((std::set<void *>{old_mem, s->mem_ref}), (std::set<void *>{log.entries[0].trigger, log.entries[1].trigger}));
}

} // namespace
