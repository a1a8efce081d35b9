// A stand-in Java VM for driving the service bridge without a JVM: JavaVM
// and JNIEnv function tables, built from the JDK's jni.h, that implement the
// few calls the bridge makes, record them, and can be told to fail.
// Every other table slot is null, so an unexpected call crashes the test.
#ifndef SONEL_TESTS_FAKE_JNI_H
#define SONEL_TESTS_FAKE_JNI_H

#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sonel::test {

struct FakeArray {
    std::vector<jbyte> bytes;
    jbyteArray handle() { return reinterpret_cast<jbyteArray>(this); }
};

// Bytes of 16-bit samples, low byte first.
FakeArray pcm_array(const std::vector<int16_t>& samples);

class FakeJava {
  public:
    FakeJava();  // becomes the one active fake
    ~FakeJava();

    JavaVM* vm() { return &vm_; }
    JNIEnv* env() { return &env_; }
    // Two distinct receiver objects for fpInit.
    jobject receiver(int i) { return reinterpret_cast<jobject>(&receivers_[i]); }

    // --- behaviour -----------------------------------------------------
    std::atomic<int> attach_failures{0};            // the next N attaches fail
    std::atomic<bool> elements_unavailable{false};  // GetByteArrayElements returns null
    std::atomic<bool> handler_missing{false};       // GetStaticMethodID finds nothing
    std::atomic<int> handler_throws{0};             // the next N handler calls throw
    std::atomic<bool> get_env_fails{false};
    // Runs inside the handler on the worker thread, before it returns.
    std::function<void(int)> in_handler;

    // --- what happened -------------------------------------------------
    std::vector<int> events();  // codes that reached the handler
    // Waits until `count` events have arrived; false on timeout.
    bool wait_events(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::atomic<int> attaches{0}, failed_attaches{0}, detaches{0};
    std::atomic<int> lookups{0}, describes{0}, clears{0};
    std::atomic<int> new_global_refs{0}, deleted_global_refs{0}, get_envs{0};
    std::atomic<int> elements_obtained{0}, elements_released{0}, array_length_calls{0};
    std::atomic<int> regions_copied{0};
    std::atomic<int> releases_not_abort{0};  // releases with a mode other than JNI_ABORT
    std::atomic<int> bad_class_calls{0};     // GetObjectClass on anything but a live global ref
    std::vector<jobject> peers_seen();       // receivers behind the refs that GetObjectClass got
    size_t live_global_refs();

    static FakeJava* active();

  private:
    friend struct FakeJniCalls;
    struct Receiver {
        int id;
    };
    struct GlobalRef {
        jobject target;
    };

    JNINativeInterface_ env_table_{};
    JNIInvokeInterface_ vm_table_{};
    JNIEnv env_{};
    JavaVM vm_{};
    Receiver receivers_[2]{{0}, {1}};
    int class_token_ = 0;

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> events_;
    std::vector<jobject> peers_seen_;
    std::set<GlobalRef*> live_refs_;
    std::atomic<bool> exception_pending_{false};
    thread_local static bool attached_;
};

// Threads of this process that the library started as detection workers
// (it names them "sonel-worker"). Other threads come and go with the
// runtime: a sanitizer's background thread, an emulator's host threads.
long worker_threads();

// Messages that reached the Android log in this process (the test program
// provides __android_log_print itself).
struct LogRecord {
    int priority;
    std::string tag;
    std::string message;
};
std::vector<LogRecord> log_records();
void clear_log_records();

}  // namespace sonel::test

#endif
