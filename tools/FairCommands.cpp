// chouhao-db commit: takes a new seed, keeps it unseen and records its commitment (last line: 64 hex).
// chouhao-db reveal: records the open commitment's seed and closes it (last line: the seed, 64 hex).
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "Commitment.h"

#include <cstdio>

namespace chouhao::tool {

namespace {

int commitSeed(const Invocation&)
{
    ToolStore store;
    if (!store.open())
        return 1;
    const Result<QString> made = fair::commit(store.db());
    if (!made) {
        say(QStringLiteral("未记录承诺：%1").arg(made.errorText()));
        return 1;
    }
    say(QStringLiteral("已记录承诺 %1。从现在起的抽签都由种子算出，抽完后用 chouhao-db reveal 公开种子。")
            .arg(fair::shortForm(*made)));
    std::printf("%s\n", qPrintable(*made));
    return 0;
}

int revealSeed(const Invocation&)
{
    ToolStore store;
    if (!store.open())
        return 1;
    const Result<QString> seed = fair::reveal(store.db());
    if (!seed) {
        say(QStringLiteral("未公开种子：%1").arg(seed.errorText()));
        return 1;
    }
    say(QStringLiteral("已公开种子，承诺已关闭；此后的抽签又由系统随机数决定。任何人都可用记录和种子重算。"));
    std::printf("%s\n", qPrintable(*seed));
    return 0;
}

} // namespace

Command commitCommand()
{
    return { .name = QStringLiteral("commit"),
             .summary = QStringLiteral("抽签前记录承诺：取一个新种子（不显示），记下它的 SHA-256，最后一行是承诺"),
             .forms = { QString() },
             .run = commitSeed };
}

Command revealCommand()
{
    return { .name = QStringLiteral("reveal"),
             .summary = QStringLiteral("抽签后公开种子并关闭承诺，最后一行是种子，供任何人重算"),
             .forms = { QString() },
             .run = revealSeed };
}

} // namespace chouhao::tool
