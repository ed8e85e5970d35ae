// The report page of STATS -HTML: a board with 20 areas and 90 days of
// traffic drawn as bars that match the counts, sorted by traffic, dead
// areas marked; rendered in headless Chromium (when installed) to a
// non-blank screenshot of the window's size.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#include "node/statistics_file.h"
#include "stats/stats.h"
#include "stats/sysop_node.h"
#include "support/fixtures.h"

namespace {

constexpr int area_count = 20;
constexpr std::uint32_t days = 90;

// Index a runs from 0, so the areas are ECHO1 to ECHO20.
std::string area_name(int a) { return "ECHO" + std::to_string(a + 1); }

// Messages per day: areas 18 and 19 fell silent 40 days ago.
std::uint32_t received_on(int a, std::uint32_t d) {
    // Areas 18 and 19 (ECHO19, ECHO20) report zero from d = 50 on; otherwise the remainder gives 0
    // to 10 a day, and areas 0, 1 and 2 add 20, 19 and 18, making them busiest, e.g. a = 1, d = 0
    // gives 7 + 19 = 26.
    if (a >= 18 && d >= days - 40) return 0;
    return static_cast<std::uint32_t>((a * 7 + d * 3) % 11 + (a < 3 ? 20 - a : 0));
}
std::uint32_t exported_on(int a, std::uint32_t d) {
    // Exports run 0 to 4 a day and stop on the same days as receipts.
    if (a >= 18 && d >= days - 40) return 0;
    return static_cast<std::uint32_t>((a + d) % 5);
}

struct Board {
    fp::Statistics stats;
    std::uint32_t today = fp::day_number(2026, 12, 13);
};

Board ninety_days() {
    Board board;
    // first is 89 days before today, so d = 89 is today; each day is merged under its day number
    // and a time 3600 seconds past that number times 86400.
    const std::uint32_t first = board.today - days + 1;
    for (std::uint32_t d = 0; d < days; ++d) {
        fp::RunCounters counters;
        for (int a = 0; a < area_count; ++a) {
            fp::AreaCounts& counts = counters.areas[area_name(a)];
            counts.received = counts.filed = received_on(a, d);
            counts.exported = exported_on(a, d);
            // Filed equals received and copies are twice the exports, in every area on every day.
            counts.copies = 2 * counts.exported;
        }
        // These repeat daily; the table row checked at the end of the first test expects 120 and
        // 1200, the 4 packets and 40 messages of a day times 30.
        counters.links["1:100/2"].messages_in = 40;
        counters.links["1:100/2"].packets_in = 4;
        counters.links["1:100/3"].messages_out = 12;
        fp::merge_counts(board.stats, counters, first + d, std::int64_t(first + d) * 86400 + 3600);
    }
    return board;
}

std::string page_of(const Board& board) {
    fp::PageFacts facts;
    facts.board = "My Board";
    facts.addresses = "1:100/1, 1:100/9";
    // Noon of today, so the page's Made stamp reads 12:00:00.
    facts.made = std::int64_t(board.today) * 86400 + 12 * 3600;
    fp::WaitingNode waiting;
    waiting.node = "1:100/3";
    waiting.flavour = "normal";
    waiting.packets = 1;
    waiting.messages = 12;
    facts.outbound.push_back(waiting);
    return fp::report_page(board.stats, board.today, facts);
}

TEST(ReportPage, BarsMatchTheCountsAndAreasGoByTraffic) {
    const Board board = ninety_days();
    const std::string page = page_of(board);
    EXPECT_NE(page.find("<title>FERNPOST report: My Board (1:100/1, 1:100/9)</title>"), std::string::npos);
    EXPECT_NE(page.find("Made 2026-12-13 12:00:00"), std::string::npos);
    // The page must work without scripts, and the next check rejects any http text at all.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "nothing from the network";
    EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);

    // Every bar of every chart: area, chart length, kind, day, count.
    const std::regex section_re("<section class=\"area( dead)?\" data-area=\"([A-Z0-9]+)\">");
    const std::regex chart_re("data-days=\"([0-9]+)\"");
    // Groups: 1 the bar kind, 2 its height, 3 its day, 4 its count; x, y and width go unchecked.
    const std::regex bar_re("<rect class=\"(received|exported)\" x=\"[0-9.]+\" y=\"[0-9.]+\" width=\"[0-9.]+\" height=\"([0-9.]+)\" "
                            "data-day=\"([0-9-]+)\" data-count=\"([0-9]+)\">");
    std::vector<std::string> order;
    std::size_t bars = 0;
    std::smatch section;
    // Each match's suffix becomes the new rest, so sections are read in page order, which the
    // busiest-first checks rely on.
    std::string rest = page;
    while (std::regex_search(rest, section, section_re)) {
        const std::string area = section[2];
        const bool dead = section[1].matched;
        order.push_back(area);
        // ECHO<n> gives back the 0-based index, e.g. ECHO19 gives 18, as the count functions take
        // it.
        const int a = std::stoi(area.substr(4)) - 1;
        EXPECT_EQ(dead, a >= 18) << area;
        const std::string body = section.suffix().str().substr(0, section.suffix().str().find("</section>"));
        std::size_t chart_at = 0;
        for (const std::uint32_t length : {30u, 90u}) {
            // The 30-day chart is sought first and the 90-day one from where that was found, so
            // they must appear in this order.
            chart_at = body.find("data-days=\"" + std::to_string(length) + "\"", chart_at);
            ASSERT_NE(chart_at, std::string::npos);
            const std::string chart = body.substr(chart_at, body.find("</svg>", chart_at) - chart_at);
            std::smatch highest;
            ASSERT_TRUE(std::regex_search(chart, highest, std::regex("highest bar ([0-9]+)<")));
            const double top = std::stod(highest[1]);
            std::uint32_t seen = 0;
            for (std::sregex_iterator bar(chart.begin(), chart.end(), bar_re), end; bar != end; ++bar, ++seen) {
                // Bars come in pairs per day, so seen / 2 is the day within the chart: in the
                // 30-day chart bars 0 and 1 are d = 60 and bars 58 and 59 are d = 89, today.
                const std::uint32_t d = days - length + seen / 2;
                const std::uint32_t count = std::stoul((*bar)[4]);
                // A bar with the printed highest count is 70 high and others scale by count; 0.006
                // allows heights rounded to two decimals.
                EXPECT_NEAR(std::stod((*bar)[2]), count * 70.0 / top, 0.006) << area;
                int y = 0, m = 0, dd = 0;
                fp::civil_date(board.today - days + 1 + d, y, m, dd);
                char date[16];
                std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, dd);
                EXPECT_EQ((*bar)[3].str(), date);
                if ((*bar)[1] == "received")
                    EXPECT_EQ(count, received_on(a, d)) << area << " day " << d;
                else
                    EXPECT_EQ(count, exported_on(a, d)) << area << " day " << d;
            }
            EXPECT_EQ(seen, 2 * length) << area;
            bars += seen;
        }
        rest = section.suffix().str();
    }
    ASSERT_EQ(order.size(), std::size_t(area_count));
    // 20 areas, two bars a day, charts of 30 and 90 days: 4800 bars.
    EXPECT_EQ(bars, std::size_t(area_count) * 2 * (30 + 90));
    // Busiest first: the three big areas lead, the dead ones come last.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"ECHO1", "ECHO2", "ECHO3"}));
    // The two dead areas must be last, in either order; areas between the top three and them are
    // not ordered by this test.
    EXPECT_EQ(std::set<std::string>(order.end() - 2, order.end()), (std::set<std::string>{"ECHO19", "ECHO20"}));
    // Readable as plain text too: the table holds the numbers.
    EXPECT_NE(page.find("<tr class=\"dead\"><th scope=\"row\">ECHO19</th>"), std::string::npos);
    EXPECT_NE(page.find("<th scope=\"row\">1:100/2</th><td>120</td><td>1200</td>"), std::string::npos);
}

// Runs a program with a time limit; its process group goes when it is over.
int run_bounded(std::vector<std::string> args, int seconds) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Its own process group lets kill(-pid) reach anything the program starts; stderr goes to
        // /dev/null and a failed exec exits with 127.
        setpgid(0, 0);
        std::FILE* null = std::freopen("/dev/null", "w", stderr);
        (void)null;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polled every 20 ms; past the deadline the group is killed and reaped, and -1 reports the
    // timeout.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);  // helpers it left behind
    // A death by signal also yields -1, so only a normal exit code reaches the caller.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    // The casts to unsigned char keep bytes of 0x80 and above from sign-extending before the
    // shifts.
    return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

TEST(ReportPage, RendersInHeadlessChromium) {
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    fptest::TempDir dir;
    fptest::write_file(dir / "report.html", page_of(ninety_days()));
    fptest::make_dirs(dir / "profile");
    const std::string png = dir / "report.png";
    // The profile lives in the temporary directory, background, sync and update traffic is
    // switched off, and the run is bounded to 90 seconds.
    const int status = run_bounded({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                    "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                    "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + (dir / "profile"),
                                    "--screenshot=" + png, "--window-size=1200,2000", "file://" + (dir / "report.html")},
                                   90);
    ASSERT_EQ(status, 0) << "chromium failed or took too long";
    const std::string bytes = fptest::read_file(png);
    // 33 bytes hold the 8-byte PNG signature and the IHDR chunk: length, type, 13 data bytes and
    // CRC.
    ASSERT_GT(bytes.size(), 33u);
    // Bytes 1 to 3 of the signature read PNG; IHDR's big-endian width and height sit at offsets 16
    // and 20.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(be32(bytes, 16), 1200u);
    EXPECT_EQ(be32(bytes, 20), 2000u);
    // A blank window compresses to a few kilobytes; charts and tables do not.
    EXPECT_GT(bytes.size(), 60000u);
    // Setting FERNPOST_KEEP_REPORT_PNG to a path keeps a copy of the screenshot.
    if (const char* keep = std::getenv("FERNPOST_KEEP_REPORT_PNG")) fptest::write_file(keep, bytes);
}

TEST(ReportPage, StatsWritesThePageWholeAndNeverThroughALink) {
    sysoptest::SysopNode node;
    node.incoming(1, "A1", "one #a1-1");
    ASSERT_EQ(node.run({"TOSS"}).status, 0);
    const auto r = node.run({"STATS", "-HTML:Report.html"});
    EXPECT_NE(r.out.find("Report page written to Report.html"), std::string::npos) << r.out;
    const std::string page = fptest::read_file(node.path("Report.html"));
    EXPECT_NE(page.find("<title>FERNPOST report: My Board (1:100/1)</title>"), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find("data-area=\"A1\""), std::string::npos);
    // No Report.html.new may be left behind, here or after the refused run.
    EXPECT_FALSE(fptest::exists(node.path("Report.html.new")));

    // A link planted at the page's name is not written through.
    fptest::write_file(node.path("elsewhere"), "theirs");
    std::remove(node.path("Report.html").c_str());
    // A relative link to "elsewhere" in the node's directory now stands where the page goes.
    ASSERT_EQ(symlink("elsewhere", node.path("Report.html").c_str()), 0);
    const auto refused = node.run({"STATS", "-HTML:Report.html"});
    EXPECT_NE(refused.out.find("Cannot write Report.html, no report page written."), std::string::npos) << refused.out;
    // The link's target keeps its contents, so nothing was written through the link.
    EXPECT_EQ(fptest::read_file(node.path("elsewhere")), "theirs");
    EXPECT_FALSE(fptest::exists(node.path("Report.html.new")));
}

}  // namespace
