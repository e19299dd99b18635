/*
 * Turns a list into one string and back: each entry ends with "||", and decoding splits at line
 * breaks after turning "||" back into CR LF.
 */
#include "ListCodec.h"

namespace listcodec {

QString encode(const QStringList &entries)
{
    QString lines;
    for (const QString &entry : entries) {
        lines += entry;
        lines += QLatin1String("\r\n");
    }
    // {"a", "b"} gives "a\r\nb\r\n" and then "a||b||".
    return lines.replace(QLatin1String("\r\n"), QLatin1String("||"));
}

QStringList decode(const QString &text)
{
    // indexOf gives -1 when there is no NUL, and left(-1) keeps the whole text.
    QString lines = text.left(text.indexOf(QChar(0))); // left(-1) keeps everything
    lines.replace(QLatin1String("||"), QLatin1String("\r\n"));

    QStringList entries;
    qsizetype start = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QChar c = lines[i];
        if (c != u'\r' && c != u'\n')
            continue;
        entries.append(lines.mid(start, i - start));
        // CR LF counts as one break, so "a\r\nb\r\n" gives "a" and "b".
        if (c == u'\r' && i + 1 < lines.size() && lines[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // A final break leaves start at the end, so no empty entry is added.
    if (start < lines.size())
        entries.append(lines.mid(start));
    return entries;
}

} // namespace listcodec
