#include "HeldFile.h"

#include "HostFiles_win.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace {

using hostfiles::lastError;
using hostfiles::wide;

// A C runtime descriptor, which owns the Windows handle it was made from.
struct DescriptorTraits
{
    using Value = int;
    static Value none() { return -1; }
    static bool isValid(Value descriptor) { return descriptor >= 0; }
    static HostError close(Value descriptor)
    {
        return ::_close(descriptor) == 0 ? HostError{} : HostError::fromErrno(errno);
    }
};
using Descriptor = UniqueHandle<DescriptorTraits>;

std::optional<HeldFile::Stamp> stampOfOpen(HANDLE file)
{
    const std::optional<hostfiles::FileIdentity> identity = hostfiles::identityOfOpen(file);
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!identity || !::GetFileSizeEx(file, &size)
        || !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    // ChangeTime counts 100 ns steps since 1601.
    const std::int64_t change = basic.ChangeTime.QuadPart;
    return HeldFile::Stamp{*identity, size.QuadPart, change / 10000000,
                           long(change % 10000000) * 100};
}

} // namespace

std::optional<HeldFile::Stamp> HeldFile::stampAt(const hostfiles::Path &path)
{
    const hostfiles::FileHandle file(::CreateFileW(
        wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return std::nullopt;
    return stampOfOpen(file.get());
}

std::optional<HeldFile::Stamp> HeldFile::heldStamp() const
{
    return m_device.isOpen() ? stampOfOpen(HANDLE(::_get_osfhandle(m_device.handle())))
                             : std::nullopt;
}

HostError HeldFile::noteWritten(hostfiles::NativeFile written)
{
    release();
    // The writing handle shares nothing, so the file cannot be held through it past its rename.
    const std::optional<hostfiles::FileIdentity> identity = hostfiles::identityOfOpen(written);
    if (!identity)
        return lastError();
    m_written = *identity;
    return {};
}

HostError HeldFile::hold(const hostfiles::Path &path)
{
    release();
    // Others may read the file (the installer's own start does) but neither change nor delete
    // nor rename it while it is held.
    hostfiles::FileHandle file(::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid())
        return lastError();
    const std::optional<Stamp> stamp = stampOfOpen(file.get());
    if (!stamp)
        return lastError();
    Descriptor descriptor(::_open_osfhandle(intptr_t(file.get()), _O_RDONLY | _O_BINARY));
    if (!descriptor.valid())
        return HostError::fromWindows(ERROR_TOO_MANY_OPEN_FILES);
    file.release(); // the descriptor owns the handle from here on
    if (!m_device.open(descriptor.get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle))
        return HostError::fromWindows(ERROR_INVALID_HANDLE);
    descriptor.release(); // closing the device closes both
    m_held = *stamp;
    return {};
}
