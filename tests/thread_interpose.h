// Test-program replacements of pthread_create and
// pthread_attr_getschedparam that can be told to fail and that record the
// attributes they were given; pthread_create can also hold the threads it
// creates before their start routine until the test lets them go. They
// forward to the real functions otherwise.
#ifndef SONEL_TESTS_THREAD_INTERPOSE_H
#define SONEL_TESTS_THREAD_INTERPOSE_H

#include <atomic>

namespace sonel::test::threads {

inline std::atomic<int> fail_with_attr{0};  // the next N creations with attributes fail
inline std::atomic<int> fail_any{0};        // the next N creations fail, whatever the attributes
inline std::atomic<bool> fail_getschedparam{false};
// While set, threads created wait before their start routine runs until
// release_held_starts().
inline std::atomic<bool> hold_starts{false};

inline std::atomic<int> created_with_attr{0};
inline std::atomic<int> created_with_defaults{0};
inline std::atomic<int> refused{0};
// The priority last stored with pthread_attr_setschedparam (glibc refuses a
// non-zero priority for the default policy, so the attributes may not keep it).
inline std::atomic<int> requested_priority{-1};
// What the last attributes passed to pthread_create hold.
inline std::atomic<int> last_priority{-1};
inline std::atomic<int> last_policy{-1};
inline std::atomic<int> last_inherit{-1};

// Lets every thread held by hold_starts run its start routine.
void release_held_starts();

inline void reset() {
    fail_with_attr = 0;
    fail_any = 0;
    fail_getschedparam = false;
    hold_starts = false;
    created_with_attr = 0;
    created_with_defaults = 0;
    refused = 0;
    requested_priority = last_priority = last_policy = last_inherit = -1;
}

}  // namespace sonel::test::threads

#endif
