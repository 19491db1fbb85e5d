#pragma once

#include "RunningOrderSheet.h"
#include "Services.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class sheet;
}

namespace chouhao {

// The running-order sheets of one group or all: print preview, printing and saving as PDF.
class Tsheet : public QWidget
{
    Q_OBJECT
public:
    explicit Tsheet(const Services& services, QWidget* parent = nullptr);
    ~Tsheet() override;

    void FormCreate();
    void btn1Click(); // preview
    void btn2Click(); // print
    void btn3Click(); // save as PDF

private:
    Services m_services;
    struct Sheets
    {
        std::vector<sheet::GroupList> groups;
        sheet::SheetStamp stamp;
    };
    // The chosen groups as they stand now; nullopt after the message saying why there are none.
    std::optional<Sheets> load();

    std::unique_ptr<Ui::sheet> ui;
};

} // namespace chouhao
