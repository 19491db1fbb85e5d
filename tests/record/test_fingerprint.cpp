// The list's fingerprint on a real data file: the documented canonical form, whatever the rows'
// stored order and however much of them is sorted in memory.
#include "RecordFixture.h"

#include "Fingerprint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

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
    // Sorted in memory, or in encrypted runs of one row, two, or a few.
    for (const qint64 memory : { 0, 1, 100, 200, 300 }) {
        const Result<QString> print = record::listFingerprint(inst.db(), memory);
        EXPECT_EQ(print, want) << memory << print.errorText().toStdString();
    }

    ASSERT_EQ(drawAs("A01", 2).status, draw::DrawResult::Status::Drawn);
    EXPECT_EQ(record::listFingerprint(inst.db()), want) << "a draw leaves the fingerprint alone";
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set username = '李思' where uid = 'A02'")));
    EXPECT_NE(record::listFingerprint(inst.db()), want);
}

// A list far larger than the rows handed on at a time, with nulls, empty values, zero bytes and long
// values, gives the documented form, held here or on a thread of its own, sorted in memory (enough rows to be sorted
// in two halves and given in two parts at once) or in encrypted runs.
TEST(Fingerprint, LargeListFollowsTheDocumentedForm)
{
    const QStringList columns { QStringLiteral("id"), QStringLiteral("uid") };
    std::vector<std::array<std::optional<std::string>, 2>> rows;
    quint32 seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525U + 1013904223U; };
    for (int i = 0; i < 140000; ++i) {
        std::optional<std::string> id = std::to_string(next() % 5000), uid;
        if (next() % 7 != 0)
            uid = "U" + std::string(size_t(next() % 3), '\0') + std::to_string(next() % 900);
        if (uid && next() % 5 == 0) // lines longer than the room the sort leaves for the second part
            *uid += std::string(200, char('a' + next() % 26));
        if (next() % 11 == 0)
            id = next() % 2 ? std::nullopt : std::optional<std::string>("");
        rows.push_back({ id, uid });
    }
    // The canonical form, written here from the description: names, then the rows sorted column by
    // column as bytes, a null first.
    auto sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QByteArray canonical = "2:id3:uid\n";
    for (const auto& row : sorted) {
        for (const auto& v : row)
            canonical += v
                ? QByteArray::number(qsizetype(v->size())) + ':' + QByteArray(v->data(), qsizetype(v->size()))
                : QByteArray("-");
        canonical += '\n';
    }
    const QString want = QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());

    for (const auto holding :
         { record::FingerprintBuilder::Holding::Here, record::FingerprintBuilder::Holding::Beside })
        for (const qint64 memory : { qint64(0), qint64(300) << 10 }) {
            record::FingerprintBuilder builder(columns, memory, holding);
            std::vector<std::optional<std::string_view>> values(2);
            for (const auto& row : rows) {
                for (size_t c = 0; c < 2; ++c)
                    values[c] = row[c] ? std::optional<std::string_view>(*row[c]) : std::nullopt;
                ASSERT_TRUE(succeeded(builder.add(values)));
            }
            const Result<QString> print = builder.finish();
            EXPECT_EQ(print, want) << memory << print.errorText().toStdString();
        }
}

// Where a run cannot be written (the temporary folder is a file), the builder fails and says why,
// whether the rows are held here or on a thread of their own: the rows handed after the failure are
// refused rather than left waiting for a thread that holds no more.
TEST(Fingerprint, RunThatCannotBeWrittenFails)
{
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath(QStringLiteral("file"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    for (const auto holding :
         { record::FingerprintBuilder::Holding::Here, record::FingerprintBuilder::Holding::Beside }) {
        record::FingerprintBuilder builder({ QStringLiteral("id") }, 4096, holding);
        std::optional<Failure> failed;
        for (int i = 0; i < 200000 && !failed; ++i) {
            const std::string id = std::to_string(i);
            const std::optional<std::string_view> values[] = { std::string_view(id) };
            if (Result<void> added = builder.add(values); !added)
                failed = added.failure();
        }
        if (!failed)
            if (const Result<QString> print = builder.finish(); !print)
                failed = print.failure();
        ASSERT_TRUE(failed.has_value());
        EXPECT_FALSE(failed->text.isEmpty());
    }
    if (oldTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemp);
}

} // namespace
