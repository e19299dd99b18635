#pragma once

#include <QString>

// A settings file with the semantics of the Windows profile functions: section and key names
// without regard to case, every read and write going straight to the file, a write that changes
// only its own key. The file is rewritten in its own encoding, atomically.
class IniFile
{
public:
    // windowsPath: the file's path in Windows form; nothing is read or created yet.
    explicit IniFile(QString windowsPath);

    const QString &fileName() const { return m_fileName; }

    // The value of key in section, blanks around it and one pair of enclosing quotes removed;
    // defaultValue when the file, the section or the key is missing or the file cannot be read.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = {}) const;

    // Sets key in section to value: replaces the value of an existing key, adds a missing key to
    // its section and a missing section at the end. Every other byte stays. Throws AppError
    // "In <file> kann nicht geschrieben werden" when the file cannot be written; the old content
    // then stays whole.
    void writeString(const QString &section, const QString &key, const QString &value);

private:
    QString m_fileName;
};
