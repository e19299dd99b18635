#pragma once

#include <QStringList>

// The two lists that the save loop writes by turns: long enough that a save takes a while.
namespace killsave {

inline QStringList makeList(const QString &stem, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("D:\\%1\\Ordner %2\\Jürgen\\").arg(stem).arg(i));
    return list;
}

inline QStringList listA() { return makeList(QStringLiteral("Alt"), 3000); }
inline QStringList listB() { return makeList(QStringLiteral("Neu"), 2000); }

} // namespace killsave
