#pragma once

#include <QtGlobal>

// Windows has no limit of this kind: the cases that need it are POSIX-only.
#ifndef Q_OS_WIN

#include <csignal>
#include <sys/resource.h>

// Lowers the largest file this process may write for its lifetime, so that a write fails
// part-way as on a full disk (EFBIG). Root is bound by this limit too, unlike by permission bits.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

#endif
