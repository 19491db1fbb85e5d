/*
 * Turns a failure into two texts for display, a heading and the reason: a lost connection gets the
 * connection heading, the other listed kinds the query one.
 */
#include "FailureText.h"

namespace chouhao {

FailureText describe(const Failure& failure)
{
    switch (failure.kind) {
        case Fault::Lost:
            return describeOpen(failure);
        case Fault::NotOpen:
        case Fault::Engine:
        case Fault::Busy:
        case Fault::Refused:
        case Fault::Format:
            break;
    }
    return { QStringLiteral("数据库查询失败，原因如下："), failure.text };
}

FailureText describeOpen(const Failure& failure)
{
    return { QStringLiteral("数据库连接失败,请检查配置!"), QStringLiteral("错误:") + failure.text };
}

} // namespace chouhao
