// The page's calls into the libraries: the form's rules (what the window shows), the
// rows, findings and map of a tag list as the command line gives them, and the reverse
// lookup. Every answer is a structured value; the script only draws it.
#include <emscripten/bind.h>

#include <string>

#include "form/form_model.h"
#include "report/check_rows.h"
#include "report/row_writer.h"
#include "report/tag_list.h"
#include "report/tag_map.h"

namespace {

using namespace plcmodbus;
using emscripten::val;

std::string Text(std::string_view text) { return std::string(text); }

// A press of 计算: {caption (null: Label1 keeps its caption), result}.
val Calculate(const std::string& address) {
    const form::Calculated shown = form::OnCalculateClick(address);
    val out = val::object();
    out.set("caption", shown.functionCaption ? val(*shown.functionCaption) : val::null());
    out.set("result", shown.resultText);
    return out;
}

// A change of the address: the hint to show, or null when Label3 keeps its caption.
val AddressHint(const std::string& text) {
    const auto hint = form::OnAddressTextChange(text);
    return hint ? val(Text(*hint)) : val::null();
}

// A tick of the blink timer: {phase, visible}.
val BlinkTick(bool phase) {
    const bool visible = form::OnBlinkTimer(phase);
    val out = val::object();
    out.set("phase", phase);
    out.set("visible", visible);
    return out;
}

std::string FirstLine(const std::string& pasted) { return Text(form::FirstLine(pasted)); }

// A row's columns, then the type and registers of an item that names a type (empty
// otherwise).
val ColumnsValue(const report::Row& r) {
    const report::RowColumns c = report::ColumnTexts(r);
    val row = val::array();
    for (const std::string* field : {&c.address, &c.function, &c.number, &c.pdu, &c.reference})
        row.call<void>("push", *field);
    row.call<void>("push", r.type.value_or(""));
    row.call<void>("push", r.registers ? std::to_string(r.registers) : std::string());
    return row;
}

// The rows of a tag list, as plc2modbus converts it: one array of nine columns a line
// (address, the line's name, function, number, pdu, reference, type, registers, and the
// line's comment), the name beside the address it names.
val TagListRows(const std::string& list) {
    report::TagListReader reader(std::string_view{list});
    report::TagLine line;
    val rows = val::array();
    while (reader.next(line)) {
        val row = ColumnsValue(report::ForwardRow(line.item));
        const report::NameAndComment own = report::SplitNameAndComment(line.name.value_or(""));
        row.call<void>("splice", 1, 0, Text(own.name));
        row.call<void>("push", Text(own.comment.value_or("")));
        rows.call<void>("push", row);
    }
    return rows;
}

// The rows of a tag list exactly as plc2modbus writes them, for the clipboard (TSV) and
// the download (CSV).
std::string Written(const std::string& list, report::OutputFormat format) {
    std::string out, messages;  // a line too long to read has its error row
    report::RowWriter writer(out, format, false);
    bool readError = false;
    report::WriteTagListRows(std::string_view{list}, writer, false, readError, messages);
    writer.finish();
    return out;
}
std::string TagListTsv(const std::string& list) { return Written(list, report::OutputFormat::Tsv); }
std::string TagListCsv(const std::string& list) { return Written(list, report::OutputFormat::Csv); }

// A Modbus item back to its PLC address: {address, function, number}; the address is
// empty and the number is the error text when no PLC address maps onto the item.
val ReverseLookup(const std::string& item) {
    const report::RowColumns c = report::ColumnTexts(report::ReverseRow(form::FirstLine(item)));
    val out = val::object();
    out.set("address", c.address);
    out.set("function", c.function);
    out.set("number", c.number);
    return out;
}

// The findings of a tag list as plc2modbus check gives them, and its map.
val CheckFindings(const std::string& list) {
    const report::CheckedList checked = report::CheckList(std::string_view{list});
    val findings = val::array();
    for (const TagFinding& f : checked.findings) {
        val finding = val::object();
        finding.set("line", static_cast<double>(checked.tags[f.tag].line));
        finding.set("address", checked.tags[f.tag].address);
        finding.set("name", Text(checked.name(f.tag)));
        finding.set("finding", Text(FindingName(f.finding)));
        finding.set("detail", f.detail);
        findings.call<void>("push", finding);
    }
    return findings;
}

std::string CheckSvg(const std::string& list) {
    const report::CheckedList checked = report::ReadListed(std::string_view{list});
    return report::TagMapSvg(checked.tags, checked.lists);
}

}  // namespace

EMSCRIPTEN_BINDINGS(plc_modbus_mapper) {
    emscripten::function("calculate", &Calculate);
    emscripten::function("addressHint", &AddressHint);
    emscripten::function("blinkTick", &BlinkTick);
    emscripten::function("firstLine", &FirstLine);
    emscripten::function("tagListRows", &TagListRows);
    emscripten::function("tagListTsv", &TagListTsv);
    emscripten::function("tagListCsv", &TagListCsv);
    emscripten::function("reverseLookup", &ReverseLookup);
    emscripten::function("checkFindings", &CheckFindings);
    emscripten::function("checkSvg", &CheckSvg);
}
