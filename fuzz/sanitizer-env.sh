# The sanitizer settings of the sanitizer job and of the fuzzing runs
# (sourced): leaks are findings, except the caches system libraries keep
# until the process ends; undefined behaviour stops the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
