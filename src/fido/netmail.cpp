/*
 * Reads a stored netmail message and plans and builds its packed copy. read_netmail_header takes
 * fixed-offset fields and little-endian words, and netmail_text the text up to its NUL.
 * read_netmail_kludges collects INTL, FMPT, TOPT, MSGID and Via lines. plan_netmail joins header
 * and kludges into the two ends, a verdict and what to do afterwards. packed_netmail needs that
 * plan to choose the attribute bits and the lines it adds to the text.
 */
#include "fido/netmail.h"

#include "base/failure.h"
#include "base/text.h"
#include "fido/netmail_route.h"
#include "fido/stored_message.h"
#include "platform/system.h"

namespace fp {

namespace {

// The low byte comes first: bytes 0x34, 0x12 give 0x1234.
std::uint16_t le_word(std::string_view bytes, std::size_t offset) {
    const auto low = static_cast<unsigned char>(bytes[offset]);
    const auto high = static_cast<unsigned char>(bytes[offset + 1]);
    return static_cast<std::uint16_t>(low | (high << 8));
}

// A field with no NUL is taken at its full width.
std::string up_to_nul(std::string_view bytes, std::size_t offset, std::size_t width) {
    const std::string_view field = bytes.substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
}

// The bits a packed copy keeps: the ones meant for the receiving end.
constexpr std::uint16_t attribute_file_request = 0x0800;
constexpr std::uint16_t attribute_receipt_requests = 0x1000 | 0x2000 | 0x4000 | 0x8000;

bool own_node(const NetAddress& address, const std::vector<Address>& own) {
    for (const Address& mine : own)
        if (same_node(mine, address)) return true;
    return false;
}

// The address a Via line names: its first word that reads as one, any
// "@domain" cut off.
std::optional<NetAddress> via_system(std::string_view rest) {
    // Only the first two words are tried, and an address needs a written zone. For
    // "1:100/20@fidonet ..." the "@fidonet" is cut and 1:100/20 is returned.
    for (int word = 0; word < 2 && !rest.empty(); ++word) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        std::string_view candidate = rest.substr(0, end);
        candidate = candidate.substr(0, candidate.find('@'));
        if (const auto address = read_net_address(candidate)) return address;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return std::nullopt;
}

std::string intl_line(const NetmailEnds& ends) {
    // The INTL line names nodes only: points are dropped here and go into FMPT and TOPT instead.
    const auto node_text = [](const NetAddress& a) { return net_address_text(NetAddress{a.zone, a.net, a.node, 0}); };
    return "\x01INTL " + node_text(ends.dest) + " " + node_text(ends.orig);
}

}  // namespace

NetmailHeader read_netmail_header(std::string_view stored_bytes) {
    // A message shorter than its header throws rather than reading past the end.
    if (stored_bytes.size() < stored_header_size) raise_failure(FailureKind::read_past_end);
    NetmailHeader header;
    header.from = up_to_nul(stored_bytes, sm_from_offset, sm_from_width);
    header.to = up_to_nul(stored_bytes, sm_to_offset, sm_to_width);
    header.subject = up_to_nul(stored_bytes, sm_subject_offset, sm_subject_width);
    header.date_time = up_to_nul(stored_bytes, sm_date_offset, sm_date_width);
    header.dest_node = static_cast<std::int16_t>(le_word(stored_bytes, sm_dest_node_offset));
    header.orig_node = static_cast<std::int16_t>(le_word(stored_bytes, sm_orig_node_offset));
    header.orig_net = static_cast<std::int16_t>(le_word(stored_bytes, sm_orig_net_offset));
    header.dest_net = static_cast<std::int16_t>(le_word(stored_bytes, sm_dest_net_offset));
    header.attribute = le_word(stored_bytes, sm_attribute_offset);
    return header;
}

std::string_view netmail_text(std::string_view stored_bytes) {
    if (stored_bytes.size() <= stored_header_size) return {};
    const std::string_view text = stored_bytes.substr(stored_header_size);
    return text.substr(0, text.find('\0'));
}

// "AREA:" counts only within the first 20 bytes.
bool has_area_line(std::string_view text) { return text.substr(0, 20).find("AREA:") != std::string_view::npos; }

NetmailKludges read_netmail_kludges(std::string_view text) {
    NetmailKludges kludges;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\r', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
        if (line.empty() || line.front() != '\x01') continue;
        line.remove_prefix(1);
        if (line.starts_with("INTL ")) {
            const std::string words = trim_both(line.substr(5));
            const auto blank = words.find(' ');
            if (blank == std::string::npos) continue;
            const auto dest = read_net_address(std::string_view(words).substr(0, blank));
            const auto orig = read_net_address(std::string_view(words).substr(blank + 1));
            // Only the first INTL with two valid addresses is kept, and FMPT and TOPT likewise
            // keep their first valid value.
            if (dest && orig && !kludges.intl_dest) {
                kludges.intl_dest = dest;
                kludges.intl_orig = orig;
            }
        } else if (line.starts_with("FMPT ") || line.starts_with("TOPT ")) {
            const auto point = read_address_number(trim_both(line.substr(5)));
            std::int16_t& slot = line.starts_with("FMPT") ? kludges.fmpt : kludges.topt;
            if (point && slot == 0) slot = *point;
        } else if (line.starts_with("MSGID:")) {
            kludges.has_msgid = true;
        } else if (line.starts_with("Via ")) {
            if (const auto system = via_system(line.substr(4))) kludges.via.push_back(*system);
        }
    }
    return kludges;
}

// Without INTL both ends take default_zone and the header's net and node. With INTL its zone, net
// and node replace them, while the points still come from FMPT and TOPT.
NetmailEnds netmail_ends(const NetmailHeader& header, const NetmailKludges& kludges, std::int16_t default_zone) {
    NetmailEnds ends;
    ends.orig = NetAddress{default_zone, header.orig_net, header.orig_node, kludges.fmpt};
    ends.dest = NetAddress{default_zone, header.dest_net, header.dest_node, kludges.topt};
    // INTL names the whole nodes: on the way a header may have been
    // addressed to a gate instead.
    if (kludges.intl_dest) {
        ends.dest = NetAddress{kludges.intl_dest->zone, kludges.intl_dest->net, kludges.intl_dest->node, kludges.topt};
        ends.orig = NetAddress{kludges.intl_orig->zone, kludges.intl_orig->net, kludges.intl_orig->node, kludges.fmpt};
    }
    return ends;
}

std::string netmail_address_lines(const NetmailEnds& ends) {
    std::string lines = intl_line(ends) + "\r";
    if (ends.orig.point != 0) lines += "\x01" "FMPT " + std::to_string(ends.orig.point) + "\r";
    if (ends.dest.point != 0) lines += "\x01" "TOPT " + std::to_string(ends.dest.point) + "\r";
    return lines;
}

// Picks the zone of an own address whose net and node match the sender. Otherwise it takes the
// first own address's zone, or 0 when there are none.
std::int16_t zone_without_intl(const NetmailHeader& header, const std::vector<Address>& own) {
    for (const Address& mine : own)
        if (mine.net == header.orig_net && mine.node == header.orig_node) return mine.zone;
    return own.empty() ? std::int16_t{0} : own.front().zone;
}

NetmailPlan plan_netmail(const NetmailHeader& header, std::string_view text, const std::vector<Address>& own) {
    NetmailPlan plan;
    const NetmailKludges kludges = read_netmail_kludges(text);
    plan.ends = netmail_ends(header, kludges, zone_without_intl(header, own));
    const std::uint16_t attribute = header.attribute;
    // Mail counts as our own only when its local bit is set and its origin is one of our nodes.
    // Any other message is from outside, and any file it attaches is not sent.
    plan.from_outside = !((attribute & attribute_local) && own_node(plan.ends.orig, own));
    if (attribute & attribute_file_attached)
        plan.attach = plan.from_outside ? AttachHandling::not_followed : AttachHandling::send_file;
    plan.after = (attribute & attribute_kill_sent) ? AfterSending::delete_message : AfterSending::set_sent_bit;

    // Mail for us is for us whatever a sender set in its Sent bit.
    if (has_area_line(text)) {
        plan.verdict = NetmailVerdict::not_netmail;
    } else if (plan.ends.dest.point == 0 && own_node(plan.ends.dest, own)) {
        plan.verdict = NetmailVerdict::for_us;
    } else if (attribute & attribute_sent) {
        plan.verdict = NetmailVerdict::already_sent;
    } else if (!plan.from_outside) {
        plan.verdict = NetmailVerdict::ours_to_send;
    } else {
        plan.verdict = NetmailVerdict::transit;
        // A Via line naming one of our own nodes, not a point of it, marks transit mail as looped.
        for (const NetAddress& system : kludges.via)
            if (system.point == 0 && own_node(system, own)) plan.verdict = NetmailVerdict::looped;
        // Once in a packet on the disk it is that packet's: a copy kept
        // here would only be read again by every run.
        plan.after = AfterSending::delete_message;
    }
    return plan;
}

std::uint16_t attribute_after_sending(std::uint16_t attribute) {
    return static_cast<std::uint16_t>(attribute | attribute_sent);
}

std::string via_line(const NetAddress& system, const ViaTime& utc, std::string_view program) {
    return "\x01Via " + net_address_text(system) + " @" + std::to_string(utc.year) + two_digits(utc.month) +
           two_digits(utc.day) + "." + two_digits(utc.hour) + two_digits(utc.minute) + two_digits(utc.second) +
           ".UTC " + std::string(program);
}

PackedNetmail packed_netmail(const NetmailHeader& header, std::string_view text, const NetmailPlan& plan,
                             const std::function<std::string()>& new_msgid_line, std::string_view via) {
    const NetmailKludges kludges = read_netmail_kludges(text);
    PackedNetmail packed;
    // Private, file-request and receipt-request bits are kept, and the file-attached bit only when
    // the attachment is sent.
    std::uint16_t keep = attribute_private | attribute_file_request | attribute_receipt_requests;
    if (plan.attach == AttachHandling::send_file) keep |= attribute_file_attached;
    packed.attribute = static_cast<std::uint16_t>(header.attribute & keep);

    std::string& out = packed.text;
    // FMPT and TOPT are where the points came from: a text without them has
    // no points to name.
    if (!kludges.intl_dest) out += intl_line(plan.ends) + "\r";
    // A MSGID line is added only to our own mail that has none and only when a line maker is
    // given. It is called at most once per message.
    if (plan.verdict == NetmailVerdict::ours_to_send && !kludges.has_msgid && new_msgid_line)
        out += new_msgid_line() + "\r";
    std::string_view body = text.substr(0, text.find('\0'));
    // Transit mail loses its trailing LFs, ends in a CR and gets the given Via line appended.
    if (plan.verdict == NetmailVerdict::transit) {
        while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
        out += body;
        if (!out.empty() && out.back() != '\r') out += '\r';
        out += via;
        out += '\r';
    } else {
        out += body;
    }
    return packed;
}

// Local time as "dd Mon yy  hh:mm:ss", with two blanks between date and time.
std::string fido_date_now() {
    const platform::LocalTime now = platform::local_time();
    return two_digits(now.day) + " " + month_name(now.month) + " " + two_digits(now.year) + "  " +
           two_digits(now.hour) + ":" + two_digits(now.minute) + ":" + two_digits(now.second);
}

}  // namespace fp
