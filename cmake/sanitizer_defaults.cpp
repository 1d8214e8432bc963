// Default options of the sanitizer runtimes, linked into every executable of
// a sanitizer build. Any report ends the process with status 86, which no
// run of ours uses, so that a test fails on it even when the environment is
// scrubbed and ASAN_OPTIONS cannot reach the program. Settings given in the
// environment still override these.

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:exitcode=86:print_stacktrace=1";
}

__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "halt_on_error=1:exitcode=86";
}

}  // extern "C"
