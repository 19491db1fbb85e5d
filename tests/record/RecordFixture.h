#pragma once

// The record tests' fixture: a real data file, its contestants drawn and voided through the program's
// own draw, and the record read back.
#include "TestSupport.h"

#include "Draw.h"
#include "RecordChain.h"
#include "RecordCheck.h"

#include <algorithm>
#include <vector>

namespace recordtest {

using namespace chouhao;
using namespace chouhao::test;
using record::Entry;
using record::Field;

inline std::vector<Entry> entries(Database& db)
{
    const auto all = record::entries(db);
    EXPECT_TRUE(all) << all.errorText().toStdString();
    return all.value_or(std::vector<Entry> {});
}

inline QString field(const Entry& e, Field f)
{
    return e.event.get(f).value_or(QStringLiteral("<null>"));
}

class Record : public ::testing::Test
{
protected:
    // Group 甲组 of four contestants, A04 in two rows; one contestant in 乙组.
    void fill()
    {
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("甲组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") },
                       { T("4"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                       { T("5"), T("A04"), T("赵六"), T("甲组"), T("0"), T("0") },
                       { T("6"), T("B01"), T("钱七"), T("乙组"), T("0"), T("0") } });
    }
    draw::DrawResult drawAs(const char* uid, int pick, const char* group = "甲组")
    {
        return draw::drawOrder(inst.db(), QString::fromUtf8(uid), QString::fromUtf8(group), {},
                               [pick](const std::vector<int>& free) {
                                   EXPECT_NE(std::find(free.begin(), free.end(), pick), free.end()) << pick;
                                   return pick;
                               });
    }
    record::Verdict verify()
    {
        inst.db().close();
        return record::verify(inst.db());
    }
    Value order(const char* uid, const char* group = "甲组")
    {
        for (const auto& r : inst.rows())
            if (r[1] == QString::fromUtf8(uid) && r[3] == QString::fromUtf8(group))
                return r[4];
        return T("<none>");
    }
    Installation inst;
};

struct Tamper
{
    const char* name;
    const char* sql;
    const char* expected; // part of the problem named
};

} // namespace recordtest
