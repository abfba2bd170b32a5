#include "import/st_reader.h"

#include "convert/text_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace plcmodbus::importing {

namespace {

enum class Kind { Identifier, Location, Number, Symbol, Text, End };

struct Token {
    Kind kind = Kind::End;
    std::string_view text;
    std::size_t line = 0;
    // The first comment between the token before and this one, and the line it starts on.
    std::optional<std::string_view> comment;
    std::size_t commentLine = 0;
};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool Is(const Token& token, std::string_view keyword) {
    return token.kind == Kind::Identifier && text::SameIgnoringCase(token.text, keyword);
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

// A comment or pragma that the text opens and never closes: nothing after it is read.
struct Unclosed {
    std::size_t line;
    std::string_view opening;  // "(*", "/*" or "{"
    std::string_view what;     // "comment" or "pragma"
};

// Hands out one token at a time, so that a text of any length takes no more memory than
// the text itself.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token; Kind::End at the end of the text or at an unclosed comment or pragma.
    Token next() {
        Token token;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (starts("(*") || starts("/*")) {
                const std::size_t line = line_;
                const std::optional<std::string_view> inside = blockComment();
                if (!inside) {
                    unclosed_ = Unclosed{line, c == '(' ? "(*" : "/*", "comment"};
                    break;
                }
                remember(token, *inside, line);
            } else if (starts("//")) {
                const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
                remember(token, text_.substr(pos_ + 2, end - pos_ - 2), line_);
                pos_ = end;
            } else if (c == '{') {
                const std::size_t line = line_;
                if (!skipPast('}')) {
                    unclosed_ = Unclosed{line, "{", "pragma"};
                    break;
                }
            } else {
                return word(token);
            }
        }
        pos_ = text_.size();
        token.kind = Kind::End;
        token.line = line_;
        return token;
    }

    const std::optional<Unclosed>& unclosed() const { return unclosed_; }

private:
    bool starts(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    static void remember(Token& token, std::string_view comment, std::size_t line) {
        if (token.comment) return;
        token.comment = comment;
        token.commentLine = line;
    }

    Token& word(Token& token) {
        const char c = text_[pos_];
        const std::size_t from = pos_;
        token.line = line_;
        if (c == '\'' || c == '"') {
            stringLiteral(c);
            token.kind = Kind::Text;
        } else if (c == '%') {
            ++pos_;
            while (pos_ < text_.size() &&
                   (IsWordChar(text_[pos_]) || text_[pos_] == '.' || text_[pos_] == '*'))
                ++pos_;
            token.kind = Kind::Location;
        } else if (IsWordChar(c)) {
            while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
            token.kind = c >= '0' && c <= '9' ? Kind::Number : Kind::Identifier;
        } else {
            pos_ += starts(":=") || starts("..") || starts("=>") ? 2 : 1;
            token.kind = Kind::Symbol;
        }
        token.text = text_.substr(from, pos_ - from);
        return token;
    }

    // False when the text ends before `end`.
    bool skipPast(char end) {
        while (pos_ < text_.size() && text_[pos_] != end) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ == text_.size()) return false;
        ++pos_;
        return true;
    }

    // A comment from its opening to its matching close, nested ones included: the text
    // inside the outermost pair, or nothing when the text ends first.
    std::optional<std::string_view> blockComment() {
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
        return std::nullopt;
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
    std::optional<Unclosed> unclosed_;
};

constexpr std::string_view kVarBlocks[] = {"VAR",        "VAR_GLOBAL", "VAR_INPUT",
                                           "VAR_OUTPUT", "VAR_IN_OUT", "VAR_EXTERNAL",
                                           "VAR_TEMP",   "VAR_STAT",   "VAR_CONFIG"};
constexpr std::string_view kQualifiers[] = {"CONSTANT", "RETAIN", "NON_RETAIN", "PERSISTENT"};
// The POUs and the configuration elements that name a scope, and what ends each.
constexpr std::pair<std::string_view, std::string_view> kScopes[] = {
    {"PROGRAM", "END_PROGRAM"},   {"FUNCTION_BLOCK", "END_FUNCTION_BLOCK"},
    {"FUNCTION", "END_FUNCTION"}, {"CONFIGURATION", "END_CONFIGURATION"},
    {"RESOURCE", "END_RESOURCE"}, {"CLASS", "END_CLASS"},
};

// One open POU, configuration or resource.
struct OpenScope {
    std::size_t kind;  // index into kScopes
    std::string path;  // the names from the outermost, joined by dots
};

class Parser {
public:
    Parser(std::string_view text, const EntrySink& sink) : lexer_(text), sink_(sink) {}

    void run() {
        while (peek().kind != Kind::End) {
            const Token& t = peek();
            if (t.kind != Kind::Identifier) {
                advance();
                continue;
            }
            if (std::any_of(std::begin(kVarBlocks), std::end(kVarBlocks),
                            [&](std::string_view k) { return Is(t, k); })) {
                const std::string keyword(t.text);
                const std::size_t line = t.line;
                advance();
                varBlock(keyword, line);
            } else if (!enterScope(t) && !leaveScope(t)) {
                advance();
            }
        }
        if (const auto& open = lexer_.unclosed())
            problem(open->line, std::string(open->opening),
                    "the " + std::string(open->what) +
                        " opened here is never closed; nothing after it is read");
    }

private:
    // The token `ahead` past the current one; the lexer is asked only as far as is looked.
    const Token& peek(std::size_t ahead = 0) {
        while (count_ <= ahead) {
            const Token& last = window_[(first_ + count_ - 1) % kWindow];
            if (count_ > 0 && last.kind == Kind::End) return last;
            window_[(first_ + count_++) % kWindow] = lexer_.next();
        }
        return window_[(first_ + ahead) % kWindow];
    }
    void advance() {
        if (peek().kind == Kind::End) return;
        first_ = (first_ + 1) % kWindow;
        --count_;
    }

    bool enterScope(const Token& t) {
        for (std::size_t kind = 0; kind < std::size(kScopes); ++kind) {
            if (!Is(t, kScopes[kind].first)) continue;
            advance();
            const std::string_view name = peek().kind == Kind::Identifier ? peek().text : "";
            std::string path = NestedScope(scope(), name, scopes_.size());
            openOf_[kind].push_back(scopes_.size());
            scopes_.push_back({kind, std::move(path)});
            return true;
        }
        return false;
    }

    // An END_ word closes the innermost scope it ends, and every scope opened inside it.
    bool leaveScope(const Token& t) {
        for (std::size_t kind = 0; kind < std::size(kScopes); ++kind) {
            if (!Is(t, kScopes[kind].second) || openOf_[kind].empty()) continue;
            const std::size_t depth = openOf_[kind].back();
            while (scopes_.size() > depth) {
                openOf_[scopes_.back().kind].pop_back();
                scopes_.pop_back();
            }
            advance();
            return true;
        }
        return false;
    }

    // Whether the tokens ahead start a declaration: a name, then ',', ':' or AT.
    bool declarationAhead() {
        if (peek().kind != Kind::Identifier || Is(peek(), "AT")) return false;
        const Token& next = peek(1);
        return IsSymbol(next, ",") || IsSymbol(next, ":") || IsSymbol(next, ".") || Is(next, "AT");
    }

    // After the VAR keyword: its qualifiers. One this reader does not know (PUBLISH 'M',
    // SUBSCRIBE, a vendor's word) is skipped with a warning, up to the first declaration and
    // never past the keyword's line, a ';' or a location.
    void varBlock(std::string_view keyword, std::size_t keywordLine) {
        std::string unknown;
        std::size_t line = keywordLine;
        while (peek().kind != Kind::End && !Is(peek(), "END_VAR") && !declarationAhead() &&
               peek().line == keywordLine && !IsSymbol(peek(), ";") &&
               peek().kind != Kind::Location && !Is(peek(), "AT")) {
            const Token& t = peek();
            const bool known = std::any_of(std::begin(kQualifiers), std::end(kQualifiers),
                                           [&](std::string_view q) { return Is(t, q); });
            if (!known && unknown.size() < 200) {  // enough to name it
                if (unknown.empty()) line = t.line;
                unknown += (unknown.empty() ? "" : " ") + std::string(t.text);
            }
            advance();
        }
        if (!unknown.empty())
            sink_(Entry{line, std::nullopt,
                        NotImported{std::string(keyword),
                                    "skipped what follows it, which this reader does not "
                                    "know: " +
                                        unknown},
                        true});
        while (peek().kind != Kind::End && !Is(peek(), "END_VAR")) declaration();
        advance();
    }

    // Skips to the end of the declaration, `depth` brackets deep: past its ';' at depth 0,
    // or to END_VAR or the end. The line of the ';', when there is one.
    std::optional<std::size_t> skipDeclaration(int depth = 0) {
        while (peek().kind != Kind::End && !Is(peek(), "END_VAR")) {
            const Token& t = peek();
            if (t.kind == Kind::Location && skippedLocation_.empty()) skippedLocation_ = t.text;
            if (IsSymbol(t, "(") || IsSymbol(t, "[")) ++depth;
            if ((IsSymbol(t, ")") || IsSymbol(t, "]")) && depth > 0) --depth;
            if (IsSymbol(t, ";") && depth == 0) {
                const std::size_t line = t.line;
                advance();
                return line;
            }
            advance();
        }
        return std::nullopt;
    }

    // The comment that starts after the declaration's ';', on its line.
    std::string commentAfter(std::size_t semicolonLine) {
        const Token& next = peek();
        return next.comment && next.commentLine == semicolonLine ? Squeezed(*next.comment)
                                                                 : std::string();
    }

    void problem(std::size_t line, std::string variable, std::string reason,
                 std::string_view location = {}) {
        sink_(
            {line, std::nullopt, {std::move(variable), std::move(reason), std::string(location)}});
    }

    // The declaration ends where the text stops at an unclosed comment: none of it is guessed.
    bool cutShort(const std::optional<std::size_t>& semicolon) const {
        return !semicolon && lexer_.unclosed();
    }

    void declaration() {
        const std::size_t line = peek().line;
        skippedLocation_.clear();
        std::vector<std::string> names;
        while (peek().kind == Kind::Identifier && !Is(peek(), "AT")) {
            // A configuration's instance path: Line1.Motor.Speed.
            std::string name(peek().text);
            advance();
            while (IsSymbol(peek(), ".") && peek(1).kind == Kind::Identifier) {
                name += "." + std::string(peek(1).text);
                advance();
                advance();
            }
            names.push_back(std::move(name));
            if (!IsSymbol(peek(), ",")) break;
            advance();
        }
        std::optional<std::string_view> location;
        if (Is(peek(), "AT")) {
            advance();
            if (peek().kind == Kind::Location) location = peek().text;
            if (!Is(peek(), "END_VAR")) advance();
        }
        const std::string variable = names.empty() ? std::string("?") : names.front();
        if (names.empty() || !IsSymbol(peek(), ":")) {
            // Whatever cannot be read and has a location is said, never lost.
            const auto semicolon = skipDeclaration();
            if (!location && !skippedLocation_.empty()) location = skippedLocation_;
            if (location && !cutShort(semicolon))
                problem(line, variable, "the declaration cannot be read", *location);
            return;
        }
        advance();  // ':'
        if (!location) {
            skipDeclaration();
            return;  // not located: no tag
        }
        if (names.size() > 1) {
            if (!cutShort(skipDeclaration()))
                problem(line, variable,
                        "a location belongs to one variable, not to a list of names", *location);
            return;
        }
        located(line, variable, *location);
    }

    // The type of a declaration: NAME, STRING[N], STRING(N), or ARRAY [l..u, ...] OF one
    // of them; an initial value after it is skipped.
    void located(std::size_t line, const std::string& variable, std::string_view location) {
        int depth = 0;  // brackets the type has opened and not closed
        // The declaration's next token; an End where its ';' or END_VAR is.
        const auto at = [&](std::size_t k) -> const Token& {
            static const Token kNone{};
            const Token& t = peek(k);
            return (depth == 0 && IsSymbol(t, ";")) || Is(t, "END_VAR") ? kNone : t;
        };
        const auto take = [&](std::size_t n = 1) {
            for (; n > 0; --n) {
                if (IsSymbol(peek(), "[") || IsSymbol(peek(), "(")) ++depth;
                if (IsSymbol(peek(), "]") || IsSymbol(peek(), ")")) --depth;
                advance();
            }
        };
        const auto refuse = [&](std::string reason) {
            if (!cutShort(skipDeclaration(std::max(depth, 0))))
                problem(line, variable, std::move(reason), location);
        };
        std::vector<Bounds> dimensions;  // none but for an array
        if (Is(at(0), "ARRAY")) {
            take();
            if (!IsSymbol(at(0), "[")) return refuse("the array's bounds cannot be read");
            take();
            while (true) {
                const auto bound = [&]() -> std::optional<std::int64_t> {
                    bool negative = false;
                    if (IsSymbol(at(0), "-")) {
                        negative = true;
                        take();
                    }
                    if (at(0).kind != Kind::Number) return std::nullopt;
                    const auto n = ParseBound((negative ? "-" : "") + std::string(at(0).text));
                    take();
                    return n;
                };
                const auto low = bound();
                if (!low || !IsSymbol(at(0), ".."))
                    return refuse("the array's bounds are not whole numbers written out");
                take();
                const auto high = bound();
                if (!high) return refuse("the array's bounds are not whole numbers written out");
                dimensions.push_back({*low, *high});
                if (!IsSymbol(at(0), ",")) break;
                take();
            }
            if (!IsSymbol(at(0), "]") || !Is(at(1), "OF"))
                return refuse("the array's bounds cannot be read");
            take(2);
        }
        if (at(0).kind != Kind::Identifier) return refuse("the type cannot be read");
        if (Is(at(0), "STRUCT") || Is(at(0), "REF_TO") || Is(at(0), "POINTER"))
            return refuse("the type " + std::string(at(0).text) +
                          " is no elementary type; not imported");
        std::string typeName(at(0).text);
        take();
        // A string's length: STRING[8] or STRING(8).
        if ((IsSymbol(at(0), "[") || IsSymbol(at(0), "(")) && at(1).kind == Kind::Number &&
            IsSymbol(at(2), IsSymbol(at(0), "[") ? "]" : ")")) {
            typeName += std::string(at(0).text) + std::string(at(1).text) + std::string(at(2).text);
            take(3);
        }
        const auto semicolon = skipDeclaration(std::max(depth, 0));
        if (cutShort(semicolon)) return;
        const std::string comment = semicolon ? commentAfter(*semicolon) : std::string();
        if (const auto deep = TooDeep(scopes_.size()))
            return problem(line, variable, *deep, location);
        Result<ImportedTag> tag = LocatedTag(variable, location, typeName);
        if (!tag) return problem(line, variable, tag.error(), location);
        tag->comment = comment;
        tag->scope = scope();
        HandLocated(line, std::move(*tag), dimensions, elementsLeft_, sink_);
    }

    // The path of the innermost open scope; empty outside every one.
    const std::string& scope() const {
        static const std::string kNone;
        return scopes_.empty() ? kNone : scopes_.back().path;
    }

    Lexer lexer_;
    const EntrySink& sink_;
    // The tokens looked ahead at: no declaration is read more than four ahead.
    static constexpr std::size_t kWindow = 8;
    std::array<Token, kWindow> window_{};
    std::size_t first_ = 0, count_ = 0;
    std::vector<OpenScope> scopes_;
    std::array<std::vector<std::size_t>, std::size(kScopes)> openOf_;
    std::size_t elementsLeft_ = kMostImportedElements;
    std::string skippedLocation_;  // the first location a skipped declaration held
};

}  // namespace

void ReadStructuredText(std::string_view text, const EntrySink& sink) {
    ReadNamesFirst([&](const EntrySink& each, bool) { Parser(text, each).run(); }, sink);
}

std::vector<Entry> ReadStructuredText(std::string_view text) {
    CollectedEntries collected;
    ReadStructuredText(text, collected.sink());
    return std::move(collected.entries);
}

}  // namespace plcmodbus::importing
