#include "cli/plc2modbus.h"

#include "cli/escaping_buffer.h"
#include "protocol/line_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace plcmodbus::cli;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome Plc2Modbus(std::vector<std::string_view> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = RunPlc2Modbus(args, in, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace

TEST(Plc2Modbus, ExitStatus) {
    const struct {
        std::vector<std::string_view> args;
        int status;
    } cases[] = {
        {{"%IW0", "%QX1.7"}, 0},
        {{"%IW0", "ABC", "%QX1.7"}, 1},
        {{"--reverse", "03:2049", "402050"}, 0},
        {{"-r", "03:2049", "03:1"}, 1},
        {{"--format", "csv", "%IW0"}, 0},
        {{"--format=json", "%IW"}, 1},
        {{"--", "--reverse"}, 1},  // after --, an item like any other
        {{"--format", "xml", "%IW0"}, 2},
        {{"--format"}, 2},
        {{"--frobnicate"}, 2},
        {{"--input", "/no/such/tags.txt"}, 2},
        {{"--help"}, 0},
        {{"--version"}, 0},
    };
    for (const auto& c : cases) {
        const Outcome run = Plc2Modbus(c.args);
        EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args.front());
        EXPECT_EQ(run.err.empty(), c.status != 2) << run.err;
    }
}

TEST(Plc2Modbus, AMistypedCommandIsNoAddress) {
    for (const auto& [word, meant] : {std::pair{"reed", "read"},
                                      {"Serv", "serve"},
                                      {"wrtie", "write"},
                                      {"chek", "check"},
                                      {"wach", "watch"},
                                      {"imprt", "import"},
                                      {"exprot", "export"}}) {
        const Outcome run = Plc2Modbus({word, "127.0.0.1", "%QW0"});
        EXPECT_EQ(run.status, 2) << word;
        EXPECT_EQ(run.out, "") << word;
        EXPECT_TRUE(run.err.starts_with(std::string("plc2modbus: unknown command '") + word +
                                        "'; did you mean " + meant + "?\n"))
            << run.err;
    }
    // Addresses and words close to no command are converted as they always were.
    for (const char* word : {"%IW0", "IW0", "ABC", "Motor"}) EXPECT_EQ(Plc2Modbus({word}).err, "");
    EXPECT_EQ(Plc2Modbus({"help"}).out, Plc2Modbus({"--help"}).out);
    EXPECT_NE(Plc2Modbus({"help", "serve"}).out.find("--dump"), std::string::npos);
}

TEST(Plc2Modbus, UsageErrorsWriteNoRows) {
    const Outcome run = Plc2Modbus({"%IW0", "--format", "xml"});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: plc2modbus"), std::string::npos);
    // A command's usage error shows that command's usage alone.
    const Outcome exported = Plc2Modbus({"export", "--to", "csv", "--unit", "300", "-i", "a"});
    EXPECT_EQ(exported.status, 2);
    EXPECT_EQ(exported.err,
              "plc2modbus: --unit: Value 300 not in range 0 to 255\n"
              "Usage: plc2modbus export --to FORMAT [OPTIONS] [FILE...]\n"
              "Try 'plc2modbus export --help' for more information.\n");
}

TEST(Plc2Modbus, HelpAndVersion) {
    const std::string help = Plc2Modbus({"--help"}).out;
    for (const char* part :
         {"Usage:", "--format", "--reverse", "Columns:", "Exit status:", "Examples:"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(Plc2Modbus({"--version"}).out.starts_with("plc2modbus "));
    // Each exit status is one item of the list, for the manual page as for a reader.
    EXPECT_NE(help.find("  3  the output could not be written\n  4  "), std::string::npos);
}

TEST(Plc2Modbus, EveryCommandsHelpHasOneUsageAndTheMainSpelling) {
    for (const char* command : {"read", "write", "watch", "serve", "check", "import", "export"}) {
        const std::string help = Plc2Modbus({command, "--help"}).out;
        std::size_t usages = 0;
        const std::string usage = "Usage: plc2modbus " + std::string(command) + " ";
        for (std::size_t at = help.find(usage); at != std::string::npos;
             at = help.find(usage, at + 1))
            ++usages;
        EXPECT_EQ(usages, 1u) << command;
        EXPECT_NE(help.find("  -h, --help "), std::string::npos) << command;
        EXPECT_EQ(help.find(",--"), std::string::npos) << command;
    }
}

// A bridge's file reads a device's line settings by the same table: read lists every one of
// them, and a value the table refuses is refused on the command line in its words.
TEST(Plc2Modbus, TheLiveCommandsTakeEveryLineSettingOfTheTable) {
    const std::string help = Plc2Modbus({"read", "--help"}).out;
    for (const plcmodbus::protocol::LineSetting& setting :
         plcmodbus::protocol::LineSettingTable()) {
        const std::string option =
            "--" + std::string(setting.name) +
            (setting.valueName.empty() ? " " : " " + std::string(setting.valueName));
        EXPECT_NE(help.find(option), std::string::npos) << option;
        EXPECT_NE(help.find(std::string(setting.help).substr(0, 40)), std::string::npos)
            << setting.name;
    }
    const Outcome refused = Plc2Modbus({"read", "--data-bits", "9", "/dev/null", "%QW0"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("'9' is not a whole number from 5 to 8"), std::string::npos)
        << refused.err;
}

TEST(Plc2Modbus, ReadsStandardInputLineByLine) {
    const Outcome run =
        Plc2Modbus({}, "%IW0\r\n\n\r\n %IW0\n%QW1\n%MX0.1");  // last line unterminated
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\n"
              " %IW0\t\tPLC地址不正确！\t\t\n"
              "%QW1\t03: HOLDING REGISTER\t2049.5\t\t\n"
              "%MX0.1\t01: COIL STATUS\t16386\t16385\t016386\n");

    const Outcome reverse = Plc2Modbus({"--reverse", "--format", "csv"}, "03:2049\n");
    EXPECT_EQ(reverse.out,
              "item,address,function,number,pdu,reference,name,comment\r\n"
              "03:2049,%QW0,03: HOLDING REGISTER,2049,2048,402049,,\r\n");
}

// The tag names of a list come back beside their rows, in every format.
TEST(Plc2Modbus, TagNamesComeBackBesideTheirRows) {
    const std::string list = "\xEF\xBB\xBF# plant A\r\n%IW0\tAI_00\tanalog in 0\r\n%QX1.7\r\n";
    EXPECT_EQ(Plc2Modbus({}, list).out,
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\tAI_00\tanalog in 0\n"
              "%QX1.7\t01: COIL STATUS\t2064\t2063\t002064\n");
    EXPECT_EQ(Plc2Modbus({"-f", "csv"}, list).out,
              "address,function,number,pdu,reference,type,registers,name,comment\r\n"
              "%IW0,04: INPUT REGISTER,1,0,300001,,,AI_00,analog in 0\r\n"
              "%QX1.7,01: COIL STATUS,2064,2063,002064,,,,\r\n");
    const std::string json = Plc2Modbus({"-f", "json"}, list).out;
    EXPECT_NE(json.find(R"("code":4,"name":"AI_00","comment":"analog in 0"})"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("code":1})"), std::string::npos) << json;

    const Outcome reverse = Plc2Modbus({"-r"}, " 03 : 2049 \tHMI setpoint\n");
    EXPECT_EQ(reverse.status, 0);
    EXPECT_EQ(reverse.out,
              " 03 : 2049 \t%QW0\t03: HOLDING REGISTER\t2049\t2048\t402049\tHMI setpoint\n");
}

TEST(Plc2Modbus, ReadsNamedInputsInOrder) {
    const std::string dir = ::testing::TempDir();
    const std::string first = dir + "/tags-a.txt", second = dir + "/tags-b.txt";
    std::ofstream(first) << "%IW0\n";
    std::ofstream(second) << "\xEF\xBB\xBF%QW0\n";
    const Outcome run = Plc2Modbus({"%MW0", "-i", first, "--input", "-", "-i", second}, "%IW2\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "%MW0\t03: HOLDING REGISTER\t16385\t16384\t416385\n"
              "%IW0\t04: INPUT REGISTER\t1\t0\t300001\n"
              "%IW2\t04: INPUT REGISTER\t2\t1\t300002\n"
              "%QW0\t03: HOLDING REGISTER\t2049\t2048\t402049\n");

    // A missing file stops the run before the first row; a file named as an address is
    // converted as one, with a hint at --input.
    const Outcome missing = Plc2Modbus({"%MW0", "-i", first, "-i", dir + "/none.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("none.txt': No such file or directory"), std::string::npos);

    const Outcome mistaken = Plc2Modbus({first});
    EXPECT_EQ(mistaken.status, 1);
    EXPECT_NE(mistaken.err.find("plc2modbus --input " + first), std::string::npos) << mistaken.err;
}

TEST(Plc2Modbus, BadInputKeepsTheLinesAroundIt) {
    const std::string huge = "%IX" + std::string(3'000'000, '7') + ".1";  // a line of megabytes
    const std::string input = "%IW0\n" +
                              std::string(
                                  "%QW\0"
                                  "1\n",
                                  6) +
                              "\xFF\xFE%\n" + huge + "\n%MW2\n";
    const Outcome run = Plc2Modbus({"--format", "json"}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(R"("address":"%IW0")"), std::string::npos);
    EXPECT_NE(run.out.find(R"("address":"%QW\u00001")"), std::string::npos);
    EXPECT_NE(run.out.find("\"address\":\"\xEF\xBF\xBD\xEF\xBF\xBD%\""), std::string::npos);
    EXPECT_NE(run.out.find(R"("address":"%MW2","function":"03: HOLDING REGISTER","number":16386)"),
              std::string::npos);
    // Five objects, one per input line.
    std::size_t objects = 0;
    for (std::size_t at = run.out.find("{\"address\""); at != std::string::npos;
         at = run.out.find("{\"address\"", at + 1)) {
        ++objects;
    }
    EXPECT_EQ(objects, 5u);
}

TEST(Plc2Modbus, ATypeIsOneTypeInEveryCommand) {
    // Any spelling of a type gives the same row; the check counts its registers.
    const std::string row = Plc2Modbus({"%MW100:f32"}).out;
    EXPECT_EQ(row, "%MW100\t03: HOLDING REGISTER\t16435\t16434\t416435\tf32\t2\n");
    for (const char* same : {"%MW100:REAL", "%MW100:real", "%mw100:Real"})
        EXPECT_EQ(Plc2Modbus({same}).out,
                  same == std::string("%mw100:Real") ? "%mw100" + row.substr(6) : row)
            << same;
    const Outcome check = Plc2Modbus({"check"}, "%MW100:REAL\n%MW102\n");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out,
              "2\t%MW102\t\toverlap\tline 1, %MW100:REAL, reaches the same holding "
              "register too\n");
    // The import writes what the check and the export read.
    const Outcome imported =
        Plc2Modbus({"import"}, "VAR Speed AT %MW100 : REAL; (* rpm *) END_VAR");
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "%MW100:f32\tSpeed\trpm\n");
    const Outcome map = Plc2Modbus({"export", "--to", "csv"}, imported.out + "%QX0.0:REAL\n");
    EXPECT_EQ(map.status, 1);
    EXPECT_EQ(map.out,
              "name,address,type,function,number,pdu,reference,registers,order,comment,unit,"
              "scale,offset,min,max,access\r\n"
              "Speed,%MW100,f32,03,16435,16434,416435,2,ABCD,rpm,,,,,,rw\r\n");
    EXPECT_NE(map.err.find("not exported: line 2, %QX0.0:REAL: %QX0.0 is a bit address"),
              std::string::npos)
        << map.err;
    EXPECT_EQ(Plc2Modbus({"export", "--to", "telegraf"}, imported.out).status, 2);  // no target
    // Names every format takes, one tag's each: a name again, in another case, gets _2 and
    // _3, a control character _, and a tag without a name its address.
    const Outcome names = Plc2Modbus({"export", "--to", "csv"},
                                     "%QW0\tSpeed\n%QW2\tspeed\n%QW4\tSpeed\n%QW6\ta\x01"
                                     "b\n%QW8\n%QW10\tSpeed_4\n%QW12\tSpeed\n");
    std::vector<std::string> first;
    std::istringstream rows(names.out);
    for (std::string row; std::getline(rows, row);) first.push_back(row.substr(0, row.find(',')));
    EXPECT_EQ(first, (std::vector<std::string>{"name", "Speed", "speed_2", "Speed_3", "a_b", "QW8",
                                               "Speed_4", "Speed_5"}));
    EXPECT_EQ(Plc2Modbus({"import", "--from", "plcopen"}, "<not xml").status, 2);
}

// What import cannot read as asked is said, with the kinds it tried, and exits 2.
TEST(Plc2Modbus, ImportSaysWhyAnInputIsNoneOfItsKinds) {
    const struct {
        std::vector<std::string_view> args;
        std::string input;
        int status;
        const char* said;  // part of standard error
    } cases[] = {
        {{"import", "--from", "st"},
         "<project/>",
         2,
         "read as Structured Text (--from st), the input has no VAR block ended by END_VAR; "
         "it starts as XML does (--from plcopen)"},
        {{"import"},
         "Permission is hereby granted, free of charge\n",
         2,
         "none of the three kinds: not PLCopen XML (it does not start with '<'), not "
         "Structured Text (no END_VAR ends a VAR block), and as a spreadsheet: no name column"},
        {{"import", "--format", "json"}, "VAR a AT %MW0 : INT; END_VAR", 2, "--check"},
        {{"import", "--delimiter", "|"}, "name|address\n", 2, "'|' is no delimiter"},
        {{"import", "--delimiter", "tab"},
         "VAR a AT %MW0 : INT; END_VAR",
         2,
         "--delimiter is for a spreadsheet"},
        {{"import"}, std::string("\xFF\xFEn\0a\0", 6), 2, "UTF-16"},
        {{"import"}, "VAR q AT %QX0.8 : BOOL; END_VAR", 1, "line 1, q: bit 8 is past 7"},
        {{"import"}, "name,address,c;d;e\nq,%QX0.1,a;b;c\n", 2, "read as semicolon-separated"},
        {{"import", "--delimiter", "comma"}, "name,address,c;d;e\nq,%QX0.1,a;b;c\n", 0, ""},
    };
    for (const auto& c : cases) {
        const Outcome got = Plc2Modbus(c.args, c.input);
        EXPECT_EQ(got.status, c.status) << c.input << got.err;
        EXPECT_NE(got.err.find(c.said), std::string::npos) << c.input << ": " << got.err;
    }
    const Outcome findings =
        Plc2Modbus({"import", "--check", "--format", "json"}, "VAR a AT %MW0 : INT; END_VAR");
    EXPECT_EQ(findings.status, 0) << findings.err;
}

TEST(Plc2Modbus, ATerminalSeesControlCharactersWrittenOut) {
    std::stringbuf shown;
    {
        EscapingBuffer escaping(&shown);
        std::ostream terminal(&escaping);
        // A C1 control split between two writes is still one; tabs and line ends stay.
        terminal << "a\xC2" << std::flush << "\x9b\x1b[2J\t\r\x7f\xC2\xA9\n";
    }
    EXPECT_EQ(shown.str(), "a\\u009b\\x1b[2J\t\\x0d\\x7f\xC2\xA9\n");
}

// Every command that reads one list names it as FILE or as -i/--input, as the conversion
// and the live commands do.
TEST(Plc2Modbus, EveryListIsNamedAsFileOrInput) {
    const std::string path = ::testing::TempDir() + "plc2modbus_input_list.txt";
    {
        std::ofstream list(path, std::ios::binary);
        list << "VAR Speed AT %MW100 : REAL; END_VAR\n";
    }
    const std::string tags = "%MW100:f32\tSpeed\n";
    const std::string tagPath = ::testing::TempDir() + "plc2modbus_input_tags.txt";
    {
        std::ofstream list(tagPath, std::ios::binary);
        list << tags;
    }
    const struct {
        std::vector<std::string_view> command;
        const std::string& file;
    } cases[] = {
        {{"import"}, path},
        {{"check"}, tagPath},
        {{"export", "--to", "csv"}, tagPath},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> positional = c.command, named = c.command;
        positional.push_back(c.file);
        named.insert(named.end(), {"-i", c.file});
        const Outcome byFile = Plc2Modbus(positional, "");
        EXPECT_EQ(byFile.status, 0) << c.command[0] << ": " << byFile.err;
        EXPECT_EQ(Plc2Modbus(named, "").out, byFile.out) << c.command[0];
        // "-" is standard input, named either way.
        std::vector<std::string_view> piped = c.command;
        piped.push_back("-");
        EXPECT_EQ(
            Plc2Modbus(piped, c.file == path ? "VAR Speed AT %MW100 : REAL; END_VAR\n" : tags).out,
            byFile.out)
            << c.command[0];
    }
    std::remove(path.c_str());
    std::remove(tagPath.c_str());
}

// Several lists are one plant: check finds what two of them share, import makes one list
// of two programs, export one configuration of two lists.
TEST(Plc2Modbus, SeveralListsAreOne) {
    const std::string dir = ::testing::TempDir();
    const auto write = [&](const std::string& name, std::string_view text) {
        std::ofstream(dir + name, std::ios::binary) << text;
        return dir + name;
    };
    const std::string a = write("plc2modbus_a.txt", "%QW0\tSpeed\n%QW2\tLevel\n");
    const std::string b = write("plc2modbus_b.txt", "# hall 2\n%QW2\tPressure\n");
    const Outcome checked = Plc2Modbus({"check", "-f", "csv", a, "-i", b});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "file,line,address,name,finding,detail\r\n" + b +
                               ",2,%QW2,Pressure,overlap,\"the same address as line 2 of " + a +
                               ", %QW2\"\r\n");
    // TSV writes a backslash (of a Windows path) as two.
    const auto tsv = [](std::string field) {
        for (std::size_t at = field.find('\\'); at != std::string::npos;
             at = field.find('\\', at + 2))
            field.insert(at, 1, '\\');
        return field;
    };
    EXPECT_EQ(Plc2Modbus({"check", a, "-"}, "%QW0\n").out,
              "(stdin)\t1\t%QW0\t\toverlap\tthe same address as line 1 of " + tsv(a) + ", %QW0\n");

    const std::string st1 = write("plc2modbus_1.st", "VAR\n  Speed AT %QW0 : INT;\nEND_VAR\n");
    const std::string st2 = write("plc2modbus_2.st", "VAR\n\n  Level AT %QW0 : INT;\nEND_VAR\n");
    EXPECT_EQ(Plc2Modbus({"import", st1, st2}).out, "%QW0:s16\tSpeed\n%QW0:s16\tLevel\n");
    // The lines are the programs' own.
    EXPECT_EQ(Plc2Modbus({"import", "--check", st1, st2}).out,
              tsv(st2) + "\t3\t%QW0:s16\tLevel\toverlap\tthe same address as line 2 of " +
                  tsv(st1) + ", %QW0:s16\n");

    const Outcome exported = Plc2Modbus({"export", "--to", "csv", a, b});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("Pressure"), std::string::npos);
    EXPECT_NE(exported.out.find("Speed"), std::string::npos);
    for (const std::string& file : {a, b, st1, st2}) std::remove(file.c_str());
}
