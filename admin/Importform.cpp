#include "Importform.h"

#include "ui_Importform.h"

#include "AdminTexts.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "ExportTarget.h"
#include "ImportTemplate.h"
#include "OutcomeTexts.h"
#include "TextCodec.h"
#include "XlsxExport.h"
#include "XlsxRecords.h"

#include "Desktop.h"
#include "ErrorReport.h"
#include "FileDialogService.h"
#include "Fonts.h"
#include "MessageService.h"
#include "ProgramRefs.h"
#include "SummaryRefresh.h"

#include "Clock.h"
#include "Database.h"
#include "Statements.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QThread>

#include <exception>
#include <optional>

namespace chouhao {

namespace {

// Often enough for the eye, rare enough that a million-line import does not wait on the screen.
constexpr qint64 kPaintIntervalMs = 40;
// Groups listed by name in the import's confirmation; the rest are counted together.
constexpr int kShownGroups = 20;

const QString kInitialFileName = QStringLiteral("*.txt/*.csv");
const QString kOpenFilter = QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.xlsx (*.xlsx)");
const QString kSaveFilter = QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.xlsx (*.xlsx);;*.* (*.*)");

void showQueryFailed(const QString& engineError)
{
    MessageService::warning(admin::text::queryFailed(engineError), admin::text::hint);
}

void showOutcome(const admin::OutcomeText& t)
{
    switch (t.kind) {
        case admin::OutcomeText::Kind::Information:
            MessageService::information(t.text, t.title);
            return;
        case admin::OutcomeText::Kind::Warning:
            MessageService::warning(t.text, t.title);
            return;
        case admin::OutcomeText::Kind::Error:
            MessageService::error(t.text, t.title);
            return;
    }
}

// An import refused for an open commitment says so as it stands: the list itself is not wrong.
admin::OutcomeText importOutcomeText(const admin::ImportResult& r)
{
    if (r.commitmentOpen)
        return { admin::OutcomeText::Kind::Error, r.error, admin::text::abort };
    return admin::outcomeText(r);
}

// A list that cannot be read through is shown in the general error report's box, as it always was;
// every other outcome in its own words.
void showImportOutcome(const admin::ImportResult& r)
{
    if (r.outcome == admin::ImportResult::Outcome::ReadFailed)
        reportGeneralError(r.error);
    else
        showOutcome(importOutcomeText(r));
}

// Runs work on a thread of its own while this one goes on painting, without taking clicks or keys,
// and returns its result or throws what it threw. The import runs so over the shared connection:
// nothing else uses the connection meanwhile, and the window never stops painting, not even while
// the engine builds the indexes and commits.
template <class Work> auto runAside(Work work) -> decltype(work())
{
    std::optional<decltype(work())> result;
    std::exception_ptr error;
    QEventLoop loop;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace

TImport::TImport(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_ui(new Ui::Import)
    , m_sincePaint(new QElapsedTimer)
{
    m_ui->setupUi(this);
    pressButtonsOnEnter(this);
    applyFormFonts(this);
    FormCreate();
    connectHandlers();
}

TImport::~TImport() = default;

void TImport::FormCreate()
{
    m_tableName = QStringLiteral("user");
    m_ui->edt1->installEventFilter(this);
    m_ui->mmo1->viewport()->installEventFilter(this);
}

void TImport::connectHandlers()
{
    connect(m_ui->btn1, &QPushButton::clicked, this, guard(this, &TImport::btn1Click));
    connect(m_ui->rb2, &QRadioButton::clicked, this, guard(this, &TImport::rb2Click));
    connect(m_ui->btn2, &QPushButton::clicked, this, guard(this, &TImport::btn2Click));
    connect(m_ui->btn3, &QPushButton::clicked, this, guard(this, &TImport::btn3Click));
    connect(m_ui->btn4, &QPushButton::clicked, this, guard(this, &TImport::btn4Click));
}

bool TImport::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->edt1 && event->type() == QEvent::KeyPress)
        return edt1KeyPress(event);
    if (watched == m_ui->mmo1->viewport() && event->type() == QEvent::MouseButtonRelease) {
        runGuarded([this] { mmo1Click(); });
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

// Nothing typed reaches the file-name field, Backspace included; the Delete key is no typed character.
bool TImport::edt1KeyPress(QEvent* event)
{
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete)
        return false;
    return !key->text().isEmpty();
}

void TImport::closeEvent(QCloseEvent* event)
{
    // The window cannot go while an import or export is using it; they end on their own.
    if (m_busy) {
        event->ignore();
        return;
    }
    event->accept();
}

void TImport::btn1Click()
{
    if (!m_ui->rb1->isChecked())
        m_ui->rb1->setChecked(true);
    const QString fileName = FileDialogService::getOpenFileName(this, kOpenFilter);
    if (fileName.isEmpty()) {
        MessageService::error(admin::text::openFailed, admin::text::failure);
        return;
    }
    m_ui->edt1->setText(fileName);
}

void TImport::rb2Click()
{
    m_ui->mmo1->clear();
    m_ui->mmo1->setFocus();
}

void TImport::mmo1Click()
{
    if (!m_ui->rb2->isChecked()) {
        m_ui->rb2->setChecked(true);
        rb2Click();
    }
    m_ui->mmo1->clear();
}

void TImport::btn2Click()
{
    if (m_busy)
        return;
    const QString fileName = m_ui->edt1->text();
    if (m_ui->rb1->isChecked() && (fileName.isEmpty() || fileName == kInitialFileName)) {
        MessageService::warning(admin::text::chooseFile, admin::text::hint);
        return;
    }
    if (m_ui->rb2->isChecked() && m_ui->mmo1->toPlainText().isEmpty()) {
        MessageService::warning(admin::text::memoEmpty, admin::text::hint);
        return;
    }
    const Source source = m_ui->rb2->isChecked() ? Source::Memo : Source::File;
    ImportRows(fileName, !m_ui->chk1->isChecked(), source);
}

void TImport::btn3Click()
{
    if (m_busy)
        return;
    ExportTable();
}

void TImport::setBusy(bool busy)
{
    m_busy = busy;
    m_ui->btn1->setEnabled(!busy);
    m_ui->btn2->setEnabled(!busy);
    m_ui->btn3->setEnabled(!busy);
    m_ui->btn4->setEnabled(!busy);
}

bool TImport::paintDue() const
{
    return !m_sincePaint->isValid() || m_sincePaint->elapsed() >= kPaintIntervalMs;
}

void TImport::showProgress(QLabel* label, const QString& text)
{
    label->setText(text);
    // Paint, but take no clicks or keys: another window's statement would run inside this transaction.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_sincePaint->start();
}

void TImport::ImportRows(const QString& fileName, bool overwrite, Source source)
{
    Database& db = m_services.store;
    const QByteArray memo = source == Source::Memo ? m_ui->mmo1->toPlainText().toUtf8() : QByteArray();
    setBusy(true);
    const auto done = qScopeGuard([this] { setBusy(false); });

    // Progress comes from the import's thread: texts reach the label as queued calls, at most one
    // every few tens of milliseconds, and the text is made only when it is sent.
    QElapsedTimer sinceSent; // the import's thread alone uses it
    QLabel* const label = m_ui->lbl4;
    const auto send = [&sinceSent, label](const QString& text) {
        QMetaObject::invokeMethod(
            label, [label, text] { label->setText(text); }, Qt::QueuedConnection);
        sinceSent.start();
    };
    const auto due = [&sinceSent] { return !sinceSent.isValid() || sinceSent.elapsed() >= kPaintIntervalMs; };
    admin::ImportProgress progress;
    progress.reading = [&](qint64 read, qint64 total) {
        if (due())
            send(admin::text::reading(read, total));
    };
    progress.deleting = [&] { send(admin::text::deleting); };
    progress.row = [&](qint64 current, qint64 total) {
        if (current == total || due())
            send(admin::text::importProgress(current, total));
    };
    progress.finishing = [&] { send(admin::text::finishing); };

    // 1. The whole source is read and checked once; nothing changes yet.
    std::unique_ptr<admin::RecordSource> records;
    admin::ImportPlan plan;
    admin::ImportResult r;
    try {
        plan = runAside([&] {
            if (source == Source::Memo) {
                records = std::make_unique<admin::CsvRecords>(std::string_view(memo.constData(), size_t(memo.size())));
            } else {
                // An .ods or .xls is refused with advice.
                Result<std::unique_ptr<admin::RecordSource>> opened = admin::openListFile(fileName);
                if (!opened) {
                    admin::ImportPlan unread;
                    unread.check.outcome = admin::ImportResult::Outcome::ReadFailed;
                    unread.check.error = opened.errorText();
                    return unread;
                }
                records = std::move(*opened);
            }
            return admin::planImport(db, *records, overwrite, progress);
        });
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); // the last progress text
        if (!plan.ok()) {
            label->setText(admin::text::importFailed);
            showImportOutcome(plan.check);
            return;
        }
        label->clear();

        // 2. What the import will do, then whether drawn orders may go, then the copy.
        if (!MessageService::confirm(admin::planText(plan, kShownGroups) + QStringLiteral("\r\n\r\n是否开始导入？"),
                                     QStringLiteral("导入确认")))
            return;
        if (overwrite && !confirmOverwrite(plan.storedDrawn))
            return;

        // 3. The load.
        m_sincePaint->invalidate();
        r = runAside([&] { return admin::importRows(db, *records, plan, progress); });
    } catch (...) {
        label->setText(admin::text::importFailed);
        throw;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (r.outcome != admin::ImportResult::Outcome::Done)
        label->setText(admin::text::importFailed);
    if (r.outcome == admin::ImportResult::Outcome::ReadFailed) {
        showImportOutcome(r); // nothing changed
        return;
    }
    // The status bar shows the new list while the outcome's box is up.
    refreshSummaryAfterChange();
    admin::OutcomeText t = importOutcomeText(r);
    // The list's fingerprint, for the organiser to publish, after the import's own message.
    if (r.outcome == admin::ImportResult::Outcome::Done)
        t.text += QStringLiteral("\r\n\r\n名单指纹（SHA-256）：\r\n") + r.fingerprint;
    showOutcome(t);
    if (r.outcome == admin::ImportResult::Outcome::Done)
        m_ui->lbl4->clear();
}

bool TImport::confirmOverwrite(qint64 drawn)
{
    return drawn == 0
        || MessageService::confirm(QStringLiteral("选手表中已有 %1 个已抽取的顺序，覆盖导入将把它们全部清除。\r\n"
                                                  "导入前会自动备份当前数据文件（保存在 backup 文件夹中）。\r\n\r\n"
                                                  "是否继续覆盖导入？")
                                       .arg(drawn),
                                   admin::text::hint);
}

QString TImport::askSaveTarget(const QString& filter, const QString& suffix, const QString& proposed)
{
    QString fileName = FileDialogService::getSaveFileName(this, filter, suffix, proposed);
    if (fileName.isEmpty())
        return {};
    if (const QString inUse = admin::fileInUse(fileName); !inUse.isEmpty()) {
        MessageService::warning(admin::text::exportTargetInUse(inUse), admin::text::hint);
        return {};
    }
    if (QFileInfo(fileName).isFile()
        && !MessageService::confirm(admin::text::replaceQuestion(QDir::toNativeSeparators(fileName)),
                                    admin::text::replaceTitle))
        return {};
    return fileName;
}

void TImport::btn4Click()
{
    if (m_busy)
        return;
    const QString fileName = askSaveTarget(QStringLiteral("*.xlsx (*.xlsx);;*.csv (*.csv)"), QStringLiteral("xlsx"),
                                           QStringLiteral("导入模板.xlsx"));
    if (fileName.isEmpty())
        return;
    if (const Result<void> written = admin::writeImportTemplate(fileName); !written) {
        // In the general error report's box, as it always was.
        reportGeneralError(written.errorText());
        return;
    }
    MessageService::information(QStringLiteral("导入模板已保存：%1\r\n第一行是列名，第二行是一个示例选手；"
                                               "照第二行的样子填写名单后即可导入。")
                                    .arg(QDir::toNativeSeparators(fileName)),
                                admin::text::hint);
}

void TImport::ExportTable()
{
    Database& db = m_services.store;
    const Result<qint64> rows = admin::countContestants(db);
    if (!rows) {
        showQueryFailed(rows.errorText());
        return;
    }
    if (*rows == 0) {
        MessageService::warning(admin::text::exportEmpty, admin::text::abort);
        return;
    }
    const QString fileName
        = askSaveTarget(kSaveFilter, QStringLiteral("csv"),
                        QStringLiteral("选手名单-%1.csv").arg(now().date().toString(QStringLiteral("yyyyMMdd"))));
    if (fileName.isEmpty())
        return;
    setBusy(true);
    const auto done = qScopeGuard([this] { setBusy(false); });
    m_sincePaint->invalidate();
    const auto progress = [this](qint64 current, qint64 total) {
        if (current == total || paintDue())
            showProgress(m_ui->lbl3, admin::text::exportProgress(current, total));
    };
    const admin::ExportResult r = admin::isExcelFile(fileName) ? admin::exportContestantsXlsx(db, fileName, progress)
                                                               : admin::exportContestants(db, fileName, progress);
    if (r.outcome == admin::ExportResult::Outcome::Stopped) {
        // In the general error report's box, as it always was; an existing file is as it was.
        reportGeneralError(r.error);
        return;
    }
    admin::OutcomeText t = admin::outcomeText(r);
    // Where the file went and what it holds, after the export's own words.
    if (r.outcome == admin::ExportResult::Outcome::Done)
        t.text += QStringLiteral("\r\n文件：") + QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())
            + QStringLiteral("\r\n共 %1 行选手数据").arg(r.rows);
    showOutcome(t);
    if (r.outcome == admin::ExportResult::Outcome::Done)
        m_ui->lbl3->clear();
}

} // namespace chouhao
