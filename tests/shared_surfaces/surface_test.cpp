// Surfaces: constructors and their refusals, references, events, mapping and
// copy on write.
#include <cerrno>
#include <cstring>

#include "base/common/dependency_system/base_common_ds.h"
#include "surfaces_support.h"
#include "tests/support/surface_specifier_fields.h"

namespace {

using namespace surfaces_test;

// Rounds up to a multiple of 64: 368 becomes 384, and 320 stays 320. Values within 63 of 2^32
// would wrap to 0; the sizes used here are far below that.
u32 align64(u32 v) { return (v + 63u) & ~63u; }

// One allocation that must succeed, with the layout expected from it. block is the byte count
// before rounding: offset plus datasize plus, for some shapes, a tail of 128 bytes.
struct SizeCase {
    const char *name;
    vora_surface_specifier spec;
    u32 mem_offset;
    u32 pitch, datasize;
    u32 block; /* 0: no memory */
};

TEST_F(SurfaceTest, SizesPitchesAndMemory)
{
    // A 565 row of 10 pixels is 20 bytes, and the linear pitch is rounded up to 8, giving 24 and
    // 24 x 10 = 240 bytes. The texture keeps its exact row of 40 bytes. With height 0 the pitch is
    // still worked out, but there is nothing to store.
    const SizeCase cases[] = {
        {"565 10x10 gets a tail", linear_spec(10, 10, VORA_PIXEL_FORMAT_R5G6B5), 0, 24, 240, 240 + 128},
        {"565 10x10 at offset 64", linear_spec(10, 10, VORA_PIXEL_FORMAT_R5G6B5), 64, 24, 240, 64 + 240 + 128},
        {"565 16x10 no tail", linear_spec(16, 10, VORA_PIXEL_FORMAT_R5G6B5), 0, 32, 320, 320},
        {"texture 10x10 no tail", texture_spec(10, 10, VK3_TEXEL_FORMAT_ARGB_8888), 0, 40, 400, 400},
        {"explicit pitch", linear_spec(10, 10, VORA_PIXEL_FORMAT_A8R8G8B8, 64), 0, 64, 640, 640 + 128},
        {"4096 wide", linear_spec(4096, 1, VORA_PIXEL_FORMAT_A8R8G8B8), 0, 16384, 16384, 16384},
        {"width 0", linear_spec(0, 10, VORA_PIXEL_FORMAT_R5G6B5), 0, 0, 0, 0},
        {"height 0", linear_spec(10, 0, VORA_PIXEL_FORMAT_R5G6B5), 0, 24, 0, 0},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &c.spec, c.mem_offset, ctx_);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.pitch, s->format.pitch);
        EXPECT_EQ(c.datasize, s->datasize);
        EXPECT_EQ(1u, refs(s));
        EXPECT_EQ(0u, s->timestamp);
        EXPECT_NE(nullptr, s->ds_resource);
        // A surface with an empty side is a success, not a refusal: it has a reference count and a
        // resource but no memory.
        if (0 == c.block) {
            EXPECT_EQ(nullptr, s->mem_ref);
            EXPECT_EQ(0u, allocated());
        } else {
            ASSERT_NE(nullptr, s->mem_ref);
            EXPECT_EQ(c.mem_offset, s->mem_offset);
            // The block is handed out in steps of 64 bytes: the first row asks for 240 + 128 = 368
            // and gets 384.
            EXPECT_EQ(align64(c.block), _vora_mem_size_get(s->mem_ref->vora_memory));
            EXPECT_EQ(0x33u, _vora_base_common_mem_usage_get(s->mem_ref->vora_memory));
            EXPECT_EQ(1u, owners(s->mem_ref));
        }
        // Dropped before the next row, because the rows without memory expect the context's total
        // to be 0.
        _vora_surface_deref(s);
    }
}

// A specifier and offset that must be refused; message is looked for as a part of the printed
// text.
struct RefusalCase {
    const char *name;
    vora_surface_specifier spec;
    u32 mem_offset;
    const char *message;
};

TEST_F(SurfaceTest, BadSizesAndPitchesGiveNullWithTheBanner)
{
    // The pitches in the alignment rows are long enough for their rows, so just the multiple is
    // wrong: 21 against 20 bytes, 61 against 60, 42 against 40, 84 against 80. The two short
    // pitches, 64 and 36, are aligned and fail by length alone. In the last row 4294967168 + 240 +
    // 128 = 4294967536, which would be 240 in 32 bits.
    const RefusalCase cases[] = {
        {"width", linear_spec(4097, 1, VORA_PIXEL_FORMAT_R5G6B5), 0, "Can't create a vora surface with such width: 4097"},
        {"height", linear_spec(1, 4097, VORA_PIXEL_FORMAT_R5G6B5), 0,
         "Can't create a vora surface with such height: 4097"},
        {"render target pitch", linear_spec(10, 10, VORA_PIXEL_FORMAT_R5G6B5, 20), 0,
         "Pitch 20 is not aligned to hardware requirement of 8 bytes"},
        {"16 bpp texture", texture_spec(10, 10, VK3_TEXEL_FORMAT_RGB_565, 21), 0, "Pitch value must be multiple of 2!"},
        {"48 bpp texture", texture_spec(10, 10, VK3_TEXEL_FORMAT_RGB_16_16_16, 61), 0,
         "Pitch value must be multiple of 2!"},
        {"32 bpp texture", texture_spec(10, 10, VK3_TEXEL_FORMAT_ARGB_8888, 42), 0,
         "Pitch value must be multiple of 4!"},
        {"64 bpp texture", texture_spec(10, 10, VK3_TEXEL_FORMAT_ARGB_FP16, 84), 0,
         "Pitch value must be multiple of 8!"},
        /* Rows longer than the pitch would end past pitch x height. */
        {"render target pitch below the row", linear_spec(64, 16, VORA_PIXEL_FORMAT_A8R8G8B8, 64), 0,
         "Pitch 64 is shorter than a row of 256 bytes"},
        {"texture pitch below the row", texture_spec(10, 10, VK3_TEXEL_FORMAT_ARGB_8888, 36), 0,
         "Pitch 36 is shorter than a row of 40 bytes"},
        /* offset + size + tail passes 2^32: must not wrap into a small block. */
        {"offset wraps", linear_spec(10, 10, VORA_PIXEL_FORMAT_R5G6B5), 0xFFFFFF80u,
         "Can't create a vora surface of 4294967536 bytes"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture out;
        EXPECT_EQ(nullptr, _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &c.spec, c.mem_offset, ctx_));
        // The capture is ended before the checks, so their own failure output is not swallowed by
        // it.
        const std::string text = out.finish();
        EXPECT_NE(std::string::npos, text.find("ERROR: ")) << text;
        EXPECT_NE(std::string::npos, text.find(c.message)) << text;
        EXPECT_EQ(0u, allocated());
    }
    /* An 8-bit texture may have any pitch. */
    vora_surface_specifier odd = texture_spec(3, 3, VK3_TEXEL_FORMAT_L_8, 5);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &odd, 0, ctx_);
    ASSERT_NE(nullptr, s);
    // The pitch of 5 is kept without rounding: 5 x 3 rows = 15 bytes.
    EXPECT_EQ(15u, s->datasize);
    _vora_surface_deref(s);
}

TEST_F(SurfaceTest, OverExistingMemory)
{
    const vora_surface_specifier spec = linear_spec(10, 10, VORA_PIXEL_FORMAT_R5G6B5); /* 240 bytes */
    // Over existing memory no tail is asked for: offset 64 + 240 = 304 fits in 320 bytes, while
    // offset 128 needs 368.
    vora_shared_mem_ref *ref = _vora_shared_mem_ref_alloc_mem(ctx_, 320, 64, 0x3F);
    ASSERT_NE(nullptr, ref);

    struct Bad {
        u32 offset;
        const char *message;
    };
    // Offset 32 would fit, as 32 + 240 = 272, so alignment is its one fault. The last offset is
    // unaligned too, but the message expected for it is the one about size.
    const Bad bad[] = {
        {128, "explicit rendertarget buffer is too small, have 320 bytes, need 368 bytes!"},
        {32, "not aligned to 64 bytes"},
        /* offset + size wraps to 224 in 32 bits. */
        {0xFFFFFFF0u, "explicit rendertarget buffer is too small, have 320 bytes, need 4294967520 bytes!"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.offset);
        StdoutCapture out;
        // A refused call must not use up the reference, since the same ref goes into the next
        // round and into the successful call after the loop.
        EXPECT_EQ(nullptr, _vora_surface_alloc_ref(VORA_SURFACE_FLAG_DONT_MOVE, &spec, ref, b.offset, ctx_));
        EXPECT_NE(std::string::npos, out.finish().find(b.message));
        EXPECT_EQ(1u, owners(ref)); /* the caller keeps its reference */
    }

    // From here the surface owns the reference, so the test does not drop ref itself.
    vora_surface *s = _vora_surface_alloc_ref(VORA_SURFACE_FLAG_DONT_MOVE, &spec, ref, 64, ctx_);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(ref, s->mem_ref);
    EXPECT_EQ(64u, s->mem_offset);
    EXPECT_EQ(1u, owners(ref)); /* taken over, not added */
    EXPECT_EQ((u32)VORA_SURFACE_FLAG_DONT_MOVE, s->flags);
    _vora_surface_deref(s); /* frees the memory too */
    EXPECT_EQ(0u, allocated());
}

/* The constructors without memory and over existing memory refuse a pitch below the row as well; a
 * pitch of exactly one row is accepted. */
TEST_F(SurfaceTest, PitchBelowTheRowIsRefusedByEveryConstructor)
{
    // A row is 64 x 4 = 256 bytes. 248 is a multiple of 8, so it passes the alignment rule and
    // fails by length alone.
    const vora_surface_specifier short_pitch = linear_spec(64, 16, VORA_PIXEL_FORMAT_A8R8G8B8, 248);
    // 8192 bytes are more than both layouts need (248 x 16 = 3968 and 256 x 16 = 4096), so a
    // refusal cannot come from the size of the memory.
    vora_shared_mem_ref *ref = _vora_shared_mem_ref_alloc_mem(ctx_, 8192, 64, 0x3F);
    ASSERT_NE(nullptr, ref);
    {
        StdoutCapture out;
        EXPECT_EQ(nullptr, _vora_surface_alloc_empty(VORA_SURFACE_FLAGS_NONE, &short_pitch, ctx_));
        EXPECT_EQ(nullptr, _vora_surface_alloc_ref(VORA_SURFACE_FLAG_DONT_MOVE, &short_pitch, ref, 0, ctx_));
        EXPECT_EQ(1u, owners(ref));
        const std::string text = out.finish();
        size_t first = text.find("Pitch 248 is shorter than a row of 256 bytes");
        ASSERT_NE(std::string::npos, first) << text;
        // Both constructors print the same text. Searching on from first + 1 finds the second
        // message, where a search from the start would find the first one again.
        EXPECT_NE(std::string::npos, text.find("Pitch 248 is shorter than a row of 256 bytes", first + 1)) << text;
    }
    const vora_surface_specifier one_row = linear_spec(64, 16, VORA_PIXEL_FORMAT_A8R8G8B8, 256);
    vora_surface *s = _vora_surface_alloc_ref(VORA_SURFACE_FLAG_DONT_MOVE, &one_row, ref, 0, ctx_);
    ASSERT_NE(nullptr, s);
    // 256 bytes x 16 rows.
    EXPECT_EQ(4096u, s->datasize);
    _vora_surface_deref(s);
    EXPECT_EQ(0u, allocated());
}

TEST_F(SurfaceTest, DestroyRunsFirstAndOnlyAtTheLastReference)
{
    // What the callback saw, copied out by value because the surface no longer exists when the
    // checks run.
    struct Seen {
        int calls = 0;
        vora_shared_mem_ref *mem = nullptr;
        u16 width = 0;
        u32 datasize = 0;
        bool resource = false;
        // Starts as a non-null dummy, so that the null checked at the end must have been written
        // by the callback.
        void *trigger = reinterpret_cast<void *>(1);
    } seen;
    vora_surface_specifier spec = linear_spec(16, 4, VORA_PIXEL_FORMAT_R5G6B5);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
    ASSERT_NE(nullptr, s);
    // Kept for comparing addresses; the memory reference is gone once the surface is destroyed, so
    // it must not be followed then.
    vora_shared_mem_ref *mem = s->mem_ref;
    _vora_surface_set_event_callback(
        s, VORA_SURFACE_EVENT_DESTROY,
        [](vora_surface *surf, vora_surface_event, void *trigger, void *data) {
            Seen *seen = static_cast<Seen *>(data);
            seen->calls++;
            // The memory, format and resource must still be in place here, which shows that the
            // event comes before the teardown.
            seen->mem = surf->mem_ref;
            seen->width = surf->format.width;
            seen->datasize = surf->datasize;
            seen->resource = nullptr != surf->ds_resource;
            seen->trigger = trigger;
        },
        &seen);

    _vora_surface_addref(s);
    EXPECT_EQ(2u, refs(s));
    _vora_surface_deref(s);
    // The first deref takes the count from 2 to 1, which must not raise the event.
    EXPECT_EQ(0, seen.calls);
    _vora_surface_deref(s);
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(mem, seen.mem);
    EXPECT_EQ(16, seen.width);
    // 16 pixels x 2 bytes x 4 rows.
    EXPECT_EQ(128u, seen.datasize);
    EXPECT_TRUE(seen.resource);
    EXPECT_EQ(nullptr, seen.trigger);
    EXPECT_EQ(0u, allocated());
}

TEST_F(SurfaceTest, MapRaisesCpuAccessWithAValidPointer)
{
    vora_surface_specifier spec = linear_spec(16, 4, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 128, ctx_);
    ASSERT_NE(nullptr, s);
    struct Seen {
        std::vector<vora_surface_event> events;
        void *trigger = nullptr;
        u8 first_byte = 0;
        u32 mappings = 0;
    } seen;
    // One callback serves both events and notes the mapping count at the moment each is raised. It
    // has no captures, so it can be passed as a plain function pointer; its state comes through
    // data.
    auto cb = [](vora_surface *surf, vora_surface_event event, void *trigger, void *data) {
        Seen *seen = static_cast<Seen *>(data);
        seen->events.push_back(event);
        seen->trigger = trigger;
        auto *mem = reinterpret_cast<vora_mem *>(surf->mem_ref->vora_memory);
        seen->mappings = _vora_sys_atomic_get(&mem->cpu_map_ref_count);
        // Read in the access event alone, which shows that the memory is already mapped when it is
        // raised. By the done event this mapping is gone.
        if (VORA_SURFACE_EVENT_CPU_ACCESS == event)
            seen->first_byte = static_cast<u8 *>(surf->mem_ref->vora_memory->cpu_address)[surf->mem_offset];
    };
    _vora_surface_set_event_callback(s, VORA_SURFACE_EVENT_CPU_ACCESS, cb, &seen);
    _vora_surface_set_event_callback(s, VORA_SURFACE_EVENT_CPU_ACCESS_DONE, cb, &seen);

    // The surface begins 128 bytes into its memory, so this is its first byte.
    _vora_mem_write(s->mem_ref->vora_memory, 128, "\x5A", 1);
    // Mapping requires the access lock; without it the process ends. It is held until after the
    // unmap.
    _vora_surface_access_lock(s);
    u8 *p = static_cast<u8 *>(_vora_surface_map(s, VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(static_cast<u8 *>(s->mem_ref->vora_memory->cpu_address) + 128, p);
    EXPECT_EQ(0x5A, seen.first_byte);
    EXPECT_EQ(2u, seen.mappings); /* the allocation's and this one */
    EXPECT_EQ(s->mem_ref, seen.trigger);
    _vora_surface_unmap(s);
    EXPECT_EQ(1u, seen.mappings); /* raised after the unmapping */
    _vora_surface_access_unlock(s);
    EXPECT_EQ((std::vector<vora_surface_event>{VORA_SURFACE_EVENT_CPU_ACCESS, VORA_SURFACE_EVENT_CPU_ACCESS_DONE}),
              seen.events);
    _vora_surface_deref(s);
}

TEST_F(SurfaceTest, CopiedSurfaceKeepsFormatAndContents)
{
    vora_surface_specifier spec = texture_spec(8, 8, VK3_TEXEL_FORMAT_ARGB_8888);
    vora_surface *old = _vora_surface_alloc(VORA_SURFACE_FLAG_TRACK_SURFACE, &spec, 64, ctx_);
    ASSERT_NE(nullptr, old);
    std::vector<u8> pattern(old->datasize);
    // The surface has 32 x 8 = 256 bytes. Since 7 is odd, i * 7 + 1 modulo 256 gives each byte
    // value exactly once, so shifted or partial copies are noticed.
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = (u8)(i * 7 + 1);
    _vora_mem_write(old->mem_ref->vora_memory, 64, pattern.data(), (u32)pattern.size());

    // Held over both copies, so that the source cannot be moved to other memory in between.
    _vora_surface_access_lock(old);
    for (vora_bool copy : {VORA_FALSE, VORA_TRUE}) {
        vora_surface *s = _vora_surface_alloc_surface(old, copy);
        ASSERT_NE(nullptr, s);
        EXPECT_NE(old->mem_ref, s->mem_ref);
        EXPECT_EQ(64u, s->mem_offset);
        EXPECT_EQ(old->flags, s->flags);
        EXPECT_EQ(vora_test::specifier_fields(old->format), vora_test::specifier_fields(s->format));
        std::vector<u8> got(pattern.size());
        _vora_mem_read(got.data(), s->mem_ref->vora_memory, 64, (u32)got.size());
        // Checks both directions: with copying the contents must match, and without it they must
        // differ from the pattern. Format, flags and offset carry over either way.
        EXPECT_EQ(copy == VORA_TRUE, got == pattern);
        _vora_surface_deref(s);
    }
    _vora_surface_access_unlock(old);
    _vora_surface_deref(old);
}

/* A stand-in for a frame's PP job: a consumer writing the surface's resource. */
struct Job {
    vora_ds_consumer_handle consumer = nullptr;
    bool activated = false;
    static void on_activate(vora_base_ctx_handle, void *owner, vora_ds_error)
    {
        // owner is the Job that was passed to vora_ds_consumer_allocate().
        static_cast<Job *>(owner)->activated = true;
    }
};

// Counts across calls, so a test must set it to 0 before it relies on the value.
int g_resource_released = 0;
void count_resource_release(vora_base_ctx_handle, void *) { g_resource_released++; }

// A job is left writing the old memory while the surface is moved. The new memory must be free of
// that job, and the old memory and resource must last until the job and the descriptor let go. A
// second move then checks that references handed out by the first one stay valid.
TEST_F(SurfaceTest, CopyOnWriteMovesTheSurfaceToFreshMemory)
{
    vora_surface_specifier spec = linear_spec(16, 16, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
    ASSERT_NE(nullptr, s);
    EventLog log;
    log.watch_all(s);
    // Both are saved before the move, because afterwards the surface points to the new ones.
    vora_shared_mem_ref *old_mem = s->mem_ref;
    vora_ds_resource_handle old_res = s->ds_resource;
    _vora_mem_write(old_mem->vora_memory, 0, "\x11\x22", 2);

    /* A job writing the surface, with the owner reference a frame takes. */
    Job job;
    job.consumer = vora_ds_consumer_allocate(ctx_, &job, Job::on_activate, nullptr);
    ASSERT_NE(nullptr, job.consumer);
    // Nothing else uses the resource, so the flush below activates the job at once. Its connection
    // stays open and is what keeps the old resource busy during the move.
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(job.consumer, old_res, VORA_DS_WRITE));
    vora_ds_consumer_flush(job.consumer);
    ASSERT_TRUE(job.activated);
    _vora_shared_mem_ref_owner_addref(old_mem);
    /* Observe the old resource's end (white box: surfaces register no callback). */
    g_resource_released = 0;
    old_res->cb_on_release = count_resource_release;

    vora_surface_deep_cow_descriptor desc;
    memset(&desc, 0, sizeof(desc));
    _vora_surface_access_lock(s);
    vora_ds_resource_handle res = _vora_surface_clear_dependencies(s, &desc);
    _vora_surface_access_unlock(s);

    ASSERT_NE(nullptr, res);
    EXPECT_EQ(s->ds_resource, res);
    EXPECT_NE(old_res, res);
    EXPECT_EQ(s, res->owner);
    // Work started on the new resource does not have to wait for the job that still writes the old
    // one.
    EXPECT_FALSE(vora_common_ds_resource_has_dependencies(res));
    EXPECT_NE(old_mem, s->mem_ref);
    EXPECT_EQ(2u, owners(s->mem_ref)); /* the surface's and the descriptor's */
    EXPECT_EQ(1u, s->timestamp);
    ASSERT_EQ(1u, log.entries.size());
    EXPECT_EQ(VORA_SURFACE_EVENT_COPY_ON_WRITE, log.entries[0].event);
    EXPECT_EQ(nullptr, log.entries[0].trigger);
    EXPECT_EQ(old_mem, desc.src_mem_ref);
    EXPECT_EQ(s->mem_ref, desc.dest_mem_ref);
    EXPECT_EQ(0u, desc.mem_offset);
    // 16 pixels x 4 bytes x 16 rows.
    EXPECT_EQ(1024u, desc.data_size);

    /* The old memory and resource outlive the move while the job runs. */
    EXPECT_EQ(2u, owners(old_mem)); /* the frame's and the descriptor's */
    u8 bytes[2] = {0, 0};
    _vora_mem_read(bytes, old_mem->vora_memory, 0, 2);
    EXPECT_EQ(0x22, bytes[1]);
    EXPECT_TRUE(vora_common_ds_resource_has_dependencies(old_res));
    // The old resource no longer points back to the surface, which has a new one and may be freed
    // first.
    EXPECT_EQ(nullptr, old_res->owner);
    EXPECT_EQ(0, g_resource_released);

    // The job was the last user of the old resource, so its release callback runs within this
    // call.
    vora_ds_consumer_release_all_connections(job.consumer);
    EXPECT_EQ(1, g_resource_released);
    vora_ds_consumer_free(job.consumer);
    // Two separate references to the old memory: the one the descriptor was given and the one
    // taken for the frame.
    _vora_shared_mem_ref_owner_deref(desc.src_mem_ref);
    _vora_shared_mem_ref_owner_deref(old_mem);

    /* A second move without a descriptor, before the first one's contents were copied: the memory
     * the first descriptor copies into stays for its caller. */
    _vora_surface_access_lock(s);
    // Without a descriptor the caller is handed no memory references and so has none to drop.
    EXPECT_NE(nullptr, _vora_surface_clear_dependencies(s, nullptr));
    _vora_surface_access_unlock(s);
    EXPECT_EQ(2u, s->timestamp);
    EXPECT_EQ(2u, log.entries.size());
    EXPECT_NE(desc.dest_mem_ref, s->mem_ref);
    // The surface gave up its reference when it moved on, which leaves the one from the first
    // descriptor.
    EXPECT_EQ(1u, owners(desc.dest_mem_ref));
    const u32 word = 0x11223344u;
    // Writing shows that this memory is still usable although the surface has left it.
    _vora_mem_write_cpu_to_vora_32(desc.dest_mem_ref->vora_memory, 0, &word, 4, 4);
    _vora_shared_mem_ref_owner_deref(desc.dest_mem_ref);
    _vora_surface_deref(s);
}

TEST_F(SurfaceTest, CopyOnWriteOutOfMemoryChangesNothing)
{
    /* 1 MiB: the copy needs a new kernel block of its own. */
    vora_surface_specifier spec = linear_spec(4096, 64, VORA_PIXEL_FORMAT_A8R8G8B8);
    vora_surface *s = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, ctx_);
    ASSERT_NE(nullptr, s);
    EventLog log;
    log.watch(s, VORA_SURFACE_EVENT_COPY_ON_WRITE);
    vora_shared_mem_ref *mem = s->mem_ref;
    vora_ds_resource_handle res = s->ds_resource;

    /* Every new kernel block is refused. */
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
    _vora_surface_access_lock(s);
    // Null is the sign of failure. The checks below show that memory, resource and timestamp are
    // as before and that no event was raised.
    EXPECT_EQ(nullptr, _vora_surface_clear_dependencies(s, nullptr));
    _vora_surface_access_unlock(s);
    model().inject_errno(vora_sim::kRequestMmap, 0, 0);

    EXPECT_EQ(mem, s->mem_ref);
    EXPECT_EQ(res, s->ds_resource);
    EXPECT_EQ(0u, s->timestamp);
    EXPECT_TRUE(log.entries.empty());
    _vora_surface_deref(s);
}

// A zeroed surface on the stack is enough here, because setting and raising events needs no
// memory, lock or resource. Setting the same callback again swaps its data, so the trigger reaches
// b and not a.
TEST(SurfaceEvents, SameCallbackAgainIsAcceptedAndDataReplaced)
{
    vora_surface s;
    memset(&s, 0, sizeof(s));
    int a = 0;
    int b = 0;
    auto cb = [](vora_surface *, vora_surface_event, void *, void *data) { ++*static_cast<int *>(data); };
    _vora_surface_set_event_callback(&s, VORA_SURFACE_EVENT_GPU_READ, cb, &a);
    _vora_surface_set_event_callback(&s, VORA_SURFACE_EVENT_GPU_READ, cb, &b);
    _vora_surface_trigger_event(&s, nullptr, VORA_SURFACE_EVENT_GPU_READ);
    _vora_surface_trigger_event(&s, nullptr, VORA_SURFACE_EVENT_GPU_WRITE); /* no callback: nothing */
    EXPECT_EQ(0, a);
    EXPECT_EQ(1, b);
    // Setting null empties the slot, and the next trigger does nothing, so b stays 1.
    _vora_surface_set_event_callback(&s, VORA_SURFACE_EVENT_GPU_READ, nullptr, nullptr);
    _vora_surface_trigger_event(&s, nullptr, VORA_SURFACE_EVENT_GPU_READ);
    EXPECT_EQ(1, b);
}

// Two different functions are needed, as the slot refuses a second callback that is not the one
// already set.
void other_callback(vora_surface *, vora_surface_event, void *, void *) {}
void one_callback(vora_surface *, vora_surface_event, void *, void *) {}

TEST(SurfaceDeathTest, ContractBreachesEndTheProcess)
{
    // In this style each death test runs the test binary again in a child process, so the
    // statements before it are repeated there, and the parent goes on with its own state
    // unchanged.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vora_surface s;
    memset(&s, 0, sizeof(s));
    // Fills the slot, so that the next registration meets a different callback.
    _vora_surface_set_event_callback(&s, VORA_SURFACE_EVENT_DESTROY, one_callback, nullptr);
    EXPECT_CHECK_FAILS(_vora_surface_set_event_callback(&s, VORA_SURFACE_EVENT_DESTROY, other_callback, nullptr),
                       "Event 7 already had a callback registered. There can only be one at a time right now");
    // 10 is the first value past the range. The message is a regular expression, so its square
    // brackets are escaped.
    EXPECT_CHECK_FAILS(_vora_surface_trigger_event(&s, nullptr, (vora_surface_event)10),
                       "Event out of range: wanted \\[0-9\\] - found 10");

    vora_surface_specifier spec = linear_spec(4, 4, VORA_PIXEL_FORMAT_R5G6B5);
    // The context is null, so the flag has to be refused before the context is needed.
    EXPECT_CHECK_FAILS(_vora_surface_alloc(VORA_SURFACE_FLAG_DONT_MOVE, &spec, 0, nullptr),
                       "_vora_surface_alloc allocates a surface in dynamic memory");

    // The mutex exists but is not taken: the next two calls must fail because the lock is not
    // held, not because it is missing.
    s.access_lock = _vora_sys_mutex_create();
    EXPECT_CHECK_FAILS(_vora_surface_map(&s, VORA_MEM_PTR_READABLE),
                       "Access lock must already be taken, _vora_surface_map is accessing the memref");
    EXPECT_CHECK_FAILS(_vora_surface_clear_dependencies(&s, nullptr), "Lock must already be taken");
    s.flags = VORA_SURFACE_FLAG_DONT_MOVE;
    // With the lock taken the earlier check passes, and the flag is what ends the process.
    _vora_sys_mutex_lock(s.access_lock);
    EXPECT_CHECK_FAILS(_vora_surface_clear_dependencies(&s, nullptr),
                       "Surfaces flagged with VORA_SURFACE_FLAG_DONT_MOVE may not be moved");
    // The parent still holds the lock here, because the failing call ended just the child. It is
    // unlocked before it is destroyed.
    _vora_sys_mutex_unlock(s.access_lock);
    _vora_sys_mutex_destroy(s.access_lock);
}

} // namespace
