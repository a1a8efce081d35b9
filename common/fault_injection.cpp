#include "common/fault_injection.h"

#include <atomic>

namespace sonel::fault {
namespace {

struct Plan {
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> first{0};  // 0: this site never fails
    std::atomic<int64_t> count{0};
};

Plan g_plans[2];
std::atomic<int64_t> g_outstanding{0};

Plan& plan(Site site) { return g_plans[static_cast<int>(site)]; }

}  // namespace

bool call_fails(Site site) {
    Plan& p = plan(site);
    const int64_t k = ++p.calls;
    const int64_t first = p.first;
    if (first <= 0 || k < first) return false;
    const int64_t count = p.count;
    return count < 0 || k < first + count;
}

void arm(Site site, int64_t first, int64_t count) {
    disarm();
    Plan& p = plan(site);
    p.count = count;
    p.first = first;
}

void disarm() {
    for (Plan& p : g_plans) {
        p.first = 0;
        p.count = 0;
        p.calls = 0;
    }
}

int64_t calls(Site site) { return plan(site).calls; }

int64_t outstanding_blocks() { return g_outstanding; }

void note_allocated() { ++g_outstanding; }
void note_released() { --g_outstanding; }

}  // namespace sonel::fault
