// The test scripts themselves: a box or dialog nobody scripted, or answered wrongly, fails the test.
#include "TestSupport.h"

#include "AppPaths.h"

#include <QDir>

#include <gtest/gtest-spi.h>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;

namespace {

// Shows a box whose one valid answer is OK, which suits both the unscripted and the wrongly
// answered cases.
void anyBox()
{
    MessageService::warning(QStringLiteral("text"), QStringLiteral("title"));
}

} // namespace

TEST(Scripts, ABoxWithNoScriptFailsAtOnce)
{
    // The macro passes when its statement raises exactly one non-fatal failure containing this
    // text, and keeps that failure from counting against the test.
    EXPECT_NONFATAL_FAILURE(anyBox(), "message box with no script active");
    EXPECT_NONFATAL_FAILURE(FileDialogService::getOpenFileName(nullptr, QString()),
                            "file dialog with no script active");
}

TEST(Scripts, AnInnerScriptPutsTheOuterOneBack)
{
    MessageScript outer;
    FileDialogScript outerFiles;
    {
        MessageScript inner;
        FileDialogScript innerFiles;
        inner.ok();
        innerFiles.answer(QStringLiteral("inner.csv"));
        anyBox();
        EXPECT_EQ(FileDialogService::getOpenFileName(nullptr, QString()), QStringLiteral("inner.csv"));
        EXPECT_EQ(inner.boxes().size(), 1u);
    }
    outer.ok();
    outerFiles.answer(QStringLiteral("outer.csv"));
    anyBox();
    EXPECT_EQ(FileDialogService::getOpenFileName(nullptr, QString()), QStringLiteral("outer.csv"));
    // One box, not two: the one shown inside the block went to the inner script alone.
    EXPECT_EQ(outer.boxes().size(), 1u);

    // The program folder nests in the same way: b replaces a, and leaving each block restores the
    // folder set before it.
    const QString before = AppPaths::programDir();
    {
        Installation a;
        {
            Installation b;
            EXPECT_EQ(AppPaths::programDir(), QDir::cleanPath(b.dir()));
        }
        EXPECT_EQ(AppPaths::programDir(), QDir::cleanPath(a.dir()));
    }
    EXPECT_EQ(AppPaths::programDir(), before);
}

TEST(Scripts, AnAnswerThatIsNoButtonOfTheBoxFails)
{
    // yesNo selects the kind of box. OK is wrong only for the question, Yes and No only for the
    // plain box, and Cancel for both.
    const struct
    {
        Answer answer;
        bool yesNo;
    } wrong[] = { { Answer::Yes, false },
                  { Answer::No, false },
                  { Answer::Cancel, false },
                  { Answer::Ok, true },
                  { Answer::Cancel, true } };
    for (const auto& w : wrong) {
        // A fresh script in each round keeps answers from carrying over.
        MessageScript script;
        script.answer(w.answer);
        if (w.yesNo) {
            // Starts as true, so the false expected below must come from confirm().
            bool yes = true;
            EXPECT_NONFATAL_FAILURE(yes = MessageService::confirm(QStringLiteral("?"), QStringLiteral("t")),
                                    "is not a button of the box");
            EXPECT_FALSE(yes) << "a wrong answer says no";
        } else {
            EXPECT_NONFATAL_FAILURE(anyBox(), "is not a button of the box");
        }
    }
}
