#include "Interruption.h"

#include "WindowsApi.h"

#include <atomic>

namespace interruption {

namespace {

std::atomic<int> g_caught{0};

// The numbers the POSIX signals have, so that the exit codes are the same on both hosts.
constexpr int kInterrupt = 2;
constexpr int kHangUp = 1;

BOOL WINAPI noteRequest(DWORD type)
{
    int expected = 0;
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_caught.compare_exchange_strong(expected, kInterrupt);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_caught.compare_exchange_strong(expected, kHangUp);
        // The system ends the process when this returns: the run gets a few seconds to finish
        // its file and remove its temporary files.
        ::Sleep(4000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void catchRequests()
{
    ::SetConsoleCtrlHandler(noteRequest, TRUE);
}

int caught()
{
    return g_caught.load();
}

} // namespace interruption
