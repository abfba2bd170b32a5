// The page's calls into the conversion library: the window's conversion and hint, the
// reverse lookup, and a whole tag list as the command line writes it.
#include <emscripten/bind.h>

#include <sstream>
#include <string>

#include "convert/convert_address.h"
#include "report/check_rows.h"
#include "report/row_writer.h"
#include "report/tag_map.h"

namespace {

using namespace plcmodbus;

struct Conversion {
    bool recognised;      // false: the prefix names no kind, so the caption stays as it was
    std::string caption;  // the function caption
    std::string result;   // the number, or the error text
};

Conversion Convert(const std::string& text) {
    const ConversionResult r = ConvertAddress(text);
    return {r.kind != AddressKind::NoKind, std::string(r.functionCaption), r.resultText};
}

// The area hint of an address, or "" when the hint stays as it is. The page calls it only
// for texts of more than three characters.
std::string AreaHint(const std::string& text) {
    const AddressKind kind = ClassifyAddress(text);
    return kind == AddressKind::NoKind ? "" : std::string(KindInfo(kind).hint);
}

std::string Rows(const std::string& list, report::OutputFormat format, bool reverse) {
    std::istringstream in(list);
    std::ostringstream out;
    report::RowWriter writer(out, format, reverse);
    bool readError = false;
    // A line too long to read has no row; the page's findings name it.
    std::ostringstream messages;
    report::WriteTagListRows(in, writer, reverse, readError, messages);
    writer.finish();
    return out.str();
}

// The rows of a tag list exactly as plc2modbus writes them: TSV for the table and the
// clipboard, CSV for the download.
std::string TagListTsv(const std::string& list) {
    return Rows(list, report::OutputFormat::Tsv, false);
}
std::string TagListCsv(const std::string& list) {
    return Rows(list, report::OutputFormat::Csv, false);
}
std::string ReverseTsv(const std::string& item) {
    return Rows(item, report::OutputFormat::Tsv, true);
}

// The findings of a tag list as plc2modbus check writes them (TSV), and its map.
std::string CheckTsv(const std::string& list) {
    std::istringstream in(list);
    std::ostringstream out;
    report::WriteFindings(report::CheckList(in), out, report::OutputFormat::Tsv);
    return out.str();
}

std::string CheckSvg(const std::string& list) {
    std::istringstream in(list);
    const report::CheckedList checked = report::CheckList(in);
    return report::TagMapSvg(checked.tags, checked.findings);
}

}  // namespace

EMSCRIPTEN_BINDINGS(plc_modbus_mapper) {
    emscripten::value_object<Conversion>("Conversion")
        .field("recognised", &Conversion::recognised)
        .field("caption", &Conversion::caption)
        .field("result", &Conversion::result);
    emscripten::function("convertAddress", &Convert);
    emscripten::function("areaHint", &AreaHint);
    emscripten::function("tagListTsv", &TagListTsv);
    emscripten::function("tagListCsv", &TagListCsv);
    emscripten::function("reverseTsv", &ReverseTsv);
    emscripten::function("checkTsv", &CheckTsv);
    emscripten::function("checkSvg", &CheckSvg);
}
