// The grid model over a staging table: columns, headers, cell values and
// following the table's changes.

#include "import/StagingTable.h"
#include "import/StagingTableModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>

namespace {

// Each call inserts before the current record and leaves the posted one current, so calls for A, B
// and C show as rows C, B and A.
void insertItem(StagingTable& items, const std::string& code, int line)
{
    items.insert();
    items.setText("item", code);
    items.setInteger("MYLINES", line);
    items.post();
}

} // namespace

TEST(StagingTableModelTest, ColumnsAreTheFieldsInOrderHeadedByTheirNames)
{
    StagingTables tables;
    StagingTableModel model(tables.invoice);
    // In Warning mode the tester reports any breach of the item model rules as a Qt warning and
    // does not abort, so the checks below still run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    // There is one column per invoice field, in the table's field order, with the field name as
    // the horizontal header.
    ASSERT_EQ(model.columnCount(), 14);
    const char* names[] = {"id",    "ref", "fdate", "site",   "ftype",    "sid",       "ssid",
                           "note",  "net", "tsite", "job",    "fidate",   "SITENAME",  "TOSITENAME"};
    for (int c = 0; c < 14; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(names[c])) << c;
    EXPECT_EQ(model.rowCount(), 0) << "a closed table shows no row";
}

TEST(StagingTableModelTest, CellsShowTextFromWindows1252DatesAsDatesAndEmptyFieldsEmpty)
{
    StagingTables tables;
    StagingTable& invoice = tables.invoice;
    StagingTableModel model(invoice);
    invoice.open();
    invoice.append();
    invoice.setText("TOSITENAME", "Unit\xE9 \x80"); // é and the euro sign
    invoice.setInteger("job", 102);
    invoice.setDate("fidate", QDate(2024, 3, 15));
    invoice.setCurrency("net", 1.23456);
    invoice.post();

    ASSERT_EQ(model.rowCount(), 1);
    const auto cell = [&](int column) { return model.data(model.index(0, column)); };
    // Column 13 is TOSITENAME: the two windows-1252 bytes E9 and 80 come back as the same two
    // characters in UTF-8.
    EXPECT_EQ(cell(13).toString(), QString::fromUtf8("Unit\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(cell(10), QVariant(102));
    EXPECT_EQ(cell(11).typeId(), QMetaType::QDate);
    EXPECT_EQ(cell(11).toDate(), QDate(2024, 3, 15));
    // The currency setter rounds to four decimals, so 1.23456 is stored as 1.2346.
    EXPECT_DOUBLE_EQ(cell(8).toDouble(), 1.2346);
    // Column 0 (id) and column 2 (fdate) were never assigned, so they are null and give an invalid
    // QVariant rather than a zero or an empty string.
    EXPECT_FALSE(cell(0).isValid()) << "an empty field is an empty cell";
    EXPECT_FALSE(cell(2).isValid());
}

TEST(StagingTableModelTest, FollowsPostsClosesAndOpensOfTheTable)
{
    StagingTables tables;
    StagingTable& items = tables.items;
    StagingTableModel model(items);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    // The spy counts model resets, which is how the model is expected to follow the table.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    items.open();
    insertItem(items, "A", 1);
    insertItem(items, "B", 2);
    insertItem(items, "C", 3);
    EXPECT_EQ(model.rowCount(), 3);
    // Row 0 is the record inserted last, because each insert goes before the current record.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "C");
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "A");
    // One open and three posts; the test asks only for at least one reset for each of them.
    EXPECT_GE(resets.count(), 4);
    items.close();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(StagingTableModelTest, ADestroyedModelNoLongerListensToTheTable)
{
    StagingTables tables;
    auto model = std::make_unique<StagingTableModel>(tables.items);
    // The model is destroyed while the table lives on. The open and the posts that follow still
    // notify the table's listeners, and the model must no longer be among them.
    model.reset();
    tables.items.open(); // would reach the destroyed model otherwise
    insertItem(tables.items, "A", 1);
    // The count checks that the table still works on its own once the model is gone.
    EXPECT_EQ(tables.items.recordCount(), 1);
}
