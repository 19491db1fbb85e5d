// The draw window's record actions in management mode: voiding a draw, drawing on behalf of the
// contestants left in a group, the record window, and committing to the draws and revealing the seed.
#include "sart1.h"
#include "ui_sart1.h"

#include "recordview.h"

#include "Backup.h"
#include "Commitment.h"

#include "Database.h"
#include "Error.h"
#include "ErrorReport.h"
#include "MessageService.h"
#include "ProgramRefs.h"
#include "QueryModel.h"
#include "Statements.h"
#include "SummaryRefresh.h"
#include "TextPrompt.h"

#include <QAction>
#include <QFileInfo>

namespace chouhao {

namespace {

const QString kVoidTitle = QStringLiteral("作废顺序");
const QString kBehalfTitle = QStringLiteral("代抽顺序");
// Shared by commitDraws and revealSeed, for their questions, their results and a refusal passed to
// showFailure.
const QString kCommitTitle = QStringLiteral("抽签承诺");

// A refusal is the program's own word to the operator; anything else went wrong in the store.
void showFailure(const Failure& f, const QString& title)
{
    // A refusal keeps the caller's title and shows as a warning; a lost connection gets its own
    // lead-in before the error text, and every other kind goes out as a failed query.
    if (f.kind == Fault::Refused)
        MessageService::warning(f.text, title);
    else if (f.kind == Fault::Lost)
        MessageService::error(QStringLiteral("数据库连接失败,请检查配置!\r\n错误:") + f.text, QStringLiteral("错误"));
    else
        MessageService::queryFailure(f.text);
}

// Three lines with no break after the last, so callers append further lines that begin with their
// own line break.
QString describe(const QString& uid, const QString& username, const QString& group)
{
    return QStringLiteral("编号：") + uid + QStringLiteral("\r\n姓名：") + username + QStringLiteral("\r\n组别：")
        + group;
}

} // namespace

// Creates the actions hidden and gathers them in m_recordActions. setUpManagementMenu copies that
// list into its button menu when it runs, so it must run after this, or the menu would lack these
// entries.
void Tsart::setUpRecordActions()
{
    // The object name also names the menu's copy of the action: actVoid becomes actVoidMenu there.
    const auto add = [this](const char* name, const QString& text, void (Tsart::*handler)()) {
        auto* action = new QAction(text, ui->dbgrd1);
        action->setObjectName(QLatin1String(name));
        action->setVisible(false);
        connect(action, &QAction::triggered, this, guard(this, handler));
        ui->dbgrd1->addAction(action);
        m_recordActions << action;
    };
    add("actVoid", QStringLiteral("作废该选手的顺序(&V)..."), &Tsart::voidCurrentRow);
    add("actBehalf", QStringLiteral("为本组剩余选手代抽(&B)..."), &Tsart::drawRemainingOfGroup);
    add("actRecord", QStringLiteral("抽签记录(&L)..."), &Tsart::openRecordWindow);
    // While this policy stands, a right click on the grid lists none of the attached actions.
    ui->dbgrd1->setContextMenuPolicy(Qt::NoContextMenu);
}

// Asks for a reason and a confirmation, then leaves the checks that count to draw::voidOrder,
// which reads the contestant's rows again inside its transaction. The grid may be out of date by
// then, so its values serve just to identify the contestant and to word the questions.
void Tsart::voidCurrentRow()
{
    if (!managementMode() || m_qry1->isEmpty())
        return;
    const int row = m_ds1->currentRow();
    const QString uid = m_qry1->text(row, QStringLiteral("uid"));
    const QString username = m_qry1->text(row, QStringLiteral("username"));
    const QString group = m_qry1->text(row, QStringLiteral("group"));
    const QString sunxu = m_qry1->text(row, QStringLiteral("sunxu"));
    // An early way out based on the grid, before a reason is asked for. If the grid still shows 7
    // but another desk has voided it, this test passes and voidOrder answers NotDrawn below.
    if (sunxu == QLatin1String("0")) {
        MessageService::information(describe(uid, username, group) + QStringLiteral("\r\n尚未抽取顺序，无需作废。"),
                                    kVoidTitle);
        return;
    }
    const std::optional<QString> typed = TextPrompt::ask(describe(uid, username, group) + QStringLiteral("\n顺序：")
                                                             + sunxu + QStringLiteral("\n\n请输入作废原因："),
                                                         kVoidTitle, QStringLiteral("作废原因不能为空！"));
    // No value ends the action without a message, while a blank text is answered with a warning.
    if (!typed)
        return;
    // The trimmed text is what gets confirmed and recorded; a reason of spaces alone becomes empty
    // and is turned away next.
    const QString reason = typed->trimmed();
    if (reason.isEmpty()) {
        MessageService::warning(QStringLiteral("作废原因不能为空！"), kVoidTitle);
        return;
    }
    // voidOrder makes the same test and answers BadReason; asking here tells the operator before
    // the confirmation.
    if (const QString refused = draw::reasonRefusal(reason); !refused.isEmpty()) {
        MessageService::warning(refused, kVoidTitle);
        return;
    }
    if (!MessageService::confirm(describe(uid, username, group) + QStringLiteral("\r\n顺序：") + sunxu
                                     + QStringLiteral("\r\n原因：") + reason
                                     + QStringLiteral("\r\n\r\n是否作废该顺序？作废后该号码可以重新抽取。"),
                                 kVoidTitle))
        return;
    Database& db = m_services.store;
    const draw::VoidResult r = draw::voidOrder(db, uid, group, reason);
    // Cases that return leave the grid as it was. NotDrawn and Voided break instead, to reach the
    // query at the end that shows the stored rows.
    switch (r.status) {
        case draw::VoidResult::Status::NotBackedUp:
            MessageService::error(backup::notBackedUpText(r.error), QStringLiteral("错误"));
            return;
        case draw::VoidResult::Status::Failed:
            MessageService::queryFailure(r.error);
            return;
        case draw::VoidResult::Status::NotInGroup:
        case draw::VoidResult::Status::BadReason:
            MessageService::warning(r.error, kVoidTitle);
            return;
        case draw::VoidResult::Status::NotDrawn:
            MessageService::information(describe(uid, username, group) + QStringLiteral("\r\n尚未抽取顺序，无需作废。"),
                                        kVoidTitle);
            break;
        case draw::VoidResult::Status::Voided:
            // The summary and the signal's listeners learn of the void before the message is
            // shown. The message names r.order, the order voidOrder read from the store, not the
            // one the grid displayed.
            refreshSummaryAfterChange();
            emit orderVoided(uid, group);
            // A server keeps its own backups: there is no copy to name.
            MessageService::information(
                describe(uid, username, group) + QStringLiteral("\r\n顺序 ") + r.order + QStringLiteral(" 已作废。")
                    + (r.backup.isEmpty()
                           ? QString()
                           : QStringLiteral("\r\n作废前的数据文件已备份为：") + QFileInfo(r.backup).fileName()),
                kVoidTitle);
            break;
    }
    // Replaces whatever the grid was showing with the rows found for this uid.
    if (!m_qry1->open(db, db.sql().lookupByUid, { uid }))
        MessageService::queryFailure(m_qry1->errorText());
}

// Draws for the contestants of one group who have no order yet, all in one transaction of
// draw::drawRemaining.
void Tsart::drawRemainingOfGroup()
{
    if (!managementMode())
        return;
    // The current row decides the group when the grid has rows; the text in edt2 counts only when
    // the grid is empty. With a row of group A selected and B typed, A is drawn.
    const QString group
        = m_qry1->isEmpty() ? ui->edt2->text() : m_qry1->text(m_ds1->currentRow(), QStringLiteral("group"));
    if (group.isEmpty()) {
        MessageService::warning(QStringLiteral("查询组名不能为空！"), QStringLiteral("提示"));
        return;
    }
    Database& db = m_services.store;
    // This read gives the count for the question and holds no lock. drawRemaining reads the list
    // again, so if 5 are announced and one draws meanwhile, 4 are drawn and the last message says
    // 4.
    const Result<QStringList> left = draw::undrawnContestants(db, group);
    if (!left) {
        MessageService::queryFailure(left.errorText());
        return;
    }
    if (left->isEmpty()) {
        MessageService::information(QStringLiteral("组别：") + group + QStringLiteral("\r\n已全部抽取顺序!"),
                                    kBehalfTitle);
        return;
    }
    if (!MessageService::confirm(QStringLiteral("组别：") + group + QStringLiteral("\r\n尚未抽取顺序的选手： ")
                                     + QString::number(left->size())
                                     + QStringLiteral(" 人\r\n\r\n是否为他们逐一代抽顺序？每人单独记录为代抽。"),
                                 kBehalfTitle))
        return;
    // No picker is passed, so picks come from the system generator, or from the seed with an empty
    // input while a commitment is open.
    const draw::RemainingResult r = draw::drawRemaining(db, group);
    // Test ok before using r.drawn: a failure partway can leave earlier picks in it although none
    // of them was stored.
    if (!r.ok) {
        if (r.numberless)
            reportGeneralError(r.error);
        else
            MessageService::queryFailure(r.error);
        return;
    }
    refreshSummaryAfterChange();
    QStringList uids;
    for (const auto& [uid, order] : r.drawn)
        uids << uid;
    emit drawnOnBehalf(group, uids);
    if (!m_qry1->open(db, db.sql().groupRows, { group }))
        MessageService::queryFailure(m_qry1->errorText());
    MessageService::information(QStringLiteral("组别：") + group + QStringLiteral("\r\n已为 ")
                                    + QString::number(r.drawn.size()) + QStringLiteral(" 名选手代抽顺序。"),
                                kBehalfTitle);
}

// Keeps to one record window: while m_record is set, that window is brought forward instead of a
// second being created.
void Tsart::openRecordWindow()
{
    if (!managementMode())
        return;
    if (m_record) {
        bringToFront(m_record);
        return;
    }
    m_record = new Trecord(m_services, parentWidget());
}

void Tsart::commitDraws()
{
    if (!managementMode())
        return;
    if (!MessageService::confirm(
            QStringLiteral("生成抽签承诺：程序随机产生一个种子并封存，记录中只写入它的 SHA-256 值（抽签承诺）。\r\n")
                + QStringLiteral("此后每次抽签的顺序都由种子、抽签记录和选手自选数字算出，")
                + QStringLiteral("公开种子后任何人都能复核。\r\n\r\n")
                + QStringLiteral("请在本次比赛或本组第一位选手抽签之前生成，并当众公布抽签承诺")
                + QStringLiteral("（顺序表、抽签记录和大屏幕上都会显示）。\r\n\r\n是否现在生成抽签承诺？"),
            kCommitTitle))
        return;
    // While a commitment is already open this comes back as a refusal, which showFailure words as
    // a warning; the open commitment stays as it is.
    const Result<QString> r = fair::commit(m_services.store);
    if (!r) {
        showFailure(r.failure(), kCommitTitle);
        return;
    }
    // Sent once the commit event is stored, so a listener that reads the record finds the new
    // commitment.
    emit commitmentChanged();
    MessageService::information(QStringLiteral("抽签承诺已生成并写入抽签记录：\r\n") + fair::shortForm(*r)
                                    + QStringLiteral("\r\n\r\n完整承诺：\r\n") + *r
                                    + QStringLiteral("\r\n\r\n请在抽签前公布。种子已封存，公开之前不在任何窗口显示。"),
                                kCommitTitle);
}

// Ends the open commitment by recording its seed. Later draws find no seed and go back to the
// system generator, and drawOrder then refuses a contestant's own digits.
void Tsart::revealSeed()
{
    if (!managementMode())
        return;
    if (!MessageService::confirm(
            QStringLiteral("公开抽签种子：种子写入抽签记录，当前的抽签承诺随之结束；")
                + QStringLiteral("之后的抽签重新由系统随机产生，直到再次生成承诺。\r\n")
                + QStringLiteral("公开后任何人都能用抽签记录和种子复核承诺之下的每次抽签。\r\n\r\n")
                + QStringLiteral("请在承诺之下的抽签全部结束后再公开。是否现在公开种子？"),
            kCommitTitle))
        return;
    const Result<QString> r = fair::reveal(m_services.store);
    if (!r) {
        showFailure(r.failure(), kCommitTitle);
        return;
    }
    // The same signal as after a commit, since both change which commitment is open.
    emit commitmentChanged();
    MessageService::information(QStringLiteral("抽签种子已公开并写入抽签记录，抽签承诺已结束。\r\n\r\n种子：\r\n") + *r
                                    + QStringLiteral("\r\n\r\n可用 chouhao-db log --csv 导出记录，")
                                    + QStringLiteral("再用 replay.py 复核每次抽签。"),
                                kCommitTitle);
}

} // namespace chouhao
