// Reply framing, fed straight into the processors on the test's thread.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "framingmodel.h"
#include "processor/processor.h"
#include "processor/tavik507kteprocessor.h"
#include "processor/tavik517qlmprocessor.h"
#include "testitems.h"

namespace ProcessorTest {
namespace {

using Processor::AbstractDataProcessor;

constexpr std::size_t kKeep = AbstractDataProcessor::kReceivedKeep;
constexpr std::size_t kMax = AbstractDataProcessor::kReceivedMax;

// What feeding a processor left behind: the items it delivered, in order,
// and the bytes still waiting in its buffer.
struct Outcome {
    std::vector<Item> items;
    std::string residue;
};

// Lets the test look at the receive buffer.
template <class Base>
class Inspectable : public Base {
public:
    using Base::Base;
    std::string buffer() const { return std::string(this->received.begin(), this->received.end()); }
    std::size_t bufferSize() const { return this->received.size(); }
};

template <class P>
Outcome feedInto(const std::vector<std::string_view>& pieces) {
    Outcome outcome;
    Inspectable<P> processor(
        [&outcome](Processor::IDataProcessor*, Processor::EProcessorDecodedType type,
                   const void* data,
                   unsigned size) { outcome.items.push_back(copyItem(type, data, size)); });
    bool overBound = false;
    for (const std::string_view piece : pieces) {
        EXPECT_EQ(Processor::Done,
                  processor.processData(piece.data(), static_cast<unsigned>(piece.size()), 0));
        const std::size_t held = processor.bufferSize();
        if (held > kMax && !overBound) {
            overBound = true;
            ADD_FAILURE() << "buffer holds " << held << " bytes, bound " << kMax;
        }
    }
    outcome.residue = processor.buffer();
    return outcome;
}

// type 0: 507-KTE, 1: 517-QLM.
Outcome feed(int type, const std::vector<std::string_view>& pieces) {
    return type == 0 ? feedInto<Processor::Tavik507KTEProcessor>(pieces)
                     : feedInto<Processor::Tavik517QLMProcessor>(pieces);
}

std::vector<std::string_view> bytewise(std::string_view input) {
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < input.size(); ++i) pieces.push_back(input.substr(i, 1));
    return pieces;
}

// Mostly small pieces with the odd large one, as a USB serial adapter
// delivers them.
std::vector<std::string_view> randomChunks(std::string_view input, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> small(1, 16);
    std::uniform_int_distribution<std::size_t> large(1, 8192);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = (random() % 2 ? small : large)(random);
        pieces.push_back(input.substr(at, n));
        at += pieces.back().size();
    }
    return pieces;
}

// Register-dump text of exactly `size` bytes: lines of "xx " pairs ended by
// CR LF. It holds no status and no prompt.
std::string registerText(std::size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size);
    for (unsigned n = 0; text.size() < size; ++n) {
        text += hex[(n >> 4) & 15];
        text += hex[n & 15];
        text += (n % 16 == 15) ? "\r\n" : " ";
    }
    text.resize(size);
    return text;
}

void expectOutcome(const Outcome& expected, const Outcome& actual) {
    EXPECT_EQ(expected.items, actual.items);
    EXPECT_TRUE(expected.residue == actual.residue)
        << "bytes left in the buffer\n  expected: " << escaped(expected.residue)
        << "\n  actual:   " << escaped(actual.residue);
}

// ---------------------------------------------------------------------------
// The table

struct FramingCase {
    std::string name;
    int type;  // 0: 507-KTE, 1: 517-QLM
    std::vector<std::string> pieces;
    Outcome asGiven;  // fed in the pieces above
    // Fed one byte at a time. Unset when asGiven holds however the bytes are
    // split, which is then also checked with random splits.
    std::optional<Outcome> byteByByte;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

const Item kSuccess = status("COMMAND SUCCESSFUL");
const Item kFailure = status("COMMAND FAILED");

std::vector<FramingCase> framingCases() {
    std::vector<FramingCase> cases = {
        // 507-KTE
        {"EchoStatusDataPrompt",
         0,
         {"v 42 14 0001\r\nCOMMAND SUCCESSFUL\r\n12 34\r\nModel507>"},
         {{kSuccess, data("12 34")}, ""},
         {}},
        {"NoDataLineRunsToBufferEnd",
         0,
         {"COMMAND SUCCESSFUL\r\nModel507>"},
         {{kSuccess, data("Model507>")}, ""},
         {}},
        {"EmptyDataLine",
         0,
         {"COMMAND SUCCESSFUL\r\n\r\nModel507>"},
         {{kSuccess, data("")}, ""},
         {}},
        {"FailedReply",
         0,
         {"COMMAND FAILED\r\nModel507>"},
         {{kFailure, data("Model507>")}, ""},
         {}},
        {"CarriageReturnAloneEndsDataLine",
         0,
         {"COMMAND SUCCESSFUL\r\n12 34\rModel507>"},
         {{kSuccess, data("12 34")}, ""},
         {}},
        // Only CR LF ends the status line: after a bare LF the data line is
        // the one after the next CR LF.
        {"StatusEndedByLineFeedAlone",
         0,
         {"COMMAND SUCCESSFUL\n12\r\nModel507>"},
         {{kSuccess, data("Model507>")}, ""},
         {}},
        {"LonePromptIsKept", 0, {"Model507>"}, {{}, "Model507>"}, {}},
        {"EchoAloneIsKept", 0, {"v 42 14 0001\r\n"}, {{}, "v 42 14 0001\r\n"}, {}},
        // A prompt that came first completes the reply as soon as the status
        // is in, with whatever of the data line has arrived.
        {"PromptBeforeStatusCompletesAtOnce",
         0,
         {"Model507>", "COMMAND SUCCESSFUL\r\n12 3"},
         {{kSuccess, data("12 3")}, ""},
         Outcome{{kSuccess, data("COMMAND SUCCESSFUL")}, "\r\n12 3"}},
        // A CR as the last byte is no CR LF pair yet: the line starts at the
        // status and ends at that CR.
        {"CarriageReturnLastIsNoPair",
         0,
         {"Model507>COMMAND SUCCESSFUL\r"},
         {{kSuccess, data("COMMAND SUCCESSFUL")}, ""},
         Outcome{{kSuccess, data("COMMAND SUCCESSFUL")}, "\r"}},
        {"StatusAtBufferEndWithEarlierPrompt",
         0,
         {"Model507>COMMAND SUCCESSFUL"},
         {{kSuccess, data("COMMAND SUCCESSFUL")}, ""},
         {}},
        {"BytesAfterPromptAreDiscarded",
         0,
         {"COMMAND SUCCESSFUL\r\n12\r\nModel507>v 42 00 0001\r\n"},
         {{kSuccess, data("12")}, ""},
         Outcome{{kSuccess, data("12")}, "v 42 00 0001\r\n"}},
        {"SecondReplyInSameBlockIsDiscarded",
         0,
         {"COMMAND SUCCESSFUL\r\n12\r\nModel507>COMMAND FAILED\r\n\r\nModel507>"},
         {{kSuccess, data("12")}, ""},
         Outcome{{kSuccess, data("12"), kFailure, data("")}, ""}},
        {"SuccessWinsOverEarlierFailure",
         0,
         {"COMMAND FAILED\r\nEE\r\nCOMMAND SUCCESSFUL\r\n12\r\nModel507>"},
         {{kSuccess, data("12")}, ""},
         {}},
        // A mismatch resets the count to 1 on the pattern's first byte, so a
        // doubled 'C' still starts a match, at the second 'C'.
        {"DoubledFirstByteStillMatches",
         0,
         {"Model507>CCOMMAND SUCCESSFUL"},
         {{kSuccess, data("COMMAND SUCCESSFUL")}, ""},
         {}},
        // The count never falls back to a partial match inside the bytes
        // already matched: this status is not seen.
        {"StatusOverlappingAPartialOneIsMissed",
         0,
         {"COMMAND SUCOMMAND SUCCESSFUL\r\n12\r\nModel507>"},
         {{}, "COMMAND SUCOMMAND SUCCESSFUL\r\n12\r\nModel507>"},
         {}},

        // 517-QLM: the prompt must match the status.
        {"QlmSuccessWithItsPrompt",
         1,
         {"COMMAND SUCCESSFUL\r\n01\r\ndiag_mf00>"},
         {{kSuccess, data("01")}, ""},
         {}},
        {"QlmSuccessWithFailurePrompt",
         1,
         {"COMMAND SUCCESSFUL\r\n01\r\nModel517_DEM>"},
         {{}, "COMMAND SUCCESSFUL\r\n01\r\nModel517_DEM>"},
         {}},
        {"QlmFailureWithItsPrompt",
         1,
         {"COMMAND FAILED\r\nModel517_DEM>"},
         {{kFailure, data("Model517_DEM>")}, ""},
         {}},
        {"QlmFailureWithSuccessPrompt",
         1,
         {"COMMAND FAILED\r\ndiag_mf00>"},
         {{}, "COMMAND FAILED\r\ndiag_mf00>"},
         {}},
        {"QlmFailureThenSuccessPromptWaitsForItsOwn",
         1,
         {"COMMAND FAILED\r\nEE\r\ndiag_mf00>", "Model517_DEM>"},
         {{kFailure, data("EE")}, ""},
         {}},
    };

    // The bound on the receive buffer. A module streaming text with no
    // status line must not grow it without end, and a reply that follows
    // must still frame as if nothing had been cut.
    const std::string reply = "v 42 00 0001\r\nCOMMAND SUCCESSFUL\r\n5A\r\nModel507>";
    cases.push_back({"LongTextThenReply",
                     0,
                     {registerText(3 * kMax), reply},
                     {{kSuccess, data("5A")}, ""},
                     {}});
    // The block that overflows the bound ends inside a status; one byte at a
    // time the cut comes after "COMMAN".
    cases.push_back({"StatusArrivingAcrossTheCut",
                     0,
                     {registerText(kMax - 5) + "COMMAND SUC", "CESSFUL\r\n12 34\r\nModel507>"},
                     {{kSuccess, data("12 34")}, ""},
                     {}});
    cases.push_back({"FailureStatusArrivingAcrossTheCut",
                     0,
                     {registerText(kMax - 9) + "COMMAND FAI", "LED\r\n\r\nModel507>"},
                     {{kFailure, data("")}, ""},
                     {}});
    // A prompt once seen stays seen, however much text follows it.
    cases.push_back({"PromptSeenBeforeLongText",
                     0,
                     {"Model507>", registerText(3 * kMax), "COMMAND SUCCESSFUL\r\n12"},
                     {{kSuccess, data("12")}, ""},
                     Outcome{{kSuccess, data("COMMAND SUCCESSFUL")}, "\r\n12"}});
    // A status inside the kept tail survives the cut, and so does a prompt
    // cut short at the end of the block that overflowed.
    cases.push_back({"ReplyStartedBeforeTheCut",
                     0,
                     {registerText(kKeep + 200),
                      "COMMAND FAILED\r\nEE\r\n" + registerText(kKeep - 200) + "Model5", "07>"},
                     {{kFailure, data("EE")}, ""},
                     {}});
    // A status that falls out of the kept tail is forgotten: its prompt
    // never came within the bound, so that reply is given up.
    cases.push_back({"StatusOlderThanKeptTailIsForgotten",
                     0,
                     {"COMMAND SUCCESSFUL\r\n12\r\n", registerText(3 * kMax), "Model507>",
                      "COMMAND FAILED\r\nEE\r\n"},
                     {{kFailure, data("EE")}, ""},
                     Outcome{{kFailure, data("COMMAND FAILED")}, "\r\nEE\r\n"}});
    return cases;
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, DeliversTheExpectedItems) {
    const FramingCase& c = GetParam();
    std::string input;
    std::vector<std::string_view> given;
    for (const std::string& piece : c.pieces) {
        input += piece;
        given.push_back(piece);
    }
    const std::string shown = escaped(input);
    {
        SCOPED_TRACE("fed in " + std::to_string(given.size()) + " piece(s): " + shown);
        expectOutcome(c.asGiven, feed(c.type, given));
    }
    {
        SCOPED_TRACE("fed byte by byte: " + shown);
        expectOutcome(c.byteByByte.value_or(c.asGiven), feed(c.type, bytewise(input)));
    }
    if (!c.byteByByte) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("fed in random pieces, seed " + std::to_string(seed) + ": " + shown);
            expectOutcome(c.asGiven, feed(c.type, randomChunks(input, seed)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Framing, ::testing::ValuesIn(framingCases()),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------
// The processors search incrementally, picking up where the previous block
// ended. That must give exactly what a fresh search of the whole buffer on
// every block gives (FramingModel), so traffic built from fragments of
// statuses, prompts and line ends is run through both, split at random.

TEST(FramingTraffic, MatchesAFreshSearchOfTheWholeBuffer) {
    static const char* const fragments[] = {
        "COMMAND SUCCESSFUL",
        "COMMAND FAILED",
        "COMMAND SU",
        "COMMAND SUCC",
        "COMMAND ",
        "COMM",
        "C",
        "CO",
        "Model507>",
        "Model50",
        "M",
        "Model517_DEM>",
        "Model517_DE",
        "diag_mf00>",
        "diag_mf0",
        "d",
        "\r\n",
        "\r",
        "\n",
        "12 34 ",
        "v 42 00 0100",
    };
    std::mt19937 random(7);
    for (const int type : {0, 1}) {
        for (int round = 0; round < 3000; ++round) {
            std::string input;
            const int count = 1 + static_cast<int>(random() % 24);
            for (int i = 0; i < count; ++i) input += fragments[random() % std::size(fragments)];

            testsupport::FramingModel plain(type == 0 ? "Model507>" : "diag_mf00>",
                                            type == 0 ? "Model507>" : "Model517_DEM>");
            const std::vector<std::string_view> pieces = randomChunks(input, random());
            Outcome expected;
            for (const std::string_view piece : pieces) {
                if (const auto reply = plain.feed(piece)) {
                    expected.items.push_back(status(reply->status));
                    // As a view: for a std::string, lookup would pick std::data.
                    expected.items.push_back(data(std::string_view(reply->data)));
                }
            }
            expected.residue = plain.buffer();

            std::string split;
            for (const std::string_view piece : pieces) split += escaped(piece) + " ";
            SCOPED_TRACE("type " + std::to_string(type) + ", pieces " + split);
            expectOutcome(expected, feed(type, pieces));
            if (HasFailure()) return;
        }
    }
}

// A port closed, reopened or purged starts a new context: what the
// processor held of the old one is forgotten, and blocks of the old one
// that arrive late are ignored. Bytes lost in the middle of the stream
// fail the reply in progress, and its tail (up to its prompt) is skipped.
TEST(FramingRestart, NothingOfAnEarlierStretchIsGluedToTheNext) {
    struct Step {
        enum { Push, Restart, RestartLost } what;
        int context;
        std::string_view bytes;
    };
    struct Case {
        const char* name;
        int type;
        std::vector<Step> steps;
        std::vector<Item> items;
    };
    const Item lost{Processor::ReplyLost, ""};
    const std::vector<Case> cases = {
        {"reply cut off by a reopen",
         0,
         {{Step::Push, 0, "\r\n5A 00 A5"},
          {Step::Restart, 1, ""},
          {Step::Push, 1, "i\r\nCOMMAND SUCCESSFUL\r\n01 \r\nModel507>"}},
         {status("COMMAND SUCCESSFUL"), data("01 ")}},
        {"late block of the closed port",
         0,
         {{Step::Restart, 1, ""},
          {Step::Push, 0, "COMMAND SUCCESSFUL\r\n99 \r\nModel507>"},
          {Step::Push, 1, "COMMAND SUCCESSFUL\r\n01 \r\nModel507>"}},
         {status("COMMAND SUCCESSFUL"), data("01 ")}},
        {"bytes lost: the tail of the reply is skipped",
         0,
         {{Step::Push, 2, "v 42 00 0100\r\nCOMMAND SUCC"},
          {Step::RestartLost, 2, ""},
          {Step::Push, 2, "FUL\r\n01 02 \r\nMode"},
          {Step::Push, 2, "l507>v 40 00 0001\r\nCOMMAND SUCCESSFUL\r\n03 \r\nModel507>"}},
         {lost, status("COMMAND SUCCESSFUL"), data("03 ")}},
        {"bytes lost on the 517-QLM: either prompt ends the tail",
         1,
         {{Step::RestartLost, 0, ""},
          {Step::Push, 0, "COMMAND FAILED\r\nModel517_DEM>"},
          {Step::Push, 0, "COMMAND SUCCESSFUL\r\n0A \r\ndiag_mf00>"}},
         {lost, status("COMMAND SUCCESSFUL"), data("0A ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        auto handler = [&items](Processor::IDataProcessor*, Processor::EProcessorDecodedType type,
                                const void* bytes,
                                unsigned size) { items.push_back(copyItem(type, bytes, size)); };
        std::unique_ptr<Processor::IDataProcessor> processor;
        if (c.type == 0)
            processor = std::make_unique<Processor::Tavik507KTEProcessor>(handler);
        else
            processor = std::make_unique<Processor::Tavik517QLMProcessor>(handler);
        for (const Step& step : c.steps) {
            if (step.what == Step::Push)
                processor->processData(step.bytes.data(), static_cast<unsigned>(step.bytes.size()),
                                       step.context);
            else
                processor->restart(step.context, step.what == Step::RestartLost);
        }
        EXPECT_EQ(items, c.items);
    }
}

}  // namespace
}  // namespace ProcessorTest
