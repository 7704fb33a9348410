// The module base driven as the client and the pages drive it: console
// messages through onMessage, page calls through the slots, requests
// recorded as they are emitted, timers waited for with generous bounds.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/module507kte.h"
#include "modules/module517qlm.h"
#include "modules/modulesettings.h"
#include "testhelpers.h"

namespace ModulesTest {
namespace {

namespace pt = boost::property_tree;
using Strings = std::vector<std::string>;
using Statuses = std::vector<EBoardStatus>;

// The 507-KTE's start command. Tests compare it byte for byte wherever the module probes with it
// or sends it after a refresh command got no reply.
const std::string kteStart = "EZWBB_XCZLSGFVTTN_AXCSW\r\n";
// The 517-QLM's start command. Unlike the 507-KTE's, it is the probe only once a page has reported
// the stack view; before that, and on other screens, the 517-QLM probes with "i\r\n".
const std::string qlmStart = "n 63 01 1986\r\n";
// Info texts the pages receive: the first each time a probe goes out, the second when a probe's
// timer runs out with no reply.
const QString attempting = QStringLiteral("Attempting Connection...");
const QString timedOut = QStringLiteral("Command Timed Out");

// Type name that heads every data reply text, so a wrong Kind makes every replyText comparison
// fail.
const char* kindName(Kind kind) {
    return kind == Kind::Kte ? "507-KTE" : "517-QLM";
}

// Start command per kind, for the tests where the start command replaces a refresh command that
// got no reply.
std::string startOf(Kind kind) {
    return kind == Kind::Kte ? kteStart : qlmStart;
}

// Short form for the many std::string to QString conversions; it decodes as UTF-8, which is why
// reply bytes are not passed through it.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The reply text a page receives for `command` answered with `bytes`.
QString replyText(Kind kind, const std::string& command, const std::string& bytes) {
    // Built as type name, CRLF, command, then each byte as one Latin-1 character. For example, Kte
    // with "v 01 00 0010\r\n" and "00 1A \r" gives "507-KTE\r\nv 01 00 0010\r\n00 1A \r", and byte
    // 0xFF becomes U+00FF.
    return QString::fromLatin1(kindName(kind)) + QStringLiteral("\r\n") + q(command) +
           QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
}

// A module type whose default refresh list the test chooses.
class BareModule : public ModuleBase {
public:
    // A descriptor named BARE with type 9 and module id 7. The defaults list is moved in, so each
    // instance owns its own copy.
    explicit BareModule(Strings defaults)
        : ModuleBase(makeDescriptor(QStringLiteral("BARE"), 9), 7), defaults_(std::move(defaults)) {
        settings = std::make_shared<ModuleSettings>();
        kteScreen = true;
    }

protected:
    std::string startCommand() const override { return "start\r\n"; }
    // Whatever the test chose replaces the caller's list. An empty choice means an empty refresh
    // request leaves nothing to send.
    void defaultRefreshCommands(Strings& commands) const override { commands = defaults_; }
    int processorType() const override { return 2; }

private:
    Strings defaults_;
};

// Reads the port back through saveSettings, so a test sees what a project would store rather than
// what selectedPort() reports. The ptree get throws if settings.port is missing.
std::string savedPort(const ModuleBase& module) {
    pt::ptree element;
    module.saveSettings(element);
    return element.get<std::string>("settings.port");
}

// ---- connection -------------------------------------------------------------

TEST(ModuleConnection, ProbeIsTheStartCommandOnlyOnTheStackView) {
    // One row per kind and screen state, naming the probe and processor type the single open
    // request must carry.
    struct Case {
        const char* label;
        Kind kind;
        int screen;  // -1: no page has reported its screen
        std::string probe;
        int processorType;
    };
    // Screen 1 is the stack view. The 507-KTE probes with its start command unless another screen
    // is reported; the 517-QLM sends "i\r\n" until the stack view is reported.
    const Case cases[] = {
        {"507-KTE as created", Kind::Kte, -1, kteStart, 0},
        {"507-KTE, another screen", Kind::Kte, 0, "i\r\n", 0},
        {"507-KTE, stack view", Kind::Kte, 1, kteStart, 0},
        {"517-QLM as created", Kind::Qlm, -1, "i\r\n", 1},
        {"517-QLM, stack view", Kind::Qlm, 1, qlmStart, 1},
        {"517-QLM, another screen", Kind::Qlm, 0, "i\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh Rig per row, so requests and events recorded for one row never reach the next.
        Rig rig(c.kind);
        // Only a reported screen is passed on; -1 leaves the module as it was created.
        if (c.screen >= 0) {
            rig.module->onScreenSet(c.screen == 1);
        }
        rig.openPort("COM4");

        // Exactly one open request, for device 3, with the default 115200 and the kind's framing:
        // 0 for the 507-KTE, 1 for the 517-QLM.
        const auto opens = rig.requests->of(console::PropOpenPort);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].deviceId, 3);
        EXPECT_EQ(opens[0].port.portName, "COM4");
        EXPECT_EQ(opens[0].port.baudRate, 115200);
        EXPECT_EQ(opens[0].port.processorType, c.processorType);
        // The probe is the only text written, and it goes out together with one info text and the
        // Connecting status.
        EXPECT_EQ(rig.requests->writes(), Strings{c.probe});
        EXPECT_EQ(rig.events.infos, QStringList{attempting});
        EXPECT_EQ(rig.events.boardStatuses, Statuses{EBoardStatus::Connecting});
    }
}

TEST(ModuleConnection, ReplyToTheProbeConnectsAndIsNotPassedOn) {
    Rig rig;
    rig.openPort();
    // Drops what openPort recorded, so only the effects of the reply are checked below.
    rig.clear();

    // Any reply to the probe counts: its text is not checked and is not emitted as data.
    deliverReply(*rig.module, "Model507 rev 3\r");

    EXPECT_EQ(rig.events.boardStatuses, Statuses{EBoardStatus::Connected});
    EXPECT_TRUE(rig.events.data.isEmpty());
    EXPECT_TRUE(rig.requests->all.empty()) << "no refresh starts by itself";
    // The probe is no longer outstanding: a page command goes out at once.
    rig.module->on_execcmd(QStringLiteral("v 01 00 0004\r\n"));
    // The write leaving at once shows that the probe's reply also cleared the outstanding command.
    EXPECT_EQ(rig.requests->writes(), Strings{"v 01 00 0004\r\n"});
}

TEST(ModuleConnection, PageCallsAreDroppedUntilTheBoardIsConnected) {
    struct Case {
        const char* label;
        bool openPort;
    };
    // Both before a port is chosen and while the probe is outstanding, page commands and refresh
    // starts are dropped. They are not queued, so no queueing warning is logged either.
    for (const Case& c : {Case{"no port yet", false}, Case{"probe outstanding", true}}) {
        SCOPED_TRACE(c.label);
        Rig rig;
        if (c.openPort) {
            rig.openPort();
        }
        rig.clear();
        // Collects log lines, so that the absence of any Warning shows the command was dropped
        // rather than queued.
        LogCapture log;

        rig.module->on_execcmd(QStringLiteral("v 01 00 0004\r\n"));
        rig.module->onStartDataRefresh({"v 02 00 0004\r\n"});
        rig.module->onStartDataRefresh({});
        // Waited out so that a queued command, had there been one, would have had time to leave.
        settle(50);

        EXPECT_TRUE(rig.requests->all.empty());
        EXPECT_TRUE(log.lines().filter(QStringLiteral("Warning")).isEmpty());
    }
}

// ---- the refresh cycle ------------------------------------------------------

TEST(ModuleRefresh, ThreeCommandsAreSentInOrderEachAfterThePreviousReply) {
    Rig rig;
    rig.connectBoard();
    const Strings list{"v 01 00 0010\r\n", "v 02 00 0010\r\n", "v 03 00 0010\r\n"};

    // The first command leaves at once; each later one leaves only after the reply to the one
    // before it.
    rig.module->onStartDataRefresh(list);
    ASSERT_EQ(rig.requests->writes(), Strings{list[0]});

    QStringList expected;
    // Each reply sends the next entry. After the third reply the list wraps round to the first
    // entry, so three replies are followed by four writes.
    for (int i = 0; i < 3; ++i) {
        // Replies "00 1A \r", "01 1A \r" and "02 1A \r", so each data text can be matched to its
        // own command.
        const std::string bytes = "0" + std::to_string(i) + " 1A \r";
        deliverReply(*rig.module, bytes);
        expected.append(replyText(Kind::Kte, list[i], bytes));
        ASSERT_EQ(rig.requests->writes().size(), static_cast<std::size_t>(i) + 2);
    }
    EXPECT_EQ(rig.requests->writes(), (Strings{list[0], list[1], list[2], list[0]}));
    EXPECT_EQ(rig.events.data, expected);
}

// Pages 38 to 77 in decimal, 40 entries: the 507-KTE's default reads.
Strings kteDefaults() {
    Strings list;
    for (int page = 38; page <= 77; ++page) {
        list.push_back("v " + std::to_string(page) + " 00 0100\r\n");
    }
    return list;
}

// Pages 0x08 to 0x77 printed as two upper-case hex digits, 112 entries: the 517-QLM's default
// reads.
Strings qlmDefaults() {
    Strings list;
    for (int page = 0x08; page <= 0x77; ++page) {
        char text[32];
        // The longest text is 23 characters plus the terminator, well inside the 32-byte buffer.
        std::snprintf(text, sizeof(text), "mf00r 00 00 %02X 00 100\r\n", page);
        list.push_back(text);
    }
    return list;
}

TEST(ModuleRefresh, EmptyListRunsTheDefaultListAndAgainChangesNothing) {
    struct Case {
        Kind kind;
        Strings expected;
        std::string first, last;
    };
    // Each kind's default list, with its first and last entries spelled out, so that an off-by-one
    // in the helpers cannot hide.
    const Case cases[] = {
        {Kind::Kte, kteDefaults(), "v 38 00 0100\r\n", "v 77 00 0100\r\n"},
        {Kind::Qlm, qlmDefaults(), "mf00r 00 00 08 00 100\r\n", "mf00r 00 00 77 00 100\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        Rig rig(c.kind);
        rig.connectBoard();
        LogCapture quiet;  // the 507-KTE logs its default list

        rig.module->onStartDataRefresh({});
        ASSERT_EQ(rig.requests->writes(), Strings{c.first});
        // Asking again for the running default list keeps its reply.
        rig.module->onStartDataRefresh({});
        EXPECT_EQ(rig.requests->writes(), Strings{c.first});
        // This first reply is shown under the first entry, proving the second empty start did not
        // drop the reply in flight.
        deliverReply(*rig.module, "00 \r");
        EXPECT_EQ(rig.events.data, QStringList{replyText(c.kind, c.first, "00 \r")});

        // Keeps replying until the list has gone out once and one more command has followed: 41
        // writes for the 507-KTE and 113 for the 517-QLM, the last being the first entry again.
        while (rig.requests->writes().size() <= c.expected.size()) {
            deliverReply(*rig.module, "00 \r");
        }
        const Strings sent = rig.requests->writes();
        ASSERT_EQ(sent.size(), c.expected.size() + 1);
        EXPECT_EQ(Strings(sent.begin(), sent.end() - 1), c.expected);
        EXPECT_EQ(sent.back(), c.first);
        EXPECT_EQ(c.expected.back(), c.last);
    }
    // Pins the helper sizes, so a changed page range fails here even if the module's list changed
    // along with it.
    EXPECT_EQ(kteDefaults().size(), 40u);
    EXPECT_EQ(qlmDefaults().size(), 112u);
}

TEST(ModuleRefresh, QlmDefaultListCountsOnInHexadecimal) {
    Rig rig(Kind::Qlm);
    rig.connectBoard();
    rig.module->onStartDataRefresh({});
    // Page 0x0F is the eighth entry; its successor is page 0x10.
    for (int i = 0; i < 8; ++i) {
        // The reply bytes do not matter to the cycle; a lone CR is enough to move it on.
        deliverReply(*rig.module, "\r");
    }
    const Strings sent = rig.requests->writes();
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[7], "mf00r 00 00 0F 00 100\r\n");
    EXPECT_EQ(sent[8], "mf00r 00 00 10 00 100\r\n");
}

TEST(ModuleRefresh, NothingIsSentWhenBothListsAreEmpty) {
    // A module whose default list is empty, so an empty refresh request leaves nothing at all to
    // send.
    Rig rig(std::make_unique<BareModule>(Strings{}));
    rig.connectBoard();

    rig.module->onStartDataRefresh({});
    settle(50);

    EXPECT_TRUE(rig.requests->all.empty());
    // The page command leaving at once shows that no refresh command is outstanding.
    rig.module->on_execcmd(QStringLiteral("p\r\n"));
    EXPECT_EQ(rig.requests->writes(), Strings{"p\r\n"}) << "no cycle is running";
}

TEST(ModuleRefresh, NewListWhileRunningDropsTheReplyInFlight) {
    Rig rig;
    rig.connectBoard();
    rig.module->onStartDataRefresh({"a\r\n", "b\r\n", "c\r\n"});
    deliverReply(*rig.module, "A");  // b goes out

    // The new list takes over only once b's reply arrives. That reply is dropped rather than
    // shown, and x goes out after it.
    rig.module->onStartDataRefresh({"x\r\n", "y\r\n"});
    EXPECT_EQ(rig.requests->writes(), (Strings{"a\r\n", "b\r\n"})) << "the cycle waits for b";
    deliverReply(*rig.module, "B");  // dropped; x goes out
    deliverReply(*rig.module, "X");  // y goes out

    EXPECT_EQ(rig.requests->writes(), (Strings{"a\r\n", "b\r\n", "x\r\n", "y\r\n"}));
    // Only a and x reach the page; B belonged to the replaced list.
    EXPECT_EQ(rig.events.data, (QStringList{replyText(Kind::Kte, "a\r\n", "A"),
                                            replyText(Kind::Kte, "x\r\n", "X")}));
}

// ---- page commands ----------------------------------------------------------

TEST(ModuleCommands, PageCommandDuringARefreshWaitsUntilNothingIsOutstanding) {
    Rig rig;
    rig.connectBoard();
    LogCapture log;
    // a stays outstanding until the cycle is stopped, because no reply to it is delivered before
    // then.
    rig.module->onStartDataRefresh({"a\r\n"});

    rig.module->on_execcmd(QStringLiteral("p1\r\n"));
    rig.module->on_execcmd(QStringLiteral("p2\r\n"));
    // The warning names the outstanding command and is logged once for each page command queued
    // behind it.
    const QString warning =
        QStringLiteral("Warning: 'a\r\n' incomplete, queueing command for later execution");
    EXPECT_EQ(log.count(warning), 2);
    settle(100);  // the queue is looked at meanwhile; the cycle keeps the line
    EXPECT_EQ(rig.requests->writes(), Strings{"a\r\n"});

    // Stopping the cycle does not free the line by itself: a's reply must still arrive, and it is
    // then dropped instead of shown.
    rig.module->onStopDataRefresh();
    deliverReply(*rig.module, "A");  // dropped: the cycle was stopped
    // The queued command leaves on a later look at the queue rather than inside the reply call,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return rig.requests->writes().size() == 2; }));
    EXPECT_EQ(rig.requests->writes().back(), "p1\r\n");
    EXPECT_TRUE(log.contains(QStringLiteral("Executing queued command: p1\r\n")));

    settle(100);  // p1 is outstanding now: p2 waits
    EXPECT_EQ(rig.requests->writes().size(), 2u);
    deliverReply(*rig.module, "P1");
    ASSERT_TRUE(waitUntil([&] { return rig.requests->writes().size() == 3; }));
    EXPECT_EQ(rig.requests->writes().back(), "p2\r\n");
    // Only p1's reply is data: a's reply was dropped and p2 has not been answered.
    EXPECT_EQ(rig.events.data, QStringList{replyText(Kind::Kte, "p1\r\n", "P1")});
}

TEST(ModuleCommands, FlushLetsTheNextQueuedCommandOut) {
    Rig rig;
    rig.connectBoard();
    LogCapture log;
    rig.module->on_execcmd(QStringLiteral("p1\r\n"));
    rig.module->on_execcmd(QStringLiteral("p2\r\n"));  // waits for p1, which never answers
    settle(50);
    ASSERT_EQ(rig.requests->writes(), Strings{"p1\r\n"});

    // Gives up on the unanswered p1, so p2 leaves on the next look at the queue.
    rig.module->on_flushcmd();

    ASSERT_TRUE(waitUntil([&] { return rig.requests->writes().size() == 2; }));
    EXPECT_EQ(rig.requests->writes().back(), "p2\r\n");
}

TEST(ModuleCommands, ReplyWithNothingOutstandingHasAnEmptyCommandPart) {
    Rig rig;
    rig.connectBoard();
    rig.module->on_execcmd(QStringLiteral("p1\r\n"));
    // After the flush nothing is outstanding, so the late reply below has an empty command part
    // between the header and its bytes.
    rig.module->on_flushcmd();

    deliverReply(*rig.module, "late");

    EXPECT_EQ(rig.events.data, QStringList{replyText(Kind::Kte, "", "late")});
}

// ---- replies ----------------------------------------------------------------

// Received bytes dropped on the way: the outstanding command fails at once,
// as a refused one would, and whatever waits behind it goes on.
TEST(ModuleReplies, LostReplyFailsTheOutstandingCommand) {
    // A device output record of kind 3 with isData set and no bytes: the console's notice that
    // received bytes were lost.
    const auto lose = [](ModuleBase& module) {
        console::DeviceOutputMessage message;
        message.header.kind = 3;
        message.isData = 1;
        module.onMessage(console::MsgDeviceOutput, sizeof(message), &message);
    };
    {
        SCOPED_TRACE("refresh command");
        Rig rig;
        rig.connectBoard();
        rig.module->onStartDataRefresh({"a\r\n", "b\r\n"});
        lose(*rig.module);
        // The page gets COMMAND FAILED as read text and an empty data reply for a, and then the
        // cycle sends b.
        EXPECT_EQ(rig.events.reads, QStringList{QStringLiteral("COMMAND FAILED")});
        EXPECT_EQ(rig.events.data, QStringList{replyText(Kind::Kte, "a\r\n", "")});
        EXPECT_EQ(rig.requests->writes(), (Strings{"a\r\n", "b\r\n"})) << "the cycle moves on";
    }
    {
        SCOPED_TRACE("page command, another waiting");
        Rig rig;
        rig.connectBoard();
        rig.module->on_execcmd(QStringLiteral("p1\r\n"));
        rig.module->on_execcmd(QStringLiteral("p2\r\n"));
        lose(*rig.module);
        EXPECT_EQ(rig.events.data, QStringList{replyText(Kind::Kte, "p1\r\n", "")});
        // The waiting p2 leaves from the queue once p1 has failed, so the test waits for it rather
        // than expecting it at once.
        ASSERT_TRUE(waitUntil([&] { return rig.requests->writes().size() == 2; }));
        EXPECT_EQ(rig.requests->writes().back(), "p2\r\n");
    }
    {
        SCOPED_TRACE("nothing outstanding");
        Rig rig;
        rig.connectBoard();
        // With nothing outstanding, the loss reaches the page in no form.
        lose(*rig.module);
        EXPECT_TRUE(rig.events.reads.isEmpty());
        EXPECT_TRUE(rig.events.data.isEmpty());
    }
}

TEST(ModuleReplies, ReplyTextIsTypeNameCommandAndBytesAsCharacterCodes) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    // Bytes above 127 and a zero byte must each stay one character with the same code. The
    // zero-byte row gives an explicit length of 3, since a plain literal would end at the zero.
    const Case cases[] = {
        {"register line", "01 02 0A \r"},
        {"empty data line", ""},
        {"bytes above 127", "\x80\xA9\xFE\xFF"},
        {"a zero byte", std::string("\x41\x00\x42", 3)},
    };
    const std::string command = "v 10 00 0004\r\n";
    for (Kind kind : {Kind::Kte, Kind::Qlm}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + c.label);
            Rig rig(kind);
            rig.connectBoard();
            rig.module->on_execcmd(q(command));

            deliverReply(*rig.module, c.bytes);

            ASSERT_EQ(rig.events.data.size(), 1);
            const QString text = rig.events.data[0];
            const QString head =
                QString::fromLatin1(kindName(kind)) + QStringLiteral("\r\n") + q(command);
            ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
            // Everything after type name, CRLF and command must be the bytes, one QChar each, so
            // the lengths must match exactly.
            const QString rest = text.mid(head.size());
            ASSERT_EQ(rest.size(), static_cast<int>(c.bytes.size()));
            for (int i = 0; i < rest.size(); ++i) {
                // Cast to unsigned char, so byte 0xFF compares as 255 and not as -1.
                EXPECT_EQ(rest.at(i).unicode(), static_cast<unsigned char>(c.bytes[i]))
                    << "byte " << i;
            }
        }
    }
}

TEST(ModuleReplies, StatusTextGoesOutUnchangedAndFreesNothing) {
    Rig rig;
    rig.connectBoard();
    rig.module->on_execcmd(QStringLiteral("p1\r\n"));

    // A status text goes out unchanged as read text, is not data, and does not end the outstanding
    // command.
    deliverText(*rig.module, "COMMAND SUCCESSFUL");

    EXPECT_EQ(rig.events.reads, QStringList{QStringLiteral("COMMAND SUCCESSFUL")});
    EXPECT_TRUE(rig.events.data.isEmpty());
    LogCapture log;
    rig.module->on_execcmd(QStringLiteral("p2\r\n"));
    // One warning naming p1 proves p1 is still the outstanding command after the status text.
    EXPECT_EQ(log.count(QStringLiteral(
                  "Warning: 'p1\r\n' incomplete, queueing command for later execution")),
              1)
        << "p1 is still outstanding";
}

TEST(ModuleReplies, MessagesOfTheWrongSizeOrKindAreIgnored) {
    struct Case {
        const char* label;
        tdi::UInt32 type;
        // Added to the record's size; tdi::UInt32(-1) wraps the sum round to one byte short.
        tdi::UInt32 sizeDelta;
        std::uint8_t kind;
    };
    // Each row is wrong in one way only: a size one byte off, the unknown kind 7, or a port list,
    // which a module ignores.
    const Case cases[] = {
        {"device output, short", console::MsgDeviceOutput, tdi::UInt32(-1), 2},
        {"device output, long", console::MsgDeviceOutput, 1, 2},
        {"device output, unknown kind", console::MsgDeviceOutput, 0, 7},
        {"port status, short", console::MsgPortStatus, tdi::UInt32(-1), 0},
        {"port list to a module", console::MsgPortList, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.connectBoard();
        rig.module->on_execcmd(QStringLiteral("p1\r\n"));
        rig.clear();

        const std::string bytes = "01 \r";
        console::DeviceOutputMessage output;
        output.header.kind = c.kind;
        output.length = static_cast<std::uint16_t>(bytes.size());
        output.data = bytes.data();
        console::PortStatusMessage status;
        status.portName = "COM9";
        console::PortListMessage list;
        // The record matching the message type is used, so only the size or kind differs from a
        // valid message.
        void* record = &output;
        tdi::UInt32 size = sizeof(output);
        if (c.type == console::MsgPortStatus) {
            record = &status;
            size = sizeof(status);
        } else if (c.type == console::MsgPortList) {
            record = &list;
            size = sizeof(list);
        }
        rig.module->onMessage(c.type, size + c.sizeDelta, record);
        // A null record of the right size must be ignored as well.
        rig.module->onMessage(console::MsgDeviceOutput, sizeof(output), nullptr);

        // p1 stays outstanding and unanswered: no data, read text, status or request comes of any
        // row.
        EXPECT_TRUE(rig.events.data.isEmpty());
        EXPECT_TRUE(rig.events.reads.isEmpty());
        EXPECT_TRUE(rig.events.portStatuses.empty());
        EXPECT_TRUE(rig.events.boardStatuses.empty());
        EXPECT_TRUE(rig.requests->all.empty());
    }
}

// ---- port status ------------------------------------------------------------

TEST(ModulePortStatus, MessageIsJudgedAgainstTheModulesPort) {
    struct Case {
        const char* modulePort;
        const char* messagePort;
        bool isOpen;
        EPortStatus expected;
        const char* logName;
        const char* reportedPort;  // a nameless message concerns the module's port
    };
    // A message for another port means only that the list is changing (Updating). One for the
    // module's port, or with no name, gives Open or Closed. With <None> chosen, a message about
    // its own port gives Invalid.
    const Case cases[] = {
        {"COM1", "COM2", true, EPortStatus::Updating, "updating", "COM2"},
        {"COM1", "COM2", false, EPortStatus::Updating, "updating", "COM2"},
        {"COM1", "COM1", true, EPortStatus::Open, "open", "COM1"},
        {"COM1", "COM1", false, EPortStatus::Closed, "closed", "COM1"},
        {"COM1", "", false, EPortStatus::Closed, "closed", "COM1"},
        {"COM1", "", true, EPortStatus::Open, "open", "COM1"},
        {"<None>", "<None>", false, EPortStatus::Invalid, "invalid", "<None>"},
        {"<None>", "", true, EPortStatus::Invalid, "invalid", "<None>"},
        {"<None>", "COM1", true, EPortStatus::Updating, "updating", "COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("module ") + c.modulePort + ", message '" + c.messagePort + "', " +
                     (c.isOpen ? "open" : "closed"));
        Rig rig;
        // Choosing the port puts the module in Updating, which is why every expected log line
        // starts from 'updating'.
        rig.module->onSetSerialPort(QString::fromLatin1(c.modulePort));
        rig.clear();
        LogCapture log;

        deliverPortStatus(*rig.module, c.messagePort, c.isOpen);

        ASSERT_EQ(rig.events.portStatuses.size(), 1u);
        EXPECT_EQ(rig.events.portStatuses[0].first, c.expected);
        EXPECT_EQ(rig.events.portStatuses[0].second, QString::fromLatin1(c.reportedPort));
        EXPECT_EQ(rig.module->currentPortStatus(), c.expected);
        EXPECT_TRUE(log.contains(QStringLiteral("Port status 'updating' => '") +
                                 QLatin1String(c.logName) + QStringLiteral("', port=") +
                                 QLatin1String(c.reportedPort)))
            << log.lines().join('|').toStdString();
        // Only an open port of its own makes the module probe.
        EXPECT_EQ(rig.requests->writes().size(), c.expected == EPortStatus::Open ? 1u : 0u);
    }
}

// The console's reason a port did not open reaches the pages (and the log)
// just before the status, so that the alert on the status can name it.
TEST(ModulePortStatus, ReasonThePortDidNotOpenGoesOutAheadOfTheStatus) {
    Rig rig;
    rig.module->onSetSerialPort(QStringLiteral("COM7"));
    rig.clear();
    QStringList order;
    QObject::connect(rig.module.get(), &ModuleBase::showInfoMsg, rig.module.get(),
                     [&order](const QString& msg) { order << QStringLiteral("info ") + msg; });
    QObject::connect(rig.module.get(), &ModuleBase::portStatus, rig.module.get(),
                     [&order](EPortStatus status, const QString& port) {
                         order << QStringLiteral("status %1 %2").arg(int(status)).arg(port);
                     });
    LogCapture log;
    const QString busy = QStringLiteral(
        "COM7 is in use by process 4242 (minicom). Close that program or choose another port.");

    // The reason comes with the closed status and is shown as info just before it; Closed is
    // status 2 here.
    deliverPortStatus(*rig.module, "COM7", false, busy.toStdString());
    // On the open status the probe's info goes out before status 1, the open one.
    deliverPortStatus(*rig.module, "COM7", true);

    EXPECT_EQ(order, (QStringList{QStringLiteral("info ") + busy, QStringLiteral("status 2 COM7"),
                                  QStringLiteral("info Attempting Connection..."),
                                  QStringLiteral("status 1 COM7")}));
    EXPECT_TRUE(log.contains(busy)) << log.lines().join('|').toStdString();
}

TEST(ModulePortStatus, PortChangeWhileConnectingOrConnectedLosesTheBoard) {
    struct Case {
        const char* label;
        bool connected;
        std::string messagePort;
        bool isOpen;
    };
    // Losing the port, or being moved to another port, loses the board whether it was connected or
    // still connecting.
    const Case cases[] = {
        {"connected, port closed", true, "COM1", false},
        {"connected, another port", true, "COM2", true},
        {"connecting, port closed", false, "COM1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        if (c.connected) {
            rig.connectBoard();
            // Leaves a refresh command in flight, so the test can check that its late reply is
            // dropped.
            rig.module->onStartDataRefresh({"a\r\n"});
        } else {
            rig.openPort();
        }
        rig.clear();

        deliverPortStatus(*rig.module, c.messagePort, c.isOpen);
        EXPECT_EQ(rig.events.boardStatuses, Statuses{EBoardStatus::Lost});
        // The reply in flight is dropped and the cleared cycle sends nothing.
        deliverReply(*rig.module, "late");
        EXPECT_TRUE(rig.events.data.isEmpty());
        EXPECT_TRUE(rig.requests->all.empty());
    }
}

// ---- port selection ---------------------------------------------------------

TEST(ModulePorts, SelectingAPort) {
    struct Case {
        const char* label;
        const char* before;  // null: no port chosen yet
        const char* chosen;
        tdi::UInt32 property;  // 0: nothing is sent
    };
    // Choosing the port in use sends nothing, <None> closes, and another port while one is in use
    // is selected. A first port, or one chosen after <None>, is opened.
    const Case cases[] = {
        {"the port in use", "COM1", "COM1", 0},
        {"<None> while a port is in use", "COM1", "<None>", console::PropClosePort},
        {"another port while one is in use", "COM1", "COM2", console::PropSelectPort},
        {"a port when none was chosen yet", nullptr, "COM2", console::PropOpenPort},
        {"a port after <None>", "<None>", "COM2", console::PropOpenPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        // Set before any port is chosen, so that the open request shows it carries the settings'
        // rate rather than 115200.
        rig.module->onSetBaudRate(57600);
        if (c.before != nullptr) {
            rig.module->onSetSerialPort(QString::fromLatin1(c.before));
        }
        rig.clear();

        const QString chosen = QString::fromLatin1(c.chosen);
        rig.module->onSetSerialPort(chosen);

        EXPECT_EQ(rig.module->selectedPort(), chosen);
        // The choice is stored in the settings at once, whatever is sent to the console.
        EXPECT_EQ(savedPort(*rig.module), c.chosen);
        if (c.property == 0) {
            EXPECT_TRUE(rig.requests->all.empty());
            EXPECT_TRUE(rig.events.portStatuses.empty());
            continue;
        }
        ASSERT_EQ(rig.requests->all.size(), 1u);
        const Request& request = rig.requests->all[0];
        EXPECT_EQ(request.property, c.property);
        EXPECT_EQ(request.deviceId, 3);
        if (c.property == console::PropOpenPort) {
            EXPECT_EQ(request.port.portName, c.chosen);
            EXPECT_EQ(request.port.baudRate, 57600) << "the settings' rate";
            EXPECT_EQ(request.port.processorType, 0) << "the 507-KTE framing";
        } else {
            // Close and select requests carry the port name as text instead of port settings.
            EXPECT_EQ(request.text, c.chosen);
        }
        ASSERT_EQ(rig.events.portStatuses.size(), 1u);
        EXPECT_EQ(rig.events.portStatuses[0], std::make_pair(EPortStatus::Updating, chosen));
    }
}

TEST(ModulePorts, BaudRateGoesOutNowAndIntoTheNextOpen) {
    Rig rig;
    rig.connectBoard("COM1");

    // With the port open the new rate goes to the console at once. selectedBaudRate keeps the rate
    // the port was opened with until the next open.
    rig.module->onSetBaudRate(9600);

    const auto rates = rig.requests->of(console::PropBaudRate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].value, 9600);
    EXPECT_EQ(rig.module->selectedBaudRate(), 115200) << "the rate the port was opened with";
    pt::ptree element;
    rig.module->saveSettings(element);
    EXPECT_EQ(element.get<int>("settings.baudrate"), 9600);

    // Going through <None> and back opens the port afresh, and it then takes the new rate.
    rig.module->onSetSerialPort(QStringLiteral("<None>"));
    rig.module->onSetSerialPort(QStringLiteral("COM2"));
    const auto opens = rig.requests->of(console::PropOpenPort);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].port.baudRate, 9600);
    EXPECT_EQ(rig.module->selectedBaudRate(), 9600);
}

// A rate no port can take is refused where it arrives: it would otherwise
// be stored, written into the project and leave the port "updating".
TEST(ModulePorts, BaudRateThePortCannotTakeIsRefusedWithAMessage) {
    // Each value is refused: no rate request is sent, one info text names both rates, and 57600
    // stays stored.
    for (const int rate : {0, -9600, 1234, 7200, 115201}) {
        SCOPED_TRACE(rate);
        Rig rig;
        rig.connectBoard("COM1");
        rig.module->onSetBaudRate(57600);
        rig.clear();

        rig.module->onSetBaudRate(rate);

        EXPECT_TRUE(rig.requests->of(console::PropBaudRate).empty());
        ASSERT_EQ(rig.events.infos.size(), 1);
        // For 1234 the text reads "1234 is not a baud rate a serial port can use; the module keeps
        // 57600 baud."
        EXPECT_EQ(rig.events.infos[0],
                  QStringLiteral("%1 is not a baud rate a serial port can use; the module keeps "
                                 "57600 baud.")
                      .arg(rate));
        pt::ptree element;
        rig.module->saveSettings(element);
        EXPECT_EQ(element.get<int>("settings.baudrate"), 57600);
    }
}

TEST(ModulePorts, PortListOpensTheWantedPortWhenItAppears) {
    Rig rig;
    pt::ptree element;
    element.put("settings.port", "COM3");
    // The project wants COM3 before any port list has come, and the module opens it only once a
    // list names it.
    rig.module->loadSettings(element);

    struct Step {
        const char* label;
        QStringList ports;
        std::vector<std::pair<tdi::UInt32, std::string>> requests;
        QString selected;
        // The console closed the port before this list came (its device
        // went away and came back within one scan, or it did not open).
        bool closedUnderIt = false;
    };
    const QString none = QStringLiteral("<None>");
    const QString com1 = QStringLiteral("COM1");
    const QString com3 = QStringLiteral("COM3");
    // The steps run in order against one module. The port is opened only when a list names it and
    // it is neither open nor opening; an unplugged port stays selected.
    const Step steps[] = {
        {"without the port", {none, com1}, {}, QString()},
        {"the port appears", {none, com1, com3}, {{console::PropOpenPort, "COM3"}}, com3},
        {"listed before as well", {none, com1, com3}, {}, com3},
        {"unplugged", {none, com1}, {}, com3},
        {"plugged back in", {none, com3}, {{console::PropOpenPort, "COM3"}}, com3},
        {"gone and back between two lists",
         {none, com3},
         {{console::PropOpenPort, "COM3"}},
         com3,
         true},
        {"listed again while it opens", {none, com3}, {}, com3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // A nameless closed status concerns the module's own port, so it marks COM3 closed and
        // lets the next list open it again.
        if (step.closedUnderIt) deliverPortStatus(*rig.module, "", false);
        rig.clear();

        rig.module->updatePorts(step.ports);

        std::vector<std::pair<tdi::UInt32, std::string>> sent;
        for (const auto& request : rig.requests->all) {
            sent.emplace_back(request.property, request.property == console::PropOpenPort
                                                    ? request.port.portName
                                                    : request.text);
        }
        EXPECT_EQ(sent, step.requests);
        ASSERT_EQ(rig.events.portsUpdates.size(), 1u);
        EXPECT_EQ(rig.events.portsUpdates[0].ports, step.ports);
        EXPECT_EQ(rig.events.portsUpdates[0].selected, step.selected);
        // The rate in each update stays the default 115200, since nothing here changes it.
        EXPECT_EQ(rig.events.portsUpdates[0].baudRate, 115200);
        EXPECT_EQ(rig.module->availablePorts(), step.ports);
    }
}

TEST(ModulePorts, PortListMovesToTheSavedPortWhenItDiffers) {
    Rig rig;
    const QStringList ports{QStringLiteral("<None>"), QStringLiteral("COM1"),
                            QStringLiteral("COM5")};
    rig.module->onSetSerialPort(QStringLiteral("COM1"));
    rig.module->updatePorts(ports);
    pt::ptree element;
    element.put("settings.port", "COM5");
    // Loading settings after a port is in use changes only the stored choice. The next list
    // applies it by selecting COM5, not by opening it.
    rig.module->loadSettings(element);
    rig.clear();

    rig.module->updatePorts(ports);

    ASSERT_EQ(rig.requests->all.size(), 1u);
    EXPECT_EQ(rig.requests->all[0].property, console::PropSelectPort);
    EXPECT_EQ(rig.requests->all[0].text, "COM5");
    EXPECT_EQ(rig.module->selectedPort(), QStringLiteral("COM5"));
}

TEST(ModulePorts, NoPortChosenOpensNothing) {
    Rig rig;
    rig.module->updatePorts({QStringLiteral("<None>"), QStringLiteral("COM1")});
    // No open request, yet the pages are still told of the new list.
    EXPECT_TRUE(rig.requests->all.empty());
    ASSERT_EQ(rig.events.portsUpdates.size(), 1u);
}

// ---- timers -----------------------------------------------------------------

TEST(ModuleTimers, SilentBoardIsProbedAgainAndAgain) {
    Rig rig(Kind::Qlm);
    QElapsedTimer clock;
    std::vector<qint64> shownAt;
    QObject::connect(rig.module.get(), &ModuleBase::showInfoMsg, rig.module.get(),
                     [&] { shownAt.push_back(clock.elapsed()); });
    clock.start();
    rig.openPort();

    // Waits for two full rounds of probe and time-out.
    ASSERT_TRUE(waitUntil([&] {
        return rig.events.infos.size() >= 4 &&
               rig.module->currentBoardStatus() == EBoardStatus::Unavailable;
    }));
    EXPECT_EQ(rig.events.infos.mid(0, 4),
              (QStringList{attempting, timedOut, attempting, timedOut}));
    EXPECT_EQ(Statuses(rig.events.boardStatuses.begin(), rig.events.boardStatuses.begin() + 4),
              (Statuses{EBoardStatus::Connecting, EBoardStatus::Unavailable,
                        EBoardStatus::Connecting, EBoardStatus::Unavailable}));
    const Strings probes = rig.requests->writes();
    ASSERT_GE(probes.size(), 2u);
    // The 517-QLM as created probes with "i\r\n" in every round.
    EXPECT_EQ(Strings(probes.begin(), probes.begin() + 2), (Strings{"i\r\n", "i\r\n"}));
    // Each step waits for its timer (2500 ms, coarse timers may fire a
    // little early); only the lower bound is the module's business.
    for (std::size_t i = 1; i < 4; ++i) {
        // 2000 rather than 2500 leaves room for timers that fire early.
        EXPECT_GE(shownAt[i] - shownAt[i - 1], 2000) << "step " << i;
    }

    // An unavailable board is not lost when its port closes: it goes on
    // probing.
    const std::size_t statuses = rig.events.boardStatuses.size();
    // The closed port leaves the board status as it is, and the probing goes on.
    deliverPortStatus(*rig.module, "COM1", false);
    EXPECT_EQ(rig.events.boardStatuses.size(), statuses);
    const int infos = rig.events.infos.size();
    ASSERT_TRUE(waitUntil([&] { return rig.events.infos.size() > infos; }));
    EXPECT_EQ(rig.events.infos.last(), attempting);
}

TEST(ModuleTimers, SilentRefreshCommandIsReplacedByTheStartCommand) {
    for (Kind kind : {Kind::Kte, Kind::Qlm}) {
        SCOPED_TRACE(kindName(kind));
        Rig rig(kind);
        rig.connectBoard();
        rig.module->onStartDataRefresh({"a\r\n", "b\r\n", "c\r\n"});

        // No reply is delivered, so the second write is the start command sent once a's timer runs
        // out.
        ASSERT_TRUE(waitUntil([&] { return rig.requests->writes().size() == 2; }));
        EXPECT_EQ(rig.requests->writes()[1], startOf(kind));
        EXPECT_TRUE(rig.events.boardStatuses.empty()) << "time-outs keep the board status";

        // The start command's reply reaches the page under the start command, and the cycle then
        // sends b rather than a again.
        deliverReply(*rig.module, "S");
        EXPECT_EQ(rig.events.data, QStringList{replyText(kind, startOf(kind), "S")});
        EXPECT_EQ(rig.requests->writes(), (Strings{"a\r\n", startOf(kind), "b\r\n"}))
            << "the cycle moves past the silent entry";
    }
}

TEST(ModuleTimers, LostBoardIsProbedAgainAfterAPause) {
    struct Case {
        const char* label;
        bool refresh;  // a refresh command outstanding, else a page command
    };
    for (const Case& c :
         {Case{"refresh command in flight", true}, Case{"page command in flight", false}}) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.connectBoard();
        if (c.refresh) {
            rig.module->onStartDataRefresh({"a\r\n"});
        } else {
            rig.module->on_execcmd(QStringLiteral("p0\r\n"));
        }
        // A page command waiting behind it was meant for the board that goes
        // away: it must not reach the board that answers next.
        rig.module->on_execcmd(QStringLiteral("stale\r\n"));
        rig.clear();
        QElapsedTimer clock;
        clock.start();

        // The port closes and reopens at once. The board is Lost, and nothing is written: not the
        // outstanding command, not the stale one, not a probe.
        deliverPortStatus(*rig.module, "COM1", false);
        deliverPortStatus(*rig.module, "COM1", true);  // back at once; the pause still holds

        EXPECT_EQ(rig.events.boardStatuses, Statuses{EBoardStatus::Lost});
        EXPECT_TRUE(rig.requests->all.empty());
        ASSERT_TRUE(waitUntil([&] { return !rig.requests->writes().empty(); }));
        // The probe waits at least 4000 ms after the loss, even though the port is already back.
        EXPECT_GE(clock.elapsed(), 4000);
        // The pause ends with the 507-KTE start command as the probe; the stale page command is
        // gone.
        EXPECT_EQ(rig.requests->writes(), Strings{kteStart});
        EXPECT_EQ(rig.events.boardStatuses,
                  (Statuses{EBoardStatus::Lost, EBoardStatus::Connecting}));
        EXPECT_EQ(rig.events.infos, QStringList{attempting});

        deliverReply(*rig.module, "hello");
        EXPECT_EQ(rig.module->currentBoardStatus(), EBoardStatus::Connected);

        // The first reply after the reconnection reaches the page, and a
        // refresh list and the waiting page command went with the port:
        // nothing follows the reply.
        rig.module->on_execcmd(QStringLiteral("p\r\n"));
        deliverReply(*rig.module, "P");
        settle(100);  // the queue is looked at every 10 ms
        EXPECT_EQ(rig.events.data, QStringList{replyText(Kind::Kte, "p\r\n", "P")});
        // Only the start command and p went out, because the old refresh list and the stale
        // command went with the port.
        EXPECT_EQ(rig.requests->writes(), (Strings{kteStart, "p\r\n"}));
    }
}

}  // namespace
}  // namespace ModulesTest
