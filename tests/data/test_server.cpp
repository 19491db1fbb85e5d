// The server store alone: connecting (password, TLS, failures), chouhao-db on a server, and a
// connection lost in the middle of a draw.
#include "TestSupport.h"

#include "Draw.h"
#include "RecordCheck.h"
#include "Schema.h"
#include "Settings.h"

#include <QFile>
#include <QProcess>
#include <QSettings>

using namespace chouhao;
using namespace chouhao::test;

namespace {

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

// The tables (and views) a schema holds, by name.
QStringList tablesIn(const QString& schema)
{
    Database db;
    EXPECT_TRUE(succeeded(db.connect(testServer(), {}, {}, true)));
    Query q;
    EXPECT_TRUE(q.open(db,
                       QStringLiteral("select table_name from information_schema.tables where table_schema = $1 "
                                      "order by table_name"),
                       { schema }))
        << q.errorText().toStdString();
    QStringList names;
    for (int r = 0; r < q.recordCount(); ++r)
        names << *q.value(r, 0);
    return names;
}

// Points the installation's settings at a server.
void setServer(const Installation& inst, const QString& connection, const QString& schema = QString())
{
    QSettings ini(inst.settingsFile(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("database/server"), connection);
    if (!schema.isEmpty())
        ini.setValue(QStringLiteral("database/schema"), schema);
}

} // namespace

TEST(Server, ConnectionFailuresGiveTheServerReasonAndNeverThePassword)
{
    CHOUHAO_REQUIRE_SERVER();
    const QString tcp = env("CHOUHAO_TEST_PG_TCP");
    const QByteArray password = env("CHOUHAO_TEST_PG_PASSWORD").toUtf8();
    const QString root = QStringLiteral(" sslrootcert=") + env("CHOUHAO_TEST_PG_ROOTCERT");
    struct Case
    {
        const char* name;
        QString connection;
        QByteArray password;
        const char* reason;
    };
    const std::vector<Case> cases {
        { "wrong password", tcp + QStringLiteral(" sslmode=require"), "wrong-Secret-42",
          "password authentication failed" },
        { "certificate for another host",
          tcp + QStringLiteral(" host=desk.example hostaddr=127.0.0.1 sslmode=verify-full") + root, password,
          "does not match host name" },
        { "no root certificate to check against",
          tcp + QStringLiteral(" sslmode=verify-ca sslrootcert=/nonexistent/root.crt"), password,
          "root certificate file" },
        { "nothing listening", QStringLiteral("host=127.0.0.1 port=1 dbname=postgres"), password, "refused" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        const Result<void> connected = db.connect(c.connection, c.password);
        EXPECT_FALSE(connected);
        EXPECT_FALSE(db.isOpen());
        EXPECT_TRUE(connected.errorText().contains(QLatin1String(c.reason))) << connected.errorText().toStdString();
        EXPECT_FALSE(connected.errorText().contains(QString::fromUtf8(c.password)));
    }

    // The right password over a checked TLS connection.
    Database db;
    ASSERT_TRUE(succeeded(db.connect(tcp + QStringLiteral(" sslmode=verify-full") + root, password, {}, true)));
    Query q;
    ASSERT_TRUE(q.open(db, QStringLiteral("select ssl from pg_stat_ssl where pid = pg_backend_pid()")));
    EXPECT_EQ(q.value(0, 0), T("t"));
}

TEST(Server, DbToolCreatesImportsAndSummarisesOnTheServer)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::File);
    QFile::remove(inst.dataFile());
    ServerSchema schema;
    {
        QSettings ini(inst.settingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/server"), schema.connection());
    }
    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("create") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(inst.dataFile())) << "no data file when a server is named";
    r = runDbTool(inst.dir(), { QStringLiteral("create") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("已有表"))) << r.err.toStdString();

    const QString csv = inst.dir() + QStringLiteral("/list.csv");
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,1,a,A,0,0\n2,2,b,A,0,0\n3,3,c,B,0,0\n");
    }
    r = runDbTool(inst.dir(), { QStringLiteral("import"), csv });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("draw"), QStringLiteral("1"), QStringLiteral("A") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runDbTool(inst.dir(),
                  { QStringLiteral("void"), QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("--reason"),
                    QStringLiteral("缺席") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("draw"), QStringLiteral("--remaining"), QStringLiteral("A") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The import, two draws, the void and the draw again, each recorded, in one chain.
    r = runDbTool(inst.dir(), { QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("ok: 5 records, head "))) << r.out.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("概况：总人数 3 人，总组数 2 组。,未排序 1 人次。")))
        << r.out.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("restore"), QStringLiteral("data-x.mdb") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("服务器自己的备份"))) << r.err.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("rekey") });
    EXPECT_NE(r.exitCode, 0);

    // A server that refuses: its reason, and never the password from the settings.
    {
        QSettings ini(inst.settingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/server"), env("CHOUHAO_TEST_PG_TCP"));
        ini.setValue(QStringLiteral("database/password"), QStringLiteral("Wrong-Secret-77"));
    }
    r = runDbTool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QLatin1String("password authentication failed"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("Wrong-Secret-77")));
}

TEST(Server, ConnectionLostMidDrawStoresNothingAndTheDrawCanBeTriedAgain)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    inst.addRows(
        { { T("1"), T("1"), T("a"), T("A"), T("0"), T("0") }, { T("2"), T("2"), T("b"), T("A"), T("0"), T("0") } });
    const auto before = inst.rows(QStringLiteral("id"));
    Query q;
    ASSERT_TRUE(q.open(inst.db(), QStringLiteral("select pg_backend_pid()")));
    const QString pid = *q.value(0, 0);

    // The connection ends while the draw holds its transaction, as when the network drops.
    const draw::DrawResult lost = draw::drawOrder(inst.db(), QStringLiteral("1"), QStringLiteral("A"), [&] {
        Database other;
        ASSERT_TRUE(other.connect(inst.schema()->connection(), {}));
        Query kill;
        ASSERT_TRUE(kill.open(other, QStringLiteral("select pg_terminate_backend(cast($1 as integer))"), { pid }));
    });
    EXPECT_NE(lost.status, draw::DrawResult::Status::Drawn);
    EXPECT_FALSE(lost.error.isEmpty());
    EXPECT_TRUE(inst.db().connectionLost()) << "the desk says the connection failed, not the query";
    // The next statement connects again.
    EXPECT_EQ(inst.rows(QStringLiteral("id")), before) << "nothing half stored";
    EXPECT_FALSE(inst.db().connectionLost());

    const draw::DrawResult again = draw::drawOrder(inst.db(), QStringLiteral("1"), QStringLiteral("A"));
    ASSERT_EQ(again.status, draw::DrawResult::Status::Drawn) << again.error.toStdString();
    EXPECT_EQ(inst.rows(QStringLiteral("id"))[0][4], QString::number(again.pick));
}

// A password written into the connection string is refused before anything is sent: the string names
// a port where nothing listens, so any attempt to connect would fail with "refused" instead.
TEST(Server, PasswordInTheConnectionStringIsRefusedWithoutShowingIt)
{
    CHOUHAO_REQUIRE_SERVER();
    const char* secret = "Hidden-Pw-613";
    const QStringList connections {
        QStringLiteral("host=127.0.0.1 port=1 dbname=postgres password=Hidden-Pw-613"),
        QStringLiteral("host=127.0.0.1 port=1 dbname=postgres password='Hidden-Pw-613' user=chouhao"),
        QStringLiteral("postgresql://chouhao:Hidden-Pw-613@127.0.0.1:1/postgres"),
        QStringLiteral("postgresql://127.0.0.1:1/postgres?password=Hidden-Pw-613"),
    };
    Installation inst(StoreKind::File);
    QFile::remove(inst.dataFile());
    for (const QString& connection : connections) {
        SCOPED_TRACE(connection.toStdString());
        Database db;
        const Result<void> connected = db.connect(connection, "settings-password");
        EXPECT_FALSE(connected);
        EXPECT_FALSE(db.isOpen());
        EXPECT_TRUE(connected.errorText().contains(QStringLiteral("不能写密码")))
            << connected.errorText().toStdString();
        EXPECT_FALSE(connected.errorText().contains(QLatin1String(secret)));
        EXPECT_FALSE(connected.errorText().contains(QLatin1String("refused")));

        setServer(inst, connection);
        for (const char* command : { "summary", "create" }) {
            const ToolRun r = runDbTool(inst.dir(), { QString::fromLatin1(command) });
            EXPECT_NE(r.exitCode, 0) << command;
            EXPECT_TRUE(r.err.contains(QStringLiteral("不能写密码"))) << command << r.err.toStdString();
            EXPECT_FALSE((r.out + r.err).contains(QLatin1String(secret))) << command;
            EXPECT_FALSE(r.err.contains(QLatin1String("refused"))) << command;
        }
    }
}

// Reading commands on a schema with no tables yet refuse with one clear line and leave the schema
// as empty as they found it, so that create afterwards still makes the store.
TEST(Server, ReadCommandsOnAnEmptySchemaCreateNothing)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::File);
    QFile::remove(inst.dataFile());
    ServerSchema schema;
    setServer(inst, schema.connection());
    const QString pdf = inst.dir() + QStringLiteral("/sheet.pdf");
    const std::vector<QStringList> commands { { QStringLiteral("verify") },
                                              { QStringLiteral("summary") },
                                              { QStringLiteral("log") },
                                              { QStringLiteral("sheet"), pdf } };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = runDbTool(inst.dir(), command);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QStringLiteral("chouhao-db create"))) << r.err.toStdString();
        // One line of the program's own (Qt's note about its runtime folder aside).
        QStringList lines = r.err.trimmed().split(QLatin1Char('\n'));
        lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("QStandardPaths:")); });
        EXPECT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_EQ(tablesIn(schema.name()), QStringList());
    }
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_FALSE(QFile::exists(inst.dataFile()));
    const ToolRun made = runDbTool(inst.dir(), { QStringLiteral("create") });
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(tablesIn(schema.name()),
              (QStringList { "chouhao_meta", "fair_seed", "password", "record", "record_mark", "user" }));
    const ToolRun checked = runDbTool(inst.dir(), { QStringLiteral("verify") });
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
}

// PostgreSQL's recommended setup gives each user a schema of its own name, first on the search path.
// With the contest's tables in the schema the settings name, a decoy list in the user's schema is
// never read nor written: not by the program's statements, not by chouhao-db.
TEST(Server, ASchemaNamedLikeTheUserChangesNothing)
{
    CHOUHAO_REQUIRE_SERVER();
    Database admin;
    ASSERT_TRUE(succeeded(admin.connect(testServer(), {}, {}, true)));
    Query q;
    ASSERT_TRUE(q.open(admin, QStringLiteral("select current_user")));
    const QString user = *q.value(0, 0);
    ASSERT_TRUE(succeeded(admin.exec(QStringLiteral("create schema \"%1\"").arg(user))));
    struct DropUserSchema
    {
        Database& db;
        QString name;
        ~DropUserSchema() { (void)db.exec(QStringLiteral("drop schema \"%1\" cascade").arg(name)); }
    } dropLater { admin, user };
    const QString decoy = QStringLiteral("\"%1\".\"user\"").arg(user);
    ASSERT_TRUE(admin.exec(QStringLiteral("create table %1 (id text, uid text, username text, \"group\" text, "
                                          "sunxu text, biaoshi text)")
                               .arg(decoy)));
    ASSERT_TRUE(admin.exec(QStringLiteral("insert into %1 values ('1', '1', '诱饵', 'A', '0', '0'), "
                                          "('2', '9', '诱饵', 'Z', '0', '0')")
                               .arg(decoy)));
    ASSERT_TRUE(q.open(admin, QStringLiteral("select current_schema()")));
    ASSERT_EQ(q.value(0, 0), Value(user)) << "the user's schema comes first on the search path";

    // The contest's store in a schema of its own, named in the settings; the connection string
    // leaves the search path as the server has it.
    Installation inst(StoreKind::File);
    QFile::remove(inst.dataFile());
    ServerSchema store;
    setServer(inst, testServer(), store.name());
    ToolRun r = runDbTool(inst.dir(), { QStringLiteral("create") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(tablesIn(store.name()),
              (QStringList { "chouhao_meta", "fair_seed", "password", "record", "record_mark", "user" }));
    EXPECT_EQ(tablesIn(user), QStringList { "user" });
    const QString csv = inst.dir() + QStringLiteral("/list.csv");
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,1,a,A,0,0\n2,2,b,A,0,0\n");
    }
    r = runDbTool(inst.dir(), { QStringLiteral("import"), csv });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    Database db;
    ASSERT_TRUE(succeeded(db.connect(testServer(), {}, store.name())));
    const draw::DrawResult d = draw::drawOrder(db, QStringLiteral("1"), QStringLiteral("A"));
    ASSERT_EQ(d.status, draw::DrawResult::Status::Drawn) << d.error.toStdString();
    EXPECT_EQ(d.groupSize, 2) << "the group of the configured list, not the decoy's";
    EXPECT_EQ(draw::drawOrder(db, QStringLiteral("9"), QStringLiteral("Z")).status,
              draw::DrawResult::Status::NotInGroup);
    const record::Verdict v = record::verify(db);
    EXPECT_TRUE(v.ok) << v.problem.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("draw"), QStringLiteral("2"), QStringLiteral("A") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("summary") });
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("概况：总人数 2 人，总组数 1 组。"))) << r.out.toStdString();
    r = runDbTool(inst.dir(), { QStringLiteral("verify") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("ok: 3 records, head "))) << r.out.toStdString();

    // The decoy as it was, and the user's schema holds nothing of the program's.
    ASSERT_TRUE(q.open(admin, QStringLiteral("select uid, sunxu, biaoshi from %1 order by uid").arg(decoy)));
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.value(0, 1), T("0"));
    EXPECT_EQ(q.value(1, 1), T("0"));
    EXPECT_EQ(tablesIn(user), QStringList { "user" });
    ASSERT_TRUE(q.open(admin,
                       QStringLiteral("select count(*) from pg_proc p join pg_namespace n on "
                                      "n.oid = p.pronamespace where n.nspname = $1"),
                       { user }));
    EXPECT_EQ(q.intValue(), 0);
}

// A check during the contest sees one moment: verify, run again and again while two desks draw in
// their own processes, never reports tampering. Each desk waits after every draw until told to go
// on; a verify follows every "go", so verifies start while the desks draw, however fast either is.
TEST(Server, VerifyWhileDesksDrawNeverReportsTampering)
{
    CHOUHAO_REQUIRE_SERVER();
    Installation inst(StoreKind::Server);
    const int n = 60, desks = 2;
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({ QString::number(i), QString::number(i), T("选手"), T("决赛"), T("0"), T("0") });
    inst.addRows(rows);
    Database checker;
    ASSERT_TRUE(succeeded(checker.connect(inst.schema()->connection(), {})));
    // Counted before any desk starts: a desk commits its first draw before it waits for us.
    const qint64 before = record::verify(checker).records;
    std::vector<std::unique_ptr<QProcess>> children;
    std::vector<QProcess*> running;
    for (int d = 0; d < desks; ++d) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(CHOUHAO_BIN "/draw_child"),
                 { inst.dir(), QStringLiteral("决赛"), QString::number(d), QString::number(desks),
                   QStringLiteral("--stop"), QStringLiteral("drawn") });
        ASSERT_TRUE(p->waitForStarted());
        running.push_back(p.get());
        children.push_back(std::move(p));
    }
    int verifies = 0, draws = 0;
    while (!running.empty()) {
        const bool arrived = waitFor(
            [&] {
                for (QProcess* p : running)
                    if (p->canReadLine() || p->state() == QProcess::NotRunning)
                        return true;
                return false;
            },
            300000);
        ASSERT_TRUE(arrived);
        for (size_t i = 0; i < running.size(); ++i) {
            QProcess* p = running[i];
            if (p->canReadLine()) {
                ASSERT_EQ(p->readLine(), QByteArray("at drawn\n"));
                ++draws;
                p->write("go\n");
                p->waitForBytesWritten();
                // The desk draws on while the record and the list are read.
                const record::Verdict v = record::verify(checker);
                ++verifies;
                ASSERT_TRUE(v.ok) << "verify " << verifies << " after " << draws
                                  << " draws: " << v.problem.toStdString();
            } else if (p->state() == QProcess::NotRunning) {
                EXPECT_EQ(p->exitCode(), 0);
                running.erase(running.begin() + qsizetype(i));
                break;
            }
        }
    }
    EXPECT_EQ(draws, n);
    EXPECT_EQ(verifies, n);
    const record::Verdict last = record::verify(checker);
    EXPECT_TRUE(last.ok) << last.problem.toStdString();
    EXPECT_EQ(last.records, before + n) << "every draw recorded";
    EXPECT_EQ(expectDistinctOrders(inst.db(), n), n);
}
