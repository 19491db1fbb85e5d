#pragma once

// Every statement the program runs against the store, once per engine: the data file's (SQLite's
// dialect) and the server's (PostgreSQL's, every name qualified by the store's schema). Values typed
// by the operator or read back from a row are always bound as parameters, never spliced in.
// `id` and `sunxu` are text; "taken as a number" reads a leading number, or 0 when there is none, so
// "10" sorts after "9", and a null comes first. Rows of equal rank keep the order they were stored
// in: the data file's rowid, the server's own insertion number (a column the program owns and never
// shows, exports or fingerprints).

#include <QString>

#include <vector>

namespace chouhao {

struct SqlText
{
    // Names for statements put together from parts: the two tables, and an index's name as DROP
    // INDEX takes it (%1: the index's quoted name).
    QString userTable;
    QString recordTable;
    QString dropIndex;

    // Schema of a new store.
    QString createUser;
    QString createPassword;
    QString createIndexUid;
    QString createIndexGroup;
    QString insertPasswordRow;

    // Passwords: every stored value is read and checked in the program, since a hash cannot be
    // compared in SQL. A plain-text value gives way to its hash.
    QString selectPasswords;
    QString updatePasswordRow1;
    QString hashPlainPassword;

    // Contest summary. The probe needs one row at most.
    QString summaryProbe;
    QString summaryContestants;
    QString summaryGroups;
    QString summaryUndrawn;

    // Draw window.
    QString lookupByUid;
    // Every row's order in a group: the group's size is their number.
    QString groupOrders;
    QString recordDraw;
    QString groupRows;
    QString groupUndrawnRows;

    // The draw's own check, under the write lock, and voiding.
    QString contestantRows;
    QString voidRows;
    // Contestants (in their groups) holding an order: what an import in overwrite mode discards.
    QString drawnOrders;
    // Contestants of a group none of whose rows holds an order, in running-number order.
    QString undrawnContestants;

    // Import and export: the list's own columns only, in the table's order.
    QString exportAll;
    QString exportCount;
    QString columnList;
    QString userIndexes;
    // An appended list numbers its rows on from the highest running number taken as a number; the
    // orders it may bring are checked against those already held.
    QString highestId;
    QString storedOrders;

    // Running-order sheets: groups in the order of their first row; a group's rows drawn first, by
    // order taken as a number, then the undrawn ones by running number.
    QString sheetGroups;
    QString sheetGroupRows;
    // The big screen: a group's draws, voids and taken-over orders from the record, newest first.
    QString screenGroupEvents;

    // The record and its mark.
    QString createRecord;
    QString createMark;
    QString recordLast;
    QString recordCount;
    QString recordAll; // every column, oldest first
    QString recordInsert;
    QString lastFingerprint;
    QString markRead;
    QString markClear;
    QString markPut;
    // The list's rows stored after a given place (an import's own) that hold an order or a flag, at most
    // a given number: their uids, groups, orders and flags, and their places.
    QString rowsAfter;
    // The place of the last row stored (0 for an empty list).
    QString lastRowPlace;
    QString userCount;
    // Every row as the check reads it, in the order stored.
    QString checkRows;

    // What a store of an older version needs beyond the record (empty where an engine needs nothing):
    // the number reading the ordering statements use, and the order of storing with its index.
    QString createNumberFunction;
    QString addRowColumn;
    QString createRowIndex;
    // The record's columns that a store of version 2 lacks: a draw's input, a commitment and a seed.
    QString addRecordInput;
    QString addRecordCommitment;
    QString addRecordSeed;

    // The seeds of commitments, in a table of their own that no export, log or window reads: the open
    // one (commitment, seed), a new one, and closing one at its reveal.
    QString createSeed;
    QString seedOpen;
    QString seedPut;
    QString seedClose;
    // The commit and reveal records, through an index of their own: the draw reads the last, the
    // check all of them before its walk.
    QString createRecordFairIndex;
    QString recordFairLast;
    QString recordFairAll;

    // Every statement above, in order (a test holds the list to the members).
    std::vector<QString*> all();
};

// The data file's statements.
const SqlText& fileSql();
// The server's, every name in `schema` (a quoted identifier), the list's columns as `columns`
// (quoted, comma-separated) wherever a statement reads whole rows.
SqlText serverSql(const QString& schema, const QString& columns);

} // namespace chouhao
