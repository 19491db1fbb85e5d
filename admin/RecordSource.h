#pragma once

// Where the import's records come from: comma-separated text, an Excel worksheet. The import reads
// a source from its start more than once (it counts the records before it loads them).

#include "Result.h"

#include <QString>
#include <QtGlobal>

#include <string_view>
#include <vector>

namespace chouhao::admin {

class RecordSource
{
public:
    virtual ~RecordSource() = default;

    // Goes back to before the first record; a failure when the source cannot be read.
    virtual Result<void> rewind() = 0;
    // Reads the next record: true, or false at the end. A failure of kind Fault::Refused is a fault of
    // one record (a quote not closed on its line, a line too long), and line() names where it begins;
    // any other kind means the source as a whole cannot be read (a damaged file, a failing device).
    virtual Result<bool> next() = 0;
    // The record's pieces as UTF-8; valid until the next call of next() or rewind(). The import itself
    // drops blanks at both ends and applies the text rules, so every source gets the same.
    virtual const std::vector<std::string_view>& pieces() const = 0;
    // Where the record begins, counted from 1: a line of the text, a row of the worksheet.
    virtual qint64 line() const = 0;
    // Whether the record holds nothing but blanks.
    virtual bool blank() const = 0;
    // How far the reading has come, and where it ends, in bytes; 0 when the source cannot tell.
    virtual qint64 position() const { return 0; }
    virtual qint64 size() const { return 0; }
    // The most records the source can hold whatever the file, or 0 for no such limit.
    virtual qint64 maxRecords() const { return 0; }
    // The worksheet the records come from, for the import's message; empty for text.
    virtual QString sheetName() const { return {}; }
    // The pieces that must hold whole numbers (the orders): a source that knows what a cell shows
    // (a worksheet) fails next() as a fault of the record, naming the cell, for a date, a time or a
    // fraction there.
    virtual void setWholeNumberPieces(const std::vector<size_t>& pieces) { (void)pieces; }
    // Lets the first reading hand records out before the source has been read to its end, so that
    // the caller works on them meanwhile. The caller then asks settled() once it has taken the last
    // record it wants, or met a fault.
    virtual void readAhead() { }
    // Whether the records handed out since rewind() are what any later reading gives: false when
    // the rest of the source changed them (a worksheet's merged areas follow its rows), and the
    // caller must read again from the start; a failure when the rest of the source cannot be read.
    virtual Result<bool> settled() { return true; }
};

} // namespace chouhao::admin
