/*
 * Builds each text that the copy run shows its user as a fresh QString. The fixed texts are
 * literals. The others fill the %1 to %4 markers through QString::arg, where a call with several
 * strings fills the lowest markers in the order the arguments are given.
 */
#include "CopyMessages.h"

namespace copymessages {

QString pathTooLong() { return QStringLiteral("Der angegebene Pfad ist zu lang"); }
QString pathFormatNotSupported() { return QStringLiteral("Das Pfadformat wird nicht unterstützt"); }
QString driveNotFound() { return QStringLiteral("Das Laufwerk wurde nicht gefunden"); }
QString pathNotFound() { return QStringLiteral("Der angegebene Pfad wurde nicht gefunden"); }
QString fileNotFound() { return QStringLiteral("Die angegebene Datei wurde nicht gefunden"); }

QString sourceIsDestination()
{
    return QStringLiteral("Das Quellverzeichnis ist mit dem Zielverzeichnis identisch");
}

// %1 takes destination and %2 takes source, so swapping the arguments swaps the two folders in the
// text.
QString destinationIsSource(const QString &destination, const QString &source)
{
    return QStringLiteral("Das Zielverzeichnis %1 ist dasselbe Verzeichnis wie das "
                          "Quellverzeichnis %2; es wurde nichts kopiert")
            .arg(destination, source);
}

QString destinationInsideSource(const QString &destination, const QString &source)
{
    return QStringLiteral("Das Zielverzeichnis %1 liegt im Quellverzeichnis %2; es wurde nichts "
                          "kopiert")
            .arg(destination, source);
}

QString folderLeadsBack(const QString &folder, const QString &ancestor)
{
    return QStringLiteral("Der Ordner %1 führt zurück auf den übergeordneten Ordner %2; es wurde "
                          "nichts kopiert")
            .arg(folder, ancestor);
}

QString folderNotCreated(const QString &folder)
{
    return QStringLiteral("Der Ordner %1 konnte nicht angelegt werden").arg(folder);
}

QString folderNotRead(const QString &folder)
{
    return QStringLiteral("Der Ordner %1 konnte nicht gelesen werden").arg(folder);
}

QString fileNotCopied(const QString &file)
{
    return QStringLiteral("Die Datei %1 konnte nicht kopiert werden").arg(file);
}

QString oneFailure(const QString &source, const QString &destination, const QString &failure)
{
    return QStringLiteral("Beim Kopieren von %1 nach %2 ist ein Fehler aufgetreten: %3")
            .arg(source, destination, failure);
}

// The multi-string arg overload takes only strings, so count is turned into text first. For
// example, a count of 3 fills %3 with "3".
QString failures(const QString &source, const QString &destination, qsizetype count,
                 const QString &first)
{
    return QStringLiteral("Beim Kopieren von %1 nach %2 sind %3 Fehler aufgetreten, der erste: %4")
            .arg(source, destination, QString::number(count), first);
}

QString nameNotText(const QString &path)
{
    return QStringLiteral("Der Name %1 konnte nicht gelesen werden").arg(path);
}

QString nameNotTextReason()
{
    return QStringLiteral("Der Name ist im Zeichensatz des Systems nicht gültig");
}

// folder picks the template. For example, item "C:\a" with folder true and reason "x" gives "C:\a
// und alles darin: x"; with folder false it gives "C:\a: x".
QString failedItem(const QString &item, bool folder, const QString &reason)
{
    return (folder ? QStringLiteral("%1 und alles darin: %2") : QStringLiteral("%1: %2"))
            .arg(item, reason);
}

// The messages are joined with ".\n", so no period follows the last one. For example, a count of 2
// with "A" and "B" gives the header line, then "A.", then "B". An empty list leaves only the
// header.
QString failedPairs(qsizetype count, const QStringList &messages)
{
    return QStringLiteral("Bei %1 Paaren sind Fehler aufgetreten:\n").arg(count)
           + messages.join(QStringLiteral(".\n"));
}

// The int overload of arg writes position in decimal, a negative one with its sign.
QString indexOutOfRange(int position)
{
    return QStringLiteral("Listenindex außerhalb des gültigen Bereichs (%1)").arg(position);
}

} // namespace copymessages
