// A library for the LoadLibraryW tests: one export.
extern "C" __attribute__((visibility("default"))) int winapi_test_answer() { return 42; }
