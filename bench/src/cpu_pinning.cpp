/*
 * Sets the calling thread's affinity mask, either to one core or to all the cores the machine
 * reports.
 */
#include "cpu_pinning.hpp"

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace bench {

bool pin_current_thread(int cpu) noexcept {
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

void unpin_current_thread() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 for "unknown"; core 0 is then used, since an empty mask
    // would be refused.
    for (unsigned cpu = 0; cpu < (cores == 0 ? 1u : cores) && cpu < CPU_SETSIZE; ++cpu) {
        CPU_SET(cpu, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace bench
