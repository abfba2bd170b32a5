// The page's calls into the libraries: the form's rules (what the window shows), the
// rows, findings and map of a tag list as the command line gives them, and the reverse
// lookup. Each takes the page's text as its length and UTF-8 bytes, and answers a text,
// JSON where the answer has parts; the script only draws it. No binding library: its
// script and its start were a fifth of the page's.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "form/form_model.h"
#include "report/check_rows.h"
#include "report/row_writer.h"
#include "report/tag_list.h"
#include "report/tag_map.h"

namespace {

using namespace plcmodbus;

// The answer as the script reads it: its length, then its bytes, in memory the script
// frees; nothing when there is no memory for it.
char* Answer(std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    auto* block = static_cast<char*>(std::malloc(sizeof length + text.size()));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &length, sizeof length);
    std::memcpy(block + sizeof length, text.data(), text.size());
    return block;
}

void AppendJson(std::string& out, std::optional<std::string_view> text) {
    if (text)
        report::AppendJsonString(out, *text);
    else
        out += "null";
}

// "key":"text",... of the pairs in order, inside an object.
using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;
void AppendJsonFields(std::string& out, Fields fields) {
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ',';
        first = false;
        report::AppendJsonString(out, key);
        out += ':';
        report::AppendJsonString(out, value);
    }
}

// The rows of a tag list exactly as plc2modbus writes them.
std::string Written(std::string_view list, report::OutputFormat format) {
    std::string out, messages;  // a line too long to read has its error row
    report::RowWriter writer(out, format, false);
    bool readError = false;
    report::WriteTagListRows(list, writer, false, readError, messages);
    writer.finish();
    return out;
}

}  // namespace

extern "C" {

// A press of 计算: {"caption" (null: Label1 keeps its caption), "result"}.
EMSCRIPTEN_KEEPALIVE char* page_calculate(const char* text, std::size_t length) {
    const form::Calculated shown = form::OnCalculateClick({text, length});
    std::string out = "{\"caption\":";
    AppendJson(out, shown.functionCaption);
    out += ",\"result\":";
    AppendJson(out, shown.resultText);
    return Answer(out += '}');
}

// A change of the address: the hint to show, or null when Label3 keeps its caption.
EMSCRIPTEN_KEEPALIVE char* page_address_hint(const char* text, std::size_t length) {
    std::string out;
    AppendJson(out, form::OnAddressTextChange({text, length}));
    return Answer(out);
}

// A tick of the blink timer with the phase it had: the new phase (bit 0) and whether the
// prompt shows (bit 1).
EMSCRIPTEN_KEEPALIVE int page_blink_tick(int phase) {
    bool turned = phase != 0;
    const bool visible = form::OnBlinkTimer(turned);
    return (turned ? 1 : 0) | (visible ? 2 : 0);
}

// What the address field keeps of a paste or a drop.
EMSCRIPTEN_KEEPALIVE char* page_first_line(const char* text, std::size_t length) {
    return Answer(form::FirstLine({text, length}));
}

// The rows of a tag list, as plc2modbus converts it: an array of nine texts a line
// (address, the line's name, function, number, pdu, reference, type, registers, and the
// line's comment), the name beside the address it names.
EMSCRIPTEN_KEEPALIVE char* page_tag_list_rows(const char* text, std::size_t length) {
    report::TagListReader reader(std::string_view{text, length});
    report::TagLine line;
    std::string out = "[";
    while (reader.next(line)) {
        const report::Row r = report::ForwardRow(line.item);
        const report::RowColumns c = report::ColumnTexts(r);
        const report::NameAndComment own = report::SplitNameAndComment(line.name.value_or(""));
        const std::string registers = r.registers ? std::to_string(r.registers) : std::string();
        out += out.size() > 1 ? ",[" : "[";
        bool first = true;
        for (std::string_view field :
             {std::string_view(c.address), own.name, std::string_view(c.function),
              std::string_view(c.number), std::string_view(c.pdu), std::string_view(c.reference),
              r.type ? std::string_view(*r.type) : std::string_view(), std::string_view(registers),
              own.comment.value_or("")}) {
            if (!first) out += ',';
            first = false;
            report::AppendJsonString(out, field);
        }
        out += ']';
    }
    return Answer(out += ']');
}

// The rows as plc2modbus writes them, for the clipboard (TSV) and the download (CSV).
EMSCRIPTEN_KEEPALIVE char* page_tag_list_tsv(const char* text, std::size_t length) {
    return Answer(Written({text, length}, report::OutputFormat::Tsv));
}
EMSCRIPTEN_KEEPALIVE char* page_tag_list_csv(const char* text, std::size_t length) {
    return Answer(Written({text, length}, report::OutputFormat::Csv));
}

// A Modbus item back to its PLC address: {"address", "function", "number"}; the address
// is empty and the number is the error text when no PLC address maps onto the item.
EMSCRIPTEN_KEEPALIVE char* page_reverse_lookup(const char* text, std::size_t length) {
    const report::RowColumns c =
        report::ColumnTexts(report::ReverseRow(form::FirstLine({text, length})));
    std::string out = "{";
    AppendJsonFields(out, {{"address", c.address}, {"function", c.function}, {"number", c.number}});
    return Answer(out += '}');
}

// The findings of a tag list as plc2modbus check gives them: an array of {"line",
// "address", "name", "finding", "detail"}.
EMSCRIPTEN_KEEPALIVE char* page_check_findings(const char* text, std::size_t length) {
    const report::CheckedList checked = report::CheckList(std::string_view{text, length});
    std::string out = "[";
    for (const TagFinding& f : checked.findings) {
        const ListedTag& tag = checked.tags[f.tag];
        if (out.size() > 1) out += ',';
        out += "{\"line\":" + std::to_string(tag.line) + ',';
        AppendJsonFields(out, {{"address", tag.address},
                               {"name", checked.name(f.tag)},
                               {"finding", FindingName(f.finding)},
                               {"detail", f.detail}});
        out += '}';
    }
    return Answer(out += ']');
}

// The map of a tag list, as plc2modbus check --svg draws it.
EMSCRIPTEN_KEEPALIVE char* page_check_svg(const char* text, std::size_t length) {
    const report::CheckedList checked = report::ReadListed(std::string_view{text, length});
    return Answer(report::TagMapSvg(checked.tags, checked.lists));
}

}  // extern "C"
