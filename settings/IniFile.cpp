#include "IniFile.h"

#include "AppError.h"
#include "AtomicFile.h"
#include "HostFileSystem.h"
#include "IniText.h"
#include "TextEncoding.h"

#include <QFile>

#include <optional>

namespace {

std::optional<QByteArray> readBytes(const QString &hostPath)
{
    QFile file(hostPath);
    if (hostPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

IniFile::IniFile(QString windowsPath)
    : m_fileName(std::move(windowsPath))
{
}

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    const std::optional<QByteArray> bytes = readBytes(hostfs::toHost(m_fileName));
    if (!bytes)
        return defaultValue;
    return initext::findValue(decodeText(*bytes).text, section, key).value_or(defaultValue);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString cannotWrite = QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_fileName);
    if (!initext::isStorable(value))
        throw AppError(cannotWrite); // a line break would split the value into further lines

    const QString hostPath = hostfs::toHost(m_fileName);
    const std::optional<QByteArray> oldBytes = readBytes(hostPath);
    const DecodedText decoded = oldBytes ? decodeText(*oldBytes) : DecodedText{};
    const QString text = initext::withValue(decoded.text, section, key, value);

    const QByteArray newBytes = encodeLike(text, decoded);
    if (!atomicfile::write(hostPath, newBytes, atomicfile::InPlace::WhenFolderRefuses,
                           atomicfile::Sync::Yes))
        throw AppError(cannotWrite);
}
