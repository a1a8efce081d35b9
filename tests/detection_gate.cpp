#include "tests/detection_gate.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "fingerprint/fingerprint_fxp.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
// Each arm() starts a round; a run held in round r waits until round r is
// released, so that a release and the next arm() cannot both slip by it.
uint64_t g_round = 0;
bool g_armed = false;
uint64_t g_entered = 0;   // the last round whose run reached the gate
uint64_t g_released = 0;  // the last round released

}  // namespace

namespace sonel::test::detection_gate {

void arm() {
    std::lock_guard lock(g_mutex);
    ++g_round;
    g_armed = true;
}

bool wait_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    return g_cv.wait_for(lock, timeout, [] { return g_entered == g_round; });
}

void release() {
    {
        std::lock_guard lock(g_mutex);
        g_armed = false;
        g_released = g_round;
    }
    g_cv.notify_all();
}

}  // namespace sonel::test::detection_gate

extern "C" int32_t __real_detectFingerPrint_fxp(SonelFp* fp, const vec16* input);

extern "C" int32_t __wrap_detectFingerPrint_fxp(SonelFp* fp, const vec16* input) {
    {
        std::unique_lock lock(g_mutex);
        if (g_armed) {
            g_armed = false;
            const uint64_t round = g_round;
            g_entered = round;
            g_cv.notify_all();
            g_cv.wait(lock, [round] { return g_released >= round; });
        }
    }
    return __real_detectFingerPrint_fxp(fp, input);
}
