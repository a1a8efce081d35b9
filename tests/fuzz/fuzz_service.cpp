// The Java service through the fake JNI tables: sequences of fpInit,
// fpSetData (any length, odd, empty, null, or a buffer holding a mark),
// fpReset and fpDestroy, with the events checked against the protocol:
// only the three codes; no event once fpDestroy has returned; no buffer
// processed twice (a detection event per accepted buffer at most, every
// obtained array released with JNI_ABORT); a reset requested while the
// worker is busy answered by exactly one 301 however often it was asked
// for, after that buffer's detection event; buffers handed in while the
// worker is busy dropped.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"
#include "tests/fake_jni.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/common/mark_synth.h"

namespace {

using namespace std::chrono_literals;
using sonel::test::FakeArray;
using sonel::test::FakeJava;

FakeJava* g_java = nullptr;
// fpReset calls on a started service over the whole run: a request still
// pending when the service stops is answered after the next start's first
// buffer, possibly in a later input.
int g_resets = 0;

FakeArray& mark_array(int index) {
    static FakeArray arrays[2] = {[] {
                                      std::vector<int16_t> s(11025, 0);
                                      const auto m = sonel::tools::synthesize_mark(0);
                                      s.insert(s.end(), m.begin(), m.end());
                                      return sonel::test::pcm_array(s);
                                  }(),
                                  [] {
                                      std::vector<int16_t> s(11025, 0);
                                      const auto m = sonel::tools::synthesize_mark(1);
                                      s.insert(s.end(), m.begin(), m.end());
                                      return sonel::test::pcm_array(s);
                                  }()};
    return arrays[index];
}

// Holds the worker inside the handler of a detection event until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, inside = false, open = false;
    void hold(int code) {
        if (code == EVENT_RESET_DONE) return;
        std::unique_lock lock(m);
        if (!armed) return;
        inside = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
        armed = inside = open = false;
        cv.notify_all();
    }
    // Stops holding: no later event is held, and one held now is let go.
    void disarm() {
        std::lock_guard lock(m);
        armed = false;
        if (inside) open = true;
        cv.notify_all();
    }
};
Gate g_gate;

struct Run {
    FakeJava& j;
    bool started = false;
    int accepted = 0;   // buffers handed to the worker
    size_t frozen = 0;  // events when the last fpDestroy returned

    JNIEnv* env() { return j.env(); }

    void check_events() {
        const std::vector<int> ev = j.events();
        int detections = 0, done = 0;
        for (int c : ev) {
            FUZZ_CHECK(c == EVENT_REFERENCE_0_DETECTED || c == EVENT_REFERENCE_1_DETECTED ||
                       c == EVENT_RESET_DONE);
            (c == EVENT_RESET_DONE ? done : detections) += 1;
        }
        FUZZ_CHECK(detections <= accepted);  // no buffer processed twice
        FUZZ_CHECK(done <= accepted && done <= g_resets);
        if (!started) FUZZ_CHECK(ev.size() == frozen);  // nothing after fpDestroy
        FUZZ_CHECK(j.releases_not_abort == 0);
    }

    // fpSetData; true when the array was taken.
    bool set_data(jbyteArray a) {
        const int before = j.elements_obtained;
        Java_com_tornvale_sonel_Services_Transmitter_fpSetData(env(), j.receiver(0), a);
        const bool taken = j.elements_obtained != before;
        FUZZ_CHECK(j.elements_obtained == j.elements_released);
        if (taken) ++accepted;
        return taken;
    }

    void init(int receiver) {
        const jint r =
            Java_com_tornvale_sonel_Services_Transmitter_fpInit(env(), j.receiver(receiver));
        FUZZ_CHECK(r == (started ? 0 : 1));
        started = true;
        FUZZ_CHECK(j.live_global_refs() == 1);
    }
    void reset() {
        Java_com_tornvale_sonel_Services_Transmitter_fpReset(env(), j.receiver(0));
        if (started) ++g_resets;
    }
    void destroy() {
        Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(env(), j.receiver(0));
        started = false;
        frozen = j.events().size();
        FUZZ_CHECK(j.live_global_refs() == 0);
    }

    // A mark buffer whose detection event holds the worker: while it is
    // certainly busy, `requests` resets and some buffers are asked for. The
    // buffers are dropped, and once released the worker answers the resets
    // with exactly one 301, after the detection event.
    void busy_resets(int mark, int requests, FakeArray& other) {
        if (!started) return;
        // Armed only once the worker is idle: the detection event of a buffer
        // it still works on must not be held, or nothing would release it.
        while (sonel::jni::service_state().worker_waiting == 0) std::this_thread::sleep_for(200us);
        {
            std::lock_guard lock(g_gate.m);
            g_gate.armed = true;
        }
        const size_t before = j.events().size();
        if (!set_data(mark_array(mark).handle())) {
            g_gate.disarm();
            return;
        }
        bool held;
        {
            // Either the worker reaches the handler, or it has finished the
            // buffer without a detection (the mark did not line up).
            std::unique_lock lock(g_gate.m);
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!g_gate.inside && std::chrono::steady_clock::now() < until) {
                lock.unlock();
                std::this_thread::sleep_for(200us);
                lock.lock();
                if (!g_gate.inside && sonel::jni::service_state().worker_waiting == 1) break;
            }
            held = g_gate.inside;
        }
        if (!held) {
            g_gate.disarm();
            return;
        }
        for (int i = 0; i < requests; ++i) {
            reset();
            FUZZ_CHECK(!set_data(other.handle()));  // the slot is taken: dropped
        }
        {
            std::lock_guard lock(g_gate.m);
            g_gate.open = true;
            g_gate.cv.notify_all();
        }
        FUZZ_CHECK(j.wait_events(before + 1 + (requests > 0 ? 1 : 0), 20s));
        // Back to waiting: nothing more comes from this buffer.
        while (sonel::jni::service_state().worker_waiting == 0) std::this_thread::sleep_for(200us);
        const std::vector<int> ev = j.events();
        // One detection event; which reference it names depends on what the
        // history held before (a mark just reported may be reported again).
        FUZZ_CHECK(ev[before] == EVENT_REFERENCE_0_DETECTED ||
                   ev[before] == EVENT_REFERENCE_1_DETECTED);
        // The requests made while busy give exactly one 301. Without any, a
        // request that came just after the previous buffer's look for one
        // may still be answered now.
        if (requests > 0) {
            FUZZ_CHECK(ev.size() == before + 2 && ev[before + 1] == EVENT_RESET_DONE);
        } else {
            FUZZ_CHECK(ev.size() == before + 1 ||
                       (ev.size() == before + 2 && ev[before + 1] == EVENT_RESET_DONE));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static FakeJava java;
    g_java = &java;
    java.in_handler = [](int code) { g_gate.hold(code); };
    JNI_OnLoad(java.vm(), nullptr);
    mark_array(0);
    mark_array(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    FakeJava& j = *g_java;
    Run run{j};
    run.accepted = j.elements_obtained;  // earlier inputs' buffers and events count too
    run.frozen = j.events().size();
    std::vector<FakeArray> arrays;
    arrays.reserve(64);
    int cycles = 0;
    for (int steps = 0; steps < 48 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
                if (!run.started && ++cycles > 3) break;  // each stop costs the worker's 50 ms
                run.init(in.ConsumeIntegralInRange<int>(0, 1));
                break;
            case 1:
            case 2:
            case 3: {
                const int kind = in.ConsumeIntegralInRange<int>(0, 5);
                if (kind == 0) {
                    FUZZ_CHECK(!run.set_data(nullptr));
                    break;
                }
                if (kind == 1) {
                    run.set_data(mark_array(in.ConsumeIntegralInRange<int>(0, 1)).handle());
                    break;
                }
                // Any length: empty and odd ones are dropped.
                const size_t n = kind == 2 ? in.ConsumeIntegralInRange<size_t>(0, 5)
                                           : in.ConsumeIntegralInRange<size_t>(0, 40000);
                arrays.emplace_back();
                FakeArray& a = arrays.back();
                const std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(std::min<size_t>(n, 512));
                a.bytes.resize(n);
                for (size_t i = 0; i < n; ++i)
                    a.bytes[i] = static_cast<jbyte>(b.empty() ? 0 : b[i % b.size()]);
                const bool taken = run.set_data(a.handle());
                if (n == 0 || n % 2 != 0 || !run.started) FUZZ_CHECK(!taken);
                break;
            }
            case 4:
            case 5:
                run.reset();
                break;
            case 6:
                run.destroy();
                break;
            case 7:
                std::this_thread::sleep_for(
                    std::chrono::microseconds(in.ConsumeIntegralInRange<int>(0, 3000)));
                break;
            case 8: {
                arrays.emplace_back();
                arrays.back().bytes.assign(64, 1);
                run.busy_resets(in.ConsumeIntegralInRange<int>(0, 1),
                                in.ConsumeIntegralInRange<int>(0, 3), arrays.back());
                break;
            }
            default:
                break;
        }
        run.check_events();
    }
    if (run.started) run.destroy();
    std::this_thread::sleep_for(1ms);
    run.check_events();
    return 0;
}
