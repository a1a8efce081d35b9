// The service bridge driven through a fake Java VM: the paths that a real
// JVM cannot be made to take, and the bookkeeping behind the Java API.
#include <gtest/gtest.h>

#include <android/log.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"
#include "tests/detection_gate.h"
#include "tests/fake_jni.h"
#include "tests/service_fixture.h"
#include "tests/thread_interpose.h"
#include "tools/common/mark_synth.h"

namespace {

using namespace std::chrono_literals;
using sonel::jni::service_state;
using sonel::jni::ServicePhase;
using sonel::test::FakeArray;
using sonel::test::FakeJava;
using sonel::test::fp_destroy;
using sonel::test::fp_init;
using sonel::test::fp_reset;
using sonel::test::fp_set_data;
using sonel::test::HeldHandler;
using sonel::test::log_records;
using sonel::test::mark_after_noise;
using sonel::test::noise;
using sonel::test::pcm_array;
using sonel::test::wait_idle;
using sonel::test::wait_until;
namespace gate = sonel::test::detection_gate;
namespace threads = sonel::test::threads;

void fp_init_expect(FakeJava& j, int receiver, jint want) { EXPECT_EQ(fp_init(j, receiver), want); }

// Less than one frame of noise: no mark, and the detector's frame part-filled.
FakeArray& noise_buffer() {
    static FakeArray a = pcm_array(noise(5000, 7));
    return a;
}

// A second of noise, then the whole of mark `index`: the worker reports the mark.
FakeArray& mark_buffer(int index) {
    static FakeArray buffers[2] = {pcm_array(mark_after_noise(0, 44100, 11)),
                                   pcm_array(mark_after_noise(1, 44100, 11))};
    return buffers[index];
}

// Hands `buffer` off and holds the worker at the start of its detection run
// over it until release() or the end of the scope: calls made meanwhile find
// the worker certainly busy with that buffer.
class BusyWorker {
  public:
    BusyWorker(FakeJava& j, FakeArray& buffer) {
        gate::arm();
        fp_set_data(j, buffer);
        // Taken: the slot stays so until the run has passed the gate.
        taken_ = service_state().worker_waiting == 0;
        held_ = taken_ && gate::wait_entered();
    }
    ~BusyWorker() { release(); }
    BusyWorker(const BusyWorker&) = delete;
    BusyWorker& operator=(const BusyWorker&) = delete;

    // The buffer was taken and its detection run is held.
    void expect_held() const {
        ASSERT_TRUE(taken_) << "the buffer was not taken";
        ASSERT_TRUE(held_) << "the worker never began detecting";
    }
    void release() { gate::release(); }

  private:
    bool taken_ = false;
    bool held_ = false;
};

// The process's mapped address space: the sum of /proc/self/maps, which is
// VmSize on a native kernel. Under user-mode emulation (the 32-bit ARM test
// run) VmSize describes the emulator, whose own bookkeeping grows with every
// thread created, while /proc/self/maps lists the emulated program's mappings.
long vm_size_kib() {
    std::ifstream maps("/proc/self/maps");
    unsigned long long total = 0;
    for (std::string line; std::getline(maps, line);) {
        const size_t dash = line.find('-');
        if (dash == std::string::npos) continue;
        const unsigned long long start = std::stoull(line.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(line.substr(dash + 1), nullptr, 16);
        total += end - start;
    }
    return total > 0 ? static_cast<long>(total / 1024) : -1;
}

// Waits until no worker thread is left: an ended worker's thread has gone
// (under user-mode emulation the host thread behind it goes a little after
// the join).
bool workers_gone(std::chrono::milliseconds timeout = 60s) {
    return wait_until([] { return sonel::test::worker_threads() == 0; }, timeout);
}

// Asks for a reset while the worker is busy with a buffer, so that it posts
// 301 after the buffer.
void deferred_reset(FakeJava& j) {
    BusyWorker busy(j, noise_buffer());
    ASSERT_NO_FATAL_FAILURE(busy.expect_held());
    fp_reset(j);
    ASSERT_EQ(service_state().reset_pending, 1);
}

class ServiceTest : public sonel::test::ServiceFixture {
  protected:
    void SetUp() override { threads::reset(); }
};

TEST(LoadHooks, OnLoadKeepsTheVmWithoutCallingItAndOnUnloadForgetsIt) {
    // Every slot of this VM's table is null: any call into it would crash.
    JNIInvokeInterface_ table{};
    JavaVM vm{};
    vm.functions = &table;
    sonel::test::clear_log_records();
    EXPECT_EQ(JNI_OnLoad(&vm, nullptr), 0x00010006);
    EXPECT_EQ(service_state().java_vm, &vm);
    JNI_OnUnload(&vm, nullptr);  // nothing started: nothing to stop
    EXPECT_EQ(service_state().java_vm, nullptr);
    EXPECT_TRUE(log_records().empty());
}

TEST(WorkerPriority, IsTheRoundRobinMaximumTimesPoint85Truncated) {
    EXPECT_EQ(sonel::jni::worker_priority(99), 84);  // 84.15
    EXPECT_EQ(sonel::jni::worker_priority(1), 0);    // 0.85
    EXPECT_EQ(sonel::jni::worker_priority(20), 17);  // exactly 17
    EXPECT_EQ(sonel::jni::worker_priority(0), 0);
}

TEST_F(ServiceTest, WorkerIsAskedForTheRaisedPriorityOnlyInItsAttributes) {
    fp_init_expect(java, 0, 1);
    EXPECT_EQ(threads::created_with_attr, 1);
    EXPECT_EQ(threads::created_with_defaults, 0);
    ASSERT_EQ(sched_get_priority_max(SCHED_RR), 99);
    EXPECT_EQ(threads::requested_priority, 84);
    pthread_attr_t defaults;
    pthread_attr_init(&defaults);
    int policy = -1, inherit = -1;
    pthread_attr_getschedpolicy(&defaults, &policy);
    pthread_attr_getinheritsched(&defaults, &inherit);
    pthread_attr_destroy(&defaults);
    EXPECT_EQ(threads::last_policy, policy);
    EXPECT_EQ(threads::last_inherit, inherit);
    EXPECT_TRUE(log_records().empty());
}

TEST_F(ServiceTest, RefusedPriorityFallsBackToADefaultWorker) {
    threads::fail_with_attr = 1;
    fp_init_expect(java, 0, 1);
    EXPECT_EQ(threads::refused, 1);
    EXPECT_EQ(threads::created_with_defaults, 1);
    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(java.wait_events(1));
    EXPECT_EQ(java.events(), std::vector<int>{EVENT_RESET_DONE});
}

TEST_F(ServiceTest, UnreadableAttributesAreLoggedAndTheWorkerStartsWithDefaults) {
    threads::fail_getschedparam = true;
    fp_init_expect(java, 0, 1);
    EXPECT_EQ(threads::created_with_attr, 0);
    EXPECT_EQ(threads::created_with_defaults, 1);
    const auto logs = log_records();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(logs[0].tag, "libsonel");
    EXPECT_EQ(logs[0].message, "Could not set thread's priority");
}

TEST_F(ServiceTest, NoWorkerThreadMeansNotStartedAndALaterInitCanStart) {
    threads::fail_any = 2;  // with the raised priority, then with defaults
    fp_init_expect(java, 0, 0);
    EXPECT_EQ(threads::refused, 2);
    EXPECT_EQ(service_state().initialized, 0);
    EXPECT_EQ(service_state().worker_running, 0);
    EXPECT_EQ(service_state().worker_waiting, 0);
    EXPECT_EQ(java.new_global_refs, 0);
    EXPECT_TRUE(log_records().empty());
    // Unstarted: the other calls do nothing.
    FakeArray a = pcm_array({1, 2, 3});
    fp_set_data(java, a);
    EXPECT_EQ(java.array_length_calls, 0);

    fp_init_expect(java, 0, 1);
    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(java.wait_events(1));
}

TEST_F(ServiceTest, CallsBeforeInitDoNothing) {
    FakeArray a = pcm_array({1, 2, 3, 4});
    fp_set_data(java, a);
    fp_reset(java);
    fp_destroy(java);
    EXPECT_EQ(java.array_length_calls, 0);
    EXPECT_EQ(java.elements_obtained, 0);
    EXPECT_EQ(java.deleted_global_refs, 0);
    EXPECT_EQ(service_state().reset_pending, 0);
    EXPECT_EQ(threads::created_with_attr + threads::created_with_defaults, 0);
    EXPECT_TRUE(log_records().empty());
}

TEST_F(ServiceTest, SecondInitStartsNothingAndEventsGoToTheFirstReceiver) {
    fp_init_expect(java, 0, 1);
    fp_init_expect(java, 1, 0);
    EXPECT_EQ(java.new_global_refs, 1);
    EXPECT_EQ(threads::created_with_attr + threads::created_with_defaults, 1);
    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(java.wait_events(1));
    EXPECT_EQ(java.peers_seen(), std::vector<jobject>{java.receiver(0)});
}

TEST_F(ServiceTest, BadlySizedBuffersAreDroppedUnread) {
    fp_init_expect(java, 0, 1);
    for (size_t n : {0, 1, 3, 4095}) {
        SCOPED_TRACE(n);
        FakeArray a;
        a.bytes.assign(n, 1);
        fp_set_data(java, a);
        EXPECT_EQ(service_state().worker_waiting, 1);
        EXPECT_EQ(java.elements_obtained, 0);
    }
}

// A null array from Java is dropped like an empty one; asking the VM for
// its length would fault (the fake aborts as CheckJNI does).
TEST_F(ServiceTest, NullArrayIsDroppedWithoutAskingTheVm) {
    fp_init_expect(java, 0, 1);
    Java_com_tornvale_sonel_Services_Transmitter_fpSetData(java.env(), java.receiver(0), nullptr);
    EXPECT_EQ(service_state().worker_waiting, 1);
    EXPECT_EQ(java.array_length_calls, 0);
    EXPECT_EQ(java.elements_obtained, 0);
}

TEST_F(ServiceTest, TwoBytesHandOneLittleEndianSample) {
    fp_init_expect(java, 0, 1);
    FakeArray a;
    a.bytes = {static_cast<jbyte>(0xfe), static_cast<jbyte>(0x81)};  // 0x81fe
    fp_set_data(java, a);
    EXPECT_EQ(java.elements_obtained, 1);
    EXPECT_EQ(java.elements_released, 1);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(service_state().input.length, 1);
    EXPECT_EQ(service_state().input.data[0], static_cast<int16_t>(0x81fe));
}

TEST_F(ServiceTest, UnobtainableBytesDropTheBufferWithoutHandOff) {
    fp_init_expect(java, 0, 1);
    java.elements_unavailable = true;
    fp_set_data(java, noise_buffer());
    EXPECT_EQ(service_state().worker_waiting, 1);
    EXPECT_EQ(java.elements_released, 0);
    // Nothing was handed off, so a reset is carried out at once: no 301.
    fp_reset(java);
    EXPECT_EQ(service_state().reset_pending, 0);
    fp_destroy(java);
    EXPECT_TRUE(java.events().empty());
}

TEST_F(ServiceTest, BufferWhileBusyIsDroppedAndResetsMergeIntoOne301) {
    fp_init_expect(java, 0, 1);
    {
        BusyWorker busy(java, noise_buffer());
        ASSERT_NO_FATAL_FAILURE(busy.expect_held());
        fp_reset(java);
        EXPECT_EQ(service_state().reset_pending, 1);
        FakeArray second = pcm_array(noise(4096, 9));
        fp_set_data(java, second);
        fp_reset(java);
        fp_reset(java);
    }
    EXPECT_EQ(java.elements_obtained, 1);  // only the first buffer was read
    ASSERT_TRUE(java.wait_events(1));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(service_state().reset_pending, 0);
    EXPECT_EQ(java.events(), std::vector<int>{EVENT_RESET_DONE});
    // The detector was reset by the worker: its history holds reset words.
    EXPECT_EQ(service_state().detector.history[185], 0x55555555u);
    EXPECT_EQ(service_state().detector.frame_fill, 0);
}

TEST_F(ServiceTest, ResetWhileIdleIsImmediateAndPostsNothing) {
    fp_init_expect(java, 0, 1);
    fp_set_data(java, noise_buffer());
    ASSERT_TRUE(wait_idle());
    ASSERT_NE(service_state().detector.frame_fill, 0);
    fp_reset(java);
    EXPECT_EQ(service_state().reset_pending, 0);
    EXPECT_EQ(service_state().detector.frame_fill, 0);
    EXPECT_EQ(service_state().detector.history[0], 0x55555555u);
    fp_destroy(java);
    EXPECT_TRUE(java.events().empty());
}

TEST_F(ServiceTest, DestroyRightAfterInitWaitsForTheWorkerAndReleasesAll) {
    fp_init_expect(java, 0, 1);
    const auto start = std::chrono::steady_clock::now();
    fp_destroy(java);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(service_state().initialized, 0);
    EXPECT_EQ(service_state().worker_running, 0);
    EXPECT_EQ(service_state().java_peer, nullptr);
    EXPECT_EQ(service_state().input.data, nullptr);
    EXPECT_EQ(java.deleted_global_refs, 1);
    fp_init_expect(java, 0, 1);
}

TEST_F(ServiceTest, MarksArePostedWithTheirCodes) {
    fp_init_expect(java, 0, 1);
    for (int mark : {0, 1}) {
        {
            BusyWorker busy(java, mark_buffer(mark));
            ASSERT_NO_FATAL_FAILURE(busy.expect_held());
            fp_reset(java);
        }
        ASSERT_TRUE(java.wait_events(static_cast<size_t>(2 * (mark + 1))));
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_REFERENCE_0_DETECTED, EVENT_RESET_DONE,
                                               EVENT_REFERENCE_1_DETECTED, EVENT_RESET_DONE}));
}

// The stop request arrives while the worker delivers the detection event:
// the reset asked for meanwhile is still carried out and reported before
// the stop completes.
TEST_F(ServiceTest, DestroyWhileBusyStillCarriesOutThePendingReset) {
    HeldHandler held(java);
    fp_init_expect(java, 0, 1);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(1));
    fp_reset(java);
    ASSERT_EQ(service_state().reset_pending, 1);
    std::thread destroyer([&] { fp_destroy(java); });
    ASSERT_TRUE(wait_until([] { return service_state().initialized == 0; }));
    held.release();
    destroyer.join();
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_REFERENCE_0_DETECTED, EVENT_RESET_DONE}));
    EXPECT_EQ(service_state().reset_pending, 0);
    EXPECT_EQ(service_state().worker_running, 0);
}

// The stop request comes while the worker is about to detect the mark in
// its buffer: the recognition that follows is not posted, a reset asked for
// before the stop is still carried out and reported, and the stop completes
// once the run is over.
TEST_F(ServiceTest, DetectionAfterTheStopRequestIsNotPosted) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset pending" : "no reset");
        const size_t before = java.events().size();
        fp_init_expect(java, 0, 1);
        {
            BusyWorker busy(java, mark_buffer(0));
            ASSERT_NO_FATAL_FAILURE(busy.expect_held());
            if (reset) fp_reset(java);
            std::thread destroyer([&] { fp_destroy(java); });
            EXPECT_TRUE(wait_until([] { return service_state().initialized == 0; }));
            EXPECT_EQ(service_state().worker_running, 1) << "the stop waits for the run";
            busy.release();
            destroyer.join();
        }
        EXPECT_EQ(service_state().worker_running, 0);
        EXPECT_EQ(service_state().reset_pending, 0);
        const std::vector<int> events = java.events();
        EXPECT_EQ(
            std::vector<int>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
            reset ? std::vector<int>{EVENT_RESET_DONE} : std::vector<int>{});
    }
    // The same buffer without a stop is reported.
    const size_t before = java.events().size();
    fp_init_expect(java, 0, 1);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(before + 1));
    EXPECT_EQ(java.events().back(), EVENT_REFERENCE_0_DETECTED);
}

// A buffer handed off before the new worker first reaches its wait is
// still detected: the worker must not mark the slot free over it.
TEST_F(ServiceTest, BufferHandedOffBeforeTheWorkerStartsIsDetected) {
    threads::hold_starts = true;
    fp_init_expect(java, 0, 1);
    threads::hold_starts = false;
    fp_set_data(java, mark_buffer(1));
    EXPECT_EQ(service_state().worker_waiting, 0) << "the buffer was not taken";
    threads::release_held_starts();
    ASSERT_TRUE(java.wait_events(1));
    EXPECT_EQ(java.events(), std::vector<int>{EVENT_REFERENCE_1_DETECTED});
}

TEST_F(ServiceTest, FailedAttachLosesOnlyThatEvent) {
    fp_init_expect(java, 0, 1);
    java.attach_failures = 1;
    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(java.failed_attaches, 1);
    EXPECT_EQ(java.detaches, 0) << "nothing may be detached after a failed attach";
    EXPECT_TRUE(java.events().empty());
    const auto logs = log_records();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(logs[0].tag, "libsonel");
    EXPECT_EQ(logs[0].message, "AttachCurrentThread failed!");

    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(java.wait_events(1));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(java.attaches, 1);
    EXPECT_EQ(java.detaches, 1);
    EXPECT_EQ(log_records().size(), 1u);
}

TEST_F(ServiceTest, MissingHandlerIsLoggedForEveryEventAndDetectionGoesOn) {
    fp_init_expect(java, 0, 1);
    java.handler_missing = true;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(java.lookups, round);
        EXPECT_EQ(java.describes, round);
        EXPECT_EQ(java.clears, round);
        EXPECT_EQ(java.detaches, round);
    }
    const auto logs = log_records();
    ASSERT_EQ(logs.size(), 2u);
    for (const auto& l : logs) {
        EXPECT_EQ(l.priority, ANDROID_LOG_ERROR);
        EXPECT_EQ(l.tag, "libsonel");
        EXPECT_EQ(l.message, "Unable to find event handling method!");
    }
    EXPECT_TRUE(java.events().empty());
}

TEST_F(ServiceTest, ThrowingHandlerIsClearedAndTheNextEventArrives) {
    fp_init_expect(java, 0, 1);
    java.handler_throws = 1;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
        ASSERT_TRUE(java.wait_events(static_cast<size_t>(round)));
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(java.describes, 1);
    EXPECT_EQ(java.clears, 1);
    EXPECT_EQ(java.detaches, 2);
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_RESET_DONE, EVENT_RESET_DONE}));
    EXPECT_TRUE(log_records().empty());
}

TEST_F(ServiceTest, AfterUnloadEventsReachNobodyAndNothingIsLogged) {
    JNI_OnUnload(java.vm(), nullptr);
    fp_init_expect(java, 0, 1);
    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(service_state().reset_pending, 0);  // the reset was carried out
    EXPECT_EQ(java.attaches + java.failed_attaches, 0);
    EXPECT_TRUE(java.events().empty());
    EXPECT_TRUE(log_records().empty());
}

TEST_F(ServiceTest, UnloadStopsAStartedServiceBeforeForgettingTheVm) {
    HeldHandler held(java);
    fp_init_expect(java, 0, 1);
    fp_set_data(java, mark_buffer(1));
    ASSERT_TRUE(java.wait_events(1));
    fp_reset(java);
    std::thread unloader([&] { JNI_OnUnload(java.vm(), nullptr); });
    ASSERT_TRUE(wait_until([] { return service_state().initialized == 0; }));
    // The VM is kept until the worker has ended: its last event still arrives.
    EXPECT_EQ(service_state().java_vm, java.vm());
    held.release();
    unloader.join();
    EXPECT_EQ(java.get_envs, 1);
    EXPECT_EQ(service_state().worker_running, 0);
    EXPECT_EQ(service_state().java_vm, nullptr);
    EXPECT_EQ(java.deleted_global_refs, 1);
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_REFERENCE_1_DETECTED, EVENT_RESET_DONE}));
}

TEST_F(ServiceTest, UnloadFromAThreadWithoutEnvironmentAttachesForTheStop) {
    fp_init_expect(java, 0, 1);
    java.get_env_fails = true;
    std::thread unloader([&] { JNI_OnUnload(java.vm(), nullptr); });
    unloader.join();
    EXPECT_EQ(service_state().initialized, 0);
    EXPECT_EQ(java.deleted_global_refs, 1);
    EXPECT_EQ(java.attaches, 1);
    EXPECT_EQ(java.detaches, 1);
}

// "Stop listening once the mark is heard": the listener calls fpDestroy.
// It returns without waiting for the worker, which is the caller itself;
// the worker ends once the listener returns and its thread goes.
TEST_F(ServiceTest, ListenerThatStopsTheServiceDoesNotWaitForItself) {
    std::atomic<bool> returned{false};
    java.in_handler = [&](int code) {
        if (code == EVENT_RESET_DONE) return;
        fp_destroy(java);
        returned = true;
        EXPECT_EQ(service_state().initialized, 0);
        EXPECT_EQ(java.live_global_refs(), 0u) << "the peer is released at once";
        fp_set_data(java, noise_buffer());  // a stopped service takes nothing
    };
    fp_init_expect(java, 0, 1);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(1));
    ASSERT_TRUE(wait_until([] { return service_state().worker_running == 0; }));
    EXPECT_TRUE(returned);
    EXPECT_TRUE(workers_gone()) << sonel::test::worker_threads() << " workers";
    EXPECT_EQ(service_state().phase, ServicePhase::stopped)
        << "nobody waited: the worker detached itself";
    EXPECT_EQ(service_state().input.data, nullptr);
    EXPECT_EQ(java.elements_obtained, 1);

    // A later start from any thread gives a working service.
    java.in_handler = nullptr;
    fp_init_expect(java, 1, 1);
    ASSERT_NO_FATAL_FAILURE(deferred_reset(java));
    ASSERT_TRUE(java.wait_events(2));
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_REFERENCE_0_DETECTED, EVENT_RESET_DONE}));
    EXPECT_EQ(java.peers_seen().back(), java.receiver(1));
}

// fpDestroy on another thread while a worker that its listener stopped is
// still in the listener: it returns only once that worker has ended, and
// reclaims its thread.
TEST_F(ServiceTest, StopFromAnotherThreadWaitsForAWorkerItsListenerStopped) {
    HeldHandler held(java);
    java.in_handler = [&, hold = java.in_handler](int code) {
        if (code == EVENT_RESET_DONE) return;
        fp_destroy(java);
        hold(code);
    };
    fp_init_expect(java, 0, 1);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(1));
    // The event is recorded before the listener runs: the other thread's
    // stop must come after the listener's own.
    ASSERT_TRUE(
        wait_until([] { return service_state().phase == ServicePhase::stopped_by_listener; }));
    std::atomic<int> running_on_return{-1};
    std::thread stopper([&] {
        fp_destroy(java);
        running_on_return = service_state().worker_running.load();
    });
    ASSERT_TRUE(
        wait_until([] { return service_state().phase == ServicePhase::listener_stop_awaited; }));
    EXPECT_EQ(running_on_return, -1);
    held.release();
    stopper.join();
    EXPECT_EQ(running_on_return, 0);
    EXPECT_EQ(service_state().phase, ServicePhase::stopped) << "the worker's thread was joined";
    EXPECT_EQ(java.events(), std::vector<int>{EVENT_REFERENCE_0_DETECTED});
}

// The listener stops the service and starts it again: the same thread goes
// on as the worker of the new start, whose events go to the new receiver.
TEST_F(ServiceTest, ListenerThatRestartsTheServiceKeepsItWorking) {
    std::atomic<int> restarted{-1};
    java.in_handler = [&](int code) {
        if (code != EVENT_REFERENCE_0_DETECTED) return;
        fp_destroy(java);
        fp_destroy(java);  // already stopped: nothing more happens
        restarted =
            Java_com_tornvale_sonel_Services_Transmitter_fpInit(java.env(), java.receiver(1));
        // Started now: a second start from the listener is refused.
        EXPECT_EQ(Java_com_tornvale_sonel_Services_Transmitter_fpInit(java.env(), java.receiver(0)),
                  0);
    };
    fp_init_expect(java, 0, 1);
    const int created = threads::created_with_attr + threads::created_with_defaults;
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(1));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(restarted, 1);
    EXPECT_EQ(service_state().initialized, 1);
    EXPECT_EQ(java.live_global_refs(), 1u);
    fp_set_data(java, mark_buffer(1));
    ASSERT_TRUE(java.wait_events(2));
    EXPECT_EQ(java.events(),
              (std::vector<int>{EVENT_REFERENCE_0_DETECTED, EVENT_REFERENCE_1_DETECTED}));
    EXPECT_EQ(java.peers_seen().back(), java.receiver(1));
    EXPECT_EQ(threads::created_with_attr + threads::created_with_defaults, created)
        << "no second worker";
    fp_destroy(java);
    EXPECT_EQ(service_state().worker_running, 0);
    EXPECT_EQ(java.live_global_refs(), 0u);
}

// fpReset and fpSetData from the listener behave as from any thread while
// the worker is busy: the reset is deferred, the buffer dropped.
TEST_F(ServiceTest, ListenerThatResetsAndFeedsGetsTheBusyWorkersAnswers) {
    std::atomic<bool> fed{false};
    java.in_handler = [&](int code) {
        if (code != EVENT_REFERENCE_1_DETECTED) return;
        fp_reset(java);
        fp_set_data(java, noise_buffer());
        fed = true;
    };
    fp_init_expect(java, 0, 1);
    fp_set_data(java, mark_buffer(1));
    ASSERT_TRUE(java.wait_events(2));
    EXPECT_TRUE(fed);
    EXPECT_EQ(java.events(), (std::vector<int>{EVENT_REFERENCE_1_DETECTED, EVENT_RESET_DONE}));
    EXPECT_EQ(java.elements_obtained, 1);
}

// The hand-off behind the Java class: a count of bytes at the start of an
// array, and a result.
TEST_F(ServiceTest, CountedHandOffTakesExactlyTheBytesItIsGiven) {
    auto native_set = [&](FakeArray* a, jint count) {
        return Java_com_tornvale_sonel_Services_Transmitter_nativeSetData(
            java.env(), nullptr, a ? a->handle() : nullptr, count);
    };
    FakeArray a = pcm_array({100, -200, 300, -400});
    EXPECT_EQ(native_set(&a, 4), -1) << "not started";
    fp_init_expect(java, 0, 1);
    struct Case {
        const char* what;
        bool null_array;
        jint count;
    };
    for (const Case& c :
         {Case{"null array", true, 4}, Case{"no bytes", false, 0}, Case{"odd count", false, 3},
          Case{"negative count", false, -2}, Case{"beyond the array", false, 10}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(native_set(c.null_array ? nullptr : &a, c.count), -1);
        EXPECT_EQ(service_state().worker_waiting, 1);
    }
    EXPECT_EQ(java.regions_copied, 0);
    ASSERT_EQ(native_set(&a, 6), 1);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(service_state().input.length, 3);
    EXPECT_EQ(service_state().input.data[0], 100);
    EXPECT_EQ(service_state().input.data[2], 300);
    EXPECT_EQ(java.elements_obtained, 0) << "the counted hand-off copies a region";

    HeldHandler held(java);
    fp_set_data(java, mark_buffer(0));
    ASSERT_TRUE(java.wait_events(1));
    EXPECT_EQ(native_set(&a, 4), 0) << "busy: not taken";
    held.release();
    ASSERT_TRUE(wait_idle());  // the worker is out of the handler before `held` goes
}

// The distance of each report, for the Java class's occurrences: known on
// the worker while it delivers 351 or 352, -1 for 301 and elsewhere.
TEST_F(ServiceTest, ReportsCarryTheDistanceToTheReportedReference) {
    std::vector<std::pair<int, int>> seen;
    std::mutex m;
    java.in_handler = [&](int code) {
        std::lock_guard lock(m);
        seen.emplace_back(code, Java_com_tornvale_sonel_Services_Transmitter_nativeReportDistance(
                                    java.env(), nullptr));
        if (code == EVENT_REFERENCE_1_DETECTED) fp_reset(java);  // deferred: 301 follows
    };
    FakeArray& buffer = mark_buffer(1);
    // The same samples through a detector of our own: its history at the
    // report, and the distance summed word by word with countOnes.
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    std::vector<int16_t> samples(buffer.bytes.size() / 2);
    std::memcpy(samples.data(), buffer.bytes.data(), buffer.bytes.size());
    const vec16 in{samples.data(), static_cast<int32_t>(samples.size())};
    ASSERT_EQ(detectFingerPrint_fxp(&fp, &in), 1);
    int expected = 0;
    for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j)
        expected += countOnes(fp.history[j] ^ refHash[SONELFP_HISTORY_LENGTH + j]);
    SonelFp_close(&fp);

    fp_init_expect(java, 0, 1);
    fp_set_data(java, buffer);
    ASSERT_TRUE(java.wait_events(2));
    ASSERT_TRUE(wait_idle());  // the handler of the second event has returned too
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(EVENT_REFERENCE_1_DETECTED, expected));
    EXPECT_LE(expected, SONELFP_MATCH_THRESHOLD);
    EXPECT_EQ(seen[1], std::make_pair(EVENT_RESET_DONE, -1));
    EXPECT_EQ(
        Java_com_tornvale_sonel_Services_Transmitter_nativeReportDistance(java.env(), nullptr), -1);
}

// Each cycle costs the worker's 50 ms pause; SONEL_SERVICE_CYCLES raises the
// count for a long soak.
TEST_F(ServiceTest, StartStopCyclesDoNotGrowTheProcess) {
    int cycles = 60;
    if (const char* env = std::getenv("SONEL_SERVICE_CYCLES")) cycles = std::atoi(env);
    FakeArray a = pcm_array(noise(4096, 3));
    // One warm-up cycle, so that lazily created runtime state is counted in the baseline.
    fp_init_expect(java, 0, 1);
    EXPECT_TRUE(wait_until([] { return sonel::test::worker_threads() == 1; }))
        << "the worker is found by its name";
    fp_destroy(java);
    ASSERT_TRUE(workers_gone()) << sonel::test::worker_threads() << " workers";
    const long vm_before = vm_size_kib();
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(Java_com_tornvale_sonel_Services_Transmitter_fpInit(java.env(), java.receiver(0)),
                  1);
        fp_set_data(java, a);
        fp_destroy(java);
    }
    // Once every worker's thread has gone, its stack is unmapped too.
    EXPECT_TRUE(workers_gone()) << sonel::test::worker_threads() << " workers";
    const long grown_kib = vm_size_kib() - vm_before;
    std::printf("%d cycles: VmSize %ld -> %ld KiB\n", cycles, vm_before, vm_before + grown_kib);
    // An unreclaimed worker keeps its stack mapped: 8 MiB by default, and at
    // least 64 KiB anywhere. Allow less than two small stacks of drift in total.
    EXPECT_LT(grown_kib, 128) << "VmSize grew by " << grown_kib << " KiB over " << cycles
                              << " cycles";
}

}  // namespace
