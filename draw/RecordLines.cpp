/*
 * Turns a recorded event into Chinese text for display: the word for its kind, then the details
 * built from the fields that kind uses. The text functions never touch the database, so a caller
 * fetches the contestant's name through ContestantNames first and passes it in. An event kind or
 * import mode that matches no case comes out as it is stored instead of being dropped.
 */
#include "RecordLines.h"

#include "Statements.h"

#include <QStringList>

namespace chouhao::recordtext {

namespace {

QString field(const record::Event& e, record::Field f)
{
    // A field the event lacks reads as empty text, so the functions below test isEmpty and need no
    // separate case for a missing value.
    return e.get(f).value_or(QString());
}

QString who(const record::Event& e, const QString& name)
{
    // With no name the uid stands alone, without a trailing blank.
    const QString uid = field(e, record::Uid);
    return name.isEmpty() ? uid : uid + QLatin1Char(' ') + name;
}

QString shortHash(const QString& hash)
{
    // For display only, never for comparing. left() returns a shorter value whole, so a missing
    // hash stays empty.
    return hash.left(16);
}

} // namespace

QString kindWord(const record::Event& e)
{
    // Only a How field equal to `behalf` selects the first word; any other value, or none, counts
    // as an ordinary draw.
    if (e.kind == record::kind::drawn)
        return field(e, record::How) == record::how::behalf ? QStringLiteral("代抽") : QStringLiteral("抽号");
    if (e.kind == record::kind::voided)
        return QStringLiteral("作废");
    if (e.kind == record::kind::imported)
        return QStringLiteral("导入名单");
    if (e.kind == record::kind::found)
        return QStringLiteral("原有名单");
    if (e.kind == record::kind::order)
        return QStringLiteral("原有顺序");
    if (e.kind == record::kind::password)
        return QStringLiteral("修改密码");
    if (e.kind == record::kind::restored)
        return QStringLiteral("恢复备份");
    if (e.kind == record::kind::committed)
        return QStringLiteral("抽签承诺");
    if (e.kind == record::kind::revealed)
        return QStringLiteral("公开种子");
    return e.kind;
}

QString details(const record::Event& e, const QString& name)
{
    const QString sep = QStringLiteral("  ");
    const QString group = field(e, record::Group);
    const QString order = field(e, record::Order);
    if (e.kind == record::kind::drawn) {
        QString line = group + sep + who(e, name) + sep
            + QStringLiteral("第 %1 号（%2 人中剩 %3 个号）")
                  .arg(order, field(e, record::Size), field(e, record::Free));
        // Only a draw under a commitment holds the input, empty when the contestant gave none.
        if (const Value input = e.get(record::Input))
            line += sep
                + (input->isEmpty() ? QStringLiteral("按承诺计算，选手未填自选数字")
                                    : QStringLiteral("按承诺计算，选手自选数字 ") + *input);
        return line;
    }
    if (e.kind == record::kind::committed)
        return QStringLiteral("承诺 ") + field(e, record::Commitment);
    if (e.kind == record::kind::revealed)
        return QStringLiteral("种子 ") + field(e, record::Seed) + sep + QStringLiteral("承诺 ")
            + shortHash(field(e, record::Commitment)) + QStringLiteral("… 已结束");
    if (e.kind == record::kind::voided) {
        return group + sep + who(e, name) + sep
            + QStringLiteral("第 %1 号作废，原因：%2").arg(order, field(e, record::Reason));
    }
    if (e.kind == record::kind::order) {
        const QString came = field(e, record::How) == record::how::import ? QStringLiteral("随名单导入")
                                                                          : QStringLiteral("文件中原有");
        return group + sep + who(e, name) + sep + QStringLiteral("第 %1 号（%2）").arg(order, came);
    }
    if (e.kind == record::kind::imported || e.kind == record::kind::found) {
        QStringList parts;
        if (e.kind == record::kind::imported) {
            const QString mode = field(e, record::Mode);
            parts << (mode == QLatin1String("append")          ? QStringLiteral("追加")
                          : mode == QLatin1String("overwrite") ? QStringLiteral("覆盖原名单")
                                                               : mode);
        }
        // Rows and fingerprint are added only when they hold text, so a missing one leaves no
        // stray separator in the joined line.
        if (const QString rows = field(e, record::Rows); !rows.isEmpty())
            parts << QStringLiteral("%1 行").arg(rows);
        if (const QString print = field(e, record::Fingerprint); !print.isEmpty())
            parts << QStringLiteral("名单指纹 ") + shortHash(print);
        return parts.join(sep);
    }
    if (e.kind == record::kind::restored) {
        QStringList parts { field(e, record::File) };
        if (const QString replaced = field(e, record::Replaced); !replaced.isEmpty())
            parts << QStringLiteral("替换前的记录头 ") + shortHash(replaced);
        return parts.join(sep);
    }
    if (e.kind == record::kind::password)
        return QStringLiteral("操作员密码已更换");
    // A kind this program does not know: its stored fields, so nothing is hidden.
    QStringList out;
    // The loop index doubles as the Field value, so `fields` must stay in the order of that enum.
    // A field stored as empty text still prints, as its name and "="; only an absent one is
    // skipped.
    for (int f = 0; f < record::FieldCount; ++f)
        if (const Value v = e.fields[std::size_t(f)])
            out << QStringLiteral("%1=%2").arg(QLatin1String(record::fieldName(record::Field(f))), *v);
    return out.join(QLatin1Char(' '));
}

QString ContestantNames::of(const QString& uid, const QString& group)
{
    if (uid.isEmpty())
        return {};
    // The cache key is the uid alone and its entry keeps the rows of every group, so asking for
    // the same uid under another group runs no second query.
    auto found = m_rows.find(uid);
    if (found == m_rows.end()) {
        QList<QPair<QString, QString>> rows;
        Query q;
        // A failed query leaves `rows` empty, and that is cached just like a uid without rows:
        // this object will not ask again. Fresh names need a new ContestantNames.
        if (q.open(m_db, m_db.sql().lookupByUid, { uid })) {
            for (int r = 0; r < q.recordCount(); ++r)
                rows.append({ q.value(r, QStringLiteral("group")).value_or(QString()),
                              q.value(r, QStringLiteral("username")).value_or(QString()) });
        }
        found = m_rows.insert(uid, rows);
    }
    // An exact group match wins. With rows (A, name1) and (B, name2), group B gives name2, while
    // group C matches nothing and falls back to the first row, name1.
    for (const auto& [g, name] : *found)
        if (g == group)
            return name;
    return found->isEmpty() ? QString() : found->constFirst().second;
}

QString line(const record::Event& e, const QString& name)
{
    const QString rest = details(e, name);
    // Details can be empty, as for a `found` event with neither rows nor fingerprint; the kind
    // then stands without trailing blanks.
    return rest.isEmpty() ? kindWord(e) : kindWord(e) + QStringLiteral("  ") + rest;
}

} // namespace chouhao::recordtext
