#pragma once

// The texts of the import/export and password-change windows, shared with chouhao-db so that
// batch use says the same things as the window.

#include <QString>

namespace chouhao::admin::text {

inline const QString hint = QStringLiteral("提示");
inline const QString failure = QStringLiteral("错误");
inline const QString abort = QStringLiteral("中止");

inline QString queryFailed(const QString& engineError)
{
    return QStringLiteral("查询数据库失败,请检查数据库!\r\n错误信息:") + engineError;
}
// The line number says which line of the source the engine refused (0: none in particular).
inline QString updateFailed(const QString& engineError, qint64 line = 0)
{
    QString text = QStringLiteral("更新数据库失败,请检查数据库!\r\n错误信息:") + engineError;
    if (line > 0)
        text += QStringLiteral("\r\n出错的行：第%1行，本次导入未写入任何数据。").arg(line);
    return text;
}
// A line with more or fewer pieces than the table has columns; updateFailed names the line.
inline QString pieceCount(qint64 pieces, qint64 columns)
{
    return QStringLiteral("该行有 %1 项数据，而数据表有 %2 列").arg(pieces).arg(columns);
}
inline const QString openFailed = QStringLiteral("打开文件失败！");
inline const QString chooseFile = QStringLiteral("选择的从文件导入，请选择文件！");
inline const QString memoEmpty = QStringLiteral("导入内容为空，请粘贴后再执行！");
inline const QString columnCount = QStringLiteral(
    "要导入的文件或文本列数与要导入的表字段数不相等！\r\n表仔细检查：\r\n1、可能导入的文件或文本存在空的列。\r\n"
    "2、导入的文件或文本第一行为空！\r\n3、其它原因！\r\n\r\n请仔细核对，如不清楚，可先导出查看格式！");
inline const QString importDone = QStringLiteral("导入操作全部完成！");

inline const QString exportEmpty = QStringLiteral("表没有数据或当前查询没有记录！");
inline const QString saveFailed = QStringLiteral("保存文件失败!请检查是否有读写权限");
inline const QString exportDone = QStringLiteral("恭喜！导出文件成功!");

inline const QString oldEmpty = QStringLiteral("旧密码不能为空！");
inline const QString newEmpty = QStringLiteral("新密码和确认新密码均不能为空！");
inline const QString newDiffer = QStringLiteral("两次输入的新密码不一致！");
inline const QString oldWrong = QStringLiteral("旧密码输入错误，请核对后重新输入！");
inline const QString passwordChanged = QStringLiteral("修改成功!下次请以新密码登录！");
inline const QString passwordRowMissing
    = QStringLiteral("密码表中没有序号为 1 的密码记录，新密码未能保存！\r\n请检查数据库。");

inline const QString deleting = QStringLiteral("操作：请等待正在删除旧数据,可能需要几秒到几分钟...");

// A stored value that is not UTF-8 text (a data file changed by another program).
inline QString notText(qint64 row, const QString& column)
{
    return QStringLiteral("第%1条记录的“%2”一栏存的不是有效的文字，数据文件可能被别的程序改过。\r\n"
                          "导出已停止，目标文件没有改动。")
        .arg(row)
        .arg(column);
}

// The import's steps before and after the rows, and its end when it failed.
inline QString reading(qint64 done, qint64 total)
{
    if (total <= 0)
        return QStringLiteral("操作：正在读取文件…");
    return QStringLiteral("操作：正在读取文件，已读取%1%…").arg(qMin<qint64>(100, done * 100 / total));
}
inline const QString finishing = QStringLiteral("操作：正在建立索引并保存数据，请稍候…");
inline const QString importFailed = QStringLiteral("操作：导入失败，数据没有任何改变。");

// Faults of one line of an import file; the import-failure message names the line.
inline const QString openQuote
    = QStringLiteral("这一行的引号没有在本行内结束（选手的各项内容不能跨行），请检查引号是否成对。");
inline QString lineTooLong(qint64 mebibytes)
{
    return QStringLiteral("这一行超过 %1 MB，不是选手名单的一行，文件可能已损坏。").arg(mebibytes);
}
inline const QString notUtf8
    = QStringLiteral("这一行不是有效的 UTF-8 文字，而文件开头是 UTF-8；请把整个文件另存为同一种编码后再导入。");

// (current / total) × 100 rounded to the nearest integer, a half going to the even neighbour.
int progressPercent(qint64 current, qint64 total);
QString importProgress(qint64 current, qint64 total);
QString exportProgress(qint64 current, qint64 total);

} // namespace chouhao::admin::text
