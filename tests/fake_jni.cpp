/*
 * Plays the Java side of a JNI bridge: static functions fill the VM and environment tables, count
 * the calls made through them, hand out checked handles and record the event codes sent to the
 * static handler. The functions reach their state through one global pointer, which the FakeJava
 * constructor sets and the destructor clears, so calls must fall within the life of a single
 * active object. Attachment is tracked per thread, while references, peers and events are shared
 * under one mutex. Log output goes to a separate global list that outlives each FakeJava.
 */
#include "tests/fake_jni.h"

#include <android/log.h>
#include <dirent.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace sonel::test {

namespace {
// JNI callbacks receive just a JavaVM or JNIEnv pointer, so they find their object here. f()
// dereferences it unchecked.
FakeJava* g_active = nullptr;
std::mutex g_log_mutex;
std::vector<LogRecord> g_log;

// The handle is the address of a member token, so comparing it also rejects a class handle
// obtained from another FakeJava.
jclass fake_class(int* token) { return reinterpret_cast<jclass>(token); }
jmethodID fake_method() { return reinterpret_cast<jmethodID>(static_cast<uintptr_t>(0x4d)); }
jthrowable fake_throwable() { return reinterpret_cast<jthrowable>(static_cast<uintptr_t>(0x7e)); }
}  // namespace

// Belongs to the thread, not to a FakeJava: a thread left attached still counts as attached for
// the next object.
thread_local bool FakeJava::attached_ = false;

// Stores each sample low byte first. For example -300 is 0xFED4 as unsigned, giving the bytes 0xD4
// and 0xFE.
FakeArray pcm_array(const std::vector<int16_t>& samples) {
    FakeArray a;
    a.bytes.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto u = static_cast<uint16_t>(samples[i]);
        a.bytes[2 * i] = static_cast<jbyte>(u & 0xff);
        a.bytes[2 * i + 1] = static_cast<jbyte>(u >> 8);
    }
    return a;
}

struct FakeJniCalls {
    static FakeJava& f() { return *g_active; }

    static jint JNICALL attach(JavaVM*, void** penv, void* args) {
        FakeJava& j = f();
        if (args != nullptr) return JNI_ERR;  // the bridge passes no attach arguments
        // Each failure uses up one from the budget: with attach_failures at 2, two calls fail and
        // the third attaches. A failed call leaves the thread's state and penv untouched.
        if (j.attach_failures > 0) {
            --j.attach_failures;
            ++j.failed_attaches;
            return JNI_ERR;
        }
        ++j.attaches;
        FakeJava::attached_ = true;
        *penv = &j.env_;
        return JNI_OK;
    }
    static jint JNICALL detach(JavaVM*) {
        // Counted before the check, so a detach from an unattached thread still shows up in the
        // total.
        ++f().detaches;
        if (!FakeJava::attached_) return JNI_EDETACHED;
        FakeJava::attached_ = false;
        return JNI_OK;
    }
    static jint JNICALL get_env(JavaVM*, void** penv, jint version) {
        FakeJava& j = f();
        ++j.get_envs;
        // Success depends on the switch and the requested version alone; whether the calling
        // thread is attached is not consulted.
        if (j.get_env_fails || version < JNI_VERSION_1_6) return JNI_EDETACHED;
        *penv = &j.env_;
        return JNI_OK;
    }

    static jobject JNICALL new_global_ref(JNIEnv*, jobject obj) {
        FakeJava& j = f();
        ++j.new_global_refs;
        // Each call allocates its own wrapper, so two references to one object are distinct
        // handles and each needs its own deletion.
        auto* ref = new FakeJava::GlobalRef{obj};
        std::lock_guard lock(j.m_);
        j.live_refs_.insert(ref);
        return reinterpret_cast<jobject>(ref);
    }
    static void JNICALL delete_global_ref(JNIEnv*, jobject obj) {
        FakeJava& j = f();
        ++j.deleted_global_refs;
        auto* ref = reinterpret_cast<FakeJava::GlobalRef*>(obj);
        std::lock_guard lock(j.m_);
        // The pointer serves as a lookup key first and is freed only if it was still live, so a
        // second deletion is counted but frees nothing.
        if (j.live_refs_.erase(ref) == 1) delete ref;
    }
    static jclass JNICALL get_object_class(JNIEnv*, jobject obj) {
        FakeJava& j = f();
        auto* ref = reinterpret_cast<FakeJava::GlobalRef*>(obj);
        std::lock_guard lock(j.m_);
        if (!FakeJava::attached_ || j.live_refs_.count(ref) == 0) {
            ++j.bad_class_calls;
            return nullptr;
        }
        // Records the wrapped object rather than the handle, so a test can compare it with the
        // peer it passed in.
        j.peers_seen_.push_back(ref->target);
        return fake_class(&j.class_token_);
    }
    static jmethodID JNICALL get_static_method_id(JNIEnv*, jclass cls, const char* name,
                                                  const char* sig) {
        FakeJava& j = f();
        ++j.lookups;
        if (j.handler_missing || cls != fake_class(&j.class_token_) ||
            std::strcmp(name, "eventHandlerStatic") != 0 || std::strcmp(sig, "(I)V") != 0) {
            j.exception_pending_ = true;  // a failed lookup raises NoSuchMethodError
            return nullptr;
        }
        return fake_method();
    }
    // Both call variants end here. A call with the wrong class or method, or from an unattached
    // thread, is dropped without an event.
    static void handle(jclass cls, jmethodID method, jint code) {
        FakeJava& j = f();
        if (cls != fake_class(&j.class_token_) || method != fake_method() || !FakeJava::attached_)
            return;
        {
            // The lock covers only the push: in_handler runs with m_ free and may itself call
            // events(). A waiter can therefore wake before the handler has finished.
            std::lock_guard lock(j.m_);
            j.events_.push_back(code);
        }
        j.cv_.notify_all();
        if (j.in_handler) j.in_handler(code);
        // The throw comes after recording, so an event whose handler throws still appears in
        // events().
        if (j.handler_throws > 0) {
            --j.handler_throws;
            j.exception_pending_ = true;
        }
    }
    static void JNICALL call_static_void(JNIEnv*, jclass cls, jmethodID method, ...) {
        va_list args;
        va_start(args, method);
        const jint code = va_arg(args, jint);
        va_end(args);
        handle(cls, method, code);
    }
    // The C++ wrapper JNIEnv::CallStaticVoidMethod forwards to this va_list form; the variadic
    // form serves calls made through the table directly.
    static void JNICALL call_static_void_v(JNIEnv*, jclass cls, jmethodID method, va_list args) {
        handle(cls, method, va_arg(args, jint));
    }
    static jthrowable JNICALL exception_occurred(JNIEnv*) {
        return f().exception_pending_ ? fake_throwable() : nullptr;
    }
    static void JNICALL exception_describe(JNIEnv*) { ++f().describes; }
    static void JNICALL exception_clear(JNIEnv*) {
        ++f().clears;
        f().exception_pending_ = false;
    }

    // A VM faults on a null array (CheckJNI aborts with a message); so does
    // this one, so that a bridge that passes one on is caught.
    static void null_array(const char* call) {
        std::fprintf(stderr, "fake JNI: %s on a null array\n", call);
        std::abort();
    }
    // The length is in bytes, so an array from pcm_array reports twice its sample count.
    static jsize JNICALL get_array_length(JNIEnv*, jarray a) {
        if (a == nullptr) null_array("GetArrayLength");
        ++f().array_length_calls;
        return static_cast<jsize>(reinterpret_cast<FakeArray*>(a)->bytes.size());
    }
    static jbyte* JNICALL get_byte_array_elements(JNIEnv*, jbyteArray a, jboolean* is_copy) {
        if (a == nullptr) null_array("GetByteArrayElements");
        FakeJava& j = f();
        // Tested before counting, so elements_obtained covers only buffers really handed out and
        // can be balanced against elements_released.
        if (j.elements_unavailable) return nullptr;
        ++j.elements_obtained;
        if (is_copy) *is_copy = JNI_TRUE;
        // Hand out a copy, as a VM may, so that the bridge must copy from
        // what it was given.
        auto& src = reinterpret_cast<FakeArray*>(a)->bytes;
        auto* copy = new jbyte[src.size()];
        std::memcpy(copy, src.data(), src.size());
        return copy;
    }
    static void JNICALL get_byte_array_region(JNIEnv*, jbyteArray a, jsize start, jsize len,
                                              jbyte* buf) {
        if (a == nullptr) null_array("GetByteArrayRegion");
        // The bounds test below adds in size_t after ruling out negatives, so a large start plus a
        // large len cannot overflow jint.
        auto& src = reinterpret_cast<FakeArray*>(a)->bytes;
        // A VM throws on a region outside the array; the bridge must not ask for one.
        if (start < 0 || len < 0 ||
            static_cast<size_t>(start) + static_cast<size_t>(len) > src.size()) {
            std::fprintf(stderr, "fake JNI: GetByteArrayRegion outside the array\n");
            std::abort();
        }
        ++f().regions_copied;
        std::memcpy(buf, src.data() + start, static_cast<size_t>(len));
    }
    static void JNICALL release_byte_array_elements(JNIEnv*, jbyteArray, jbyte* elems, jint mode) {
        FakeJava& j = f();
        ++j.elements_released;
        // The buffer is a copy that is freed in every mode and never written back, so changes to
        // it do not reach the array.
        if (mode != JNI_ABORT) ++j.releases_not_abort;
        delete[] elems;
    }
};

FakeJava::FakeJava() {
    env_table_.NewGlobalRef = &FakeJniCalls::new_global_ref;
    env_table_.DeleteGlobalRef = &FakeJniCalls::delete_global_ref;
    env_table_.GetObjectClass = &FakeJniCalls::get_object_class;
    env_table_.GetStaticMethodID = &FakeJniCalls::get_static_method_id;
    env_table_.CallStaticVoidMethod = &FakeJniCalls::call_static_void;
    env_table_.CallStaticVoidMethodV = &FakeJniCalls::call_static_void_v;
    env_table_.ExceptionOccurred = &FakeJniCalls::exception_occurred;
    env_table_.ExceptionDescribe = &FakeJniCalls::exception_describe;
    env_table_.ExceptionClear = &FakeJniCalls::exception_clear;
    env_table_.GetArrayLength = &FakeJniCalls::get_array_length;
    env_table_.GetByteArrayElements = &FakeJniCalls::get_byte_array_elements;
    env_table_.ReleaseByteArrayElements = &FakeJniCalls::release_byte_array_elements;
    env_table_.GetByteArrayRegion = &FakeJniCalls::get_byte_array_region;
    vm_table_.AttachCurrentThread = &FakeJniCalls::attach;
    vm_table_.DetachCurrentThread = &FakeJniCalls::detach;
    vm_table_.GetEnv = &FakeJniCalls::get_env;
    // These pointers lead into this same object, so it has to stay at its address while the bridge
    // uses it.
    env_.functions = &env_table_;
    vm_.functions = &vm_table_;
    g_active = this;
}

FakeJava::~FakeJava() {
    // Frees what the bridge left behind, so leaks must be checked through live_global_refs()
    // beforehand. No lock is taken: threads using the bridge must have stopped by now.
    for (GlobalRef* r : live_refs_) delete r;
    g_active = nullptr;
}

FakeJava* FakeJava::active() { return g_active; }

std::vector<int> FakeJava::events() {
    std::lock_guard lock(m_);
    return events_;
}

// The count is the total since construction, not new arrivals: after two events, waiting for one
// more means passing 3. Returns false if the timeout passes first.
bool FakeJava::wait_events(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::vector<jobject> FakeJava::peers_seen() {
    std::lock_guard lock(m_);
    return peers_seen_;
}

size_t FakeJava::live_global_refs() {
    std::lock_guard lock(m_);
    return live_refs_.size();
}

// Linux lists each thread of the process as a directory here. The result is -1 if the list cannot
// be opened, which differs from finding no workers.
long worker_threads() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    long n = 0;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread may exit between the listing and this read; the read then fails and the thread
        // is not counted.
        if (std::getline(comm, name) && name == "sonel-worker") ++n;
    }
    closedir(tasks);
    return n;
}

std::vector<LogRecord> log_records() {
    // The copy is made under the lock, so the caller can walk it while other threads keep logging.
    std::lock_guard lock(g_log_mutex);
    return g_log;
}

void clear_log_records() {
    std::lock_guard lock(g_log_mutex);
    g_log.clear();
}

}  // namespace sonel::test

// Takes the place of the Android log for the whole test program. The bridge
// passes fixed messages as the format string, so the format is the message.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    std::lock_guard lock(sonel::test::g_log_mutex);
    // A null tag or message is recorded as an empty string, and the variadic arguments are
    // ignored.
    sonel::test::g_log.push_back({prio, tag ? tag : "", fmt ? fmt : ""});
    return 1;
}
