/* Fault injection for tests: in a build with SONEL_FAULT_INJECTION the memory
 * wrappers and the creation of the detection worker consult a plan that can
 * make the k-th call fail, as a device out of memory or out of threads would.
 * Nothing here is exported; the functions exist only in that build. */
#ifndef SONEL_COMMON_FAULT_INJECTION_H
#define SONEL_COMMON_FAULT_INJECTION_H

#include <cstdint>

namespace sonel::fault {

enum class Site : int { allocation = 0, thread_creation = 1 };

// Counts one call at `site`; true when the plan makes this call fail.
bool call_fails(Site site);

// From now on calls number first .. first + count - 1 at `site` fail,
// counting from 1 at this call; count < 0 makes every call from `first` on
// fail. Sites not armed never fail. The call counters restart.
void arm(Site site, int64_t first, int64_t count);

// No call fails from now on; the call counters restart.
void disarm();

// Calls counted at `site` since the last arm or disarm.
int64_t calls(Site site);

// Blocks obtained from sonel_allocate_memory and not yet released.
int64_t outstanding_blocks();

// Kept by the memory wrappers of this build.
void note_allocated();
void note_released();

}  // namespace sonel::fault

#endif
