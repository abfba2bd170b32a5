#include "report/row.h"

#include "convert/modbus_address.h"

namespace plcmodbus::report {

Row ForwardRow(std::string_view address) {
    return {std::nullopt, std::string(address), ConvertAddress(address), std::nullopt};
}

Row ReverseRow(std::string_view item) {
    const auto modbus = ParseModbusItem(item);
    const auto plc = modbus ? PlcAddressFor(*modbus) : std::nullopt;
    Row row;
    if (plc) {
        row = ForwardRow(*plc);
    } else {
        row.result.resultText = kModbusErrorText;
    }
    row.item = item;
    return row;
}

}  // namespace plcmodbus::report
