#pragma once

#include <QString>

#include <optional>

// The text rules of a settings file, apart from files and encodings: sections in square
// brackets, "key=value" lines below them, names compared without regard to case, the first
// section and the first key of a name counting.
namespace initext {

// The value of key in section, blanks around it and one pair of enclosing quotes removed;
// nullopt when the section or the key is missing.
std::optional<QString> findValue(const QString &text, const QString &section, const QString &key);

// The text with key in section set to value: an existing value replaced, a missing key added
// after the last line of its section, a missing section appended. Every other character stays.
// value must be storable.
QString withValue(QString text, const QString &section, const QString &key, const QString &value);

// False for values with a line break or NUL, which would split into further lines.
bool isStorable(const QString &value);

} // namespace initext
