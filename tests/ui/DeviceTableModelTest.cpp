// The table model tells the view about changed cells by the rows they are in.
#include <gtest/gtest.h>

#include <string>

#include <QSignalSpy>

#include "core/DeviceList.h"
#include "ui/DeviceTableModel.h"

TEST(DeviceTableModel, CellChangesRepaintTheirRowsOnlyAndAColourChangeRepaintsAll)
{
    DeviceList list;
    for (int i = 0; i < 10; ++i)
        list.AppendRow({std::to_string(i + 1)});
    CDeviceTableModel model(list);
    model.Sync();
    // The spy counts dataChanged from here on, so the signals of the first Sync are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Rows 5 and 3 change before a single Sync, and the test expects one dataChanged from row 3 to
    // row 5 across every column: changed rows are merged into one span, in row order.
    list.SetCell(5, Col::IPAddr, "127.0.0.6");
    list.SetCell(3, Col::IPAddr, "127.0.0.4");
    model.Sync();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 3);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 5);
    EXPECT_EQ(changed[0][1].toModelIndex().column(), kColumnCount - 1);

    // A colour change in row 2 is expected to repaint all ten rows, 0 to 9, not only its own.
    list.SetCellColour(2, Col::IPAddr, Rgb{255, 0, 0});
    model.Sync();
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[1][1].toModelIndex().row(), 9);

    model.Sync(); // nothing pending: no repaint
    EXPECT_EQ(changed.count(), 2);
}
