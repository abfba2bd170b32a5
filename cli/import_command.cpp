#include "cli/import_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>

#include "cli/options.h"
#include "convert/text_rules.h"
#include "import/plcopen_reader.h"
#include "import/spreadsheet_reader.h"
#include "import/st_reader.h"
#include "report/check_rows.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

namespace {

const char* const kImportFooter = R"(
FILE (standard input when none) is one of:
  st       IEC 61131-3 Structured Text: each NAME AT %LOCATION : TYPE; in a VAR,
           VAR_GLOBAL, VAR_INPUT, VAR_OUTPUT, VAR_IN_OUT or VAR_EXTERNAL block
           becomes a tag, with the comment after it on its line; an ARRAY one tag
           an element
  plcopen  a PLCopen TC6 XML v2.01 project: every variable with an address
  csv      a spreadsheet export, separated by commas, semicolons or tabs, with a
           header row naming the columns name (tag, symbol), address, type (data
           type) and comment (description)
Without --from the content tells which.

The tag list has one line a tag: ADDRESS:TYPE, a tab, the name, and a tab and the
comment when there is one. Names declared in two scopes take their scope
(Main.Speed). A declaration that cannot be a tag (a location the address table
has no words or bits for, such as %MD4, %IB3, %QW0.0.0.0 or %I*; a type without
registers; a structure) is a line "# not imported: line N, NAME: REASON", and said
on standard error as well.

Exit status: 0 every declaration imported (with --check: and no finding), 1 some
not imported (or some finding), 2 usage error or an input that is none of the
three, 3 output not written.)";

// The most an input may be: it is read whole.
constexpr std::size_t kLargestInput = 512u << 20;

enum class Source { StructuredText, Plcopen, Spreadsheet };

Source SourceOf(std::string_view text) {
    std::string_view start = text;
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    const auto first = start.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && start[first] == '<') return Source::Plcopen;
    // A program declares its variables in VAR blocks, ended by END_VAR in any case; a sheet
    // has none.
    constexpr std::string_view kEnd = "end_var";
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const auto found = std::search(text.begin(), text.end(), kEnd.begin(), kEnd.end(),
                                   [&](char a, char b) { return lower(a) == b; });
    return found != text.end() ? Source::StructuredText : Source::Spreadsheet;
}

}  // namespace

CLI::App* AddImportCommand(CLI::App& app, ImportOptions& options) {
    CLI::App* command = app.add_subcommand(
        "import", "Read a PLC program's declarations or a spreadsheet as a tag list.");
    command->add_option("--from", options.from, "st, plcopen or csv (default: by the content)")
        ->check(CLI::IsMember({"st", "plcopen", "csv"}).description(""))
        ->type_name("KIND");
    command
        ->add_option("--columns", options.columns,
                     "(csv) the columns, as ROLE=HEADER or ROLE=NUMBER, comma-separated: "
                     "name=Symbol,address=3")
        ->type_name("LIST");
    command->add_flag("--check", options.check,
                      "write the check's findings of the imported list instead of the list");
    AddFormatOption(*command, options.format);
    command->add_option("FILE", options.file, "the input; standard input when none")->type_name("");
    command->set_help_flag("-h,--help", "print this help and exit");
    command->footer(kImportFooter);
    return command;
}

int RunImport(const ImportOptions& options, const Io& io) {
    const auto fail = [&](const std::string& problem) {
        io.err << "plc2modbus: " << problem << '\n';
        return kUsageError;
    };
    const auto inputs = report::OpenInputs({options.file.empty() ? "-" : options.file}, io.in);
    if (!inputs) return fail(inputs.error());
    std::string text;
    {
        std::istream& in = *inputs->streams.front();
        char block[64 * 1024];
        while (in.read(block, sizeof block) || in.gcount() > 0) {
            text.append(block, static_cast<std::size_t>(in.gcount()));
            if (text.size() > kLargestInput)
                return fail("the input is larger than " + std::to_string(kLargestInput >> 20) +
                            " MiB; not read");
        }
        if (in.bad()) return fail("the input could not be read to its end");
    }
    Source source = SourceOf(text);
    if (options.from == "st") source = Source::StructuredText;
    if (options.from == "plcopen") source = Source::Plcopen;
    if (options.from == "csv") source = Source::Spreadsheet;
    if (!options.columns.empty() && source != Source::Spreadsheet)
        return fail("--columns is for a spreadsheet (--from csv)");

    std::vector<importing::Entry> entries;
    if (source == Source::StructuredText) {
        entries = importing::ReadStructuredText(text);
    } else if (source == Source::Plcopen) {
        auto read = importing::ReadPlcopen(std::move(text));
        if (!read) return fail(read.error());
        entries = std::move(*read);
    } else {
        auto columns = importing::ParseColumnChoice(options.columns);
        if (!columns) return fail(columns.error());
        auto read = importing::ReadSpreadsheet(text, *columns);
        if (!read) return fail(read.error());
        entries = std::move(*read);
    }
    text = {};

    bool allImported = true;
    for (const importing::Entry& e : entries) {
        if (e.tag) continue;
        allImported = false;
        io.err << "plc2modbus: not imported: " << importing::ProblemText(e) << '\n';
    }
    if (!options.check) {
        importing::WriteTagList(entries, io.out);
        return StatusAfterWriting(io, allImported ? kAllConverted : kSomeNotConverted);
    }
    std::stringstream list;
    importing::WriteTagList(entries, list);
    entries = {};
    const report::CheckedList checked = report::ReadListed(list);
    const std::size_t findings = report::CheckAndWriteFindings(checked, io.out, options.format);
    return StatusAfterWriting(io, allImported && findings == 0 ? kAllConverted : kSomeNotConverted);
}

}  // namespace plcmodbus::cli
