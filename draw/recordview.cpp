/*
 * Shows the recorded events as a table and, once the record has been verified, the values to
 * publish. FormShow does all the reading: it hides the old values, fills the table, runs the check
 * and keeps the verdict in m_verdict. The button runs FormShow again and reports that verdict in a
 * box. The same pass measures the columns, and sizeHint uses that width to ask for a window that
 * fits them.
 */
#include "recordview.h"
#include "ui_recordview.h"

#include "Commitment.h"
#include "RecordLines.h"

#include "Database.h"
#include "ErrorReport.h"
#include "MessageService.h"
#include "ProgramRefs.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLayout>
#include <QStandardItemModel>
#include <QStyle>

namespace chouhao {

namespace {

const QString kTitle = QStringLiteral("抽签记录");

} // namespace

Trecord::Trecord(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , ui(std::make_unique<Ui::record>())
{
    ui->setupUi(this);
    m_events = new QStandardItemModel(this);
    // The order of these headings must match the order of the items appended in FormShow.
    m_events->setHorizontalHeaderLabels({ QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("事件"),
                                          QStringLiteral("内容"), QStringLiteral("哈希") });
    ui->dbgrd1->setModel(m_events);
    ui->dbgrd1->horizontalHeader()->setStretchLastSection(true);
    ui->dbgrd1->verticalHeader()->hide();
    connect(ui->btn1, &QPushButton::clicked, this, guard(this, &Trecord::btn1Click));
    // Runs before the window is shown, so sizeHint already has a measured column width.
    runGuarded([this] { FormShow(); });
    showAsChild(this, mainArea(), QStringLiteral("record"));
}

Trecord::~Trecord() = default;

void Trecord::FormShow()
{
    // Nothing to publish before the check has passed: a head beside a table it does not bear out
    // would vouch for a forgery.
    m_verdict = {};
    ui->lbl1->hide();
    ui->lbl2->hide();
    ui->lbl4->hide();
    ui->lbl3->clear();
    Database& db = m_services.store;
    const Result<std::vector<record::Entry>> all = record::entries(db);
    if (!all) {
        MessageService::storeFailure(all.failure());
        return;
    }
    // removeRows keeps the headings set in the constructor; clear() would drop them as well.
    m_events->removeRows(0, m_events->rowCount());
    // Lives for this call only, so each refresh reads the names as they are now.
    recordtext::ContestantNames names(db);
    for (const record::Entry& e : *all) {
        const QDateTime time = QDateTime::fromString(e.time, Qt::ISODateWithMs).toLocalTime();
        const QString name
            = names.of(e.event.get(record::Uid).value_or(QString()), e.event.get(record::Group).value_or(QString()));
        m_events->appendRow({ new QStandardItem(QString::number(e.seq)),
                              new QStandardItem(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                              new QStandardItem(recordtext::kindWord(e.event)),
                              new QStandardItem(recordtext::details(e.event, name)),
                              new QStandardItem(e.hash.left(16)) });
    }
    // Measured with the last column at its contents' width too; it stretches again to fill the window.
    QHeaderView* header = ui->dbgrd1->horizontalHeader();
    // A stretched last section would make length() report the width of the view and not of the
    // contents. The order is therefore stretch off, resize, measure, stretch on.
    header->setStretchLastSection(false);
    ui->dbgrd1->resizeColumnsToContents();
    m_columnsWidth = header->length();
    header->setStretchLastSection(true);
    // Entries are appended oldest first, so the newest is at the bottom.
    ui->dbgrd1->scrollToBottom();
    m_verdict = record::verify(db);
    // Visibility follows the verdict, so the fingerprint and head appear only for a record that
    // passed.
    ui->lbl1->setVisible(m_verdict.ok);
    ui->lbl2->setVisible(m_verdict.ok);
    if (m_verdict.ok) {
        ui->lbl1->setText(QStringLiteral("名单指纹：")
                          + (m_verdict.fingerprint.isEmpty() ? QStringLiteral("（尚无名单）") : m_verdict.fingerprint));
        ui->lbl2->setText(QStringLiteral("记录头：") + m_verdict.head);
        // Drops the red that an earlier failed check may have left on this label.
        ui->lbl3->setPalette(QPalette());
        // The seed stays in its own table; only its hash, the commitment, is ever shown before the reveal.
        const Result<std::optional<QString>> commitment = fair::openCommitment(db);
        // Three cases: a commitment is open and is shown, none is open and the label stays hidden,
        // or the read failed and the label says so. Only the first asks the operator to publish
        // the commitment too.
        if (commitment && *commitment) {
            ui->lbl4->setText(QStringLiteral("抽签承诺：") + fair::shortForm(**commitment) + QStringLiteral("（完整：")
                              + **commitment + QStringLiteral("）"));
            ui->lbl4->show();
            ui->lbl3->setText(
                QStringLiteral("* 请公布名单指纹、记录头和抽签承诺，以便日后核对名单和抽签过程未被改动。"));
        } else {
            if (!commitment)
                ui->lbl4->setText(QStringLiteral("抽签承诺：读取失败（") + record::oneLine(commitment.errorText())
                                  + QStringLiteral("）"));
            ui->lbl4->setVisible(!commitment);
            ui->lbl3->setText(QStringLiteral("* 请公布名单指纹和记录头，以便日后核对名单和抽签过程未被改动。"));
        }
    } else {
        ui->lbl1->clear();
        ui->lbl2->clear();
        // Starts from the label's own palette and changes only the text colour, leaving its other
        // colours alone.
        QPalette red = ui->lbl3->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        ui->lbl3->setPalette(red);
        // Reduced to one line to suit the label; btn1Click shows the problem in full.
        ui->lbl3->setText(QStringLiteral("核对未通过：") + record::oneLine(m_verdict.problem));
    }
}

QSize Trecord::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ui->dbgrd1);
    // Everything beside the columns is added so that no horizontal scrolling is needed. Margins of
    // 9 and 9, a frame of 1, columns of 700 and a scroll bar of 17 give 18 + 2 + 700 + 17 = 737.
    const int wide = margins.left() + margins.right() + 2 * ui->dbgrd1->frameWidth() + m_columnsWidth + scrollBar;
    // The form's own hint remains the lower limit, which also covers an empty or narrow table.
    hint.setWidth(qMax(hint.width(), wide));
    return hint;
}

void Trecord::btn1Click()
{
    // The check is always repeated, so the box never reports a verdict from an earlier look at the
    // record.
    FormShow();
    const record::Verdict& v = m_verdict;
    // FormShow resets the verdict first and returns early when reading fails, so a verdict that is
    // not ok and names no problem means that no check took place.
    if (!v.ok && v.problem.isEmpty())
        return; // the record could not be read, and the box said so
    if (v.ok)
        MessageService::information(
            QStringLiteral("核对通过：记录与选手表一致。\r\n共 %1 条记录\r\n记录头：%2").arg(v.records).arg(v.head),
            kTitle);
    else
        MessageService::error(QStringLiteral("核对未通过：\r\n") + v.problem, kTitle);
}

} // namespace chouhao
