// The server store alone: connecting (password, TLS, failures), chouhao-db on a server, and a
// connection lost in the middle of a draw.
#include "TestSupport.h"

#include "Draw.h"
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
        EXPECT_FALSE(db.connect(c.connection, c.password));
        EXPECT_FALSE(db.isOpen());
        EXPECT_TRUE(db.lastError().contains(QLatin1String(c.reason))) << db.lastError().toStdString();
        EXPECT_FALSE(db.lastError().contains(QString::fromUtf8(c.password)));
    }

    // The right password over a checked TLS connection.
    Database db;
    ASSERT_TRUE(db.connect(tcp + QStringLiteral(" sslmode=verify-full") + root, password, {}, true))
        << db.lastError().toStdString();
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
