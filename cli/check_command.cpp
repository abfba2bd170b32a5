#include "cli/check_command.h"

#include <CLI/CLI.hpp>

#include <fstream>

#include "cli/options.h"
#include "report/check_rows.h"
#include "report/tag_list.h"
#include "report/tag_map.h"

namespace plcmodbus::cli {

using report::CheckAndWriteFindings;
using report::CheckedList;
using report::OpenInputs;
using report::ReadMoreListed;
using report::WriteTagMapSvg;

namespace {

const char* const kCheckFooter = R"(
Each FILE (standard input when none) is a tag list: one address a line, optionally a
tab and anything else (a tag name), which is shown. Blank lines and lines starting
with # are skipped; line numbers count every line. Several lists are checked as one,
and then each row starts with the column file.

An address may name its type (%MW100:REAL, %MW10:string:8); a tag reaches every
register of its type.

Findings: not-an-address, bad-type (a type that is none or does not fit the address),
non-canonical (a form the live commands refuse, with the number it converts to),
half-register, unreachable (past 65536), outside-area (a number in another area's
range, or a value that runs past the end of its area), overlap (two tags reach the
same entity; on the later line), shared-memory (a bit tag and a word tag in the same
PLC byte; on the later line).

Exit status: 0 no finding, 1 some finding, 2 usage error, 3 output not written.)";

}  // namespace

void BindCheck(CLI::App& command, CheckOptions& options) {
    AddFormatOption(command, options.format);
    command.add_option("--svg", options.svg, "write a map of the tags to FILE (SVG)")
        ->type_name("FILE");
    AddInputFiles(command, options.files, "the tag list");
    command.footer(kCheckFooter);
}

int RunCheck(const CheckOptions& options, const Io& io) {
    const auto inputs = OpenInputs(options.files.all(), io.in);
    if (!inputs) {
        io.err << "plc2modbus: " << inputs.error() << '\n';
        return kUsageError;
    }
    // Several lists are checked as one: a plant's lists must not overlap either. Without a
    // map the findings are written as each line is read, and no tag is kept.
    std::size_t findings = 0;
    bool readError = false;
    if (options.svg.empty()) {
        const auto checked =
            CheckAndWriteFindings(inputs->streams, inputs->names, io.out, options.format);
        findings = checked.findings;
        readError = checked.readError;
    } else {
        CheckedList list;
        for (std::size_t i = 0; i < inputs->streams.size(); ++i)
            ReadMoreListed(list, *inputs->streams[i], inputs->names[i]);
        readError = list.readError;
        if (!readError) {
            findings = CheckAndWriteFindings(list, io.out, options.format);
            std::ofstream svg(options.svg, std::ios::binary | std::ios::trunc);
            WriteTagMapSvg(svg, list.tags, list.lists, findings);
            if (!svg.flush()) {
                io.err << "plc2modbus: cannot write '" << options.svg << "'\n";
                return kWriteError;
            }
        }
    }
    if (readError) {
        io.err << "plc2modbus: the tag list could not be read to its end\n";
        return kUsageError;
    }
    return StatusAfterWriting(io, findings == 0 ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
