#pragma once

// The texts of the import/export and password-change windows, shared with chouhao-db so that
// batch use says the same things as the window.

#include <QString>

namespace chouhao::admin::text {

inline const QString hint = QStringLiteral("提示");
inline const QString failure = QStringLiteral("错误");
inline const QString abort = QStringLiteral("中止");

inline QString queryFailed(const QString& engineError) // I1
{
    return QStringLiteral("查询数据库失败,请检查数据库!\r\n错误信息:") + engineError;
}
// I2; the line number says which line of the source the engine refused (0: none in particular).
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
inline const QString openFailed = QStringLiteral("打开文件失败！"); // I3
inline const QString chooseFile = QStringLiteral("选择的从文件导入，请选择文件！"); // I4
inline const QString memoEmpty = QStringLiteral("导入内容为空，请粘贴后再执行！"); // I5
inline const QString columnCount = QStringLiteral( // I6
    "要导入的文件或文本列数与要导入的表字段数不相等！\r\n表仔细检查：\r\n1、可能导入的文件或文本存在空的列。\r\n"
    "2、导入的文件或文本第一行为空！\r\n3、其它原因！\r\n\r\n请仔细核对，如不清楚，可先导出查看格式！");
inline const QString importDone = QStringLiteral("导入操作全部完成！"); // I7

inline const QString exportEmpty = QStringLiteral("表没有数据或当前查询没有记录！"); // E1
inline const QString saveFailed = QStringLiteral("保存文件失败!请检查是否有读写权限"); // E2
inline const QString exportDone = QStringLiteral("恭喜！导出文件成功!"); // E3

inline const QString oldEmpty = QStringLiteral("旧密码不能为空！"); // P1
inline const QString newEmpty = QStringLiteral("新密码和确认新密码均不能为空！"); // P2
inline const QString newDiffer = QStringLiteral("两次输入的新密码不一致！"); // P3
inline const QString oldWrong = QStringLiteral("旧密码输入错误，请核对后重新输入！"); // P4
inline const QString passwordChanged = QStringLiteral("修改成功!下次请以新密码登录！"); // P5
inline const QString passwordRowMissing
    = QStringLiteral("密码表中没有序号为 1 的密码记录，新密码未能保存！\r\n请检查数据库。");

inline const QString deleting = QStringLiteral("操作：请等待正在删除旧数据,可能需要几秒到几分钟...");

// (current / total) × 100 rounded to the nearest integer, a half going to the even neighbour.
int progressPercent(qint64 current, qint64 total);
QString importProgress(qint64 current, qint64 total);
QString exportProgress(qint64 current, qint64 total);

} // namespace chouhao::admin::text
