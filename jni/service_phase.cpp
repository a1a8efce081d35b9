// The service's transition table (jni/service_phase.h).
#include "jni/service_phase.h"

namespace sonel::jni {

std::optional<ServicePhase> next_phase(ServicePhase phase, ServiceEvent event) {
    using P = ServicePhase;
    using E = ServiceEvent;
    switch (phase) {
        case P::stopped:
            if (event == E::start) return P::starting;
            break;
        case P::starting:
            if (event == E::worker_started) return P::idle;
            if (event == E::no_worker) return P::stopped;
            break;
        case P::idle:
            if (event == E::hand_off) return P::busy;
            if (event == E::reset) return P::idle;
            if (event == E::stop) return P::stopping;
            break;
        case P::busy:
            if (event == E::reset) return P::busy;
            if (event == E::buffer_done) return P::idle;
            if (event == E::stop) return P::stopping;
            if (event == E::listener_stop) return P::stopped_by_listener;
            break;
        case P::stopping:
            if (event == E::worker_ended) return P::ended;
            break;
        case P::stopped_by_listener:
            if (event == E::await_worker) return P::listener_stop_awaited;
            if (event == E::listener_start) return P::busy;
            if (event == E::worker_ended) return P::stopped;
            break;
        case P::listener_stop_awaited:
            if (event == E::listener_start) return P::busy;
            if (event == E::worker_ended) return P::ended;
            break;
        case P::ended:
            if (event == E::joined) return P::stopped;
            break;
    }
    return std::nullopt;
}

}  // namespace sonel::jni
