// chouhao-db verify: recomputes the record's chain and checks the contestant table against it.
#include "DbTool.h"
#include "ToolTexts.h"

#include "Database.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <cstdio>

namespace chouhao::tool {

int verifyCommand(const QStringList& args)
{
    if (!args.isEmpty()) {
        say(text::usage);
        return 2;
    }
    Database db;
    // Only reads: a record begun here would vouch for a table it never saw change.
    if (!openData(db, nullptr, false))
        return 1;
    const record::Verdict v = record::verify(db);
    if (!v.ok) {
        say(text::verifyFailed(record::oneLine(v.problem)));
        return 1;
    }
    std::printf("ok: %lld records, head %s\n", static_cast<long long>(v.records), qPrintable(v.head));
    return 0;
}

} // namespace chouhao::tool
