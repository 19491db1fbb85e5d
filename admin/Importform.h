#pragma once

#include "Services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class Import;
}

class QElapsedTimer;
class QLabel;

namespace chouhao {

class Database;

// The import/export window: fills table `user` from a comma-separated file or pasted text, and
// saves it to a comma-separated GBK file.
class TImport : public QWidget
{
    Q_OBJECT
public:
    enum class Source { File, Memo };

    explicit TImport(const Services& services, QWidget* parent = nullptr);
    ~TImport() override;

    void btn1Click();
    void rb2Click();
    void mmo1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click(); // saves an import template: the Chinese header and one example row

    void ImportRows(const QString& fileName, bool overwrite, Source source);
    void ExportTable();

    // Whether an import or an export is running.
    bool busy() const { return m_busy; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override; // FormClose

private:
    Services m_services;
    void FormCreate();
    void connectHandlers();
    bool edt1KeyPress(QEvent* event);
    // Progress texts are painted at most every few tens of milliseconds.
    bool paintDue() const;
    void showProgress(QLabel* label, const QString& text);
    void setBusy(bool busy);
    // Asks where to save; empty when cancelled, refused (a file in use) or an existing file is to stay.
    QString askSaveTarget(const QString& filter, const QString& suffix, const QString& proposed);
    // Before an import replaces the list: asks when drawn orders would go (the import backs up the file).
    bool confirmOverwrite(qint64 drawn);

    std::unique_ptr<Ui::Import> m_ui;
    std::unique_ptr<QElapsedTimer> m_sincePaint;
    QString m_tableName;
    bool m_busy = false;
};

} // namespace chouhao
