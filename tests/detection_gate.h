// A test-program wrapper of detectFingerPrint_fxp that can hold the next
// detection run at its start until the test lets it go, so that calls can be
// made while the detection worker is certainly busy with a buffer. The
// program links with -Wl,--wrap=detectFingerPrint_fxp: every call into the
// detector from another object (the worker's among them) comes here first,
// and goes straight on to the detector unless the gate is armed.
#ifndef SONEL_TESTS_DETECTION_GATE_H
#define SONEL_TESTS_DETECTION_GATE_H

#include <chrono>

namespace sonel::test::detection_gate {

// The next detection run stops at the gate.
void arm();
// Waits until the run armed for has reached the gate; false after `timeout`
// (a watchdog: the run never came).
bool wait_entered(std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Lets a run held at the gate go on into the detector, and disarms.
void release();

}  // namespace sonel::test::detection_gate

#endif
