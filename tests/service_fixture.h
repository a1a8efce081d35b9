// What the service tests share: the natives called on a fake Java VM, the
// sample buffers they feed, waits on the service's state, a listener that
// holds the worker, and the fake VM loaded into the library for one test,
// with the bookkeeping every test must leave clean checked at its end.
#ifndef SONEL_TESTS_SERVICE_FIXTURE_H
#define SONEL_TESTS_SERVICE_FIXTURE_H

#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tests/fake_jni.h"

namespace sonel::test {

// Uniform noise in [-amplitude, amplitude].
std::vector<int16_t> noise(size_t n, uint32_t seed, int amplitude = 6000);
// `lead` samples of noise, then the whole of mark `index`: the worker
// reports the mark.
std::vector<int16_t> mark_after_noise(int index, size_t lead, uint32_t seed, int amplitude = 6000);

// The natives of the Java class, called as receiver `receiver` of `j` (0 or 1).
jint fp_init(FakeJava& j, int receiver = 0);
void fp_set_data(FakeJava& j, FakeArray& a);
void fp_reset(FakeJava& j);
void fp_destroy(FakeJava& j);

// Waits until `done` holds; false after `timeout` (a watchdog).
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Waits until the worker is back in its wait for a buffer.
bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Holds the worker inside the handler of each detection event until
// released, so that calls can be made while it is certainly busy.
class HeldHandler {
  public:
    explicit HeldHandler(FakeJava& j);
    void release();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// A fake VM loaded into the library for the length of one test. At its end
// the service is stopped, a reset still pending is forgotten, the VM is
// unloaded, and no global reference may outlive the service, every array
// must have been released with JNI_ABORT, the class asked only of live
// references, and every attach detached.
class LoadedService {
  public:
    LoadedService();
    ~LoadedService();
    LoadedService(const LoadedService&) = delete;
    LoadedService& operator=(const LoadedService&) = delete;

    FakeJava java;
};

// The same for a whole test case.
class ServiceFixture : public ::testing::Test {
  protected:
    LoadedService loaded;
    FakeJava& java = loaded.java;
};

}  // namespace sonel::test

#endif
