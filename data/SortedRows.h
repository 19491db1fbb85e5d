#pragma once

// Sorting more rows than memory should hold: rows (byte strings) are collected up to a memory budget,
// sorted, and written out as sorted runs, then the runs are merged. The runs go to temporary files
// encrypted with a key that exists only in this object's memory, so nothing of a contestant list lies
// readable on disk, not even after a crash. Written here because the engine's own sorter spills only
// to unencrypted temporary files, and the data file keeps its temporary storage in memory for that
// reason. Held rows are sorted by their first eight bytes sixteen bits at a time, then by their bytes
// where those are equal: on 500,000 rows of a list as stored (ids ascending) that took 10-12 ms against
// std::sort's 33 ms, whose pivots fell back to a heap sort; shuffled, 26-36 ms against 51 ms.

#include "LargeAllocator.h"
#include "Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <span>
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

    // Takes the memory for the rows now rather than at the first add(), for a caller that adds from
    // another thread: memory a thread takes first stays with that thread's allocator.
    void reserve();
    // Copies the row; fails when a run could not be written.
    [[nodiscard]] Result<void> add(std::string_view row);
    // Calls `each` for every row added, in ascending byte order (equal rows each once per add);
    // fails when a run could not be read back. Call once.
    [[nodiscard]] Result<void> finish(const std::function<void(std::string_view)>& each);
    // The same, in two parts at once: the rows of the first part go to `first` on this thread while
    // the rest go to `second` on a thread of its own; the first part's rows, then the second's, are
    // every row in order. Where the rows did not all fit in memory, or are few, every row goes to
    // `first` and none to `second`. Call once, instead of finish().
    [[nodiscard]] Result<void> finish(const std::function<void(std::string_view)>& first,
                                      const std::function<void(std::string_view)>& second);
    // Once the rows are given in two parts: memory the sort used and needs no more, touched already,
    // for `second` to write into until releaseRoom() (fresh memory costs a page fault per page
    // touched); empty when there is none.
    std::span<char> spareRoom() const { return m_spare; }
    void releaseRoom() { freeScratch(); }
    // Runs written so far (0 while everything fits in memory).
    int runs() const { return int(m_runs.size()); }
    // Bytes of the rows held in memory now.
    size_t heldBytes() const { return m_bytes.size(); }

private:
    class Run;
    // A held row: its first eight bytes as a big-endian number (zeros after a shorter row; once the
    // rows are sorted, the eight after the bytes every held row begins with), so that most comparisons
    // need no look at the bytes, and where its bytes lie in m_bytes.
    struct Held
    {
        quint64 prefix;
        quint32 at;
        quint32 size;
    };
    std::string_view bytesOf(const Held& h) const { return { m_bytes.data() + h.at, h.size }; }
    using HeldRows = std::vector<Held, LargeAllocator<Held>>;
    bool before(const Held& a, const Held& b) const
    {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return bytesOf(a) < bytesOf(b);
    }
    // A row's first eight bytes as a big-endian number, zeros after a shorter row.
    static quint64 prefixOf(std::string_view row);
    // Takes the held rows' prefixes after the bytes all of them begin with (a value's tag and length,
    // a group's first character), which would leave the sort by prefixes nothing to tell apart. Their
    // order is unchanged: those bytes are equal.
    void skipCommonStart();
    // Sorts [first, last) of the held rows, using as much room at `scratch` and `counts` (kCounts).
    static constexpr size_t kCounts = size_t(4) << 16;
    void sortRange(Held* first, Held* last, Held* scratch, quint32* counts) const;
    // Room for the sort's passes, as the system gives it (filling it first would touch every page
    // twice): let go once the rows are sorted, or, where they are given in two parts, lent to the
    // second (see spareRoom()) until releaseRoom().
    struct Scratch
    {
        Held* rows = nullptr;
        size_t size = 0;
        quint32* counts = nullptr; // 2 * kCounts
    };
    Scratch& scratchFor(size_t rows);
    void freeScratch();
    // Sorts the held rows, many of them as two halves on two threads: where the second sorted half
    // begins, or 0 when they are sorted as one.
    size_t sortHalves();
    void sortHeld();
    Result<void> spill();

    qint64 m_budget;
    LargeString m_bytes; // every held row, one after the other
    HeldRows m_rows;
    std::vector<std::unique_ptr<Run>> m_runs;
    Scratch m_scratch;
    std::span<char> m_spare;
};

} // namespace chouhao
