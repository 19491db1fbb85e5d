#pragma once

// A file layer for the engine that reads a data file ahead, a window of 256 KB at a time, for a
// connection that only reads and walks whole tables. The data file's pages are 1 KB (the format is
// pinned), and the engine reads each with a call of its own: a check of a million rows made 69,000
// of them, and on a virtual machine each costs 1.5-2 us (reading the 105 MB file took 155-212 ms a
// kilobyte at a time, 25 ms in 256 KB windows). The window is dropped whenever the connection takes
// or lets go a lock and whenever it writes, so that it never outlives the read transaction it was
// filled in: as the engine's own page cache, it is read again once another connection may have
// written.

namespace chouhao {

// The name to open a connection with (sqlite3_open_v2's last argument); the layer is registered at
// the first call. The default file layer does everything but the reading of the main file.
const char* readAheadFileLayer();

} // namespace chouhao
