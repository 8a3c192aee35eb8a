// In the sanitizer build, for the forms test: besides the managed runtime
// (see runtime_leaks.cpp), Mono's forms draw through libgdiplus, cairo,
// pixman, fontconfig and Xlib, which keep caches and objects released only by
// finalisers that never run before exit. Leaks allocated inside those
// libraries are suppressed; leaks in our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libmonosgen-2.0.so\n"
         "leak:libgdiplus.so\n"
         "leak:libcairo.so\n"
         "leak:libpixman-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n";
}
