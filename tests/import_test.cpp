// The three readers against their fixtures, and the rules they share.
#include "import/plcopen_reader.h"
#include "import/spreadsheet_reader.h"
#include "import/st_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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
              "imported element by element\n");
    // Nothing to read is no tag, not a crash.
    for (const char* broken : {"", "VAR", "VAR a AT", "VAR a AT %MW0 : ARRAY [", "END_VAR ; ;"})
        EXPECT_NO_FATAL_FAILURE(ReadStructuredText(broken)) << broken;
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
    // An entity declared in a DTD is never expanded.
    const auto entity = ReadPlcopen(
        "<!DOCTYPE p [<!ENTITY e \"%MW0\">]><project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">"
        "<variable name=\"v\" address=\"&e;\"><type><INT/></type></variable></project>");
    ASSERT_TRUE(entity) << entity.error();
    EXPECT_EQ(TagList(*entity).find("%MW0:"), std::string::npos);
}
