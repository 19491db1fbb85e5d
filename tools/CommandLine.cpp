// The command line of chouhao-db, read the same way for every command:
//   chouhao-db [--dir 目录] 命令 [参数和选项…]
// `--dir` may stand before or after the command's name; `--help` (or -h) anywhere before `--` prints
// the command's help and does nothing else; `chouhao-db help [命令]` prints the same. Options the
// command does not have, an option without its value and positional arguments too few or too many are
// refused with one line saying what is wrong and the command's usage, exit status 2, before any file
// is opened or written. A positional argument that starts with "-" follows `--`.

#include "DbTool.h"
#include "ToolTexts.h"

#include "AppPaths.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace chouhao::tool {

namespace {

const QString kDir = QStringLiteral("dir");

QCommandLineOption dirOption()
{
    return QCommandLineOption(kDir, QStringLiteral("使用另一个安装文件夹（其中的 chouhao.ini 和 data.mdb）"),
                              QStringLiteral("目录"));
}

bool isHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h") || arg == QLatin1String("-?");
}

bool isOptionLike(const QString& arg)
{
    return arg.size() > 1 && arg.startsWith(QLatin1Char('-'));
}

std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

const Command* find(const QString& name)
{
    const auto it
        = std::find_if(commands().begin(), commands().end(), [&](const Command& c) { return c.name == name; });
    return it == commands().end() ? nullptr : &*it;
}

void out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

// Columns a terminal gives the text: Chinese characters take two.
int width(const QString& text)
{
    int w = 0;
    for (const QChar c : text)
        w += c.unicode() >= 0x1100 ? 2 : 1;
    return w;
}

// Two-column lines: names padded to one width, then their descriptions.
QString table(const std::vector<std::pair<QString, QString>>& rows)
{
    int column = 0;
    for (const auto& row : rows)
        column = std::max(column, width(row.first));
    QString text;
    for (const auto& [name, description] : rows)
        text += QStringLiteral("  ") + name + QString(column - width(name) + 2, QLatin1Char(' ')) + description
            + QLatin1Char('\n');
    return text;
}

QString optionSyntax(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& n : option.names())
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString syntax = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        syntax += QLatin1Char(' ') + option.valueName();
    return syntax;
}

QString commandUsage(const Command& c)
{
    QStringList forms;
    for (const QString& form : c.forms)
        forms << (form.isEmpty() ? c.name : c.name + QLatin1Char(' ') + form);
    return QStringLiteral("用法：chouhao-db [--dir 目录] ") + forms.join(QStringLiteral(" | "));
}

QString commandHelp(const Command& c)
{
    QString text;
    for (int i = 0; i < c.forms.size(); ++i)
        text += (i == 0 ? QStringLiteral("用法：") : QStringLiteral("      "))
            + QStringLiteral("chouhao-db [--dir 目录] ") + c.name
            + (c.forms.at(i).isEmpty() ? QString() : QLatin1Char(' ') + c.forms.at(i)) + QLatin1Char('\n');
    text += QLatin1Char('\n') + c.summary + QLatin1Char('\n');
    if (!c.description.isEmpty())
        text += c.description + QLatin1Char('\n');
    if (!c.arguments.isEmpty()) {
        std::vector<std::pair<QString, QString>> rows;
        for (const Argument& a : c.arguments)
            rows.emplace_back(a.optional ? QLatin1Char('[') + a.name + QLatin1Char(']') : a.name, a.description);
        text += QStringLiteral("\n参数：\n") + table(rows);
    }
    std::vector<std::pair<QString, QString>> rows;
    for (const QCommandLineOption& o : c.options)
        rows.emplace_back(optionSyntax(o), o.description());
    rows.emplace_back(optionSyntax(dirOption()), dirOption().description());
    rows.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("显示这段说明，不做别的事"));
    text += QStringLiteral("\n选项：\n") + table(rows);
    return text;
}

QString generalHelp()
{
    QString text = QStringLiteral("用法：chouhao-db [--dir 目录] 命令 [参数和选项…]\n\n"
                                  "抽号的数据文件工具：在安装文件夹的数据文件 data.mdb 上，或在设置文件 chouhao.ini "
                                  "指定的数据库服务器上工作。消息写到标准错误，失败时退出状态不为 0。\n\n命令：\n");
    std::vector<std::pair<QString, QString>> rows;
    for (const Command& c : commands())
        rows.emplace_back(c.name, c.summary);
    text += table(rows);
    text += QStringLiteral("\n选项：\n")
        + table({ { optionSyntax(dirOption()), dirOption().description() },
                  { QStringLiteral("-h, --help"), QStringLiteral("显示说明，不做别的事") } });
    text += QStringLiteral("\n“chouhao-db help 命令”或“chouhao-db 命令 --help”显示一个命令的说明。\n");
    return text;
}

// Where the command's name stands: after the global options (only --dir and --help may come first).
// -1 when there is none; `problem` says what else stood before it.
qsizetype commandIndex(const QStringList& args, QString* problem)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--dir")) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1String("--dir=")) || isHelp(a))
            continue;
        if (a == QLatin1String("--"))
            return i + 1 < args.size() ? i + 1 : -1;
        if (isOptionLike(a)) {
            if (problem)
                *problem = text::noSuchOption(a);
            return -1;
        }
        return i;
    }
    return -1;
}

// What QCommandLineParser would take silently or report in English: an option whose value is missing
// or looks like another option, a value given to an option that takes none.
QString valueProblem(const QStringList& args, const QList<QCommandLineOption>& options)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1String("--")))
            continue;
        const QString name = a.mid(2).section(QLatin1Char('='), 0, 0);
        const bool inlineValue = a.contains(QLatin1Char('='));
        for (const QCommandLineOption& o : options) {
            if (!o.names().contains(name))
                continue;
            if (o.valueName().isEmpty() && inlineValue)
                return text::optionTakesNoValue(QStringLiteral("--") + name);
            if (!o.valueName().isEmpty() && !inlineValue && (i + 1 >= args.size() || isOptionLike(args.at(i + 1))))
                return text::optionValueMissing(QStringLiteral("--") + name, o.valueName());
        }
    }
    return {};
}

Command helpCommand()
{
    Command c;
    c.name = QStringLiteral("help");
    c.summary = QStringLiteral("列出全部命令，或显示一个命令的说明");
    c.forms = { QStringLiteral("[命令]") };
    c.arguments = { { QStringLiteral("命令"), QStringLiteral("要看说明的命令，如 draw"), true } };
    c.run = [](const Invocation& in) {
        if (in.arguments().isEmpty()) {
            out(generalHelp());
            return 0;
        }
        const Command* named = find(in.arguments().at(0));
        if (!named) {
            say(text::noSuchCommand(in.arguments().at(0)));
            say(text::usage);
            return 2;
        }
        out(commandHelp(*named));
        return 0;
    };
    return c;
}

void addBuiltIns()
{
    if (!commands().empty())
        return;
    for (Command (*make)() :
         { createCommand, rekeyCommand, summaryCommand, importCommand, exportCommand, verifyCommand, logCommand,
           drawCommand, voidCommand, backupsCommand, restoreCommand, commitCommand, revealCommand, helpCommand })
        commands().push_back(make());
}

} // namespace

QString countProblem(const QList<Argument>& arguments, const QStringList& given)
{
    const qsizetype required
        = std::count_if(arguments.begin(), arguments.end(), [](const Argument& a) { return !a.optional; });
    if (given.size() < required) {
        QStringList missing;
        for (qsizetype i = given.size(); i < required; ++i)
            missing << arguments.at(i).name;
        return text::argumentsMissing(missing);
    }
    if (given.size() > arguments.size())
        return text::argumentExtra(given.at(arguments.size()));
    return {};
}

Invocation::Invocation(const QCommandLineParser& parser)
    : m_parser(parser)
    , m_arguments(parser.positionalArguments())
{
}

bool Invocation::isSet(const QString& option) const
{
    return m_parser.isSet(option);
}

QString Invocation::value(const QString& option) const
{
    return m_parser.value(option);
}

void addCommand(const Command& command)
{
    addBuiltIns();
    // Before help, which stays last in the list.
    commands().insert(commands().end() - 1, command);
}

namespace {

// What a command line asks for, found without doing anything: the command to run with its parser, or
// the help to print, or the refusal to say.
struct Reading
{
    const Command* command = nullptr; // set: run it
    QString help {}; // or print this (exit 0)
    QStringList refusal {}; // or say these lines (exit 2)
    QString dir {};
};

Reading refused(const QString& why, const QString& usage)
{
    return { .refusal = { why, usage } };
}

Reading read(const QStringList& args, QCommandLineParser& parser)
{
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    const QStringList options = end < 0 ? args : args.first(end);
    const bool help = std::any_of(options.begin(), options.end(), isHelp);

    QString problem;
    const qsizetype at = commandIndex(args, &problem);
    if (!problem.isEmpty())
        return refused(problem, text::usage);
    if (at < 0)
        return help ? Reading { .help = generalHelp() } : Reading { .refusal = { text::usage } };
    const Command* command = find(args.at(at));
    if (!command)
        return refused(text::noSuchCommand(args.at(at)), text::usage);
    // Help is all that happens: nothing is opened or written, whatever else the line holds.
    if (help)
        return { .help = commandHelp(*command) };

    QStringList rest = args;
    rest.removeAt(at);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions(command->options);
    parser.addOption(dirOption());
    const QString usage = commandUsage(*command);
    if (const QString p = valueProblem(rest, command->options + QList { dirOption() }); !p.isEmpty())
        return refused(p, usage);
    if (!parser.parse(QStringList { QStringLiteral("chouhao-db") } + rest)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            return refused(text::badCommandLine, usage);
        return refused(text::noSuchOption((unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"))
                                          + unknown.first()),
                       usage);
    }
    const QStringList dirs = parser.values(kDir);
    if (dirs.size() > 1)
        return refused(text::dirTwice, usage);
    if (!dirs.isEmpty() && dirs.first().isEmpty())
        return refused(text::optionValueMissing(QStringLiteral("--dir"), QStringLiteral("目录")), usage);
    const Invocation invocation(parser);
    if (const QString p
        = command->check ? command->check(invocation) : countProblem(command->arguments, invocation.arguments());
        !p.isEmpty())
        return refused(p, usage);
    return { .command = command, .dir = dirs.value(0) };
}

} // namespace

bool needsGui(const QStringList& args)
{
    addBuiltIns();
    QCommandLineParser parser;
    const Reading r = read(args, parser);
    return r.command && r.command->needsGui;
}

int run(const QStringList& args)
{
    addBuiltIns();
    QCommandLineParser parser;
    const Reading r = read(args, parser);
    if (!r.command && !r.help.isEmpty()) {
        out(r.help);
        return 0;
    }
    if (!r.command) {
        for (const QString& line : r.refusal)
            say(line);
        return 2;
    }
    if (!r.dir.isEmpty())
        AppPaths::setProgramDir(r.dir);
    return r.command->run(Invocation(parser));
}

} // namespace chouhao::tool
