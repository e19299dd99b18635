#pragma once

#include <QString>

// Where the settings file is, for the window and the console alike.
//
// A file beside the program wins when it exists there (the Windows layout, and portable use
// elsewhere). Otherwise each user has a file of their own where the host keeps per-user
// configuration; on Windows that is the file beside the program as well. A file named by the
// console's --settings, or else by the environment variable RXUPDATER_SETTINGS, takes the place
// of both. Download keys missing from the user's file may come from a system-wide file that
// the program only reads.
namespace settingslocation {

// The environment variable that names the settings file.
inline constexpr char kEnvironmentVariable[] = "RXUPDATER_SETTINGS";

// What decides the location; tests fill it themselves, hostInputs() reads this host's.
struct Inputs
{
    QString programFile;    // Windows form
    QString givenFile;      // --settings as typed (Windows form or a host path); empty: none
    QString environmentFile; // RXUPDATER_SETTINGS as set; empty: unset
    QString userFile;       // host path of the per-user file; empty: this host has none
    QString systemFile;     // host path of the read-only system file; empty: none
};

// Why the file is where it is.
enum class Source { CommandLine, Environment, BesideProgram, UserConfiguration };

struct Location
{
    QString file;       // Windows form
    Source source = Source::BesideProgram;
    QString systemFile; // Windows form; empty when this host has none or it does not exist
};

// This host's inputs: the environment variable, the per-user file below the configuration folder
// ($XDG_CONFIG_HOME/rxupdater/TKBackupqrn.ini on Linux) and /etc/rxupdater/TKBackupqrn.ini.
Inputs hostInputs(const QString &programFile, const QString &givenFile = {});

// Decides the location; looks only at whether a file is there beside the program and at the
// system file, by the settings file's one reading: a file there that cannot be read is there.
Location locate(const Inputs &inputs);

// The same for this host.
Location locate(const QString &programFile, const QString &givenFile = {});

// A path as a user types it, in Windows form: one with a drive letter or a leading "\\" is a
// Windows path and is expanded; any other is a path of this host, made absolute and mapped.
QString windowsFormOf(const QString &typed);

// Creates the folders that the file's first save needs (new ones open to their owner only).
// False when a folder could not be made; the save then reports the file.
bool prepareFolder(const QString &windowsPath);

} // namespace settingslocation
