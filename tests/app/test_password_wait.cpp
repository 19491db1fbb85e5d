// The wait after wrong operator passwords, through the three windows that ask for the password, on a
// data file whose password is kept as plain text (a file from elsewhere).
#include "TestSupport.h"

#include "OperatorPassword.h"
#include "ProgramRefs.h"
#include "login_F.h"
#include "password.h"
#include "setpassword.h"

#include "Clock.h"
#include "Passwords.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>

using namespace chouhao;
using namespace chouhao::test;

namespace {

const QString kPlain = QStringLiteral("plain'pw 1");
const QString kNewPassword = QStringLiteral("new-pw");

template <typename W> W* child(QWidget* w, const char* name)
{
    W* c = w ? w->findChild<W*>(QLatin1String(name)) : nullptr;
    EXPECT_NE(c, nullptr) << name;
    return c;
}

struct PasswordWindow
{
    const char* name;
    std::function<QWidget*(QWidget* owner)> open;
    // What Enter in the field or the OK button runs.
    std::function<void(QWidget*)> submit;
    const char* ok;
    QString refused;
    // The box a right password shows; empty when it shows none.
    QString acceptedBox;
    // Whether the window has let the operator in (or changed the password).
    std::function<bool(const QPointer<QWidget>&, Database&)> accepted;
};

const PasswordWindow kWindows[] = {
    { "login",
      [](QWidget*) {
          auto* w = new Tlogin(nullptr);
          w->show();
          return w;
      },
      [](QWidget* w) { static_cast<Tlogin*>(w)->tClick(); }, "t", QStringLiteral("请输入正确的登录口令！"), QString(),
      [](const QPointer<QWidget>& w, Database&) { return w && !w->isVisible(); } },
    { "management",
      [](QWidget* owner) {
          auto* w = new Tpass({ con1(), Settings::installed() }, owner);
          w->show();
          return w;
      },
      [](QWidget* w) { static_cast<Tpass*>(w)->btn1Click(); }, "btn1",
      QStringLiteral("密码校验失败，请核对后重新输入！"), QString(),
      [](const QPointer<QWidget>& w, Database&) { return !w; } },
    { "password change",
      [](QWidget*) {
          auto* w = new Tsetpass({ con1(), Settings::installed() });
          showAsChild(w);
          return w;
      },
      [](QWidget* w) { static_cast<Tsetpass*>(w)->btn1Click(); }, "btn1",
      QStringLiteral("旧密码输入错误，请核对后重新输入！"), QStringLiteral("修改成功!下次请以新密码登录！"),
      [](const QPointer<QWidget>&, Database& db) {
          return passwords::anyRowAccepts(db, kNewPassword).value_or(false);
      } },
};

void PrintTo(const PasswordWindow& w, std::ostream* os)
{
    *os << w.name;
}

class WrongPasswordWait : public ::testing::TestWithParam<PasswordWindow>
{
protected:
    WrongPasswordWait() { refs().con1 = &inst.db(); }
    ~WrongPasswordWait() override
    {
        delete w.data();
        refs().con1 = nullptr;
    }

    void open() { w = GetParam().open(&owner); }
    void reopen()
    {
        delete w.data();
        open();
    }
    // Types into the password field; the password change window gets its new password twice too.
    void type(const QString& text)
    {
        child<QLineEdit>(w, "edt1")->setText(text);
        if (w->findChild<QLineEdit*>(QStringLiteral("edt2"))) {
            child<QLineEdit>(w, "edt2")->setText(kNewPassword);
            child<QLineEdit>(w, "edt3")->setText(kNewPassword);
        }
    }
    QPushButton* ok() { return child<QPushButton>(w, GetParam().ok); }
    QLabel* waitLabel() { return child<QLabel>(w, "lblWait"); }
    bool waitShown(int seconds)
    {
        return !ok()->isEnabled() && waitLabel()->isVisible()
            && waitLabel()->text() == OperatorPassword::waitText(seconds);
    }
    bool noWaitShown() { return ok()->isEnabled() && !waitLabel()->isVisible(); }
    void later(int seconds) { m_now = m_now.addSecs(seconds); }
    Value stored(int id)
    {
        Query q;
        EXPECT_TRUE(
            q.open(inst.db(), QStringLiteral("select password from `password` where id = ?"), { QString::number(id) }));
        return q.isEmpty() ? std::nullopt : q.value(0, 0);
    }

    Installation inst;
    MessageScript msgs;
    QWidget owner; // the draw window of the management password window
    QPointer<QWidget> w;

private:
    QDateTime m_now { QDate(2024, 3, 5), QTime(9, 7, 2) };
    ClockOverride m_clock { [this] { return m_now; } };
};

} // namespace

TEST_P(WrongPasswordWait, DoublesUpToThirtySecondsRefusesMeanwhileAndARightPasswordEndsIt)
{
    const PasswordWindow& pw = GetParam();
    Query q;
    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("insert into `password` values (2, ?)"), { kPlain }));
    open();
    EXPECT_TRUE(noWaitShown());

    const int waits[] = { 1, 2, 4, 8, 16, 30, 30 };
    for (size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(testing::Message() << "wrong password " << i + 1);
        type(QStringLiteral("wrong"));
        msgs.ok();
        pw.submit(w);
        ASSERT_EQ(msgs.boxes().size(), i + 1);
        EXPECT_EQ(msgs.last().text, pw.refused);
        EXPECT_EQ(msgs.last().title, QStringLiteral("提示"));
        EXPECT_EQ(msgs.last().icon, MessageService::Icon::Warning);
        EXPECT_TRUE(waitShown(waits[i])) << waitLabel()->text().toStdString();

        // Meanwhile even the right password is not looked at.
        type(kPlain);
        pw.submit(w);
        EXPECT_EQ(msgs.boxes().size(), i + 1);
        EXPECT_FALSE(pw.accepted(w, inst.db()));

        if (i == 1) { // closing and opening the window again starts no guesser afresh
            reopen();
            EXPECT_TRUE(waitShown(waits[i])) << waitLabel()->text().toStdString();
        }
        if (waits[i] > 1) {
            later(waits[i] - 1);
            EXPECT_TRUE(waitFor([&] { return waitShown(1); })) << waitLabel()->text().toStdString();
        }
        later(1);
        EXPECT_TRUE(waitFor([&] { return noWaitShown(); }));
    }
    EXPECT_EQ(stored(2), kPlain) << "a wrong password changes nothing";

    type(kPlain);
    if (!pw.acceptedBox.isEmpty())
        msgs.ok();
    pw.submit(w);
    EXPECT_TRUE(waitFor([&] { return pw.accepted(w, inst.db()); }));
    ASSERT_EQ(msgs.boxes().size(), std::size(waits) + (pw.acceptedBox.isEmpty() ? 0 : 1));
    EXPECT_EQ(msgs.last().text, pw.acceptedBox.isEmpty() ? pw.refused : pw.acceptedBox);
    // The plain-text row now holds its hash, which the password still opens.
    ASSERT_TRUE(stored(2));
    EXPECT_TRUE(passwords::isHash(*stored(2)));
    EXPECT_TRUE(passwords::matches(*stored(2), kPlain));

    // A right password clears the count: the next wrong one waits a second again.
    if (!w || !w->isVisible())
        reopen();
    type(QStringLiteral("wrong"));
    msgs.ok();
    pw.submit(w);
    EXPECT_TRUE(waitShown(1)) << waitLabel()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Windows, WrongPasswordWait, ::testing::ValuesIn(kWindows), [](const auto& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), ' ', '_');
    return n;
});
