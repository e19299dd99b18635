#include "IniFile.h"

#include "AppError.h"
#include "AtomicFile.h"
#include "HostFileSystem.h"
#include "HostFiles.h"
#include "IniText.h"
#include "ReplacementHost.h"
#include "SettingsRead.h"
#include "TextEncoding.h"

namespace {

using Outcome = settingsfile::ReadResult::Outcome;

// The decoded text of what was read; the bytes are let go first, so that a large file is held
// once as bytes or as text but never twice as text.
DecodedText decodedText(settingsfile::ReadResult &content)
{
    DecodedText decoded = decodeText(content.bytes);
    content.bytes = QByteArray();
    return decoded;
}

QString seenKey(const QString &section, const QString &key)
{
    return section.toCaseFolded() + u'\n' + key.toCaseFolded();
}

} // namespace

IniFile::IniFile(QString windowsPath)
    : m_fileName(std::move(windowsPath))
{
}

QString IniFile::settingsChangedElsewhere()
{
    return QStringLiteral("Die Liste wurde inzwischen von einem anderen Programm geändert. Bitte "
                          "starten Sie RXUpdater neu, um die aktuelle Liste zu sehen.");
}

void IniFile::remember(const QString &section, const QString &key, SeenValue seen) const
{
    m_seen[seenKey(section, key)] = std::move(seen);
}

IniFile::SeenValue IniFile::lookUp(const QString &section, const QString &key) const
{
    settingsfile::ReadResult content = settingsfile::read(m_fileName);
    SeenValue seen{content.outcome != Outcome::Unreadable, std::nullopt};
    if (content.outcome == Outcome::Read)
        seen.value = initext::findValue(decodedText(content).text, section, key);
    remember(section, key, seen);
    return seen;
}

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    return lookUp(section, key).value.value_or(defaultValue);
}

std::optional<QString> IniFile::readStored(const QString &section, const QString &key) const
{
    SeenValue seen = lookUp(section, key);
    if (!seen.known)
        throw AppError(settingsfile::unreadableText(m_fileName));
    return std::move(seen.value);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString cannotWrite = QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_fileName);
    if (!initext::isStorable(value))
        throw AppError(cannotWrite); // a line break would split the value into further lines

    const QString hostPath = hostfs::toHost(m_fileName);
    if (hostPath.isEmpty())
        throw AppError(cannotWrite);
    // Another program's save of this file waits until this one has put its file in place, and
    // this one then reads what that one saved. Where no lock can be taken, nothing is saved: a
    // save without one could drop another's.
    hostfiles::UpdateLock lock;
    if (hostfiles::lockForUpdate(hostfiles::fromHostText(hostPath), lock))
        throw AppError(cannotWrite);

    settingsfile::ReadResult content = settingsfile::read(m_fileName, settingsfile::Reader::LockHolder);
    if (content.outcome == Outcome::Unreadable)
        throw AppError(cannotWrite);
    DecodedText decoded = content.outcome == Outcome::Read ? decodedText(content) : DecodedText{};
    const SeenValue stored{true, initext::findValue(decoded.text, section, key)};
    if (const auto seen = m_seen.find(seenKey(section, key)); seen != m_seen.end() && seen->second != stored)
        throw AppError(settingsChangedElsewhere());

    const QString text = initext::withValue(std::move(decoded.text), section, key, value);
    const QByteArray newBytes = encodeLike(text, decoded);
    if (!atomicfile::write(hostPath, newBytes, atomicfile::InPlace::WhenFolderRefuses,
                           atomicfile::Sync::Yes))
        throw AppError(cannotWrite);
    remember(section, key, {true, value});
}
