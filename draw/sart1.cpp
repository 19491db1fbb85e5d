/*
 * Runs the desk's drawing window: rows are looked up by contestant number or by group, a
 * double-click on the grid draws an order, and a password unlocks the management controls. m_qry1
 * holds the rows on show and m_ds1 presents them; the model's current row, kept in step with the
 * grid's own in both directions, decides whom a double-click draws for. A draw goes from
 * dbgrd1DblClick through confirmDraw to draw::drawOrder, and a stored order is then announced by
 * signal and in the summary. The queries must exist before the grid is bound, and the grid must
 * have its model before its selection can be followed.
 */
#include "sart1.h"
#include "ui_sart1.h"

#include "Commitment.h"
#include "DeskIcon.h"

#include "Fonts.h"
#include "password.h"

#include "Clock.h"
#include "Database.h"
#include "Desktop.h"
#include "ErrorReport.h"
#include "MessageService.h"
#include "ProgramRefs.h"
#include "QueryModel.h"
#include "Statements.h"
#include "SummaryRefresh.h"

#include <QCloseEvent>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace chouhao {

namespace {

// Compared with btn6's text as well as shown on it, so the button's caption must be set from these
// constants, ampersand included.
const QString kActivate = QStringLiteral("激活管理(&M)");
const QString kDeactivate = QStringLiteral("冷却管理(&M)");
const QString kTip = QStringLiteral("提示");
const QString kOwnDigits = QStringLiteral("选手自选数字");

// The grid's model: the row indicator column marks the query's current row.
class GridModel : public QueryModel
{
public:
    using QueryModel::QueryModel;
    // The arrow follows the query's current row, not the grid's selection. Other rows return an
    // empty string instead of falling through to the base class, so nothing but the arrow stands
    // in that column.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Vertical && role == Qt::DisplayRole)
            return section == currentRow() ? QStringLiteral("▶") : QString();
        return QueryModel::headerData(section, orientation, role);
    }
};

bool isEnter(int key)
{
    // Qt reports the main Enter key as Key_Return and the one on the numeric keypad as Key_Enter;
    // both must count.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The confirmation and the already-drawn notice share the row's description.
QString describeRow(const QString& uid, const QString& username, const QString& group)
{
    return QStringLiteral("编号：") + uid + QStringLiteral("\r\n") + QStringLiteral("姓名：") + username
        + QStringLiteral("\r\n") + QStringLiteral("组别：") + group;
}

} // namespace

// The order matters: setupUi creates the widgets that the later steps touch, and FormCreate makes
// the queries and the model that the handlers use as soon as they are connected.
Tsart::Tsart(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , ui(std::make_unique<Ui::sart>())
{
    ui->setupUi(this);
    pressButtonsOnEnter(this);
    applyFormFonts(this);
    setUpLook();
    FormCreate();
    connectHandlers();
    setUpRecordActions();
    setUpManagementMenu();
    setUpGroupCompletion();
    // Registered only after the set-up steps above, so whoever reaches the window through refs()
    // finds its queries, model and handlers in place.
    refs().drawWindow = this;
    // Digits typed at once go to the lookup field.
    ui->edt1->setFocus();
}

// Null before the password window is first opened and again once it has been destroyed, because
// m_pass is a QPointer. Callers must test it.
Tpass* Tsart::passWindow() const
{
    return m_pass;
}

// Defined here, not in the header, because destroying the unique_ptr needs the complete Ui::sart,
// which only ui_sart1.h provides.
Tsart::~Tsart() = default;

void Tsart::setUpLook()
{
    const QPixmap icon = deskIcon();
    ui->img1->setPixmap(icon);
    ui->img2->setPixmap(icon);

    QTableView* grid = ui->dbgrd1;
    // A double-click on a cell means a draw here, so it must not also open an editor in that cell.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setTabKeyNavigation(true);
    grid->setShowGrid(true);
    // The operator may drag the columns, but the widths last only until the next model reset, when
    // followQueryRow applies the fixed ones again.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->verticalHeader()->setMinimumWidth(14);
    grid->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
}

// Each query has its own job, so that one result does not replace another: m_qry1 feeds the grid,
// m_qry2 counts a group's undrawn rows and m_qry3 serves the statistics. All are children of the
// window, which deletes them. bindGrid comes after them because it hands m_qry1 to the model.
void Tsart::FormCreate()
{
    m_qry1 = new Query(this);
    m_qry1->setObjectName(QStringLiteral("qry1"));
    m_qry2 = new Query(this);
    m_qry2->setObjectName(QStringLiteral("qry2"));
    m_qry3 = new Query(this);
    m_qry3->setObjectName(QStringLiteral("qry3"));
    bindGrid();
    ui->grp1->hide();
}

void Tsart::bindGrid()
{
    auto* model = new GridModel(this);
    m_ds1 = model;
    m_ds1->setObjectName(QStringLiteral("ds1"));
    m_ds1->setTitles({ { QStringLiteral("id"), QStringLiteral("序号") },
                       { QStringLiteral("uid"), QStringLiteral("选手编号") },
                       { QStringLiteral("username"), QStringLiteral("选手姓名") },
                       { QStringLiteral("group"), QStringLiteral("组别") },
                       { QStringLiteral("sunxu"), QStringLiteral("次序") },
                       { QStringLiteral("biaoshi"), QStringLiteral("标识") } });
    m_ds1->setQuery(m_qry1);
    // Must precede both connections below. setModel gives the view a new selection model, and
    // slots run in the order they were connected, so the view has dealt with a reset before
    // followQueryRow sets the widths and the current cell.
    ui->dbgrd1->setModel(m_ds1);
    connect(m_ds1, &QAbstractItemModel::modelReset, this, &Tsart::followQueryRow);
    // The draw takes the row the operator picked in the grid.
    connect(ui->dbgrd1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid index has row -1; it is ignored, so the query keeps the row it had.
                if (current.isValid())
                    m_ds1->setCurrentRow(current.row());
            });
}

void Tsart::connectHandlers()
{
    connect(ui->btn1, &QPushButton::clicked, this, guard(this, &Tsart::btn1Click));
    connect(ui->btn2, &QPushButton::clicked, this, guard(this, &Tsart::btn2Click));
    connect(ui->btn3, &QPushButton::clicked, this, guard(this, &Tsart::btn3Click));
    connect(ui->btn4, &QPushButton::clicked, this, guard(this, &Tsart::btn4Click));
    connect(ui->btn5, &QPushButton::clicked, this, guard(this, &Tsart::btn5Click));
    connect(ui->btn6, &QPushButton::clicked, this, guard(this, &Tsart::btn6Click));
    // Key presses, clicks in edt2 and double-clicks anywhere on the grid come through eventFilter.
    ui->edt1->installEventFilter(this);
    ui->edt2->installEventFilter(this);
    // Mouse events of a scrolling view arrive at its viewport, so a filter on the grid itself
    // would miss the double-clicks.
    ui->dbgrd1->viewport()->installEventFilter(this);
}

bool Tsart::eventFilter(QObject* watched, QEvent* event)
{
    // None of these events is consumed: the field or grid still handles it as usual.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == ui->edt1)
            runGuarded([&] { edt1KeyDown(key); });
        else if (watched == ui->edt2)
            runGuarded([&] { edt2KeyDown(key); });
    } else if (event->type() == QEvent::FocusIn && watched == ui->edt2) {
        // Groups imported since the last look are offered too.
        runGuarded([&] { refreshGroupCompletion(); });
    } else if (event->type() == QEvent::MouseButtonRelease && watched == ui->edt2) {
        // After the release so that the click's own cursor placement does not undo the selection.
        QMetaObject::invokeMethod(
            this, [this] { edt2Click(); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == ui->dbgrd1->viewport()) {
        // The handler draws for the model's current row, not for a cell under the pointer. The
        // first press of the double-click has already made the clicked row current.
        runGuarded([&] { dbgrd1DblClick(); });
    }
    return QWidget::eventFilter(watched, event);
}

void Tsart::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The draws of this window stand in the status bar once it is gone.
    if (event->isAccepted())
        refreshSummaryAfterChange();
}

void Tsart::applyColumnLayout()
{
    static const QList<QPair<QString, int>> widths
        = { { QStringLiteral("id"), 65 },     { QStringLiteral("uid"), 125 },  { QStringLiteral("username"), 95 },
            { QStringLiteral("group"), 211 }, { QStringLiteral("sunxu"), 67 }, { QStringLiteral("biaoshi"), 83 } };
    for (const auto& [name, width] : widths) {
        const int column = m_qry1->fieldIndex(name);
        // Columns are found by field name, so the widths do not depend on the order in which a
        // statement selects them. A field the result lacks gives a negative index and is skipped.
        if (column >= 0)
            ui->dbgrd1->setColumnWidth(column, width);
    }
}

// Runs after every model reset. Making the query's row current in the grid also calls the lambda
// in bindGrid, which only writes the same row back. With no records there is no row to point at,
// so the grid is left alone.
void Tsart::followQueryRow()
{
    applyColumnLayout();
    if (m_qry1->recordCount() > 0)
        ui->dbgrd1->setCurrentIndex(m_ds1->index(m_ds1->currentRow(), 0));
}

// Switches everything that depends on the mode in one place. It does not ask for a password
// itself; btn6Click calls it with true only from the password window's signal.
void Tsart::setManagementMode(bool on)
{
    ui->edt2->setEnabled(on);
    ui->btn4->setEnabled(on);
    ui->btn5->setEnabled(on);
    ui->btn6->setText(on ? kDeactivate : kActivate);
    for (QAction* action : m_recordActions)
        action->setVisible(on);
    // The button is looked up by object name at run time, so it may be absent; then there is
    // nothing to enable.
    if (QWidget* menuButton = findChild<QWidget*>(QStringLiteral("btn7")))
        menuButton->setEnabled(on);
    if (on)
        refreshGroupCompletion();
    // With ActionsContextMenu a right-click lists the grid's own actions. With NoContextMenu the
    // grid offers none and leaves the click to its parent.
    ui->dbgrd1->setContextMenuPolicy(on ? Qt::ActionsContextMenu : Qt::NoContextMenu);
}

// The mode has no field of its own: any caption other than kActivate counts as on. A change to the
// button's text elsewhere would therefore change the mode.
bool Tsart::managementMode() const
{
    return ui->btn6->text() != kActivate;
}

// Handed to drawOrder as a callback, so the switch happens during the draw and not before it.
// showLookupDisplay undoes it.
void Tsart::showDrawingDisplay()
{
    ui->grp1->show();
    ui->grp1->setTitle(QStringLiteral("正在产生..."));
    ui->lbl1->hide();
    ui->lbl2->hide();
}

void Tsart::showLookupDisplay()
{
    ui->grp1->hide();
    ui->lbl1->show();
    ui->lbl2->show();
}

// --- Lookup ------------------------------------------------------------------------------------

void Tsart::edt1KeyDown(int key)
{
    if (isEnter(key))
        btn1Click();
}

void Tsart::btn1Click()
{
    const QString uid = ui->edt1->text(); // blanks are part of the number as typed
    if (uid.isEmpty()) {
        MessageService::warning(QStringLiteral("查询编号不能为空！"), kTip);
        return;
    }
    // The old result goes first, so that after a failed or empty lookup a double-click finds no
    // earlier contestant to draw for.
    m_qry1->close();
    if (!m_qry1->open(m_services.store, m_services.store.sql().lookupByUid, { uid })) {
        MessageService::queryFailure(m_qry1->errorText());
        return;
    }
    if (m_qry1->isEmpty())
        MessageService::warning(QStringLiteral("没有查询到该编号，请核对后重试!"), kTip);
    else
        emit groupChosen(m_qry1->text(0, QStringLiteral("group")));
}

void Tsart::btn2Click()
{
    m_qry1->close();
    ui->edt1->clear();
    ui->edt1->setFocus();
}

void Tsart::edt2Click()
{
    ui->edt2->selectAll();
}

// --- Draw --------------------------------------------------------------------------------------

void Tsart::dbgrd1DblClick()
{
    if (m_qry1->isEmpty())
        return;
    const int row = m_ds1->currentRow();
    // The values are copied out now because the query is closed before the draw, while the notices
    // and the signal still need them.
    const QString uid = m_qry1->text(row, QStringLiteral("uid"));
    const QString username = m_qry1->text(row, QStringLiteral("username"));
    const QString group = m_qry1->text(row, QStringLiteral("group"));
    const QString sunxu = m_qry1->text(row, QStringLiteral("sunxu"));

    // Only the exact text "0" means not yet drawn; a row showing "12" gets the notice at once. The
    // row may be out of date, so a "0" here is no promise: drawOrder reads again and can still
    // answer AlreadyDrawn.
    if (sunxu != QLatin1String("0")) {
        showAlreadyDrawn(uid, username, group, sunxu);
        return;
    }
    // No value ends the draw here, while an empty string goes on to drawOrder as a draw without
    // the contestant's digits. The two must not be merged.
    const std::optional<QString> input = confirmDraw(uid, username, group);
    if (!input)
        return;

    // The draw is about to change these rows, so the result on show is given up; btn3Click looks
    // the contestant up again afterwards.
    m_qry1->close();
    const draw::DrawResult result = draw::drawOrder(
        m_services.store, uid, group, [this] { showDrawingDisplay(); }, {}, record::how::desk, *input);
    switch (result.status) {
        case draw::DrawResult::Status::AlreadyDrawn:
            // Drawn meanwhile by another writer: the values just read under the write lock.
            showAlreadyDrawn(uid, result.username, group, result.sunxu);
            return;
        case draw::DrawResult::Status::NotInGroup:
            // The contestant's rows left the group meanwhile (another desk imported a new list).
        case draw::DrawResult::Status::Refused:
            // The commitment was revealed meanwhile, so the contestant's digits have nothing to do.
            MessageService::warning(result.error, kTip);
            return;
        case draw::DrawResult::Status::NumberlessOrder:
            // A list edited by hand: the desk stops as at any fault it cannot mend itself.
            reportGeneralError(result.error);
            return;
        case draw::DrawResult::Status::ReadFailed:
        case draw::DrawResult::Status::StoreFailed:
            // Nothing was stored, so no number may stand on screen as the contestant's order.
            if (result.status == draw::DrawResult::Status::StoreFailed)
                showLookupDisplay();
            // A server gone mid-draw kept nothing of it either; the draw can be tried again.
            if (m_services.store.connectionLost())
                MessageService::error(QStringLiteral("数据库连接失败,请检查配置!\r\n错误:") + result.error,
                                      QStringLiteral("错误"));
            else
                MessageService::queryFailure(result.error);
            return;
        case draw::DrawResult::Status::Drawn:
            break;
    }
    // Reached only for Drawn, since each other status has returned above. The number must not be
    // shown earlier, or an order that was never stored could be read off the screen.
    ui->lbl3->setText(QString::number(result.pick));
    ui->lbl3->adjustSize();
    ui->grp1->setTitle(QStringLiteral("您在 ") + group + QStringLiteral(" 组取得的顺序是："));
    // Puts the keyboard on the button that leads back to the lookup, ready for the next
    // contestant.
    ui->btn3->setFocus();
    emit orderStored(uid, username, group, result.pick);
    refreshSummaryAfterChange();
}

std::optional<QString> Tsart::confirmDraw(const QString& uid, const QString& username, const QString& group)
{
    const QString question = describeRow(uid, username, group) + QStringLiteral("\r\n\r\n是否要抽取参赛次序？");
    // The answer has two layers: the read itself may fail, and a successful read may find no open
    // commitment. Only the second case may go on to the plain question. If the commitment is
    // revealed while the box is open, drawOrder answers Refused.
    const Result<std::optional<QString>> commitment = fair::openCommitment(m_services.store);
    if (!commitment) {
        // Without knowing whether the pick is to be computed, nothing is drawn.
        MessageService::queryFailure(commitment.errorText());
        return std::nullopt;
    }
    if (!*commitment) {
        if (!MessageService::confirm(question, kTip))
            return std::nullopt;
        return QString();
    }
    // Only the contestant knows these digits before the draw, so no one can work out the order
    // from the seed and the record alone.
    const std::optional<QString> typed = MessageService::confirmWithField(question, kTip, kOwnDigits);
    if (!typed)
        return std::nullopt;
    if (!fair::validInput(*typed)) {
        // Shortens only what the warning shows: 15 characters appear as the first 12 and an
        // ellipsis, 12 or fewer in full. The check above was made on the whole text.
        const QString shown = typed->size() > 12 ? typed->left(12) + QStringLiteral("…") : *typed;
        MessageService::warning(QStringLiteral("选手自选数字“") + shown
                                    + QStringLiteral("”无效：只能不填，或填 1 至 6 位数字（0-9，半角）。\r\n")
                                    + QStringLiteral("未抽取顺序，请核对后重新双击该行。"),
                                kTip);
        return std::nullopt;
    }
    return *typed;
}

// Takes the order as text because it has two sources: the row in the grid, and the values
// drawOrder read when another writer was faster.
void Tsart::showAlreadyDrawn(const QString& uid, const QString& username, const QString& group, const QString& sunxu)
{
    MessageService::information(describeRow(uid, username, group) + QStringLiteral("\r\n顺序：") + sunxu
                                    + QStringLiteral("\r\n已抽取顺序，不能继续抽取！"),
                                kTip);
}

// Leaves the result display and repeats the lookup with whatever number stands in edt1, so a
// contestant just drawn for comes back with the stored order.
void Tsart::btn3Click()
{
    showLookupDisplay();
    btn1Click();
}

// --- Management --------------------------------------------------------------------------------

void Tsart::btn6Click()
{
    if (ui->btn6->text() == kActivate) {
        // One password window at a time: an open one, even minimized, is brought to the front
        // instead of a second being made.
        if (m_pass) {
            m_pass->showNormal();
            m_pass->raise();
            m_pass->activateWindow();
            return;
        }
        m_pass = new Tpass(m_services, this);
        // The mode is turned on only when the password window reports success; opening or closing
        // that window changes nothing here.
        connect(m_pass, &Tpass::passwordAccepted, this, [this] { setManagementMode(true); });
        m_pass->show();
        return;
    }
    // Leaving management mode needs no password.
    setManagementMode(false);
}

void Tsart::edt2KeyDown(int key)
{
    if (isEnter(key))
        btn4Click();
}

void Tsart::btn4Click()
{
    const QString group = ui->edt2->text();
    if (group.isEmpty()) {
        MessageService::warning(QStringLiteral("查询组名不能为空！"), kTip);
        return;
    }
    m_qry1->close();
    if (!m_qry1->open(m_services.store, m_services.store.sql().groupRows, { group })) {
        MessageService::queryFailure(m_qry1->errorText());
        return;
    }
    if (m_qry1->isEmpty()) {
        MessageService::warning(QStringLiteral("没有查询到该名称的组，请注意简繁!"), kTip);
        return;
    }
    // Sent before the undrawn count is read, so listeners learn of the group even if that second
    // query fails.
    emit groupChosen(group);
    const QString head = QStringLiteral("查询结果：\r\n\r\n组别：") + group + QStringLiteral("\r\n")
        + QStringLiteral("总人数：") + QString::number(m_qry1->recordCount()) + QStringLiteral(" 人")
        + QStringLiteral("\r\n");
    // A separate query does the counting, so the grid keeps all the group's rows. With 40 rows in
    // m_qry1 and 12 in m_qry2, the message gives 40 in total and 12 undrawn.
    m_qry2->close();
    if (!m_qry2->open(m_services.store, m_services.store.sql().groupUndrawnRows, { group })) {
        MessageService::queryFailure(m_qry2->errorText());
        return;
    }
    const QString title = QStringLiteral("查询结果");
    // No rows is the good outcome here, unlike in the query above: everyone in the group has an
    // order.
    if (m_qry2->isEmpty())
        MessageService::information(head + QStringLiteral("已全部抽取顺序!"), title);
    else
        MessageService::information(head + QStringLiteral("未抽取顺序： ") + QString::number(m_qry2->recordCount())
                                        + QStringLiteral(" 人"),
                                    title);
}

void Tsart::btn5Click()
{
    // Uses m_qry3, so the rows on show in the grid stay as they are while the statistics are
    // taken.
    const ContestSummary s = RefreshContestSummary(*m_qry3);
    switch (s.outcome) {
        case ContestSummary::Outcome::Failed:
            return;
        case ContestSummary::Outcome::NoContestants:
            MessageService::warning(QStringLiteral("选手库没有信息请先导入后再查询！\r\n当前时间：")
                                        + formatTimeText(now()),
                                    QStringLiteral("警告"));
            return;
        case ContestSummary::Outcome::Done:
            MessageService::information(
                QStringLiteral("统计结果：\r\n\r\n总人数：") + s.contestants + QStringLiteral(" 人")
                    + QStringLiteral("\r\n") + QStringLiteral("总组别：") + s.groups + QStringLiteral(" 组")
                    + QStringLiteral("\r\n") + QStringLiteral("未抽取顺序： ") + s.undrawn + QStringLiteral(" 人")
                    + QStringLiteral("\r\n") + QStringLiteral("统计时间：") + formatTimeText(now()),
                QStringLiteral("统计信息"));
            return;
    }
}

} // namespace chouhao
