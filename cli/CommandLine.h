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
    QString settingsFile; // as given; empty: the one beside the program
    QString operand;      // the command's one argument: a path, or update|graphics
    bool keepGoing = false;
    bool noStart = false;
    bool allowSha1 = false;
    std::optional<QString> publisher;
    std::optional<QString> roots; // as given
};

// A command line that cannot be run: its message says why, in German.
class UsageError : public std::exception
{
public:
    explicit UsageError(QString message) : m_message(std::move(message)) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return "usage error"; }

private:
    QString m_message;
};

// Reads the arguments after the program name: "--help" or "--version" anywhere asks for just
// that; otherwise one command, its operand and its options in any order, "--settings" with any
// command, "--" ending the options. Throws UsageError.
CommandLine parseCommandLine(const QStringList &arguments);
