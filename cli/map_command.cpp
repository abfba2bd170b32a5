#include "cli/map_command.h"

#include <CLI/CLI.hpp>

#include <filesystem>

#include "cli/options.h"
#include "report/row.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

using report::ForwardRow;
using report::InputNames;
using report::OpenInputs;
using report::ReverseRow;
using report::Row;
using report::RowWriter;
using report::WriteTagListRows;

void AddMapOptions(CLI::App& app, MapOptions& options) {
    AddFormatOption(app, options.format);
    app.add_flag("-r,--reverse", options.reverse);
    AddInputOption(app, options.inputs, "a tag list");
    app.add_option("items", options.items);
}

namespace {

// A file name given where an address belongs is the most likely mistake of a first run.
void HintAtFile(std::string_view item, std::ostream& err) {
    std::error_code ec;
    if (item.empty() || !std::filesystem::is_regular_file(std::filesystem::path(item), ec)) return;
    err << "plc2modbus: '" << item << "' is a file; to read it as a tag list: plc2modbus --input "
        << item << '\n';
}

}  // namespace

int RunMap(const MapOptions& options, const Io& io) {
    // Every input is opened before the first row, so a missing file writes nothing.
    const auto inputs = OpenInputs(InputNames(!options.items.empty(), options.inputs), io.in);
    if (!inputs) {
        io.err << "plc2modbus: " << inputs.error() << '\n';
        return kUsageError;
    }

    RowWriter writer(io.out, options.format, options.reverse);
    bool allConverted = true;
    for (const std::string& item : options.items) {
        const Row row = options.reverse ? ReverseRow(item) : ForwardRow(item);
        writer.write(row);
        allConverted = allConverted && row.converted();
        if (!row.converted()) HintAtFile(item, io.err);
    }
    bool readError = false;
    for (std::istream* stream : inputs->streams) {
        bool failed = false;
        allConverted =
            WriteTagListRows(*stream, writer, options.reverse, failed, io.err) && allConverted;
        readError = readError || failed;
    }
    writer.finish();

    if (readError && io.out) {
        io.err << "plc2modbus: an input could not be read to its end\n";
        return kUsageError;
    }
    return StatusAfterWriting(io, allConverted ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
