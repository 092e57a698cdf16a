// EGL handles: typed names in the global and per-display named lists, lookups in both directions,
// adding and removing objects, releasing a display's objects and the handle checks of every
// operation.
#include "egl/egl_handle.h"

#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_display.h"
#include "egl/egl_image.h"
#include "egl/egl_main.h"
#include "egl/egl_misc.h"
#include "egl/egl_surface.h"
#include "egl/egl_sync.h"

namespace {

// Gives objects 32-bit handles made of a name in a named list and a type tag in bits 28 to 30. A
// checked lookup goes through typed_ptr to __egl_get_handle_ptr, which compares the tag, picks the
// list and reads the entry; the way back from a pointer is a walk of the same list. Adding and
// removing meet in __egl_add_handle and __egl_remove_handle, and the release functions destroy the
// objects of whole lists. The lists hang off the shared main context and its displays. The
// functions at the end take surface mutexes by handle, in an order that avoids deadlock.
constexpr u32 tag_shift = 28;
// Clears bits 28 to 30 and keeps bit 31: 0x20000005 becomes name 5, while 0x80000005 stays as it
// is and matches no name, since added names lie below first_unusable_name.
constexpr u32 name_mask = 0x8FFFFFFFu;
/* Names from here on would reach the tag bits. */
constexpr u32 first_unusable_name = 0x10000000u;
// Cannot equal a result of tag_of_handle, which lies between 0 and 7.
constexpr u32 no_tag = 0xFFFFFFFFu;

u32 tag_of_type(egl_handle_type type)
{
    // The tags must stay distinct and fit in three bits, and the display's must stay 0, because
    // display handles are built and read as bare names. Values 5 and 7 belong to no type, so a
    // handle carrying one fails the tag check.
    switch (type) {
    case EGL_HANDLE_TYPE_DISPLAY: return 0;
    case EGL_HANDLE_TYPE_IMAGE: return 1;
    case EGL_HANDLE_TYPE_SURFACE: return 2;
    case EGL_HANDLE_TYPE_SYNC: return 3;
    case EGL_HANDLE_TYPE_CONTEXT: return 4;
    case EGL_HANDLE_TYPE_CONFIG: return 6;
    }
    return no_tag;
}

// Drops bit 31 as well: 0x60000003 gives 6, the tag of a config.
u32 tag_of_handle(u32 handle) { return (handle >> tag_shift) & 7u; }

void unknown_type(void) { VORA_DEBUG_ERROR(("Error : Unknown handle type\n")); }

/* The display a per-display object is looked up in; the display handle must be untagged. */
egl_display *display_of(__egl_main_context *egl, EGLDisplay display_handle, bool *handle_ok)
{
    *handle_ok = false;
    // Two kinds of failure are told apart. A handle that does not fit or carries a tag leaves
    // handle_ok false; a well-formed one that names no display sets it true and returns null.
    if (!__egl_handle_fits(display_handle)) return NULL;
    u32 d = __egl_handle_value(display_handle);
    // The display tag is 0, so a surface handle such as 0x20000001 is turned away here instead of
    // being read as display 1.
    if (0 != tag_of_handle(d)) return NULL;
    *handle_ok = true;
    if (NULL == egl->display) return NULL;
    return static_cast<egl_display *>(__vora_named_list_get(egl->display, d & name_mask));
}

vora_named_list *list_of(__egl_main_context *egl, egl_display *dpy, egl_handle_type type)
{
    // Displays and images live in lists of the main context; the other types live in the display's
    // own lists and have none without a display.
    switch (type) {
    case EGL_HANDLE_TYPE_DISPLAY: return egl->display;
    case EGL_HANDLE_TYPE_IMAGE: return egl->egl_images;
    case EGL_HANDLE_TYPE_SURFACE: return NULL != dpy ? dpy->surface : NULL;
    case EGL_HANDLE_TYPE_CONTEXT: return NULL != dpy ? dpy->context : NULL;
    case EGL_HANDLE_TYPE_CONFIG: return NULL != dpy ? dpy->config : NULL;
    case EGL_HANDLE_TYPE_SYNC: return NULL != dpy ? dpy->sync : NULL;
    }
    return NULL;
}

bool needs_display(egl_handle_type type) { return EGL_HANDLE_TYPE_DISPLAY != type && EGL_HANDLE_TYPE_IMAGE != type; }

/* eglSurfaceAttrib looks surfaces and contexts up while it holds a surface's mutex and not the
 * main lock. Every change and lookup of a display's surface and context lists
 * therefore holds the list's own mutex: a growing hash table is reallocated and a removed entry
 * freed under it. That mutex is the innermost lock: nothing else is taken while it is held. */
bool guarded_type(egl_handle_type type) { return EGL_HANDLE_TYPE_SURFACE == type || EGL_HANDLE_TYPE_CONTEXT == type; }

// Holds a list's own mutex for a block. With guarded false or a null list it stores null and does
// neither the lock nor the unlock, so callers can use one code path for guarded and unguarded
// types.
class list_guard {
public:
    list_guard(vora_named_list *list, bool guarded) : list_(guarded ? list : NULL)
    {
        if (NULL != list_) __vora_named_list_lock(list_);
    }
    ~list_guard()
    {
        if (NULL != list_) __vora_named_list_unlock(list_);
    }
    // A copy would unlock the same mutex a second time.
    list_guard(const list_guard &) = delete;
    list_guard &operator=(const list_guard &) = delete;

private:
    vora_named_list *list_;
};

/* The name of an item by a walk of the list; 0 when absent. */
u32 find_name(vora_named_list *list, const void *ptr)
{
    // Zero can stand for absent because __egl_add_handle refuses it as a name. The iterator holds
    // the name of the item last returned, which is what the walk hands back.
    u32 iterator = 0;
    for (void *item = __vora_named_list_iterate_begin(list, &iterator); NULL != item;
         item = __vora_named_list_iterate_next(list, &iterator)) {
        if (item == ptr) return iterator;
    }
    return 0;
}

void *typed_ptr(const void *handle, EGLDisplay display, egl_handle_type type)
{
    // Checked before the pointer-sized handle is narrowed to 32 bits, so that an oversized value
    // is not cut down to one that matches a real handle.
    if (!__egl_handle_fits(handle)) return NULL;
    return __egl_get_handle_ptr(__egl_handle_value(handle), display, type);
}

void *typed_handle(u32 name, egl_handle_type type)
{
    // Name 0 means failure and has to stay null: tagged as a surface it would become 0x20000000,
    // which a caller would take for a handle.
    if (0 == name) return NULL;
    // For example, context name 5 becomes 5 | (4 << 28), that is 0x40000005.
    return __egl_handle_from_value(name | (tag_of_type(type) << tag_shift));
}

} // namespace

void *__egl_get_handle_ptr(u32 handle, EGLDisplay display_handle, egl_handle_type type)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl) return NULL;
    u32 tag = tag_of_type(type);
    if (no_tag == tag) {
        unknown_type();
        return NULL;
    }
    egl_display *dpy = NULL;
    // For displays and images the display handle is ignored, which is why their wrappers can pass
    // EGL_NO_DISPLAY.
    if (EGL_HANDLE_TYPE_DISPLAY != type && EGL_HANDLE_TYPE_IMAGE != type) {
        bool ok;
        dpy = display_of(egl, display_handle, &ok);
        if (!ok || NULL == dpy) return NULL;
    }
    // Stops a handle of one type from reaching another type's list: a context handle 0x40000001
    // given as a surface has tag 4 where 2 is needed.
    if (tag_of_handle(handle) != tag) return NULL;
    vora_named_list *list = list_of(egl, dpy, type);
    if (NULL == list) return NULL;
    // Covers the lookup alone. The returned pointer outlives the guard, so the caller needs
    // another lock, or the object's own mutex, to keep the object alive.
    list_guard guard(list, guarded_type(type));
    return __vora_named_list_get(list, handle & name_mask);
}

egl_display *__egl_get_display_ptr(EGLDisplay display)
{
    return static_cast<egl_display *>(typed_ptr(display, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_DISPLAY));
}
egl_config *__egl_get_config_ptr(EGLConfig config, EGLDisplay display)
{
    return static_cast<egl_config *>(typed_ptr(config, display, EGL_HANDLE_TYPE_CONFIG));
}
egl_surface *__egl_get_surface_ptr(EGLSurface surface, EGLDisplay display)
{
    return static_cast<egl_surface *>(typed_ptr(surface, display, EGL_HANDLE_TYPE_SURFACE));
}
egl_context *__egl_get_context_ptr(EGLContext context, EGLDisplay display)
{
    return static_cast<egl_context *>(typed_ptr(context, display, EGL_HANDLE_TYPE_CONTEXT));
}
egl_image *__egl_get_image_ptr(EGLImageKHR image)
{
    return static_cast<egl_image *>(typed_ptr(image, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_IMAGE));
}
egl_sync *__egl_get_sync_ptr(EGLSyncKHR sync, EGLDisplay display)
{
    return static_cast<egl_sync *>(typed_ptr(sync, display, EGL_HANDLE_TYPE_SYNC));
}

u32 __egl_get_handle(void *ptr, EGLDisplay display_handle, egl_handle_type type)
{
    // The result is the bare name without its tag, with 0 for failure; the typed wrappers add the
    // tag.
    if (NULL == ptr) return 0;
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl) return 0;
    if (no_tag == tag_of_type(type)) {
        unknown_type();
        return 0;
    }
    egl_display *dpy = NULL;
    if (needs_display(type)) {
        bool ok;
        dpy = display_of(egl, display_handle, &ok);
        if (!ok || NULL == dpy) return 0;
    }
    vora_named_list *list = list_of(egl, dpy, type);
    if (NULL == list) return 0;
    list_guard guard(list, guarded_type(type));
    return find_name(list, ptr);
}

EGLDisplay __egl_get_display_handle(egl_display *display)
{
    // Needs no typed_handle: with tag 0 the name is already the handle.
    return __egl_handle_from_value(__egl_get_handle(display, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_DISPLAY));
}
EGLConfig __egl_get_config_handle(egl_config *config, EGLDisplay display)
{
    return typed_handle(__egl_get_handle(config, display, EGL_HANDLE_TYPE_CONFIG), EGL_HANDLE_TYPE_CONFIG);
}
EGLSurface __egl_get_surface_handle(egl_surface *surface, EGLDisplay display)
{
    return typed_handle(__egl_get_handle(surface, display, EGL_HANDLE_TYPE_SURFACE), EGL_HANDLE_TYPE_SURFACE);
}
EGLContext __egl_get_context_handle(egl_context *context, EGLDisplay display)
{
    return typed_handle(__egl_get_handle(context, display, EGL_HANDLE_TYPE_CONTEXT), EGL_HANDLE_TYPE_CONTEXT);
}
EGLSyncKHR __egl_get_sync_handle(egl_sync *sync, EGLDisplay display)
{
    return typed_handle(__egl_get_handle(sync, display, EGL_HANDLE_TYPE_SYNC), EGL_HANDLE_TYPE_SYNC);
}
EGLImageKHR __egl_get_image_handle(egl_image *image)
{
    return typed_handle(__egl_get_handle(image, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_IMAGE), EGL_HANDLE_TYPE_IMAGE);
}

EGLint __egl_get_config_handles(EGLConfig *configs, EGLDisplay display, EGLint count)
{
    egl_display *dpy = __egl_get_display_ptr(display);
    if (NULL == dpy || NULL == dpy->config || NULL == configs) return 0;
    EGLint written = 0;
    u32 iterator = 0;
    // Stops at count or at the end of the list, whichever comes first: with 10 configs and count 4
    // it writes 4 handles and returns 4. A count of 0 or less writes nothing.
    for (void *item = __vora_named_list_iterate_begin(dpy->config, &iterator); NULL != item && written < count;
         item = __vora_named_list_iterate_next(dpy->config, &iterator)) {
        configs[written++] = typed_handle(iterator, EGL_HANDLE_TYPE_CONFIG);
    }
    return written;
}

EGLConfig __egl_get_config_handle_by_id(EGLint id, EGLDisplay display)
{
    egl_display *dpy = __egl_get_display_ptr(display);
    if (NULL == dpy || NULL == dpy->config) return NULL;
    u32 iterator = 0;
    for (void *item = __vora_named_list_iterate_begin(dpy->config, &iterator); NULL != item;
         item = __vora_named_list_iterate_next(dpy->config, &iterator)) {
        if (static_cast<egl_config *>(item)->config_id == id) return typed_handle(iterator, EGL_HANDLE_TYPE_CONFIG);
    }
    return NULL;
}

EGLDisplay __egl_get_native_display_handle(EGLNativeDisplayType native)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || NULL == egl->display) return EGL_NO_DISPLAY;
    u32 iterator = 0;
    for (void *item = __vora_named_list_iterate_begin(egl->display, &iterator); NULL != item;
         item = __vora_named_list_iterate_next(egl->display, &iterator)) {
        if (static_cast<egl_display *>(item)->native_dpy == native) return __egl_handle_from_value(iterator);
    }
    return EGL_NO_DISPLAY;
}

egl_display *__egl_get_first_display_handle(void)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || NULL == egl->display) return NULL;
    u32 iterator = 0;
    // Despite the function's name this yields the display object itself, not a handle for it.
    return static_cast<egl_display *>(__vora_named_list_iterate_begin(egl->display, &iterator));
}

EGLBoolean __egl_create_handles(egl_display *display)
{
    display->config = __vora_named_list_allocate();
    // An allocation is attempted just when the one before it succeeded, otherwise the pointer is
    // set to null. So a non-null sync list proves that the four exist, and after a failure the
    // cleanup finds either a list or null in each field.
    display->context = NULL != display->config ? __vora_named_list_allocate() : NULL;
    display->surface = NULL != display->context ? __vora_named_list_allocate() : NULL;
    display->sync = NULL != display->surface ? __vora_named_list_allocate() : NULL;
    if (NULL == display->sync) {
        __egl_destroy_handles(display);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

void __egl_destroy_handles(egl_display *display)
{
    // Null entries are skipped and the pointers are cleared afterwards, so this works on a
    // half-built set and can be called again.
    vora_named_list **lists[4] = {&display->config, &display->context, &display->surface, &display->sync};
    for (vora_named_list **list : lists) {
        if (NULL != *list) __vora_named_list_free(*list, NULL);
        *list = NULL;
    }
}

u32 __egl_add_handle(void *ptr, EGLDisplay display_handle, egl_handle_type type)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl) return 0;
    egl_display *dpy = NULL;
    if (EGL_HANDLE_TYPE_DISPLAY != type) {
        bool ok;
        dpy = display_of(egl, display_handle, &ok);
        // Just a malformed display handle fails here. An image is added with EGL_NO_DISPLAY and
        // needs no display, because its list belongs to the main context.
        if (!ok) return 0;
    }
    if (needs_display(type)) VORA_DEBUG_ASSERT_POINTER(dpy);
    if (no_tag == tag_of_type(type)) {
        unknown_type();
        return 0;
    }
    vora_named_list *list = list_of(egl, dpy, type);
    if (NULL == list) return 0;
    /* The check for an existing name and the insert form one step for the unlocked lookups. */
    list_guard guard(list, guarded_type(type));
    u32 existing = find_name(list, ptr);
    // An object keeps one name however often it is added. This path returns the name with its tag
    // and the path for a new name returns it bare; the wrappers level that out, so both give the
    // same handle.
    if (0 != existing) {
        u32 tag = tag_of_type(type);
        return existing | (tag << tag_shift);
    }
    u32 name = __vora_named_list_get_unused_name(list);
    // A name of 0x10000000 tagged as a surface would become 0x30000000 and read back as a sync.
    // Such a name is refused before the insert, so nothing has to be undone.
    if (0 == name || name >= first_unusable_name) return 0;
    if (VORA_ERR_NO_ERROR != __vora_named_list_insert(list, name, ptr)) return 0;
    return name;
}

EGLDisplay __egl_add_display_handle(egl_display *display)
{
    VORA_DEBUG_ASSERT_POINTER(display);
    return __egl_handle_from_value(__egl_add_handle(display, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_DISPLAY));
}
EGLConfig __egl_add_config_handle(egl_config *config, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(config);
    // The mask brings both kinds of result to a bare name: an existing config comes back as
    // 0x60000005, is cut to 5 and tagged again. A failure stays 0 and becomes null.
    return typed_handle(__egl_add_handle(config, display, EGL_HANDLE_TYPE_CONFIG) & name_mask, EGL_HANDLE_TYPE_CONFIG);
}
EGLSurface __egl_add_surface_handle(egl_surface *surface, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    return typed_handle(__egl_add_handle(surface, display, EGL_HANDLE_TYPE_SURFACE) & name_mask, EGL_HANDLE_TYPE_SURFACE);
}
EGLContext __egl_add_context_handle(egl_context *context, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(context);
    return typed_handle(__egl_add_handle(context, display, EGL_HANDLE_TYPE_CONTEXT) & name_mask, EGL_HANDLE_TYPE_CONTEXT);
}
EGLSyncKHR __egl_add_sync_handle(egl_sync *sync, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(sync);
    return typed_handle(__egl_add_handle(sync, display, EGL_HANDLE_TYPE_SYNC) & name_mask, EGL_HANDLE_TYPE_SYNC);
}
EGLImageKHR __egl_add_image_handle(egl_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    return typed_handle(__egl_add_handle(image, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_IMAGE) & name_mask, EGL_HANDLE_TYPE_IMAGE);
}

EGLBoolean __egl_remove_handle(void *ptr, EGLDisplay display_handle, egl_handle_type type)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl) return EGL_FALSE;
    vora_named_list *list = NULL;
    // Configs have no case and end in the default: their entries go when __egl_destroy_handles
    // frees the whole config list.
    switch (type) {
    case EGL_HANDLE_TYPE_DISPLAY: list = egl->display; break;
    case EGL_HANDLE_TYPE_IMAGE: list = egl->egl_images; break;
    case EGL_HANDLE_TYPE_SURFACE:
    case EGL_HANDLE_TYPE_CONTEXT:
    case EGL_HANDLE_TYPE_SYNC: {
        bool ok;
        egl_display *dpy = display_of(egl, display_handle, &ok);
        VORA_DEBUG_ASSERT_POINTER(dpy);
        list = list_of(egl, dpy, type);
        break;
    }
    default:
        unknown_type();
        return EGL_FALSE;
    }
    if (NULL == list) return EGL_FALSE;
    // A display's entry stays in the global list here; what goes are its four object lists.
    // __egl_remove_display_handle takes the entry out afterwards.
    if (EGL_HANDLE_TYPE_DISPLAY == type) {
        // Confirms that the pointer is a listed display before it is dereferenced.
        if (0 == find_name(list, ptr)) return EGL_FALSE;
        __egl_destroy_handles(static_cast<egl_display *>(ptr));
        return EGL_TRUE;
    }
    list_guard guard(list, guarded_type(type));
    // For surfaces and contexts, search and removal share one guard, so that no change by another
    // thread falls between them. The object itself is left to the caller.
    u32 name = find_name(list, ptr);
    if (0 == name) return EGL_FALSE;
    (void)__vora_named_list_remove(list, name);
    return EGL_TRUE;
}

EGLBoolean __egl_remove_display_handle(egl_display *display, EGLBoolean free_display)
{
    VORA_DEBUG_ASSERT_POINTER(display);
    if (EGL_FALSE == __egl_remove_handle(display, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_DISPLAY)) return EGL_FALSE;
    // EGL_TRUE is kept for the case where the entry is taken out too. When free_display is not
    // EGL_TRUE the display has lost its object lists but is still found under its handle.
    if (EGL_TRUE != free_display) return EGL_FALSE;
    __egl_main_context *egl = __egl_get_main_context();
    u32 name = __egl_get_handle(display, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_DISPLAY);
    if (NULL != egl && NULL != egl->display && 0 != name) (void)__vora_named_list_remove(egl->display, name);
    return EGL_TRUE;
}

EGLBoolean __egl_remove_surface_handle(egl_surface *surface, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    return __egl_remove_handle(surface, display, EGL_HANDLE_TYPE_SURFACE);
}
EGLBoolean __egl_remove_context_handle(egl_context *context, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(context);
    return __egl_remove_handle(context, display, EGL_HANDLE_TYPE_CONTEXT);
}
EGLBoolean __egl_remove_sync_handle(egl_sync *sync, EGLDisplay display)
{
    VORA_DEBUG_ASSERT_POINTER(sync);
    return __egl_remove_handle(sync, display, EGL_HANDLE_TYPE_SYNC);
}
EGLBoolean __egl_remove_image_handle(egl_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    return __egl_remove_handle(image, EGL_NO_DISPLAY, EGL_HANDLE_TYPE_IMAGE);
}

namespace {

/* True when some initialised display has a surface of the type on the native object. */
bool native_object_has_surface(vora_egl_surface_type type, const void *native)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || NULL == egl->display) return false;
    u32 d_it = 0;
    for (void *d = __vora_named_list_iterate_begin(egl->display, &d_it); NULL != d;
         d = __vora_named_list_iterate_next(egl->display, &d_it)) {
        egl_display *dpy = static_cast<egl_display *>(d);
        if (0 == (__egl_display_flags(dpy) & EGL_DISPLAY_INITIALIZED) || NULL == dpy->surface) continue;
        // Scoped to one display's turn, so this walk holds at most one list mutex at a time.
        list_guard guard(dpy->surface, true);
        u32 s_it = 0;
        for (void *s = __vora_named_list_iterate_begin(dpy->surface, &s_it); NULL != s;
             s = __vora_named_list_iterate_next(dpy->surface, &s_it)) {
            const egl_surface *surface = static_cast<const egl_surface *>(s);
            if (surface->type != type) continue;
            // The field read follows the type, which the test above has already matched against
            // the surface.
            const void *object = (VORA_EGL_WINDOW_SURFACE == type) ? surface->win : surface->pixmap;
            if (object == native) return true;
        }
    }
    return false;
}

typedef EGLBoolean (*destroy_fn)(EGLDisplay dpy, void *object, __egl_thread_state *state);

EGLBoolean destroy_surface_item(EGLDisplay dpy, void *object, __egl_thread_state *state)
{
    return _egl_destroy_surface_internal(dpy, static_cast<egl_surface *>(object), EGL_TRUE, state);
}

EGLBoolean destroy_context_item(EGLDisplay dpy, void *object, __egl_thread_state *state)
{
    return _egl_destroy_context_internal(dpy, static_cast<egl_context *>(object), EGL_TRUE, state);
}

/* The surface and context lists, walked with their own mutex held for each step only: the destroy
 * between two steps takes it itself. */
void *guarded_begin(vora_named_list *list, u32 *iterator)
{
    list_guard guard(list, true);
    return __vora_named_list_iterate_begin(list, iterator);
}

void *guarded_next(vora_named_list *list, u32 *iterator)
{
    list_guard guard(list, true);
    return __vora_named_list_iterate_next(list, iterator);
}

/* Destroys every object of a surface or context list; objects still current somewhere stay. True
 * when none is left. */
EGLBoolean release_list(EGLDisplay display_handle, vora_named_list *list, destroy_fn destroy, __egl_thread_state *state)
{
    if (NULL == list || 0 == __egl_handle_list_size(list)) return EGL_TRUE;
    EGLBoolean result = EGL_TRUE;
    bool have_survivor = false;
    u32 survivor = 0;
    u32 iterator = 0;
    void *item = guarded_begin(list, &iterator);
    // A round destroys one item or steps past a survivor. Suppose the walk yields names 1, 2, 3
    // and 2 is still current: 1 goes and the walk restarts at 2; 2 stays and becomes the survivor;
    // 3 goes, the walk resumes after 2 and finds nothing, and the result is EGL_FALSE.
    while (NULL != item) {
        // Saved because the name is needed after the destroy to see whether the entry is still
        // there.
        u32 name = iterator;
        (void)destroy(display_handle, item, state);
        bool survived;
        {
            list_guard guard(list, true);
            // Compares addresses and does not read through item, which may be freed by now.
            survived = __vora_named_list_get(list, name) == item;
        }
        if (survived) {
            have_survivor = true;
            survivor = name;
            result = EGL_FALSE;
            iterator = survivor;
            item = guarded_next(list, &iterator);
        } else if (!have_survivor) {
            // A removed entry cannot serve as the place to continue from, so the walk restarts at
            // the front until there is a survivor.
            item = guarded_begin(list, &iterator);
        } else {
            // The last survivor is still listed and the items before it have been dealt with, so
            // the walk picks up right after it.
            iterator = survivor;
            item = guarded_next(list, &iterator);
        }
    }
    return result;
}

} // namespace

EGLBoolean __egl_native_window_handle_exists(EGLNativeWindowType win)
{
    if (NULL == win) return EGL_FALSE;
    return native_object_has_surface(VORA_EGL_WINDOW_SURFACE, win) ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean __egl_native_pixmap_handle_exists(EGLNativePixmapType pixmap)
{
    return native_object_has_surface(VORA_EGL_PIXMAP_SURFACE, pixmap) ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean __egl_client_buffer_handle_exists(EGLClientBuffer buffer)
{
    (void)buffer;
    return EGL_FALSE;
}

EGLBoolean __egl_release_surface_handles(EGLDisplay display, __egl_thread_state *state)
{
    egl_display *dpy = __egl_get_display_ptr(display);
    // A handle without a display has nothing left to release, so this counts as success; EGL_FALSE
    // means that a surface survived.
    if (NULL == dpy) return EGL_TRUE;
    return release_list(display, dpy->surface, destroy_surface_item, state);
}

EGLBoolean __egl_release_context_handles(EGLDisplay display, __egl_thread_state *state)
{
    egl_display *dpy = __egl_get_display_ptr(display);
    if (NULL == dpy) return EGL_TRUE;
    return release_list(display, dpy->context, destroy_context_item, state);
}

void __egl_release_image_handles(vora_named_list *images, EGLDisplay display, EGLBoolean force_release)
{
    if (NULL == images) return;
    u32 iterator = 0;
    void *item = __vora_named_list_iterate_begin(images, &iterator);
    while (NULL != item) {
        egl_image *image = static_cast<egl_image *>(item);
        // EGL_NO_DISPLAY selects the images of every display.
        if (EGL_NO_DISPLAY != display && image->display_handle != display) {
            item = __vora_named_list_iterate_next(images, &iterator);
            continue;
        }
        u32 name = iterator;
        // EGL_TRUE must mean that the image has left the list. The walk then starts over, trying
        // refused images again; it ends because a restart follows a removal.
        if (EGL_TRUE == _egl_destroy_image(image, force_release)) {
            item = __vora_named_list_iterate_begin(images, &iterator);
        } else {
            // The image stayed, so its name is still a valid place to step on from.
            iterator = name;
            item = __vora_named_list_iterate_next(images, &iterator);
        }
    }
}

void __egl_release_sync_handles(EGLDisplay display)
{
    egl_display *dpy = __egl_get_display_ptr(display);
    if (NULL == dpy || NULL == dpy->sync) return;
    /* Each handle leaves the list before its sync is destroyed, so that no lookup finds a freed sync. */
    u32 iterator = 0;
    // Starts from the front each time, because the entry the iterator named was just removed; an
    // empty list ends the loop.
    for (void *item = __vora_named_list_iterate_begin(dpy->sync, &iterator); NULL != item;
         item = __vora_named_list_iterate_begin(dpy->sync, &iterator)) {
        (void)__vora_named_list_remove(dpy->sync, iterator);
        _egl_destroy_sync(static_cast<egl_sync *>(item));
    }
}

void __egl_invalidate_context_handles(void)
{
    __egl_all_mutexes_lock();
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL != egl && NULL != egl->display) {
        u32 d_it = 0;
        for (void *d = __vora_named_list_iterate_begin(egl->display, &d_it); NULL != d;
             d = __vora_named_list_iterate_next(egl->display, &d_it)) {
            egl_display *dpy = static_cast<egl_display *>(d);
            if (NULL == dpy->context) continue;
            list_guard guard(dpy->context, true);
            u32 c_it = 0;
            for (void *c = __vora_named_list_iterate_begin(dpy->context, &c_it); NULL != c;
                 c = __vora_named_list_iterate_next(dpy->context, &c_it)) {
                // Marks the contexts and leaves them listed, so their handles still resolve.
                static_cast<egl_context *>(c)->is_lost = EGL_TRUE;
            }
        }
    }
    __egl_all_mutexes_unlock();
}

egl_display *__egl_get_check_display(EGLDisplay display, __egl_thread_state *state)
{
    egl_display *dpy = __egl_get_display_ptr(display);
    // The error is recorded here, so a caller can return as soon as it gets null; the other check
    // functions below work the same way.
    if (NULL == dpy) __egl_set_error(EGL_BAD_DISPLAY, state);
    return dpy;
}

EGLBoolean __egl_check_display_initialized(egl_display *display, __egl_thread_state *state)
{
    // Read once, so that the assertion and the test judge the same value.
    const u32 flags = __egl_display_flags(display);
    VORA_DEBUG_ASSERT(!(0 != (flags & EGL_DISPLAY_TERMINATING) && 0 == (flags & EGL_DISPLAY_INITIALIZED)),
                      ("EGLDisplay was terminating, but not initialized"));
    if (0 == (flags & EGL_DISPLAY_INITIALIZED)) {
        __egl_set_error(EGL_NOT_INITIALIZED, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean __egl_check_display_not_terminating(egl_display *display, __egl_thread_state *state)
{
    const u32 flags = __egl_display_flags(display);
    VORA_DEBUG_ASSERT(!(0 != (flags & EGL_DISPLAY_TERMINATING) && 0 == (flags & EGL_DISPLAY_INITIALIZED)),
                      ("EGLDisplay was terminating, but not initialized"));
    // Reported with the same error as an uninitialised display, although the INITIALIZED flag is
    // still set while termination is pending. So __egl_check_display_initialized alone lets such a
    // display through.
    if (0 != (flags & EGL_DISPLAY_TERMINATING)) {
        __egl_set_error(EGL_NOT_INITIALIZED, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

egl_config *__egl_get_check_config(EGLConfig config, EGLDisplay display, __egl_thread_state *state)
{
    egl_config *cfg = __egl_get_config_ptr(config, display);
    if (NULL == cfg) __egl_set_error(EGL_BAD_CONFIG, state);
    return cfg;
}

egl_surface *__egl_get_check_surface(EGLSurface surface, EGLDisplay display, __egl_thread_state *state)
{
    egl_surface *s = __egl_get_surface_ptr(surface, display);
    // A surface can be listed and no longer valid, so finding it is not enough; the application
    // gets the same error as for an unknown handle.
    if (NULL == s || EGL_TRUE != __egl_surface_is_valid(s)) {
        __egl_set_error(EGL_BAD_SURFACE, state);
        return NULL;
    }
    return s;
}

egl_context *__egl_get_check_context(EGLContext context, EGLDisplay display, __egl_thread_state *state)
{
    egl_context *c = __egl_get_context_ptr(context, display);
    if (NULL == c || EGL_TRUE != __egl_context_is_valid(c)) {
        __egl_set_error(EGL_BAD_CONTEXT, state);
        return NULL;
    }
    return c;
}

egl_image *__egl_get_check_image(EGLImageKHR image, __egl_thread_state *state)
{
    egl_image *i = __egl_get_image_ptr(image);
    /* An image destroyed while the access interface holds it locked stays listed until the unlock,
     * but for the application it is gone. */
    if (NULL == i || EGL_TRUE != i->is_valid) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return NULL;
    }
    return i;
}

egl_sync *__egl_get_check_sync(EGLSyncKHR sync, EGLDisplay display, __egl_thread_state *state)
{
    egl_sync *s = __egl_get_sync_ptr(sync, display);
    if (NULL == s || EGL_FALSE == s->valid) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return NULL;
    }
    return s;
}

u32 __egl_handle_list_size(vora_named_list *list)
{
    // Locks whichever list it is given, so it must be called without a guard on the same list;
    // release_list calls it before its walk.
    list_guard guard(list, true);
    return __vora_named_list_size(list);
}

EGLBoolean __egl_check_null_value(EGLint *value, EGLint error, __egl_thread_state *state)
{
    if (NULL == value) {
        __egl_set_error(error, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

namespace {

/* The surface of a handle, for taking its mutex; the caller holds the main lock. */
egl_surface *surface_to_lock(EGLDisplay display, EGLSurface surface)
{
    if (EGL_NO_SURFACE == surface) return NULL;
    egl_display *dpy = __egl_get_display_ptr(display);
    return NULL != dpy ? __egl_get_surface_ptr(surface, display) : NULL;
}

} // namespace

bool __egl_lock_surface_found(EGLDisplay display, EGLSurface surface)
{
    if (EGL_NO_SURFACE == surface) return false;
    __egl_main_mutex_lock();
    egl_surface *s = surface_to_lock(display, surface);
    // Locked before the main lock is released, so that a destroy under the main lock cannot free
    // the surface between the lookup and this point. The surface mutex then stays held for the
    // caller, who gives it back with __egl_unlock_surface when the result is true.
    if (NULL != s) _vora_sys_mutex_lock(s->lock);
    __egl_main_mutex_unlock();
    return NULL != s;
}

void __egl_lock_surface(EGLDisplay display, EGLSurface surface) { (void)__egl_lock_surface_found(display, surface); }

/* A thread that holds one surface's mutex never waits for the main lock: a destroy holding the
 * main lock may be waiting for that mutex. The two mutexes are taken in address order, so that
 * two calls with the surfaces crossed take them in the same order. */
void __egl_lock_surface_pair(EGLDisplay display, EGLSurface draw, EGLSurface read, bool *draw_held, bool *read_held)
{
    __egl_main_mutex_lock();
    __egl_lock_surface_pair_main_held(display, draw, read, draw_held, read_held);
    __egl_main_mutex_unlock();
}

void __egl_lock_surface_pair_main_held(EGLDisplay display, EGLSurface draw, EGLSurface read, bool *draw_held,
                                       bool *read_held)
{
    egl_surface *draw_surface = surface_to_lock(display, draw);
    // An equal read handle is left null, so one mutex is not locked twice; read_held then stays
    // false and draw_held speaks for both. Different handles mean different surfaces, since
    // __egl_add_handle gives an object one name.
    egl_surface *read_surface = read != draw ? surface_to_lock(display, read) : NULL;
    egl_surface *first = draw_surface;
    egl_surface *second = read_surface;
    // With draw at 0x2000 and read at 0x1000 the two are swapped and read is locked first.
    // Integers are compared because < on unrelated pointers has no specified result. The flags set
    // at the end still follow draw and read, not this order.
    if (NULL != first && NULL != second && reinterpret_cast<uintptr_t>(second) < reinterpret_cast<uintptr_t>(first)) {
        first = read_surface;
        second = draw_surface;
    }
    if (NULL != first) _vora_sys_mutex_lock(first->lock);
    if (NULL != second) _vora_sys_mutex_lock(second->lock);
    *draw_held = NULL != draw_surface;
    *read_held = NULL != read_surface;
}

void __egl_unlock_surface(EGLDisplay display, EGLSurface surface)
{
    if (EGL_NO_SURFACE == surface) return;
    // Finds the surface again by handle, so it must still be listed under the handle it was locked
    // with; when it is not found, nothing is unlocked. The main lock is not taken, because the
    // caller holds a surface mutex.
    egl_display *dpy = __egl_get_display_ptr(display);
    egl_surface *s = NULL != dpy ? __egl_get_surface_ptr(surface, display) : NULL;
    if (NULL != s) _vora_sys_mutex_unlock(s->lock);
}
