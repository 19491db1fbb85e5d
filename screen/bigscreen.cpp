#include "bigscreen.h"
#include "ui_bigscreen.h"

#include "DrawHistory.h"

#include "AppPaths.h"
#include "Fonts.h"
#include "ProgramRefs.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>

namespace chouhao {

namespace {

const QString kScreenKey = QStringLiteral("bigscreen/screen");

QScreen* screenNamed(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

// Largest pixel size at which `sample` fits into `box`.
int fittingPixelSize(QFont font, const QString& sample, const QSize& box, qreal heightShare)
{
    font.setPixelSize(100);
    const QFontMetricsF metrics(font);
    const qreal wide = metrics.horizontalAdvance(sample);
    qreal size = box.height() * heightShare;
    if (wide > 0)
        size = qMin(size, 100.0 * box.width() * 0.96 / wide);
    return qMax(8, int(size));
}

} // namespace

TBigScreen::TBigScreen(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::bigscreen>())
{
    installFontFallbacks();
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    QFont text(QStringLiteral("微软雅黑"));
    ui->lbl1->setFont(text);
    ui->lbl2->setFont(text);
    ui->lbl4->setFont(text);
    QFont digits(QStringLiteral("Arial"));
    digits.setBold(true);
    ui->lbl3->setFont(digits);

    QElapsedTimer steady;
    steady.start();
    m_clock = [steady] { return steady.elapsed(); };
    m_frames = new QTimer(this);
    m_frames->setInterval(30);
    connect(m_frames, &QTimer::timeout, this, &TBigScreen::tick);
    placeOnRememberedScreen();
}

TBigScreen::~TBigScreen() = default;

void TBigScreen::setAnimationClock(AnimationClock clock)
{
    m_clock = std::move(clock);
}

void TBigScreen::showDraw(const QString& uid, const QString& username, const QString& group, int order)
{
    m_uid = uid;
    m_group = group;
    ui->lbl1->setText(QStringLiteral("组别：") + group);
    ui->lbl2->setText(QStringLiteral("编号：") + uid + QStringLiteral("　　姓名：") + username);
    m_history.clear();
    // The screen never speaks to the operator: a history that cannot be read is simply left off.
    QString error;
    if (refs().con1) {
        if (const auto drawn = screen::drawnNewestFirst(*refs().con1, group, &error)) {
            for (const screen::Drawn& d : *drawn)
                m_history << d.uid + QLatin1Char('\t') + d.order;
        }
    }
    m_reveal = screen::RollingDigits(order, QRandomGenerator::global()->generate());
    m_start = m_clock();
    m_revealing = true;
    showHistory(false);
    fitFonts();
    tick();
    if (m_revealing)
        m_frames->start();
}

void TBigScreen::tick()
{
    if (!m_revealing)
        return;
    const qint64 elapsed = m_clock() - m_start;
    ui->lbl3->setText(m_reveal.textAt(elapsed));
    if (m_reveal.finished(elapsed)) {
        m_revealing = false;
        m_frames->stop();
        showHistory(true);
    }
}

bool TBigScreen::revealing() const
{
    return m_revealing;
}

void TBigScreen::showHistory(bool withCurrent)
{
    // While the order rolls, the list below must not give it away.
    QStringList orders;
    for (const QString& entry : m_history) {
        const qsizetype tab = entry.indexOf(QLatin1Char('\t'));
        if (!withCurrent && entry.left(tab) == m_uid)
            continue;
        orders << entry.mid(tab + 1);
    }
    ui->lbl4->setText(orders.isEmpty() ? QString()
                                       : QStringLiteral("本组已抽顺序（新→旧）：") + orders.join(QStringLiteral("　")));
}

void TBigScreen::fitFonts()
{
    const int h = height();
    QFont f = ui->lbl1->font();
    f.setPixelSize(qMax(10, h / 14));
    ui->lbl1->setFont(f);
    ui->lbl2->setFont(f);
    f.setPixelSize(qMax(8, h / 24));
    ui->lbl4->setFont(f);
    // Widest digits of the order's length, so the rolling text never outgrows its box.
    const int digits = qMax(1, int(QString::number(m_reveal.order()).size()));
    ui->lbl3->setFont([&] {
        QFont d = ui->lbl3->font();
        d.setPixelSize(fittingPixelSize(d, QString(digits, QLatin1Char('8')), ui->lbl3->size(), 1.25));
        return d;
    }());
}

void TBigScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitFonts();
}

void TBigScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F11) {
        toggleFullScreen();
        return;
    }
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        showNormal();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TBigScreen::toggleFullScreen()
{
    if (isFullScreen()) {
        showNormal();
        return;
    }
    showFullScreen();
    remember();
}

void TBigScreen::showFullScreenOn(QScreen* target)
{
    if (!target)
        return;
    if (isFullScreen())
        showNormal();
    if (QWindow* w = windowHandle())
        w->setScreen(target);
    const QRect area = target->availableGeometry();
    move(area.center() - rect().center());
    showFullScreen();
    remember();
}

void TBigScreen::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        QScreen* s = screens.at(i);
        const QSize size = s->size();
        QAction* a = menu.addAction(QStringLiteral("全屏显示在屏幕 %1（%2，%3×%4）")
                                        .arg(i + 1)
                                        .arg(s->name())
                                        .arg(size.width())
                                        .arg(size.height()));
        connect(a, &QAction::triggered, this, [this, s] { showFullScreenOn(s); });
    }
    menu.addSeparator();
    QAction* leave = menu.addAction(QStringLiteral("退出全屏（Esc）"));
    leave->setEnabled(isFullScreen());
    connect(leave, &QAction::triggered, this, &QWidget::showNormal);
    menu.exec(event->globalPos());
}

void TBigScreen::closeEvent(QCloseEvent* event)
{
    remember();
    QWidget::closeEvent(event);
}

QString TBigScreen::rememberedScreen()
{
    const QSettings ini(AppPaths::settingsFile(), QSettings::IniFormat);
    return ini.value(kScreenKey).toString();
}

void TBigScreen::remember()
{
    // Only into an existing settings file; one that cannot be written just forgets the screen.
    if (!QFileInfo(AppPaths::settingsFile()).isFile() || !screen())
        return;
    QSettings ini(AppPaths::settingsFile(), QSettings::IniFormat);
    ini.setValue(kScreenKey, screen()->name());
    ini.sync();
}

void TBigScreen::placeOnRememberedScreen()
{
    QScreen* target = screenNamed(rememberedScreen());
    if (!target)
        return;
    const QRect area = target->availableGeometry();
    resize(size().boundedTo(area.size()));
    move(area.center() - rect().center());
}

} // namespace chouhao
