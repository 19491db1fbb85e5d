#pragma once

// Where the import's records come from: comma-separated text, an Excel worksheet. The import reads
// a source from its start more than once (it counts the records before it loads them).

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
    // Reads the next record; false at the end. Throws chouhao::Error when the source is damaged.
    virtual bool next() = 0;
    // The record's pieces as UTF-8, trimmed; valid until the next call of next() or rewind().
    virtual const std::vector<std::string_view>& pieces() const = 0;
    // Where the record begins, counted from 1: a line of the text, a row of the worksheet.
    virtual qint64 line() const = 0;
    // Whether the record holds nothing but blanks.
    virtual bool blank() const = 0;
};

} // namespace chouhao::admin
