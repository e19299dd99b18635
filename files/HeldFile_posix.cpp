#include "HeldFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

HeldFile::Stamp stampOf(const struct stat &attributes)
{
    return {{attributes.st_dev, attributes.st_ino},
            attributes.st_size,
            attributes.st_ctim.tv_sec,
            attributes.st_ctim.tv_nsec};
}

std::optional<HeldFile::Stamp> stampOfOpen(int file)
{
    struct stat attributes{};
    if (::fstat(file, &attributes) != 0)
        return std::nullopt;
    return stampOf(attributes);
}

} // namespace

std::optional<HeldFile::Stamp> HeldFile::stampAt(const hostfiles::Path &path)
{
    struct stat attributes{};
    if (::stat(path.constData(), &attributes) != 0)
        return std::nullopt;
    return stampOf(attributes);
}

std::optional<HeldFile::Stamp> HeldFile::heldStamp() const
{
    return m_device.isOpen() ? stampOfOpen(m_device.handle()) : std::nullopt;
}

int HeldFile::noteWritten(hostfiles::NativeFile written)
{
    release();
    const int duplicate = ::fcntl(written, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return errno;
    const std::optional<Stamp> stamp = stampOfOpen(duplicate);
    if (!stamp
        || !m_device.open(duplicate, QIODevice::ReadOnly | QIODevice::Unbuffered,
                          QFileDevice::AutoCloseHandle)) {
        const int error = stamp ? EBADF : errno;
        ::close(duplicate);
        return error;
    }
    m_written = stamp->identity;
    return 0;
}

int HeldFile::hold(const hostfiles::Path &)
{
    // The handle is the written file itself; only its state now is noted: giving the file its
    // name and its owner's attributes changed its change time.
    const std::optional<Stamp> stamp = heldStamp();
    if (!stamp)
        return m_device.isOpen() ? errno : EBADF;
    m_held = *stamp;
    return 0;
}
