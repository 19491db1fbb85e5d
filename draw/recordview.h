#pragma once

#include "RecordCheck.h"
#include "Services.h"

#include <QWidget>

#include <memory>

class QStandardItemModel;

namespace Ui {
class record;
}

namespace chouhao {

// The record window: every recorded event, the list's fingerprint and the head, and a check of
// the record against the table (the same check as chouhao-db verify).
class Trecord : public QWidget
{
    Q_OBJECT
public:
    explicit Trecord(const Services& services, QWidget* parent = nullptr);
    ~Trecord() override;

    // Reads the record again and checks it; the fingerprint and the head are shown only when it passes.
    void FormShow();
    // The check.
    void btn1Click();
    // Wide enough for every column at its contents' width, so that the lines are read without scrolling
    // sideways; the window opening inside the main window bounds it.
    QSize sizeHint() const override;

private:
    Services m_services;
    std::unique_ptr<Ui::record> ui;
    QStandardItemModel* m_events = nullptr;
    record::Verdict m_verdict;
    int m_columnsWidth = 0; // all columns at their contents' width
};

} // namespace chouhao
