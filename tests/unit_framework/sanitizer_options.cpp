// Under AddressSanitizer: let a failing malloc return null (the pool's huge
// requests must fail cleanly), and leave SIGSEGV to the framework's own handling.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:handle_segv=0";
}
