// The image access interface: exclusive use of EGL images by the application, CPU mapping of their
// buffers, queries and the shared-use flag. Results go to a per-thread code of the interface.
#include "egl/vora_egl_image.h"

#include "base/vora_dependency_system.h"
#include "egl/egl_handle.h"
#include "egl/egl_display.h"
#include "egl/egl_image.h"
#include "egl/egl_main.h"
#include "egl/egl_thread.h"
#include "shared/vora_image.h"
#include "shared/vora_surface.h"

// Lets an application take an EGL image for itself, reach its buffers from the CPU and wait for
// work on it. vora_egl_image_lock_ptr turns a handle into the record pointer that the mapping,
// data, query and sync calls accept, until an unlock or a destroy ends its use. Those calls take
// the image lock, have verify_held confirm that the record is listed and locked, and, where a
// buffer is needed, turn the attribute list into this selection of plane, level and access mode.
// Create, destroy and lock by handle take EGL's main lock first and the image lock second. Error
// codes go to a slot of the calling thread, which vora_egl_image_get_error reads.
typedef struct vora_egl_image_attributes {
    EGLint miplevel;
    // Counted from zero: the parser has already subtracted VORA_EGL_IMAGE_PLANE_BASE from the
    // caller's value, which leaves 0 to 4.
    EGLint plane;
    vora_image_access_mode access_mode;
} vora_egl_image_attributes;

namespace {

constexpr u32 wait_sync_profiling_reason = 39;
vora_egl_image_version recorded_version = VORA_EGL_IMAGE_VERSION_1_0;

// The parsers apply this to attribute names, not to values, so a value of 0, such as a width of 0,
// does not end a list.
bool attribute_list_end(EGLint attribute) { return 0 == attribute || EGL_NONE == attribute; }

/* The attributes that vora_egl_image_create accepts. */
bool known_creation_attribute(EGLint attribute)
{
    // A new creation attribute needs a case both here and in the switch of
    // vora_egl_image_create_parse_attribute_list. If it is missing from either, the list is
    // refused with BAD_ATTRIBUTE.
    switch (attribute) {
    case VORA_EGL_IMAGE_LAYOUT: case VORA_EGL_IMAGE_COLORSPACE: case VORA_EGL_IMAGE_RANGE: case VORA_EGL_IMAGE_FORMAT:
    case VORA_EGL_IMAGE_ALPHA_FORMAT: case VORA_EGL_IMAGE_WIDTH: case VORA_EGL_IMAGE_HEIGHT:
    case VORA_EGL_IMAGE_ALLOC_DATA: case VORA_EGL_IMAGE_RED_SIZE: case VORA_EGL_IMAGE_GREEN_SIZE:
    case VORA_EGL_IMAGE_BLUE_SIZE: case VORA_EGL_IMAGE_ALPHA_SIZE:
        return true;
    default: return false;
    }
}

void unhandled(vora_image_err_code code, const char *function)
{
    _vora_sys_printf("VORA_EGL_IMAGE: Unhandled retval (0x%X) in %s\n", (unsigned)code, function);
}

/* The checked record and its selected buffer, or null with the code set. */
vora_surface *select_buffer(vora_egl_image *image, EGLint *attribs, vora_egl_image_attributes *selection);

/* Holds the image lock for a call on a locked image, from its check to its end. The image's own
 * lock leaves the holder the only user, but vora_egl_image_destroy forces it open, and an unlock
 * after eglDestroyImageKHR frees the image: both do so under the image lock, so an image found
 * by the check stays until the call is done. */
class image_call {
public:
    image_call() { __egl_image_mutex_lock(); }
    ~image_call() { __egl_image_mutex_unlock(); }
    // A copy would release the image lock a second time in its destructor, so copying is ruled
    // out.
    image_call(const image_call &) = delete;
    image_call &operator=(const image_call &) = delete;
};

/* The check of vora_egl_image_verify_image, with the image lock held by the caller. */
EGLBoolean verify_held(egl_image *imgptr);

} // namespace

// The code itself is stored as the key's pointer value, so no memory has to be allocated or freed
// for it; vora_egl_image_get_error reverses the cast.
void vora_egl_image_set_error(EGLenum error)
{
    (void)_vora_sys_thread_key_set_data(VORA_THREAD_KEY_VORA_EGL_IMAGE, reinterpret_cast<void *>((uintptr_t)error),
                                        NULL);
}

namespace {

// Finds out whether the image is locked by trying to lock it, so the result says that somebody
// holds it, not which thread does. The handle lookup comes first because a pointer that is not in
// the list must not reach the lock attempt.
EGLBoolean verify_held(egl_image *imgptr)
{
    EGLint error = VORA_EGL_IMAGE_SUCCESS;
    if (EGL_NO_IMAGE_KHR == __egl_get_image_handle(imgptr)) {
        error = VORA_EGL_IMAGE_BAD_POINTER;
    } else if (EGL_TRUE == __egl_lock_image(imgptr)) {
        (void)__egl_unlock_image(imgptr);
        // The trial lock succeeded, so nobody held the image and the caller has no right to use
        // it. The trial lock was given back at once, which leaves the image as it was found.
        error = VORA_EGL_IMAGE_BAD_LOCK;
    }
    if (VORA_EGL_IMAGE_SUCCESS == error) return EGL_TRUE;
    vora_egl_image_set_error((EGLenum)error);
    return EGL_FALSE;
}

} // namespace

EGLBoolean vora_egl_image_verify_image(egl_image *imgptr)
{
    /* The calls on a locked image hold none of EGL's locks, while other threads add images to the
     * global list and remove them under the image lock: the walk of the list holds it too. */
    image_call call;
    // The image lock is dropped on return, so the answer is good for that moment only. Code that
    // goes on to use the record calls verify_held inside its own image_call instead.
    return verify_held(imgptr);
}

// Turns an attribute list into a plane, level and access mode and returns the matching surface of
// the image. A null or empty list selects plane 0, level 0, read-write, and a repeated attribute
// takes its last value. For example, PLANE with VORA_EGL_IMAGE_PLANE_BASE + 1 followed by MIPLEVEL
// with 2 looks up plane 1, level 2.
vora_surface *vora_egl_image_parse_attribute_list(vora_image *image, EGLint *attrib_list,
                                                  vora_egl_image_attributes *image_attributes)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    VORA_DEBUG_ASSERT_POINTER(image_attributes);
    image_attributes->miplevel = 0;
    image_attributes->plane = 0;
    image_attributes->access_mode = VORA_IMAGE_ACCESS_READ_WRITE;
    if (NULL != attrib_list) {
        for (const EGLint *a = attrib_list; !attribute_list_end(a[0]); a += 2) {
            /* An unknown attribute is refused before its value is read: the list may end in the
             * caller's last readable word. */
            if (VORA_EGL_IMAGE_MIPLEVEL != a[0] && VORA_EGL_IMAGE_PLANE != a[0] && VORA_EGL_IMAGE_ACCESS_MODE != a[0]) {
                // Here an unknown name gives BAD_PARAMETER and a bad value gives BAD_ATTRIBUTE;
                // the creation parser below uses the two codes the other way round, and callers
                // can see the difference.
                vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_PARAMETER);
                return NULL;
            }
            const EGLint value = a[1];
            switch (a[0]) {
            case VORA_EGL_IMAGE_MIPLEVEL:
                if (value < 0 || value > 12) {
                    vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ATTRIBUTE);
                    return NULL;
                }
                image_attributes->miplevel = value;
                break;
            case VORA_EGL_IMAGE_PLANE:
                // Both ends are included, so five planes pass. Whether the image really has the
                // chosen plane is settled by the buffer lookup at the end.
                if (value < VORA_EGL_IMAGE_PLANE_BASE || value > VORA_EGL_IMAGE_PLANE_BASE + 4) {
                    vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ATTRIBUTE);
                    return NULL;
                }
                image_attributes->plane = value - VORA_EGL_IMAGE_PLANE_BASE;
                break;
            case VORA_EGL_IMAGE_ACCESS_MODE:
                // The raw integer is compared before the cast below, so the enum can hold nothing
                // but one of these three modes.
                if (VORA_IMAGE_ACCESS_READ_ONLY != value && VORA_IMAGE_ACCESS_WRITE_ONLY != value &&
                    VORA_IMAGE_ACCESS_READ_WRITE != value) {
                    vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ATTRIBUTE);
                    return NULL;
                }
                image_attributes->access_mode = static_cast<vora_image_access_mode>(value);
                break;
            // Not reached while the test before the switch names the same three attributes. It
            // refuses a name that is added to that test but gets no case here.
            default: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_PARAMETER); return NULL;
            }
        }
    }
    /* Level 12 is accepted by the list and simply has no buffer. */
    if ((u32)image_attributes->miplevel >= VORA_IMAGE_MAX_MIPLEVELS) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS);
        return NULL;
    }
    vora_surface *surface =
        vora_image_get_buffer(image, (u32)image_attributes->plane, (u32)image_attributes->miplevel, VORA_TRUE);
    // The plane and level were within the accepted ranges, but this image has no buffer there. The
    // caller just passes the null on, as the code is already set.
    if (NULL == surface) vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS);
    return surface;
}

// Writes values as it goes, over defaults that the caller has filled in, and a null list succeeds
// with those defaults untouched. On failure the earlier values stay written: width 64 followed by
// height 5000 stores 64 and then returns EGL_FALSE, so a caller must drop the results.
EGLBoolean vora_egl_image_create_parse_attribute_list(EGLint *attrib_list, egl_image_properties *image_attributes,
                                                      EGLint *width, EGLint *height, EGLBoolean *alloc_data)
{
    VORA_DEBUG_ASSERT_POINTER(image_attributes);
    if (NULL == attrib_list) return EGL_TRUE;
    for (const EGLint *a = attrib_list; !attribute_list_end(a[0]); a += 2) {
        /* An unknown attribute is refused before its value is read: the list may end in the
         * caller's last readable word. */
        if (!known_creation_attribute(a[0])) {
            vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ATTRIBUTE);
            return EGL_FALSE;
        }
        const EGLint value = a[1];
        bool good = true;
        switch (a[0]) {
        case VORA_EGL_IMAGE_LAYOUT:
            good = VORA_EGL_IMAGE_LAYOUT_LINEAR == value || VORA_EGL_IMAGE_LAYOUT_BLOCK_INTERLEAVED == value;
            if (good) image_attributes->layout = value;
            break;
        case VORA_EGL_IMAGE_COLORSPACE:
            good = 1 == value || 2 == value || 0x30EC == value || 0x30ED == value;
            if (good) image_attributes->colorspace = value;
            break;
        case VORA_EGL_IMAGE_RANGE:
            good = 1 == value || 2 == value;
            // The range is translated before it is stored, 1 to 0x30FA and 2 to 0x30F9, while
            // layout, colorspace and format are stored as the caller passed them.
            if (good) image_attributes->colorrange = 1 == value ? 0x30FA : 0x30F9;
            break;
        case VORA_EGL_IMAGE_FORMAT:
            good = 0x100 == value || 1 == value || 0x30F1 == value || 0x30F2 == value || 0x30F3 == value ||
                   0x30F8 == value;
            if (good) image_attributes->image_format = value;
            break;
        case VORA_EGL_IMAGE_ALPHA_FORMAT:
            good = 1 == value || 2 == value;
            if (good) image_attributes->alpha_format = 1 == value ? EGL_ALPHA_FORMAT_PRE : EGL_ALPHA_FORMAT_NONPRE;
            break;
        case VORA_EGL_IMAGE_WIDTH:
            // Zero and 4096 are both accepted. With a null output pointer the value is still
            // checked and then dropped.
            good = value >= 0 && value <= 4096;
            if (good && NULL != width) *width = value;
            break;
        case VORA_EGL_IMAGE_HEIGHT:
            good = value >= 0 && value <= 4096;
            if (good && NULL != height) *height = value;
            break;
        case VORA_EGL_IMAGE_ALLOC_DATA:
            good = 0 == value || 1 == value;
            if (good && NULL != alloc_data) *alloc_data = value ? EGL_TRUE : EGL_FALSE;
            break;
        case VORA_EGL_IMAGE_RED_SIZE:
        case VORA_EGL_IMAGE_GREEN_SIZE:
        case VORA_EGL_IMAGE_BLUE_SIZE:
        case VORA_EGL_IMAGE_ALPHA_SIZE:
            good = value >= 0 && value <= 8;
            // The index is the distance from the red attribute, so the red, green, blue and alpha
            // constants must stay consecutive and in the order of min_bits: a green constant one
            // above red fills entry 1.
            if (good) image_attributes->min_bits[a[0] - VORA_EGL_IMAGE_RED_SIZE] = value;
            break;
        default: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ATTRIBUTE); return EGL_FALSE;
        }
        // Reached for a known attribute whose value failed its test; the case left the stored
        // property as it was.
        if (!good) {
            vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_PARAMETER);
            return EGL_FALSE;
        }
    }
    return EGL_TRUE;
}

namespace {

vora_surface *select_buffer(vora_egl_image *image, EGLint *attribs, vora_egl_image_attributes *selection)
{
    // The cast only forms a pointer. The record's fields are not read until verify_held has found
    // it in the image list, because the caller may pass a pointer whose image is already gone.
    egl_image *record = static_cast<egl_image *>(image);
    if (EGL_TRUE != verify_held(record)) return NULL;
    // A record can exist without an image behind it. Buffer calls fail on that here, whereas the
    // width, height and format queries succeed with 0 or EGL_NONE.
    if (NULL == record->image_vora) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS);
        return NULL;
    }
    return vora_egl_image_parse_attribute_list(record->image_vora, attribs, selection);
}

/* The checked record for a query with an output, or null with the code set. */
egl_image *query_record(vora_egl_image *image, const EGLint *out)
{
    egl_image *record = static_cast<egl_image *>(image);
    if (EGL_TRUE != verify_held(record)) return NULL;
    // The record is checked before the output pointer, so a call with both wrong reports the image
    // error.
    if (NULL == out) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_PARAMETER);
        return NULL;
    }
    return record;
}

} // namespace

VORA_C_BEGIN

VORA_EXPORT EGLBoolean vora_egl_image_init(vora_egl_image_version version)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    // The version is stored after this test, so a refused one leaves the recorded version alone.
    if (VORA_EGL_IMAGE_VERSION_1_0 != version) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_VERSION);
        return EGL_FALSE;
    }
    recorded_version = version;
    return EGL_TRUE;
}

VORA_EXPORT EGLint vora_egl_image_get_error(void)
{
    // Reading does not clear the code, unlike eglGetError: a second call returns the same value
    // until another call of the interface on this thread replaces it.
    return (EGLint)(uintptr_t)_vora_sys_thread_key_get_data(VORA_THREAD_KEY_VORA_EGL_IMAGE);
}

VORA_EXPORT EGLImageKHR vora_egl_image_create(EGLDisplay display, EGLint *attribs)
{
    egl_call_scope scope;
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    __egl_thread_state *state = __egl_get_current_thread_state(EGL_MAIN_MUTEX_ALL_LOCK);
    if (NULL == state) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ALLOC);
        return EGL_NO_IMAGE_KHR;
    }
    egl_image_properties properties = {};
    // The defaults must be in place before parsing, since the parser writes just the attributes it
    // meets in the list.
    _egl_image_set_default_properties(&properties);
    EGLint width = 0;
    EGLint height = 0;
    EGLBoolean alloc_data = EGL_FALSE;
    EGLImageKHR handle = EGL_NO_IMAGE_KHR;
    if (EGL_TRUE == vora_egl_image_create_parse_attribute_list(attribs, &properties, &width, &height, &alloc_data)) {
        /* The image list is shared with eglCreateImageKHR and eglDestroyImageKHR, which hold only
         * the image lock. */
        __egl_image_mutex_lock();
        handle = _egl_create_image_internal(display, &properties, width, height, state);
        __egl_image_mutex_unlock();
        // Whatever stopped the creation, the caller sees BAD_ALLOC. A refused attribute list never
        // gets here and keeps the more exact code that the parser set.
        if (EGL_NO_IMAGE_KHR == handle) vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ALLOC);
    }
    // The locks are released in the reverse of the order in which they were taken.
    __egl_release_current_thread_state(EGL_MAIN_MUTEX_ALL_UNLOCK);
    return handle;
}

VORA_EXPORT EGLBoolean vora_egl_image_destroy(EGLImageKHR image)
{
    egl_call_scope scope;
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    __egl_thread_state *state = __egl_get_current_thread_state(EGL_MAIN_MUTEX_ALL_LOCK);
    if (NULL == state) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_IMAGE);
        return EGL_FALSE;
    }
    /* The image lock keeps a concurrent unlock or eglDestroyImageKHR from destroying it as well. */
    __egl_image_mutex_lock();
    EGLBoolean result = EGL_FALSE;
    // The handle is looked up again under the image lock, so of two threads destroying the same
    // image the later one finds nothing and gets BAD_IMAGE.
    egl_image *record = __egl_get_image_ptr(image);
    if (NULL != record) {
        (void)_egl_destroy_image(record, EGL_TRUE);
        __egl_finish_released_terminations();
        // Success means that the handle named an image; the result of _egl_destroy_image is
        // ignored.
        result = EGL_TRUE;
    } else {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_IMAGE);
    }
    __egl_image_mutex_unlock();
    __egl_release_current_thread_state(EGL_MAIN_MUTEX_ALL_UNLOCK);
    return result;
}

VORA_EXPORT vora_egl_image *vora_egl_image_lock_ptr(EGLImageKHR image)
{
    egl_call_scope scope;
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    __egl_thread_state *state = __egl_get_current_thread_state(EGL_MAIN_MUTEX_ALL_LOCK);
    if (NULL == state) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_IMAGE);
        return NULL;
    }
    /* Under the image lock: eglDestroyImageKHR may free the record between its lookup and its lock. */
    __egl_image_mutex_lock();
    egl_image *record = __egl_get_image_ptr(image);
    if (NULL == record) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_IMAGE);
    } else if (EGL_TRUE != __egl_lock_image(record)) {
        // An image that is already locked is refused rather than waited for, and verify_held
        // depends on the same behaviour.
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_LOCK);
        record = NULL;
    }
    __egl_image_mutex_unlock();
    __egl_release_current_thread_state(EGL_MAIN_MUTEX_ALL_UNLOCK);
    // The caller gets the record itself, not a copy, which is why the later calls can find this
    // pointer in the image list. It must not be used after the unlock or a destroy.
    return record;
}

// Ends the exclusive use that vora_egl_image_lock_ptr began: it closes open CPU sessions first,
// then opens the image's lock, and completes a destruction that was waiting for it. It works under
// the image lock alone and takes no thread state.
VORA_EXPORT EGLBoolean vora_egl_image_unlock_ptr(EGLImageKHR image)
{
    egl_call_scope scope;
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    if (NULL == __egl_get_main_context()) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_IMAGE);
        return EGL_FALSE;
    }
    __egl_image_mutex_lock();
    EGLBoolean result = EGL_FALSE;
    bool destroyed = false;
    egl_image *record = __egl_get_image_ptr(image);
    if (NULL == record) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_IMAGE);
    } else {
        (void)vora_image_unlock_all_sessions(record->image_vora);
        // -1 stands for no open session; it is the id that vora_egl_image_unmap_buffer would pass
        // on if nothing were mapped again.
        record->current_session_id = -1;
        if (EGL_TRUE != __egl_unlock_image(record)) {
            vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_LOCK);
        } else {
            // An image that is no longer valid was destroyed through EGL while it was locked, and
            // its destruction was left to this unlock. The record may be freed here, so it must
            // not be touched afterwards.
            if (EGL_TRUE != record->is_valid) destroyed = EGL_TRUE == _egl_destroy_image(record, EGL_FALSE);
            result = EGL_TRUE;
        }
    }
    __egl_image_mutex_unlock();
    // The main lock is not held here, unlike in vora_egl_image_destroy, hence the locking variant.
    // It has to wait until the image lock is released, because the other paths take the main lock
    // before the image lock and the reverse order could deadlock.
    if (destroyed) __egl_finish_released_terminations_locking();
    return result;
}

// Maps one whole buffer of a locked image, from 0, 0 to the surface's full width and height, with
// the access mode from the list. The session id it obtains is kept in the record for
// vora_egl_image_unmap_buffer.
VORA_EXPORT void *vora_egl_image_map_buffer(vora_egl_image *image, EGLint *attribs)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    vora_egl_image_attributes selection;
    vora_surface *buffer = select_buffer(image, attribs, &selection);
    if (NULL == buffer) return NULL;
    egl_image *record = static_cast<egl_image *>(image);
    // Zero means that no session was opened, so the test after the switch leaves the record's id
    // alone in that case.
    s32 session_id = 0;
    void *data = NULL;
    const vora_image_err_code code =
        vora_image_lock(record->image_vora, selection.access_mode, (u16)selection.plane, (u16)selection.miplevel, 0, 0,
                        buffer->format.width, buffer->format.height, VORA_FALSE, VORA_FALSE, &session_id, &data);
    switch (code) {
    case VORA_IMAGE_ERR_NO_ERROR: break;
    case VORA_IMAGE_ERR_BAD_BUFFER: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS); break;
    // Failures to allocate and to lock are merged into BAD_MAP, so the caller cannot tell them
    // apart.
    case VORA_IMAGE_ERR_BAD_ALLOC:
    case VORA_IMAGE_ERR_BAD_LOCK: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_MAP); break;
    case VORA_IMAGE_ERR_IN_USE: vora_egl_image_set_error(VORA_EGL_IMAGE_IN_USE); break;
    case VORA_IMAGE_ERR_BAD_PARAMETER: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_PARAMETER); break;
    default: unhandled(code, __func__); break;
    }
    if (0 != session_id) record->current_session_id = session_id;
    // The data pointer is handed out on success alone, whatever the lock call may have stored in
    // it before failing.
    return VORA_IMAGE_ERR_NO_ERROR == code ? data : NULL;
}

// The list must name the same plane and level as the one given to the map call, since the region
// to unlock is worked out from it again. An access mode in the list is checked but has no effect.
VORA_EXPORT EGLBoolean vora_egl_image_unmap_buffer(vora_egl_image *image, EGLint *attribs)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    vora_egl_image_attributes selection;
    vora_surface *buffer = select_buffer(image, attribs, &selection);
    if (NULL == buffer) return EGL_FALSE;
    egl_image *record = static_cast<egl_image *>(image);
    if (VORA_IMAGE_ERR_NO_ERROR != vora_image_unlock(record->image_vora, (u16)selection.plane,
                                                     (u16)selection.miplevel, 0, 0, buffer->format.width,
                                                     buffer->format.height, record->current_session_id)) {
        // The session id is kept on failure, so a further unmap can still present it.
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_MAP);
        return EGL_FALSE;
    }
    record->current_session_id = -1;
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_set_data(vora_egl_image *image, EGLint *attribs, void *data)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    vora_egl_image_attributes selection;
    // The surface is not needed here, just the proof that it exists; vora_image_set_data gets the
    // plane and level instead.
    if (NULL == select_buffer(image, attribs, &selection)) return EGL_FALSE;
    egl_image *record = static_cast<egl_image *>(image);
    const vora_image_err_code code =
        vora_image_set_data(record->image_vora, (u32)selection.plane, (u32)selection.miplevel, 0, data);
    switch (code) {
    case VORA_IMAGE_ERR_NO_ERROR: return EGL_TRUE;
    case VORA_IMAGE_ERR_BAD_ACCESS_MODE:
    case VORA_IMAGE_ERR_BAD_BUFFER: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS); break;
    case VORA_IMAGE_ERR_IN_USE: vora_egl_image_set_error(VORA_EGL_IMAGE_IN_USE); break;
    case VORA_IMAGE_ERR_BAD_PARAMETER: vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_PARAMETER); break;
    default: unhandled(code, __func__); break;
    }
    return EGL_FALSE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_width(vora_egl_image *image, EGLint *width)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = query_record(image, width);
    if (NULL == record) return EGL_FALSE;
    *width = NULL != record->image_vora ? (EGLint)record->image_vora->width : 0;
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_height(vora_egl_image *image, EGLint *height)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = query_record(image, height);
    if (NULL == record) return EGL_FALSE;
    *height = NULL != record->image_vora ? (EGLint)record->image_vora->height : 0;
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_format(vora_egl_image *image, EGLint *format)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = query_record(image, format);
    if (NULL == record) return EGL_FALSE;
    // An image without YUV information, or a record without an image, still counts as a successful
    // query and yields EGL_NONE.
    const vora_image *vimage = record->image_vora;
    *format = (NULL != vimage && NULL != vimage->yuv_info) ? (EGLint)vimage->yuv_info->format : EGL_NONE;
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_miplevels(vora_egl_image *image, EGLint *miplevels)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = query_record(image, miplevels);
    if (NULL == record) return EGL_FALSE;
    *miplevels = record->prop->miplevels;
    return EGL_TRUE;
}

namespace {

/* The selected buffer of a checked record for a query with an output, or null with the code set. */
vora_surface *query_buffer(vora_egl_image *image, EGLint *attribs, const EGLint *out)
{
    // This comes first so that a null output is reported before errors in the attribute list.
    // select_buffer then repeats the record check, which finds the same state because the caller
    // holds the image lock throughout.
    if (NULL == query_record(image, out)) return NULL;
    vora_egl_image_attributes selection;
    return select_buffer(image, attribs, &selection);
}

} // namespace

VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_width(vora_egl_image *image, EGLint *attribs, EGLint *width)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    // The size comes from the surface of the selected plane and level, not from the image as a
    // whole as in vora_egl_image_get_width.
    vora_surface *buffer = query_buffer(image, attribs, width);
    if (NULL == buffer) return EGL_FALSE;
    *width = buffer->format.width;
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_height(vora_egl_image *image, EGLint *attribs, EGLint *height)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    vora_surface *buffer = query_buffer(image, attribs, height);
    if (NULL == buffer) return EGL_FALSE;
    *height = buffer->format.height;
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_layout(vora_egl_image *image, EGLint *attribs, EGLint *layout)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    vora_surface *buffer = query_buffer(image, attribs, layout);
    if (NULL == buffer) return EGL_FALSE;
    // Translates the internal layout back to the two values that the LAYOUT attribute accepts at
    // creation.
    switch (buffer->format.texel_layout) {
    case VK3_TEXTURE_ADDRESSING_MODE_LINEAR: *layout = VORA_EGL_IMAGE_LAYOUT_LINEAR; break;
    case VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED: *layout = VORA_EGL_IMAGE_LAYOUT_BLOCK_INTERLEAVED; break;
    default: VORA_DEBUG_ASSERT(0, ("Unknown internal layout")); return EGL_FALSE;
    }
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_secure_id(vora_egl_image *image, EGLint *attribs, EGLint *secure_id)
{
    (void)image;
    (void)attribs;
    (void)secure_id;
    // Each call ends this way: the arguments are ignored, no lock is taken and the output is not
    // written.
    vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_MAP);
    return EGL_FALSE;
}

VORA_EXPORT EGLBoolean vora_egl_image_create_sync(vora_egl_image *image)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = static_cast<egl_image *>(image);
    if (EGL_TRUE != verify_held(record)) return EGL_FALSE;
    // The null test has to stay on the left, as it keeps a record without an image from reaching
    // the sync call. Failure gives BAD_ACCESS here, while setting and unsetting report BAD_LOCK.
    if (NULL == record->image_vora || VORA_TRUE != _vora_image_create_sync_handle(record->image_vora)) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_set_sync(vora_egl_image *image)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = static_cast<egl_image *>(image);
    if (EGL_TRUE != verify_held(record)) return EGL_FALSE;
    // On success the shared-use flag stays taken after the image lock is released at return;
    // vora_egl_image_unset_sync gives it back.
    if (NULL == record->image_vora || VORA_TRUE != _vora_image_lock_sync_handle(record->image_vora)) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_LOCK);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

VORA_EXPORT EGLBoolean vora_egl_image_unset_sync(vora_egl_image *image)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    image_call call;
    egl_image *record = static_cast<egl_image *>(image);
    if (EGL_TRUE != verify_held(record)) return EGL_FALSE;
    if (NULL == record->image_vora || VORA_TRUE != _vora_image_unlock_sync_handle(record->image_vora)) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_LOCK);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

/* Every failure after taking the shared-use flag gives it back and reports BAD_ACCESS. */
VORA_EXPORT EGLBoolean vora_egl_image_wait_sync(vora_egl_image *image)
{
    vora_egl_image_set_error(VORA_EGL_IMAGE_SUCCESS);
    egl_image *record = static_cast<egl_image *>(image);
    // Declared outside the block because the wait and the cleanup use them after the image lock
    // has been released.
    vora_image *vimage = NULL;
    vora_surface *surface = NULL;
    {
        image_call call;
        if (EGL_TRUE != verify_held(record)) return EGL_FALSE;
        vimage = record->image_vora;
        // If the flag could not be taken, this path must not give it back; the failure below,
        // where it has been taken, must.
        if (NULL == vimage || VORA_TRUE != _vora_image_lock_sync_handle(vimage)) {
            vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_LOCK);
            return EGL_FALSE;
        }
        surface = vimage->pixel_buffer[0][0];
        if (NULL == surface) {
            (void)_vora_image_unlock_sync_handle(vimage);
            vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS);
            return EGL_FALSE;
        }
        /* The wait runs without the image lock; the main surface's reference keeps it and the
         * image (which its surfaces hold) alive through a destruction meanwhile. */
        _vora_surface_addref(surface);
    }
    // Without a base context there is no consumer, and the call goes on to the shared cleanup and
    // fails there with waited still false.
    vora_ds_consumer_handle consumer =
        NULL != vimage->base_ctx ? vora_ds_consumer_allocate(vimage->base_ctx, record, NULL, NULL) : NULL;
    bool waited = false;
    if (NULL != consumer) {
        const vora_err_code connected = _vora_surface_ds_connect(consumer, surface, VORA_DS_READ);
        // The wait runs only if the read connection was made. Both failures lead to the same
        // cleanup, which also releases the connections before it frees the consumer.
        if (VORA_ERR_NO_ERROR == connected &&
            VORA_ERR_NO_ERROR == vora_ds_consumer_flush_and_wait(consumer, wait_sync_profiling_reason))
            waited = true;
        vora_ds_consumer_release_all_connections(consumer);
        vora_ds_consumer_free(consumer);
    }
    (void)_vora_image_unlock_sync_handle(vimage);
    // Dropped last: the reference is what keeps the image alive here, and releasing it sooner
    // could free vimage before its flag is given back.
    _vora_surface_deref(surface);
    if (!waited) {
        vora_egl_image_set_error(VORA_EGL_IMAGE_BAD_ACCESS);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

VORA_C_END
