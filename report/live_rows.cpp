#include "report/live_rows.h"

#include <array>

#include "convert/address_kind.h"
#include "convert/convert_address.h"

namespace plcmodbus::report {

namespace {

constexpr std::array<Column, 5> kReadWriteColumns{{
    {"address"},
    {"function"},
    {"number", JsonField::NumberOrNull},
    {"value"},
    {"error"},
}};
constexpr std::array<Column, 4> kWatchColumns{{
    {"time"},
    {"address"},
    {"value"},
    {"error"},
}};

// The same columns for a row whose value JSON writes as a number.
template <std::size_t N>
constexpr std::array<Column, N> ValueAsNumber(std::array<Column, N> columns, std::size_t value) {
    columns[value].json = JsonField::NumberOrNull;
    return columns;
}
constexpr auto kReadWriteNumberColumns = ValueAsNumber(kReadWriteColumns, 3);
constexpr auto kWatchNumberColumns = ValueAsNumber(kWatchColumns, 2);

}  // namespace

namespace {

// The caption of the function that reads a table: the same for every kind of it.
std::string_view CaptionOf(ModbusTable table) {
    for (const AddressKindInfo& info : kAddressKinds)
        if (info.table == table) return info.functionCaption;
    return {};
}

}  // namespace

Destination DestinationOf(const protocol::Tag* tag, std::string_view item) {
    if (tag)
        return {CaptionOf(tag->address.entity.table), std::to_string(tag->address.entity.number())};
    const ConversionResult result = ConvertAddress(item.substr(0, item.find(':')));
    return {result.functionCaption, result.value ? result.resultText : ""};
}

LiveRowWriter::LiveRowWriter(std::ostream& out, OutputFormat format, LiveColumns columns)
    : columns_(columns),
      writer_(out, format,
              columns == LiveColumns::Watch ? std::span<const Column>(kWatchColumns)
                                            : std::span<const Column>(kReadWriteColumns)) {}

void LiveRowWriter::write(const LiveItem& item, std::string_view time) {
    const std::string value =
        item.value ? protocol::ValueText(*item.value) : std::string(item.asked);
    const bool number = item.value && protocol::IsNumber(*item.value);
    if (columns_ == LiveColumns::Watch) {
        const std::array<std::string_view, 4> fields{time, item.item, value, item.error};
        writer_.write(
            fields, item.name,
            number ? std::span<const Column>(kWatchNumberColumns) : std::span<const Column>{});
        return;
    }
    const Destination to = DestinationOf(item.tag, item.item);
    const std::array<std::string_view, 5> fields{item.item, to.function, to.number, value,
                                                 item.error};
    writer_.write(
        fields, item.name,
        number ? std::span<const Column>(kReadWriteNumberColumns) : std::span<const Column>{});
}

}  // namespace plcmodbus::report
