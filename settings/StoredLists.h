#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// Where a list lives in the settings file. The user directory list is read from "UPath" and
// written to "Upath": one section, since names are compared without regard to case.
struct StoredList
{
    QString readSection;
    QString writeSection;
    QString key;
};

namespace storedlists {

extern const StoredList userFolders;
extern const StoredList copyList;

// The list text as stored; empty when it is absent.
QString readText(const IniFile &file, const StoredList &list);

// Encodes the entries and writes them as the list's value; returns the text written.
// Throws AppError when the file cannot be written.
QString save(IniFile &file, const StoredList &list, const QStringList &entries);

} // namespace storedlists
