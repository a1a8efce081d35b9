#include "tests/service_fixture.h"

#include <random>
#include <thread>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"
#include "tools/common/mark_synth.h"

namespace sonel::test {

std::vector<int16_t> noise(size_t n, uint32_t seed, int amplitude) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> s(n);
    for (auto& x : s) x = static_cast<int16_t>(d(rng));
    return s;
}

std::vector<int16_t> mark_after_noise(int index, size_t lead, uint32_t seed, int amplitude) {
    std::vector<int16_t> s = noise(lead, seed, amplitude);
    const std::vector<int16_t> mark = sonel::tools::synthesize_mark(index);
    s.insert(s.end(), mark.begin(), mark.end());
    return s;
}

jint fp_init(FakeJava& j, int receiver) {
    return Java_com_tornvale_sonel_Services_Transmitter_fpInit(j.env(), j.receiver(receiver));
}
void fp_set_data(FakeJava& j, FakeArray& a) {
    Java_com_tornvale_sonel_Services_Transmitter_fpSetData(j.env(), j.receiver(0), a.handle());
}
void fp_reset(FakeJava& j) {
    Java_com_tornvale_sonel_Services_Transmitter_fpReset(j.env(), j.receiver(0));
}
void fp_destroy(FakeJava& j) {
    Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(j.env(), j.receiver(0));
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool wait_idle(std::chrono::milliseconds timeout) {
    return wait_until([] { return sonel::jni::service_state().worker_waiting == 1; }, timeout);
}

HeldHandler::HeldHandler(FakeJava& j) {
    j.in_handler = [this](int code) {
        if (code == EVENT_RESET_DONE) return;
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return released_; });
    };
}

void HeldHandler::release() {
    {
        std::lock_guard lock(m_);
        released_ = true;
    }
    cv_.notify_all();
}

LoadedService::LoadedService() {
    clear_log_records();
    EXPECT_EQ(JNI_OnLoad(java.vm(), nullptr), JNI_VERSION_1_6);
}

LoadedService::~LoadedService() {
    fp_destroy(java);
    sonel::jni::service_state().reset_pending = 0;
    JNI_OnUnload(java.vm(), nullptr);
    EXPECT_EQ(java.live_global_refs(), 0u) << "a global reference outlived the service";
    EXPECT_EQ(java.releases_not_abort, 0);
    EXPECT_EQ(java.bad_class_calls, 0);
    EXPECT_EQ(java.attaches, java.detaches);
}

}  // namespace sonel::test
