#include "import/st_reader.h"

#include "convert/text_rules.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace plcmodbus::importing {

namespace {

enum class Kind { Word, Location, Number, Symbol, Text };

struct Token {
    Kind kind;
    std::string_view text;
    std::size_t line;
};

struct Comment {
    std::size_t line;   // where it starts
    std::size_t after;  // the index of the first token after it
    std::string text;
};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool Is(const Token& token, std::string_view keyword) {
    return token.kind == Kind::Word && text::SameIgnoringCase(token.text, keyword);
}

bool IsSymbol(const Token& token, std::string_view symbol) {
    return token.kind == Kind::Symbol && token.text == symbol;
}

// Blanks and line breaks of a comment's text as one blank, none at its ends.
std::string Squeezed(std::string_view text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    void run(std::vector<Token>& tokens, std::vector<Comment>& comments) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (starts("(*") || starts("/*")) {
                const std::size_t line = line_;
                comments.push_back({line, tokens.size(), Squeezed(blockComment())});
            } else if (starts("//")) {
                const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
                comments.push_back(
                    {line_, tokens.size(), Squeezed(text_.substr(pos_ + 2, end - pos_ - 2))});
                pos_ = end;
            } else if (c == '{') {
                skipPast('}');
            } else if (c == '\'' || c == '"') {
                const std::size_t from = pos_, line = line_;
                stringLiteral(c);
                tokens.push_back({Kind::Text, text_.substr(from, pos_ - from), line});
            } else if (c == '%') {
                const std::size_t from = pos_++;
                while (pos_ < text_.size() &&
                       (IsWordChar(text_[pos_]) || text_[pos_] == '.' || text_[pos_] == '*'))
                    ++pos_;
                tokens.push_back({Kind::Location, text_.substr(from, pos_ - from), line_});
            } else if (IsWordChar(c)) {
                const std::size_t from = pos_;
                while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
                const bool number = c >= '0' && c <= '9';
                tokens.push_back(
                    {number ? Kind::Number : Kind::Word, text_.substr(from, pos_ - from), line_});
            } else {
                std::size_t length = 1;
                if (starts(":=") || starts("..") || starts("=>")) length = 2;
                tokens.push_back({Kind::Symbol, text_.substr(pos_, length), line_});
                pos_ += length;
            }
        }
    }

private:
    bool starts(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    void skipPast(char end) {
        while (pos_ < text_.size() && text_[pos_] != end) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ < text_.size()) ++pos_;
    }

    // A comment from its opening to its matching close, nested ones included; the text
    // inside the outermost pair.
    std::string_view blockComment() {
        const char open = text_[pos_];  // '(' or '/'
        const std::string_view opening = open == '(' ? "(*" : "/*";
        const std::string_view closing = open == '(' ? "*)" : "*/";
        pos_ += 2;
        const std::size_t from = pos_;
        std::size_t depth = 1;
        while (pos_ < text_.size()) {
            if (starts(closing)) {
                pos_ += 2;
                if (--depth == 0) return text_.substr(from, pos_ - 2 - from);
            } else if (starts(opening)) {
                pos_ += 2;
                ++depth;
            } else {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
        }
        return text_.substr(from);  // unclosed: to the end
    }

    // 'text' or "text", with $ escapes; ends at its quote or the end of its line.
    void stringLiteral(char quote) {
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n') {
            if (text_[pos_] == '$' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') ++pos_;
            ++pos_;
        }
        if (pos_ < text_.size() && text_[pos_] == quote) ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

constexpr std::string_view kVarBlocks[] = {"VAR",        "VAR_GLOBAL",   "VAR_INPUT", "VAR_OUTPUT",
                                           "VAR_IN_OUT", "VAR_EXTERNAL", "VAR_TEMP",  "VAR_STAT"};
constexpr std::string_view kQualifiers[] = {"CONSTANT", "RETAIN", "NON_RETAIN", "PERSISTENT"};
// The POUs and the configuration elements that name a scope, and what ends each.
constexpr std::pair<std::string_view, std::string_view> kScopes[] = {
    {"PROGRAM", "END_PROGRAM"},   {"FUNCTION_BLOCK", "END_FUNCTION_BLOCK"},
    {"FUNCTION", "END_FUNCTION"}, {"CONFIGURATION", "END_CONFIGURATION"},
    {"RESOURCE", "END_RESOURCE"}, {"CLASS", "END_CLASS"},
};

std::optional<long> Integer(std::string_view text) {
    long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

class Parser {
public:
    Parser(const std::vector<Token>& tokens, const std::vector<Comment>& comments)
        : tokens_(tokens), comments_(comments) {}

    std::vector<Entry> run() {
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (t.kind != Kind::Word) {
                ++pos_;
                continue;
            }
            if (std::any_of(std::begin(kVarBlocks), std::end(kVarBlocks),
                            [&](std::string_view k) { return Is(t, k); })) {
                ++pos_;
                varBlock();
            } else if (!enterScope(t) && !leaveScope(t)) {
                ++pos_;
            }
        }
        QualifyRepeatedNames(entries_);
        return std::move(entries_);
    }

private:
    bool atEnd() const { return pos_ >= tokens_.size(); }
    const Token& peek(std::size_t ahead = 0) const {
        static const Token kNone{Kind::Symbol, "", 0};
        return pos_ + ahead < tokens_.size() ? tokens_[pos_ + ahead] : kNone;
    }

    bool enterScope(const Token& t) {
        for (const auto& [open, close] : kScopes) {
            if (!Is(t, open)) continue;
            ++pos_;
            scopes_.push_back(peek().kind == Kind::Word ? std::string(peek().text) : "");
            closers_.push_back(close);
            return true;
        }
        return false;
    }

    bool leaveScope(const Token& t) {
        for (std::size_t i = closers_.size(); i-- > 0;) {
            if (!Is(t, closers_[i])) continue;
            scopes_.resize(i);
            closers_.resize(i);
            ++pos_;
            return true;
        }
        return false;
    }

    std::string scope() const {
        std::string joined;
        for (const std::string& s : scopes_) {
            if (s.empty()) continue;
            if (!joined.empty()) joined += '.';
            joined += s;
        }
        return joined;
    }

    void varBlock() {
        while (!atEnd() && std::any_of(std::begin(kQualifiers), std::end(kQualifiers),
                                       [&](std::string_view q) { return Is(peek(), q); }))
            ++pos_;
        while (!atEnd() && !Is(peek(), "END_VAR")) declaration();
        if (!atEnd()) ++pos_;
    }

    // Skips to the end of the declaration: past its ';' at bracket depth 0, or to END_VAR.
    // The index of the ';', or of the token it stopped at.
    std::size_t skipDeclaration() {
        int depth = 0;
        while (!atEnd() && !Is(peek(), "END_VAR")) {
            const Token& t = peek();
            if (IsSymbol(t, "(") || IsSymbol(t, "[")) ++depth;
            if ((IsSymbol(t, ")") || IsSymbol(t, "]")) && depth > 0) --depth;
            if (IsSymbol(t, ";") && depth == 0) return pos_++;
            ++pos_;
        }
        return pos_;
    }

    // The comment that starts after the declaration's ';', on its line.
    std::string commentAfter(std::size_t semicolon) const {
        if (semicolon >= tokens_.size()) return {};
        const std::size_t line = tokens_[semicolon].line;
        // Comments are in the order of the text: the first one after the ';' is found by halves.
        const auto c = std::lower_bound(
            comments_.begin(), comments_.end(), semicolon + 1,
            [](const Comment& comment, std::size_t after) { return comment.after < after; });
        return c != comments_.end() && c->after == semicolon + 1 && c->line == line ? c->text
                                                                                    : std::string();
    }

    void problem(std::size_t line, std::string variable, std::string reason) {
        entries_.push_back({line, std::nullopt, {std::move(variable), std::move(reason)}});
    }

    void declaration() {
        const std::size_t line = peek().line;
        std::vector<std::string_view> names;
        while (peek().kind == Kind::Word && !Is(peek(), "AT")) {
            names.push_back(peek().text);
            ++pos_;
            if (!IsSymbol(peek(), ",")) break;
            ++pos_;
        }
        std::optional<std::string_view> location;
        if (Is(peek(), "AT")) {
            ++pos_;
            if (peek().kind == Kind::Location) location = peek().text;
            ++pos_;
        }
        const std::string variable = names.empty() ? std::string("?") : std::string(names.front());
        if (names.empty() || !IsSymbol(peek(), ":")) {
            const std::size_t end = skipDeclaration();
            if (location) problem(line, variable, "the declaration cannot be read");
            (void)end;
            return;
        }
        ++pos_;  // ':'
        const std::size_t typeFrom = pos_;
        const std::size_t semicolon = skipDeclaration();
        if (!location) return;  // not located: no tag
        const std::string comment = commentAfter(semicolon);
        if (names.size() > 1) {
            problem(line, variable, "a location belongs to one variable, not to a list of names");
            return;
        }
        located(line, variable, *location, typeFrom, semicolon, comment);
    }

    // The type from `from` to the end of the declaration: NAME, STRING[N], STRING(N), or
    // ARRAY [l..u, ...] OF one of them; an initial value after it is skipped.
    void located(std::size_t line, const std::string& variable, std::string_view location,
                 std::size_t from, std::size_t end, const std::string& comment) {
        std::size_t i = from;
        const auto at = [&](std::size_t k) -> const Token& {
            static const Token kNone{Kind::Symbol, "", 0};
            return k < end ? tokens_[k] : kNone;
        };
        std::vector<Bounds> dimensions;
        bool array = false;
        if (Is(at(i), "ARRAY")) {
            array = true;
            ++i;
            if (!IsSymbol(at(i), "["))
                return problem(line, variable, "the array's bounds cannot be read");
            ++i;
            while (true) {
                const auto bound = [&]() -> std::optional<long> {
                    bool negative = false;
                    if (IsSymbol(at(i), "-")) {
                        negative = true;
                        ++i;
                    }
                    if (at(i).kind != Kind::Number) return std::nullopt;
                    const auto n = Integer(at(i++).text);
                    if (!n) return std::nullopt;
                    return negative ? -*n : *n;
                };
                const auto low = bound();
                if (!low || !IsSymbol(at(i), ".."))
                    return problem(line, variable,
                                   "the array's bounds are not whole numbers written out");
                ++i;
                const auto high = bound();
                if (!high)
                    return problem(line, variable,
                                   "the array's bounds are not whole numbers written out");
                dimensions.push_back({*low, *high});
                if (IsSymbol(at(i), ",")) {
                    ++i;
                    continue;
                }
                break;
            }
            if (!IsSymbol(at(i), "]") || !Is(at(i + 1), "OF"))
                return problem(line, variable, "the array's bounds cannot be read");
            i += 2;
        }
        if (at(i).kind != Kind::Word) return problem(line, variable, "the type cannot be read");
        if (Is(at(i), "STRUCT") || Is(at(i), "REF_TO") || Is(at(i), "POINTER"))
            return problem(
                line, variable,
                "the type " + std::string(at(i).text) + " is no elementary type; not imported");
        std::string typeName(at(i++).text);
        // A string's length: STRING[8] or STRING(8).
        if ((IsSymbol(at(i), "[") || IsSymbol(at(i), "(")) && at(i + 1).kind == Kind::Number &&
            IsSymbol(at(i + 2), IsSymbol(at(i), "[") ? "]" : ")")) {
            typeName +=
                std::string(at(i).text) + std::string(at(i + 1).text) + std::string(at(i + 2).text);
            i += 3;
        }
        Result<ImportedTag> tag = LocatedTag(variable, location, typeName);
        if (!tag) return problem(line, variable, tag.error());
        tag->comment = comment;
        tag->scope = scope();
        if (!array) {
            entries_.push_back({line, std::move(*tag), {}});
            return;
        }
        Result<std::vector<ImportedTag>> elements = ArrayElements(*tag, dimensions, elementsLeft_);
        if (!elements) return problem(line, variable, elements.error());
        for (ImportedTag& element : *elements) entries_.push_back({line, std::move(element), {}});
    }

    const std::vector<Token>& tokens_;
    const std::vector<Comment>& comments_;
    std::size_t pos_ = 0;
    std::vector<std::string> scopes_;
    std::vector<std::string_view> closers_;
    std::vector<Entry> entries_;
    std::size_t elementsLeft_ = kMostImportedElements;
};

}  // namespace

std::vector<Entry> ReadStructuredText(std::string_view text) {
    std::vector<Token> tokens;
    std::vector<Comment> comments;
    Lexer(text).run(tokens, comments);
    return Parser(tokens, comments).run();
}

}  // namespace plcmodbus::importing
