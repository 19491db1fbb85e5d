#pragma once

#include "Services.h"

#include <QWidget>

#include <memory>

class QTableWidget;
class QPushButton;

namespace chouhao {

// The copies of the data file kept in backup/, newest first, each with its time and the recorded
// change it was made before; the chosen one is put back after a question, with a record of the
// restore.
class Tbackups : public QWidget
{
    Q_OBJECT
public:
    explicit Tbackups(const Services& services, QWidget* parent = nullptr);
    ~Tbackups() override;

    // Reads the list again.
    void FormShow();
    // Restores the chosen copy.
    void btn1Click();

signals:
    void restored();

private:
    Services m_services;
    QTableWidget* m_list = nullptr;
    QPushButton* m_restore = nullptr;
};

} // namespace chouhao
