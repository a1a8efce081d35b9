#include "tests/thread_interpose.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace t = sonel::test::threads;

namespace {

struct DelayedStart {
    void* (*start)(void*);
    void* arg;
    int delay_ms;
};

void* run_delayed(void* p) {
    const DelayedStart d = *static_cast<DelayedStart*>(p);
    delete static_cast<DelayedStart*>(p);
    usleep(static_cast<useconds_t>(d.delay_ms) * 1000);
    return d.start(d.arg);
}

}  // namespace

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
    if (const int delay = t::start_delay_ms; delay > 0) {
        auto* d = new DelayedStart{start, arg, delay};
        rc = real(thread, attr, run_delayed, d);
        if (rc != 0) delete d;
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
