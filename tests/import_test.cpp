// The three readers against their fixtures, and the rules they share.
#include "import/plcopen_reader.h"
#include "import/spreadsheet_reader.h"
#include "import/st_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

using namespace plcmodbus;
using namespace plcmodbus::importing;

namespace {

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(PLC_FIXTURES) + "/import/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

std::string TagList(const std::vector<Entry>& entries) {
    std::ostringstream out;
    WriteTagList(entries, out);
    return out.str();
}

}  // namespace

TEST(Import, EachFixtureGivesExactlyItsTagList) {
    EXPECT_EQ(TagList(ReadStructuredText(Fixture("program.st"))), Fixture("program.expected"));
    const auto project = ReadPlcopen(Fixture("project.xml"));
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(TagList(*project), Fixture("project.expected"));
    const auto sheet = ReadSpreadsheet(Fixture("tags.csv"));
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(TagList(*sheet), Fixture("tags.expected"));
}

TEST(Import, LocationsAreTakenOnlyWhereTheTableHasThem) {
    const struct {
        const char* location;
        const char* address;  // or part of the reason
    } cases[] = {
        {"%MW100", "%MW100"},
        {"%iw2", "%IW2"},
        {"%I0.7", "%IX0.7"},
        {"%QX1.7", "%QX1.7"},
        {"%QW0.0.0.0", "more levels than the address table"},
        {"%IX0.0.1", "more levels"},
        {"%IX8", "takes byte.bit"},
        {"%MD4", "a double word location"},
        {"%IB3", "a byte location"},
        {"%ML0", "a long word location"},
        {"%I*", "incomplete location"},
        {"%QW1a", "not plain decimals"},
        {"%X0", "no location"},
        {"%", "no location"},
    };
    for (const auto& c : cases) {
        const Result<std::string> address = ToolLocation(c.location);
        const std::string got = address ? *address : address.error();
        EXPECT_NE(got.find(c.address), std::string::npos) << c.location << ": " << got;
    }
    for (const char* refused : {"STRING", "BYTE", "WSTRING[4]", "TIME", "f32", "MotorData"})
        EXPECT_FALSE(ImportedType(refused)) << refused;
    EXPECT_EQ(*ImportedType("lreal"), (DataType{ValueType::F64, 0}));
    EXPECT_EQ(*ImportedType("String(12)"), (DataType{ValueType::String, 12}));
}

TEST(Import, StructuredTextEdges) {
    // Lower-case keywords, a comment before the ';' (not the tag's), a declaration over
    // lines, an unclosed comment at the end, and a multi-dimensional array.
    const std::string text =
        "program p\nvar\n  a at %mw0 (* no *) : int; // yes\n  b\n  AT %MW2\n  : ULINT;\n"
        "  m AT %IW0 : ARRAY [0..1, 1..2] OF INT;\n"
        "  big AT %MW0 : ARRAY [0..70000] OF INT;\nend_var\nend_program (* open";
    EXPECT_EQ(TagList(ReadStructuredText(text)),
              "%MW0:s16\ta\tyes\n"
              "%MW2:u64\tb\n"
              "%IW0:s16\tm[0,1]\n%IW2:s16\tm[0,2]\n%IW4:s16\tm[1,1]\n%IW6:s16\tm[1,2]\n"
              "# not imported: line 8, big: an array of more than 65536 elements is not "
              "imported element by element\n"
              "# not imported: line 10, (*: the comment opened here is never closed; nothing "
              "after it is read\n");
    // Nothing to read is no tag, not a crash.
    for (const char* broken : {"", "VAR", "VAR a AT", "VAR a AT %MW0 : ARRAY [", "END_VAR ; ;"})
        EXPECT_NO_FATAL_FAILURE(ReadStructuredText(broken)) << broken;
}

TEST(Import, UnknownQualifiersAreSkippedWithAWarningAndNoDeclarationIsLost) {
    EXPECT_EQ(TagList(ReadStructuredText("PROGRAM p\n VAR_GLOBAL PUBLISH 'M'\n a AT %QW0 : INT;\n"
                                         " b AT %QW2 : INT;\n END_VAR\nEND_PROGRAM\n")),
              "# warning: line 2, VAR_GLOBAL: skipped what follows it, which this reader does "
              "not know: PUBLISH 'M'\n%QW0:s16\ta\n%QW2:s16\tb\n");
    EXPECT_EQ(
        TagList(ReadStructuredText("VAR_CONFIG\n Line1.Motor.Speed AT %QW4 : INT;\nEND_VAR\n")),
        "%QW4:s16\tLine1.Motor.Speed\n");

    // Every line that holds a located declaration gives a tag or a refusal with its reason.
    const char* texts[] = {
        "VAR_GLOBAL SUBSCRIBE\n a AT %QW0 : INT;\nEND_VAR",
        "VAR_GLOBAL CONSTANT RETAIN\n a AT %QW0 : INT := 5;\nEND_VAR",
        "VAR RETAIN SOMETHING 12 'x'\n a AT %QW0 : INT;\n b AT %QW2 : INT;\nEND_VAR",
        "VAR\n a 'text' AT %QW0 : INT;\n b AT %QW2 : INT;\nEND_VAR",
        "VAR\n a, b AT %QW0 : INT;\n c AT %QW1 : INT;\nEND_VAR",
        "VAR\n {attribute 'hide'} a AT %QW0 : INT;\n b AT %MD4 : DINT;\nEND_VAR",
        "VAR\n a AT %QW0 : STRUCT x : INT; END_STRUCT;\n b AT %QW2 : INT;\nEND_VAR",
        "VAR_CONFIG\n p.x AT %QW0 : INT;\n p..y AT %QW2 : INT;\nEND_VAR",
    };
    for (const char* text : texts) {
        std::vector<std::size_t> located;
        std::size_t line = 1;
        for (const char* at = text; *at; ++at) {
            if (std::string_view(at).starts_with("AT %")) located.push_back(line);
            if (*at == '\n') ++line;
        }
        std::vector<std::size_t> said;
        for (const Entry& e : ReadStructuredText(text))
            if (!e.warning) said.push_back(e.line);
        for (const std::size_t l : located)
            EXPECT_NE(std::find(said.begin(), said.end(), l), said.end())
                << "line " << l << " lost from:\n"
                << text << "\n"
                << TagList(ReadStructuredText(text));
    }
}

TEST(Import, AProgramThatNumbersWordsOneAfterAnotherIsToldOnce) {
    const auto offsets = [](const std::string& text) {
        WordOffsets counted;
        for (const Entry& e : ReadStructuredText(text)) counted.count(e);
        return counted;
    };
    const WordOffsets words = offsets(
        "VAR\n a AT %QW0 : INT;\n b AT %QW1 : INT;\n c AT %QW2 : INT;\n d AT %QW3 : INT;\n"
        " e AT %QW5 : INT;\n x AT %QX0.1 : BOOL;\nEND_VAR");
    EXPECT_EQ(words.words, 5u);
    EXPECT_EQ(words.odd, 3u);
    const auto note = WordNumberingNote(words);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("that runtime's %QW1 is this tool's %QW2"), std::string::npos);
    // Mostly even, or a single odd one: a mistake of its own, said by its refusal alone.
    EXPECT_FALSE(WordNumberingNote(offsets("VAR\n a AT %QW0 : INT;\n b AT %QW1 : INT;\nEND_VAR")));
    EXPECT_FALSE(WordNumberingNote(
        offsets("VAR\n a AT %QW0 : INT;\n b AT %QW2 : INT;\n c AT %QW3 : INT;\nEND_VAR")));
}

TEST(Import, SpreadsheetEngineeringColumnsBecomeTheTagsFields) {
    const auto sheet = ReadSpreadsheet(
        "name,address,type,Unit,SCALE,offset,min,max,access,deadband\n"
        "Temp,MW10,INT,°C,0.1,-40,-20,80,,0.5\nEnergy,MW12,UINT,kWh,,,,,ro,\n"
        "Bad,MW14,INT,,0,,,,,\nWorse,MW16,INT,,,,9,1,,\nBit,QX0.0,BOOL,,2,,,,,\n");
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(TagList(*sheet),
              "%MW10:s16;scale=0.1;offset=-40;unit=°C;deadband=0.5;min=-20;max=80\tTemp\n"
              "%MW12:u16;unit=kWh;access=ro\tEnergy\n"
              "# not imported: line 4, Bad: a scale of 0 makes every value the same\n"
              "# not imported: line 5, Worse: min is above max\n"
              "# not imported: line 6, Bit: a bit has no scale, offset, deadband or limits\n");
}

TEST(Import, SpreadsheetColumnsByHeaderOrChoice) {
    const std::string sheet = "Tag,Where,Kind\nSpeed,%MW0,REAL\n";
    EXPECT_FALSE(ReadSpreadsheet(sheet));  // no address column by its header
    const auto chosen = ParseColumnChoice("address=Where,type=3");
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(TagList(*ReadSpreadsheet(sheet, *chosen)), "%MW0:f32\tSpeed\n");
    EXPECT_FALSE(ReadSpreadsheet(sheet, *ParseColumnChoice("address=Nowhere")));
    EXPECT_FALSE(ParseColumnChoice("colour=1"));
    EXPECT_EQ(TagList(*ReadSpreadsheet("name\taddress\nx\t%QX0.0\n")), "%QX0.0:bool\tx\n");
}

TEST(Import, PlcopenRefusesWhatIsNoProject) {
    EXPECT_NE(
        ReadPlcopen("<project><broken></project>").error().find("not well-formed XML at line 1"),
        std::string::npos);
    EXPECT_NE(ReadPlcopen("<project xmlns=\"urn:other\"/>").error().find("not a PLCopen"),
              std::string::npos);
}

namespace {

std::string Project(const std::string& variables,
                    const std::string& ns = "http://www.plcopen.org/xml/tc6_0201") {
    return "<project xmlns=\"" + ns + "\">\n" + variables + "</project>\n";
}

std::string Variable(const std::string& name, const std::string& address,
                     const std::string& type = "<INT/>") {
    return "<variable name=\"" + name + "\" address=\"" + address + "\"><type>" + type +
           "</type></variable>\n";
}

// The tag list, or the reader's refusal.
std::string ListOrRefusal(const Result<std::vector<Entry>>& read) {
    return read ? TagList(*read) : "refused: " + read.error();
}

}  // namespace

// What would be lost or guessed in silence is said, with the line it starts on.
TEST(Import, NothingIsLostOrGuessedInSilence) {
    const struct {
        const char* what;
        std::string got;
        const char* expected;  // part of it
    } cases[] = {
        {"unclosed comment swallows no declaration",
         TagList(
             ReadStructuredText("VAR\n a AT %MW0 : INT;\n (* open\n b AT %MW2 : INT;\nEND_VAR")),
         "%MW0:s16\ta\n# not imported: line 3, (*: the comment opened here is never closed"},
        {"a declaration the comment cuts short is not guessed",
         TagList(ReadStructuredText("VAR\n a AT %MW0 : INT /* open\n")),
         "# not imported: line 2, /*: the comment"},
        {"unclosed pragma", TagList(ReadStructuredText("VAR a AT %MW0 : INT; {x\nEND_VAR")),
         "%MW0:s16\ta\n# not imported: line 1, {: the pragma opened here is never closed"},
        {"unclosed quote swallows no row",
         ListOrRefusal(ReadSpreadsheet("name,address\na,%MW0\n\"b,%MW2\nc,%MW4\n")),
         "%MW0:u16\ta\n# not imported: line 3, \": the quoted field opened here is never closed"},
        {"a bit past 7, as a live command refuses it",
         TagList(ReadStructuredText("VAR q AT %QX0.8 : BOOL; END_VAR")),
         "# not imported: line 1, q: bit 8 is past 7"},
        {"an array past the end of its area",
         TagList(ReadStructuredText("VAR w AT %QW28660 : ARRAY [0..9] OF INT; END_VAR")),
         "# not imported: line 1, w: its element w[6] would be at %QW28672"},
        {"the bounds of the longs",
         ListOrRefusal(ReadPlcopen(Project(Variable(
             "huge", "%MW0",
             "<array><dimension lower=\"-9223372036854775808\" upper=\"9223372036854775807\"/>"
             "<baseType><INT/></baseType></array>")))),
         "huge: an array of more than 65536 elements"},
        {"the bounds of 64 bits in Structured Text",
         TagList(
             ReadStructuredText("VAR a AT %MW0 : ARRAY [-9223372036854775808..9223372036854775807] "
                                "OF INT; END_VAR")),
         "a: an array of more than 65536 elements"},
        {"the top of the longs counts no further",
         ListOrRefusal(ReadPlcopen(Project(Variable(
             "top", "%MW0",
             "<array><dimension lower=\"9223372036854775806\" upper=\"9223372036854775807\"/>"
             "<baseType><INT/></baseType></array>")))),
         "%MW0:s16\ttop[9223372036854775806]\n%MW2:s16\ttop[9223372036854775807]\n"},
        {"a NUL by reference", ListOrRefusal(ReadPlcopen(Project(Variable("N&#0;ul", "%MW0")))),
         "refused: not read as XML: line 2 holds the reference &#0; to no character"},
        {"an entity no one declares", ListOrRefusal(ReadPlcopen(Project(Variable("&h;", "%MW0")))),
         "line 2 refers to the entity &h;"},
        {"an entity a document type declares, which is not read",
         ListOrRefusal(
             ReadPlcopen("<!DOCTYPE p [<!ENTITY e \"%MW0\">]>" + Project(Variable("v", "&e;")))),
         "refers to the entity &e;"},
        {"a terminal escape by reference",
         ListOrRefusal(ReadPlcopen(Project(Variable("X&#27;]0;", "%MW0")))),
         "&#27; to no character XML allows"},
        {"Latin-1 as declared",
         ListOrRefusal(ReadPlcopen("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                                   Project(Variable("Dr\xFC"
                                                    "ck",
                                                    "%MW0")))),
         "%MW0:s16\tDr\xC3\xBC"
         "ck\n"},
        {"Windows-1252 as declared",
         ListOrRefusal(ReadPlcopen("<?xml version='1.0' encoding='windows-1252'?>" +
                                   Project(Variable("\x80", "%MW0")))),
         "%MW0:s16\t\xE2\x82\xAC\n"},
        {"Latin-1 bytes in a file that declares none",
         ListOrRefusal(ReadPlcopen(Project(Variable("Dr\xFC"
                                                    "ck",
                                                    "%MW0")))),
         "refused: not read as XML: line 2 is not UTF-8"},
        {"an encoding not read",
         ListOrRefusal(ReadPlcopen("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><project/>")),
         "declares the encoding Shift_JIS"},
        {"TC6 2.0",
         ListOrRefusal(
             ReadPlcopen(Project(Variable("a", "%IW0"), "http://www.plcopen.org/xml/tc6_0200"))),
         "%IW0:s16\ta\n"},
        {"TC6 1.0",
         ListOrRefusal(
             ReadPlcopen(Project(Variable("a", "%QW2"), "http://www.plcopen.org/xml/tc6.xsd"))),
         "%QW2:s16\ta\n"},
        {"a name longer than a tag list holds",
         TagList(ReadStructuredText("VAR " + std::string(70000, 'n') + " AT %MW0 : INT; END_VAR")),
         "...: its name and comment make a line longer than 65536 bytes"},
        {"a quoted comment longer than a tag list holds",
         ListOrRefusal(
             ReadSpreadsheet("name,address,comment\nx,%MW0,\"" + std::string(70000, 'c') + "\"\n")),
         "# not imported: line 2, x: its name and comment make a line longer"},
    };
    for (const auto& c : cases)
        EXPECT_NE(c.got.find(c.expected), std::string::npos) << c.what << ":\n"
                                                             << c.got.substr(0, 400);
}

TEST(Import, XmlInUtf16WithItsByteOrderMark) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" +
                             Project(Variable("\xC3\xBC\xF0\x9F\x98\x80", "%MW4"));
    for (const bool big : {false, true}) {
        std::string utf16 = big ? "\xFE\xFF" : "\xFF\xFE";
        for (std::size_t i = 0; i < utf8.size();) {  // the test's text: ASCII, ü and one pair
            std::u16string units;
            const auto b = static_cast<unsigned char>(utf8[i]);
            if (b < 0x80) {
                units = {char16_t(b)};
                i += 1;
            } else if (b < 0xE0) {
                units = {char16_t(0xFC)};
                i += 2;
            } else {
                units = {char16_t(0xD83D), char16_t(0xDE00)};
                i += 4;
            }
            for (const char16_t u : units) {
                const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
                utf16 += big ? std::string{hi, lo} : std::string{lo, hi};
            }
        }
        EXPECT_EQ(ListOrRefusal(ReadPlcopen(utf16)), "%MW4:s16\t\xC3\xBC\xF0\x9F\x98\x80\n") << big;
    }
}

TEST(Import, DelimiterFromTheRowsNotTheHeaderAlone) {
    const struct {
        const char* sheet;
        char delimiter;  // 0: guessed
        const char* expected;
    } cases[] = {
        {"Name;Address;Notes (unit, range, scale, owner)\nSpeed;%MW0;rpm, 0..3000\n", 0,
         "%MW0:u16\tSpeed\n"},
        {"name,address\nSpeed,%MW0\n", 0, "%MW0:u16\tSpeed\n"},
        {"name\taddress\tcomment\nSpeed\t%MW0\ta;b;c\n", 0, "%MW0:u16\tSpeed\ta;b;c\n"},
        {"name;address;x,y\nSpeed;%MW0;a,b\n", ';', "%MW0:u16\tSpeed\n"},
        {"name;address;x,y\nSpeed;%MW0;a,b\n", ',',
         "no name column in the header, read as comma-separated"},
    };
    for (const auto& c : cases) {
        SpreadsheetColumns columns;
        columns.delimiter = c.delimiter;
        const std::string got = ListOrRefusal(ReadSpreadsheet(c.sheet, columns));
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.sheet << ": " << got;
    }
}
