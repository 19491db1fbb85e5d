#include "Importform.h"

#include "ui_Importform.h"

#include "AdminTexts.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "ExportTarget.h"
#include "OutcomeTexts.h"
#include "TextCodec.h"
#include "XlsxExport.h"
#include "XlsxRecords.h"

#include "ErrorReport.h"
#include "FileDialogService.h"
#include "Fonts.h"
#include "MessageService.h"
#include "ProgramRefs.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScopeGuard>

namespace chouhao {

namespace {

// Often enough for the eye, rare enough that a million-line import does not wait on the screen.
constexpr qint64 kPaintIntervalMs = 40;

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

} // namespace

TImport::TImport(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui::Import)
    , m_sincePaint(new QElapsedTimer)
{
    m_ui->setupUi(this);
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
    Database& db = con1();
    const bool excel = source == Source::File && admin::isExcelFile(fileName);
    std::unique_ptr<admin::XlsxRecords> workbook;
    QByteArray text;
    if (excel)
        workbook = std::make_unique<admin::XlsxRecords>(fileName);
    else
        text = source == Source::Memo ? m_ui->mmo1->toPlainText().toUtf8()
                                      : admin::importTextToUtf8(admin::readImportFile(fileName));
    setBusy(true);
    const auto done = qScopeGuard([this] { setBusy(false); });
    m_sincePaint->invalidate();
    admin::ImportProgress progress;
    progress.deleting = [this] { showProgress(m_ui->lbl4, admin::text::deleting); };
    progress.row = [this](qint64 current, qint64 total) {
        // The text is made only when it is painted.
        if (current == total || paintDue())
            showProgress(m_ui->lbl4, admin::text::importProgress(current, total));
    };
    const admin::ImportResult r = excel
        ? admin::importRows(db, *workbook, overwrite, progress)
        : admin::importRows(db, std::string_view(text.constData(), size_t(text.size())), overwrite, progress);
    showOutcome(admin::outcomeText(r));
    if (r.outcome == admin::ImportResult::Outcome::Done)
        m_ui->lbl4->clear();
}

void TImport::ExportTable()
{
    Database& db = con1();
    QString error;
    const std::optional<qint64> rows = admin::countContestants(db, &error);
    if (!rows) {
        showQueryFailed(error);
        return;
    }
    if (*rows == 0) {
        MessageService::warning(admin::text::exportEmpty, admin::text::abort);
        return;
    }
    const QString fileName = FileDialogService::getSaveFileName(this, kSaveFilter, QStringLiteral("csv"));
    if (fileName.isEmpty())
        return;
    if (const QString inUse = admin::fileInUse(fileName); !inUse.isEmpty()) {
        MessageService::warning(admin::text::exportTargetInUse(inUse), admin::text::hint);
        return;
    }
    if (QFileInfo(fileName).isFile()
        && !MessageService::confirm(admin::text::replaceQuestion(QDir::toNativeSeparators(fileName)),
                                    admin::text::replaceTitle))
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
    showOutcome(admin::outcomeText(r));
    if (r.outcome == admin::ExportResult::Outcome::Done)
        m_ui->lbl3->clear();
}

} // namespace chouhao
