#include "speech/ThreadWaits.h"

#include <unistd.h>

#include <cstdlib>

namespace tarnwick::speech {

void preferSleepingThreadWaits(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY")) return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not restarted: the program works as it is, only slower on a busy machine.
}

}  // namespace tarnwick::speech
