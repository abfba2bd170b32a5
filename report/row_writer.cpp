#include "report/row_writer.h"

#include <array>

#include "convert/modbus_address.h"
#include "report/tag_list.h"

namespace plcmodbus::report {

namespace {

// The reverse item first, then the forward columns; kind and code are for JSON readers.
constexpr std::array<Column, 8> kColumns{{
    {"item", JsonField::Text},
    {"address"},
    {"function"},
    {"number", JsonField::NumberOrNull},
    {"pdu", JsonField::NumberOrNull},
    {"reference"},
    {"kind", JsonField::TextOrNull, true},
    {"code", JsonField::NumberOrNull, true},
}};

// The fields of a row that are not text: the wire address and the reference.
struct EntityFields {
    std::string pdu;
    std::string reference;
};

EntityFields EntityFieldsOf(const Row& row) {
    const auto entity = EntityOf(row.result);
    if (!entity) return {};
    return {std::to_string(entity->wire), ModiconReference(*entity)};
}

}  // namespace

RowColumns ColumnsOf(const Row& row) {
    EntityFields entity = EntityFieldsOf(row);
    return {row.address, std::string(row.result.functionCaption), row.result.resultText,
            std::move(entity.pdu), std::move(entity.reference)};
}

RowWriter::RowWriter(std::ostream& out, OutputFormat format, bool reverse)
    : reverse_(reverse),
      records_(out, format, std::span<const Column>(kColumns).subspan(reverse ? 0 : 1)) {}

void RowWriter::write(const Row& row) {
    const EntityFields entity = EntityFieldsOf(row);
    const AddressKind kind = row.result.kind;
    const std::string code = kind == AddressKind::NoKind ? "" : std::to_string(FunctionCode(kind));
    // The number as the window writes it is already a JSON number: plain decimal digits.
    const std::string_view number = row.converted() ? std::string_view(row.result.resultText) : "";
    const std::array<std::string_view, 8> fields{
        row.item.value_or(""), row.address, row.result.functionCaption,
        row.result.resultText, entity.pdu,  entity.reference,
        KindName(kind),        code};
    std::array<std::string_view, 8> json = fields;
    json[3] = number;
    const bool isJson = records_.isJson();
    records_.write(
        std::span<const std::string_view>(isJson ? json : fields).subspan(reverse_ ? 0 : 1),
        row.name);
}

bool WriteTagListRows(std::istream& in, RowWriter& writer, bool reverse, bool& readError,
                      std::ostream& err) {
    bool allConverted = true;
    TagListReader reader(in);
    TagLine line;
    while (reader.next(line)) {
        // A line too long to read keeps its row, as an error row without an address, so
        // that every line still has one; the message names it.
        if (line.tooLong) err << "plc2modbus: " << TooLongText(line.number) << "; not read\n";
        Row row = reverse ? ReverseRow(line.item) : ForwardRow(line.item);
        row.name = line.name;
        allConverted = allConverted && row.converted();
        writer.write(row);
    }
    readError = reader.failed();
    return allConverted;
}

}  // namespace plcmodbus::report
