// Configuration lines for running beside a mailer: waits for busy flags and
// the run lock, packet passwords per node, MSGID lines.
#include <gtest/gtest.h>

#include "base/failure.h"
#include "node/config.h"
#include "node_support.h"

namespace {

using frametest::FrameScene;

// Writes the lines CRLF-joined as FERNPOST.CFG in the scene and reads them into
// scene.settings.config. A second call on the same scene reads again into that config.
void read_config(FrameScene& scene, const std::vector<std::string>& lines) {
    scene.write("FERNPOST.CFG", fptest::crlf(lines));
    fp::read_configuration(scene.run, scene.settings.config, "FERNPOST.CFG");
}

TEST(MailerConfiguration, DefaultsWithoutTheLines) {
    FrameScene scene;
    read_config(scene, {"NODE 1:100/10"});
    // The busy and lock waits default to 60 seconds, and a busy flag turns stale after 12 hours
    // (43200 seconds). No passwords are kept and no MSGID lines are written.
    EXPECT_EQ(scene.settings.config.busy_wait_seconds, 60);
    EXPECT_EQ(scene.settings.config.busy_stale_seconds, 12 * 60 * 60);
    EXPECT_EQ(scene.settings.config.lock_wait_seconds, 60);
    EXPECT_TRUE(scene.settings.config.passwords.empty());
    EXPECT_FALSE(scene.settings.config.write_msgid);
}

TEST(MailerConfiguration, ValuesAsWritten) {
    FrameScene scene;
    read_config(scene, {
                           "busywait 0",
                           "BUSYSTALE 3600",
                           "LOCKWAIT   120   ; two minutes",
                           "PASSWORD 1:100/20 SeCreT",
                           "Password 2:280/5\t12345678",
                           "PASSWORD 1:100/30 x",
                           "PASSWORD 1:100/20 Changed",  // a later line for the node wins
                           "MsgId yes",
                       });
    EXPECT_EQ(scene.settings.config.busy_wait_seconds, 0);
    EXPECT_EQ(scene.settings.config.busy_stale_seconds, 3600);
    EXPECT_EQ(scene.settings.config.lock_wait_seconds, 120);
    ASSERT_EQ(scene.settings.config.passwords.size(), 3u);
    struct Expected {
        fp::Address node;
        const char* password;
    } expected[] = {{{1, 100, 20}, "Changed"}, {{2, 280, 5}, "12345678"}, {{1, 100, 30}, "x"}};
    for (const auto& e : expected) {
        const std::string* password = fp::password_for(scene.settings.config.passwords, e.node);
        ASSERT_NE(password, nullptr) << e.password;
        EXPECT_EQ(*password, e.password);
    }
    // Each lookup differs from a stored node only in zone or only in node, and both find nothing:
    // the match is on the whole zone:net/node.
    EXPECT_EQ(fp::password_for(scene.settings.config.passwords, {2, 100, 20}), nullptr);
    EXPECT_EQ(fp::password_for(scene.settings.config.passwords, {1, 100, 2}), nullptr);
    EXPECT_TRUE(scene.settings.config.write_msgid);

    // "YES" and "no" are matched ignoring case, and the later line wins.
    read_config(scene, {"MSGID YES", "MSGID no"});
    EXPECT_FALSE(scene.settings.config.write_msgid);
}

// A password is one word of at most eight characters. A zero wait is accepted, but a stale age of
// zero is refused.
TEST(MailerConfiguration, BadLinesFailAtTheConfigurationSite) {
    struct Case {
        const char* what;
        const char* line;
    } cases[] = {
        {"password too long", "PASSWORD 1:100/20 123456789"},
        {"password missing", "PASSWORD 1:100/20"},
        {"two words", "PASSWORD 1:100/20 two words"},
        {"address without zone", "PASSWORD 100/20 secret"},
        {"address without node", "PASSWORD 1:100 secret"},
        {"node beyond 16 bits", "PASSWORD 1:100/70000 secret"},
        {"negative wait", "BUSYWAIT -5"},
        {"no age is stale at once", "BUSYSTALE 0"},
        {"stale age not a number", "BUSYSTALE soon"},
        {"wait beyond 32 bits", "LOCKWAIT 3000000000"},
        {"msgid neither yes nor no", "MSGID maybe"},
    };
    for (const auto& c : cases) {
        FrameScene scene;
        try {
            read_config(scene, {"NODE 1:100/10", c.line});
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const fp::Failure& f) {
            EXPECT_EQ(f.site, fp::Site::config_read) << c.what;
        }
    }
}

}  // namespace
