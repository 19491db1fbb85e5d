// chouhao-db verify: recomputes the record's chain and checks the contestant table against it.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "Database.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <cstdio>

namespace chouhao::tool {

namespace {

int verify(const Invocation&)
{
    ToolStore store;
    // Only reads: a record begun here would vouch for a table it never saw change.
    if (!store.open())
        return 1;
    const record::Verdict v = record::verify(store.db());
    if (!v.ok) {
        say(text::verifyFailed(record::oneLine(v.problem)));
        return 1;
    }
    if (v.commitments > 0)
        std::printf("%s\n", record::replayLine(v).toUtf8().constData());
    std::printf("ok: %lld records, head %s\n", static_cast<long long>(v.records), qPrintable(v.head));
    return 0;
}

} // namespace

Command verifyCommand()
{
    return { .name = QStringLiteral("verify"),
             .summary = QStringLiteral("核对抽签记录的链和选手表（只读）：“ok: N records, head …”"),
             .forms = { QString() },
             .run = verify };
}

} // namespace chouhao::tool
