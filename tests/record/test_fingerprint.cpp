// The list's fingerprint on a real data file: the documented canonical form, whatever the rows'
// stored order and however much of them is sorted in memory.
#include "RecordFixture.h"

#include "Fingerprint.h"

#include <QCryptographicHash>

using namespace recordtest;

namespace {

// The fingerprint is the documented canonical form, whatever the rows' stored order, and only the
// list (not the draw) changes it.
TEST_F(Record, FingerprintFollowsTheDocumentedFormAndOnlyTheList)
{
    inst.addRows({ { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                   { T("1"), T("A01"), Null, T("甲组"), T("0"), T("0") },
                   { T("10"), T("A10"), T(""), T("乙组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("3"), T("1") },
                   { T("1"), T("A01"), T(""), T("乙组"), T("0"), T("0") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") } });
    // Sorted by id as text ("1" < "10" < "2"), a null before an empty value; "甲组" is 6 bytes of UTF-8;
    // a null is "-"; a row that stands three times is written three times.
    const QByteArray expected = "2:id3:uid8:username5:group\n"
                                "1:13:A01-6:甲组\n"
                                "1:13:A010:6:乙组\n"
                                "2:103:A100:6:乙组\n"
                                "1:23:A026:李四6:甲组\n"
                                "1:23:A026:李四6:甲组\n"
                                "1:23:A026:李四6:甲组\n";
    const QString want = QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    QString error;
    // Sorted in memory, or in encrypted runs of one row, two, or a few.
    for (const qint64 memory : { 0, 1, 100, 200, 300 })
        EXPECT_EQ(record::listFingerprint(inst.db(), &error, memory), want) << memory << error.toStdString();

    ASSERT_EQ(drawAs("A01", 2).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(record::listFingerprint(inst.db(), &error), want) << "a draw leaves the fingerprint alone";
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set username = '李思' where uid = 'A02'")));
    EXPECT_NE(record::listFingerprint(inst.db(), &error), want);
}

} // namespace
