/*
 * Wraps SQLite's default file layer so that small reads of a main database file are served from a
 * buffer in memory. aheadOpen() sets up each file and opens the default layer's file behind it;
 * aheadRead() fills and uses the window, and the other file calls are passed down, apart from the
 * memory-mapping ones. Calls that write, truncate or change a lock empty the window first.
 * readAheadFileLayer() must have run before any of this, since it sets g_base.
 */
#include "ReadAheadFile.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace chouhao {

namespace {

// In bytes: 262,144, which makes the limit below 65,536; a read of exactly that size still uses
// the window.
constexpr int kWindow = 256 << 10;
// Reads larger than this go straight to the file.
constexpr int kLargestAhead = kWindow / 4;

sqlite3_vfs* g_base = nullptr; // the default layer, which does the work

// The window holds the file's bytes from windowAt up to, but not including, windowAt + windowSize.
// A windowSize of 0 means empty, whatever windowAt says.
struct AheadFile
{
    sqlite3_file file; // first: the engine sees this
    sqlite3_file* base; // the default layer's file, right after this struct
    char* window; // the main database file's window, or nullptr for other files
    sqlite3_int64 windowAt;
    int windowSize;
};

// The cast holds only because `file` is the first member, so both pointers have the same address.
AheadFile* ahead(sqlite3_file* f)
{
    return reinterpret_cast<AheadFile*>(f);
}

sqlite3_file* base(sqlite3_file* f)
{
    return ahead(f)->base;
}

// The buffer stays allocated for the next fill; with size 0 no read of one byte or more can pass
// the range test in aheadRead().
void dropWindow(sqlite3_file* f)
{
    ahead(f)->windowSize = 0;
}

int aheadClose(sqlite3_file* f)
{
    AheadFile* a = ahead(f);
    const int rc = a->base->pMethods->xClose(a->base);
    std::free(a->window);
    a->window = nullptr;
    return rc;
}

int aheadRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset)
{
    AheadFile* a = ahead(f);
    sqlite3_file* b = a->base;
    if (!a->window || amount > kLargestAhead)
        return b->pMethods->xRead(b, out, amount, offset);
    // The whole range must lie inside. With a full window at 4096, which ends at 266240, a
    // 1024-byte read at 265216 is copied from it, and one at 266240 fills it anew.
    if (offset >= a->windowAt && offset + amount <= a->windowAt + a->windowSize) {
        std::memcpy(out, a->window + (offset - a->windowAt), size_t(amount));
        return SQLITE_OK;
    }
    // A window as long as the file allows: a read past its end is the default layer's to answer
    // (a short read, the rest filled with zeros).
    sqlite3_int64 size = 0;
    int rc = b->pMethods->xFileSize(b, &size);
    if (rc != SQLITE_OK)
        return rc;
    // The minimum is taken in 64 bits, before narrowing, since the rest of a large file may not
    // fit an int. With a size of 300000 and an offset of 262144 the length is 37856; past the end
    // it is negative and the read goes to the default layer.
    const auto length = int(std::min<sqlite3_int64>(kWindow, size - offset));
    // Emptied before the buffer is overwritten, so that a failed read leaves no window that claims
    // bytes it does not hold.
    a->windowSize = 0;
    if (length < amount)
        return b->pMethods->xRead(b, out, amount, offset);
    rc = b->pMethods->xRead(b, a->window, length, offset);
    if (rc != SQLITE_OK)
        return rc;
    a->windowAt = offset;
    a->windowSize = length;
    std::memcpy(out, a->window, size_t(amount));
    return SQLITE_OK;
}

int aheadWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    // Dropped before the write and whatever its result, since even a failed write may have changed
    // part of the file.
    dropWindow(f);
    return base(f)->pMethods->xWrite(base(f), data, amount, offset);
}

int aheadTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    dropWindow(f);
    return base(f)->pMethods->xTruncate(base(f), size);
}

int aheadSync(sqlite3_file* f, int flags)
{
    return base(f)->pMethods->xSync(base(f), flags);
}

int aheadFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return base(f)->pMethods->xFileSize(base(f), size);
}

int aheadLock(sqlite3_file* f, int level)
{
    dropWindow(f);
    return base(f)->pMethods->xLock(base(f), level);
}

int aheadUnlock(sqlite3_file* f, int level)
{
    dropWindow(f);
    return base(f)->pMethods->xUnlock(base(f), level);
}

int aheadCheckReservedLock(sqlite3_file* f, int* reserved)
{
    return base(f)->pMethods->xCheckReservedLock(base(f), reserved);
}

int aheadFileControl(sqlite3_file* f, int op, void* arg)
{
    return base(f)->pMethods->xFileControl(base(f), op, arg);
}

int aheadSectorSize(sqlite3_file* f)
{
    return base(f)->pMethods->xSectorSize(base(f));
}

int aheadDeviceCharacteristics(sqlite3_file* f)
{
    return base(f)->pMethods->xDeviceCharacteristics(base(f));
}

int aheadShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** map)
{
    return base(f)->pMethods->xShmMap(base(f), region, size, extend, map);
}

int aheadShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    // In WAL mode read transactions begin and end with these shared-memory locks while the file
    // lock stays held, so dropping the window in aheadLock() and aheadUnlock() would not be
    // enough.
    dropWindow(f);
    return base(f)->pMethods->xShmLock(base(f), offset, n, flags);
}

void aheadShmBarrier(sqlite3_file* f)
{
    base(f)->pMethods->xShmBarrier(base(f));
}

int aheadShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return base(f)->pMethods->xShmUnmap(base(f), deleteFlag);
}

// A null page with SQLITE_OK tells the engine to fall back to xRead.
int aheadFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** pages)
{
    // No memory-mapped pages: every read goes through the window.
    (void)f;
    (void)offset;
    (void)amount;
    *pages = nullptr;
    return SQLITE_OK;
}

int aheadUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    (void)f;
    (void)offset;
    (void)page;
    return SQLITE_OK;
}

// Version 3 is the one with xFetch and xUnfetch. The entries are matched by position, so their
// order must stay that of sqlite3_io_methods.
const sqlite3_io_methods kMethods = {
    3,
    aheadClose,
    aheadRead,
    aheadWrite,
    aheadTruncate,
    aheadSync,
    aheadFileSize,
    aheadLock,
    aheadUnlock,
    aheadCheckReservedLock,
    aheadFileControl,
    aheadSectorSize,
    aheadDeviceCharacteristics,
    aheadShmMap,
    aheadShmLock,
    aheadShmBarrier,
    aheadShmUnmap,
    aheadFetch,
    aheadUnfetch,
};

int aheadOpen(sqlite3_vfs* /*layer*/, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    AheadFile* a = ahead(f);
    // The default layer's file lies in the same block, just past this struct; the engine allocates
    // that block by the szOsFile set at registration.
    a->base = reinterpret_cast<sqlite3_file*>(a + 1);
    a->window = nullptr;
    a->windowAt = 0;
    a->windowSize = 0;
    // While pMethods is null the engine does not call xClose, so each failing path here must free
    // the window itself.
    f->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        a->window = static_cast<char*>(std::malloc(kWindow));
        if (!a->window)
            return SQLITE_NOMEM;
    }
    const int rc = g_base->xOpen(g_base, name, a->base, flags, outFlags);
    // The shared-memory calls are forwarded without a check, and older method tables may lack
    // them, so a file below version 3 is closed and refused.
    if (rc != SQLITE_OK || !a->base->pMethods || a->base->pMethods->iVersion < 3) {
        if (rc == SQLITE_OK && a->base->pMethods)
            a->base->pMethods->xClose(a->base);
        std::free(a->window);
        a->window = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    f->pMethods = &kMethods;
    return SQLITE_OK;
}

// This call and those after it hand down g_base, not the layer they were called on, because the
// default layer may look at its own fields.
int aheadDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_base->xDelete(g_base, name, syncDir);
}

int aheadAccess(sqlite3_vfs*, const char* name, int flags, int* result)
{
    return g_base->xAccess(g_base, name, flags, result);
}

int aheadFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_base->xFullPathname(g_base, name, size, out);
}

void* aheadDlOpen(sqlite3_vfs*, const char* name)
{
    return g_base->xDlOpen(g_base, name);
}

void aheadDlError(sqlite3_vfs*, int size, char* out)
{
    g_base->xDlError(g_base, size, out);
}

void (*aheadDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return g_base->xDlSym(g_base, handle, symbol);
}

void aheadDlClose(sqlite3_vfs*, void* handle)
{
    g_base->xDlClose(g_base, handle);
}

int aheadRandomness(sqlite3_vfs*, int size, char* out)
{
    return g_base->xRandomness(g_base, size, out);
}

int aheadSleep(sqlite3_vfs*, int microseconds)
{
    return g_base->xSleep(g_base, microseconds);
}

int aheadCurrentTime(sqlite3_vfs*, double* now)
{
    return g_base->xCurrentTime(g_base, now);
}

int aheadGetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_base->xGetLastError ? g_base->xGetLastError(g_base, size, out) : 0;
}

int aheadCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now)
{
    if (g_base->iVersion >= 2 && g_base->xCurrentTimeInt64)
        return g_base->xCurrentTimeInt64(g_base, now);
    // Without the 64-bit call, Julian days are turned into milliseconds: 2440587.5 days gives
    // 210866760000000.
    double days = 0;
    const int rc = g_base->xCurrentTime(g_base, &days);
    *now = sqlite3_int64(days * 86400000.0);
    return rc;
}

sqlite3_vfs g_layer = {};

} // namespace

const char* readAheadFileLayer()
{
    static std::once_flag registered;
    static bool ok = false;
    // Threads that call at the same time wait here until registration is over, so each sees the
    // final `ok`.
    std::call_once(registered, [] {
        g_base = sqlite3_vfs_find(nullptr);
        if (!g_base)
            return;
        g_layer.iVersion = 2;
        // Room for both structs, as aheadOpen() puts the default layer's file right behind its
        // own.
        g_layer.szOsFile = int(sizeof(AheadFile)) + g_base->szOsFile;
        g_layer.mxPathname = g_base->mxPathname;
        g_layer.zName = "chouhao-read-ahead";
        g_layer.xOpen = aheadOpen;
        g_layer.xDelete = aheadDelete;
        g_layer.xAccess = aheadAccess;
        g_layer.xFullPathname = aheadFullPathname;
        g_layer.xDlOpen = aheadDlOpen;
        g_layer.xDlError = aheadDlError;
        g_layer.xDlSym = aheadDlSym;
        g_layer.xDlClose = aheadDlClose;
        g_layer.xRandomness = aheadRandomness;
        g_layer.xSleep = aheadSleep;
        g_layer.xCurrentTime = aheadCurrentTime;
        g_layer.xGetLastError = aheadGetLastError;
        g_layer.xCurrentTimeInt64 = aheadCurrentTimeInt64;
        // The 0 keeps this layer from becoming the default, so only connections that name it use
        // it. The engine keeps the pointer, which is why g_layer is static.
        ok = sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK;
    });
    // Without the layer, the default one.
    return ok ? g_layer.zName : nullptr;
}

} // namespace chouhao
