/*
 * Lists the copies of the data file beside the recorded change each one preceded, and puts a
 * chosen copy back. FormShow matches the time in a copy's file name against the times in the
 * record, and stores the full path in the row. btn1Click reads that path, asks, restores, deals
 * with a commitment the copy may have reopened, and then announces the change and fills the list
 * again. Because a restore replaces the record too, nothing read before it can be reused
 * afterwards.
 */
#include "backups.h"

#include "RecordLines.h"

#include "AppPaths.h"
#include "Backup.h"
#include "Commitment.h"
#include "Database.h"
#include "ErrorReport.h"
#include "MessageService.h"
#include "ProgramRefs.h"
#include "RecordChain.h"
#include "Settings.h"
#include "SummaryRefresh.h"
#include "TextPrompt.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <optional>

namespace chouhao {

namespace {

const QString kTitle = QStringLiteral("恢复备份");

// The moment a copy was made, from its name (data-YYYYMMDD-HHMMSS-mmm.mdb, local time).
std::optional<QDateTime> madeAt(const QString& path)
{
    // Static, so the pattern is compiled once and not for each copy.
    static const QRegularExpression stamp(QStringLiteral("(\\d{8}-\\d{6}-\\d{3})"));
    const QRegularExpressionMatch m = stamp.match(QFileInfo(path).fileName());
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks only the count of digits; a month of 13 matches it but gives an invalid
    // time. The last three digits are milliseconds, so "141530-250" means 14:15:30.250.
    const QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

} // namespace

Tbackups::Tbackups(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("backups"));
    setWindowTitle(kTitle);
    resize(720, 360);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("每次覆盖导入、作废、恢复备份和更换数据库密码之前，数据文件都会先备份。"
                                           "恢复某个备份时，当前数据文件也会先备份，恢复本身记入抽签记录。"),
                            this);
    hint->setObjectName(QStringLiteral("lbl1"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_list = new QTableWidget(0, 3, this);
    m_list->setObjectName(QStringLiteral("dbgrd1"));
    m_list->setHorizontalHeaderLabels(
        { QStringLiteral("备份时间"), QStringLiteral("备份之后的改动"), QStringLiteral("文件") });
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // btn1Click acts on the row of the first selected item, which relies on a single whole row
    // being selected.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_restore = new QPushButton(QStringLiteral("恢复所选备份(&R)…"), this);
    m_restore->setObjectName(QStringLiteral("btn1"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("btn2"));
    buttons->addWidget(m_restore);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_restore, &QPushButton::clicked, this, guard(this, &Tbackups::btn1Click));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // The button follows the selection, so it cannot be pressed while no row is chosen.
    connect(m_list, &QTableWidget::itemSelectionChanged, this,
            [this] { m_restore->setEnabled(!m_list->selectedItems().isEmpty()); });
    // The list is filled before the window is shown, and under runGuarded because no button click
    // wraps this call.
    runGuarded([this] { FormShow(); });
    showAsChild(this, mainArea(), QStringLiteral("backups"));
}

Tbackups::~Tbackups() = default;

void Tbackups::FormShow()
{
    m_list->setRowCount(0);
    // Set directly because a table that was already empty, as on first opening, changes no
    // selection and so sends no signal.
    m_restore->setEnabled(false);
    Database& db = m_services.store;
    // Read once for all copies. On failure the list stays empty and the button disabled.
    const Result<std::vector<record::Entry>> all = record::entries(db);
    if (!all) {
        MessageService::storeFailure(all.failure());
        return;
    }
    // Made anew on each call, so names cached before a restore are not shown after it.
    recordtext::ContestantNames names(db);
    QStringList copies = backup::list(AppPaths::dataFile());
    std::reverse(copies.begin(), copies.end()); // newest first
    for (const QString& path : copies) {
        const std::optional<QDateTime> made = madeAt(path);
        // What the copy was made for: the first change recorded from its moment on.
        QString after = QStringLiteral("（其后没有记入抽签记录的改动，例如更换数据库密码）");
        if (made) {
            // The entries run oldest first, so the first match is the change closest after the
            // copy.
            for (const record::Entry& e : *all) {
                // The recorded time is brought to local time because the file name carries local
                // time.
                const QDateTime at = QDateTime::fromString(e.time, Qt::ISODateWithMs).toLocalTime();
                // Copies are made before a list replaces the old one, a void, a restore (and a new
                // database password, which is not recorded).
                const bool discards = e.event.kind == record::kind::voided || e.event.kind == record::kind::restored
                    || (e.event.kind == record::kind::imported
                        && e.event.get(record::Mode) == QStringLiteral("overwrite"));
                // The copy is made before its change is recorded, so equal times count as a match.
                // A copy of 14:15:30.250 skips a void at 14:10 and takes one at 14:15:30.400.
                if (discards && at.isValid() && at >= *made) {
                    after = recordtext::line(e.event,
                                             names.of(e.event.get(record::Uid).value_or(QString()),
                                                      e.event.get(record::Group).value_or(QString())));
                    break;
                }
            }
        }
        const int row = m_list->rowCount();
        m_list->insertRow(row);
        auto* when = new QTableWidgetItem(made ? made->toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString());
        // The row shows only the file name; btn1Click needs the full path and reads it from this
        // item, so it must stay in column 0.
        when->setData(Qt::UserRole, path);
        m_list->setItem(row, 0, when);
        m_list->setItem(row, 1, new QTableWidgetItem(after));
        m_list->setItem(row, 2, new QTableWidgetItem(QFileInfo(path).fileName()));
    }
    m_list->resizeColumnToContents(0);
    m_list->resizeColumnToContents(2);
}

void Tbackups::btn1Click()
{
    // Selecting one row yields an item for each of its cells, all with the same row number.
    const QList<QTableWidgetItem*> chosen = m_list->selectedItems();
    if (chosen.isEmpty())
        return;
    const int row = chosen.constFirst()->row();
    // Path and name are copied out now, because FormShow empties the table before the closing
    // message is built.
    const QString path = m_list->item(row, 0)->data(Qt::UserRole).toString();
    const QString name = QFileInfo(path).fileName();
    if (!MessageService::confirm(QStringLiteral("备份时间：") + m_list->item(row, 0)->text()
                                     + QStringLiteral("\r\n备份之后的改动：") + m_list->item(row, 1)->text()
                                     + QStringLiteral("\r\n\r\n是否用这个备份替换当前数据文件？"
                                                      "当前数据文件会先备份，恢复记入抽签记录。"),
                                 kTitle))
        return;
    const QByteArray key = m_services.settings.databaseKey();
    // Set by restore when the copy does not open with the current key, which tells that case from
    // failures that another password would not cure.
    bool otherKey = false;
    Result<backup::Restored> r = backup::restore(m_services.store, path, key, {}, &otherKey);
    if (!r && otherKey) {
        // A copy made before the database password was changed opens with the password of its time.
        const std::optional<QString> old = TextPrompt::askSecret(
            QStringLiteral("这个备份不能用当前的数据库密码打开，可能是更换数据库密码之前的备份。\n"
                           "请输入备份时的数据库密码："),
            kTitle);
        // Cancelling the prompt ends the attempt without a message.
        if (!old)
            return;
        // The current key is still passed, with the typed password as the copy's own. There is no
        // third attempt: a second failure is reported below whatever its cause.
        r = backup::restore(m_services.store, path, key, old->toUtf8());
    }
    if (!r) {
        MessageService::error(QStringLiteral("恢复备份失败：\r\n") + r.errorText(), QStringLiteral("错误"));
        return;
    }
    // A commitment the copy leaves open may have been revealed in the history just replaced, unless
    // it was open there too.
    Result<std::optional<QString>> revealed = std::optional<QString>();
    if (!r->commitmentKept)
        revealed = fair::revealAfterRestore(m_services.store);
    // A reveal is itself recorded, so the head that restore returned is then out of date. If the
    // new head cannot be read, the restore's own head is shown.
    const QString head = revealed && *revealed ? record::head(m_services.store).value_or(r->head) : r->head;
    // The summary, the listeners and this list are brought up to date before the message box,
    // which would otherwise hold them back until it is closed.
    refreshSummaryAfterChange();
    emit restored();
    FormShow();
    QString text = QStringLiteral("已恢复备份：") + name + QStringLiteral("\r\n恢复前的数据文件已备份为：")
        + QFileInfo(r->backupOfCurrent).fileName() + QStringLiteral("\r\n记录头：") + head;
    if (r->commitmentKept)
        text += QStringLiteral("\r\n\r\n") + backup::commitmentKeptText(*r->commitmentKept);
    else if (!revealed)
        text += QStringLiteral("\r\n\r\n") + fair::notRevealedAfterRestoreText(revealed.errorText());
    else if (*revealed)
        text += QStringLiteral("\r\n\r\n") + fair::revealedAfterRestoreText(**revealed);
    MessageService::information(text, kTitle);
}

} // namespace chouhao
