#include "ServerSql.h"

#include "Statements.h"

#include <QRegularExpression>
#include <QStringList>

namespace chouhao::server {

namespace {

// Quotes and parameters, walking the text once so that quoted text stays as it is.
QString lexical(const QString& in)
{
    QString out;
    out.reserve(in.size() + 16);
    int parameter = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in.at(i);
        if (c == u'\'' || c == u'"') {
            // Quoted text or name, copied whole; a doubled quote stays inside.
            out += c;
            for (++i; i < in.size(); ++i) {
                out += in.at(i);
                if (in.at(i) == c) {
                    if (i + 1 < in.size() && in.at(i + 1) == c)
                        out += in.at(++i);
                    else
                        break;
                }
            }
        } else if (c == u'`') {
            out += u'"';
            for (++i; i < in.size(); ++i) {
                const QChar d = in.at(i);
                if (d == u'`' && i + 1 < in.size() && in.at(i + 1) == u'`') {
                    out += u'`';
                    ++i;
                } else if (d == u'`') {
                    break;
                } else if (d == u'"') {
                    out += QLatin1String("\"\"");
                } else {
                    out += d;
                }
            }
            out += u'"';
        } else if (c == u'?') {
            out += u'$' + QString::number(++parameter);
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString translate(const QString& sqliteText)
{
    if (sqliteText == sql::userIndexes)
        return QStringLiteral("select indexname, indexdef from pg_indexes where tablename = 'user' "
                              "and schemaname = current_schema()");
    QString text = lexical(sqliteText);
    // The smallest number of a group of rows; a null (no number at all) first, as in the data file.
    static const QRegularExpression smallest(QStringLiteral(R"(\bmin\(cast\((\w+) as real\)\))"),
                                             QRegularExpression::CaseInsensitiveOption);
    text.replace(smallest, QStringLiteral(R"(min(chouhao_number(\1)) nulls first)"));
    // The data file orders text as numbers through CAST, which reads a leading number or gives 0,
    // and puts nulls first; PostgreSQL's cast would fail on a text that is no number.
    static const QRegularExpression number(QStringLiteral(R"(\bcast\((\w+) as real\))"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(number, QStringLiteral(R"(chouhao_number(\1) nulls first)"));
    // Ties in the order of insertion: the row's place in the table.
    static const QRegularExpression rowid(QStringLiteral(R"(\browid\b)"), QRegularExpression::CaseInsensitiveOption);
    text.replace(rowid, QStringLiteral("ctid"));
    // A subquery in FROM needs a name on the server.
    static const QRegularExpression subquery(QStringLiteral(R"((\bfrom\s*\(\s*select\b[^()]*\)))"),
                                             QRegularExpression::CaseInsensitiveOption);
    text.replace(subquery, QStringLiteral(R"(\1 as d)"));
    return text;
}

QStringList createStatements()
{
    return {
        sql::createUser,
        sql::createPassword,
        sql::createIndexUid,
        sql::createIndexGroup,
        // A leading decimal number as the data file's CAST reads it; 0 when there is none.
        QStringLiteral(
            R"(CREATE FUNCTION chouhao_number(t text) RETURNS double precision LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
BEGIN
    RETURN coalesce(substring(t from '^\s*([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)')::double precision, 0);
EXCEPTION WHEN others THEN
    RETURN 0;
END $f$)"),
    };
}

} // namespace chouhao::server
