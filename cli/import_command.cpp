#include "cli/import_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "cli/options.h"
#include "convert/text_rules.h"
#include "import/plcopen_reader.h"
#include "import/spreadsheet_reader.h"
#include "import/st_reader.h"
#include "import/xml_text.h"
#include "report/check_rows.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

namespace {

const char* const kImportFooter = R"(
Each FILE (standard input when none) is one of:
  st       IEC 61131-3 Structured Text: each NAME AT %LOCATION : TYPE; in a VAR,
           VAR_GLOBAL, VAR_INPUT, VAR_OUTPUT, VAR_IN_OUT or VAR_EXTERNAL block
           becomes a tag, with the comment after it on its line; an ARRAY one tag
           an element
  plcopen  a PLCopen TC6 XML project (2.01, 2.0 or 1.0): every variable with an
           address; UTF-8, UTF-16, ISO-8859-1 or Windows-1252 as it declares
  csv      a spreadsheet export, separated by commas, semicolons or tabs (the one
           that splits its rows as its header, or --delimiter), with a header row
           naming the columns name (tag, symbol), address, type (data type) and
           comment (description); the columns scale, offset, unit, deadband,
           access, min and max, where it has them, become the tag's fields
           (%MW10:s16;scale=0.1;unit=°C)
Without --from the content tells which. Several are imported one after the other
into one list; with --check they are checked as one.

The tag list has one line a tag: ADDRESS:TYPE, a tab, the name, and a tab and the
comment when there is one. Names declared in two scopes take their scope
(Main.Speed). A declaration that cannot be a tag (a location the address table
has no words or bits for, such as %MD4, %IB3, %QW0.0.0.0 or %I*; one no live
command takes, such as %QX0.8; a type without registers; a structure) is a line
"# not imported: line N, NAME: REASON", and said on standard error as well. A
comment, pragma or quoted field that is never closed is such a line too, and
nothing after it is read.

Exit status: 0 every declaration imported (with --check: and no finding), 1 some
not imported (or some finding), 2 usage error or an input that is none of the
three, 3 output not written.)";

// The most an input may be: it is read whole.
constexpr std::size_t kLargestInput = 512u << 20;

enum class Source { StructuredText, Plcopen, Spreadsheet };

// A program declares its variables in VAR blocks, ended by END_VAR in any case; a sheet
// has none.
bool HasVarBlock(std::string_view text) {
    constexpr std::string_view kEnd = "end_var";
    return std::search(text.begin(), text.end(), kEnd.begin(), kEnd.end(),
                       [](char a, char b) { return text::LowerAscii(a) == b; }) != text.end();
}

Source SourceOf(std::string_view text) {
    if (importing::LooksLikeXml(text)) return Source::Plcopen;
    return HasVarBlock(text) ? Source::StructuredText : Source::Spreadsheet;
}

}  // namespace

void BindImport(CLI::App& command, ImportOptions& options) {
    command.add_option("--from", options.from, "st, plcopen or csv (default: by the content)")
        ->check(CLI::IsMember({"st", "plcopen", "csv"}).description(""))
        ->type_name("KIND");
    command
        .add_option("--columns", options.columns,
                    "(csv) the columns, as ROLE=HEADER or ROLE=NUMBER, comma-separated: "
                    "name=Symbol,address=3")
        ->type_name("LIST");
    command
        .add_option("--delimiter", options.delimiter,
                    "(csv) comma, semicolon or tab (default: the one that splits the rows as "
                    "the header)")
        ->type_name("CHAR");
    CLI::Option* check =
        command.add_flag("--check", options.check,
                         "write the check's findings of the imported list instead of the list");
    AddFormatOption(command, options.format)
        ->description("(with --check) the findings as tsv (the default), csv or json")
        ->needs(check);
    AddInputFiles(command, options.files, "the program or sheet");
    command.footer(kImportFooter);
}

namespace {

// Reads one input whole and hands its entries to `sink`, or says why it cannot.
Result<void> ImportOne(const ImportOptions& options, std::istream& in,
                       const importing::EntrySink& sink) {
    std::string text;
    char block[64 * 1024];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kLargestInput)
            return Failure{"the input is larger than " + std::to_string(kLargestInput >> 20) +
                           " MiB; not read"};
    }
    if (in.bad()) return Failure{"the input could not be read to its end"};
    const bool guessed = options.from.empty();
    Source source = SourceOf(text);
    if (options.from == "st") source = Source::StructuredText;
    if (options.from == "plcopen") source = Source::Plcopen;
    if (options.from == "csv") source = Source::Spreadsheet;
    if (!options.columns.empty() && source != Source::Spreadsheet)
        return Failure{"--columns is for a spreadsheet (--from csv)"};
    if (!options.delimiter.empty() && source != Source::Spreadsheet)
        return Failure{"--delimiter is for a spreadsheet (--from csv)"};
    if (source != Source::Plcopen && importing::IsUtf16(text))
        return Failure{
            "the input is UTF-16, which only a PLCopen XML project may be; save it as UTF-8"};
    if (source == Source::StructuredText && !HasVarBlock(text))
        return Failure{
            std::string("read as Structured Text (--from st), the input has no VAR block "
                        "ended by END_VAR") +
            (importing::LooksLikeXml(text) ? "; it starts as XML does (--from plcopen)" : "")};

    if (source == Source::StructuredText) {
        importing::ReadStructuredText(text, sink);
        return {};
    }
    if (source == Source::Plcopen) return importing::ReadPlcopen(std::move(text), sink);
    auto columns = importing::ParseColumnChoice(options.columns);
    if (!columns) return Failure{columns.error()};
    if (!options.delimiter.empty()) {
        const Result<char> delimiter = importing::ParseDelimiter(options.delimiter);
        if (!delimiter) return Failure{delimiter.error()};
        columns->delimiter = *delimiter;
    }
    if (Result<void> read = importing::ReadSpreadsheet(text, *columns, sink); !read)
        return Failure{guessed ? "the input is none of the three kinds: not PLCopen XML (it "
                                 "does not start with '<'), not Structured Text (no END_VAR "
                                 "ends a VAR block), and as a spreadsheet: " +
                                     read.error()
                               : read.error()};
    return {};
}

}  // namespace

int RunImport(const ImportOptions& options, const Io& io) {
    const auto fail = [&](const std::string& problem) {
        io.err << "plc2modbus: " << problem << '\n';
        return kUsageError;
    };
    const auto inputs = report::OpenInputs(options.files.all(), io.in);
    if (!inputs) return fail(inputs.error());
    const bool several = inputs->streams.size() > 1;

    // Each entry is written as it is read: the list never waits whole in memory. With
    // --check the tags are checked instead, at the lines that declare them.
    report::CheckedList checked;
    bool allImported = true;
    for (std::size_t i = 0; i < inputs->streams.size(); ++i) {
        const std::string& name = inputs->names[i];
        if (options.check) report::StartListed(checked, name);
        importing::WordOffsets offsets;
        const importing::EntrySink sink = [&](importing::Entry&& e) {
            if (e.warning) {
                io.err << "plc2modbus: warning: " << (several ? name + ": " : "")
                       << importing::ProblemText(e) << '\n';
                return;
            }
            offsets.count(e);
            if (!e.tag) {
                allImported = false;
                io.err << "plc2modbus: not imported: " << (several ? name + ": " : "")
                       << importing::ProblemText(e) << '\n';
            }
            if (!options.check) {
                importing::WriteTagLine(e, io.out);
            } else if (e.tag) {
                report::AddListed(checked, e.line, importing::TypedAddress(*e.tag), e.tag->name);
            }
        };
        if (Result<void> read = ImportOne(options, *inputs->streams[i], sink); !read)
            return fail((several ? name + ": " : "") + read.error());
        if (const auto note = importing::WordNumberingNote(offsets))
            io.err << "plc2modbus: note: " << (several ? name + ": " : "") << *note << '\n';
    }
    if (!options.check) return StatusAfterWriting(io, allImported ? kSuccess : kSomeFailed);
    const std::size_t findings = report::CheckAndWriteFindings(checked, io.out, options.format);
    return StatusAfterWriting(io, allImported && findings == 0 ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
