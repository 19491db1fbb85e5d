#include "recordview.h"
#include "ui_recordview.h"

#include "Database.h"
#include "ErrorReport.h"
#include "MessageService.h"
#include "ProgramRefs.h"
#include "Record.h"

#include <QDateTime>
#include <QHeaderView>
#include <QStandardItemModel>

namespace chouhao {

namespace {

const QString kTitle = QStringLiteral("抽签记录");

QString kindText(const QString& kind)
{
    static const QHash<QString, QString> texts {
        { record::kind::found, QStringLiteral("原有名单") },   { record::kind::imported, QStringLiteral("导入名单") },
        { record::kind::order, QStringLiteral("原有顺序") },   { record::kind::drawn, QStringLiteral("抽取顺序") },
        { record::kind::voided, QStringLiteral("作废顺序") },  { record::kind::password, QStringLiteral("修改密码") },
        { record::kind::restored, QStringLiteral("恢复备份") }
    };
    return texts.value(kind, kind);
}

QString fieldsText(const record::Event& e)
{
    QStringList out;
    for (int f = 0; f < record::FieldCount; ++f)
        if (const Value v = e.fields[f])
            out << QStringLiteral("%1=%2").arg(QLatin1String(record::fieldName(record::Field(f))), *v);
    return out.join(QLatin1Char(' '));
}

} // namespace

Trecord::Trecord(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::record>())
{
    ui->setupUi(this);
    m_events = new QStandardItemModel(this);
    m_events->setHorizontalHeaderLabels({ QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("事件"),
                                          QStringLiteral("内容"), QStringLiteral("哈希") });
    ui->dbgrd1->setModel(m_events);
    ui->dbgrd1->horizontalHeader()->setStretchLastSection(true);
    ui->dbgrd1->verticalHeader()->hide();
    connect(ui->btn1, &QPushButton::clicked, this, guard(this, &Trecord::btn1Click));
    runGuarded([this] { FormShow(); });
    showAsChild(this);
}

Trecord::~Trecord() = default;

void Trecord::FormShow()
{
    Database& db = con1();
    QString error;
    const std::optional<std::vector<record::Entry>> all = record::entries(db, &error);
    const std::optional<QString> print = all ? record::lastFingerprint(db, &error) : std::nullopt;
    if (!all || !print) {
        MessageService::queryFailure(error);
        return;
    }
    m_events->removeRows(0, m_events->rowCount());
    for (const record::Entry& e : *all) {
        const QDateTime time = QDateTime::fromString(e.time, Qt::ISODateWithMs).toLocalTime();
        m_events->appendRow({ new QStandardItem(QString::number(e.seq)),
                              new QStandardItem(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                              new QStandardItem(kindText(e.event.kind)), new QStandardItem(fieldsText(e.event)),
                              new QStandardItem(e.hash.left(16)) });
    }
    ui->dbgrd1->resizeColumnsToContents();
    ui->dbgrd1->scrollToBottom();
    ui->lbl1->setText(QStringLiteral("名单指纹：") + (print->isEmpty() ? QStringLiteral("（尚无名单）") : *print));
    ui->lbl2->setText(QStringLiteral("记录头：") + (all->empty() ? record::kZeroHash : all->back().hash));
}

void Trecord::btn1Click()
{
    FormShow();
    const record::Verdict v = record::verify(con1());
    if (v.ok)
        MessageService::information(
            QStringLiteral("核对通过：记录与选手表一致。\r\n共 %1 条记录\r\n记录头：%2").arg(v.records).arg(v.head),
            kTitle);
    else
        MessageService::error(QStringLiteral("核对未通过：\r\n") + v.problem, kTitle);
}

} // namespace chouhao
