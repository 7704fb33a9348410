// The media-converter personalities of tavik-sim (507-KTV2, 507-XFP), each
// as the real executable on a pseudo-terminal: the commands their pages
// send, the multiplexer in front of every KTV2 read, empty cages, and how
// the converters refuse what belongs to another board.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hexline.h"
#include "simclient.h"
#include "simprocess.h"
#include "tempportdir.h"

using simtest::SimClient;
using simtest::SimProcess;
using testsupport::TempPortDir;

namespace {

// Every reply ends with this prompt and nothing after it.
const std::string Prompt = "Model507>";

struct Answer {
    bool ok = false;
    std::string data;   // the data line
    std::string whole;  // everything up to the prompt, for messages
};

class Converter : public ::testing::Test {
protected:
    // The control path lets control() reach the running process. start must run before ask, bytes
    // or control, since they use the process and client it creates.
    void start(std::vector<std::string> args) {
        args.push_back("--control");
        args.push_back(dir_.path() + "/control");
        sim_ = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim_->waitReady()) << sim_->allOutput(SimProcess::Stream::Err);
        client_ = std::make_unique<SimClient>(dir_.path() + "/" + sim_->portName());
        ASSERT_TRUE(client_->isOpen());
    }

    // Sends a command; splits the reply after the echo into status and
    // data line.
    Answer ask(const std::string& command) {
        Answer a;
        a.whole = client_->transact(command);
        // A reply echoes the command, then a status line, then one data line, then CRLF and the
        // prompt. "z" refused gives "z\r\nCOMMAND FAILED\r\n\r\nModel507>", whose data line is
        // empty.
        const std::string ok = command + "\r\nCOMMAND SUCCESSFUL\r\n";
        const std::string failed = command + "\r\nCOMMAND FAILED\r\n";
        std::size_t head = 0;
        if (a.whole.compare(0, ok.size(), ok) == 0) {
            a.ok = true;
            head = ok.size();
        } else if (a.whole.compare(0, failed.size(), failed) == 0) {
            head = failed.size();
        } else {
            // With no recognised status, ok stays false and data stays empty.
            ADD_FAILURE() << "no status line for '" << command << "': " << a.whole;
            return a;
        }
        const std::size_t end = a.whole.find("\r\n", head);
        // Anything between the data line and the prompt, such as a second data line, fails here.
        EXPECT_EQ(a.whole.substr(end), "\r\n" + Prompt) << a.whole;
        a.data = a.whole.substr(head, end - head);
        return a;
    }

    // Each byte is three characters, so 256 bytes need a 768-character data line. On a wrong count
    // a zero-filled vector of the asked size is returned, so callers can still index it.
    std::vector<std::uint8_t> bytes(const std::string& command, std::size_t count) {
        const Answer a = ask(command);
        EXPECT_TRUE(a.ok) << command << ": " << a.whole;
        const auto b = simtest::bytesOf(a.data);
        EXPECT_TRUE(b && b->size() == count) << command << " gave '" << a.data << "'";
        return b.value_or(std::vector<std::uint8_t>(count, 0));
    }

    void control(const std::string& line) {
        FILE* fifo = std::fopen((dir_.path() + "/control").c_str(), "w");
        ASSERT_NE(fifo, nullptr);
        std::fputs((line + "\n").c_str(), fifo);
        std::fclose(fifo);
        // Waits for the process to print "control: " and the line, so the change is in effect
        // before the next command.
        ASSERT_TRUE(sim_->waitLine(SimProcess::Stream::Out, "control: " + line));
    }

    TempPortDir dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<SimClient> client_;
};

// Big-endian: bytes 0x04, 0xB2 give 1202.
unsigned be16(const std::vector<std::uint8_t>& b, std::size_t i) {
    return static_cast<unsigned>(b[i] << 8 | b[i + 1]);
}

std::string text(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t n) {
    return std::string(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

double dbm(unsigned tenthMicroWatts) {
    return 10.0 * std::log10(tenthMicroWatts * 0.0001);
}

}  // namespace

// ---- 507-KTV2 ----

TEST_F(Converter, Ktv2ReadyLineNamesTheConverter) {
    start({"--type", "ktv2"});
    EXPECT_NE(sim_->allOutput(SimProcess::Stream::Out).find("507-KTV2 on COM"), std::string::npos);
}

TEST_F(Converter, Ktv2IdentifiesItselfInSevenBytes) {
    start({"--type", "ktv2"});
    // The serial number is 24-bit big-endian in bytes 4 to 6. Byte 3 is not checked.
    const auto id = bytes("i", 7);
    EXPECT_EQ(id[0], 0x72) << "product code";
    EXPECT_EQ(id[1], 2);
    EXPECT_EQ(id[2], 3);
    EXPECT_EQ((id[4] << 16 | id[5] << 8 | id[6]), 250117) << "serial number";
}

TEST_F(Converter, Ktv2StatusIsConsistentAndFollowsTheFibreOnCageA) {
    start({"--type", "ktv2"});
    // Byte 11 is the low byte of the sum of bytes 0 to 10.
    auto t = bytes("t", 12);
    unsigned sum = 0;
    for (int i = 0; i < 11; ++i) sum += t[static_cast<std::size_t>(i)];
    EXPECT_EQ(t[11], sum & 0xFF) << "checksum";
    EXPECT_EQ(be16(t, 4), 1202u) << "supply in 10 mV";
    EXPECT_EQ(t[7], 0x03) << "both cages fitted, both with light";
    EXPECT_EQ(t[8], 0x07) << "both receivers locked, forwarding";
    EXPECT_EQ(t[9], 0);

    // Only cage A loses light. Byte 9 counts loss-of-signal events on A.
    control("link down");
    t = bytes("t", 12);
    EXPECT_EQ(t[7], 0x03 | 0x04) << "cage A loss of signal";
    EXPECT_EQ(t[8], 0x02) << "only B locked, nothing forwarded";
    EXPECT_EQ(t[9], 1) << "one loss-of-signal event on A";
    // The cage modules are reachable only after selecting channel 02. Bytes 104 and 105 hold
    // receive power, and bit 1 of byte 110 flags loss of signal.
    ASSERT_TRUE(ask("u 77,02.").ok);
    const auto a2 = bytes("v 51 00 0100", 256);
    EXPECT_EQ(be16(a2, 104), 0u) << "no receive power on A";
    EXPECT_NE(a2[110] & 0x02, 0) << "A2 reports loss of signal";
}

TEST_F(Converter, Ktv2ReachesEachDeviceOnlyThroughItsMultiplexerChannel) {
    start({"--type", "ktv2"});
    struct Case {
        const char* select;  // nullptr: nothing selected since power-up
        const char* read;
        bool answers;
    };
    // The cases run in order on one process, so each selection holds until the next. 02 reaches
    // 0x50, 0x51, 0x58 and 0x59, while 01 and 03 reach 0x57. 00 reaches nothing, and 0x42 never
    // answers here. A refused read carries no data.
    const Case cases[] = {
        {nullptr, "v 50 00 0100", false},      {nullptr, "v 57 00 0100", false},
        {"u 77,02.", "v 50 00 0100", true},    {"u 77,02.", "v 51 00 0100", true},
        {"u 77,02.", "v 58 00 0100", true},    {"u 77,02.", "v 59 00 0100", true},
        {"u 77,02.", "v 57 00 0100", false},   {"u 77,01.", "v 57 00 0100", true},
        {"u 77,01.", "v 50 00 0100", false},   {"u 77,03.", "v 57 00 0100", true},
        {"u 77,02.", "v 42 00 0100", false},   {"u 77,00.", "v 58 00 0100", false},
    };
    for (const Case& c : cases) {
        if (c.select) {
            ASSERT_TRUE(ask(c.select).ok) << c.select;
        }
        const Answer a = ask(c.read);
        EXPECT_EQ(a.ok, c.answers) << (c.select ? c.select : "(none)") << " then " << c.read;
        const std::size_t expected = c.answers ? 3u * 256 : 0u;
        EXPECT_EQ(a.data.size(), expected) << c.read;
    }
}

TEST_F(Converter, Ktv2RefusesMalformedMultiplexerCommands) {
    start({"--type", "ktv2"});
    // The refused forms are no argument, the wrong address 76, no channel, two channels, a non-hex
    // digit, and no comma and period.
    for (const char* bad : {"u", "u 76,02.", "u 77.", "u 77,02,01.", "u 77,2G.", "u 77 02"})
        EXPECT_FALSE(ask(bad).ok) << bad;
    // A refused selection leaves the previous one in place.
    ASSERT_TRUE(ask("u 77,01.").ok);
    // Channel 01 stays selected after the refusal, so the EEPROM read of 0x10 bytes still works.
    ASSERT_FALSE(ask("u 76,02.").ok);
    EXPECT_TRUE(ask("v 57 00 0010").ok);
}

TEST_F(Converter, Ktv2CagesHoldDifferentSff8472Modules) {
    start({"--type", "ktv2"});
    ASSERT_TRUE(ask("u 77,02.").ok);
    const auto a0 = bytes("v 50 00 0100", 256);
    const auto b0 = bytes("v 58 00 0100", 256);
    // Byte 63 is the low byte of the sum of bytes 0 to 62, and byte 0 value 0x03 marks an SFP. Bit
    // 5 of byte 92 marks internal calibration.
    for (const auto* page : {&a0, &b0}) {
        unsigned sum = 0;
        for (int i = 0; i < 63; ++i) sum += (*page)[static_cast<std::size_t>(i)];
        EXPECT_EQ((*page)[63], sum & 0xFF) << "base checksum";
        EXPECT_EQ((*page)[0], 0x03) << "SFP";
        EXPECT_NE((*page)[92] & 0x20, 0) << "internally calibrated";
    }
    // Bytes 60 and 61 hold the wavelength in nm.
    EXPECT_EQ(be16(a0, 60), 1310u);
    EXPECT_EQ(be16(b0, 60), 850u);
    EXPECT_EQ(b0[6], 0x01) << "1000BASE-SX";
    EXPECT_EQ(text(a0, 68, 10), "SO25030201");
    EXPECT_EQ(text(b0, 68, 10), "SO25030202");

    const auto a2 = bytes("v 51 00 0100", 256);
    const auto b2 = bytes("v 59 00 0100", 256);
    // In the SFF-8472 diagnostics, bytes 104 and 102 hold receive and transmit power. Bytes 96 and
    // 97 hold temperature as signed 1/256 °C, so 39.0 is 9984.
    EXPECT_NEAR(dbm(be16(a2, 104)), -5.0, 0.01);
    EXPECT_NEAR(dbm(be16(b2, 102)), -5.5, 0.01);
    EXPECT_NEAR(static_cast<std::int16_t>(be16(b2, 96)) / 256.0, 39.0, 0.01);
}

TEST_F(Converter, Ktv2EepromIdentifiesTheConverterAndKeepsWrites) {
    start({"--type", "ktv2"});
    ASSERT_TRUE(ask("u 77,01.").ok);
    const auto e = bytes("v 57 00 0100", 256);
    EXPECT_EQ(text(e, 0, 8), "507-KTV2");
    EXPECT_EQ(text(e, 0x10, 11), "KTV25030117");
    EXPECT_EQ(e[0x30], 0x07);

    // "w" writes one value to a register, and "x" writes 0x34 and 0x12 from 0x80 onward. Register
    // 0x00 holds the identification and refuses the write, so it still reads '5' from "507-KTV2".
    EXPECT_TRUE(ask("w 57 01 05 30").ok);
    EXPECT_TRUE(ask("x 57 02 80 34,12.").ok);
    EXPECT_FALSE(ask("w 57 01 41 00").ok) << "identification is write-protected";
    const auto after = bytes("v 57 00 0100", 256);
    EXPECT_EQ(after[0x30], 0x05);
    EXPECT_EQ(after[0x80], 0x34);
    EXPECT_EQ(after[0x81], 0x12);
    EXPECT_EQ(after[0x00], '5');

    ASSERT_TRUE(ask("u 77,02.").ok);
    // The EEPROM is reached only on channel 01, for writes as well as reads.
    EXPECT_FALSE(ask("w 57 01 06 30").ok) << "EEPROM not on the selected channel";
}

TEST_F(Converter, Ktv2EmptyCagesAnswerNothing) {
    struct Case {
        const char* option;
        std::vector<std::string> empty, fitted;
        std::uint8_t cageBits;
        std::uint8_t pathBits;  // the fitted cage locked, nothing forwarded
    };
    // cageBits keeps the fitted cage's light bit and sets the loss-of-signal bit of the empty one,
    // 0x04 for A and 0x08 for B. pathBits shows the fitted cage locked and the forwarding bit 0x04
    // clear.
    const Case cases[] = {
        {"--cage-a", {"v 50 00 0100", "v 51 00 0100"}, {"v 58 00 0100", "v 59 00 0100"}, 0x02 | 0x04, 0x02},
        {"--cage-b", {"v 58 00 0100", "v 59 00 0100"}, {"v 50 00 0100", "v 51 00 0100"}, 0x01 | 0x08, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        start({"--type", "ktv2", c.option, "empty"});
        ASSERT_TRUE(ask("u 77,02.").ok);
        for (const auto& read : c.empty) {
            const Answer a = ask(read);
            EXPECT_FALSE(a.ok) << read;
            EXPECT_EQ(a.data, "") << read;
        }
        for (const auto& read : c.fitted) EXPECT_TRUE(ask(read).ok) << read;
        const auto t = bytes("t", 12);
        EXPECT_EQ(t[7], c.cageBits);
        EXPECT_EQ(t[8], c.pathBits);
        // The client goes before the process, and the next pass starts a fresh process in the same
        // directory.
        client_.reset();
        sim_.reset();
    }
}

TEST_F(Converter, Ktv2FailsWhatOnlyOtherBoardsAnswer) {
    start({"--type", "ktv2"});
    // "z" belongs to the XFP. An extra argument makes "i" and "t" fail too, and each failure
    // carries no data.
    for (const char* other : {"z", "EZWBB_XCZLSGFVTTN_AXCSW", "i 1", "t 00"}) {
        const Answer a = ask(other);
        EXPECT_FALSE(a.ok) << other;
        EXPECT_EQ(a.data, "") << other;
    }
}

// ---- 507-XFP ----

TEST_F(Converter, XfpIdentifiesItselfWithTheModulesLiveValues) {
    start({"--type", "xfp"});
    // Byte 4 carries the status bits. Temperature is signed 1/256 °C, bias counts 2 µA, and both
    // powers count 0.1 µW. Supply counts 100 µV, bytes 15 and 16 are alarms and warnings, and the
    // vendor name is space-padded to 16 characters.
    const auto id = bytes("i", 63);
    EXPECT_EQ(id[0], 0x58);
    EXPECT_EQ(id[4], 0x01 | 0x08 | 0x10) << "fitted, ready, host link up";
    EXPECT_NEAR(static_cast<std::int16_t>(be16(id, 5)) / 256.0, 38.2, 0.01);
    EXPECT_NEAR(be16(id, 7) * 0.002, 35.0, 0.01) << "bias in mA";
    EXPECT_NEAR(dbm(be16(id, 9)), -1.2, 0.01);
    EXPECT_NEAR(dbm(be16(id, 11)), -8.4, 0.01);
    EXPECT_NEAR(be16(id, 13) * 0.0001, 3.30, 0.0001);
    EXPECT_EQ(id[15], 0);
    EXPECT_EQ(id[16], 0);
    EXPECT_EQ(text(id, 31, 16), "SIMOPTIC        ");
    EXPECT_EQ(text(id, 47, 10), "XO25040311");

    // Losing the link sets bit 1 of byte 4 and drops receive power to 0. It also sets the
    // receive-power-low alarm and warning bits.
    control("link down");
    const auto dark = bytes("i", 63);
    EXPECT_EQ(dark[4] & 0x02, 0x02) << "loss of signal";
    EXPECT_EQ(be16(dark, 11), 0u);
    EXPECT_EQ(dark[15], 0x01) << "receive power low alarm";
    EXPECT_EQ(dark[16], 0x01) << "receive power low warning";
}

TEST_F(Converter, XfpAnswersZAndNothingElse) {
    start({"--type", "xfp"});
    // The first byte repeats the 0x58 from the identification.
    const auto z = bytes("z", 2);
    EXPECT_EQ(z[0], 0x58);
    EXPECT_EQ(z[1], 0x06) << "an XFP is fitted";
    for (const char* other : {"v 42 00 0100", "t", "u 77,02.", "w 40 01 00 01", "EZWBB_XCZLSGFVTTN_AXCSW"}) {
        const Answer a = ask(other);
        EXPECT_FALSE(a.ok) << other;
        EXPECT_EQ(a.data, "") << other;
    }
}

// ---- the other personalities tell converters apart ----

TEST_F(Converter, OnlyTheXfpAnswersZ) {
    // Each type gets its own process, torn down before the next starts.
    for (const char* type : {"507", "ktv2"}) {
        SCOPED_TRACE(type);
        start({"--type", type});
        const Answer a = ask("z");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.data, "");
        client_.reset();
        sim_.reset();
    }
}

TEST(ConverterOptions, CageOptionsAreCheckedAndBelongToTheKtv2) {
    TempPortDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--type", "ktv2", "--cage-a", "gone"}, "--cage-a must be fitted or empty"},
        {{"--type", "507", "--cage-b", "empty"}, "--cage-b applies to the 507-KTV2 only"},
        {{"--type", "ktv3"}, "unknown board type 'ktv3'"},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.args);
        // Each bad option must end the process with status 2 and name the problem on standard
        // error.
        EXPECT_EQ(sim.waitExit(), 2) << c.message;
        EXPECT_NE(sim.allOutput(SimProcess::Stream::Err).find(c.message), std::string::npos)
            << sim.allOutput(SimProcess::Stream::Err);
    }
}
