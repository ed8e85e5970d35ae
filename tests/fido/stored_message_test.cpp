/*
 * Tests for reading stored message files and scanning message directories, run in the scratch
 * directory that ScratchBoard's write and host reach. read_stored_message and parse_stored_message
 * turn the header fields and text into a record, message_number_of takes a number from a file
 * name, and scan_msg_dir counts a directory's message files and reports their numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "fido/stored_message.h"
#include "support/scratch_board.h"

namespace {

class StoredMessageTest : public fptest::ScratchBoard {};

TEST_F(StoredMessageTest, ReadsHeaderFieldsAndTheWholeText) {
    fptest::StoredMessage m;
    m.from = "john smith";
    m.to = std::string(36, 'q');  // no NUL: all 36 bytes are the name
    m.subject = "Re: hello";
    m.dest_node = 10;
    // A negative node number comes back as the same signed value.
    m.orig_node = -2;
    m.orig_net = 100;
    m.dest_net = 200;
    m.attribute = 0x0181;
    m.text = std::string("AREA:ECHO\rbefore\0after\r", 23);
    const std::string bytes = fptest::stored_message(m);
    write("5.MSG", bytes);

    const auto read = fp::read_stored_message("5.MSG", static_cast<std::uint32_t>(bytes.size()));
    // Names are read back in upper case, and a 36-byte name with no NUL keeps all 36 bytes.
    EXPECT_EQ(read.from, "JOHN SMITH");
    EXPECT_EQ(read.to, std::string(36, 'Q'));
    // Unlike the names, the subject keeps its whole 72-byte field, NULs included.
    EXPECT_EQ(read.subject.substr(0, 10), std::string("Re: hello\0", 10));
    EXPECT_EQ(read.subject.size(), 72u);
    EXPECT_EQ(read.date_time.size(), 20u);
    EXPECT_EQ(read.dest_node, 10);
    EXPECT_EQ(read.orig_node, -2);
    EXPECT_EQ(read.orig_net, 100);
    EXPECT_EQ(read.dest_net, 200);
    EXPECT_EQ(read.attribute, 0x0181);
    EXPECT_EQ(read.text, m.text);  // the NUL and what follows it stay
}

TEST_F(StoredMessageTest, NamesEndAtTheirFirstNulAndLoseTrailingControls) {
    std::string bytes(190, '\0');
    // Cut at the NUL this is "ab c \t\x01"; the space, tab and \x01 at its end go, and upper case
    // gives "AB C".
    const std::string from = std::string("ab c \t\x01\0zz", 10);
    bytes.replace(0, from.size(), from);
    const auto read = fp::parse_stored_message(bytes);
    EXPECT_EQ(read.from, "AB C");
    EXPECT_EQ(read.to, "");
    EXPECT_EQ(read.text, "");
}

TEST_F(StoredMessageTest, AShortFileCannotBeRead) {
    write("1.MSG", std::string(189, 'x'));
    // The file holds 189 bytes, and each of these sizes fails at the stored_read site.
    for (const std::uint32_t size : {0u, 189u, 190u}) {
        try {
            fp::read_stored_message("1.MSG", size);
            ADD_FAILURE() << size;
        } catch (const fp::Failure& failure) {
            EXPECT_EQ(failure.site, fp::Site::stored_read) << size;
        }
    }
    // A missing file fails at the same site.
    try {
        fp::read_stored_message("2.MSG", 200);
        ADD_FAILURE();
    } catch (const fp::Failure& failure) {
        EXPECT_EQ(failure.site, fp::Site::stored_read);
    }
}

TEST(MessageNumber, IsTheLeadingDigits) {
    EXPECT_EQ(fp::message_number_of("12.MSG"), 12);
    EXPECT_EQ(fp::message_number_of("007.MSG"), 7);
    EXPECT_EQ(fp::message_number_of("README.MSG"), 0);
    // A sign is not a digit, so "-5" has no leading digits and gives 0.
    EXPECT_EQ(fp::message_number_of("-5.MSG"), 0);
    EXPECT_EQ(fp::message_number_of("40000.MSG"), 40000);
    EXPECT_EQ(fp::message_number_of("12a.MSG"), 12);
    // A number too big for the type is clamped to max_message_number.
    EXPECT_EQ(fp::message_number_of("99999999999999999999.MSG"), fp::max_message_number);
    EXPECT_EQ(fp::stored_message_path("IN\\", 40000), "IN\\40000.MSG");
}

TEST_F(StoredMessageTest, ScanCountsAndWidensLowestAndHighest) {
    std::filesystem::create_directory(host("IN"));
    for (const char* name : {"IN/3.MSG", "IN/7.MSG", "IN/README.MSG", "IN/notes.txt", "IN/7.msg.bak"})
        write(name, "x");
    // The starting values are overwritten: count goes from -1 to 3 (3.MSG, 7.MSG, README.MSG), and
    // both 99s give way to the numbers found, 0 and 7, even though 7 is below 99.
    std::int32_t count = -1, lowest = 99, highest = 99;
    std::vector<std::int32_t> numbers;
    fp::scan_msg_dir("IN\\", count, lowest, highest, &numbers);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 7);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{0, 3, 7}));
}

TEST_F(StoredMessageTest, ScanOfAnEmptyOrMissingDirectoryKeepsLowestAndHighest) {
    std::filesystem::create_directory(host("EMPTY"));
    for (const char* dir : {"EMPTY\\", "MISSING\\"}) {
        // With no message files, count is set to 0 and lowest and highest keep their starting
        // values.
        std::int32_t count = 5, lowest = 12, highest = 20;
        fp::scan_msg_dir(dir, count, lowest, highest);
        EXPECT_EQ(count, 0) << dir;
        EXPECT_EQ(lowest, 12) << dir;
        EXPECT_EQ(highest, 20) << dir;
    }
}

TEST_F(StoredMessageTest, NumbersBeyondSixteenBitsStayReachable) {
    std::filesystem::create_directory(host("IN"));
    for (const char* name : {"IN/2.MSG", "IN/40000.MSG", "IN/70000.MSG"}) write(name, "x");
    std::int32_t count = 0, lowest = 0, highest = 0;
    std::vector<std::int32_t> numbers;
    fp::scan_msg_dir("IN\\", count, lowest, highest, &numbers);
    EXPECT_EQ(lowest, 2);
    EXPECT_EQ(highest, 70000);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{2, 40000, 70000}));
}

}  // namespace
