#include "IniFile.h"

#include "AppError.h"
#include "AtomicFile.h"
#include "HostFileSystem.h"
#include "HostFiles.h"
#include "IniText.h"
#include "ReplacementHost.h"
#include "TextEncoding.h"

namespace {

struct FileContent
{
    enum Outcome { Missing, Read, Unreadable };
    Outcome outcome = Missing;
    QByteArray bytes;
};

FileContent readContent(const QString &hostPath)
{
    if (hostPath.isEmpty())
        return {};
    FileContent content;
    // Another program may be saving it in place: never a mix of its old and new content.
    const hostfiles::Path path = hostfiles::fromHostText(hostPath);
    HostError error = hostfiles::readSettledFile(path, IniFile::kMostBytes, content.bytes);
    // A save ended while the old file was moved aside: the old one is put back and read.
    if (hostfiles::isMissing(error) && atomicfile::restoreInterrupted(path))
        error = hostfiles::readSettledFile(path, IniFile::kMostBytes, content.bytes);
    if (error)
        content.outcome = hostfiles::isMissing(error) ? FileContent::Missing : FileContent::Unreadable;
    else
        content.outcome = FileContent::Read;
    return content;
}

// The decoded text of what was read; the bytes are let go first, so that a large file is held
// once as bytes or as text but never twice as text.
DecodedText decodedText(FileContent &content)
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

IniFile::State IniFile::state() const
{
    switch (readContent(hostfs::toHost(m_fileName)).outcome) {
    case FileContent::Read:
        return State::Readable;
    case FileContent::Unreadable:
        return State::Unreadable;
    case FileContent::Missing:
        break;
    }
    return State::Missing;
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

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    FileContent content = readContent(hostfs::toHost(m_fileName));
    SeenValue seen{content.outcome != FileContent::Unreadable, std::nullopt};
    if (content.outcome == FileContent::Read)
        seen.value = initext::findValue(decodedText(content).text, section, key);
    remember(section, key, seen);
    return seen.value.value_or(defaultValue);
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

    FileContent content = readContent(hostPath);
    if (content.outcome == FileContent::Unreadable)
        throw AppError(cannotWrite);
    DecodedText decoded = content.outcome == FileContent::Read ? decodedText(content) : DecodedText{};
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
