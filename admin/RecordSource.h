#pragma once

// Where the import's records come from: comma-separated text, an Excel worksheet. The import reads
// a source from its start more than once (it counts the records before it loads them).

#include "Error.h"

#include <QString>
#include <QtGlobal>

#include <string_view>
#include <vector>

namespace chouhao::admin {

class RecordSource
{
public:
    virtual ~RecordSource() = default;

    // Goes back to before the first record. Throws chouhao::Error when the source cannot be read.
    virtual void rewind() = 0;
    // Reads the next record; false at the end. Throws chouhao::Error when the source is damaged,
    // RecordError when one record is.
    virtual bool next() = 0;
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
    // (a worksheet) throws RecordError naming the cell for a date, a time or a fraction there.
    virtual void setWholeNumberPieces(const std::vector<size_t>& pieces) { (void)pieces; }
};

// A fault of the source at one record (a quote not closed on its line, a line too long): the import
// fails naming the line, and nothing changes.
class RecordError : public Error
{
public:
    RecordError(const QString& text, qint64 line)
        : Error(text)
        , m_line(line)
    {
    }
    qint64 line() const { return m_line; }

private:
    qint64 m_line;
};

} // namespace chouhao::admin
