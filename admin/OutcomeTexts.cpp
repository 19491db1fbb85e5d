/*
 * Turns the result of an import, the plan of a checked import and the result of an export into
 * Chinese text for the user. Both outcomeText overloads map an outcome to a severity, a message
 * and a title, returning from the switch for failures and after it for success. planText builds
 * one text step by step from the plan's totals, then its groups. Nothing here keeps state or
 * changes its argument.
 */
#include "OutcomeTexts.h"

#include "AdminTexts.h"

#include "Backup.h"

namespace chouhao::admin {

OutcomeText outcomeText(const ImportResult& r)
{
    using Kind = OutcomeText::Kind;
    using Outcome = ImportResult::Outcome;
    // There is no default label, so an outcome added to the enum without a case here would be
    // reported as a finished import.
    switch (r.outcome) {
        case Outcome::QueryFailed:
            return { Kind::Warning, text::queryFailed(r.error), text::hint };
        case Outcome::ColumnMismatch:
            return { Kind::Error, text::columnCountWith(r.error), text::abort };
        case Outcome::Refused:
            return { Kind::Error, text::listRefused(r.error), text::abort };
        case Outcome::UpdateFailed:
            return { Kind::Warning, text::updateFailed(r.error, r.line), text::hint };
        case Outcome::NotBackedUp:
            return { Kind::Error, backup::notBackedUpText(r.error), QStringLiteral("错误") };
        case Outcome::ReadFailed:
            return { Kind::Error, r.error, QStringLiteral("抽号") };
        case Outcome::Done:
            break;
    }
    return { Kind::Information, text::importDone, text::hint };
}

QString planText(const ImportPlan& plan, int shownGroups)
{
    QString t = QStringLiteral("%1将导入 %2 行，%3 个组别")
                    .arg(plan.overwrite ? QStringLiteral("覆盖导入：删除选手表中现有的全部数据，")
                                        : QStringLiteral("追加导入：保留现有数据，"))
                    .arg(plan.rows)
                    .arg(plan.groupCount);
    if (!plan.sheet.isEmpty())
        t += QStringLiteral("（工作表“%1”）").arg(plan.sheet);
    t += plan.withOrders > 0 ? QStringLiteral("，其中 %1 行已带有顺序。").arg(plan.withOrders) : QStringLiteral("。");
    if (plan.header) {
        // from runs parallel to columns and needs an entry for each; a negative entry leaves that
        // column out of the names read. With from = {0, -1, 2}, the first and third titles are
        // listed.
        QStringList named;
        for (qsizetype c = 0; c < plan.columns.size(); ++c)
            if (plan.from[size_t(c)] >= 0)
                named << columnTitle(plan.columns.at(c));
        t += QStringLiteral("\r\n第一行是表头，按列名读取：%1").arg(named.join(QStringLiteral("、")));
        if (!plan.generated.isEmpty())
            t += QStringLiteral("；名单没有的%1由程序填写（序号按行编号，次序和标识为 0）")
                     .arg(plan.generated.join(QStringLiteral("、")));
        t += QStringLiteral("。");
    }
    t += QStringLiteral("\r\n");
    qint64 shownRows = 0, shownOrders = 0;
    int shown = 0;
    for (const GroupCount& g : plan.groups) {
        // Tested before counting, so shown and both sums cover printed groups only. With
        // shownGroups 0 every group falls into the closing line; a negative limit never matches
        // and lists all of plan.groups.
        if (shown == shownGroups)
            break;
        ++shown;
        shownRows += g.rows;
        shownOrders += g.withOrders;
        t += QStringLiteral("\r\n  组别“%1”：%2 行").arg(g.group).arg(g.rows);
        if (g.withOrders > 0)
            t += QStringLiteral("，其中 %1 行已带有顺序").arg(g.withOrders);
    }
    // The rest comes from subtracting from the plan's totals: 5 groups and 100 rows, with 3 groups
    // of 80 rows printed, leave 2 groups and 20 rows.
    if (plan.groupCount > shown)
        t += QStringLiteral("\r\n  另有 %1 个组别，共 %2 行").arg(plan.groupCount - shown).arg(plan.rows - shownRows)
            + (plan.withOrders > shownOrders
                   ? QStringLiteral("，其中 %1 行已带有顺序").arg(plan.withOrders - shownOrders)
                   : QString());
    return t;
}

OutcomeText outcomeText(const ExportResult& r)
{
    using Kind = OutcomeText::Kind;
    using Outcome = ExportResult::Outcome;
    // A failed open gives a fixed message without r.error, while a stopped export shows r.error
    // unchanged as the whole message.
    switch (r.outcome) {
        case Outcome::QueryFailed:
            return { Kind::Warning, text::queryFailed(r.error), text::hint };
        case Outcome::OpenFailed:
            return { Kind::Information, text::saveFailed, text::hint };
        case Outcome::Stopped:
            return { Kind::Error, r.error, QStringLiteral("抽号") };
        case Outcome::Done:
            break;
    }
    return { Kind::Information, text::exportDone, text::hint };
}

} // namespace chouhao::admin
