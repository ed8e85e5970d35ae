#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "drive_fixture.h"
#include "platform/files.h"

namespace fptest {
namespace {

using fp::platform::host_path;

class DosPath : public DriveT {};

TEST_F(DosPath, MapsDrivesSeparatorsAndRoots) {
    ::setenv("FERNPOST_DRIVE_U", (root() + "//").c_str(), 1);
    ::setenv("FERNPOST_DRIVE_E", "", 1);
    ::unsetenv("FERNPOST_DRIVE_Q");
    std::string absolute = root();
    for (char& c : absolute) c = c == '/' ? '\\' : c;

    struct Case {
        std::string dos;
        std::optional<std::string> host;
    } cases[] = {
        {"T:\\MAIL\\NEW.MSG", root() + "/MAIL/NEW.MSG"},
        {"t:\\MAIL", root() + "/MAIL"},
        {"T:", root()},
        {"T:\\", root()},
        {"T:NAME.TXT", root() + "/NAME.TXT"},
        {"T:/MAIL/X", root() + "/MAIL/X"},
        {"T:\\MAIL\\", root() + "/MAIL/"},
        {"U:\\A", root() + "/A"},
        {"Q:\\X", std::nullopt},
        {"E:\\X", std::nullopt},
        {absolute + "\\A\\B", root() + "/A/B"},
        {"1:\\X", "1:/X"},  // not a drive letter: a relative name
    };
    for (const auto& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
    ::unsetenv("FERNPOST_DRIVE_U");
    ::unsetenv("FERNPOST_DRIVE_E");
}

TEST_F(DosPath, RelativePathsStartAtTheWorkingDirectory) {
    make_dirs(at("sub"));
    write_file(at("sub/file.txt"), "x");
    std::string saved = std::filesystem::current_path();
    ASSERT_EQ(::chdir(root().c_str()), 0);
    auto mapped = host_path("SUB\\FILE.TXT");
    auto missing = host_path("SUB\\OTHER\\NEW.TXT");
    bool exists = fp::platform::file_exists("sub\\FILE.txt");
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    EXPECT_EQ(mapped, "sub/file.txt");
    EXPECT_EQ(missing, "sub/OTHER/NEW.TXT");
    EXPECT_TRUE(exists);
}

TEST_F(DosPath, ComponentsMatchIgnoringCaseExactSpellingFirst) {
    make_dirs(at("Mail"));
    make_dirs(at("M"));
    write_file(at("Mail/12.msg"), "a");
    write_file(at("M/README"), "1");
    write_file(at("M/Readme"), "2");
    write_file(at("M/readme"), "3");
    struct Case {
        std::string dos;
        std::string host;
    } cases[] = {
        {"T:\\MAIL\\12.MSG", "Mail/12.msg"},
        {"T:\\mail\\12.Msg", "Mail/12.msg"},
        {"T:\\MAIL\\13.MSG", "Mail/13.MSG"},        // new name keeps its spelling
        {"T:\\MAIL\\NEW\\13.MSG", "Mail/NEW/13.MSG"},
        {"T:\\m\\readme", "M/readme"},              // exact one wins
        {"T:\\M\\Readme", "M/Readme"},
        {"T:\\M\\ReadMe", "M/README"},              // else first in byte order
    };
    for (const auto& c : cases) EXPECT_EQ(host_path(c.dos), root() + "/" + c.host) << c.dos;
}

TEST_F(DosPath, CreatedFilesTakeTheProgramsSpellingUnlessAMatchExists) {
    make_dirs(at("mail"));
    write_file(at("mail/12.msg"), "old contents");
    fp::platform::File::create("T:\\MAIL\\NEW.MSG").write("n");
    auto replaced = fp::platform::File::create("T:\\MAIL\\12.MSG");
    replaced.write("new");
    replaced.close();
    EXPECT_EQ(list_dir(at("mail")), (std::vector<std::string>{"12.msg", "NEW.MSG"}));
    EXPECT_EQ(read_file(at("mail/12.msg")), "new");
}

// The name cache must follow changes made by this program and by others.
TEST_F(DosPath, NameLookupFollowsEveryChangeOfTheDirectory) {
    make_dirs(at("mail"));
    for (int i = 1; i <= 20; ++i) write_file(at("mail/" + std::to_string(i) + ".msg"), "x");
    write_file(at("mail/README"), "1");
    write_file(at("mail/Readme"), "2");
    EXPECT_EQ(host_path("T:\\MAIL\\5.MSG"), at("mail/5.msg"));

    // Changes by another process, right after our look.
    write_file(at("mail/21.msg"), "x");
    EXPECT_EQ(host_path("T:\\MAIL\\21.MSG"), at("mail/21.msg"));
    std::filesystem::remove(at("mail/README"));
    EXPECT_EQ(host_path("T:\\MAIL\\ReadMe"), at("mail/Readme"));
    write_file(at("mail/longername.text"), "x");  // too many letters to try spellings
    EXPECT_EQ(host_path("T:\\MAIL\\LONGERNAME.TEXT"), at("mail/longername.text"));
    std::filesystem::rename(at("mail/7.msg"), at("mail/7.MsG"));
    EXPECT_EQ(host_path("T:\\MAIL\\7.MSG"), at("mail/7.MsG"));

    // Changes of our own.
    fp::platform::delete_file("T:\\MAIL\\5.MSG");
    EXPECT_EQ(host_path("T:\\MAIL\\5.MSG"), at("mail/5.MSG"));
    EXPECT_FALSE(fp::platform::file_exists("T:\\MAIL\\5.MSG"));
    fp::platform::rename_file("T:\\MAIL\\6.MSG", "T:\\MAIL\\60.MSG");
    EXPECT_EQ(host_path("T:\\MAIL\\60.msg"), at("mail/60.MSG"));
    EXPECT_EQ(host_path("T:\\MAIL\\6.MSG"), at("mail/6.MSG"));
    fp::platform::File::create("T:\\MAIL\\61.Msg").close();
    EXPECT_EQ(host_path("T:\\MAIL\\61.MSG"), at("mail/61.Msg"));

    // And another process again, after ours.
    std::filesystem::remove(at("mail/61.Msg"));
    write_file(at("mail/61.msg"), "y");
    EXPECT_EQ(host_path("T:\\MAIL\\61.MSG"), at("mail/61.msg"));
}

// Names the program makes itself (upper case) are found in any spelling,
// and a directory spelled otherwise is followed when it changes.
TEST_F(DosPath, UpperCaseNamesAndOtherwiseSpelledDirectories) {
    make_dirs(at("Mail"));
    for (int i = 1; i <= 30; ++i) fp::platform::File::create("T:\\MAIL\\" + std::to_string(i) + ".MSG").close();
    EXPECT_EQ(host_path("T:\\mail\\7.msg"), at("Mail/7.MSG"));
    EXPECT_EQ(host_path("T:\\MAIL\\31.MSG"), at("Mail/31.MSG"));
    write_file(at("Mail/31.msg"), "x");  // by another process
    EXPECT_EQ(host_path("T:\\MAIL\\31.MSG"), at("Mail/31.msg"));
    write_file(at("Mail/31.Msg"), "x");
    EXPECT_EQ(host_path("T:\\MAIL\\31.MSG"), at("Mail/31.Msg"));

    std::filesystem::rename(at("Mail"), at("mail"));
    EXPECT_EQ(host_path("T:\\MAIL\\7.MSG"), at("mail/7.MSG"));
    make_dirs(at("MAIL"));  // the exact spelling wins once it is there
    EXPECT_EQ(host_path("T:\\MAIL\\7.MSG"), at("MAIL/7.MSG"));
    std::filesystem::remove(at("MAIL"));
    std::filesystem::remove_all(at("mail"));
    EXPECT_EQ(host_path("T:\\MAIL\\7.MSG"), at("MAIL/7.MSG"));
}

// A directory removed and made again may get the same inode number within
// the same tick of the clock; what was known of the old one must not leak.
TEST_F(DosPath, ARecreatedDirectoryIsNotMistakenForTheOldOne) {
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove_all(at("d"));
        make_dirs(at("d"));
        std::string name = round % 2 == 0 ? "abc.msg" : "ABc.msg";
        write_file(at("d/" + name), "x");
        ASSERT_EQ(host_path("T:\\D\\ABC.MSG"), at("d/" + name)) << round;
    }
}

}  // namespace
}  // namespace fptest
