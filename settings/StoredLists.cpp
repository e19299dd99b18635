/*
 * Names the two lists stored in the settings file. The helpers read a list's raw text, or encode
 * entries with listcodec and write them under the list's key.
 */
#include "StoredLists.h"

#include "IniFile.h"
#include "ListCodec.h"

namespace storedlists {

const StoredList userFolders{QStringLiteral("UPath"), QStringLiteral("Upath"), QStringLiteral("path")};
const StoredList copyList{QStringLiteral("Copy"), QStringLiteral("Copy"), QStringLiteral("file")};

QString readText(const IniFile &file, const StoredList &list)
{
    return file.readString(list.readSection, list.key);
}

QString save(IniFile &file, const StoredList &list, const QStringList &entries)
{
    const QString text = listcodec::encode(entries);
    // Writes to writeSection, which for userFolders differs from readSection only in case.
    file.writeString(list.writeSection, list.key, text);
    return text;
}

} // namespace storedlists
