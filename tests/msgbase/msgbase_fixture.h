// The scratch board with message-file helpers shared by the message base
// tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "node/areas.h"
#include "msgbase/message_file.h"
#include "node/run.h"
#include "platform/fault.h"
#include "support/fixtures.h"
#include "support/scratch_board.h"

namespace msgtest {

// A scratch board with the message base state a command would hold.
class BoardDir : public fptest::ScratchBoard {
protected:
    void TearDown() override {
        fp::abandon_rewrite(base_);
        fptest::ScratchBoard::TearDown();
    }

    fp::Settings settings_;
    fp::Run run_{settings_};     // a fresh run for every test
    fp::MessageBase base_{fp::base_notes(run_)};  // what a command would hold open, its lines to the run
};

inline fptest::BoardMessage message(int number, const std::string& text, bool active = true) {
    fptest::BoardMessage m;
    m.number = number;
    m.text = text;
    m.active = active;
    m.from = "SENDER " + std::to_string(number);
    return m;
}

inline std::string record_text(std::size_t records, char fill) { return std::string(records * 128, fill); }

// The 128-byte record r (1-based) of a file's bytes.
inline std::string record_of(const std::string& bytes, long r) {
    return bytes.substr(static_cast<std::size_t>(r - 1) * 128, 128);
}

// Every byte of a header except the echoed mark.
inline std::string header_without_mark(std::string header) {
    header[63] = '?';
    return header;
}

}  // namespace msgtest
