// The settle: queued removals wait for the filed bytes to be on the disk,
// and a sync that fails keeps them for good.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "node/config.h"
#include "node/run.h"
#include "platform/fault.h"
#include "support/scratch_dir.h"
#include "toss/import.h"
#include "toss/settle.h"
#include "toss/toss_run.h"

namespace {

// Gives each test a mail directory holding three stored messages, 1.MSG to 3.MSG, and one echo
// area ECHO, so that a test can see which stored files a settle removes.
class Settle : public fptest::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        std::filesystem::create_directory(at("IN"));
        std::filesystem::create_directory(at("MSGS"));
        settings_.config.mail_dir = "IN\\";
        fp::Area area;
        area.area_path = "MSGS\\ECHOM.DEF";
        area.area_tag = "ECHO";
        run_.areas.list.push_back(area);
        write("MSGS/ECHOM.DEF", std::string(256, ' '));
        for (int n = 1; n <= 3; ++n) write("IN/" + std::to_string(n) + ".MSG", "stored");
    }
    void TearDown() override {
        ScratchDir::TearDown();
    }
    bool stored(int n) const { return std::filesystem::exists(at("IN/" + std::to_string(n) + ".MSG")); }

    // Members are built in declaration order, so settings_ exists before run_ is built from it,
    // and run_ before toss_; reordering these three would pass an object that is not yet
    // constructed.
    fp::Settings settings_;
    fp::Run run_{settings_};
    fp::TossRun toss_{run_};
};

TEST_F(Settle, RemovalsAndActionsWaitForTheSettleAndKeepTheirOrder) {
    std::vector<std::string> done;
    // Marking area 0's message file as changed gives the settle a file to make durable before the
    // queued removals and the action run.
    fp::note_area_change(toss_, 0, fp::message_file_changed);
    fp::unlink_once_durable(toss_, "IN\\1.MSG");
    // The action records whether 1.MSG still exists when it runs, so the single expected entry
    // "action" shows that the unlink queued before it was done first.
    fp::once_durable(toss_, [&] { done.push_back(stored(1) ? "action before the unlink" : "action"); });
    fp::unlink_once_durable(toss_, "IN\\2.MSG");
    EXPECT_TRUE(stored(1) && stored(2));
    EXPECT_TRUE(done.empty());

    fp::settle_filed_messages(run_, toss_);
    EXPECT_FALSE(stored(1) || stored(2));
    EXPECT_TRUE(stored(3));
    EXPECT_EQ(done, std::vector<std::string>{"action"});
    // Nothing is carried out twice.
    fp::settle_filed_messages(run_, toss_);
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(Settle, AFullQueueSettlesByItself) {
    // Queues settle_batch minus one removals of 9.MSG, a file that does not exist, so the next
    // call fills the batch; with a settle_batch of 4, for example, three are queued here and the
    // fourth, 1.MSG, makes unlink_once_durable settle by itself.
    for (std::size_t i = 0; i + 1 < fp::settle_batch; ++i) fp::unlink_once_durable(toss_, "IN\\9.MSG");
    fp::unlink_once_durable(toss_, "IN\\1.MSG");
    EXPECT_FALSE(stored(1));
    EXPECT_TRUE(toss_.settlement.stored_to_unlink.empty());
}

// Queues a removal and an action behind a changed message file, then makes that file's sync fail.
TEST_F(Settle, AFailedSyncKeepsEveryQueuedRemovalForTheRestOfTheRun) {
    int actions = 0;
    fp::note_area_change(toss_, 0, fp::message_file_changed);
    fp::unlink_once_durable(toss_, "IN\\1.MSG");
    fp::once_durable(toss_, [&] { ++actions; });
    // open, sync: the sync of the message file fails once.
    fp::platform::reset_file_operation_count();
    fp::platform::set_fault(2, 5);
    EXPECT_THROW(fp::settle_filed_messages(run_, toss_), fp::Failure);
    fp::platform::clear_fault();
    // Once a sync has failed, neither the quiet settle nor a later ordinary one carries out the
    // queue, so 1.MSG stays and the action never runs.
    fp::settle_quietly(run_, toss_);
    fp::settle_filed_messages(run_, toss_);
    EXPECT_TRUE(stored(1));
    EXPECT_EQ(actions, 0);
}

// With no area change noted, the fault at the second counted file operation falls on the removal
// of 2.MSG: 1.MSG is already gone and 3.MSG is not reached.
TEST_F(Settle, AnUnlinkThatFailsEndsTheSettleAndTheNextOneGoesOn) {
    fp::unlink_once_durable(toss_, "IN\\1.MSG");
    fp::unlink_once_durable(toss_, "IN\\2.MSG");
    fp::unlink_once_durable(toss_, "IN\\3.MSG");
    fp::platform::reset_file_operation_count();
    fp::platform::set_fault(2, 5);
    EXPECT_THROW(fp::settle_filed_messages(run_, toss_), fp::Failure);
    fp::platform::clear_fault();
    EXPECT_FALSE(stored(1));
    EXPECT_TRUE(stored(2) && stored(3));
    // The quiet settle goes on with what was left after the failed entry, removing 3.MSG without
    // retrying 2.MSG.
    fp::settle_quietly(run_, toss_);
    // The one that failed stays (the next run takes it for a duplicate).
    EXPECT_TRUE(stored(2));
    EXPECT_FALSE(stored(3));
}

// The same message is imported twice from a source with no stored file: the first copy is filed,
// the second is caught as a duplicate, and the three stored files stay untouched.
TEST_F(Settle, AMessageWithoutAStoredFileIsFiledAndNothingIsDeleted) {
    write("MSGS/ECHOM.DEF", fptest::message_file({}, 40, 3, 500));
    fp::StoredMessage message;
    message.from = "JANE ROE";
    message.to = "ALL";
    message.date_time = "05 Apr 89  21:30:05";
    message.orig_net = 200;
    message.orig_node = 5;
    const std::string text = "AREA:ECHO\r\x01" "EID:1a2b 12ab34cd\rFrom a packet\r";
    int after_settle = 0;
    // A source with no file: it only notes what became of its message.
    class Noted final : public fp::IncomingSource {
        void on_dispose(fp::TossRun&) override {}
        // Returning false here lets the duplicate copy end as disposed rather than kept.
        bool on_keep_duplicate(fp::TossRun&, std::int32_t) override { return false; }
        void on_filed(fp::TossRun&) override {}
    };
    std::vector<fp::Outcome> outcomes;
    for (int copy = 0; copy < 2; ++copy) {
        // Each pass imports a fresh copy with the same text, so the second copy carries the same
        // key as the first.
        fp::StoredMessage incoming = message;
        incoming.text = text;
        Noted source;
        fp::import_incoming(toss_, source, std::move(incoming));
        // outcome() reads back what import_incoming decided for this source: filed for the first
        // copy, disposed for the duplicate.
        outcomes.push_back(source.outcome());
    }
    EXPECT_EQ(outcomes, (std::vector<fp::Outcome>{fp::Outcome::filed, fp::Outcome::disposed}));
    // The packet goes once what it brought is on the disk.
    fp::once_durable(toss_, [&] { ++after_settle; });
    EXPECT_EQ(after_settle, 0);
    fp::settle_filed_messages(run_, toss_);
    EXPECT_EQ(after_settle, 1);

    const auto parsed = fptest::parse_message_file(read("MSGS/ECHOM.DEF"));
    ASSERT_EQ(parsed.messages.size(), 1u);
    EXPECT_NE(parsed.messages[0].text.find("From a packet"), std::string::npos);
    // The duplicate is counted in the run's totals even though its source had no file to dispose
    // of.
    EXPECT_EQ(toss_.total_duplicates, 1);
    EXPECT_TRUE(stored(1) && stored(2) && stored(3));
    // The key reached the area's history.
    EXPECT_EQ(read("MSGS/ECHO.EID").substr(12, 6), std::string("\x2b\x1a\xab\x12\xcd\x34", 6));
}

}  // namespace
