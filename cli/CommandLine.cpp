/*
 * Turns the program's arguments into one CommandLine or throws UsageError. A table maps each
 * command name to its grammar: its command, whether it takes an operand, and which options it
 * accepts. parseCommandLine first looks for --help, -h or --version before any "--", which win
 * over everything else. It then sorts each argument into operands, value options or flags,
 * rejecting unknown and repeated options. Last, it takes the first operand as the command and
 * checks the options and the operand count against that command's grammar.
 */
#include "CommandLine.h"

#include "CliMessages.h"

#include <map>

namespace {

using Command = CommandLine::Command;

// What a command takes: its operand and its options.
struct CommandGrammar
{
    Command command;
    QString placeholder;    // the operand as the usage names it; empty: none
    QStringList options;    // the options of this command besides --settings
};

// Built once, on the first call. Its key order is alphabetical, so commandNames gives the order
// the usage lists.
const std::map<QString, CommandGrammar> &commands()
{
    static const std::map<QString, CommandGrammar> table{
        {QStringLiteral("copy"),
         {Command::Copy, {}, {QStringLiteral("--keep-going"), QStringLiteral("--dry-run"),
                             QStringLiteral("--changed-only")}}},
        {QStringLiteral("download"),
         {Command::Download, QStringLiteral("update|graphics"), {QStringLiteral("--no-start")}}},
        {QStringLiteral("verify"),
         {Command::Verify, QStringLiteral("DATEI"),
          {QStringLiteral("--publisher"), QStringLiteral("--roots"), QStringLiteral("--allow-sha1")}}},
        {QStringLiteral("list"), {Command::List, {}, {}}},
        {QStringLiteral("add-user"), {Command::AddUser, QStringLiteral("VERZEICHNIS"), {}}},
        {QStringLiteral("remove-user"), {Command::RemoveUser, QStringLiteral("VERZEICHNIS"), {}}},
        {QStringLiteral("add-file"), {Command::AddFile, QStringLiteral("DATEI"), {}}},
        {QStringLiteral("add-folder"), {Command::AddFolder, QStringLiteral("VERZEICHNIS"), {}}},
        {QStringLiteral("remove-entry"), {Command::RemoveEntry, QStringLiteral("PFAD"), {}}},
    };
    return table;
}

// These take a value, either as "--name=value" or as the next argument.
const QStringList kValueOptions{QStringLiteral("--settings"), QStringLiteral("--publisher"),
                                QStringLiteral("--roots")};
// --quiet belongs to no grammar; it passes through kCommonOptions.
const QStringList kFlags{QStringLiteral("--keep-going"), QStringLiteral("--changed-only"),
                         QStringLiteral("--no-start"),
                         QStringLiteral("--allow-sha1"), QStringLiteral("--dry-run"),
                         QStringLiteral("--quiet")};
// Options that every command takes.
const QStringList kCommonOptions{QStringLiteral("--settings"), QStringLiteral("--quiet")};

// Only the command is set; every other field keeps its default.
CommandLine just(Command command)
{
    CommandLine line;
    line.command = command;
    return line;
}

// A lone "-" counts as an operand, like any argument not starting with '-'.
bool isOption(const QString &argument)
{
    return argument.startsWith(u'-') && argument != u"-";
}

} // namespace

QStringList commandNames()
{
    return {QStringLiteral("copy"),       QStringLiteral("download"),    QStringLiteral("verify"),
            QStringLiteral("list"),       QStringLiteral("add-user"),    QStringLiteral("remove-user"),
            QStringLiteral("add-file"),   QStringLiteral("add-folder"),  QStringLiteral("remove-entry")};
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    // Only the first "--" ends the options; a later one is an operand. It is -1 when there is
    // none.
    const qsizetype endOfOptions = arguments.indexOf(QStringLiteral("--"));
    const QStringList optionPart = arguments.mid(0, endOfOptions < 0 ? arguments.size() : endOfOptions);
    // Looked for only before "--", so "-- --help" makes "--help" an operand.
    if (optionPart.contains(QStringLiteral("--help")) || optionPart.contains(QStringLiteral("-h")))
        return just(Command::Help);
    if (optionPart.contains(QStringLiteral("--version")))
        return just(Command::Version);

    QStringList operands;
    std::map<QString, QString> values;
    QStringList flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (i == endOfOptions)
            continue;
        // After "--", every argument is an operand, even one that starts with '-'.
        if (i > endOfOptions && endOfOptions >= 0) {
            operands.append(argument);
            continue;
        }
        if (!isOption(argument)) {
            operands.append(argument);
            continue;
        }
        // The split is at the first '=', so "--settings=a=b" gives the value "a=b". A flag written
        // with '=' (such as "--quiet=1") is an unknown option, because flags are matched whole.
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (kValueOptions.contains(name)) {
            QString value;
            // The next argument is taken even if it starts with '-', so "--roots --quiet" makes
            // the roots "--quiet". An empty value (such as "--settings=") counts as no value.
            if (equals >= 0)
                value = argument.mid(equals + 1);
            else if (i + 1 < arguments.size() && i + 1 != endOfOptions)
                value = arguments[++i];
            if (value.isEmpty())
                throw UsageError(climessages::optionNeedsValue(name));
            if (values.count(name))
                throw UsageError(climessages::optionGivenTwice(name));
            values[name] = value;
        } else if (kFlags.contains(argument)) {
            if (flags.contains(argument))
                throw UsageError(climessages::optionGivenTwice(argument));
            flags.append(argument);
        } else {
            throw UsageError(climessages::unknownOption(argument));
        }
    }

    if (operands.isEmpty())
        throw UsageError(climessages::noCommand());
    // The first operand is the command wherever it stands, so "x copy" fails as the unknown
    // command "x".
    const QString name = operands.takeFirst();
    // help takes at most one topic, and it must be a known command. Options given with help are
    // not checked against any grammar and are dropped.
    if (name == u"help") {
        if (operands.size() > 1)
            throw UsageError(climessages::extraOperand(name, operands[1]));
        CommandLine line = just(Command::Help);
        if (!operands.isEmpty()) {
            if (!commands().count(operands.constFirst()))
                throw UsageError(climessages::unknownCommand(operands.constFirst()));
            line.helpTopic = operands.constFirst();
        }
        return line;
    }
    const auto found = commands().find(name);
    if (found == commands().end())
        throw UsageError(climessages::unknownCommand(name));
    const CommandGrammar &grammar = found->second;

    // Checked only once the command is known, so the error carries its name for the usage hint.
    for (const QString &flag : flags) {
        if (!kCommonOptions.contains(flag) && !grammar.options.contains(flag))
            throw UsageError(climessages::optionNotFor(flag, name), name);
    }
    for (const auto &[option, value] : values) {
        if (!kCommonOptions.contains(option) && !grammar.options.contains(option))
            throw UsageError(climessages::optionNotFor(option, name), name);
    }
    const qsizetype wanted = grammar.placeholder.isEmpty() ? 0 : 1;
    if (operands.size() > wanted)
        throw UsageError(climessages::extraOperand(name, operands[wanted]), name);
    // An empty operand given as "" counts as missing.
    if (operands.size() < wanted || (wanted == 1 && operands.constFirst().isEmpty()))
        throw UsageError(climessages::missingOperand(name, grammar.placeholder), name);

    CommandLine line;
    line.command = grammar.command;
    if (wanted == 1)
        line.operand = operands.constFirst();
    // Checked after the operand count, so a download without a kind reports a missing operand
    // rather than an unknown download.
    if (line.command == Command::Download && line.operand != u"update" && line.operand != u"graphics")
        throw UsageError(climessages::unknownDownload(line.operand), name);
    line.quiet = flags.contains(QStringLiteral("--quiet"));
    line.dryRun = flags.contains(QStringLiteral("--dry-run"));
    line.keepGoing = flags.contains(QStringLiteral("--keep-going"));
    line.changedOnly = flags.contains(QStringLiteral("--changed-only"));
    line.noStart = flags.contains(QStringLiteral("--no-start"));
    line.allowSha1 = flags.contains(QStringLiteral("--allow-sha1"));
    // By this point values only holds options this command accepts.
    if (values.count(QStringLiteral("--settings")))
        line.settingsFile = values[QStringLiteral("--settings")];
    if (values.count(QStringLiteral("--publisher")))
        line.publisher = values[QStringLiteral("--publisher")];
    if (values.count(QStringLiteral("--roots")))
        line.roots = values[QStringLiteral("--roots")];
    return line;
}
