#pragma once

#include <QString>
#include <QStringList>

// The one-string form of a list: every entry followed by "||"; the empty list is the empty text.
namespace listcodec {

// Entries in order, each followed by CR LF, then every CR LF replaced by "||".
QString encode(const QStringList &entries);

// "||" becomes a line break (left to right, no overlap); entries end at CR, LF or CR LF; a break
// at the very end adds no entry; a NUL ends the text.
QStringList decode(const QString &text);

} // namespace listcodec
