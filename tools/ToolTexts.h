/*
 * Builds the messages of the command-line tool as constants and small formatting functions. The
 * functions only return text; printing it and choosing the exit code stay with the caller. Reasons
 * arrive as ready-made strings and are placed into the sentence unchanged. Several texts state
 * that nothing was changed, so a caller may use them only on paths where that holds.
 */
#pragma once

// The texts chouhao-db prints for its user, each command's beside the others so that they read alike:
// what happened, whether anything changed, then the reason as the engine or the system gave it.

#include "Backup.h"
#include "FailureText.h"

#include <QString>

namespace chouhao::tool::text {

// One string made of adjacent literals, so each piece but the last must keep its closing separator
// and space. It is written by hand and not built from the Command tables: a new command or option
// has to be added here too.
inline const QString usage = QStringLiteral(
    "用法：chouhao-db [--dir 目录] create [路径] | rekey | summary | import 文件 [--append] | "
    "export 文件 [--force] | verify | log [--csv 文件 | --jsonl 文件] | draw 编号 组别 [--input 数字] | "
    "draw --remaining 组别 | void 编号 组别 --reason 原因 | backups | restore 文件 | "
    "sheet 文件.pdf [--group 组别] | commit | reveal | help [命令]");

// A command line refused (each followed by the command's usage).
inline QString noSuchCommand(const QString& name)
{
    return QStringLiteral("没有命令“%1”。").arg(name);
}
inline QString noSuchOption(const QString& option)
{
    return QStringLiteral("没有选项“%1”。").arg(option);
}
inline QString optionValueMissing(const QString& option, const QString& valueName)
{
    // valueName is the option's value as the help shows it: --csv with 文件 gives “选项 --csv
    // 后面缺少文件。”.
    return QStringLiteral("选项 %1 后面缺少%2。").arg(option, valueName);
}
inline QString optionTakesNoValue(const QString& option)
{
    return QStringLiteral("选项 %1 不带值。").arg(option);
}
inline QString argumentsMissing(const QStringList& names)
{
    // Two names, 编号 and 组别, become “缺少编号和组别。”; a single name gets no 和.
    return QStringLiteral("缺少%1。").arg(names.join(QStringLiteral("和")));
}
inline QString argumentExtra(const QString& argument)
{
    return QStringLiteral("多余的参数“%1”。").arg(argument);
}
inline const QString dirTwice = QStringLiteral("选项 --dir 只能写一次。");
inline const QString badCommandLine = QStringLiteral("命令行无法识别。");

// Ends in a colon because the caller appends the reason itself, as the sheet command does.
inline const QString queryFailed = QStringLiteral("数据库查询失败，原因如下：");
inline const QString nothingChanged = QStringLiteral("未做任何更改。");

// Shared by the commands.
inline QString settingsMissing(const QString& file)
{
    return QStringLiteral("找不到设置文件：%1").arg(file);
}
inline QString noDatabaseKey(const QString& file)
{
    return QStringLiteral("设置文件 %1 中没有数据库密码。").arg(file);
}
inline QString openFailed(const QString& file, const QString& why)
{
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls, a file named a%2.db would have the %2 in its own name replaced by the reason.
    return QStringLiteral("无法打开数据文件 %1，未做任何更改。原因如下：%2").arg(file, why);
}
inline QString backupFailed(const QString& why)
{
    // The wording belongs to the backup module, so the tool says the same as other users of that
    // function.
    return backup::notBackedUpText(why);
}
inline QString backupMade(const QString& copy)
{
    return QStringLiteral("已备份数据文件：%1").arg(copy);
}

// create
inline QString createFailed(const QString& file, const QString& why)
{
    // Unlike openFailed, this makes no promise that nothing was changed.
    return QStringLiteral("无法新建数据文件 %1，原因如下：%2").arg(file, why);
}
inline QString keyGenerated(const QString& settingsFile)
{
    return QStringLiteral("设置文件 %1 中还没有数据库密码：已生成一个随机密码并写入其中。").arg(settingsFile);
}
inline QString created(const QString& file)
{
    return QStringLiteral("已新建数据文件：%1").arg(file);
}

// rekey
inline const char* const newKeyPrompt = "新的数据库密码：";
inline QString settingsNotWritable(const QString& file)
{
    return QStringLiteral("无法写入设置文件 %1，未做任何更改。").arg(file);
}
inline QString programRunning(const QString& file)
{
    return QStringLiteral("抽号程序正在使用 %1，请先关闭程序。未做任何更改。").arg(file);
}
inline const QString newKeyEmpty = QStringLiteral("新的数据库密码不能为空，未做任何更改。");
inline const QString newKeySame = QStringLiteral("新的数据库密码与当前的相同，未做任何更改。");
inline const QString newKeyNotText
    = QStringLiteral("新的数据库密码含有终端编码无法表示的字节，未做任何更改。请在终端编码下重新输入。");
inline QString backupWithOldKey(const QString& copy)
{
    // Names the old password because the copy was made before the re-encryption and still opens
    // only with it.
    return QStringLiteral("已备份数据文件（仍用原密码）：%1").arg(copy);
}
inline const QString keyChanged = QStringLiteral("数据库密码已更改。");
inline QString rekeyFailed(const QString& why)
{
    return QStringLiteral("无法更改数据库密码，未做任何更改。原因如下：%1").arg(why);
}
inline QString keyPutBack(const QString& file)
{
    // For the case where the second rekey succeeded; keyLost below is for the one where it failed
    // as well.
    return QStringLiteral("无法写入设置文件 %1，数据文件已恢复原密码，未做任何更改。").arg(file);
}
inline QString keyLost(const QString& why, const QString& file)
{
    // The places are numbered by argument, not by position: the file is %2 although it comes first
    // in the sentence, and why is %1.
    return QStringLiteral("数据文件已改用新密码，但无法写入设置文件 %2（原因如下：%1）。"
                          "请手动把新密码填入该文件 [database] 节的 password 项。")
        .arg(why, file);
}

// import, export
inline QString rowCount(qint64 rows)
{
    // A bracketed fragment to follow another message, not a sentence of its own.
    return QStringLiteral("（%1 行）").arg(rows);
}
inline QString drawnOrdersCleared(qint64 drawn)
{
    // Speaks of what the import will do, so it has to be shown before the table is overwritten.
    return QStringLiteral("选手表中已有 %1 个已抽取的顺序，覆盖导入将把它们全部清除（导入前先备份数据文件）。")
        .arg(drawn);
}
inline QString exportExists(const QString& file)
{
    // Offers --force, which export accepts; log has no such option, hence the separate logExists.
    return QStringLiteral("文件 %1 已存在，未写入任何内容。要替换它，请加上 --force。").arg(file);
}

// verify
inline QString verifyFailed(const QString& problem)
{
    return QStringLiteral("核对未通过：%1").arg(problem);
}

// log
inline QString recordUnreadable(const QString& why)
{
    return QStringLiteral("无法读取记录，原因如下：%1").arg(why);
}
inline QString logExists(const QString& file)
{
    return QStringLiteral("文件 %1 已存在，未写入任何内容。").arg(file);
}
inline QString logWritten(qint64 records, const QString& file)
{
    // The count is turned into a string first because the arg overload that takes several values
    // at once accepts only strings.
    return QStringLiteral("已把 %1 条记录写入 %2").arg(QString::number(records), file);
}

// draw --remaining
inline QString drawnOnBehalf(qint64 count, const QString& group)
{
    // The count is %1 and the group %2, though the group is named first.
    return QStringLiteral("已代组别 %2 的 %1 名选手抽取顺序。").arg(QString::number(count), group);
}

// a server named in the settings
// The program's own words for a failed connection, on one line, with the server's reason.
inline QString serverConnectFailed(const QString& why)
{
    // Only the reason text comes in, so a failure of kind Lost is built around it to get the
    // wording for a lost connection, whatever kind the original failure had.
    return describeOpen(fail(Fault::Lost, why)).line();
}
inline QString serverCreateFailed(const QString& why)
{
    return QStringLiteral("无法在服务器上建立数据表，未做任何更改。原因如下：%1").arg(why);
}
inline const QString serverCreated = QStringLiteral("已在服务器上建立数据表。");
inline const QString serverHasNoKey
    = QStringLiteral("服务器上的数据库没有自己的数据库密码：请在服务器上更改其用户的密码。未做任何更改。");

// void
inline const QString voidNeedsReason = QStringLiteral("作废抽签须写明原因（--reason），未做任何更改。");
// The copy made right before was named already (on a server none is made: the server's own backups keep
// the history).
inline QString voided(const QString& order, const QString& uid, const QString& group)
{
    // order fills %1, which stands last in the sentence; uid and group fill %2 and %3.
    return QStringLiteral("已作废编号 %2 在组别 %3 中抽得的顺序 %1").arg(order, uid, group);
}
inline QString notDrawn(const QString& uid, const QString& group)
{
    return QStringLiteral("编号 %1 在组别 %2 中还没有顺序，未做任何更改。").arg(uid, group);
}

// backups, restore
inline QString backupLine(const QString& name, qint64 bytes)
{
    return QStringLiteral("%1  %2 字节").arg(name, QString::number(bytes));
}
inline QString restoreFailed(const QString& file, const QString& why)
{
    return QStringLiteral("无法恢复 %1，未做任何更改。原因如下：%2").arg(file, why);
}
// A plain char pointer, unlike the QString constants around it, just as newKeyPrompt is.
inline const char* const copyKeyPrompt = "做这份备份时的数据库密码：";
inline QString restoreNeedsCopyKey(const QString& file, const QString& why)
{
    // Adds the full stop itself, so why should come without one.
    return QStringLiteral("%1：%2。").arg(file, why);
}
inline QString restored(const QString& file, const QString& replacedCopy)
{
    return QStringLiteral("已恢复 %1；被替换的数据文件保存为 %2").arg(file, replacedCopy);
}

// sheet
inline QString sheetWriteFailed(const QString& file, const QString& why)
{
    return QStringLiteral("无法写入 %1，原因如下：%2").arg(file, why);
}
inline QString sheetUnverified(const QString& problem, const QString& file)
{
    // Used after the PDF has been written, so it names the saved file as well as the problem. The
    // sheet command passes the problem through oneLine first, which keeps the message on one line.
    return QStringLiteral("核对未通过：%1。顺序表已保存到 %2，但上面没有名单指纹和记录头，只有这条核对结果。")
        .arg(problem, file);
}

} // namespace chouhao::tool::text
