#pragma once

// The texts of the import/export and password-change windows, shared with chouhao-db so that
// batch use says the same things as the window.

#include <QString>
#include <QStringList>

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

// The column-count message with the columns the table expects, by their Chinese titles.
inline QString columnCountWith(const QString& titles)
{
    return columnCount
        + QStringLiteral(
              "\r\n\r\n选手表依次有这几列：%1。\r\n第一行也可以写列名（顺序不限，有编号、姓名、组别三列即可），"
              "点击“保存导入模板”可得到一个示例文件。")
              .arg(titles);
}

// A list that breaks a rule of the import: nothing was imported.
inline QString listRefused(const QString& why)
{
    return QStringLiteral("名单有误，没有导入任何数据：\r\n") + why;
}
inline QString headerUnknown(qint64 column, const QString& name)
{
    return QStringLiteral("第一行是表头，但第%1列“%2”不是能识别的列名。\r\n"
                          "能识别的列名：序号；编号、选手编号、考号；姓名、选手姓名；组别、分组、组；"
                          "次序、顺序、出场顺序；标识；以及 id、uid、username、group、sunxu、biaoshi。")
        .arg(column)
        .arg(name);
}
inline QString headerTwice(qint64 first, const QString& firstName, qint64 second, const QString& secondName)
{
    return QStringLiteral("表头第%1列“%2”和第%3列“%4”指的是同一列。")
        .arg(first)
        .arg(firstName)
        .arg(second)
        .arg(secondName);
}
inline QString headerMissing(const QStringList& titles)
{
    return QStringLiteral("表头缺少“%1”列：名单至少要有编号、姓名、组别三列。")
        .arg(titles.join(QStringLiteral("”、“")));
}
// A line with fewer pieces than the header has columns; updateFailed names the line.
inline QString headerPieceCount(qint64 pieces, qint64 columns)
{
    return QStringLiteral("该行有 %1 项数据，而表头有 %2 列").arg(pieces).arg(columns);
}
inline QString unnamedColumn(qint64 line, qint64 column)
{
    return QStringLiteral("第%1行第%2列有内容，但表头中这一列没有列名，这些内容不会被导入。请补上列名或删去这一列。")
        .arg(line)
        .arg(column);
}
inline QString controlCharacter(qint64 line, qint64 column, const QString& title, char32_t c)
{
    return QStringLiteral("第%1行第%2列（%3）含有换行或其他控制字符（U+%4）：选手的每一项只能是一行文字。")
        .arg(line)
        .arg(column)
        .arg(title)
        .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}
inline QString orderNotANumber(qint64 line, qint64 column, const QString& title, const QString& value)
{
    return QStringLiteral("第%1行第%2列（%3）的顺序“%4”不是数字：未抽的选手请填 0 或留空。")
        .arg(line)
        .arg(column)
        .arg(title, value);
}
inline QString orderTwice(const QString& group, const QString& order, qint64 first, qint64 second)
{
    return QStringLiteral("第%1行和第%2行在组别“%3”中的顺序都是 %4：同一组的顺序不能重复。")
        .arg(first)
        .arg(second)
        .arg(group, order);
}
inline QString orderTakenInStore(qint64 line, const QString& order, const QString& group, const QString& uid)
{
    return QStringLiteral("第%1行的顺序 %2 在组别“%3”中已是数据表里编号为 %4 的选手的顺序：同一组的顺序不能重复。")
        .arg(line)
        .arg(order, group, uid);
}
inline QString contestantOrdersDiffer(const QString& uid, const QString& group, qint64 first, const QString& firstOrder,
                                      qint64 second, const QString& secondOrder)
{
    return QStringLiteral("组别“%1”中编号为 %2 的选手有多行，顺序却不同：第%3行是 %4，第%5行是 %6。")
        .arg(group, uid)
        .arg(first)
        .arg(firstOrder)
        .arg(second)
        .arg(secondOrder);
}
inline QString appendToDrawn(qint64 line, const QString& uid, const QString& group, const QString& order)
{
    return QStringLiteral("第%1行：组别“%2”中编号为 %3 的选手已抽得顺序 %4，追加导入不能再给这位选手添加一行。")
        .arg(line)
        .arg(group, uid, order);
}
inline QString orderDiffersFromStored(qint64 line, const QString& uid, const QString& group, const QString& order,
                                      const QString& stored)
{
    return QStringLiteral("第%1行给组别“%2”中编号为 %3 的选手带来顺序 %4，而数据表中这位选手的顺序是 %5。")
        .arg(line)
        .arg(group, uid, order, stored);
}
inline const QString emptyList = QStringLiteral("名单中没有任何选手（只有表头或空行）。");
inline const QString sourceChangedSinceCheck
    = QStringLiteral("导入的内容在核对之后被改动了，没有导入任何数据。请重新导入。");
inline const QString tableChangedSinceCheck
    = QStringLiteral("核对名单之后选手表又有了改动（例如另一个抽号台抽了号），没有导入任何数据。请重新导入。");

// A file that is no list at all; `kind` says what it looks like.
inline QString notAList(const QString& fileName, const QString& kind)
{
    return QStringLiteral("文件“%1”是%2，不是选手名单，没有导入任何数据。\r\n"
                          "请选择逗号分隔的 .csv 或 .txt 文件，或 Excel 的 .xlsx 文件。")
        .arg(fileName, kind);
}

// (current / total) × 100 rounded to the nearest integer, a half going to the even neighbour.
int progressPercent(qint64 current, qint64 total);
QString importProgress(qint64 current, qint64 total);
QString exportProgress(qint64 current, qint64 total);

} // namespace chouhao::admin::text
