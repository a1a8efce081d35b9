#include "tests/thread_interpose.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace t = sonel::test::threads;

namespace {

std::mutex g_start_mutex;
std::condition_variable g_start_cv;
uint64_t g_releases = 0;  // release_held_starts() calls so far

struct HeldStart {
    void* (*start)(void*);
    void* arg;
    uint64_t releases;  // at creation: the thread runs once there have been more
};

void* run_held(void* p) {
    const HeldStart h = *static_cast<HeldStart*>(p);
    delete static_cast<HeldStart*>(p);
    {
        std::unique_lock lock(g_start_mutex);
        g_start_cv.wait(lock, [&] { return g_releases > h.releases; });
    }
    return h.start(h.arg);
}

}  // namespace

void sonel::test::threads::release_held_starts() {
    {
        std::lock_guard lock(g_start_mutex);
        ++g_releases;
    }
    g_start_cv.notify_all();
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (attr != nullptr) {
        sched_param param{};
        int policy = -1, inherit = -1;
        pthread_attr_getschedparam(attr, &param);
        pthread_attr_getschedpolicy(attr, &policy);
        pthread_attr_getinheritsched(attr, &inherit);
        t::last_priority = param.sched_priority;
        t::last_policy = policy;
        t::last_inherit = inherit;
    }
    if (t::fail_any > 0 || (attr != nullptr && t::fail_with_attr > 0)) {
        if (t::fail_any > 0) {
            --t::fail_any;
        } else {
            --t::fail_with_attr;
        }
        ++t::refused;
        return EPERM;
    }
    int rc;
    if (t::hold_starts) {
        HeldStart* h;
        {
            std::lock_guard lock(g_start_mutex);
            h = new HeldStart{start, arg, g_releases};
        }
        rc = real(thread, attr, run_held, h);
        if (rc != 0) delete h;
    } else {
        rc = real(thread, attr, start, arg);
    }
    if (rc == 0) ++(attr != nullptr ? t::created_with_attr : t::created_with_defaults);
    return rc;
}

extern "C" int pthread_attr_getschedparam(const pthread_attr_t* attr, sched_param* param) noexcept {
    using Fn = int (*)(const pthread_attr_t*, sched_param*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_attr_getschedparam"));
    if (t::fail_getschedparam) return EINVAL;
    return real(attr, param);
}

extern "C" int pthread_attr_setschedparam(pthread_attr_t* attr, const sched_param* param) noexcept {
    using Fn = int (*)(pthread_attr_t*, const sched_param*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_attr_setschedparam"));
    t::requested_priority = param->sched_priority;
    return real(attr, param);
}
