#include "import/plcopen_reader.h"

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

std::optional<long> Integer(const char* text) {
    const std::string_view s = text;
    long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// The scope of a declaration: the POU it is in, or Configuration.Resource.
std::string ScopeOf(pugi::xml_node node) {
    std::string scope;
    for (node = node.parent(); node; node = node.parent()) {
        const std::string_view name = LocalName(node);
        if (name == "pou" || name == "configuration" || name == "resource") {
            const std::string own = node.attribute("name").value();
            if (own.empty()) continue;
            scope = scope.empty() ? own : own + "." + scope;
        }
    }
    return scope;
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
            const auto low = Integer(d.attribute("lower").value());
            const auto high = Integer(d.attribute("upper").value());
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

}  // namespace

Result<std::vector<Entry>> ReadPlcopen(std::string text) {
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
    if (LocalName(project) != "project" || xmlns(project) != kPlcopenNamespace)
        return Failure{"not a PLCopen TC6 XML v2.01 project: the root is no project in " +
                       std::string(kPlcopenNamespace)};

    std::vector<Entry> entries;
    struct Collect : pugi::xml_tree_walker {
        const Lines* lines;
        std::vector<Entry>* entries;
        std::size_t elementsLeft = kMostImportedElements;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element || LocalName(node) != "variable") return true;
            const pugi::xml_attribute address = node.attribute("address");
            if (!address) return true;
            const std::string name = node.attribute("name").value();
            const std::size_t line = lines->of(node.offset_debug());
            const auto problem = [&](std::string reason) {
                entries->push_back({line, std::nullopt, {name, std::move(reason)}});
            };
            const Result<VariableType> type = TypeOf(Child(node, "type"));
            if (!type) return problem(type.error()), true;
            Result<ImportedTag> tag = LocatedTag(name, address.value(), type->name);
            if (!tag) return problem(tag.error()), true;
            tag->comment = TextOf(Child(node, "documentation"));
            tag->scope = ScopeOf(node);
            if (type->dimensions.empty()) {
                entries->push_back({line, std::move(*tag), {}});
                return true;
            }
            Result<std::vector<ImportedTag>> elements =
                ArrayElements(*tag, type->dimensions, elementsLeft);
            if (!elements) return problem(elements.error()), true;
            for (ImportedTag& element : *elements)
                entries->push_back({line, std::move(element), {}});
            return true;
        }
    } collect;
    collect.lines = &lines;
    collect.entries = &entries;
    document.traverse(collect);
    QualifyRepeatedNames(entries);
    return entries;
}

}  // namespace plcmodbus::importing
