// In the sanitizer build: the managed runtime keeps allocations until the
// process ends by design (type metadata, JIT code, domains), which the leak
// checker would report at exit. Leaks whose allocation passes through the
// runtime's library are suppressed; leaks in our own code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmonosgen-2.0.so\n"; }
