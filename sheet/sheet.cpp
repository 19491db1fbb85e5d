/*
 * Lets the operator choose one group or all of them and sends their running-order sheets to a
 * print preview, a printer or a PDF file. The group box is filled once, at construction, while
 * load() reads the rows and the stamp from the store afresh on each click. Preview and printing
 * outlive their click, so the loaded sheets move into the lambda that paints them; the PDF is
 * written before the click returns. A record that fails its check still gives sheets, marked with
 * the problem.
 */
#include "sheet.h"
#include "ui_sheet.h"

#include "AppPaths.h"
#include "Clock.h"
#include "ErrorReport.h"
#include "FileDialogService.h"
#include "Fonts.h"
#include "MessageService.h"
#include "ProgramRefs.h"

#include <QDir>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace chouhao {

namespace {

const QString kTip = QStringLiteral("提示");
const QString kAllGroups = QStringLiteral("全部组别");

} // namespace

Tsheet::Tsheet(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , ui(std::make_unique<Ui::sheet>())
{
    installFontFallbacks();
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, guard(this, &Tsheet::btn1Click));
    connect(ui->btn2, &QPushButton::clicked, this, guard(this, &Tsheet::btn2Click));
    connect(ui->btn3, &QPushButton::clicked, this, guard(this, &Tsheet::btn3Click));
    runGuarded([this] { FormCreate(); });
    showAsChild(this);
}

Tsheet::~Tsheet() = default;

void Tsheet::FormCreate()
{
    // This item carries no data and load() knows it by its index 0, so it must stay the first.
    ui->cmb1->addItem(kAllGroups);
    const Result<QStringList> groups = sheet::groupNames(m_services.store);
    // On failure the box keeps just the item for all groups, and the window still opens.
    if (!groups) {
        MessageService::storeFailure(groups.failure());
        return;
    }
    // The group's own name is the item's data, so a group called like the first item stays apart.
    for (const QString& g : *groups)
        ui->cmb1->addItem(g, g);
}

std::optional<Tsheet::Sheets> Tsheet::load()
{
    std::optional<QString> group;
    // Index 0 (all groups) and -1 (nothing selected) both leave group unset, which asks
    // runningOrders for every group.
    if (ui->cmb1->currentIndex() > 0)
        group = ui->cmb1->currentData().toString();
    Result<std::vector<sheet::GroupList>> lists = sheet::runningOrders(m_services.store, group);
    if (!lists) {
        MessageService::storeFailure(lists.failure());
        return std::nullopt;
    }
    // A chosen group without entries counts as not found. For all groups only an empty list is
    // refused, so one empty group does not stop the others. The empty() test comes first because
    // front() needs an element.
    if (lists->empty() || (group && lists->front().entries.empty())) {
        MessageService::warning(group ? QStringLiteral("没有查询到该名称的组，请注意简繁!")
                                      : QStringLiteral("选手库没有信息请先导入后再查询！"),
                                kTip);
        return std::nullopt;
    }
    Result<sheet::SheetStamp> stamp = sheet::stampOf(m_services.store, now());
    if (!stamp) {
        MessageService::queryFailure(stamp.errorText());
        return std::nullopt;
    }
    if (!stamp->problem.isEmpty())
        MessageService::warning(
            sheet::text::unverified + stamp->problem
                + QStringLiteral("\r\n\r\n顺序表上不印名单指纹和记录头，只印这条核对结果（红字）。"),
            kTip);
    return Sheets { std::move(*lists), std::move(*stamp) };
}

void Tsheet::btn1Click()
{
    std::optional<Sheets> sheets = load();
    if (!sheets)
        return;
    auto* preview = new QPrintPreviewDialog(this);
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setWindowTitle(QStringLiteral("出场顺序表 预览"));
    // The page of the PDF until the operator picks another in the preview's page setup.
    preview->printer()->setPageLayout(sheet::defaultPageLayout());
    // The preview asks for a painting again whenever its page setup changes, so the lambda keeps
    // the sheets and each painting shows the same rows and stamp.
    connect(preview, &QPrintPreviewDialog::paintRequested, preview,
            [s = std::move(*sheets)](QPrinter* printer) { sheet::paintSheets(*printer, s.groups, s.stamp); });
    preview->open();
}

void Tsheet::btn2Click()
{
    std::optional<Sheets> sheets = load();
    if (!sheets)
        return;
    auto* dialog = new QPrintDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("print"));
    // A4 unless the printer chosen in the dialog brings its own paper.
    dialog->printer()->setPageLayout(sheet::defaultPageLayout());
    // Runs after btn2Click has returned, outside the guard around the click, and so needs its own
    // runGuarded.
    connect(dialog, qOverload<>(&QDialog::accepted), this, [this, dialog, s = std::move(*sheets)] {
        runGuarded([&] {
            if (!sheet::paintSheets(*dialog->printer(), s.groups, s.stamp))
                MessageService::error(QStringLiteral("打印失败：打印机无法开始打印。"), QStringLiteral("错误"));
        });
    });
    dialog->open();
}

void Tsheet::btn3Click()
{
    // The file name comes first, so a cancelled dialog or a refused path ends here without reading
    // the store.
    const QString file
        = FileDialogService::getSaveFileName(this, QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("pdf"));
    if (file.isEmpty())
        return;
    if (const QString refused = AppPaths::outputRefusal(file); !refused.isEmpty()) {
        MessageService::warning(refused, kTip);
        return;
    }
    std::optional<Sheets> sheets = load();
    if (!sheets)
        return;
    if (const Result<void> written = sheet::writeSheetPdf(file, sheets->groups, sheets->stamp); !written) {
        MessageService::error(QStringLiteral("顺序表保存失败，原因如下：\r\n") + written.errorText(),
                              QStringLiteral("错误"));
        return;
    }
    MessageService::information(QStringLiteral("顺序表已保存：\r\n") + QDir::toNativeSeparators(file), kTip);
}

} // namespace chouhao
