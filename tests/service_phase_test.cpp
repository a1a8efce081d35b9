// The service's phases: the transition table, cell by cell, against the one
// written in jni/service_phase.h; the flags that mirror each phase against
// the service record's description; and walks through the table with a fake
// Java VM, on app threads and inside the listener.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jni/fp_service.h"
#include "jni/service_phase.h"
#include "jni/sonel_jni.h"
#include "tests/fake_jni.h"
#include "tests/service_fixture.h"

namespace {

using sonel::jni::next_phase;
using sonel::jni::service_state;
using sonel::jni::ServiceEvent;
using sonel::jni::ServicePhase;
using sonel::test::FakeArray;
using sonel::test::fp_destroy;
using sonel::test::fp_init;
using sonel::test::fp_reset;
using sonel::test::fp_set_data;
using sonel::test::HeldHandler;
using sonel::test::mark_after_noise;
using sonel::test::pcm_array;
using sonel::test::wait_idle;
using sonel::test::wait_until;
using P = ServicePhase;
using E = ServiceEvent;

const std::vector<P> kPhases = {P::stopped,
                                P::starting,
                                P::idle,
                                P::busy,
                                P::stopping,
                                P::stopped_by_listener,
                                P::listener_stop_awaited,
                                P::ended};
const std::vector<E> kEvents = {E::start,          E::worker_started, E::no_worker,
                                E::hand_off,       E::reset,          E::buffer_done,
                                E::stop,           E::await_worker,   E::listener_stop,
                                E::listener_start, E::worker_ended,   E::joined};

struct Move {
    P from;
    E event;
    P to;
};

// The table of the header comment, row by row.
const std::vector<Move> kAllowed = {
    {P::stopped, E::start, P::starting},
    {P::starting, E::worker_started, P::idle},
    {P::starting, E::no_worker, P::stopped},
    {P::idle, E::hand_off, P::busy},
    {P::idle, E::reset, P::idle},
    {P::busy, E::reset, P::busy},
    {P::busy, E::buffer_done, P::idle},
    {P::idle, E::stop, P::stopping},
    {P::busy, E::stop, P::stopping},
    {P::stopping, E::worker_ended, P::ended},
    {P::busy, E::listener_stop, P::stopped_by_listener},
    {P::stopped_by_listener, E::await_worker, P::listener_stop_awaited},
    {P::stopped_by_listener, E::listener_start, P::busy},
    {P::listener_stop_awaited, E::listener_start, P::busy},
    {P::stopped_by_listener, E::worker_ended, P::stopped},
    {P::listener_stop_awaited, E::worker_ended, P::ended},
    {P::ended, E::joined, P::stopped},
};

std::string name(P p) { return "phase " + std::to_string(static_cast<int>(p)); }
std::string name(E e) { return "event " + std::to_string(static_cast<int>(e)); }

TEST(ServicePhases, EveryAllowedMoveGoesWhereTheTableSaysAndEveryOtherIsRefused) {
    ASSERT_EQ(kPhases.size(), static_cast<size_t>(sonel::jni::kServicePhases));
    ASSERT_EQ(kEvents.size(), static_cast<size_t>(sonel::jni::kServiceEvents));
    int refused = 0;
    for (P from : kPhases) {
        for (E event : kEvents) {
            SCOPED_TRACE(name(from) + ", " + name(event));
            std::optional<P> want;
            for (const Move& m : kAllowed)
                if (m.from == from && m.event == event) want = m.to;
            EXPECT_EQ(next_phase(from, event), want);
            refused += want ? 0 : 1;
        }
    }
    EXPECT_EQ(refused + static_cast<int>(kAllowed.size()),
              static_cast<int>(kPhases.size() * kEvents.size()));
}

// A service that cannot get stuck: every phase is reached from stopped, and
// stopped is reached again from every phase.
TEST(ServicePhases, EveryPhaseLiesOnAWayFromStoppedBackToStopped) {
    auto reach = [](P start, bool forward) {
        std::set<P> seen{start};
        for (bool grew = true; grew;) {
            grew = false;
            for (const Move& m : kAllowed) {
                const P from = forward ? m.from : m.to;
                const P to = forward ? m.to : m.from;
                if (seen.count(from) != 0 && seen.insert(to).second) grew = true;
            }
        }
        return seen;
    };
    const std::set<P> all(kPhases.begin(), kPhases.end());
    EXPECT_EQ(reach(P::stopped, true), all) << "a phase that no start leads to";
    EXPECT_EQ(reach(P::stopped, false), all) << "a phase from which the service never stops";
}

// initialized, worker_running and worker_waiting in each phase, as the
// service record describes its states.
TEST(ServicePhases, FlagsMirrorEachPhase) {
    struct Flags {
        P phase;
        bool initialized, running, waiting;
    };
    for (const Flags& f :
         {Flags{P::stopped, false, false, false},
          Flags{P::starting, true, true, true},  // all set before the worker starts
          Flags{P::idle, true, true, true}, Flags{P::busy, true, true, false},
          Flags{P::stopping, false, true, false}, Flags{P::stopped_by_listener, false, true, false},
          Flags{P::listener_stop_awaited, false, true, false},
          Flags{P::ended, false, false, false}}) {
        SCOPED_TRACE(name(f.phase));
        EXPECT_EQ(sonel::jni::service_initialized(f.phase), f.initialized);
        EXPECT_EQ(sonel::jni::worker_runs(f.phase), f.running);
        EXPECT_EQ(sonel::jni::slot_free(f.phase), f.waiting);
    }
}

// --- walks through the fake VM -------------------------------------------

FakeArray& mark_buffer(int index) {
    static FakeArray buffers[2] = {pcm_array(mark_after_noise(0, 22050, 5)),
                                   pcm_array(mark_after_noise(1, 22050, 5))};
    return buffers[index];
}

P phase() { return service_state().phase; }

jint native_set_data(sonel::test::FakeJava& j, FakeArray& a) {
    return Java_com_tornvale_sonel_Services_Transmitter_nativeSetData(
        j.env(), nullptr, a.handle(), static_cast<jint>(a.bytes.size()));
}

// A step the listener takes on the worker thread, and a latch the test
// waits on until the step has been taken.
class ListenerStep {
  public:
    void done() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

using ServicePhaseWalk = sonel::test::ServiceFixture;

// stopped → idle → busy → idle → stopping → stopped, on app threads, with
// the refusals on the way: a second start, a buffer while busy, calls on a
// stopped service.
TEST_F(ServicePhaseWalk, AppThreadsStartFeedAndStop) {
    EXPECT_EQ(phase(), P::stopped);
    EXPECT_EQ(native_set_data(java, mark_buffer(0)), -1) << "stopped: refused";
    fp_reset(java);
    EXPECT_EQ(service_state().reset_pending, 0) << "stopped: no reset";

    EXPECT_EQ(fp_init(java), 1);
    EXPECT_EQ(phase(), P::idle);
    fp_reset(java);
    EXPECT_EQ(service_state().reset_pending, 0) << "idle: reset at once";

    HeldHandler held(java);
    EXPECT_EQ(native_set_data(java, mark_buffer(0)), 1);
    ASSERT_TRUE(java.wait_events(1));  // held in the handler: busy
    EXPECT_EQ(phase(), P::busy);
    EXPECT_EQ(fp_init(java, 1), 0) << "busy: started already";
    EXPECT_EQ(native_set_data(java, mark_buffer(1)), 0) << "busy: the slot is taken";
    fp_reset(java);
    EXPECT_EQ(service_state().reset_pending, 1) << "busy: the reset waits for the buffer";
    EXPECT_EQ(phase(), P::busy);

    std::thread stopper([&] { fp_destroy(java); });
    EXPECT_TRUE(wait_until([] { return phase() == P::stopping; }));
    EXPECT_EQ(service_state().worker_running, 1);
    held.release();
    stopper.join();
    EXPECT_EQ(phase(), P::stopped);
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_REFERENCE_0_DETECTED, EVENT_RESET_DONE}));

    fp_destroy(java);
    EXPECT_EQ(phase(), P::stopped);
    EXPECT_EQ(fp_init(java), 1) << "a stopped service starts again";
    EXPECT_EQ(phase(), P::idle);
}

// busy → stopped_by_listener → busy → idle: the listener stops the service
// and starts it again; a second stop and a second start in between are
// refused.
TEST_F(ServicePhaseWalk, ListenerStopsAndRestarts) {
    std::vector<P> seen;
    std::vector<jint> starts;
    java.in_handler = [&](int code) {
        if (code != EVENT_REFERENCE_0_DETECTED) return;
        seen.push_back(phase());
        fp_destroy(java);
        seen.push_back(phase());
        fp_destroy(java);
        seen.push_back(phase());
        starts.push_back(fp_init(java, 1));
        seen.push_back(phase());
        starts.push_back(fp_init(java, 0));
        seen.push_back(phase());
    };
    ASSERT_EQ(fp_init(java), 1);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(1));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(phase(), P::idle);
    EXPECT_EQ(seen, (std::vector<P>{P::busy, P::stopped_by_listener, P::stopped_by_listener,
                                    P::busy, P::busy}));
    EXPECT_EQ(starts, (std::vector<jint>{1, 0}));
}

// stopped_by_listener → stopped: nobody waits for the worker, which ends
// and reclaims its own thread.
TEST_F(ServicePhaseWalk, ListenerStopsAndNobodyWaits) {
    java.in_handler = [&](int code) {
        if (code != EVENT_RESET_DONE) fp_destroy(java);
    };
    ASSERT_EQ(fp_init(java), 1);
    fp_set_data(java, mark_buffer(1));
    EXPECT_TRUE(wait_until([] { return phase() == P::stopped; }));
    EXPECT_EQ(service_state().worker_running, 0);
    EXPECT_TRUE(
        wait_until([] { return sonel::test::worker_threads() == 0; }, std::chrono::seconds(60)));
}

// stopped_by_listener → listener_stop_awaited → busy: an app thread's start
// waits for the worker that its listener stopped; the listener starts the
// service again, and the app thread's start is refused as the service runs.
// Nobody waits any more, so when the listener stops the service once more,
// the worker reclaims its own thread (stopped_by_listener → stopped).
TEST_F(ServicePhaseWalk, AppStartWaitsForAListenerThatRestarts) {
    ListenerStep stopped, go_on;
    std::atomic<jint> restart{-1};
    java.in_handler = [&](int code) {
        if (code != EVENT_REFERENCE_0_DETECTED) return;
        fp_destroy(java);
        stopped.done();
        go_on.wait();
        restart = fp_init(java, 1);
    };
    ASSERT_EQ(fp_init(java), 1);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(stopped.wait());
    std::atomic<jint> app_start{-1};
    std::thread starter([&] { app_start = fp_init(java, 0); });
    EXPECT_TRUE(wait_until([] { return phase() == P::listener_stop_awaited; }));
    EXPECT_EQ(app_start, -1) << "the start waits for the worker";
    go_on.done();
    starter.join();
    EXPECT_EQ(restart, 1);
    EXPECT_EQ(app_start, 0) << "started by the listener";
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(phase(), P::idle);

    java.in_handler = [&](int code) {
        if (code == EVENT_REFERENCE_1_DETECTED) fp_destroy(java);
    };
    fp_set_data(java, mark_buffer(1));
    EXPECT_TRUE(wait_until([] { return phase() == P::stopped; }));
    EXPECT_TRUE(
        wait_until([] { return sonel::test::worker_threads() == 0; }, std::chrono::seconds(60)))
        << "the worker did not reclaim its thread";
    EXPECT_EQ(java.events(),
              (std::vector<int>{EVENT_REFERENCE_0_DETECTED, EVENT_REFERENCE_1_DETECTED}));
    EXPECT_EQ(java.peers_seen().back(), java.receiver(1));
}

}  // namespace
