#include "bigscreen.h"
#include "ui_bigscreen.h"

#include "DrawHistory.h"

#include "Commitment.h"
#include "QrCode.h"

#include "AppPaths.h"
#include "Fonts.h"
#include "ProgramRefs.h"
#include "Settings.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace chouhao {

namespace {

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

TBigScreen::TBigScreen(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_services(services)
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
    ui->lbl5->setFont(text);
    ui->lbl6->setFont(text);
    QFont digits(QStringLiteral("Arial"));
    digits.setBold(true);
    ui->lbl3->setFont(digits);
    // The fonts follow the window's size, so the texts' own sizes must not drive the layout: a
    // label asking for more room would grow the window, and with it the fonts, past the screen.
    for (QLabel* label : { ui->lbl1, ui->lbl2, ui->lbl3, ui->lbl4, ui->lbl5 }) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        label->setMinimumSize(1, 1);
    }

    QElapsedTimer steady;
    steady.start();
    m_clock = [steady] { return steady.elapsed(); };
    m_frames = new QTimer(this);
    m_frames->setInterval(30);
    connect(m_frames, &QTimer::timeout, this, &TBigScreen::tick);
    placeOnRememberedScreen();
    // Never a blank screen: the title stands from the start.
    ui->lbl5->setText(contestTitle());
    ui->lbl2->setText(QStringLiteral("等待抽签"));
    showCommitment();
}

TBigScreen::~TBigScreen() = default;

void TBigScreen::setAnimationClock(AnimationClock clock)
{
    m_clock = std::move(clock);
}

QString TBigScreen::contestTitle()
{
    const QString title = Settings::installed().value(QStringLiteral("contest"), QStringLiteral("title")).trimmed();
    return title.isEmpty() ? QStringLiteral("抽签") : title;
}

bool TBigScreen::readGroup(const QString& group)
{
    m_history.clear();
    // The screen never speaks to the operator: a group that cannot be read is simply left off.
    Result<screen::GroupView> view = screen::groupView(m_services.store, group);
    if (!view)
        return false;
    m_history = std::move(view->drawn);
    m_groupSize = view->size;
    m_free = std::move(view->free);
    return true;
}

void TBigScreen::showGroup(const QString& group)
{
    if (m_revealing || group.isEmpty())
        return;
    m_uid.clear();
    m_group = group;
    m_behalf.clear();
    readGroup(group);
    showCommitment();
    ui->lbl1->setText(QStringLiteral("组别：") + group);
    ui->lbl2->setText(QStringLiteral("等待抽签"));
    ui->lbl3->clear();
    showHistory(true);
    fitFonts();
}

void TBigScreen::showDraw(const QString& uid, const QString& username, const QString& group, int order)
{
    m_uid = uid;
    m_group = group;
    m_behalf.clear();
    ui->lbl1->setText(QStringLiteral("组别：") + group);
    ui->lbl2->setText(QStringLiteral("编号：") + uid + QStringLiteral("　　姓名：") + username);
    m_groupSize = 0;
    m_free.clear();
    readGroup(group);
    showCommitment();
    // What could have come out: the numbers free now and the one just stored.
    std::vector<int> candidates = m_free;
    candidates.push_back(order);
    m_reveal = screen::RollingDigits(order, candidates, m_groupSize, QRandomGenerator::global()->generate());
    m_start = m_clock();
    m_revealing = true;
    showHistory(false);
    fitFonts();
    tick();
    if (m_revealing)
        m_frames->start();
}

void TBigScreen::showBehalf(const QString& group, const QStringList& uids)
{
    m_revealing = false;
    m_frames->stop();
    m_uid.clear();
    m_group = group;
    readGroup(group);
    showCommitment();
    m_behalf.clear();
    for (const screen::NamedOrder& d : m_history)
        if (uids.contains(d.uid))
            m_behalf << d.order + QLatin1Char(' ') + d.name;
    ui->lbl1->setText(QStringLiteral("组别：") + group);
    ui->lbl2->setText(QStringLiteral("代抽 %1 人：").arg(uids.size()));
    ui->lbl3->setText(m_behalf.join(QStringLiteral("　　")));
    showHistory(true);
    fitFonts();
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
    m_shownHistory.clear();
    for (const screen::NamedOrder& d : m_history) {
        if (!withCurrent && d.uid == m_uid)
            continue;
        m_shownHistory << (d.name.isEmpty() ? d.order : d.order + QLatin1Char(' ') + d.name);
    }
    fitHistory();
}

void TBigScreen::fitHistory()
{
    if (m_shownHistory.isEmpty()) {
        ui->lbl4->clear();
        return;
    }
    // As many of the newest as the box holds at a size readable from the back of a hall.
    const QString head = QStringLiteral("本组已抽（新→旧）：");
    const QString gap = QStringLiteral("　　");
    const QFontMetrics metrics(ui->lbl4->font());
    const int width = qMax(1, ui->lbl4->width());
    const int lines = qMax(1, ui->lbl4->height() / qMax(1, metrics.lineSpacing()) - 1);
    QStringList rows;
    QString row;
    int shown = 0;
    for (const QString& entry : m_shownHistory) {
        const QString wider = row.isEmpty() ? entry : row + gap + entry;
        if (metrics.horizontalAdvance(wider) <= width) {
            row = wider;
            ++shown;
            continue;
        }
        if (!row.isEmpty())
            rows << row;
        row = entry;
        if (rows.size() >= lines) {
            row.clear();
            break;
        }
        ++shown;
    }
    if (!row.isEmpty() && rows.size() < lines)
        rows << row;
    if (shown < m_shownHistory.size() && !rows.isEmpty())
        rows.last() += gap + QStringLiteral("…（共 %1 人）").arg(m_shownHistory.size());
    ui->lbl4->setText(head + QLatin1Char('\n') + rows.join(QLatin1Char('\n')));
}

void TBigScreen::showCommitment()
{
    m_commitment.clear();
    // Like a group that cannot be read, a commitment that cannot be read is left off.
    const Result<std::optional<QString>> open = fair::openCommitment(m_services.store);
    if (open && *open)
        m_commitment = **open;
    ui->lbl6->setVisible(!m_commitment.isEmpty());
    ui->img1->setVisible(!m_commitment.isEmpty());
    if (m_commitment.isEmpty()) {
        ui->lbl6->clear();
        ui->img1->clear();
        return;
    }
    const QStringList groups = fair::shortForm(m_commitment).split(QLatin1Char(' '));
    ui->lbl6->setText(QStringLiteral("抽签承诺\n") + groups.mid(0, 2).join(QLatin1Char(' ')) + QLatin1Char('\n')
                      + groups.mid(2).join(QLatin1Char(' ')));
    fitCommitment();
}

void TBigScreen::fitCommitment()
{
    if (m_commitment.isEmpty())
        return;
    // Large enough for a phone to read the whole commitment from a photo of the screen.
    const int side = qMax(64, height() / 5);
    const sheet::QrCode code = sheet::encodeQr(m_commitment.toLatin1());
    QPixmap qr(side, side);
    qr.fill(Qt::white);
    QPainter painter(&qr);
    sheet::paintQr(painter, QRectF(0, 0, side, side), code);
    painter.end();
    ui->img1->setPixmap(qr);
    ui->img1->setFixedSize(side, side);
}

void TBigScreen::fitFonts()
{
    const int h = height();
    QFont f = ui->lbl1->font();
    f.setPixelSize(qMax(10, h / 14));
    ui->lbl1->setFont(f);
    ui->lbl2->setFont(f);
    f.setPixelSize(qMax(12, h / 11));
    f.setBold(true);
    ui->lbl5->setFont(f);
    ui->lbl5->setText(contestTitle());
    f.setBold(false);
    f.setPixelSize(qMax(10, h / 18));
    ui->lbl4->setFont(f);
    f.setPixelSize(qMax(9, h / 32));
    ui->lbl6->setFont(f);
    fitCommitment();
    QFont d = ui->lbl3->font();
    if (!m_behalf.isEmpty()) {
        // The list of draws on behalf in place of the order, as large as it fits.
        d.setPixelSize(fittingPixelSize(d, ui->lbl3->text(), ui->lbl3->size(), 0.5));
    } else {
        // Digits of the group's largest number, so neither the rolling numbers nor the final one
        // tell by their size how large the order is.
        const int digits = qMax(1, m_reveal.width());
        d.setPixelSize(fittingPixelSize(d, QString(digits, QLatin1Char('8')), ui->lbl3->size(), 1.25));
    }
    ui->lbl3->setFont(d);
    ui->lbl3->setWordWrap(!m_behalf.isEmpty());
    fitHistory();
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
    return Settings::installed().value(QStringLiteral("bigscreen"), QStringLiteral("screen"));
}

void TBigScreen::remember()
{
    // Only into an existing settings file; one that cannot be written just forgets the screen.
    if (!QFileInfo(AppPaths::settingsFile()).isFile() || !screen())
        return;
    // The organiser's own lines and comments in the file stay as they are.
    Settings::installed().setValue(QStringLiteral("bigscreen"), QStringLiteral("screen"), screen()->name());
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
