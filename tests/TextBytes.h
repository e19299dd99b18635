#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a settings file as Windows writes Unicode ones: UTF-16LE with byte-order mark.
inline QByteArray utf16le(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}
