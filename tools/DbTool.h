#pragma once

// chouhao-db's commands. Each command is one object: its name, its help (Chinese), its options and
// positional arguments, and what it runs. The command line is read by one parser for every command
// (CommandLine.cpp), so that every command takes `--dir` and `--help` the same way and refuses what it
// does not know with its own usage, before anything is opened or written.

#include <QByteArray>
#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <functional>

class QCommandLineParser;

namespace chouhao::tool {

// One positional argument of a command, for its help and its count.
struct Argument
{
    QString name {}; // as the usage shows it: 文件, 编号 …
    QString description {};
    bool optional = false; // optional arguments come last
};

// What a command is run with: its positional arguments and its options, already checked.
class Invocation
{
public:
    explicit Invocation(const QCommandLineParser& parser);
    const QStringList& arguments() const { return m_arguments; }
    bool isSet(const QString& option) const;
    QString value(const QString& option) const;

private:
    const QCommandLineParser& m_parser;
    QStringList m_arguments;
};

struct Command
{
    QString name {};
    QString summary {}; // one line for `chouhao-db help`
    QStringList forms {}; // the ways to call it, after the command's name ("编号 组别", "--remaining 组别")
    QString description {}; // more for its own help; may be empty
    QList<QCommandLineOption> options {};
    QList<Argument> arguments {};
    // Checks the positional arguments against the options where their count depends on them (draw):
    // a refusal's one line, or empty. Without it the count must fit `arguments`.
    std::function<QString(const Invocation&)> check {};
    std::function<int(const Invocation&)> run {};
    bool needsGui = false; // paints text (the sheet): the GUI application, on no screen
};

// The refusal of positional arguments that do not fit `arguments` (too few or too many), or empty.
QString countProblem(const QList<Argument>& arguments, const QStringList& given);

// Adds a command (the sheet, which lives with the program's painting code).
void addCommand(const Command& command);

// Runs chouhao-db with its arguments (without the program's name); messages go to standard error,
// results and help to standard output. Returns the process exit status: 2 for a command line refused.
int run(const QStringList& args);

// Whether the command the arguments name paints text and so needs the GUI application.
bool needsGui(const QStringList& args);

// What the commands share: messages to standard error.
void say(const QString& text);
// The window's texts, with their Windows line breaks made plain for a terminal.
void sayText(const QString& text);

// The commands, each built in its own file.
Command createCommand();
Command rekeyCommand();
Command summaryCommand();
Command importCommand();
Command exportCommand();
Command verifyCommand();
Command logCommand();
Command drawCommand();
Command voidCommand();
Command backupsCommand();
Command restoreCommand();
Command commitCommand();
Command revealCommand();

} // namespace chouhao::tool
