#include "Interruption.h"

#include <atomic>
#include <csignal>

namespace interruption {

namespace {

volatile std::sig_atomic_t g_caught = 0;

extern "C" void noteSignal(int signal)
{
    if (g_caught == 0)
        g_caught = signal;
}

} // namespace

void catchRequests()
{
    struct sigaction action{};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // Calls under way go on; the request is seen at the next processing point.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

int caught()
{
    return int(g_caught);
}

} // namespace interruption
