#pragma once

// Sorting more rows than memory should hold: rows (byte strings) are collected up to a memory budget,
// sorted, and written out as sorted runs, then the runs are merged. The runs go to temporary files
// encrypted with a key that exists only in this object's memory, so nothing of a contestant list lies
// readable on disk, not even after a crash. Written here because the engine's own sorter spills only
// to unencrypted temporary files, and the data file keeps its temporary storage in memory for that
// reason.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace chouhao {

class SortedRows
{
public:
    // About this many bytes of rows are held in memory at once.
    explicit SortedRows(qint64 memoryBytes);
    ~SortedRows();
    SortedRows(const SortedRows&) = delete;
    SortedRows& operator=(const SortedRows&) = delete;

    // False when a run could not be written (see error()).
    [[nodiscard]] bool add(std::string row);
    // Calls `each` for every row added, in ascending byte order (equal rows each once per add);
    // false when a run could not be read back (see error()). Call once.
    [[nodiscard]] bool finish(const std::function<void(std::string_view)>& each);
    QString error() const { return m_error; }
    // Runs written so far (0 while everything fits in memory).
    int runs() const { return int(m_runs.size()); }

private:
    class Run;
    bool spill();

    qint64 m_budget;
    qint64 m_held = 0;
    std::vector<std::string> m_rows;
    std::vector<std::unique_ptr<Run>> m_runs;
    QString m_error;
};

} // namespace chouhao
