/* The life cycle of the Java service as one state machine: the phases it
 * passes through, the events that move it, and next_phase, the table itself.
 * Internal to the library.
 *
 * Phases, with the three flags of FpServiceState that mirror each
 * (initialized, worker_running, worker_waiting):
 *
 *   stopped             0 0 0  nothing set up, no worker thread
 *   starting            1 1 1  fpInit has set up the detector and creates the worker
 *   idle                1 1 1  the worker waits for a buffer, or is about to: the slot is free
 *   busy                1 1 0  the worker holds a buffer: it detects, posts, resets
 *   stopping            0 1 0  an app thread asked the worker to stop and waits for its end
 *   stopped_by_listener 0 1 0  the listener stopped the service on the worker thread;
 *                              all is released but the worker, which ends once the
 *                              listener returns
 *   listener_stop_awaited
 *                       0 1 0  the same, and an app thread waits for that end
 *   ended               0 0 0  the worker has ended; the app thread that waited joins it
 *
 * Events, and the thread each comes from:
 *
 *   start           fpInit on an app thread
 *   worker_started  fpInit has created the worker thread
 *   no_worker       fpInit could create no worker thread
 *   hand_off        fpSetData, any thread: the bytes are in `input`
 *   reset           fpReset, any thread
 *   buffer_done     the worker is back at its wait after a buffer
 *   stop            fpDestroy on an app thread
 *   await_worker    fpInit or fpDestroy on an app thread waits for a worker that
 *                   its listener stopped
 *   listener_stop   fpDestroy inside the listener, on the worker thread
 *   listener_start  fpInit inside the listener
 *   worker_ended    the worker's last step, after its 50 ms pause
 *   joined          the app thread that waited has joined the ended worker
 *
 * The table: phase × event → next phase, and what goes with the move.
 *
 *   stopped      start          → starting   set up `input` and `detector`
 *   starting     worker_started → idle       keep a global reference to the receiver;
 *                                            fpInit returns 1
 *   starting     no_worker      → stopped    release `input` and `detector`; fpInit
 *                                            returns 0 and a later one may start
 *   idle         hand_off       → busy       the worker wakes with the buffer
 *   idle         reset          → idle       the detector is reset at once
 *   busy         reset          → busy       `reset_pending` is set: the worker resets
 *                                            after its buffer and posts 301
 *   busy         buffer_done    → idle       the slot is free again
 *   idle         stop           → stopping   the waiting worker wakes and ends
 *   busy         stop           → stopping   the worker ends after its buffer, whose
 *                                            detection is not posted; a pending reset
 *                                            is still carried out and posted
 *   stopping     worker_ended   → ended      the thread in fpDestroy wakes
 *   busy         listener_stop  → stopped_by_listener
 *                                            release `input`, `detector` and the
 *                                            reference; fpDestroy returns at once
 *   stopped_by_listener
 *                await_worker   → listener_stop_awaited
 *                                            the app thread waits
 *   stopped_by_listener, listener_stop_awaited
 *                listener_start → busy       set up `input` and `detector`, a reference
 *                                            to the new receiver; the worker goes on as
 *                                            the new start's (the slot stays taken until
 *                                            it is back at its wait), an app thread
 *                                            stops waiting
 *   stopped_by_listener
 *                worker_ended   → stopped    nobody waits: the worker detaches itself
 *   listener_stop_awaited
 *                worker_ended   → ended      the waiting thread wakes
 *   ended        joined         → stopped    the worker's thread is joined; an
 *                                            fpDestroy that made the stop request then
 *                                            releases `input`, `detector` and the
 *                                            reference
 *
 * move_phase (jni/fp_service.cpp) makes every move, under `mutex`; the
 * caller does what goes with it. Every other pair is refused and leaves the
 * phase as it is: fpInit returns 0 (started already; inside the listener,
 * not stopped by it), fpSetData drops the buffer (nativeSetData: 0 while
 * busy, -1 otherwise), fpReset and fpDestroy do nothing. Before its start or
 * stop, an app thread waits out a worker that is still ending (stopping,
 * stopped_by_listener, listener_stop_awaited), so that it meets only stopped,
 * idle or busy; starting and ended pass under the lock and nobody else meets
 * them. `reset_pending` is apart from the phases: a request still pending
 * when the service stops is carried out after the first buffer of the next
 * start. */
#ifndef SONEL_JNI_SERVICE_PHASE_H
#define SONEL_JNI_SERVICE_PHASE_H

#include <stdint.h>

#include <optional>

namespace sonel::jni {

enum class ServicePhase : int32_t {
    stopped,  // zero: the phase of the zero-filled record at load
    starting,
    idle,
    busy,
    stopping,
    stopped_by_listener,
    listener_stop_awaited,
    ended,
};
inline constexpr int kServicePhases = 8;

enum class ServiceEvent : int32_t {
    start,
    worker_started,
    no_worker,
    hand_off,
    reset,
    buffer_done,
    stop,
    await_worker,
    listener_stop,
    listener_start,
    worker_ended,
    joined,
};
inline constexpr int kServiceEvents = 12;

// The phase that `event` moves `phase` to, by the table above; none when the
// event is refused in that phase.
std::optional<ServicePhase> next_phase(ServicePhase phase, ServiceEvent event);

// The flags of FpServiceState that mirror `phase`.
constexpr bool service_initialized(ServicePhase phase) {
    return phase == ServicePhase::starting || phase == ServicePhase::idle ||
           phase == ServicePhase::busy;
}
constexpr bool worker_runs(ServicePhase phase) {
    return phase != ServicePhase::stopped && phase != ServicePhase::ended;
}
constexpr bool slot_free(ServicePhase phase) {
    return phase == ServicePhase::starting || phase == ServicePhase::idle;
}
constexpr bool stopped_by_its_listener(ServicePhase phase) {
    return phase == ServicePhase::stopped_by_listener ||
           phase == ServicePhase::listener_stop_awaited;
}

}  // namespace sonel::jni

#endif
