#include "row.h"

namespace plcmodbus::cli {

Row ForwardRow(std::string_view address) {
    ConversionResult result = ConvertAddress(address);
    Row row;
    row.address = address;
    row.function = result.functionCaption;
    row.entity = EntityAddress(result);
    row.number = std::move(result.resultText);
    row.value = result.value;
    row.kind = result.kind;
    return row;
}

Row ReverseRow(std::string_view item) {
    const auto modbus = ParseModbusItem(item);
    const auto plc = modbus ? PlcAddressFor(*modbus) : std::nullopt;
    Row row;
    if (plc) {
        row = ForwardRow(*plc);
    } else {
        row.number = kModbusErrorText;
    }
    row.item = item;
    return row;
}

}  // namespace plcmodbus::cli
