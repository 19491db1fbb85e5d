#pragma once

#include "Draw.h"
#include "Services.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class sart;
}

namespace chouhao {

class Query;
class QueryModel;
class Tpass;
class Trecord;

// The draw window: contestant lookup, the order draw and the management box.
class Tsart : public QWidget
{
    Q_OBJECT
public:
    explicit Tsart(const Services& services, QWidget* parent = nullptr);
    ~Tsart() override;

    // Management mode on: the group query and the statistics are unlocked.
    void setManagementMode(bool on);
    bool managementMode() const;
    // The open management password window, if any.
    Tpass* passWindow() const;

    Query* qry1() const { return m_qry1; }
    QueryModel* ds1() const { return m_ds1; }

    // Handlers, public so the program's wiring and the tests reach them by their names.
    void FormCreate();
    void edt1KeyDown(int key);
    void btn1Click();
    void btn2Click();
    void btn3Click();
    void edt2Click();
    void edt2KeyDown(int key);
    void dbgrd1DblClick();
    void btn4Click();
    void btn5Click();
    void btn6Click();

    // Management mode's record actions, on the grid's context menu.
    void voidCurrentRow();
    void drawRemainingOfGroup();
    void openRecordWindow();
    void openBackupsWindow();
    // Management mode's commitment: committing before the draws of a contest or a group, and the reveal.
    void commitDraws();
    void revealSeed();

signals:
    // An order has been drawn and stored; the big screen shows it.
    void orderStored(const QString& uid, const QString& username, const QString& group, int order);
    // A draw voided, and a group's remaining contestants drawn on their behalf: stored, with their records.
    void orderVoided(const QString& uid, const QString& group);
    void drawnOnBehalf(const QString& group, const QStringList& uids);
    // The group the desk works on now: the group of the contestant looked up, or the group queried.
    void groupChosen(const QString& group);
    // A commitment was made or revealed: the windows that show it read it again.
    void commitmentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Services m_services;
    void setUpLook();
    void bindGrid();
    void connectHandlers();
    void applyColumnLayout();
    void followQueryRow();
    void showDrawingDisplay();
    void showLookupDisplay();
    void showAlreadyDrawn(const QString& uid, const QString& username, const QString& group, const QString& sunxu);
    // Asks whether to draw for the row; under an open commitment the box also takes the contestant's
    // own digits. The digits to draw with (empty when none were given), or nullopt: nothing is drawn.
    std::optional<QString> confirmDraw(const QString& uid, const QString& username, const QString& group);
    void setUpRecordActions();
    void setUpManagementMenu();
    void setUpGroupCompletion();
    void refreshGroupCompletion();

    std::unique_ptr<Ui::sart> ui;
    Query* m_qry1 = nullptr;
    Query* m_qry2 = nullptr;
    Query* m_qry3 = nullptr;
    QueryModel* m_ds1 = nullptr;
    QPointer<Tpass> m_pass;
    QList<QAction*> m_recordActions; // offered in management mode only
    QPointer<Trecord> m_record;
    QPointer<QWidget> m_backups;
};

} // namespace chouhao
