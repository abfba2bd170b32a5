#include "report/row_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace plcmodbus::report;

namespace {

// Awkward input: a quote, a comma, a tab, non-ASCII text, a control byte and a byte that
// is not UTF-8.
const std::string kAwkward = "%QW\"1,2\"\t地址\x01\xFF";

void WriteTo(TextSink out, OutputFormat format, bool reverse, const std::vector<Row>& rows) {
    RowWriter writer(out, format, reverse);
    for (const Row& row : rows) writer.write(row);
    writer.finish();
}

// Every output is written twice, to a stream as the command line writes it and to a
// string as the page does; both must be the same.
std::string Write(OutputFormat format, bool reverse, const std::vector<Row>& rows) {
    std::ostringstream stream;
    std::string text;
    WriteTo(stream, format, reverse, rows);
    WriteTo(text, format, reverse, rows);
    EXPECT_EQ(text, stream.str());
    return stream.str();
}

std::vector<Row> Fixture() {
    return {ForwardRow("%IW0"), ForwardRow("%iw3"), ForwardRow(kAwkward)};
}

}  // namespace

TEST(RowWriter, Tsv) {
    EXPECT_EQ(Write(OutputFormat::Tsv, false, Fixture()),
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\n"
              "%iw3\t04: INPUT REGISTER\t2.5\t\t\n"
              "%QW\"1,2\"\\t地址\x01\xFF\t03: HOLDING REGISTER\tPLC地址不正确！\t\t\n");
}

TEST(RowWriter, Csv) {
    // Forward CSV has the columns type and registers from its header on: a typed row later
    // in the list shifts no column.
    EXPECT_EQ(Write(OutputFormat::Csv, false, Fixture()),
              "address,function,number,pdu,reference,type,registers,name,comment\r\n"
              "%IW0,04: INPUT REGISTER,1,0,300001,,,,\r\n"
              "%iw3,04: INPUT REGISTER,2.5,,,,,,\r\n"
              "\"%QW\"\"1,2\"\"\t地址\x01\xFF\",03: HOLDING REGISTER,PLC地址不正确！,,,,,,\r\n");
    EXPECT_EQ(Write(OutputFormat::Csv, false, {ForwardRow("%QW0"), ForwardRow("%MW10:f32")}),
              "address,function,number,pdu,reference,type,registers,name,comment\r\n"
              "%QW0,03: HOLDING REGISTER,2049,2048,402049,,,,\r\n"
              "%MW10,03: HOLDING REGISTER,16390,16389,416390,f32,2,,\r\n");
    EXPECT_EQ(Write(OutputFormat::Csv, true, {}),
              "item,address,function,number,pdu,reference,name,comment\r\n");
}

TEST(RowWriter, ANameAndItsCommentTakeAColumnEach) {
    std::vector<Row> rows{ForwardRow("%IW0"), ForwardRow("%IW2"), ForwardRow("%IW4")};
    rows[0].name = "Speed\tmotor, left\tmore";
    rows[1].name = "Level";
    EXPECT_EQ(Write(OutputFormat::Csv, false, rows),
              "address,function,number,pdu,reference,type,registers,name,comment\r\n"
              "%IW0,04: INPUT REGISTER,1,0,300001,,,Speed,\"motor, left\tmore\"\r\n"
              "%IW2,04: INPUT REGISTER,2,1,300002,,,Level,\r\n"
              "%IW4,04: INPUT REGISTER,3,2,300003,,,,\r\n");
    const std::string json = Write(OutputFormat::Json, false, rows);
    EXPECT_NE(json.find(R"("name":"Speed","comment":"motor, left\tmore"})"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("name":"Level"})"), std::string::npos) << json;
    // TSV gives the line's own data back as it stands.
    EXPECT_EQ(Write(OutputFormat::Tsv, false, rows).substr(0, 58),
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\tSpeed\tmotor, left\tmore\n");
}

TEST(RowWriter, Json) {
    EXPECT_EQ(
        Write(OutputFormat::Json, false, Fixture()),
        "[\n"
        R"({"address":"%IW0","function":"04: INPUT REGISTER","number":1,"pdu":0,"reference":"300001","kind":"InputWord","code":4},)"
        "\n"
        R"({"address":"%iw3","function":"04: INPUT REGISTER","number":2.5,"pdu":null,"reference":null,"kind":"InputWord","code":4},)"
        "\n"
        R"({"address":"%QW\"1,2\"\t地址\u0001�","function":"03: HOLDING REGISTER","number":null,"pdu":null,"reference":null,"kind":"OutputWord","code":3})"
        "\n]\n");
    EXPECT_EQ(Write(OutputFormat::Json, true, {}), "[]\n");
    EXPECT_EQ(
        Write(OutputFormat::Json, true, {ReverseRow("9:9")}),
        "[\n"
        R"({"item":"9:9","address":null,"function":null,"number":null,"pdu":null,"reference":null,"kind":null,"code":null})"
        "\n]\n");
}

TEST(RowWriter, JsonStringsAreValidUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\\b\"c", R"("a\\b\"c")"},
        {std::string("\0\n\r\x1f", 4), R"("\u0000\n\r\u001f")"},
        {"地址 \xF0\x9F\x98\x80", "\"地址 \xF0\x9F\x98\x80\""},        // a four-byte character
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xE5\x9C", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut short
        // What YAML and TOML readers refuse raw: DEL, C1 controls, U+FFFE and U+FFFF.
        {"\x7f \xC2\x85 \xEF\xBF\xBE\xEF\xBF\xBF \xC2\xA0",
         "\"\\u007f \\u0085 \\ufffe\\uffff \xC2\xA0\""},
        {"\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        std::string out;
        AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(RowWriter, TsvEscapesKeepRowsOnOneLine) {
    std::string out;
    AppendTsvField(out, std::string("a\tb\nc\rd\\e\0f", 11));
    EXPECT_EQ(out, "a\\tb\\nc\\rd\\\\e\\0f");
}

TEST(RowWriter, TypedRowsCarryTheirTypeAndRegisters) {
    // The first row names a type: every row carries the columns, and an untyped one its
    // address's own type.
    const std::vector<Row> typedFirst{ForwardRow("%MW100:REAL"), ForwardRow("%QX0.0"),
                                      ForwardRow("%MW0:bool")};
    EXPECT_EQ(Write(OutputFormat::Csv, false, typedFirst),
              "address,function,number,pdu,reference,type,registers,name,comment\r\n"
              "%MW100,03: HOLDING REGISTER,16435,16434,416435,f32,2,,\r\n"
              "%QX0.0,01: COIL STATUS,2049,2048,002049,bool,1,,\r\n"
              "%MW0,,\"%MW0 is a word address, and bool a bit type\",,,bool,,,\r\n");
    // A list that starts without a type keeps today's columns; a typed row adds its own.
    const std::vector<Row> plainFirst{ForwardRow("%IW0"), ForwardRow("%IW2:string:3:ABCD")};
    EXPECT_EQ(Write(OutputFormat::Tsv, false, plainFirst),
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\n"
              "%IW2\t\ta byte order is for 32- and 64-bit values, not for string:3\t\t\t"
              "string:3:ABCD\t\n");
    EXPECT_EQ(Write(OutputFormat::Json, false, {ForwardRow("%IW0"), ForwardRow("%IW2:LREAL:dcba")}),
              "[\n"
              "{\"address\":\"%IW0\",\"function\":\"04: INPUT REGISTER\",\"number\":1,\"pdu\":0,"
              "\"reference\":\"300001\",\"kind\":\"InputWord\",\"code\":4},\n"
              "{\"address\":\"%IW2\",\"function\":\"04: INPUT REGISTER\",\"number\":2,\"pdu\":1,"
              "\"reference\":\"300002\",\"type\":\"f64:DCBA\",\"registers\":4,"
              "\"kind\":\"InputWord\",\"code\":4}\n"
              "]\n");
}
