#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// What the console program was asked to do.
struct CommandLine
{
    enum class Command {
        Help,
        Version,
        Copy,
        Download,
        Verify,
        List,
        AddUser,
        RemoveUser,
        AddFile,
        AddFolder,
        RemoveEntry,
    };

    Command command = Command::Help;
    QString helpTopic;    // help: the command it explains; empty: all of them
    QString settingsFile; // as given; empty: where the settings location puts it
    QString operand;      // the command's one argument: a path, or update|graphics
    bool quiet = false;   // only errors and the summary
    bool dryRun = false;  // copy: name the pairs, copy nothing
    bool keepGoing = false;
    bool changedOnly = false; // copy: pass over files whose size and time match
    bool noStart = false;
    bool allowSha1 = false;
    std::optional<QString> publisher;
    std::optional<QString> roots; // as given
};

// A command line that cannot be run: its message says why, in German; command is the command
// it concerns when one was recognised.
class UsageError : public std::exception
{
public:
    explicit UsageError(QString message, QString command = {})
        : m_message(std::move(message)), m_command(std::move(command)) {}
    const QString &message() const noexcept { return m_message; }
    const QString &command() const noexcept { return m_command; }
    const char *what() const noexcept override { return "usage error"; }

private:
    QString m_message;
    QString m_command;
};

// The names of the commands, in the order the usage lists them.
QStringList commandNames();

// Reads the arguments after the program name: "--help" or "--version" anywhere asks for just
// that, "help [BEFEHL]" for the help of all commands or of one; otherwise one command, its
// operand and its options in any order, "--settings" and "--quiet" with any command, "--" ending
// the options. Throws UsageError.
CommandLine parseCommandLine(const QStringList &arguments);
