// The server's statements, in PostgreSQL's dialect. Every name is qualified by the store's schema
// ({s}), never left to the connection's search path. {n}(t) reads a leading number of a text as the
// data file's CAST does (0 when there is none, a null stays null and sorts first); `chouhao_row`, an
// identity column the program owns, is the order of storing. Statements that read whole rows name
// the list's columns ({c}), so the program's own column never reaches a window, a file or a proof.

#include "Statements.h"

namespace chouhao {

namespace {

// These are templates, not finished statements: {s}, {c}, {n} and {l} stay in the text until
// serverSql fills them in. $1, $2 and so on are PostgreSQL's bound parameters, numbered in the
// order the caller must supply the values.
SqlText templates()
{
    SqlText s;
    s.userTable = QStringLiteral("{s}.\"user\"");
    s.recordTable = QStringLiteral("{s}.record");
    // PostgreSQL keeps an index in the schema of its table and drops it by its own name, hence the
    // prefix. The %1 is not touched by serverSql; the index name goes there later.
    s.dropIndex = QStringLiteral("DROP INDEX {s}.%1");

    // "user" and "group" are reserved words in PostgreSQL and must stay quoted. GENERATED ALWAYS
    // makes the server refuse an ordinary INSERT that gives its own chouhao_row, so rows are
    // numbered by the server alone.
    s.createUser = QStringLiteral("CREATE TABLE {s}.\"user\" (id text, uid text, username text, \"group\" text, "
                                  "sunxu text, biaoshi text, chouhao_row bigint GENERATED ALWAYS AS IDENTITY)");
    s.createPassword = QStringLiteral("CREATE TABLE {s}.password (id integer, password text)");
    // CREATE INDEX takes no schema in the index name; the index lands in the schema of the table
    // it is built on.
    s.createIndexUid = QStringLiteral("CREATE INDEX idx_user_uid ON {s}.\"user\" (uid)");
    s.createIndexGroup = QStringLiteral("CREATE INDEX idx_user_group ON {s}.\"user\" (\"group\")");
    s.insertPasswordRow = QStringLiteral("INSERT INTO {s}.password (id, password) VALUES (1, $1)");

    s.selectPasswords = QStringLiteral("SELECT id, password FROM {s}.password");
    s.updatePasswordRow1 = QStringLiteral("UPDATE {s}.password SET password = $1 WHERE id = 1");
    // $1 is the new value and $2 the one being replaced. A row that no longer holds $2 is left
    // alone.
    s.hashPlainPassword = QStringLiteral("UPDATE {s}.password SET password = $1 WHERE password = $2");

    s.summaryProbe = QStringLiteral("SELECT uid FROM {s}.\"user\" LIMIT 1");
    s.summaryContestants = QStringLiteral("SELECT count(DISTINCT uid) FROM {s}.\"user\"");
    s.summaryGroups = QStringLiteral("SELECT count(DISTINCT \"group\") FROM {s}.\"user\"");
    // A contestant entered in two groups and drawn in just one still counts here, because a single
    // row with biaoshi '0' is enough; DISTINCT keeps several such rows from counting twice.
    s.summaryUndrawn = QStringLiteral("SELECT count(DISTINCT uid) FROM {s}.\"user\" WHERE biaoshi = '0'");

    // Ids are text, so they are sorted through {n}: '2' comes before '10', where plain text order
    // would put '10' first. PostgreSQL puts nulls last by default, hence NULLS FIRST, and
    // chouhao_row settles ties so that the order is the same on each run.
    s.lookupByUid
        = QStringLiteral("SELECT {c} FROM {s}.\"user\" WHERE uid = $1 ORDER BY {n}(id) NULLS FIRST, chouhao_row");
    s.groupOrders = QStringLiteral("SELECT sunxu FROM {s}.\"user\" WHERE \"group\" = $1");
    // A contestant may have several rows in one group; all of them get the same number in one
    // statement.
    s.recordDraw
        = QStringLiteral("UPDATE {s}.\"user\" SET biaoshi = '1', sunxu = $1 WHERE uid = $2 AND \"group\" = $3");
    s.groupRows = QStringLiteral(
        "SELECT {c} FROM {s}.\"user\" WHERE \"group\" = $1 ORDER BY {n}(sunxu) NULLS FIRST, chouhao_row");
    s.groupUndrawnRows = QStringLiteral("SELECT {c} FROM {s}.\"user\" WHERE \"group\" = $1 AND biaoshi = '0' "
                                        "ORDER BY {n}(sunxu) NULLS FIRST, chouhao_row");

    s.contestantRows = QStringLiteral("SELECT username, sunxu FROM {s}.\"user\" WHERE uid = $1 AND \"group\" = $2 "
                                      "ORDER BY {n}(id) NULLS FIRST, chouhao_row");
    s.voidRows = QStringLiteral("UPDATE {s}.\"user\" SET sunxu = '0', biaoshi = '0' WHERE uid = $1 AND \"group\" = $2");
    // The inner DISTINCT makes one line per contestant and group: three rows in one group count
    // once, entries in two groups count twice. A null needs its own test, since NULL <> '0' is not
    // true in SQL.
    s.drawnOrders = QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT uid, \"group\" FROM {s}.\"user\" "
                                   "WHERE sunxu IS NULL OR sunxu <> '0') AS drawn");
    // One row with a number, or with null, removes the contestant: rows '0','0' sum to 0 and are
    // listed, rows '0','5' sum to 1 and are not. With GROUP BY uid the sort keys must be
    // aggregates, so the smallest id and the earliest row decide.
    s.undrawnContestants = QStringLiteral("SELECT uid FROM {s}.\"user\" WHERE \"group\" = $1 GROUP BY uid "
                                          "HAVING sum(CASE WHEN sunxu IS NULL OR sunxu <> '0' THEN 1 ELSE 0 END) = 0 "
                                          "ORDER BY min({n}(id)) NULLS FIRST, min(chouhao_row)");

    s.exportAll = QStringLiteral("SELECT {c} FROM {s}.\"user\" ORDER BY chouhao_row");
    s.exportCount = QStringLiteral("SELECT count(*) FROM {s}.\"user\"");
    s.columnList = QStringLiteral("SELECT {c} FROM {s}.\"user\" LIMIT 1");
    // An empty table gives 0. The result is double precision, the return type of {n}, not an
    // integer.
    s.highestId = QStringLiteral("SELECT coalesce(max({n}(id)), 0) FROM {s}.\"user\"");
    s.storedOrders = QStringLiteral("SELECT \"group\", uid, sunxu FROM {s}.\"user\"");
    // The catalogue stores names as plain text, so the schema is compared as a string literal
    // ({l}) and the table name appears without double quotes.
    s.userIndexes = QStringLiteral("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = {l} "
                                   "AND tablename = 'user'");

    // Groups come in the order of their first stored row. GROUP BY is used because SELECT DISTINCT
    // would not allow sorting by a value outside the select list.
    s.sheetGroups = QStringLiteral("SELECT \"group\" FROM {s}.\"user\" WHERE \"group\" IS NOT NULL "
                                   "GROUP BY \"group\" ORDER BY min(chouhao_row)");
    // False sorts before true, so drawn rows come first and undrawn ones last: orders '3','0','1'
    // come out as 1, 3, 0.
    s.sheetGroupRows = QStringLiteral(
        "SELECT uid, username, sunxu FROM {s}.\"user\" WHERE \"group\" = $1 ORDER BY (sunxu IS NULL OR sunxu = '0'), "
        "{n}(sunxu) NULLS FIRST, {n}(id) NULLS FIRST, chouhao_row");
    s.screenGroupEvents = QStringLiteral("SELECT uid, sunxu, event FROM {s}.record WHERE \"group\" = $1 "
                                         "AND event IN ($2, $3, $4) ORDER BY seq DESC");

    // seq is supplied by the inserting code, not generated; the primary key makes a second insert
    // with the same seq fail.
    s.createRecord = QStringLiteral(
        "CREATE TABLE {s}.record (seq bigint PRIMARY KEY, time text NOT NULL, event text NOT NULL, uid text, "
        "\"group\" text, sunxu text, size text, free text, how text, reason text, mode text, rows text, "
        "fingerprint text, file text, replaced text, prev text NOT NULL, hash text NOT NULL, biaoshi text, "
        "\"input\" text, commitment text, seed text)");
    // The table has no key of its own. It holds a single mark only when markClear runs before
    // markPut, best in one transaction.
    s.createMark = QStringLiteral("CREATE TABLE {s}.record_mark (records bigint NOT NULL, head text NOT NULL)");
    s.recordLast = QStringLiteral("SELECT seq, hash FROM {s}.record ORDER BY seq DESC LIMIT 1");
    s.recordCount = QStringLiteral("SELECT count(*) FROM {s}.record");
    s.recordAll = QStringLiteral(
        "SELECT seq, time, event, uid, \"group\", sunxu, size, free, how, reason, mode, rows, fingerprint, file, "
        "replaced, prev, hash, biaoshi, \"input\", commitment, seed FROM {s}.record ORDER BY seq");
    // The 21 columns stand in the same order as in recordAll. A new column must be added to both
    // lists, to the VALUES list and to the binding code.
    s.recordInsert = QStringLiteral(
        "INSERT INTO {s}.record (seq, time, event, uid, \"group\", sunxu, size, free, how, reason, mode, rows, "
        "fingerprint, file, replaced, prev, hash, biaoshi, \"input\", commitment, seed) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21)");
    s.lastFingerprint
        = QStringLiteral("SELECT fingerprint FROM {s}.record WHERE fingerprint IS NOT NULL ORDER BY seq DESC LIMIT 1");
    s.markRead = QStringLiteral("SELECT records, head FROM {s}.record_mark");
    s.markClear = QStringLiteral("DELETE FROM {s}.record_mark");
    s.markPut = QStringLiteral("INSERT INTO {s}.record_mark (records, head) VALUES ($1, $2)");
    // Reads in pages: pass the last chouhao_row received as $1 and the page size as $2. Starting
    // at 0 with size 2, a page ending at row 7 is followed by a call with 7. Rows with both sunxu
    // and biaoshi at '0' are skipped.
    s.rowsAfter = QStringLiteral("SELECT uid, \"group\", sunxu, biaoshi, chouhao_row FROM {s}.\"user\" WHERE "
                                 "chouhao_row > $1 AND (sunxu IS NULL OR sunxu <> '0' OR biaoshi IS NULL OR biaoshi <> "
                                 "'0') ORDER BY chouhao_row LIMIT $2");
    // Gives 0 for an empty table. It is a position and not a count, as deleted rows leave gaps in
    // the numbering.
    s.lastRowPlace = QStringLiteral("SELECT coalesce(max(chouhao_row), 0) FROM {s}.\"user\"");
    s.userCount = QStringLiteral("SELECT count(*) FROM {s}.\"user\"");
    s.checkRows = QStringLiteral("SELECT id, uid, \"group\", sunxu, biaoshi FROM {s}.\"user\" ORDER BY chouhao_row");

    // A leading decimal number as the data file's CAST reads it; 0 when there is none.
    s.createNumberFunction = QStringLiteral(
        R"(CREATE OR REPLACE FUNCTION {n}(t text) RETURNS double precision LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
BEGIN
    RETURN coalesce(substring(t from '^\s*([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)')::double precision, 0);
EXCEPTION WHEN others THEN
    RETURN 0;
END $f$)");
    // Rows already stored are numbered in the order the server holds them.
    s.addRowColumn = QStringLiteral("ALTER TABLE {s}.\"user\" ADD COLUMN IF NOT EXISTS chouhao_row bigint "
                                    "GENERATED ALWAYS AS IDENTITY");
    // Needs the column, so it must run after addRowColumn on a table that lacks it.
    s.createRowIndex = QStringLiteral("CREATE INDEX IF NOT EXISTS idx_user_row ON {s}.\"user\" (chouhao_row)");
    // This and the next two statements bring an older record table up to the columns recordAll and
    // recordInsert name. Existing rows get null, and a table that has the columns is left as it
    // is.
    s.addRecordInput = QStringLiteral("ALTER TABLE {s}.record ADD COLUMN IF NOT EXISTS \"input\" text");
    s.addRecordCommitment = QStringLiteral("ALTER TABLE {s}.record ADD COLUMN IF NOT EXISTS commitment text");
    s.addRecordSeed = QStringLiteral("ALTER TABLE {s}.record ADD COLUMN IF NOT EXISTS seed text");

    s.createSeed = QStringLiteral("CREATE TABLE IF NOT EXISTS {s}.fair_seed (commitment text NOT NULL, "
                                  "seed text NOT NULL, revealed integer NOT NULL)");
    // revealed = 0 marks a seed still in use; seedClose sets it to 1 and keeps the row.
    s.seedOpen = QStringLiteral("SELECT commitment, seed FROM {s}.fair_seed WHERE revealed = 0");
    s.seedPut = QStringLiteral("INSERT INTO {s}.fair_seed (commitment, seed, revealed) VALUES ($1, $2, 0)");
    s.seedClose = QStringLiteral("UPDATE {s}.fair_seed SET revealed = 1 WHERE commitment = $1");
    // A partial index serves only queries whose condition implies its own, so the event list here
    // must match the one in recordFairLast and recordFairAll.
    s.createRecordFairIndex = QStringLiteral(
        "CREATE INDEX IF NOT EXISTS record_fair ON {s}.record (seq) WHERE event IN ('commit', 'reveal')");
    s.recordFairLast = QStringLiteral(
        "SELECT event, commitment FROM {s}.record WHERE event IN ('commit', 'reveal') ORDER BY seq DESC LIMIT 1");
    s.recordFairAll = QStringLiteral(
        "SELECT seq, event, commitment, seed FROM {s}.record WHERE event IN ('commit', 'reveal') ORDER BY seq");
    return s;
}

// Doubles each single quote and wraps the text: a'b becomes 'a''b'. The parameter is a copy, so
// replacing in it leaves the caller's string alone.
QString quoteLiteral(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

} // namespace

// `schema` must arrive as a quoted identifier, since its first and last characters are cut off
// below unchecked. `columns` is pasted in as it stands, so its names must already be quoted where
// needed.
SqlText serverSql(const QString& schema, const QString& columns)
{
    SqlText s = templates();
    // The schema as a name ({s}) and as a text ({l}, where a catalogue is asked by name).
    QString plain = schema.mid(1, schema.size() - 2);
    // Undoes the doubling inside a quoted identifier: "a""b" loses its outer quotes, then becomes
    // a"b, the form the catalogue holds.
    plain.replace(QLatin1String("\"\""), QLatin1String("\""));
    const QString literal = quoteLiteral(plain);
    const QString number = schema + QStringLiteral(".chouhao_number");
    // all() hands out pointers, so the texts change in place. The function's name already carries
    // the schema, and the same {n} serves its definition and its calls, so the two cannot drift
    // apart.
    for (QString* text : s.all()) {
        text->replace(QLatin1String("{c}"), columns);
        text->replace(QLatin1String("{n}"), number);
        text->replace(QLatin1String("{l}"), literal);
        text->replace(QLatin1String("{s}"), schema);
    }
    return s;
}

} // namespace chouhao
