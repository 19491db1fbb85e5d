#pragma once

// What the record's units share among themselves: the canonical item, the mark, and the taken-over
// orders the first record of an old file speaks for. Only RecordChain.cpp, Fingerprint.cpp,
// RecordImport.cpp and RecordCheck.cpp include it.

#include "RecordChain.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace chouhao::record::detail {

// One item of a canonical form: "-" for a null, else byte length, ":" and the UTF-8 bytes.
inline void encode(QByteArray& out, const char* data, qsizetype size)
{
    out += QByteArray::number(size);
    out += ':';
    out.append(data, size);
}

inline void encode(QByteArray& out, const Value& v)
{
    if (!v) {
        out += '-';
        return;
    }
    const QByteArray utf8 = v->toUtf8();
    encode(out, utf8.constData(), utf8.size());
}

inline Value text(const QString& s)
{
    return s;
}

// A contestant in a group as a key of bytes (a null as empty): the uid's length, the uid, the group.
// Text that is not UTF-8 is keyed as it reads as text (each bad sequence a replacement character), so
// that two keys are equal just when the texts are.
void contestantKey(std::string& key, std::string_view uid, std::string_view group);

// The mark: the number of records and the head, written with every change in its transaction, so that
// a record table dropped or cut short is found even though what is left of it is a sound chain.
struct Mark
{
    bool table = false; // the file holds the mark
    bool set = false; // and the mark holds its row
    qint64 records = 0;
    QString head;
};

Result<Mark> readMark(Database& db);

// What the record as it stands disagrees with in the mark: `records` records in an unbroken chain
// ending in `head`, or no record table at all. Empty when nothing does.
QString markProblem(const Mark& m, bool recordTable, qint64 records, const QString& head);

// Appends an `order` record for each contestant and group whose rows above `rowidBefore` hold an
// order or a drawn flag other than "0", with both; the first such row of a pair speaks for it.
Result<void> recordTakenOrders(RecordTransaction& tx, qint64 rowidBefore, const QString& how);

} // namespace chouhao::record::detail
