#pragma once

#include <QString>

#include <map>
#include <optional>

// A settings file with the semantics of the Windows profile functions: section and key names
// without regard to case, every read and write going straight to the file, a write that changes
// only its own key. The file is rewritten in its own encoding, atomically, keeping its owner,
// rights and links.
//
// Every read is the settings module's one reading of the file (SettingsRead.h). A file that exists
// but cannot be read whole reads as missing and is never written: a file built from less than it
// held would lose the rest. And a write never drops what another program saved meanwhile: the
// object remembers what it last read or wrote under each key and refuses to write a key whose
// stored value has changed since.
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

    // The same for a reader that must not take an unreadable file for an empty one: nothing when
    // the file, the section or the key is missing; throws AppError (settingsfile::unreadableText)
    // when the file cannot be read whole.
    std::optional<QString> readStored(const QString &section, const QString &key) const;

    // Sets key in section to value: replaces the value of an existing key, adds a missing key to
    // its section and a missing section at the end. Every other byte stays. Throws AppError
    // "In <file> kann nicht geschrieben werden" when the file cannot be written or cannot be read
    // whole, and the text of settingsChangedElsewhere() when the key's stored value is no longer
    // the one this object last read or wrote; the old content then stays whole.
    void writeString(const QString &section, const QString &key, const QString &value);

    // The refusal of a write over a value that another program saved meanwhile.
    static QString settingsChangedElsewhere();

private:
    // What this object last saw stored under a key: known is false when the file could not be
    // read; value is empty for a missing key.
    struct SeenValue
    {
        bool known = false;
        std::optional<QString> value;
        bool operator==(const SeenValue &) const = default;
    };
    void remember(const QString &section, const QString &key, SeenValue seen) const;
    SeenValue lookUp(const QString &section, const QString &key) const;

    QString m_fileName;
    mutable std::map<QString, SeenValue> m_seen;
};
