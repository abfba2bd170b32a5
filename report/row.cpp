#include "report/row.h"

#include "convert/modbus_address.h"

namespace plcmodbus::report {

Row ForwardRow(std::string_view item) {
    const TypedItem typed = SplitTypedItem(item);
    Row row;
    row.address = std::string(typed.address);
    row.result = ConvertAddress(typed.address);
    if (!typed.suffix) return row;
    row.type = std::string(*typed.suffix);
    if (!row.converted()) return row;
    const Result<TypeChoice> choice = TypeOfItem(typed, row.result.kind);
    if (!choice) {
        row.result = {AddressKind::NoKind, {}, choice.error(), std::nullopt};
        return row;
    }
    row.type = TypeName(choice->type);
    if (choice->order) *row.type += ":" + std::string(ByteOrderName(*choice->order));
    row.registers = choice->type.registers();
    return row;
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
