// import: a PLC program's declarations or a spreadsheet export as a tag list.
#pragma once

#include <string>

#include "cli/io.h"
#include "cli/options.h"
#include "report/record_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct ImportOptions {
    std::string from;  // st, plcopen or csv; empty: told by the content
    std::string columns;
    std::string delimiter;  // csv: comma, semicolon or tab; empty: guessed from the rows
    bool check = false;
    report::OutputFormat format = report::OutputFormat::Tsv;  // of the findings, with --check
    InputFiles files;
};

void BindImport(CLI::App& command, ImportOptions& options);
int RunImport(const ImportOptions& options, const Io& io);

}  // namespace plcmodbus::cli
