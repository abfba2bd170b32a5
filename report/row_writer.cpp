#include "report/row_writer.h"

#include <array>

#include "convert/modbus_address.h"
#include "report/tag_list.h"

namespace plcmodbus::report {

namespace {

// The reverse item first, then the forward columns; kind and code are for JSON readers.
constexpr std::array<Column, 10> kColumns{{
    {"item", JsonField::Text},
    {"address"},
    {"function"},
    {"number", JsonField::NumberOrNull},
    {"pdu", JsonField::NumberOrNull},
    {"reference"},
    {"type"},
    {"registers", JsonField::NumberOrNull},
    {"kind", JsonField::TextOrNull, true},
    {"code", JsonField::NumberOrNull, true},
}};
constexpr std::size_t kTypeColumn = 6;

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

RowColumns ColumnTexts(const Row& row) {
    EntityFields entity = EntityFieldsOf(row);
    return {row.address, std::string(row.result.functionCaption), row.result.resultText,
            std::move(entity.pdu), std::move(entity.reference)};
}

RowWriter::RowWriter(TextSink out, OutputFormat format, bool reverse)
    : out_(out), format_(format), reverse_(reverse) {
    for (std::size_t i = reverse ? 0 : 1; i < kColumns.size(); ++i) {
        withTypes_.push_back(kColumns[i]);
        if (i != kTypeColumn && i != kTypeColumn + 1) plain_.push_back(kColumns[i]);
    }
}

// CSV has one set of columns for the whole output, fixed by its header: any forward row may
// name a type, so the columns type and registers are there from the start.
bool RowWriter::fixedTypeColumns() const { return format_ == OutputFormat::Csv && !reverse_; }

RecordWriter& RowWriter::records(bool typed) {
    if (!records_) {
        typed_ = typed;
        records_.emplace(out_, format_, typed || fixedTypeColumns() ? withTypes_ : plain_);
    }
    return *records_;
}

void RowWriter::write(const Row& row) {
    RecordWriter& records = this->records(row.type.has_value());
    const EntityFields entity = EntityFieldsOf(row);
    const AddressKind kind = row.result.kind;
    const std::string code = kind == AddressKind::NoKind ? "" : std::to_string(FunctionCode(kind));
    // The number as the window writes it is already a JSON number: plain decimal digits.
    const std::string_view number = row.converted() ? std::string_view(row.result.resultText) : "";
    // A row without a type in a list with types: its address's own type and register.
    std::string type = row.type.value_or(""), registers;
    if (!row.type && row.converted() && typed_) type = TypeName(DefaultType(kind));
    if (row.converted() && (row.type || typed_))
        registers = std::to_string(std::max(row.registers, 1u));
    std::array<std::string_view, 10> fields{row.item.value_or(""),
                                            row.address,
                                            row.result.functionCaption,
                                            row.result.resultText,
                                            entity.pdu,
                                            entity.reference,
                                            type,
                                            registers,
                                            KindName(kind),
                                            code};
    if (records.isJson()) fields[3] = number;
    const bool withTypes = typed_ || row.type || fixedTypeColumns();
    std::array<std::string_view, 10> chosen;
    std::size_t count = 0;
    for (std::size_t i = reverse_ ? 0 : 1; i < fields.size(); ++i) {
        if (withTypes || (i != kTypeColumn && i != kTypeColumn + 1)) chosen[count++] = fields[i];
    }
    records.write(
        std::span<const std::string_view>(chosen.data(), count), row.name,
        withTypes && !typed_ ? std::span<const Column>(withTypes_) : std::span<const Column>{});
}

void RowWriter::finish() { records(false).finish(); }

bool WriteTagListRows(TextSource in, RowWriter& writer, bool reverse, bool& readError,
                      TextSink err) {
    bool allConverted = true;
    TagListReader reader(in);
    TagLine line;
    while (reader.next(line)) {
        // A line too long to read keeps its row, as an error row without an address, so
        // that every line still has one; the message names it.
        if (line.tooLong) err.write("plc2modbus: " + TooLongText(line.number) + "; not read\n");
        Row row = reverse ? ReverseRow(line.item) : ForwardRow(line.item);
        row.name = line.name;
        allConverted = allConverted && row.converted();
        writer.write(row);
    }
    readError = reader.failed();
    return allConverted;
}

}  // namespace plcmodbus::report
