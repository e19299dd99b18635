#include "ListCommands.h"

#include "AppError.h"
#include "IniFile.h"
#include "ListCodec.h"
#include "StoredLists.h"

namespace listcommands {

void checkStorable(const QString &entry)
{
    // The list text puts "||" after every entry and is split again at "||" and at line breaks.
    if (entry.startsWith(u'|') || entry.endsWith(u'|') || entry.contains(QLatin1String("||"))
        || entry.contains(u'\r') || entry.contains(u'\n'))
        throw AppError(QStringLiteral("Der Pfad \"%1\" kann nicht gespeichert werden, weil er "
                                      "mit \"|\" beginnt oder endet oder \"||\" oder einen "
                                      "Zeilenumbruch enthält")
                               .arg(entry));
    // A name whose bytes are no text in the system's encoding reaches the program with U+FFFD in
    // their place, and would later name another file, or none. A name that holds U+FFFD itself
    // cannot be told from one, and is refused alike.
    if (entry.contains(QChar::ReplacementCharacter) || !entry.isValidUtf16())
        throw AppError(QStringLiteral("Der Pfad \"%1\" kann nicht gespeichert werden, weil er "
                                      "einen Namen enthält, der im Zeichensatz des Systems nicht "
                                      "gültig ist")
                               .arg(entry));
}

QStringList read(const IniFile &file, const StoredList &list)
{
    // An unreadable file is no empty list: a run over it would look like success, and a save
    // built on it would drop the entries it holds.
    return listcodec::decode(file.readStored(list.readSection, list.key).value_or(QString()));
}

QString add(IniFile &file, const StoredList &list, const QString &entry)
{
    checkStorable(entry);
    QStringList entries = read(file, list);
    entries.append(entry);
    return storedlists::save(file, list, entries);
}

std::optional<QString> remove(IniFile &file, const StoredList &list, const QStringList &candidates)
{
    QStringList entries = read(file, list);
    for (const QString &candidate : candidates) {
        const qsizetype position = entries.indexOf(candidate);
        if (position < 0)
            continue;
        entries.removeAt(position);
        storedlists::save(file, list, entries);
        return candidate;
    }
    return std::nullopt;
}

} // namespace listcommands
