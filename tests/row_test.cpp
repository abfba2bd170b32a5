#include "report/row.h"

#include "convert/modbus_address.h"

#include <gtest/gtest.h>

using namespace plcmodbus;
using namespace plcmodbus::report;

TEST(Row, ForwardColumnsComeFromTheConversion) {
    const Row row = ForwardRow("%QX1.7");
    EXPECT_FALSE(row.item.has_value());
    EXPECT_EQ(row.address, "%QX1.7");
    EXPECT_EQ(row.result.functionCaption, "01: COIL STATUS");
    EXPECT_EQ(row.result.resultText, "2064");
    const auto entity = EntityOf(row.result);
    ASSERT_TRUE(entity.has_value());
    EXPECT_EQ(FunctionCode(entity->table), 1);
    EXPECT_EQ(entity->number(), 2064u);
    EXPECT_TRUE(row.converted());

    const Row bad = ForwardRow(" %IW0");  // a leading blank is no address, as in the window
    EXPECT_EQ(bad.result.functionCaption, "");
    EXPECT_EQ(bad.result.resultText, "PLC地址不正确！");
    EXPECT_FALSE(bad.converted());
}

TEST(Row, ReverseRowsCarryTheItemAndTheForwardColumns) {
    const struct {
        const char* item;
        const char* address;
        const char* function;
        const char* number;
    } cases[] = {
        {"03:2049", "%QW0", "03: HOLDING REGISTER", "2049"},
        {"01:16385", "%MX0.0", "01: COIL STATUS", "16385"},
        {"04:1", "%IW0", "04: INPUT REGISTER", "1"},
        {"402050", "%QW2", "03: HOLDING REGISTER", "2050"},
        {"02:20", "%IX2.3", "02: INPUT STATUS", "20"},
        {"03:100", "", "", "Modbus地址不正确！"},
        {"07:1", "", "", "Modbus地址不正确！"},
        {"%QW0", "", "", "Modbus地址不正确！"},
    };
    for (const auto& c : cases) {
        const Row row = ReverseRow(c.item);
        EXPECT_EQ(row.item, c.item);
        EXPECT_EQ(row.address, c.address) << c.item;
        EXPECT_EQ(row.result.functionCaption, c.function) << c.item;
        EXPECT_EQ(row.result.resultText, c.number) << c.item;
        EXPECT_EQ(row.converted(), *c.address != '\0') << c.item;
    }
}
