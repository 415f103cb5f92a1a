// Sanitizer defaults of the demo's test programs (the environment's options still apply
// on top). The GL driver's JIT registers its frames while holding the unwinder's lock;
// a slow unwind of its mallocs would wait for that lock forever.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=1";
}
