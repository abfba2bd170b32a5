#include "import/plcopen_reader.h"

#include "import/xml_text.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <string>

namespace plcmodbus::importing {

namespace {

// An element's name without its namespace prefix.
std::string_view LocalName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element && LocalName(child) == name) return child;
    }
    return {};
}

pugi::xml_node FirstElement(const pugi::xml_node& node) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) return child;
    }
    return {};
}

// All the text inside a node, its blanks and line breaks as one blank.
std::string TextOf(const pugi::xml_node& node) {
    std::string text;
    bool blank = false;
    struct Walker : pugi::xml_tree_walker {
        std::string* text;
        bool* blank;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() != pugi::node_pcdata && n.type() != pugi::node_cdata) return true;
            for (const char c : std::string_view(n.value())) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    *blank = !text->empty();
                    continue;
                }
                if (*blank) *text += ' ';
                *blank = false;
                *text += c;
            }
            return true;
        }
    } walker;
    walker.text = &text;
    walker.blank = &blank;
    pugi::xml_node copy = node;
    copy.traverse(walker);
    return text;
}

// The type of a variable as the program names it: BOOL, STRING[8], or the element type of
// an array, with its dimensions; or why it has none the table maps.
struct VariableType {
    std::string name;
    std::vector<Bounds> dimensions;
};

Result<VariableType> TypeOf(const pugi::xml_node& type) {
    pugi::xml_node element = FirstElement(type);
    VariableType result;
    if (element && LocalName(element) == "array") {
        for (const pugi::xml_node d : element.children()) {
            if (d.type() != pugi::node_element || LocalName(d) != "dimension") continue;
            const auto low = ParseBound(d.attribute("lower").value());
            const auto high = ParseBound(d.attribute("upper").value());
            if (!low || !high) return Failure{"the array's bounds are not whole numbers"};
            result.dimensions.push_back({*low, *high});
        }
        element = FirstElement(Child(element, "baseType"));
    }
    if (!element) return Failure{"the variable has no type"};
    const std::string_view name = LocalName(element);
    if (name == "derived")
        return Failure{"the type " + std::string(element.attribute("name").value()) +
                       " is no elementary type (a structure or a function block)"};
    if (name == "string" || name == "wstring") {
        const pugi::xml_attribute length = element.attribute("length");
        result.name = std::string(name == "string" ? "STRING" : "WSTRING");
        if (length) result.name += "[" + std::string(length.value()) + "]";
        return result;
    }
    result.name = std::string(name);
    return result;
}

// The line of a node, from its place in the text.
class Lines {
public:
    explicit Lines(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') breaks_.push_back(i);
        }
    }
    std::size_t of(std::ptrdiff_t offset) const {
        if (offset < 0) return 0;
        return static_cast<std::size_t>(std::upper_bound(breaks_.begin(), breaks_.end(),
                                                         static_cast<std::size_t>(offset)) -
                                        breaks_.begin()) +
               1;
    }

private:
    std::vector<std::size_t> breaks_;
};

bool IsScope(std::string_view name) {
    return name == "pou" || name == "configuration" || name == "resource";
}

// Hands on every located variable of the document, each with the scope it is declared in:
// the POU, or Configuration.Resource.
class Collect : public pugi::xml_tree_walker {
public:
    // comments: false when only the names and scopes are looked at.
    Collect(const Lines& lines, const EntrySink& sink, bool comments)
        : lines_(lines), sink_(sink), comments_(comments) {}

    bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_element) return true;
        while (!open_.empty() && open_.back().depth >= depth()) open_.pop_back();
        const std::string_view local = LocalName(node);
        if (IsScope(local)) {
            open_.push_back(
                {depth(), NestedScope(scope(), node.attribute("name").value(), open_.size())});
            return true;
        }
        if (local == "variable") variable(node);
        return true;
    }

private:
    struct OpenScope {
        int depth;
        std::string path;
    };

    void variable(const pugi::xml_node& node) {
        const pugi::xml_attribute address = node.attribute("address");
        if (!address) return;
        const std::string name = node.attribute("name").value();
        const std::size_t line = lines_.of(node.offset_debug());
        const auto problem = [&](std::string reason) {
            sink_({line, std::nullopt, {name, std::move(reason), address.value()}});
        };
        if (const auto deep = TooDeep(open_.size())) return problem(*deep);
        const Result<VariableType> type = TypeOf(Child(node, "type"));
        if (!type) return problem(type.error());
        Result<ImportedTag> tag = LocatedTag(name, address.value(), type->name);
        if (!tag) return problem(tag.error());
        if (comments_) tag->comment = TextOf(Child(node, "documentation"));
        tag->scope = scope();
        HandLocated(line, std::move(*tag), type->dimensions, elementsLeft_, sink_);
    }

    // The path of the innermost open scope; empty outside every one.
    const std::string& scope() const {
        static const std::string kNone;
        return open_.empty() ? kNone : open_.back().path;
    }

    const Lines& lines_;
    const EntrySink& sink_;
    bool comments_;
    std::vector<OpenScope> open_;
    std::size_t elementsLeft_ = kMostImportedElements;
};

}  // namespace

Result<void> ReadPlcopen(std::string bytes, const EntrySink& sink) {
    Result<std::string> decoded = XmlAsUtf8(std::move(bytes));
    if (!decoded) return Failure{"not read as XML: " + decoded.error()};
    std::string& text = *decoded;
    pugi::xml_document document;
    const Lines lines(text);
    // No DOCTYPE is read and no entity but XML's own expanded: nothing in the file can make
    // the parser fetch a file or grow without bound. Parsed in place: no copy of the text.
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return Failure{"not well-formed XML at line " + std::to_string(lines.of(parsed.offset)) +
                       ": " + parsed.description()};
    const pugi::xml_node project = document.document_element();
    const auto xmlns = [&](const pugi::xml_node& node) {
        const std::string_view name = node.name();
        const auto colon = name.find(':');
        const std::string attribute = colon == std::string_view::npos
                                          ? "xmlns"
                                          : "xmlns:" + std::string(name.substr(0, colon));
        return std::string_view(node.attribute(attribute.c_str()).value());
    };
    if (LocalName(project) != "project" ||
        std::find(std::begin(kPlcopenNamespaces), std::end(kPlcopenNamespaces), xmlns(project)) ==
            std::end(kPlcopenNamespaces))
        return Failure{"not a PLCopen TC6 XML project: the root is no project in " +
                       std::string(kPlcopenNamespaces[0]) + " (2.01), " +
                       std::string(kPlcopenNamespaces[1]) + " (2.0) or " +
                       std::string(kPlcopenNamespaces[2]) + " (1.0)"};
    // Names are qualified by what the whole project declares: it is walked once to see
    // them (without the comments), then again to hand its entries on.
    ReadNamesFirst(
        [&](const EntrySink& each, bool seeing) {
            Collect collect(lines, each, !seeing);
            document.traverse(collect);
        },
        sink);
    return {};
}

Result<std::vector<Entry>> ReadPlcopen(std::string text) {
    CollectedEntries collected;
    if (Result<void> read = ReadPlcopen(std::move(text), collected.sink()); !read)
        return Failure{read.error()};
    return std::move(collected.entries);
}

}  // namespace plcmodbus::importing
