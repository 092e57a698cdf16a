/* An instrumentation plug-in that names a function no library provides, as a plug-in built for
 * another driver version would: built as "libvorainstr.so" in a directory of its own. Its init
 * entry calls that function. */
#define EXPORT __attribute__((visibility("default")))

extern int vora_function_no_driver_has(void);

EXPORT int vora_library_init(void *param)
{
    (void)param;
    return vora_function_no_driver_has();
}
