/*
 * Gives HeldFile its POSIX host calls: noteWritten keeps a duplicate of the writing descriptor
 * open for reading, hold records that file's stamp once it is named, and stampAt reads what the
 * path names through stat, links followed. A stamp holds device, inode, size and change time, so a
 * write or attribute change after hold makes stillAt false.
 */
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

HostError HeldFile::noteWritten(hostfiles::NativeFile written)
{
    // Releasing first means a second call drops the earlier handle and its held stamp.
    release();
    // The duplicate shares the writer's open file, so it still reaches the same inode after the
    // rename; close-on-exec keeps it out of started children.
    hostfiles::FileHandle duplicate(::fcntl(written, F_DUPFD_CLOEXEC, 0));
    if (!duplicate.valid())
        return HostError::fromErrno(errno);
    const std::optional<Stamp> stamp = stampOfOpen(duplicate.get());
    if (!stamp)
        return HostError::fromErrno(errno);
    if (!m_device.open(duplicate.get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle))
        return HostError::fromErrno(EBADF);
    duplicate.release(); // the device closes it from here on
    m_written = stamp->identity;
    return {};
}

HostError HeldFile::hold(const hostfiles::Path &)
{
    // The handle is the written file itself; only its state now is noted: giving the file its
    // name and its owner's attributes changed its change time.
    const std::optional<Stamp> stamp = heldStamp();
    if (!stamp)
        return HostError::fromErrno(m_device.isOpen() ? errno : EBADF);
    m_held = *stamp;
    return {};
}
