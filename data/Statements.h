#pragma once

// Every statement the program runs against the contest file, in one place. Values typed by the
// operator or read back from a row are always bound as parameters (?), never spliced in.
// `id` and `sunxu` are text; "taken as a number" is a CAST to REAL, so "10" sorts after "9".

#include <QString>

namespace chouhao::sql {

// Schema of a new data file.
inline const QString createUser = QStringLiteral(
    "CREATE TABLE `user` (`id` TEXT, `uid` TEXT, `username` TEXT, `group` TEXT, `sunxu` TEXT, `biaoshi` TEXT)");
inline const QString createPassword = QStringLiteral("CREATE TABLE `password` (`id` INTEGER, `password` TEXT)");
inline const QString createIndexUid = QStringLiteral("CREATE INDEX `idx_user_uid` ON `user` (`uid`)");
inline const QString createIndexGroup = QStringLiteral("CREATE INDEX `idx_user_group` ON `user` (`group`)");
inline const QString insertPasswordRow = QStringLiteral("INSERT INTO `password` (`id`, `password`) VALUES (1, ?)");

// Passwords: every stored value is read and checked here, since a hash cannot be compared in SQL.
inline const QString selectPasswords = QStringLiteral("SELECT `id`, `password` FROM `password`");
inline const QString updatePasswordRow1 = QStringLiteral("UPDATE `password` SET `password` = ? WHERE `id` = 1");
// A plain-text value gives way to its hash: every row that holds the typed text as it is.
inline const QString hashPlainPassword = QStringLiteral("UPDATE `password` SET `password` = ? WHERE `password` = ?");

// Contest summary. The probe needs one row at most.
inline const QString summaryProbe = QStringLiteral("select uid from `user` limit 1");
inline const QString summaryContestants = QStringLiteral("Select Count(uid)  From (Select Distinct uid From `user`)");
inline const QString summaryGroups
    = QStringLiteral("Select Count(`group`)  From (Select Distinct `group` From `user`)");
inline const QString summaryUndrawn
    = QStringLiteral("Select Count(uid)  From (Select Distinct uid From `user` where biaoshi='0' ) ");

// Draw window.
inline const QString lookupByUid
    = QStringLiteral("select * from `user` where uid = ? order by cast(id as real), rowid");
inline const QString groupSize = QStringLiteral("select count(*) from `user` where `group` = ?");
// The orders a group's rows hold: every order other than exactly "0", whatever the row's drawn flag
// says, so that an order that came without its flag (an edited list) is never handed out again.
inline const QString takenOrders = QStringLiteral("select sunxu from `user` where `group` = ? and sunxu <> '0'");
// A contestant's rows in a group are found by the uid's index: `group` || '' keeps the engine from
// taking the group's index instead, which would read the whole group (both engines read it alike).
inline const QString recordDraw
    = QStringLiteral("update `user` set biaoshi = '1', sunxu = ? where uid = ? and `group` || '' = ?");
inline const QString groupRows
    = QStringLiteral("select * from `user` where `group` = ? order by cast(sunxu as real), rowid");
inline const QString groupUndrawnRows
    = QStringLiteral("select * from `user` where `group` = ? and biaoshi = '0' order by cast(sunxu as real), rowid");

// The draw's own check, under the write lock, and voiding.
inline const QString contestantRows = QStringLiteral(
    "select username, sunxu from `user` where uid = ? and `group` || '' = ? order by cast(id as real), rowid");
inline const QString voidRows
    = QStringLiteral("update `user` set sunxu = '0', biaoshi = '0' where uid = ? and `group` || '' = ?");
// Contestants (in their groups) holding an order: what an import in overwrite mode discards.
inline const QString drawnOrders = QStringLiteral(
    "select count(*) from (select distinct uid, `group` from `user` where sunxu is null or sunxu <> '0')");
// Contestants of a group none of whose rows holds an order.
inline const QString undrawnContestants
    = QStringLiteral("select uid from `user` where `group` = ? group by uid "
                     "having sum(case when sunxu is null or sunxu <> '0' then 1 else 0 end) = 0 "
                     "order by min(cast(id as real)), min(rowid)");

// Import and export.
inline const QString exportAll = QStringLiteral("select * from `user`");
inline const QString exportCount = QStringLiteral("select count(*) from `user`");
inline const QString columnList = QStringLiteral("select * from `user` limit 1");
inline const QString deleteAll = QStringLiteral("delete from `user`");
inline const QString userIndexes = QStringLiteral(
    "select name, sql from sqlite_master where type = 'index' and tbl_name = 'user' and sql is not null");

// Running-order sheets: groups in the order of their first row; a group's rows drawn first, by
// order taken as a number, then the undrawn ones by running number.
inline const QString sheetGroups
    = QStringLiteral("select `group` from `user` where `group` is not null group by `group` order by min(rowid)");
inline const QString sheetGroupRows
    = QStringLiteral("select uid, username, sunxu from `user` where `group` = ? "
                     "order by (sunxu is null or sunxu = '0'), cast(sunxu as real), cast(id as real), rowid");
// The big screen: a group's draws, voids and taken-over orders from the record, newest first.
inline const QString screenGroupEvents = QStringLiteral(
    "select uid, sunxu, event from `record` where `group` = ? and event in (?, ?, ?) order by seq desc");

} // namespace chouhao::sql
