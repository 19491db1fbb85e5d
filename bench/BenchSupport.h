#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "Database.h"

namespace chouhao::bench {

// Ends the benchmark with "what: error" when `ok` is false.
void check(bool ok, const char* what, const QString& error);
// The same for a step of the store, with its failure's text.
inline void check(const Result<void>& done, const char* what)
{
    check(done.ok(), what, done.errorText());
}

// A schema of the benchmark's own on a PostgreSQL server, holding the program's tables; `db()` is
// connected to it. Dropped when the object goes. Ends the benchmark when the server refuses.
class ServerSchema
{
public:
    explicit ServerSchema(const QString& server);
    ~ServerSchema();
    const QString& name() const { return m_name; }
    // A connection string that reaches the schema, for more connections.
    const QString& connection() const { return m_connection; }
    Database& db() { return m_db; }

private:
    QString m_server, m_name, m_connection;
    Database m_db;
};

// Seconds taken by f.
double seconds(const std::function<void()>& f);
// The smallest of `runs` timings: the least disturbed by the other work of the machine.
double best(int runs, const std::function<void()>& f);

// Runs the sqlcipher shell on `file` with `script` on standard input (the key pragma is put first);
// returns its standard output. Exits the benchmark when the shell fails.
QByteArray runShell(const QString& file, const QByteArray& key, const QByteArray& script);

// One row of table `user`, as UTF-8 bytes.
struct Row
{
    QByteArray id, uid, name, group, sunxu, flag;
};
// Creates an encrypted data file at `file` holding rows row(1) … row(count), in one transaction, as
// a file made before the record (its first open takes the list over as found); returns the seconds
// the filling took. Exits the benchmark on failure.
double makeDataFile(const QString& file, const QByteArray& key, int count, const std::function<Row(int)>& row);

// Writes an import file of contestants (500 groups, Chinese names), GBK with CR LF, a block of lines
// at a time: `lines` lines, or (lines 0) as many as make `bytes` bytes. Returns the lines written.
qint64 writeContestantFile(const QString& path, qint64 lines, qint64 bytes = 0);

// Peak resident memory of this process so far, in MiB.
double peakMemoryMiB();
// The same for the ended child processes, the largest of them; 0 where the platform does not tell.
double childrenPeakMemoryMiB();

} // namespace chouhao::bench
