#include "HeldFile.h"

#include "WindowsApi.h"

#include <fcntl.h>
#include <io.h>

namespace {

const wchar_t *wide(const hostfiles::Path &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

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
    HANDLE file = ::CreateFileW(wide(path), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<Stamp> stamp = stampOfOpen(file);
    ::CloseHandle(file);
    return stamp;
}

std::optional<HeldFile::Stamp> HeldFile::heldStamp() const
{
    return m_device.isOpen() ? stampOfOpen(HANDLE(::_get_osfhandle(m_device.handle())))
                             : std::nullopt;
}

int HeldFile::noteWritten(hostfiles::NativeFile written)
{
    release();
    // The writing handle shares nothing, so the file cannot be held through it past its rename.
    const std::optional<hostfiles::FileIdentity> identity = hostfiles::identityOfOpen(written);
    if (!identity)
        return int(::GetLastError());
    m_written = *identity;
    return 0;
}

int HeldFile::hold(const hostfiles::Path &path)
{
    release();
    // Others may read the file (the installer's own start does) but neither change nor delete
    // nor rename it while it is held.
    HANDLE file = ::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return int(::GetLastError());
    const std::optional<Stamp> stamp = stampOfOpen(file);
    const int descriptor = stamp ? ::_open_osfhandle(intptr_t(file), _O_RDONLY | _O_BINARY) : -1;
    if (descriptor < 0) {
        const int error = stamp ? ERROR_TOO_MANY_OPEN_FILES : int(::GetLastError());
        ::CloseHandle(file);
        return error;
    }
    // The descriptor owns the handle from here on; closing the device closes both.
    if (!m_device.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
        ::_close(descriptor);
        return ERROR_INVALID_HANDLE;
    }
    m_held = *stamp;
    return 0;
}
