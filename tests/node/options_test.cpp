/*
 * Exercises command-line handling. normalise_command_line upper-cases the tail, turns every / into
 * -, drops leading blanks and appends two blanks; set_options_from_command_line then sets Options
 * from whole words and returns the CommandWord. Each call resets options an earlier call set, so
 * one Options object is reused across cases. Tests also cover usage detection, per-command flags,
 * refusal messages, the -AKA: limit, 16-bit overflow, POSIX paths and the help and version
 * questions.
 */
#include "node/options.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace {

using fp::CommandWord;

TEST(CommandLine, NormalisedUpperCaseSlashToDashTwoBlanks) {
    fp::Options options;
    fp::normalise_command_line(options, "   toss /l -c:d:/fido/my.cfg");
    // The / inside the path also becomes -. The two appended blanks let the last option be matched
    // with the blank that ends it.
    EXPECT_EQ(options.command_line, "TOSS -L -C:D:-FIDO-MY.CFG  ");
    fp::normalise_command_line(options, "");
    // Empty input still ends up as the two trailing blanks.
    EXPECT_EQ(options.command_line, "  ");
}

// Usage is wanted when fewer than two characters remain once leading blanks go, or when a ?
// appears anywhere, even inside a file name.
TEST(CommandLine, UsageWhenShortOrQuestionMark) {
    fp::Options options;
    struct Case {
        std::string tail;
        bool usage;
    } cases[] = {
        {"", true},   {"x", true},      {"   x", true}, {"xy", false},
        {"TOSS ?", true}, {"?", true}, {"TOSS", false}, {"SCAN -C:A?B.CFG", true},
    };
    for (const auto& c : cases) {
        fp::normalise_command_line(options, c.tail);
        EXPECT_EQ(fp::wants_usage(options), c.usage) << "[" << c.tail << "]";
    }
}

TEST(CommandLine, SlashAndDashFormsAreTheSame) {
    fp::Options options;
    fp::set_options_from_command_line(options, "toss /l");
    fp::Options slash = options;
    fp::set_options_from_command_line(options, "TOSS -L");
    EXPECT_TRUE(slash.logging);
    EXPECT_EQ(slash.command_line, options.command_line);
    EXPECT_EQ(slash.logging, options.logging);
}

// -DEBUG turns on both debug_mode and logging. -D is a separate option, and neither is mistaken
// for the other.
TEST(CommandLine, DebugImpliesLoggingButNotDashD) {
    fp::Options options;
    EXPECT_EQ(fp::set_options_from_command_line(options, "TOSS -DEBUG"), CommandWord::toss);
    EXPECT_TRUE(options.debug_mode);
    EXPECT_TRUE(options.logging);
    EXPECT_FALSE(options.no_area_to_general);

    // debug_mode and logging from the previous call are cleared, since this line does not set
    // them.
    fp::set_options_from_command_line(options, "TOSS -D -S");
    EXPECT_TRUE(options.no_area_to_general);
    EXPECT_TRUE(options.cul_de_sac);  // the two trailing blanks end the last option
    EXPECT_FALSE(options.debug_mode);
    EXPECT_FALSE(options.logging);
}

// With both -KU and -TU on one line, kill_unknown is set and toss_unknown is not. -TU alone sets
// toss_unknown and clears kill_unknown.
TEST(CommandLine, TossFlags) {
    fp::Options options;
    fp::set_options_from_command_line(options, "TOSS -KU -TU -MD -FP");
    EXPECT_TRUE(options.kill_unknown);
    EXPECT_FALSE(options.toss_unknown);
    EXPECT_TRUE(options.move_dups);
    EXPECT_TRUE(options.force_public);

    fp::set_options_from_command_line(options, "TOSS -TU");
    EXPECT_TRUE(options.toss_unknown);
    EXPECT_FALSE(options.kill_unknown);

    // "-FP" needs its blank: "-FPX" is not it.
    fp::set_options_from_command_line(options, "TOSS -FPX");
    EXPECT_FALSE(options.force_public);
}

// -R, -M: and -O are read only after SCAN, and -KU only after TOSS. The same letters after another
// command change nothing.
TEST(CommandLine, ScanOptionsAreNotReadForToss) {
    fp::Options options;
    fp::set_options_from_command_line(options, "TOSS -R -M:5 -O");
    EXPECT_FALSE(options.rescan);
    EXPECT_FALSE(options.pack_after);
    EXPECT_FALSE(options.out_packets);

    fp::set_options_from_command_line(options, "MARK:5 AREA:X -KU");
    EXPECT_FALSE(options.kill_unknown);
}

// -OZ sets out_packets and zone_aware together. -M: with no digits still turns packing on, with a
// count of 0.
TEST(CommandLine, ScanOptions) {
    fp::Options options;
    EXPECT_EQ(fp::set_options_from_command_line(options, "SCAN -M:5"), CommandWord::scan);
    EXPECT_TRUE(options.pack_after);
    EXPECT_EQ(options.pack_count, 5);

    fp::set_options_from_command_line(options, "SCAN -OZ");
    EXPECT_TRUE(options.out_packets);
    EXPECT_TRUE(options.zone_aware);

    fp::set_options_from_command_line(options, "SCAN -O -R");
    EXPECT_TRUE(options.out_packets);
    EXPECT_FALSE(options.zone_aware);
    EXPECT_TRUE(options.rescan);

    fp::set_options_from_command_line(options, "SCAN -M:");
    EXPECT_TRUE(options.pack_after);
    EXPECT_EQ(options.pack_count, 0);
}

// aka_select is the -AKA: whole number capped at aka_count, and 0 when absent or negative. So 3
// with 2 akas gives 2, 12 with 10 gives 10, and 2.5 gives 2.
TEST(CommandLine, AkaSelectIsLimitedByTheConfiguredAkas) {
    fp::Options options;
    struct Case {
        std::string tail;
        int aka_count;
        int expected;
    } cases[] = {
        {"SCAN -AKA:3", 2, 2}, {"SCAN -AKA:3", 5, 3},  {"SCAN -AKA:-2", 5, 0},
        {"SCAN", 5, 0},        {"SCAN -AKA:12", 10, 10}, {"SCAN -AKA:2.5", 10, 2},
    };
    for (const auto& c : cases) {
        fp::set_options_from_command_line(options, c.tail, c.aka_count);
        EXPECT_EQ(options.aka_select, c.expected) << c.tail << " with " << c.aka_count;
    }
}

// 40000 does not fit in 16 bits, so parsing raises an overflow Failure tagged option_value instead
// of storing a value.
TEST(CommandLine, OptionValueOutside16BitsFails) {
    fp::Options options;
    try {
        fp::set_options_from_command_line(options, "SCAN -M:40000");
        ADD_FAILURE() << "no failure";
    } catch (const fp::Failure& f) {
        EXPECT_EQ(f.kind, fp::FailureKind::overflow);
        EXPECT_EQ(f.site, fp::Site::option_value);
    }
}

TEST(CommandLine, FileNames) {
    fp::Options options;
    // Names are upper-cased, and backslashes survive because normalisation changes only /.
    fp::set_options_from_command_line(options, "TOSS -C:D:\\FIDO\\MY.CFG -F:areas2.bbs");
    EXPECT_EQ(options.config_file_name, "D:\\FIDO\\MY.CFG");
    EXPECT_EQ(options.areas_file_name, "AREAS2.BBS");

    // Normalisation turns the slash path into D:-FIDO-MY.CFG. areas_file_name falls back to
    // AREAS.BBS when -F: is absent.
    fp::set_options_from_command_line(options, "toss -c:d:/fido/my.cfg");
    EXPECT_EQ(options.config_file_name, "D:-FIDO-MY.CFG");
    EXPECT_EQ(options.areas_file_name, "AREAS.BBS");

    fp::set_options_from_command_line(options, "TOSS");
    EXPECT_EQ(options.config_file_name, "FERNPOST.CFG");
}

// Command words and options are whole words of the line: a file name that
// holds "SCAN" or "-L" no longer selects SCAN or logging (it did: a path
// steered the command).
TEST(CommandLine, WordsAreWholeWords) {
    fp::Options options;
    // SCAN inside the -C: name does not select SCAN, and the whole name is kept.
    EXPECT_EQ(fp::set_options_from_command_line(options, "TOSS -C:SCAN.CFG"), CommandWord::toss);
    EXPECT_EQ(options.config_file_name, "SCAN.CFG");
    EXPECT_EQ(fp::set_options_from_command_line(options, "MARK:3 AREA:TOSSED"), CommandWord::mark);
    EXPECT_EQ(fp::set_options_from_command_line(options, "MARK:3 AREA:X"), CommandWord::mark);
    // MARK without its colon is not a command word, yet -L on the same line is still read.
    EXPECT_EQ(fp::set_options_from_command_line(options, "MARK 3 -L"), CommandWord::none);
    EXPECT_TRUE(options.logging);
    // The -LOG inside the -F: path is not the -L option.
    fp::set_options_from_command_line(options, "TOSS -F:C:-LOG-AREAS.BBS");
    EXPECT_FALSE(options.logging);
    EXPECT_EQ(fp::set_options_from_command_line(options, "check -l"), CommandWord::check);
}

// command_line_refusal returns an empty string for a sound line, or else the reason. Options are
// checked against the command they follow, and the message names that command as written, such as
// MARK:5.
TEST(CommandLine, RefusedLines) {
    struct Case {
        const char* tail;
        const char* refusal;  // empty: sound
    } cases[] = {
        {"TOSS -l -md -ku -s -d -fp -c:x.cfg -f:y.bbs", ""},
        {"SCAN -oz -r -m:5 -aka:2 -debug", ""},
        {"SCAN /O", ""},
        {"MARK:5 AREA:ECHO -l", ""},
        {"WRITE -l TO:x@1:2/3 SUBJ:-x ? SCAN", ""},
        {"CHECK -c:my.cfg", ""},
        {"TOS", "Unknown command TOS"},
        {"SCAN -x", "Option -X is not one of SCAN's options"},
        {"SCAN -0Z", "Option -0Z is not one of SCAN's options"},
        {"TOSS -o", "Option -O is not one of TOSS's options"},
        {"MARK:5 AREA:ECHO -r", "Option -R is not one of MARK:5's options"},
        {"CHECK -o", "Option -O is not one of CHECK's options"},
        {"WRITE -o TO:x@1:2/3 SUBJ:y", "Option -O is not one of WRITE's options"},
        {"SCAN TOSS", "More than one command: SCAN and TOSS"},
        {"TOSS AREA:X", "AREA: is an option of MARK alone"},
        {"-l", "No command given: SCAN, TOSS, MARK:msg#, WRITE or CHECK"},
        {"SCAN extra", "Unknown command EXTRA"},
    };
    for (const Case& c : cases) {
        fp::Options options;
        fp::normalise_command_line(options, c.tail);
        EXPECT_EQ(fp::command_line_refusal(options), c.refusal) << c.tail;
    }
}

// set_file_names_from_tail rereads the raw tail, so a POSIX path keeps its case, with / written as
// a backslash. A path that starts with a drive keeps the normalised DOS form.
TEST(CommandLine, PosixPathsKeepTheirSpelling) {
    fp::Options options;
    const std::string tail = "TOSS -c:/srv/fidonode/FERNPOST.CFG -f:areas/Main.bbs";
    fp::set_options_from_command_line(options, tail);
    fp::set_file_names_from_tail(options, tail);
    EXPECT_EQ(options.config_file_name, "\\srv\\fidonode\\FERNPOST.CFG");
    EXPECT_EQ(options.areas_file_name, "areas\\Main.bbs");
    const std::string dos = "TOSS -c:d:/fido/my.cfg";  // a drive: the DOS form stands
    fp::set_options_from_command_line(options, dos);
    fp::set_file_names_from_tail(options, dos);
    EXPECT_EQ(options.config_file_name, "D:-FIDO-MY.CFG");
}

// program_question accepts --help, -h, --version or -v standing alone, with surrounding blanks
// allowed. The same word after a command is no question.
TEST(CommandLine, HelpAndVersionWords) {
    EXPECT_EQ(fp::program_question("--help"), fp::ProgramQuestion::help);
    EXPECT_EQ(fp::program_question(" -h "), fp::ProgramQuestion::help);
    EXPECT_EQ(fp::program_question("--version"), fp::ProgramQuestion::version);
    EXPECT_EQ(fp::program_question("-v"), fp::ProgramQuestion::version);
    EXPECT_EQ(fp::program_question("SCAN -v"), fp::ProgramQuestion::none);
}

}  // namespace
