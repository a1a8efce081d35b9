// callgrind's client requests for the instruction-count programs, or
// nothing where valgrind's header is not installed (the programs then run
// uninstrumented, their counts taken over the whole process).
#ifndef SONEL_BENCH_CALLGRIND_MARKERS_H
#define SONEL_BENCH_CALLGRIND_MARKERS_H

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(label) static_cast<void>(label)
#endif

#endif
