#include <array>
#include <string>

#include "convert/modbus_address.h"
#include "export/formats.h"
#include "report/record_writer.h"

namespace plcmodbus::exporting {

namespace {

constexpr std::array<report::Column, 16> kColumns{{
    {"name"},
    {"address"},
    {"type"},
    {"function"},
    {"number"},
    {"pdu"},
    {"reference"},
    {"registers"},
    {"order"},
    {"comment"},
    {"unit"},
    {"scale"},
    {"offset"},
    {"min"},
    {"max"},
    {"access"},
}};

// What a spreadsheet would run as a formula is given a leading ', as OWASP advises for
// CSV injection: a cell that starts with =, +, -, @, a tab or a CR.
std::string Inert(std::string_view text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        return "'" + std::string(text);
    return std::string(text);
}

}  // namespace

void WriteRegisterMap(std::span<const ExportedTag> tags, std::ostream& out) {
    report::RecordWriter writer(out, report::OutputFormat::Csv, kColumns, false);
    for (const ExportedTag& t : tags) {
        const ModbusEntity& entity = t.tag.address.entity;
        const std::string name = Inert(t.name), comment = Inert(t.comment);
        const std::string type = TypeName(t.tag.type);
        char function[3];
        std::snprintf(function, sizeof function, "%02d", FunctionCode(entity.table));
        const std::string number = std::to_string(entity.number()),
                          pdu = std::to_string(entity.wire);
        const std::string reference = ModiconReference(entity);
        const std::string registers = std::to_string(t.tag.width());
        const std::string_view order = t.tag.type.isWide() ? ByteOrderName(t.tag.order) : "";
        // The engineering side, empty where the list gives none.
        const Engineering& e = t.tag.engineering;
        const auto number_or_empty = [](std::optional<double> v) {
            return v ? NumberText(*v) : std::string();
        };
        const std::string unit = Inert(e.unit);
        const std::string scale = e.scaled() ? number_or_empty(e.scale) : "",
                          offset = e.scaled() ? number_or_empty(e.offset) : "",
                          min = number_or_empty(e.min), max = number_or_empty(e.max);
        const bool writable =
            entity.table == ModbusTable::Coils || entity.table == ModbusTable::HoldingRegisters;
        const std::string_view access = e.readOnly || !writable ? "ro" : "rw";
        const std::array<std::string_view, 16> fields{
            name,  t.address, type, function, number, pdu, reference, registers,
            order, comment,   unit, scale,    offset, min, max,       access};
        writer.write(fields, std::nullopt);
    }
    writer.finish();
}

}  // namespace plcmodbus::exporting
