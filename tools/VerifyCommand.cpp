// chouhao-db verify: recomputes the record's chain and checks the contestant table against it.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "Database.h"
#include "RecordChain.h"
#include "RecordCheck.h"
#include "Replay.h"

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
    // The draws under commitments, replayed over the records the check has just vouched for. Without a
    // commitment or a reveal there is nothing to replay, and a long record is not held in memory.
    if (v.fairRecords > 0) {
        Result<std::vector<record::Entry>> all = record::entries(store.db());
        if (all && qint64(all->size()) >= v.records)
            all->resize(std::size_t(v.records));
        if (!all || (v.records > 0 && all->back().hash != v.head)) {
            say(text::verifyFailed(all ? QStringLiteral("记录在核对期间被改写") : record::oneLine(all.errorText())));
            return 1;
        }
        const fair::ReplayVerdict replayed = fair::replay(*all);
        if (!replayed.ok) {
            say(text::verifyFailed(record::oneLine(replayed.problem)));
            return 1;
        }
        if (replayed.commitments > 0)
            std::printf("%s\n", fair::replayLine(replayed).toUtf8().constData());
    }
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
