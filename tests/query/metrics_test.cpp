// The metrics export of quorvant-query: the exposition built from answers,
// what each family reports and leaves out, label escaping, and the HTTP
// request and --listen checks of serve-metrics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/packet.h"
#include "device/device.h"
#include "query/metrics.h"
#include "support/record.h"

using query::Bytes;

namespace {

// These are the offsets inside an identification answer where IdentAnswer writes the name, type
// and model.
constexpr std::size_t kIdentName = 16;
constexpr std::size_t kIdentType = 89;
constexpr std::size_t kIdentModel = 123;
// This is the offset of the slot number within a browse answer.
constexpr std::size_t kBrowseSlot = kHeaderSize + 162;

Bytes IdentAnswer(const char* name, std::uint8_t type, const char* model) {
    // The answer starts zeroed with the command at offset 0 and the answer marker at offset 14.
    // Name and model copy at most 20 bytes each, and the remaining bytes stay zero.
    Bytes a(kIdentAnswerLength, 0);
    put_le16(&a[0], kGetIdentif);
    put_le16(&a[14], kRrAnswer);
    std::memcpy(&a[kIdentName], name, strnlen(name, 20));
    a[kIdentType] = type;
    std::memcpy(&a[kIdentModel], model, strnlen(model, 20));
    return a;
}

Bytes DataAnswer(const TDevice& d) {
    Bytes a(kDevDataAnswerLength, 0);
    put_le16(&a[0], kGetDevData);
    put_le16(&a[14], kRrAnswer);
    // The device record is copied raw after the header, exactly kDeviceBlockSize bytes.
    std::memcpy(&a[kHeaderSize], &d, kDeviceBlockSize);
    return a;
}

Bytes BrowseAnswer(std::uint16_t slot) {
    // A browse answer carries only its command and slot; no answer marker is set at offset 14.
    Bytes a(kBrowseAnswerLength, 0);
    put_le16(&a[0], kGetBrowseData);
    put_le16(&a[kBrowseSlot], slot);
    return a;
}

void SetText(char* field, std::size_t width, const char* text) {
    // The whole field is cleared first, so a text shorter than width is zero-terminated; a text of
    // exactly width is not.
    std::memset(field, 0, width);
    std::memcpy(field, text, strnlen(text, width));
}

// The exposition of one unit, device 7, answering with this record.
std::string OneUnit(std::uint8_t type, const TDevice& d, const char* name = "Rack") {
    // The four lists are parallel: one browse slot, one configured device 7, and that device's
    // identification and data answers.
    return query::BuildExposition({BrowseAnswer(1)}, {7}, {IdentAnswer(name, type, "MODEL-9-1")},
                                  {DataAnswer(d)});
}

bool Has(const std::string& text, const std::string& line) {
    // The line must be bounded by newlines on both sides, so only a whole line matches; a partial
    // value such as 1 in 11 does not.
    return text.find("\n" + line + "\n") != std::string::npos;
}

// A series of the family with these labels, whatever its value.
bool HasSeries(const std::string& text, const std::string& start) {
    // Only the start of a line is matched, so a prefix like "quorvant_ups_status{" matches any
    // labels and any value.
    return text.find("\n" + start) != std::string::npos;
}

const char kUnit[] = R"(name="Rack",device="7")";

TEST(MetricsExposition, KoraxThreePhaseUnit) {
    TDevice d{};
    d.rating_code = 3400;
    d.voltage_1 = 230;
    d.voltage_2 = 231;
    d.voltage_3 = 232;
    d.current_1 = 10;
    d.current_2 = 11;
    d.current_3 = 0xFFFF;
    d.load_percent_2 = 55;
    d.power_3 = 4200;
    d.remaining_minutes = 0xFFFF;
    d.rated_power = 40;
    // The rated powers 40 and 32 come out as 40000 VA and 32000 W in the expected lines, that is,
    // multiplied by 1000.
    d.rated_active_power = 32;
    d.hdr_summary_bits = 0x18; // on battery, low battery
    d.alarm_bytes[1] = 0x10;   // bypass, from an alarm byte only
    d.hdr_status_code = 2;
    SetText(d.hdr_status_text, sizeof d.hdr_status_text, "AC Fail, Low Battery !");
    const std::string u = kUnit;
    const std::string t = OneUnit(kTypeKorax, d);
    for (const std::string& line : std::vector<std::string>{
             "quorvant_up 1",
             "quorvant_configured_units 1",
             "quorvant_ups_scrape_success{" + u + "} 1",
             "quorvant_ups_info{" + u + R"(,family="KORAX",model="MODEL-9-1"} 1)",
             "quorvant_ups_status_code{" + u + "} 2",
             "quorvant_ups_status{" + u + R"(,flag="ac_fail"} 1)",
             "quorvant_ups_status{" + u + R"(,flag="low_battery"} 1)",
             "quorvant_ups_status{" + u + R"(,flag="on_bypass"} 1)",
             "quorvant_ups_status{" + u + R"(,flag="overload"} 0)",
             "quorvant_ups_status_info{" + u + R"(,text="AC Fail, Low Battery !",condition=""} 1)",
             "quorvant_ups_voltage_volts{" + u + R"(,phase="3"} 232)",
             "quorvant_ups_current_amperes{" + u + R"(,phase="2"} 11)",
             "quorvant_ups_load_percent{" + u + R"(,phase="2"} 55)",
             "quorvant_ups_power_watts{" + u + R"(,phase="3"} 4200)",
             "quorvant_ups_rated_apparent_power_voltamperes{" + u + "} 40000",
             "quorvant_ups_rated_active_power_watts{" + u + "} 32000",
         }) {
        // The extra newline lets a match succeed even if the line is the first of the text.
        EXPECT_TRUE(Has("\n" + t, line)) << line << "\n" << t;
    }
    // Not reported: the third current, the remaining time; no VELDA flag.
    EXPECT_FALSE(HasSeries(t, "quorvant_ups_current_amperes{" + u + R"(,phase="3"})")) << t;
    EXPECT_FALSE(HasSeries(t, "quorvant_ups_battery_remaining_seconds")) << t;
    EXPECT_FALSE(HasSeries(t, "quorvant_ups_status{" + u + R"(,flag="standby"})")) << t;
}

TEST(MetricsExposition, KoraxSinglePhaseUnitHasOnePhase) {
    TDevice d{};
    // With this rating code only phase 1 is reported. Remaining minutes of 12 become 12 × 60 = 720
    // seconds.
    d.rating_code = 100;
    d.voltage_1 = 230;
    d.voltage_2 = 229; // filled by the computation, meaningless here
    d.remaining_minutes = 12;
    const std::string t = OneUnit(kTypeKorax, d);
    EXPECT_TRUE(Has(t, std::string("quorvant_ups_voltage_volts{") + kUnit + R"(,phase="1"} 230)"));
    EXPECT_FALSE(HasSeries(t, R"(quorvant_ups_voltage_volts{name="Rack",device="7",phase="2"})"));
    EXPECT_TRUE(Has(t, std::string("quorvant_ups_battery_remaining_seconds{") + kUnit + "} 720"));
}

// What a VELDA record holds depends on the frames that reached it.
TEST(MetricsExposition, VeldaReadingsFollowTheFrames) {
    struct Case {
        const char* what;
        TDevice d;
        std::vector<std::string> present, absent;
    };
    // summary bits 0x06 must give ac_fail and low_battery set and standby clear, with no readings
    // at all.
    TDevice fresh = support::StartupRecord({.device_type = kTypeVelda});
    fresh.hdr_summary_bits = 0x06;

    TDevice rs = fresh;
    // Once the state bytes are filled, the short-frame readings appear: 230 V, 40 %, and 25
    // minutes as 1500 seconds.
    std::memcpy(rs.state_bytes, "80000", 5);
    rs.voltage_1 = 230;
    rs.load_percent_1 = 40;
    rs.remaining_minutes = 25;
    rs.hdr_summary_bits = 0x20;

    TDevice re = rs;
    re.current_1 = re.current_2 = re.current_3 = 0xFFFF;
    re.power_1 = 900;
    re.voltage_2 = re.voltage_3 = 231; // a long status frame
    // 0xFFFF in the remaining time, as in the KORAX case, leaves the battery series out.
    re.remaining_minutes = 0xFFFF;

    // Each case lists whole lines that must appear and series prefixes that must not.
    const std::vector<Case> cases = {
        {"before the first status frame",
         fresh,
         {R"(quorvant_ups_status{name="Rack",device="7",flag="ac_fail"} 1)",
          R"(quorvant_ups_status{name="Rack",device="7",flag="low_battery"} 1)",
          R"(quorvant_ups_status{name="Rack",device="7",flag="standby"} 0)"},
         {"quorvant_ups_voltage_volts", "quorvant_ups_load_percent", "quorvant_ups_power_watts",
          "quorvant_ups_battery_remaining_seconds", "quorvant_ups_current_amperes"}},
        {"a short status frame",
         rs,
         {R"(quorvant_ups_voltage_volts{name="Rack",device="7",phase="1"} 230)",
          R"(quorvant_ups_load_percent{name="Rack",device="7",phase="1"} 40)",
          R"(quorvant_ups_battery_remaining_seconds{name="Rack",device="7"} 1500)",
          R"(quorvant_ups_status{name="Rack",device="7",flag="standby"} 1)",
          R"(quorvant_ups_status{name="Rack",device="7",flag="ac_fail"} 0)"},
         {R"(quorvant_ups_voltage_volts{name="Rack",device="7",phase="2"})",
          "quorvant_ups_power_watts", "quorvant_ups_current_amperes",
          "quorvant_ups_rated_apparent_power_voltamperes"}},
        {"a long status frame and a power frame",
         re,
         {R"(quorvant_ups_voltage_volts{name="Rack",device="7",phase="3"} 231)",
          R"(quorvant_ups_power_watts{name="Rack",device="7",phase="1"} 900)"},
         {R"(quorvant_ups_power_watts{name="Rack",device="7",phase="2"})",
          R"(quorvant_ups_load_percent{name="Rack",device="7",phase="2"})",
          "quorvant_ups_current_amperes", "quorvant_ups_battery_remaining_seconds"}},
    };
    for (const Case& c : cases) {
        const std::string t = OneUnit(kTypeVelda, c.d);
        for (const std::string& line : c.present) {
            EXPECT_TRUE(Has(t, line)) << c.what << ": " << line << "\n" << t;
        }
        for (const std::string& series : c.absent) {
            EXPECT_FALSE(HasSeries(t, series)) << c.what << ": " << series << "\n" << t;
        }
    }
}

TEST(MetricsExposition, UndecodedFamilyHasNoFlagsOrReadings) {
    TDevice d{};
    d.voltage_1 = 230;
    d.hdr_summary_bits = 0xFF;
    SetText(d.hdr_status_text, sizeof d.hdr_status_text, "On Line");
    // For this family, voltage_1 of 230 and all summary bits set still give no readings and no
    // flags; only the info and status text appear.
    const std::string t = OneUnit(kTypeVelda3, d);
    EXPECT_TRUE(Has(t, std::string("quorvant_ups_info{") + kUnit +
                           R"(,family="VELDA 3",model="MODEL-9-1"} 1)"));
    EXPECT_TRUE(HasSeries(t, "quorvant_ups_status_info{"));
    EXPECT_FALSE(HasSeries(t, "quorvant_ups_status{"));
    EXPECT_FALSE(HasSeries(t, "quorvant_ups_voltage_volts"));
}

TEST(MetricsExposition, UnitsThatDidNotAnswerAndTheBrowse) {
    // Device 7 answered its identification only, device 8 nothing; the
    // browse list holds slots 1 and 5, the last one twice.
    const std::string t =
        query::BuildExposition({BrowseAnswer(1), BrowseAnswer(5), BrowseAnswer(5)}, {7, 8},
                               {IdentAnswer("Rack", kTypeKorax, "M"), {}}, {{}, {}});
    // The browse slots 1, 5, 5 count as two units, so a repeated slot is counted once.
    EXPECT_TRUE(Has(t, "quorvant_configured_units 2")) << t;
    // Device 7 identified itself, so its name appears, but it had no data answer: success is 0 and
    // no info series is written.
    EXPECT_TRUE(Has(t, R"(quorvant_ups_scrape_success{name="Rack",device="7"} 0)")) << t;
    // Device 8 sent no identification, so its name label is empty.
    EXPECT_TRUE(Has(t, R"(quorvant_ups_scrape_success{name="",device="8"} 0)")) << t;
    EXPECT_FALSE(HasSeries(t, "quorvant_ups_info")) << t;

    // With no browse answer, quorvant_up is 0 and the configured count is left out. The text still
    // opens with the HELP line of quorvant_up.
    const std::string silent = query::BuildExposition({}, {7}, {{}}, {{}});
    EXPECT_TRUE(silent.rfind("# HELP quorvant_up ", 0) == 0) << silent;
    EXPECT_TRUE(Has(silent, "quorvant_up 0")) << silent;
    EXPECT_FALSE(HasSeries(silent, "quorvant_configured_units")) << silent;
    // Families without samples are left out, with their HELP and TYPE.
    EXPECT_EQ(silent.find("quorvant_ups_voltage_volts"), std::string::npos) << silent;
}

TEST(MetricsExposition, LabelValuesAreEscaped) {
    // A backslash becomes \\, a quote becomes \", and a newline becomes \n.
    EXPECT_EQ(query::EscapeLabel("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    TDevice d{};
    SetText(d.hdr_status_text, sizeof d.hdr_status_text, "x\ny");
    // Non-printable bytes of a field are shown as \xNN, the backslash escaped.
    const std::string t = OneUnit(kTypeKorax, d, "A \"B\" \\C");
    // The quotes and backslash in the unit name come out escaped inside the name label.
    EXPECT_TRUE(HasSeries(t, R"(quorvant_ups_scrape_success{name="A \"B\" \\C",device="7"} 1)"))
        << t;
    EXPECT_TRUE(
        HasSeries(t, R"(quorvant_ups_status_info{name="A \"B\" \\C",device="7",text="x\\x0Ay")"))
        << t;
}

TEST(MetricsHttp, RequestsAreJudged) {
    struct Case {
        std::string head;
        int status;
        bool head_only;
    };
    // A query string, HTTP/1.0 and bare LF line ends are accepted. The path must be exactly
    // /metrics. An unknown method gives 405 even on an unknown path. Malformed request lines or
    // headers, a missing blank line, and empty input give 400.
    const std::vector<Case> cases = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", 200, false},
        {"GET /metrics?x=1 HTTP/1.0\n\n", 200, false},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", 200, true},
        {"GET / HTTP/1.1\r\n\r\n", 404, false},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", 404, false},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", 405, false},
        {"POST /other HTTP/1.1\r\n\r\n", 405, false},
        {"GET /metrics HTTP/2.0\r\n\r\n", 400, false},
        {"GET  /metrics HTTP/1.1\r\n\r\n", 400, false},
        {"GET metrics HTTP/1.1\r\n\r\n", 400, false},
        {"G(T /metrics HTTP/1.1\r\n\r\n", 400, false},
        {"GET /met\x01rics HTTP/1.1\r\n\r\n", 400, false},
        {"GET /metrics HTTP/1.1\r\nno colon\r\n\r\n", 400, false},
        {"GET /metrics HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         400, false},
        {"GET /metrics HTTP/1.1\r\nBad Name: b\r\n\r\n", 400, false},
        {"GET /metrics", 400, false},
        {"", 400, false},
    };
    for (const Case& c : cases) {
        const query::HttpVerdict v = query::JudgeRequest(c.head);
        EXPECT_EQ(v.status, c.status) << c.head;
        // head_only is true only for HEAD, so the body can be left out of the reply.
        EXPECT_EQ(v.head_only, c.head_only) << c.head;
    }
}

TEST(MetricsHttp, ListenAddresses) {
    struct Case {
        const char* text;
        bool good;
        const char* address;
        unsigned short port;
    };
    // IPv6 must be bracketed, and host names are not resolved. The port must be plain digits from
    // 1 to 65535, so no sign is allowed. An octet above 255 is refused.
    const std::vector<Case> cases = {
        {"127.0.0.1:9108", true, "127.0.0.1", 9108},
        {"0.0.0.0:65535", true, "0.0.0.0", 65535},
        {"[::1]:80", true, "::1", 80},
        {"[::]:9108", true, "::", 9108},
        {"::1:80", false, "", 0},
        {"localhost:9108", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":9108", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:99999999999", false, "", 0},
        {"127.0.0.1:+80", false, "", 0},
        {"256.1.1.1:80", false, "", 0},
        {"[::1:80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        unsigned short port = 0;
        EXPECT_EQ(query::ParseListen(c.text, address, port), c.good) << c.text;
        // The address and port are checked only after a successful parse.
        if (c.good) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

} // namespace
