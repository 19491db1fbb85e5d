// The data file's statements, in SQLite's dialect. CAST(… AS REAL) reads a leading number of a text
// (0 when there is none) and leaves a null null, which sorts first; rowid is the order of storing.

#include "Statements.h"

namespace chouhao {

namespace {

// Fills in the texts the data file uses; createNumberFunction, addRowColumn and createRowIndex are
// not set here. Each ? is bound by position, so changing the order of the marks in a text changes
// what its callers must bind.
SqlText make()
{
    SqlText s;
    s.userTable = QStringLiteral("\"user\"");
    s.recordTable = QStringLiteral("\"record\"");
    // A name cannot be a bound value, so the index name replaces %1 in the text and must already
    // be quoted where it needs quotes.
    s.dropIndex = QStringLiteral("DROP INDEX %1");

    // Every column is TEXT, so numbers compare as text: '10' sorts before '9' unless cast, and
    // only the exact text '0' equals '0'.
    s.createUser = QStringLiteral(
        "CREATE TABLE `user` (`id` TEXT, `uid` TEXT, `username` TEXT, `group` TEXT, `sunxu` TEXT, `biaoshi` TEXT)");
    s.createPassword = QStringLiteral("CREATE TABLE `password` (`id` INTEGER, `password` TEXT)");
    // Neither index is unique: one uid may have several rows, in one group or in many.
    s.createIndexUid = QStringLiteral("CREATE INDEX `idx_user_uid` ON `user` (`uid`)");
    s.createIndexGroup = QStringLiteral("CREATE INDEX `idx_user_group` ON `user` (`group`)");
    s.insertPasswordRow = QStringLiteral("INSERT INTO `password` (`id`, `password`) VALUES (1, ?)");

    s.selectPasswords = QStringLiteral("SELECT `id`, `password` FROM `password`");
    s.updatePasswordRow1 = QStringLiteral("UPDATE `password` SET `password` = ? WHERE `id` = 1");
    // Binds the new value first, then the old one. Only rows that still hold the old text change,
    // so a second run with the same values finds nothing to replace.
    s.hashPlainPassword = QStringLiteral("UPDATE `password` SET `password` = ? WHERE `password` = ?");

    s.summaryProbe = QStringLiteral("select uid from `user` limit 1");
    // A contestant with rows in two groups counts once here, and once in summaryUndrawn if even
    // one of those rows has biaoshi '0'. Count(uid) leaves out a null uid.
    s.summaryContestants = QStringLiteral("Select Count(uid)  From (Select Distinct uid From `user`)");
    s.summaryGroups = QStringLiteral("Select Count(`group`)  From (Select Distinct `group` From `user`)");
    s.summaryUndrawn = QStringLiteral("Select Count(uid)  From (Select Distinct uid From `user` where biaoshi='0' ) ");

    s.lookupByUid = QStringLiteral("select * from `user` where uid = ? order by cast(id as real), rowid");
    // Gives one value per row, not per contestant: '0', nulls and repeats are all included, in no
    // set order.
    s.groupOrders = QStringLiteral("select sunxu from `user` where `group` = ?");
    // A contestant's rows in a group are found by the uid's index: `group` || '' keeps the engine
    // from taking the group's index instead, which would read the whole group.
    s.recordDraw = QStringLiteral("update `user` set biaoshi = '1', sunxu = ? where uid = ? and `group` || '' = ?");
    s.groupRows = QStringLiteral("select * from `user` where `group` = ? order by cast(sunxu as real), rowid");
    // Tests biaoshi, not sunxu, and a null biaoshi does not match. Rows with equal sunxu keep
    // their order of storing.
    s.groupUndrawnRows = QStringLiteral(
        "select * from `user` where `group` = ? and biaoshi = '0' order by cast(sunxu as real), rowid");

    s.contestantRows = QStringLiteral(
        "select username, sunxu from `user` where uid = ? and `group` || '' = ? order by cast(id as real), rowid");
    // Undoes recordDraw for the same uid and group, on every row the contestant has there.
    s.voidRows = QStringLiteral("update `user` set sunxu = '0', biaoshi = '0' where uid = ? and `group` || '' = ?");
    // Counts pairs of uid and group, so several rows of one contestant in a group count once. The
    // null test is needed because null <> '0' is not true; a null sunxu thus counts as drawn.
    s.drawnOrders = QStringLiteral(
        "select count(*) from (select distinct uid, `group` from `user` where sunxu is null or sunxu <> '0')");
    // A contestant is listed only if every row in the group holds '0': rows '0' and '0' sum to 0
    // and stay, rows '0' and '5' sum to 1 and drop out. The lowest id decides the order, then the
    // earliest stored row.
    s.undrawnContestants = QStringLiteral("select uid from `user` where `group` = ? group by uid "
                                          "having sum(case when sunxu is null or sunxu <> '0' then 1 else 0 end) = 0 "
                                          "order by min(cast(id as real)), min(rowid)");

    s.exportAll = QStringLiteral("select * from `user`");
    s.exportCount = QStringLiteral("select count(*) from `user`");
    // The column names come from the prepared statement, so they can be read even when the table
    // has no row.
    s.columnList = QStringLiteral("select * from `user` limit 1");
    // The cast makes '10' beat '9'. The result is a real, read as text "10.0" but as an integer
    // 10; an empty table gives 0.
    s.highestId = QStringLiteral("select coalesce(max(cast(id as real)), 0) from `user`");
    s.storedOrders = QStringLiteral("select `group`, `uid`, `sunxu` from `user`");
    // Indexes the engine makes for a constraint have a null sql and cannot be dropped, so they are
    // left out. The sql column holds the text that builds an index again after dropIndex.
    s.userIndexes = QStringLiteral(
        "select name, sql from sqlite_master where type = 'index' and tbl_name = 'user' and sql is not null");

    // Groups come in the order of their first stored row.
    s.sheetGroups
        = QStringLiteral("select `group` from `user` where `group` is not null group by `group` order by min(rowid)");
    // The first sort key is 0 for a drawn row and 1 for an undrawn one, so '0', '10', '2' come out
    // as 2, 10, 0.
    s.sheetGroupRows
        = QStringLiteral("select uid, username, sunxu from `user` where `group` = ? "
                         "order by (sunxu is null or sunxu = '0'), cast(sunxu as real), cast(id as real), rowid");
    // Binds the group, then three event names; the newest entry comes first.
    s.screenGroupEvents = QStringLiteral(
        "select uid, sunxu, event from `record` where `group` = ? and event in (?, ?, ?) order by seq desc");

    // As INTEGER PRIMARY KEY, seq is the rowid itself, so ordering by it needs no further index
    // and a repeated seq is refused. The columns input, commitment and seed stand last, where the
    // addRecord statements below append them to an existing table.
    s.createRecord = QStringLiteral(
        "CREATE TABLE `record` (`seq` INTEGER PRIMARY KEY, `time` TEXT NOT NULL, `event` TEXT NOT NULL, `uid` TEXT, "
        "`group` TEXT, `sunxu` TEXT, `size` TEXT, `free` TEXT, `how` TEXT, `reason` TEXT, `mode` TEXT, `rows` TEXT, "
        "`fingerprint` TEXT, `file` TEXT, `replaced` TEXT, `prev` TEXT NOT NULL, `hash` TEXT NOT NULL, `biaoshi` "
        "TEXT, `input` TEXT, `commitment` TEXT, `seed` TEXT)");
    s.createMark = QStringLiteral("CREATE TABLE `record_mark` (`records` INTEGER NOT NULL, `head` TEXT NOT NULL)");
    // Gives no row while the record is empty.
    s.recordLast = QStringLiteral("SELECT `seq`, `hash` FROM `record` ORDER BY `seq` DESC LIMIT 1");
    s.recordCount = QStringLiteral("SELECT count(*) FROM `record`");
    s.recordAll = QStringLiteral(
        "SELECT `seq`, `time`, `event`, `uid`, `group`, `sunxu`, `size`, `free`, `how`, `reason`, `mode`, `rows`, "
        "`fingerprint`, `file`, `replaced`, `prev`, `hash`, `biaoshi`, `input`, `commitment`, `seed` FROM `record` "
        "ORDER BY `seq`");
    // Names its columns in the order recordAll reads them; a change to one list must be made in
    // the other and in the code that binds and reads by position.
    s.recordInsert = QStringLiteral(
        "INSERT INTO `record` (`seq`, `time`, `event`, `uid`, `group`, `sunxu`, `size`, `free`, `how`, `reason`, "
        "`mode`, `rows`, `fingerprint`, `file`, `replaced`, `prev`, `hash`, `biaoshi`, `input`, `commitment`, `seed`) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Skips entries without a fingerprint, so the result may come from an entry older than the
    // last.
    s.lastFingerprint = QStringLiteral(
        "SELECT `fingerprint` FROM `record` WHERE `fingerprint` IS NOT NULL ORDER BY `seq` DESC LIMIT 1");
    s.markRead = QStringLiteral("SELECT `records`, `head` FROM `record_mark`");
    // Nothing in the table limits it to one row, so replacing the mark means this statement and
    // then markPut, in one transaction if no reader is to find it empty.
    s.markClear = QStringLiteral("DELETE FROM `record_mark`");
    s.markPut = QStringLiteral("INSERT INTO `record_mark` (`records`, `head`) VALUES (?, ?)");
    // Reads in batches: bind 0 first, then the rowid of the last row received, so after a batch
    // ending at 812 the next starts above 812. Rows with both fields '0' are passed over, so the
    // rowids may have gaps.
    s.rowsAfter = QStringLiteral("SELECT `uid`, `group`, `sunxu`, `biaoshi`, rowid FROM `user` WHERE rowid > ? AND "
                                 "(`sunxu` IS NULL OR `sunxu` <> '0' OR `biaoshi` IS NULL OR `biaoshi` <> '0') "
                                 "ORDER BY rowid LIMIT ?");
    // Used as the start for rowsAfter, this leaves out every row present at that moment.
    s.lastRowPlace = QStringLiteral("SELECT coalesce(max(rowid), 0) FROM `user`");
    s.userCount = QStringLiteral("SELECT count(*) FROM `user`");
    s.checkRows = QStringLiteral("SELECT `id`, `uid`, `group`, `sunxu`, `biaoshi` FROM `user` ORDER BY rowid");
    // Existing entries read null in an added column. Adding a column that is already there fails,
    // so the caller must know which ones are absent.
    s.addRecordInput = QStringLiteral("ALTER TABLE `record` ADD COLUMN `input` TEXT");
    s.addRecordCommitment = QStringLiteral("ALTER TABLE `record` ADD COLUMN `commitment` TEXT");
    s.addRecordSeed = QStringLiteral("ALTER TABLE `record` ADD COLUMN `seed` TEXT");

    // A seed's row goes in through seedPut with revealed 0, is found by seedOpen, and is kept with
    // revealed 1 after seedClose.
    s.createSeed = QStringLiteral("CREATE TABLE IF NOT EXISTS `fair_seed` (`commitment` TEXT NOT NULL, "
                                  "`seed` TEXT NOT NULL, `revealed` INTEGER NOT NULL)");
    s.seedOpen = QStringLiteral("SELECT `commitment`, `seed` FROM `fair_seed` WHERE `revealed` = 0");
    s.seedPut = QStringLiteral("INSERT INTO `fair_seed` (`commitment`, `seed`, `revealed`) VALUES (?, ?, 0)");
    s.seedClose = QStringLiteral("UPDATE `fair_seed` SET `revealed` = 1 WHERE `commitment` = ?");
    // The index holds only commit and reveal entries. The engine uses it only where a query's
    // condition implies the index's own, so the event list here and in the two queries below must
    // stay the same.
    s.createRecordFairIndex = QStringLiteral(
        "CREATE INDEX IF NOT EXISTS `record_fair` ON `record` (`seq`) WHERE `event` IN ('commit', 'reveal')");
    s.recordFairLast = QStringLiteral("SELECT `event`, `commitment` FROM `record` WHERE `event` IN ('commit', "
                                      "'reveal') ORDER BY `seq` DESC LIMIT 1");
    s.recordFairAll = QStringLiteral("SELECT `seq`, `event`, `commitment`, `seed` FROM `record` WHERE `event` IN "
                                     "('commit', 'reveal') ORDER BY `seq`");
    return s;
}

} // namespace

// Hands out pointers into this object, valid only while it lives, and through them a caller can
// change the texts. The list is kept by hand: a new member is missed by callers until it is added
// here.
std::vector<QString*> SqlText::all()
{
    return { &userTable,
             &recordTable,
             &dropIndex,
             &createUser,
             &createPassword,
             &createIndexUid,
             &createIndexGroup,
             &insertPasswordRow,
             &selectPasswords,
             &updatePasswordRow1,
             &hashPlainPassword,
             &summaryProbe,
             &summaryContestants,
             &summaryGroups,
             &summaryUndrawn,
             &lookupByUid,
             &groupOrders,
             &recordDraw,
             &groupRows,
             &groupUndrawnRows,
             &contestantRows,
             &voidRows,
             &drawnOrders,
             &undrawnContestants,
             &exportAll,
             &exportCount,
             &columnList,
             &userIndexes,
             &highestId,
             &storedOrders,
             &sheetGroups,
             &sheetGroupRows,
             &screenGroupEvents,
             &createRecord,
             &createMark,
             &recordLast,
             &recordCount,
             &recordAll,
             &recordInsert,
             &lastFingerprint,
             &markRead,
             &markClear,
             &markPut,
             &rowsAfter,
             &lastRowPlace,
             &userCount,
             &checkRows,
             &createNumberFunction,
             &addRowColumn,
             &createRowIndex,
             &addRecordInput,
             &addRecordCommitment,
             &addRecordSeed,
             &createSeed,
             &seedOpen,
             &seedPut,
             &seedClose,
             &createRecordFairIndex,
             &recordFairLast,
             &recordFairAll };
}

// Built on the first call, which C++ makes safe between threads; the reference stays valid until
// the program ends.
const SqlText& fileSql()
{
    static const SqlText s = make();
    return s;
}

} // namespace chouhao
