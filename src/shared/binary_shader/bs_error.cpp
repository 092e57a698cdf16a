// The info log of shader and program records.
#include <stdarg.h>

#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

namespace {

/* The one line that is always available, also when memory has run out. */
const char kOutOfMemoryLine[] = "F0001 Out of memory while setting error log\n";

// Picks the allocated text or else the fixed out-of-memory line; the result is null when the log
// is empty.
const char *readable_text(const bs_log *log)
{
    if (log->log != nullptr) {
        return log->log;
    }
    return log->log_out_of_memory;
}

} // namespace

void bs_clear_error(bs_log *log)
{
    VORA_DEBUG_ASSERT_POINTER(log);
    if (log->log_out_of_memory != nullptr) {
        VORA_DEBUG_ASSERT(log->log == nullptr, ("Inconsistent error log"));
        // This pointer refers to a constant string, so it is dropped and never freed, unlike the
        // text in log.
        log->log_out_of_memory = nullptr;
    } else if (log->log != nullptr) {
        vora_bs::bs_free(log->log);
        log->log = nullptr;
    }
}

void bs_set_error_out_of_memory(bs_log *log)
{
    VORA_DEBUG_ASSERT_POINTER(log);
    // Frees the old text first, so that at most one of the two pointers is set. Nothing here
    // allocates, which lets it work when memory has run out.
    bs_clear_error(log);
    log->log_out_of_memory = const_cast<char *>(kOutOfMemoryLine);
}

vora_bool bs_is_error_log_set_to_out_of_memory(bs_log *log)
{
    VORA_DEBUG_ASSERT_POINTER(log);
    return log->log_out_of_memory != nullptr ? VORA_TRUE : VORA_FALSE;
}

namespace {

/* Appends `count` equal lines to the log with one allocation, so that a run
 * of lines costs time linear in its length. */
void append_lines(bs_log *log, const char *errortype, const char *message, u32 count)
{
    VORA_DEBUG_ASSERT_POINTER(log);
    VORA_DEBUG_ASSERT_POINTER(errortype);
    VORA_DEBUG_ASSERT_POINTER(message);
    VORA_DEBUG_ASSERT(log->log == nullptr || log->log_out_of_memory == nullptr, ("Inconsistent error log"));

    // This may be the out-of-memory line, which is then carried over as the start of the new text.
    const char *old_text = readable_text(log);
    const u64 old_len = old_text != nullptr ? _vora_sys_strlen(old_text) : 0;
    const u64 type_len = _vora_sys_strlen(errortype);
    const u64 msg_len = _vora_sys_strlen(message);
    // The 2 stands for the space and the newline. Type "L0001" with message "Bad" makes 10 bytes,
    // so three such lines in an empty log need 31 with the terminator.
    const u64 line_len = type_len + msg_len + 2;
    const u64 total = old_len + line_len * count + 1;
    char *text = total <= 0xFFFFFFFFu ? static_cast<char *>(vora_bs::bs_malloc(static_cast<u32>(total))) : nullptr;
    // An oversized total ends here as well. The earlier messages are lost, since the fixed line
    // replaces the whole log.
    if (text == nullptr) {
        bs_set_error_out_of_memory(log);
        return;
    }
    u32 pos = 0;
    if (old_len != 0) {
        _vora_sys_memcpy(text, old_text, static_cast<u32>(old_len));
        pos += static_cast<u32>(old_len);
    }
    for (u32 i = 0; i < count; i++) {
        _vora_sys_memcpy(text + pos, errortype, static_cast<u32>(type_len));
        pos += static_cast<u32>(type_len);
        text[pos++] = ' ';
        _vora_sys_memcpy(text + pos, message, static_cast<u32>(msg_len));
        pos += static_cast<u32>(msg_len);
        text[pos++] = '\n';
    }
    text[pos] = '\0';
    // Must wait until the old text has been copied, because this frees it.
    bs_clear_error(log);
    log->log = text;
}

} // namespace

void bs_set_error(bs_log *log, const char *errortype, const char *message)
{
    append_lines(log, errortype, message, 1);
}

// Copies as much as fits and always terminates what it writes. The reported length leaves out the
// terminator, and it is still given when infolog is null. With a bufsize of 0 the buffer is not
// touched and the length is 0.
void bs_get_log(bs_log *log, u32 bufsize, int *length, char *infolog)
{
    VORA_DEBUG_ASSERT_POINTER(log);
    const char *text = readable_text(log);
    u32 copied = 0;
    if (text != nullptr && bufsize > 0) {
        const u64 n = _vora_sys_strlen(text);
        // For a text of 10 characters, a bufsize of 4 copies 3 and a bufsize of 64 copies all 10.
        const u64 k = (n + 1 < bufsize ? n + 1 : bufsize) - 1;
        copied = static_cast<u32>(k);
        if (infolog != nullptr) {
            _vora_sys_memcpy(infolog, text, copied);
            infolog[copied] = '\0';
        }
    } else if (text == nullptr && bufsize > 0 && infolog != nullptr) {
        infolog[0] = '\0';
    }
    if (length != nullptr) {
        *length = static_cast<int>(copied);
    }
}

// The terminator is not included, so a buffer for the whole text needs one byte more.
void bs_get_log_length(bs_log *log, int *length)
{
    VORA_DEBUG_ASSERT_POINTER(log);
    VORA_DEBUG_ASSERT_POINTER(length);
    const char *text = readable_text(log);
    *length = text != nullptr ? static_cast<int>(_vora_sys_strlen(text)) : 0;
}

namespace vora_bs {

void bs_set_error_repeated(bs_log *log, const char *errortype, const char *message, u32 count)
{
    // A count of 0 must not reach append_lines, which would still allocate and put an empty string
    // into an empty log.
    if (count > 0) {
        append_lines(log, errortype, message, count);
    }
}

void bs_pending_lines::flush()
{
    bs_set_error_repeated(log, errortype, message, count);
    // Makes a second flush without new lines add nothing.
    count = 0;
}

// Logs a formatted line and returns an error code in every case, so a caller can return the result
// directly. The extra argument is the combined length of the inserted strings; the added 1000
// bytes leave room for the fixed text, the numbers and the terminator.
vora_err_code bs_set_error_formatted(bs_log *log, const char *errortype, u32 extra, const char *format, ...)
{
    const u64 size = static_cast<u64>(extra) + 1000;
    char *buffer = size <= 0xFFFFFFFFu ? static_cast<char *>(bs_malloc(static_cast<u32>(size))) : nullptr;
    if (buffer == nullptr) {
        bs_set_error_out_of_memory(log);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    va_list args;
    va_start(args, format);
    // The size passed here bounds the output, so a text longer than expected is cut off.
    _vora_sys_vsnprintf(buffer, static_cast<u32>(size), format, args);
    va_end(args);
    bs_set_error(log, errortype, buffer);
    // The log holds its own copy of the message by now.
    bs_free(buffer);
    return VORA_ERR_FUNCTION_FAILED;
}

} // namespace vora_bs

void bs_set_program_validate_error_sampler_out_of_range(bs_program *po, const char *samplername, u32 bound_unit,
                                                        u32 max_unit)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(samplername);
    // max_unit is a number of units, while the message names the last usable one: 8 units print a
    // maximum of 7.
    vora_bs::bs_set_error_formatted(&po->log, "Validate: ", _vora_sys_strlen(samplername),
                                    "Sampler '%s' bound to texture unit %i, but max is %i", samplername,
                                    static_cast<int>(bound_unit), static_cast<int>(max_unit - 1));
}

void bs_set_program_validate_error_sampler_of_different_types_share_unit(bs_program *po, const char *samplername1,
                                                                         const char *samplername2, u32 unit)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(samplername1);
    VORA_DEBUG_ASSERT_POINTER(samplername2);
    const u64 extra = static_cast<u64>(_vora_sys_strlen(samplername1)) + _vora_sys_strlen(samplername2);
    // The summed lengths are capped at the 32-bit limit. A capped value makes the buffer size too
    // large, so the log ends up with the out-of-memory line.
    vora_bs::bs_set_error_formatted(&po->log, "Validate: ", extra > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(extra),
                                    "Sampler '%s' and '%s' are of different types, but share texture unit %i.",
                                    samplername1, samplername2, static_cast<int>(unit));
}

void bs_set_program_link_error_attribute_bound_outsize_of_legal_range(bs_program *po, const char *attributename,
                                                                      u32 usedslot, u32 maxslot)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(attributename);
    // Unlike the sampler message, this prints the maximum exactly as passed, so the caller
    // supplies the highest legal slot and not a count.
    vora_bs::bs_set_error_formatted(&po->log, "L0004", _vora_sys_strlen(attributename),
                                    "Attribute '%s' bound outside of the valid range; using slot %i but max is %i",
                                    attributename, static_cast<int>(usedslot), static_cast<int>(maxslot));
}

void bs_set_program_link_error_missing_vertex_shader_varying(bs_program *po, const char *varyingname)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(varyingname);
    vora_bs::bs_set_error_formatted(&po->log, "L0007", _vora_sys_strlen(varyingname),
                                    "Varying '%s' not found in vertex shader", varyingname);
}

void bs_set_program_link_error_type_mismatch_varying(bs_program *po, const char *reason)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(reason);
    // The reason is placed right after the word "Varying" and has to continue that sentence.
    vora_bs::bs_set_error_formatted(&po->log, "L0008", _vora_sys_strlen(reason), "Varying %s", reason);
}
