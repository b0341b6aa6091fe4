// The H.245 codec: every message the terminal sends is decoded by tshark's own H.245 dissector
// (aligned PER) to the field values we meant, hand-made octets decode to the right tree, and
// each message decodes back to the tree it came from.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "per_codec.h"
#include "value_text.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "tshark_h245.h"

namespace h324m {
namespace {

// Checks the H.245 codec from four sides, mostly through one table of messages written as value
// text. build() turns a text into a tree and h245_encode turns that into octets; one test gives
// the octets to tshark and looks for the expected lines, another decodes them again and compares
// the printed trees. Hand-composed octets test the decoder without relying on the encoder, and
// malformed trees test that the encoder refuses them. Trees are local to each test or loop pass,
// so a node index means something only together with its own tree.
struct Sample {
    // Labels failures; it plays no part in the encoding.
    const char* name;
    const char* tree;                // value text under MultimediaSystemControlMessage
    std::vector<const char*> tshark; // lines tshark must show for it
};

// The local capability set as the configuration carries it.
const char* kTcs = R"(
1 request
+ terminalCapabilitySet
+ sequenceNumber = 1
protocolIdentifier = {0 0 8 245 0 8}
multiplexCapability
+ h223Capability
+ transportWithI-frames = 0
videoWithAL1 = 0
videoWithAL2 = 1
videoWithAL3 = 1
audioWithAL1 = 0
audioWithAL2 = 1
audioWithAL3 = 0
dataWithAL1 = 0
dataWithAL2 = 0
dataWithAL3 = 0
maximumAl2SDUSize = 512
maximumAl3SDUSize = 512
maximumDelayJitter = 10
h223MultiplexTableCapability
+ basic
- maxMUXPDUSizeCapability = 1
nsrpSupport = 1
mobileOperationTransmitCapability
+ modeChangeCapability = 1
h223AnnexA = 1
h223AnnexADoubleFlag = 1
h223AnnexB = 1
h223AnnexBwithHeader = 1
3 capabilityTable
+ *
+ capabilityTableEntryNumber = 1
capability
+ receiveAndTransmitVideoCapability
+ genericVideoCapability
+ capabilityIdentifier
+ standard = { itu-t(0) recommendation(0) h(8) 245 generic-capabilities(1) video(0) ISO-IEC14496-2(0) }
- maxBitRate = 560
nonCollapsing
+ *
+ parameterIdentifier
+ standard = 0
- parameterValue
+ unsignedMax = 8
4 *
+ capabilityTableEntryNumber = 263
capability
+ receiveAndTransmitVideoCapability
+ h263VideoCapability
+ sqcifMPI = 2
qcifMPI = 2
maxBitRate = 560
unrestrictedVector = 0
arithmeticCoding = 0
advancedPrediction = 0
pbFrames = 0
temporalSpatialTradeOffCapability = 1
hrd-B = 578
bppMaxKb = 64
errorCompensation = 0
4 *
+ capabilityTableEntryNumber = 475
capability
+ receiveAndTransmitAudioCapability
+ genericAudioCapability
+ capabilityIdentifier
+ standard = { itu-t(0) recommendation(0) h(8) 245 generic-capabilities(1) audio(1) amr(1) }
- maxBitRate = 122
collapsing
+ *
+ parameterIdentifier
+ standard = 0
- parameterValue
+ unsignedMin = 1
4 *
+ capabilityTableEntryNumber = 7231
capability
+ receiveAndTransmitAudioCapability
+ g7231
+ maxAl-sduAudioFrames = 1
silenceSuppression = 1
4 *
+ capabilityTableEntryNumber = 5
capability
+ receiveAndTransmitUserInputCapability
+ basicString
3 capabilityDescriptors
+ *
+ capabilityDescriptorNumber = 0
simultaneousCapabilities
+ *
+ * = 1
* = 263
- *
+ * = 475
* = 7231
- *
+ * = 5
)";

// In the value text a leading number gives the absolute depth of a line, "+" goes one level deeper
// than the line before, "-" one level up, and no prefix stays at the same level. So in kTcs
// "request" is at 1, "terminalCapabilitySet" at 2 and "sequenceNumber" at 3, and "3
// capabilityTable" returns to the level of "sequenceNumber" from deep inside. A "*" is an unnamed
// element of a list. A wrong prefix attaches a field to another parent, so count the depth when
// adding lines.
std::vector<Sample> samples()
{
    // The expected lines use tshark's spelling, not that of the value text: flags are written 0 or
    // 1 but shown as False or True, choices appear with their index, as in "slave (1)", and object
    // identifiers are dotted. In functionNotSupported the returned octets 4c000128 are themselves
    // a message, the picture update on channel 2, which is why tshark is expected to name
    // videoFastUpdatePicture there.
    return {
        {"msd",
            "1 request\n+ masterSlaveDetermination\n+ terminalType = "
            "128\nstatusDeterminationNumber = 1193046",
            {"terminalType: 128", "statusDeterminationNumber: 1193046"}},
        {"msdAck", "1 response\n+ masterSlaveDeterminationAck\n+ decision\n+ slave",
            {"masterSlaveDeterminationAck", "decision: slave (1)"}},
        {"tcs", kTcs,
            {"sequenceNumber: 1", "protocolIdentifier: 0.0.8.245.0.8", "videoWithAL2: True",
                "maximumAl2SDUSize: 512", "maximumDelayJitter: 10", "nsrpSupport: True",
                "h223AnnexBwithHeader: True", "capabilityTableEntryNumber: 7231",
                "capabilityTableEntryNumber: 475", "hrd-B: 578", "bppMaxKb: 64",
                "errorCompensation: False", "temporalSpatialTradeOffCapability: True",
                "maxAl-sduAudioFrames: 1", "silenceSuppression: True", "basicString",
                "unsignedMax: 8", "unsignedMin: 1", "maxBitRate: 122", "standard: 0.0.8.245.1.1.1",
                "alternativeCapability: 263"}},
        {"tcsAck", "1 response\n+ terminalCapabilitySetAck\n+ sequenceNumber = 1",
            {"terminalCapabilitySetAck", "sequenceNumber: 1"}},
        {"tcsReject",
            "1 response\n+ terminalCapabilitySetReject\n+ sequenceNumber = 3\ncause\n+ "
            "tableEntryCapacityExceeded\n+ highestEntryNumberProcessed = 263",
            {"terminalCapabilitySetReject", "highestEntryNumberProcessed: 263"}},
        {"olcVideo",
            "1 request\n+ openLogicalChannel\n+ forwardLogicalChannelNumber = 2\n"
            "forwardLogicalChannelParameters\n+ dataType\n+ videoData\n+ h263VideoCapability\n"
            "+ qcifMPI = 2\nmaxBitRate = 480\nunrestrictedVector = 0\narithmeticCoding = 0\n"
            "advancedPrediction = 0\npbFrames = 0\ntemporalSpatialTradeOffCapability = 1\n"
            "4 multiplexParameters\n+ h223LogicalChannelParameters\n+ adaptationLayerType\n"
            "+ al3\n+ controlFieldOctets = 1\nsendBufferSize = 1024\n6 segmentableFlag = 1\n"
            "3 reverseLogicalChannelParameters\n+ dataType\n+ nullData",
            {"forwardLogicalChannelNumber: 2", "qcifMPI: 2", "maxBitRate: 480",
                "controlFieldOctets: 1", "sendBufferSize: 1024", "segmentableFlag: True",
                "nullData"}},
        {"olcAudio",
            "1 request\n+ openLogicalChannel\n+ forwardLogicalChannelNumber = 1\n"
            "forwardLogicalChannelParameters\n+ dataType\n+ audioData\n+ genericAudioCapability\n"
            "+ capabilityIdentifier\n+ standard = {0 0 8 245 1 1 1}\n- maxBitRate = 122\n"
            "4 multiplexParameters\n+ h223LogicalChannelParameters\n+ adaptationLayerType\n"
            "+ al2WithSequenceNumbers\n- segmentableFlag = 0",
            {"forwardLogicalChannelNumber: 1", "al2WithSequenceNumbers", "segmentableFlag: False",
                "standard: 0.0.8.245.1.1.1"}},
        {"olcAck",
            "1 response\n+ openLogicalChannelAck\n+ forwardLogicalChannelNumber = 2\n"
            "reverseLogicalChannelParameters\n+ reverseLogicalChannelNumber = 7",
            {"openLogicalChannelAck", "reverseLogicalChannelNumber: 7"}},
        {"olcReject",
            "1 response\n+ openLogicalChannelReject\n+ forwardLogicalChannelNumber = 3\ncause\n"
            "+ dataTypeALCombinationNotSupported",
            {"openLogicalChannelReject", "dataTypeALCombinationNotSupported"}},
        {"clc",
            "1 request\n+ closeLogicalChannel\n+ forwardLogicalChannelNumber = 3\nsource\n+ lcse\n"
            "- reason\n+ reopen",
            {"closeLogicalChannel", "source: lcse (1)", "reason: reopen (1)"}},
        {"clcAck", "1 response\n+ closeLogicalChannelAck\n+ forwardLogicalChannelNumber = 3",
            {"closeLogicalChannelAck", "forwardLogicalChannelNumber: 3"}},
        {"mes",
            "1 request\n+ multiplexEntrySend\n+ sequenceNumber = 4\nmultiplexEntryDescriptors\n"
            "+ *\n+ multiplexTableEntryNumber = 1\nelementList\n+ *\n+ type\n+ "
            "logicalChannelNumber = 1\n"
            "- repeatCount\n+ untilClosingFlag\n"
            "4 *\n+ multiplexTableEntryNumber = 3\nelementList\n+ *\n+ type\n+ subElementList\n"
            "+ *\n+ type\n+ logicalChannelNumber = 1\n- repeatCount\n+ finite = 32\n"
            "9 *\n+ type\n+ logicalChannelNumber = 2\n- repeatCount\n+ finite = 100\n"
            "7 repeatCount\n+ untilClosingFlag",
            {"multiplexEntrySend", "sequenceNumber: 4", "multiplexTableEntryNumber: 3",
                "finite: 32", "finite: 100", "untilClosingFlag"}},
        {"mesAck",
            "1 response\n+ multiplexEntrySendAck\n+ sequenceNumber = 4\nmultiplexTableEntryNumber\n"
            "+ * = 1\n* = 3",
            {"multiplexEntrySendAck", "MultiplexTableEntryNumber: 3"}},
        {"mesReject",
            "1 response\n+ multiplexEntrySendReject\n+ sequenceNumber = 5\nrejectionDescriptions\n"
            "+ *\n+ multiplexTableEntryNumber = 2\ncause\n+ descriptorTooComplex",
            {"multiplexEntrySendReject", "descriptorTooComplex"}},
        {"rme", "1 request\n+ requestMultiplexEntry\n+ entryNumbers\n+ * = 1\n* = 2",
            {"requestMultiplexEntry", "MultiplexTableEntryNumber: 2"}},
        {"rtd", "1 request\n+ roundTripDelayRequest\n+ sequenceNumber = 9",
            {"roundTripDelayRequest", "sequenceNumber: 9"}},
        {"rtdResponse", "1 response\n+ roundTripDelayResponse\n+ sequenceNumber = 9",
            {"roundTripDelayResponse", "sequenceNumber: 9"}},
        {"requestMode",
            "1 request\n+ requestMode\n+ sequenceNumber = 3\nrequestedModes\n+ *\n+ *\n+ type\n"
            "+ videoMode\n+ h263VideoMode\n+ resolution\n+ qcif\n- bitRate = "
            "480\nunrestrictedVector = 0\n"
            "arithmeticCoding = 0\nadvancedPrediction = 0\npbFrames = 0\n6 h223ModeParameters\n"
            "+ adaptationLayerType\n+ al3\n+ controlFieldOctets = 1\nsendBufferSize = 512\n"
            "7 segmentableFlag = 1\n5 *\n+ type\n+ audioMode\n+ genericAudioMode\n+ "
            "capabilityIdentifier\n"
            "+ standard = {0 0 8 245 1 1 1}\n- maxBitRate = 122",
            {"requestMode", "h263VideoMode", "resolution: qcif (1)", "bitRate: 480",
                "controlFieldOctets: 1", "genericAudioMode"}},
        {"requestModeAck",
            "1 response\n+ requestModeAck\n+ sequenceNumber = 3\nresponse\n+ "
            "willTransmitLessPreferredMode",
            {"requestModeAck", "willTransmitLessPreferredMode"}},
        {"maintenanceLoop", "1 request\n+ maintenanceLoopRequest\n+ type\n+ mediaLoop = 2",
            {"maintenanceLoopRequest", "mediaLoop: 2"}},
        {"flowControl",
            "1 command\n+ flowControlCommand\n+ scope\n+ logicalChannelNumber = 2\n- restriction\n"
            "+ maximumBitRate = 320",
            {"flowControlCommand", "maximumBitRate: 320"}},
        {"requestChannelClose",
            "1 request\n+ requestChannelClose\n+ forwardLogicalChannelNumber = 1",
            {"requestChannelClose", "forwardLogicalChannelNumber: 1"}},
        {"requestModeReject",
            "1 response\n+ requestModeReject\n+ sequenceNumber = 2\ncause\n+ requestDenied",
            {"requestModeReject", "requestDenied"}},
        {"fastUpdate",
            "1 command\n+ miscellaneousCommand\n+ logicalChannelNumber = 2\ntype\n+ "
            "videoFastUpdatePicture",
            {"miscellaneousCommand", "videoFastUpdatePicture"}},
        {"fastUpdateGob",
            "1 command\n+ miscellaneousCommand\n+ logicalChannelNumber = 2\ntype\n+ "
            "videoFastUpdateGOB\n"
            "+ firstGOB = 3\nnumberOfGOBs = 5",
            {"firstGOB: 3", "numberOfGOBs: 5"}},
        {"tsto",
            "1 command\n+ miscellaneousCommand\n+ logicalChannelNumber = 2\ntype\n+ "
            "videoTemporalSpatialTradeOff = 17",
            {"videoTemporalSpatialTradeOff: 17"}},
        {"maxPdu",
            "1 command\n+ miscellaneousCommand\n+ logicalChannelNumber = 1\ntype\n+ "
            "maxH223MUXPDUsize = 160",
            {"maxH223MUXPDUsize: 160"}},
        {"endSession", "1 command\n+ endSessionCommand\n+ disconnect",
            {"endSessionCommand: disconnect (1)"}},
        {"muxReconfiguration",
            "1 command\n+ h223MultiplexReconfiguration\n+ h223ModeChange\n+ toLevel1",
            {"h223MultiplexReconfiguration", "toLevel1"}},
        {"skew",
            "1 indication\n+ h223SkewIndication\n+ logicalChannelNumber1 = "
            "2\nlogicalChannelNumber2 = 1\nskew = 120",
            {"logicalChannelNumber1: 2", "skew: 120"}},
        {"tstoIndication",
            "1 indication\n+ miscellaneousIndication\n+ logicalChannelNumber = 2\ntype\n+ "
            "videoTemporalSpatialTradeOff = 5",
            {"miscellaneousIndication", "videoTemporalSpatialTradeOff: 5"}},
        {"userInput", "1 indication\n+ userInput\n+ alphanumeric = '12#'", {"alphanumeric: 12#"}},
        {"vendorT35",
            "1 indication\n+ vendorIdentification\n+ vendor\n+ h221NonStandard\n+ t35CountryCode = "
            "181\n"
            "t35Extension = 0\nmanufacturerCode = 4660\n3 productNumber = 'VT "
            "phone'\nversionNumber = '2.3'",
            {"t35CountryCode: United States (181)", "manufacturerCode: 4660",
                "productNumber: VT phone", "versionNumber: 2.3"}},
        {"vendorObject", "1 indication\n+ vendorIdentification\n+ vendor\n+ object = {0 0 8 245 1}",
            {"object: 0.0.8.245.1"}},
        {"functionNotSupported",
            "1 indication\n+ functionNotSupported\n+ cause\n+ unknownFunction\n- returnedFunction "
            "= [4c000128]",
            {"functionNotSupported", "unknownFunction", "videoFastUpdatePicture"}},
    };
}

// Parses the text below a new message root in the caller's tree and returns that root, which is
// valid only while the tree lives.
int build(ValueTree& tree, const char* text)
{
    // The root is not part of the text; depth 1 of the text hangs directly below it.
    int root = tree.add_root(field_id("MultimediaSystemControlMessage"));
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so a parse error marks the test
    // as failed but the caller still goes on with the root.
    EXPECT_TRUE(parse_value_text(tree, root, text, &error)) << error;
    return root;
}

// Encodes the whole table first and then has tshark dissect it in one batch. An independent
// decoder matters here because an encoder and a decoder that share the same mistake would still
// agree with each other.
TEST(H245Codec, TsharkDecodesEveryMessageToTheFieldsWeEncoded)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    ZJX_REQUIRE_TOOL(text2pcap, "text2pcap", "tshark");
    zjx::testing::ScratchDir dir;
    std::vector<std::vector<uint8_t>> encoded;
    // Kept for both loops, since entry i of the table, of the encoded messages and of the frames
    // must be the same message.
    const auto table = samples();
    for (const Sample& s : table) {
        ValueTree tree;
        int root = build(tree, s.tree);
        std::vector<uint8_t> bytes;
        std::string error;
        // Stops the test at the first failure, because leaving a message out would pair each later
        // frame with the wrong sample.
        ASSERT_TRUE(h245_encode(tree, root, bytes, &error)) << s.name << ": " << error;
        encoded.push_back(bytes);
    }
    auto frames = tshark_frames(tshark, text2pcap, dir, encoded);
    // Makes the indexing below valid, and catches a message that produced no frame or more than
    // one.
    ASSERT_EQ(frames.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        // Extra or missing bits can leave the first fields readable, so the expected lines alone
        // would not show that the rest of the message went wrong.
        EXPECT_EQ(frames[i].find("Malformed"), std::string::npos) << frames[i];
        // Also rejects frames that tshark dissects but attaches a remark to.
        EXPECT_EQ(frames[i].find("Expert Info"), std::string::npos) << frames[i];
        // Each line is searched for on its own anywhere in the frame, so neither the order nor the
        // nesting of the fields is checked here.
        for (const char* line : table[i].tshark)
            EXPECT_NE(frames[i].find(line), std::string::npos) << "missing '" << line << "' in\n"
                                                               << frames[i];
    }
}

// Covers what the tshark lines leave out: they name selected fields, whereas the printed trees
// compare every field and its nesting.
TEST(H245Codec, EveryMessageDecodesBackToItsTree)
{
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        ValueTree tree;
        int root = build(tree, s.tree);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(h245_encode(tree, root, bytes));
        // Decoding goes into an empty tree, so nothing from the source tree can stand in for a
        // field the decoder missed.
        ValueTree back;
        std::string error;
        size_t used = 0;
        int node = h245_decode(bytes, back, &error, &used);
        ASSERT_GE(node, 0) << error;
        // The decoder must consume exactly what the encoder wrote; a smaller count would mean
        // octets that belong to no field.
        EXPECT_EQ(used, bytes.size());
        // Node indexes from two trees cannot be compared, so their printed forms are.
        EXPECT_EQ(back.print(node), tree.print(root));
        // Every shorter prefix is refused, leaving nothing behind.
        for (size_t cut = 0; cut + 1 < bytes.size(); ++cut) {
            // A new tree for each cut makes the size check below count only what this one decode
            // left behind.
            ValueTree partial;
            // A view of the first octets without a copy; at cut 0 it is empty, so empty input is
            // tried as well.
            std::span<const uint8_t> head(bytes.data(), cut);
            // Both outcomes are allowed for a truncated message, but each has its own condition
            // below.
            int bad = h245_decode(head, partial, &error);
            if (bad >= 0) {
                // Only trailing optional/zero bits may be absent: the tree must still differ.
                EXPECT_NE(partial.print(bad), tree.print(root)) << "cut " << cut;
            } else {
                // A decode that fails halfway must take back the nodes it had already added, so
                // that a caller can go on using its tree after a bad message.
                EXPECT_EQ(partial.size(), 0u);
            }
        }
    }
}

// Octets composed by hand from X.691 and the H.245 module (tshark agrees with them).
TEST(H245Codec, DecodesHandComposedOctets)
{
    // Traced bit by bit, 0x4c is 0 10 0 110 0: no extension, command 2, no extension, alternative
    // 6, no extension. The channel number starts at 1 and is sent less one, so 00 01 means 2. In
    // 0x28, or 0 0101 000, the extension bit is followed by alternative 5 and three bits of
    // padding.
    struct Case {
        // In 28 00 07 the bits 0 01 0 10000 select response 1 and its alternative 16, the ninth of
        // them falling in the second octet; the rest of that octet is an extension bit and
        // padding, and the sequence number 7 starts on an octet boundary.
        std::vector<uint8_t> bytes;
        // Dotted field names from the message root down, without the name of the root itself.
        const char* path;
        // For the determination number, the second 0x80 starts with the bits 10, a length of three
        // octets counted from one, and 12 34 56 follow as the value.
        int32_t value;
    } cases[] = {
        // request(0) masterSlaveDetermination(1): type 128, number 0x123456 in three octets.
        {{0x01, 0x00, 0x80, 0x80, 0x12, 0x34, 0x56},
            "request.masterSlaveDetermination.statusDeterminationNumber", 0x123456},
        {{0x01, 0x00, 0x80, 0x80, 0x12, 0x34, 0x56},
            "request.masterSlaveDetermination.terminalType", 128},
        // response(1) roundTripDelayResponse(16): sequence number 7.
        {{0x28, 0x00, 0x07}, "response.roundTripDelayResponse.sequenceNumber", 7},
        // command(2) miscellaneousCommand(6): channel 2, videoFastUpdatePicture(5).
        {{0x4c, 0x00, 0x01, 0x28}, "command.miscellaneousCommand.logicalChannelNumber", 2},
    };
    // The determination message appears twice because each case checks one field.
    for (const Case& c : cases) {
        ValueTree tree;
        std::string error;
        int root = h245_decode(c.bytes, tree, &error);
        // A negative result means the octets were refused, and it must not reach find() as a node.
        ASSERT_GE(root, 0) << error;
        int node = tree.find(root, c.path);
        // Printing the tree on failure shows where the decoder put the field instead.
        ASSERT_GE(node, 0) << c.path << "\n" << tree.print(root);
        EXPECT_EQ(tree.at(node).value, c.value) << c.path;
    }
    // The picture update is a choice without a value, so it does not fit the table of path and
    // number; its presence in the tree is the whole check.
    ValueTree tree;
    int root = h245_decode(std::vector<uint8_t>{0x4c, 0x00, 0x01, 0x28}, tree);
    EXPECT_GE(tree.find(root, "command.miscellaneousCommand.type.videoFastUpdatePicture"), 0);
}

// Each text breaks one rule of the syntax, and the encoder has to refuse it instead of sending
// octets the remote could not decode.
TEST(H245Codec, RefusesTreesThatBreakTheSyntax)
{
    // In order: a value too large for its one-octet field, a mandatory field left out, a name the
    // syntax does not have, a choice with nothing chosen, a list without its required first
    // element, and a sequence without its mandatory choice. The first text is in parentheses to
    // show that its two literals form one entry.
    const char* bad[] = {
        ("1 request\n+ masterSlaveDetermination\n+ terminalType = 256\nstatusDeterminationNumber = "
         "1"),
        "1 request\n+ masterSlaveDetermination\n+ terminalType = 1",
        "1 request\n+ nosuchRequest",
        "1 request",
        "1 request\n+ multiplexEntrySend\n+ sequenceNumber = 1\nmultiplexEntryDescriptors",
        "1 request\n+ maintenanceLoopRequest",
    };
    for (const char* text : bad) {
        ValueTree tree;
        // build() expects the parse to succeed, so each text, even the one with the unknown name,
        // has to get past the parser and be refused by the encoder.
        int root = build(tree, text);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(h245_encode(tree, root, bytes, &error)) << text;
        // A refusal must come with a reason, since the other tests print this text when encoding
        // fails.
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace h324m
