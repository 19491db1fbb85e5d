#pragma once

// Where an export may not write: the files the running program itself depends on.

#include <QString>

namespace chouhao::admin {

// The data file in use (with its lock and its journal files) or the settings file in use, when
// fileName names one of them once links and relative parts are resolved; empty otherwise.
QString fileInUse(const QString& fileName);

namespace text {

inline QString exportTargetInUse(const QString& file)
{
    return QStringLiteral("不能导出到程序正在使用的文件：\r\n") + file
        + QStringLiteral("\r\n这是数据文件或设置文件，替换它会丢失数据。请另选一个文件名。");
}
inline QString replaceQuestion(const QString& file)
{
    return file + QStringLiteral(" 已存在。\r\n要替换它吗？");
}
inline const QString replaceTitle = QStringLiteral("确认另存为");

} // namespace text
} // namespace chouhao::admin
