// Stored netmail on its way out: whether a stored message is ours to send
// (written here, or passing through for another system), its whole
// addresses from the header and its INTL/FMPT/TOPT lines, the text its
// packed copy carries, and what becomes of the stored message afterwards.
//
// Mail that arrived from outside never makes us send a file: its
// File-attached bit is dropped from the copy we pass on (the subject, which
// names the file, stays as text) and no file is looked for.  Whatever the
// mailer received with it stays where the mailer put it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"
#include "fido/net_address.h"
#include "fido/packet.h"

namespace fp {

// A stored message's header as netmail needs it: names and subject as
// written (up to their NUL, case kept), the date field up to its NUL.
struct NetmailHeader {
    std::string from;
    std::string to;
    std::string subject;
    std::string date_time;
    std::int16_t orig_node = 0;
    std::int16_t orig_net = 0;
    std::int16_t dest_node = 0;
    std::int16_t dest_net = 0;
    std::uint16_t attribute = 0;
};
// From the stored message's first bytes (at least the 190-byte header;
// fewer fail with read_past_end at the current site).
NetmailHeader read_netmail_header(std::string_view stored_bytes);
// The text behind the header, up to its first NUL.
std::string_view netmail_text(std::string_view stored_bytes);

// The most text a stored netmail may hold to be sent: a packet's message
// carries at most packed_text_limit bytes of text (more is damage to a
// reader), and SCAN adds lines on the way (INTL, FMPT, TOPT, a MSGID, a
// Via line), for which room is kept.  The one limit of both commands: TOSS
// does not leave a larger netmail in the mail directory, SCAN sends none.
constexpr std::size_t netmail_added_room = 1024;
constexpr std::size_t netmail_text_limit = packed_text_limit - netmail_added_room;
inline bool netmail_too_large(std::string_view text) { return text.size() > netmail_text_limit; }

// An "AREA:" within the first 20 bytes, where TOSS takes it as echomail.
bool has_area_line(std::string_view text);

// The control lines netmail handling reads.
struct NetmailKludges {
    std::optional<NetAddress> intl_dest;  // zone:net/node of an INTL line
    std::optional<NetAddress> intl_orig;
    std::int16_t fmpt = 0;
    std::int16_t topt = 0;
    bool has_msgid = false;
    std::vector<NetAddress> via;  // the systems its Via lines name
};
NetmailKludges read_netmail_kludges(std::string_view text);

// Origin and destination with zone and point: INTL gives the zones (without
// it both are in default_zone), FMPT/TOPT the points.
struct NetmailEnds {
    NetAddress orig;
    NetAddress dest;
};
NetmailEnds netmail_ends(const NetmailHeader& header, const NetmailKludges& kludges, std::int16_t default_zone);

// The zone of a netmail without INTL: the zone of the system that wrote it.
// When its origin's net and node are those of one of our addresses (own:
// NODE first, then the AKAs), it was written here, in that address's zone
// (the first such address); else it came from a system of our main zone,
// the NODE zone.  The addressee's net and node never choose the zone: mail
// from zone 1 to 200/10 is for 1:200/10, even where 2:200/10 is an AKA.
std::int16_t zone_without_intl(const NetmailHeader& header, const std::vector<Address>& own);

// The lines a netmail written here starts with: INTL, then FMPT and TOPT
// where an end is a point, each with its CR.
std::string netmail_address_lines(const NetmailEnds& ends);

enum class NetmailVerdict {
    not_netmail,   // it has an AREA: line
    for_us,        // for one of our addresses: TOSS files it, SCAN leaves it
    already_sent,  // not for us, its Sent bit set
    ours_to_send,  // written here (Local, from one of our addresses)
    transit,       // from outside, for another system: passed on
    looped,        // from outside, for another system, but one of ours is in its Via lines already
};

enum class AttachHandling {
    none,          // no File-attached bit
    send_file,     // ours: the subject names the file to send with it
    not_followed,  // from outside: the bit is dropped, no file is looked for
};

enum class AfterSending { delete_message, set_sent_bit };

struct NetmailPlan {
    NetmailVerdict verdict = NetmailVerdict::not_netmail;
    NetmailEnds ends;
    bool from_outside = false;
    AttachHandling attach = AttachHandling::none;
    AfterSending after = AfterSending::set_sent_bit;  // Kill/Sent, and mail in transit: delete
};

// Decides about one stored message: TOSS (whether it is for us) and SCAN
// (whether to send it, and where) ask this one function, so they never
// disagree.  own: NODE first, then the AKAs, in that order.  Without INTL
// the zone is zone_without_intl's.  A message is ours when it has the Local bit and comes from one of our
// addresses or their points; Local alone (a bit anyone can set in a packet)
// does not make mail from elsewhere ours.
NetmailPlan plan_netmail(const NetmailHeader& header, std::string_view text, const std::vector<Address>& own);

// The Sent bit set, for a stored message kept after sending.
std::uint16_t attribute_after_sending(std::uint16_t attribute);

// "\x01Via <system> @YYYYMMDD.HHMMSS.UTC <program>", without line end.
struct ViaTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
std::string via_line(const NetAddress& system, const ViaTime& utc, std::string_view program);

// The packed copy of a netmail we send (ours_to_send or transit).
struct PackedNetmail {
    std::uint16_t attribute = 0;  // the bits a packed message carries
    std::string text;             // CR line ends, no NUL
};
// Adds what the text lacks at its top: INTL, FMPT, TOPT, and for our own
// mail a MSGID (new_msgid_line is called then only, and gives the line
// without its line end; mail from elsewhere never gets an identity of ours).
// In transit the Via line (via, without line end) goes at the end.  Of the
// attribute the packed copy keeps Private, File-attached (ours only),
// File request and the receipt and audit requests; the bits that only mean
// something on this system (Crash, Sent, Local, Hold, Kill/Sent, ...) go.
PackedNetmail packed_netmail(const NetmailHeader& header, std::string_view text, const NetmailPlan& plan,
                             const std::function<std::string()>& new_msgid_line, std::string_view via);

// "05 Mar 89  14:07:09" for now: the date field of every stored message
// this system writes.
std::string fido_date_now();

}  // namespace fp
