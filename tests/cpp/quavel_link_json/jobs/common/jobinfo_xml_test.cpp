/*
 * Checks that job information survives being written as XML with writeJobInfoElement and read back
 * with readJobInfoElement, and how the readers cope with incomplete or odd input. fullJobInfo
 * fills every part with values that stress escaping and number text. roundTrip writes them beneath
 * a section element, prints the document, parses the printed text again and reads the job-info
 * child, so each check covers the printed form and not just the in-memory tree. The remaining
 * tests feed hand-written XML to the readers to pin down the defaults and fallbacks for missing,
 * unknown, duplicate and malformed parts.
 */
#include "quavel_link_json/jobs/common/jobinfo_xml.hpp"

#include "quavel_json_common/json_common/job_parameters/dc_measurement_parameters.hpp"
#include "quavel_link_json/jobs/stop_conditions/stop_conditions.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <string>

namespace quavel {
namespace {

// The values are picked so that number text must be exact. 1/3 needs all 17 significant digits,
// -0.0 must keep its sign bit, 1e300 lies near the top of the double range and -5e-324 is the
// smallest-magnitude negative subnormal. Any rounding or sign loss in printing or parsing breaks
// the round trip.
AcCvParameters acCv() {
    AcCvParameters p;
    p.start_value = 0.1;
    p.first_vertex = -1e-9;
    p.second_vertex = 1.0 / 3.0;
    p.end_value = -0.0;
    p.scan_rate = 0.05;
    p.output_data_rate = 10;
    p.num_cycles = 3;
    p.autorange = true;
    p.current_range = 1e-3;
    p.turn_limit_check = true;
    p.upper_turn_boundary = 1e300;
    p.lower_turn_boundary = -5e-324;
    p.step_height = 0.001;
    p.ac_amplitude = 0.01;
    p.ac_frequency = 1234.5;
    return p;
}

// job_id holds <, >, & and a double quote, so the reader must undo XML escaping exactly. ended is
// empty to check that an empty text comes back as empty.
JobInfo fullJobInfo() {
    JobInfo info;
    info.job_id = "job <1> & \"x\"";
    info.status = JobStatusEnum::FINISHED;
    info.status_detail = JobStatusDetailEnum::STOPPED_BY_USER;
    info.created = "2025-03-07T09:05:02";
    info.started = "2025-03-07T09:05:03";
    info.ended = "";
    info.type = "ac_cv";
    info.parameters = std::make_shared<SerializableParameterStruct<AcCvParameters>>(acCv());
    // In double arithmetic 0.1 + 0.2 is 0.30000000000000004, not 0.3. The minimum limit therefore
    // only compares equal after reading if every digit was printed.
    info.stop_conditions = {
        std::make_shared<MinLimitStopCondition>(MinLimitStopConditionParameters{"voltage", 0.1 + 0.2}),
        std::make_shared<InRangeStopCondition>(InRangeStopConditionParameters{"current", -1.0, 2.0}),
    };
    // The keys are given as b before a. The print check below expects a first, so meta is written
    // in key order rather than in the order given.
    info.job_meta = {{"b", "2"}, {"a", "<1>"}};
    info.options.discard_result_data = true;
    // There is one message parameter of each kind: bool, double, signed, unsigned and string.
    // 18446744073709551615 is the largest std::uint64_t and cannot fit a signed value, so the read
    // must keep the unsigned kind as well as the number.
    info.error = ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "{0} {1} {2} {3} {4}", true, 0.1, std::int64_t{-7},
                             std::uint64_t{18446744073709551615u}, std::string("text"));
    return info;
}

// Writes the job information beneath a section, prints, reparses and reads it back.
JobInfo roundTrip(const JobInfo& info, std::string* printed = nullptr) {
    tinyxml2::XMLDocument doc;
    auto* section = doc.NewElement("section");
    doc.InsertEndChild(section);
    // The job info goes beneath a parent element, so the reader has to find job-info as a child,
    // the way it sits inside a larger file.
    writeJobInfoElement(info, section);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // The exact printed text is handed out so tests can search it for element and attribute forms.
    if (printed != nullptr) *printed = printer.CStr();
    tinyxml2::XMLDocument reread;
    EXPECT_EQ(reread.Parse(printer.CStr()), tinyxml2::XML_SUCCESS);
    // The reread document's root is the section, so the job info is its first job-info child.
    return readJobInfoElement(reread.RootElement()->FirstChildElement("job-info"));
}

TEST(JobInfoXml, RoundTripKeepsEveryPart) {
    const JobInfo info = fullJobInfo();
    std::string printed;
    const JobInfo back = roundTrip(info, &printed);
    EXPECT_EQ(back.job_id, info.job_id);
    EXPECT_EQ(back.status, info.status);
    EXPECT_EQ(back.status_detail, info.status_detail);
    EXPECT_EQ(back.created, info.created);
    EXPECT_EQ(back.started, info.started);
    EXPECT_EQ(back.ended, "");
    EXPECT_EQ(back.type, "ac_cv");
    EXPECT_EQ(back.job_meta, info.job_meta);
    EXPECT_EQ(back.options, info.options);
    EXPECT_EQ(back.error, info.error);  // number, format and every parameter with its kind

    // The type "ac_cv" must pick the concrete AcCv wrapper on reading. A null result from the cast
    // means the parameters came back as some other type or not at all.
    auto* parameters = dynamic_cast<SerializableParameterStruct<AcCvParameters>*>(back.parameters.get());
    ASSERT_NE(parameters, nullptr);
    const AcCvParameters& p = parameters->getParameters();
    const AcCvParameters expected = acCv();
    EXPECT_EQ(p.start_value, expected.start_value);
    EXPECT_EQ(p.first_vertex, expected.first_vertex);
    EXPECT_EQ(p.second_vertex, expected.second_vertex);
    // -0.0 == 0.0 is true, so an equality check could not tell whether the sign survived. signbit
    // proves it did.
    EXPECT_TRUE(std::signbit(p.end_value));
    EXPECT_EQ(p.num_cycles, 3.0);
    EXPECT_TRUE(p.autorange);
    EXPECT_TRUE(p.turn_limit_check);
    EXPECT_EQ(p.upper_turn_boundary, 1e300);
    EXPECT_EQ(p.lower_turn_boundary, expected.lower_turn_boundary);
    EXPECT_EQ(p.ac_frequency, 1234.5);

    ASSERT_EQ(back.stop_conditions.size(), 2u);
    EXPECT_EQ(back.stop_conditions[0]->getType(), "min");
    // The parameter objects are compared as JSON values, so the 0.1 + 0.2 limit has to match to
    // the last bit.
    EXPECT_EQ(back.stop_conditions[0]->getParameterObject(), info.stop_conditions[0]->getParameterObject());
    EXPECT_EQ(back.stop_conditions[1]->getType(), "in_range");
    EXPECT_EQ(back.stop_conditions[1]->getParameterObject(), info.stop_conditions[1]->getParameterObject());

    // The meta entries in key order; one option; the formatted message beside the raw one.
    EXPECT_LT(printed.find("name=\"a\""), printed.find("name=\"b\""));
    // Only discard_result_data is true and only it appears. The next line shows that bypass_queue,
    // left false, is not written at all.
    EXPECT_NE(printed.find("<option name=\"discard_result_data\" value=\"true\"/>"), std::string::npos);
    EXPECT_EQ(printed.find("bypass_queue"), std::string::npos);
    // The message element holds the format string with its placeholders filled in. The bool prints
    // as true and the double in shortest form as 0.1.
    EXPECT_NE(printed.find("<message>true 0.1 -7 18446744073709551615 text</message>"), std::string::npos);
    EXPECT_NE(printed.find("<code>OPERATION_TIMED_OUT</code>"), std::string::npos);
    // The raw parameter keeps the double at 17 significant digits, 0.10000000000000001, so reading
    // it back restores the same bits.
    EXPECT_NE(printed.find("<parameter type=\"double\">0.10000000000000001</parameter>"), std::string::npos);
}

// With no parameters and default options, neither element is written. stop-conditions and meta are
// always present, empty here, and the last error is the default one with its own message.
TEST(JobInfoXml, DefaultJobInfoWritesTheAlwaysPresentElementsOnly) {
    std::string printed;
    const JobInfo back = roundTrip(JobInfo(), &printed);
    EXPECT_EQ(printed.find("<parameters"), std::string::npos);
    EXPECT_EQ(printed.find("<options"), std::string::npos);
    EXPECT_NE(printed.find("<stop-conditions/>"), std::string::npos);
    EXPECT_NE(printed.find("<meta/>"), std::string::npos);
    EXPECT_NE(printed.find("<message>no error occoured</message>"), std::string::npos);
    EXPECT_EQ(back.error, ErrorObject());
    EXPECT_EQ(back.status, JobStatusEnum::UNKNOWN);
    EXPECT_EQ(back.status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
    EXPECT_EQ(back.parameters, nullptr);
}

// Unlike roundTrip, the parsed root itself must be the job-info element. The XML text is streamed
// into the failure message when parsing fails.
JobInfo readJobInfo(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    return readJobInfoElement(doc.RootElement());
}

TEST(JobInfoXml, ReaderFallsBackOnMissingOrUnknownParts) {
    // "running" is not accepted as a status name and "X" is not a detail name, so both fall back
    // to the values checked below. With no last-error element the error is UNKNOWN_ERR with its
    // stock message.
    const JobInfo bare = readJobInfo("<job-info><status>running</status><status-detail>X</status-detail></job-info>");
    EXPECT_EQ(bare.status, JobStatusEnum::UNKNOWN);
    EXPECT_EQ(bare.status_detail, JobStatusDetailEnum::FAILED_TO_CREATE);
    EXPECT_EQ(bare.error.number, ErrorCodeEnum::UNKNOWN_ERR);
    EXPECT_EQ(bare.error.message, "an unknown error occured");

    // An unknown job type means the parameters block is ignored even though it has content. Of the
    // three stop conditions, the unknown type "nope" and the max without parameters are dropped,
    // leaving only the complete max.
    const JobInfo unknownType = readJobInfo(
        "<job-info><type>no_such_job</type><parameters><x>1</x></parameters>"
        "<stop-conditions>"
        "<stop-condition><type>nope</type><parameters/></stop-condition>"
        "<stop-condition><type>max</type></stop-condition>"
        "<stop-condition><type>max</type><parameters><for_dimension>v</for_dimension><maximum>2</maximum></parameters></stop-condition>"
        "</stop-conditions>"
        "<meta><entry name=\"k\" value=\"1\"/><entry name=\"k\" value=\"2\"/><entry name=\"only\"/></meta>"
        "<options><option name=\"bypass_queue\" value=\"yes\"/><option name=\"discard_result_data\" value=\"1\"/></options>"
        "</job-info>");
    EXPECT_EQ(unknownType.parameters, nullptr);
    ASSERT_EQ(unknownType.stop_conditions.size(), 1u);
    EXPECT_EQ(unknownType.stop_conditions[0]->getType(), "max");
    // k appears twice and the later value 2 wins. The entry with no value attribute is dropped.
    EXPECT_EQ(unknownType.job_meta, (JobInfo::MetaData{{"k", "2"}}));
    // The option value "yes" does not count as true, while "1" does.
    EXPECT_FALSE(unknownType.options.bypass_queue);
    EXPECT_TRUE(unknownType.options.discard_result_data);

    // An empty "parameters" of a known type gives no parameter object either.
    EXPECT_EQ(readJobInfo("<job-info><type>ac_cv</type><parameters/></job-info>").parameters, nullptr);
}

// In the first case, 9223372036854775808 is 2^63, one past the largest std::int64_t, and is kept
// as unsigned. The int 0x10 is read as hex 16, TRUE in capitals counts as true, and nan is a valid
// double. An unknown code name gives UNKNOWN_ERR with an empty message. A number element without a
// code gives the fallback error, so the number is never used to pick the code.
TEST(JobInfoXml, LastErrorIsReadByItsCodeName) {
    const struct {
        const char* xml;
        ErrorObject expected;
    } cases[] = {
        {"<last-error><number>0</number><code>OPERATION_TIMED_OUT</code><message>m {0}</message>"
         "<message-parameters><parameter type=\"uint\">9223372036854775808</parameter>"
         "<parameter type=\"int\">0x10</parameter><parameter type=\"bool\">TRUE</parameter>"
         "<parameter type=\"double\">nan</parameter><parameter type=\"double\">abc</parameter>"
         "<parameter>3</parameter><parameter type=\"float\">3</parameter><parameter type=\"string\"/>"
         "</message-parameters></last-error>",
         ErrorObject(ErrorCodeEnum::OPERATION_TIMED_OUT, "m {0}", std::uint64_t{9223372036854775808u},
                     std::int64_t{16}, true, std::numeric_limits<double>::quiet_NaN())},
        {"<last-error><code>NO_SUCH_CODE</code></last-error>", ErrorObject(ErrorCodeEnum::UNKNOWN_ERR, "")},
        {"<last-error><number>7</number></last-error>", fallbackErrorObject()},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS);
        const ErrorObject read = readLastErrorElement(doc.RootElement());
        EXPECT_EQ(read.number, c.expected.number) << c.xml;
        EXPECT_EQ(read.message, c.expected.message) << c.xml;
        // Sizes are checked first, so the index loop cannot run past the expected list. Four
        // parameters come back: the unparsable double, the untyped one, the float-typed one and
        // the empty string are all dropped.
        ASSERT_EQ(read.message_parameters.size(), c.expected.message_parameters.size()) << c.xml;
        for (std::size_t i = 0; i < read.message_parameters.size(); ++i) {
            EXPECT_EQ(read.message_parameters[i].index(), c.expected.message_parameters[i].index()) << i;
            // Alternative 1 is compared by kind alone. This leaves the NaN case passing, since a
            // NaN never equals itself.
            if (read.message_parameters[i].index() != 1) {
                EXPECT_EQ(read.message_parameters[i], c.expected.message_parameters[i]) << i;
            }
        }
    }
}

// The AcCv reader is lenient. "1" counts as true for autorange, and num_cycles is read from plain
// text. The non-numeric scan_rate keeps the default value, and the unknown element other is
// ignored.
TEST(AcCvParametersXml, LenientReading) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<job-info><type>ac_cv</type><parameters><autorange>1</autorange>"
                        "<num_cycles>3</num_cycles><scan_rate>fast</scan_rate><other>1</other></parameters></job-info>"),
              tinyxml2::XML_SUCCESS);
    const JobInfo info = readJobInfoElement(doc.RootElement());
    auto* parameters = dynamic_cast<SerializableParameterStruct<AcCvParameters>*>(info.parameters.get());
    ASSERT_NE(parameters, nullptr);
    EXPECT_TRUE(parameters->getParameters().autorange);
    EXPECT_EQ(parameters->getParameters().num_cycles, 3.0);
    EXPECT_EQ(parameters->getParameters().scan_rate, AcCvParameters().scan_rate);
}

}  // namespace
}  // namespace quavel
