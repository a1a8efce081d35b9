// A feeding thread hammers the service with hand-offs, resets, stops and
// starts while the worker detects and posts events. Built and run under
// ThreadSanitizer as well as in the plain builds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"
#include "tests/fake_jni.h"
#include "tests/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using sonel::jni::service_state;
using sonel::test::FakeArray;
using sonel::test::FakeJava;
using sonel::test::mark_after_noise;
using sonel::test::noise;
using sonel::test::pcm_array;

// Louder noise than the other service tests': more sign changes per frame.
constexpr int kAmplitude = 8000;

struct Feeder {
    FakeJava& java;
    std::atomic<int>& resets_done;  // 301s delivered so far
    int calls = 0;
    int cycles = 0;
    // 301 count when a deferred reset was last seen outstanding, or -1.
    int outstanding_at = -1;

    JNIEnv* env() { return java.env(); }
    jobject self() { return java.receiver(0); }

    // With the worker waiting and no request pending, every reset seen
    // outstanding before must have been answered with a 301: the worker
    // posts it before it waits again.
    void check_no_lost_reset() {
        auto& s = service_state();
        if (outstanding_at < 0 || s.initialized == 0 || s.worker_waiting == 0 ||
            s.reset_pending != 0)
            return;
        ASSERT_GT(resets_done.load(), outstanding_at) << "a deferred reset was never reported";
        outstanding_at = -1;
    }

    // Runs at least `operations` calls and on until enough deferred resets,
    // detections and restarts have happened, however the threads are
    // scheduled; `enough` says when.
    void run(int operations, uint32_t seed, const std::function<bool()>& enough) {
        std::mt19937 rng(seed);
        std::vector<FakeArray> buffers;
        for (size_t n : {1u, 300u, 1024u, 5000u, 9000u, 16384u})
            buffers.push_back(pcm_array(noise(n, static_cast<uint32_t>(n), kAmplitude)));
        FakeArray odd;
        odd.bytes.assign(777, 3);
        buffers.push_back(std::move(odd));
        // Now and then a mark, so that detection events flow too.
        std::vector<FakeArray> marks;
        for (int m : {0, 1}) marks.push_back(pcm_array(mark_after_noise(m, 4410, 5, kAmplitude)));

        ASSERT_EQ(Java_com_tornvale_sonel_Services_Transmitter_fpInit(env(), self()), 1);
        constexpr int kMaxOperations = 2'000'000;
        for (int i = 0; i < operations || !enough(); ++i, ++calls) {
            ASSERT_LT(i, kMaxOperations) << "the worker never got busy enough to test anything";
            const unsigned op = rng() % 100;
            if (op < 60) {
                auto& b = (op < 2 ? marks[op] : buffers[rng() % buffers.size()]);
                Java_com_tornvale_sonel_Services_Transmitter_fpSetData(env(), self(), b.handle());
                if (op >= 30) {
                    // Straight after a hand-off the reset is usually deferred.
                    Java_com_tornvale_sonel_Services_Transmitter_fpReset(env(), self());
                    ++calls;
                    if (service_state().reset_pending == 1 && outstanding_at < 0)
                        outstanding_at = resets_done.load();
                }
            } else if (op < 70) {
                Java_com_tornvale_sonel_Services_Transmitter_fpReset(env(), self());
                if (service_state().reset_pending == 1 && outstanding_at < 0)
                    outstanding_at = resets_done.load();
            } else if (op < 78) {
                // On a started service fpInit starts nothing.
                const jint started =
                    Java_com_tornvale_sonel_Services_Transmitter_fpInit(env(), self());
                ASSERT_EQ(started, service_state().worker_running == 1 ? 0 : 1);
            } else if (op < 97 || cycles >= 25) {
                // Let the worker catch up now and then, so that many buffers
                // go through rather than being dropped.
                for (int spin = 0; spin < 20000 && service_state().worker_waiting == 0; ++spin) {
                    std::this_thread::yield();
                }
            } else {
                // A real stop (50 ms), some calls on the stopped service, a start.
                Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(env(), self());
                ++cycles;
                EXPECT_EQ(service_state().worker_running, 0);
                Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(env(), self());
                Java_com_tornvale_sonel_Services_Transmitter_fpReset(env(), self());
                Java_com_tornvale_sonel_Services_Transmitter_fpSetData(env(), self(),
                                                                       buffers[2].handle());
                calls += 3;
                ASSERT_EQ(Java_com_tornvale_sonel_Services_Transmitter_fpInit(env(), self()), 1);
            }
            ASSERT_NO_FATAL_FAILURE(check_no_lost_reset());
        }

        // Drain: a request still pending is carried out after the next buffer.
        auto& s = service_state();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (s.worker_waiting == 0 || s.reset_pending == 1) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never settled";
            if (s.worker_waiting == 1) {
                Java_com_tornvale_sonel_Services_Transmitter_fpSetData(env(), self(),
                                                                       buffers[1].handle());
            }
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_NO_FATAL_FAILURE(check_no_lost_reset());
        EXPECT_EQ(outstanding_at, -1);
        Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(env(), self());
    }
};

using ServiceStress = sonel::test::ServiceFixture;

TEST_F(ServiceStress, FeedingResettingAndRestartingWhileEventsFlow) {
    std::atomic<int> resets_done{0};
    std::atomic<int> bad_codes{0};
    std::atomic<int> handler_calls{0};
    std::atomic<int> detections{0};
    java.in_handler = [&](int code) {
        if (code == EVENT_RESET_DONE) {
            ++resets_done;
        } else if (code == EVENT_REFERENCE_0_DETECTED || code == EVENT_REFERENCE_1_DETECTED) {
            ++detections;
        } else {
            ++bad_codes;
        }
        // Now and then a slow handler, so that buffers arrive while it runs.
        if (++handler_calls % 7 == 0) std::this_thread::sleep_for(200us);
    };
    java.handler_throws = 5;

    Feeder feeder{java, resets_done};
    auto done = std::async(std::launch::async, [&] {
        feeder.run(20000, 1234,
                   [&] { return resets_done > 500 && detections > 20 && feeder.cycles >= 20; });
    });
    if (done.wait_for(300s) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock: the feeding thread did not finish";
        std::abort();
    }
    done.get();

    std::printf("%d calls, %d start/stop cycles, %d resets reported, %d detections\n", feeder.calls,
                feeder.cycles, resets_done.load(), detections.load());
    EXPECT_EQ(bad_codes, 0);
    EXPECT_GT(resets_done, 500) << "too few deferred resets to have tested anything";
    EXPECT_GT(detections, 20) << "too few detection events to have tested anything";
    EXPECT_GE(feeder.cycles, 20);
    EXPECT_EQ(service_state().initialized, 0);
    EXPECT_EQ(java.live_global_refs(), 0u);
}

}  // namespace

namespace {

// What an app with several threads does: four threads feed buffers of any
// length (null, empty, odd ones included) through both hand-offs, one
// resets, one stops and starts, and the listener now and then stops the
// service itself or stops and restarts it. Nothing may crash or corrupt
// the slot (the sanitizer builds watch), no event may come while the
// service is stopped, and every thread and reference must be gone at the end.
TEST_F(ServiceStress, AppThreadsCallEveryEntryPointAtOnce) {
    std::atomic<bool> stopped{true};
    std::atomic<int> after_stop{0}, bad_codes{0}, detections{0}, listener_stops{0};
    java.in_handler = [&](int code) {
        if (stopped) ++after_stop;
        if (code != EVENT_REFERENCE_0_DETECTED && code != EVENT_REFERENCE_1_DETECTED &&
            code != EVENT_RESET_DONE)
            ++bad_codes;
        if (code == EVENT_RESET_DONE) return;
        const int n = ++detections;
        if (n % 4 == 0) {
            ++listener_stops;
            Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(java.env(), java.receiver(0));
            if (n % 8 == 0)
                Java_com_tornvale_sonel_Services_Transmitter_fpInit(java.env(), java.receiver(1));
        }
    };

    // Two first starts at once: one of them starts the service.
    std::atomic<int> started{0};
    {
        std::vector<std::thread> starters;
        for (int i = 0; i < 2; ++i)
            starters.emplace_back([&, i] {
                started += Java_com_tornvale_sonel_Services_Transmitter_fpInit(java.env(),
                                                                               java.receiver(i));
            });
        for (auto& t : starters) t.join();
    }
    ASSERT_EQ(started, 1);
    stopped = false;

    std::vector<FakeArray> buffers;
    for (size_t n : {0u, 1u, 2u, 777u, 600u, 2048u, 9000u, 32768u}) {
        FakeArray a;
        a.bytes.resize(n);
        std::mt19937 rng(static_cast<uint32_t>(n));
        for (auto& b : a.bytes) b = static_cast<jbyte>(rng());
        buffers.push_back(std::move(a));
    }
    for (int m : {0, 1}) buffers.push_back(pcm_array(mark_after_noise(m, 4410, 5, kAmplitude)));

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (uint32_t f = 0; f < 4; ++f) {
        threads.emplace_back([&, f] {
            std::mt19937 rng(f + 1);
            while (!done) {
                const unsigned pick = rng() % (buffers.size() + 1);
                if (pick == buffers.size()) {
                    Java_com_tornvale_sonel_Services_Transmitter_fpSetData(
                        java.env(), java.receiver(0), nullptr);
                    continue;
                }
                FakeArray& a = buffers[pick];
                if (rng() % 2 == 0) {
                    Java_com_tornvale_sonel_Services_Transmitter_fpSetData(
                        java.env(), java.receiver(0), a.handle());
                } else {
                    const auto count = static_cast<jint>(rng() % (a.bytes.size() + 2));
                    Java_com_tornvale_sonel_Services_Transmitter_nativeSetData(java.env(), nullptr,
                                                                               a.handle(), count);
                }
                if (rng() % 8 == 0) std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        while (!done) {
            Java_com_tornvale_sonel_Services_Transmitter_fpReset(java.env(), java.receiver(0));
            std::this_thread::yield();
        }
    });
    auto cycler = std::async(std::launch::async, [&] {
        // Each stop costs the worker's 50 ms pause; the listener's own stops
        // count towards the restarts seen.
        for (int cycle = 0; cycle < 30 || listener_stops < 2; ++cycle) {
            ASSERT_LT(cycle, 3000) << "the listener never stopped the service";
            // Each start lasts until a mark has been detected or the listener
            // has stopped the service. Short sleeps, not yields: a yield
            // beside busy processes can cost a whole time slice.
            const int seen = detections;
            for (int poll = 0; poll < 20 || (detections == seen && poll < 20000 &&
                                             service_state().initialized == 1);
                 ++poll)
                std::this_thread::sleep_for(200us);
            Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(java.env(), java.receiver(0));
            stopped = true;
            EXPECT_EQ(service_state().worker_running, 0);
            Java_com_tornvale_sonel_Services_Transmitter_fpReset(java.env(), java.receiver(0));
            stopped = false;
            EXPECT_EQ(
                Java_com_tornvale_sonel_Services_Transmitter_fpInit(java.env(), java.receiver(0)),
                1);
        }
    });
    if (cycler.wait_for(300s) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock: the start/stop thread did not finish";
        std::abort();
    }
    cycler.get();
    done = true;
    for (auto& t : threads) t.join();
    Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(java.env(), java.receiver(0));
    stopped = true;

    std::printf("%d detections, %d stops by the listener\n", detections.load(),
                listener_stops.load());
    EXPECT_EQ(after_stop, 0) << "events while the service was stopped";
    EXPECT_EQ(bad_codes, 0);
    EXPECT_EQ(service_state().worker_running, 0);
    EXPECT_EQ(java.live_global_refs(), 0u);
    EXPECT_EQ(java.elements_obtained, java.elements_released);
    const auto settle_by = std::chrono::steady_clock::now() + 60s;
    while (sonel::test::worker_threads() != 0 && std::chrono::steady_clock::now() < settle_by)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sonel::test::worker_threads(), 0);
}

}  // namespace
