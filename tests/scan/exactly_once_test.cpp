// Exactly-once export: the journal that publishes an area's copies with its
// marks, the hold directory made when missing, and a "send out" that counts
// only messages whose copies were all written.  (Kills and power cuts at
// every operation are the reliability loops' part.)
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>

#include "scan/area_journal.h"
#include "scan/scan_node.h"
#include "support/loop_points.h"

namespace {

using namespace scantest;

// The hash a journal keeps of each copied message's header: the header
// with its record count blanked and its mark taken as a blank.  Journals
// left by earlier runs hold these values, so they may never change.
TEST(AreaJournal, HeaderHashesStayWhatEarlierRunsWrote) {
    std::string header;
    for (int i = 0; i < 128; ++i) header += static_cast<char>('!' + (i * 7) % 90);
    EXPECT_EQ(fp::copy_header_hash(header), 830266843u);
    EXPECT_EQ(fp::copy_header_hash(header.substr(0, 100)), 4031798929u);  // too short to hold the count
    // Neither the count nor the mark changes it.
    std::string marked = header;
    marked.replace(116, 4, "  12");
    marked[63] = '*';
    EXPECT_EQ(fp::copy_header_hash(marked), 830266843u);
    // The marks' and the message files' hashes: one position blanked, or none.
    EXPECT_EQ(fp::bytes_hash(header), 2471489901u);
    EXPECT_EQ(fp::bytes_hash(header, 63), 2620124103u);
    EXPECT_EQ(fp::bytes_hash(header.substr(0, 10), 63), 2349172396u);  // the position past the end
    EXPECT_EQ(fp::bytes_hash(""), 2166136261u);
}

TEST(AreaJournal, ReadsBackWhatItWroteAndRefusesAnythingElse) {
    fp::AreaJournal journal;
    journal.message_file = "MSGS\\MY AREA.DEF";
    journal.message_file_mark = {12800, 4000000000u};
    journal.work_file = true;
    journal.work_file_mark = {12928, 17};
    journal.marked_records = {{2, 7}, {5, 4294967295u}, {32767, 0}};
    journal.packets = {{"OUT\\00640002.OUT", 1234, 4000}, {"OUT\\KEPT\\00C80001.000", 58, 300}};
    journal.mail_directory = "IN\\";
    journal.stored_copies = {"IN\\00000001.$MS", "IN\\00000002.$MS"};
    journal.kept_moved = {"OUT\\KEPT\\00640003.000"};
    journal.sent_netmail = {{"IN\\12.MSG", true, 4000000000u}, {"MAIL DIR\\7.MSG", false, 0}};
    // A journal without the messages of the copies (an earlier version's)
    // reads as before.
    const std::string without_copies = fp::area_journal_text(journal);
    journal.packets[0].net = 100;
    journal.packets[0].node = 2;
    journal.copies = {{3, 2, 77u, {0}}, {9, 5, 4000000001u, {0, 1}}};
    const std::string text = fp::area_journal_text(journal);
    // The lines as every earlier run wrote them: a journal outlives the
    // program that wrote it.
    EXPECT_NE(text.find("\nMARK 2 7\nMARK 5 4294967295\nMARK 32767 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCOPY 3 2 77 0\nCOPY 9 5 4000000001 0 1\nEND "), std::string::npos) << text;
    const std::optional<fp::AreaJournal> read = fp::parse_area_journal(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->message_file, journal.message_file);
    EXPECT_EQ(read->message_file_mark, journal.message_file_mark);
    EXPECT_TRUE(read->work_file);
    EXPECT_EQ(read->work_file_mark, journal.work_file_mark);
    EXPECT_EQ(read->marked_records, journal.marked_records);
    ASSERT_EQ(read->packets.size(), 2u);
    EXPECT_EQ(read->packets[1].name, "OUT\\KEPT\\00C80001.000");
    EXPECT_EQ(read->packets[0].at, 1234u);
    EXPECT_EQ(read->packets[0].size, 4000u);
    EXPECT_EQ(read->stored_copies, journal.stored_copies);
    EXPECT_EQ(read->kept_moved, journal.kept_moved);
    EXPECT_EQ(read->sent_netmail, journal.sent_netmail);
    EXPECT_EQ(read->copies, journal.copies);
    EXPECT_EQ(read->packets[0].net, 100);
    EXPECT_EQ(read->packets[0].node, 2);
    EXPECT_EQ(read->packets[1].net, 0);
    EXPECT_FALSE(read->lost_packets);
    const std::optional<fp::AreaJournal> earlier = fp::parse_area_journal(without_copies);
    ASSERT_TRUE(earlier);
    EXPECT_TRUE(earlier->copies.empty());
    // The record that the packets are settled counts only when whole.
    EXPECT_EQ(fp::parse_area_journal(text + "PUBLISHED 1\n")->lost_packets, std::vector<std::size_t>{1});
    EXPECT_EQ(fp::parse_area_journal(text + "PUBLISHED\n")->lost_packets, std::vector<std::size_t>{});
    EXPECT_FALSE(fp::parse_area_journal(text + "PUBLISHED 1")->lost_packets);
    EXPECT_FALSE(fp::parse_area_journal(text + "PUBLI")->lost_packets);
    EXPECT_FALSE(fp::parse_area_journal(text + "PUBLISHED 7\n")->lost_packets);

    // Only a whole journal of ours finishes anything.
    std::string junk = text;
    junk.insert(junk.find("END "), "JUNK\n");
    // Any byte changed (a digit for a digit too) is told by the end line's
    // hash; a journal of the earlier version ends with "END" alone.
    std::string digit_changed = text;
    digit_changed[digit_changed.find("1234")] = '7';
    std::string trailing = text;
    trailing.insert(trailing.find("\nSTATE"), " extra");
    for (const std::string& bad : {text.substr(0, text.size() - 4), std::string("FERNPOST EXPORT JOURNAL 2\nEND\n"),
                                   junk, std::string(), digit_changed, trailing,
                                   text.substr(0, text.find("END ")) + "END x\n"})
        EXPECT_FALSE(fp::parse_area_journal(bad)) << bad;
    EXPECT_TRUE(fp::parse_area_journal(text.substr(0, text.find("END ")) + "END\n"));
    std::string packet_past_its_end = text;
    packet_past_its_end.replace(packet_past_its_end.find("1234 4000"), 9, "4000 4000");
    EXPECT_FALSE(fp::parse_area_journal(packet_past_its_end));
    std::string bad_sent = text;
    bad_sent.replace(bad_sent.find("SENT 1"), 6, "SENT 2");
    EXPECT_FALSE(fp::parse_area_journal(bad_sent));
}

// A packet a power cut left empty (its name on the disk, its first bytes
// not) never held a message: it is made anew, not skipped as damaged,
// which would keep every later copy for that node out of it.
TEST(ExactlyOnce, EmptyPacketAPowerCutLeftIsMadeAnew) {
    ScanNode node;
    node.areas({"GENM.DEF GENERAL 100/2"});
    node.board("GENM.DEF", {message(1, "Hello world\r")}, 20);
    node.write("OUT/00640002.OUT", "");
    const fptest::RunResult r = node.scan({"-O"});
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    std::vector<Packed> packed;
    ASSERT_TRUE(parse_packet(node.read("OUT/00640002.OUT"), packed)) << r.out;
    EXPECT_EQ(packed.size(), 1u);
}

TEST(ExactlyOnce, MissingHoldDirectoryIsMadeAndEveryCopyCounted) {
    ScanNode node;
    node.areas({"GENM.DEF GENERAL 100/2 3"});
    node.board("GENM.DEF", {message(1, "Hello world\r")}, 20);
    std::filesystem::remove_all(node.path("OUT"));

    const fptest::RunResult r = node.scan({"-O"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", send out............... 2"), std::string::npos) << r.out;
    // Said on a line of its own, never run into the message's progress line.
    EXPECT_NE(r.out.find("Msg #  1    --> 100/2 \r\nMade the directory OUT\r\n"), std::string::npos) << r.out;
    for (const std::string name : {"OUT/00640002.OUT", "OUT/00640003.OUT"}) {
        std::vector<Packed> packed;
        ASSERT_TRUE(parse_packet(node.read(name), packed)) << name;
        EXPECT_EQ(packed.size(), 1u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(node.path("FERNPOST.EXJ")));
}

TEST(ExactlyOnce, SendOutCountsNothingWhenCopiesCannotBeWritten) {
    ScanNode node;
    node.areas({"GENM.DEF GENERAL 100/2 3"});
    node.board("GENM.DEF", {message(1, "Hello world\r")}, 20);
    // The packets' names taken by directories: no copy can be written.  (A
    // file in the hold directory's place stops SCAN -O before it begins.)
    std::filesystem::create_directories(node.path("OUT/00640002.OUT"));
    std::filesystem::create_directories(node.path("OUT/00640003.OUT"));

    const fptest::RunResult r = node.scan({"-O"});
    EXPECT_NE(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", send out............... 0"), std::string::npos) << r.out;
    // Unmarked: the next run sends it.
    const fptest::ParsedFile board = fptest::parse_message_file(node.read("GENM.DEF"));
    ASSERT_EQ(board.messages.size(), 1u);
    EXPECT_NE(board.messages[0].header[63], '.');
}

// A TOSS that stopped before it finished names in its filing journal the
// message files it filed into; its rerun finds those filings by record.
// SCAN leaves those files alone (a rewrite would move the records) and
// exports the rest; once TOSS has finished, the area goes out as usual.
TEST(ExactlyOnce, AreaAStoppedTossFiledIntoWaitsForTheToss) {
    ScanNode node;
    node.areas({"GENM.DEF GENERAL 100/2", "TECHM.DEF TECH 100/3"});
    node.board("GENM.DEF", {message(1, "Hello world\r")}, 20);
    node.board("TECHM.DEF", {message(1, "Tech talk\r")}, 20);
    node.write("FERNPOST.TOJ", "AREA 3 genm.def\r\n");

    fptest::RunResult r = node.scan({"-O"});
    EXPECT_NE(r.out.find("AREA:GENERAL waits: a stopped TOSS filed into GENM.DEF (FERNPOST.TOJ), run TOSS first"),
              std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(node.path("OUT/00640002.OUT"))) << r.out;
    std::vector<Packed> packed;
    ASSERT_TRUE(parse_packet(node.read("OUT/00640003.OUT"), packed)) << r.out;
    EXPECT_EQ(packed.size(), 1u);
    EXPECT_NE(fptest::parse_message_file(node.read("GENM.DEF")).messages[0].header[63], '.');

    std::filesystem::remove(node.path("FERNPOST.TOJ"));  // what a finished TOSS leaves
    r = node.scan({"-O"});
    std::vector<Packed> general;
    ASSERT_TRUE(parse_packet(node.read("OUT/00640002.OUT"), general)) << r.out;
    EXPECT_EQ(general.size(), 1u);
}

// Every stored copy, by the message text it carries and its destination node.
std::map<std::pair<std::string, int>, int> stored_copies(const ScanNode& node) {
    std::map<std::pair<std::string, int>, int> copies;
    for (const std::string& name : fptest::list_dir(node.path("IN"))) {
        if (!name.ends_with(".MSG")) continue;
        const std::string bytes = node.read("IN/" + name);
        if (bytes.size() < 190) continue;
        const int dest_node = static_cast<unsigned char>(bytes[166]) | static_cast<unsigned char>(bytes[167]) << 8;
        const std::string text = bytes.find("Hello one") != std::string::npos ? "one"
                                 : bytes.find("Hello two") != std::string::npos ? "two"
                                                                                : "?";
        ++copies[{text, dest_node}];
    }
    return copies;
}

// A failure anywhere in the publishing of stored copies (the sync of their
// numbered names among them, which a second try repeats), then a power cut
// at the run's last operation, then a clean run: each message has exactly
// one copy for each destination.
TEST(ExactlyOnce, StoredCopiesOutliveAFailureAndThenAPowerCut) {
    const auto fresh = [](ScanNode& node) {
        node.areas({"GENM.DEF GENERAL 100/2 3"});
        node.board("GENM.DEF", {message(1, "Hello one\r"), message(2, "Hello two\r")}, 20);
    };
    long operations = 0;
    {
        ScanNode node;
        fresh(node);
        node.scan({}, {{"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
        operations = std::stol(node.read("count"));
    }
    ASSERT_GT(operations, 20);
    const std::map<std::pair<std::string, int>, int> once{{{"one", 2}, 1}, {{"one", 3}, 1}, {{"two", 2}, 1}, {{"two", 3}, 1}};
    for (long k : fptest::loop_points(operations)) {
        const std::string what = "failure at operation " + std::to_string(k);
        long last = 0;
        {
            ScanNode node;
            fresh(node);
            node.scan({}, {{"FERNPOST_TEST_FAULT_AT", std::to_string(k)}, {"FERNPOST_TEST_COUNT_FILE", node.path("count")}});
            last = std::stol(node.read("count"));
        }
        ScanNode node;
        fresh(node);
        node.scan({}, {{"FERNPOST_TEST_FAULT_AT", std::to_string(k)}, {"FERNPOST_TEST_POWER_CUT_AT", std::to_string(last)}});
        const fptest::RunResult again = node.scan();
        EXPECT_NE(again.out.find("*** SCAN done ***"), std::string::npos) << what << "\n" << again.out;
        EXPECT_EQ(stored_copies(node), once) << what << "\n" << again.out;
    }
}

}  // namespace
