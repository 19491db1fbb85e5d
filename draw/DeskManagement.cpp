// The draw window's management menu beside the lookup row, and the group names offered in edt2.
#include "sart1.h"
#include "ui_sart1.h"

#include "backups.h"

#include "Database.h"
#include "ErrorReport.h"
#include "ProgramRefs.h"
#include "Statements.h"

#include <QCompleter>
#include <QMenu>
#include <QPushButton>
#include <QStringListModel>

namespace chouhao {

void Tsart::setUpManagementMenu()
{
    // The record actions of the grid's context menu, and restoring a backup, on a button that
    // management mode unlocks together with the management box.
    auto* button = new QPushButton(QStringLiteral("管理菜单(&A)"), this);
    button->setObjectName(QStringLiteral("btn7"));
    button->setGeometry(580, 18, 125, 28);
    button->setFont(ui->btn2->font());
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("pm2"));
    for (QAction* action : m_recordActions) {
        auto* item = menu->addAction(action->text());
        item->setObjectName(action->objectName() + QStringLiteral("Menu"));
        connect(item, &QAction::triggered, action, &QAction::trigger);
    }
    menu->addSeparator();
    QAction* commit = menu->addAction(QStringLiteral("生成抽签承诺(&O)…"));
    commit->setObjectName(QStringLiteral("actCommit"));
    connect(commit, &QAction::triggered, this, guard(this, &Tsart::commitDraws));
    QAction* reveal = menu->addAction(QStringLiteral("公开抽签种子(&P)…"));
    reveal->setObjectName(QStringLiteral("actReveal"));
    connect(reveal, &QAction::triggered, this, guard(this, &Tsart::revealSeed));
    menu->addSeparator();
    QAction* restore = menu->addAction(QStringLiteral("恢复备份…"));
    restore->setObjectName(QStringLiteral("actRestore"));
    connect(restore, &QAction::triggered, this, guard(this, &Tsart::openBackupsWindow));
    button->setMenu(menu);
    button->setEnabled(false);
    // Below the drawing box, which covers it while a draw is shown.
    button->stackUnder(ui->grp1);
    setTabOrder(ui->btn2, button);
}

void Tsart::setUpGroupCompletion()
{
    // Still free text: the completion only offers the groups the list holds, matched anywhere in the name.
    auto* completer = new QCompleter(new QStringListModel(this), ui->edt2);
    completer->setObjectName(QStringLiteral("groupCompleter"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    ui->edt2->setCompleter(completer);
}

void Tsart::refreshGroupCompletion()
{
    Query q;
    // Without the groups the field works as before; the query's own failure shows with the next query.
    if (!q.open(m_services.store, m_services.store.sql().sheetGroups))
        return;
    QStringList groups;
    for (int r = 0; r < q.recordCount(); ++r)
        groups << q.value(r, 0).value_or(QString());
    if (auto* model = qobject_cast<QStringListModel*>(ui->edt2->completer()->model());
        model && model->stringList() != groups)
        model->setStringList(groups);
}

void Tsart::openBackupsWindow()
{
    if (!managementMode())
        return;
    if (m_backups) {
        bringToFront(m_backups);
        return;
    }
    auto* window = new Tbackups(m_services, parentWidget());
    connect(window, &Tbackups::restored, this, [this] {
        // The grid showed rows of the file that was replaced.
        m_qry1->close();
    });
    m_backups = window;
}

} // namespace chouhao
