/*
 * Holds a read-only duplicate of a just-written file's descriptor and later checks whether a path
 * still names that same file, unchanged. noteWritten duplicates the descriptor and records its
 * device and inode. hold then records the full stamp of identity, size and change time after the
 * file was named and given its attributes. stillAt compares that stamp with both the path's
 * current stat and the open descriptor's. noteWritten calls release first, which closes the device
 * and clears the stamp.
 */
#include "HeldFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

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

HeldFile::HeldFile() = default;

HeldFile::~HeldFile() = default;

int HeldFile::noteWritten(hostfiles::NativeFile written)
{
    release();
    // The close-on-exec duplicate stays open after the writer closes its own descriptor.
    const int duplicate = ::fcntl(written, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return errno;
    const std::optional<Stamp> stamp = stampOfOpen(duplicate);
    if (!stamp || !m_device.open(duplicate, QIODevice::ReadOnly | QIODevice::Unbuffered,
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
    const std::optional<Stamp> stamp =
        m_device.isOpen() ? stampOfOpen(m_device.handle()) : std::nullopt;
    if (!stamp)
        return m_device.isOpen() ? errno : EBADF;
    m_held = *stamp;
    return 0;
}

void HeldFile::release()
{
    m_device.close();
    m_held = {};
}

bool HeldFile::stillAt(const hostfiles::Path &path) const
{
    if (!m_device.isOpen() || m_held.identity != m_written)
        return false;
    struct stat atPath{};
    // The shell follows links, and so does this.
    if (::stat(path.constData(), &atPath) != 0)
        return false;
    return stampOf(atPath) == m_held && stampOfOpen(m_device.handle()) == m_held;
}
