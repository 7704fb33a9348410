// Serial and pipe channels against pseudo-terminals and Unix sockets.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asyncpipe.h"
#include "asyncserial.h"
#include "iosthread.h"
#include "ptypair.h"
#include "systemerror.h"
#include "waiter.h"

using testsupport::PtyPair;
using testsupport::Waiter;

namespace {

const tdi::SerialSettings line8N1(8, 0, 0, 0);

struct Seen {
    std::string data;
    std::vector<std::size_t> deliveries;
    std::vector<std::size_t> written;
    std::vector<int> errors;
    bool offThread = true;  // every callback ran on the I/O thread
};

// A channel's three callbacks writing into one Waiter.
struct Recorder {
    Waiter<Seen> seen;
    boost::thread::id ioThread;

    tdi::DataHandler data() {
        return [this](int, std::vector<char>& buffer, std::size_t count) {
            const bool onIo = boost::this_thread::get_id() == ioThread;
            seen.update([&](Seen& s) {
                s.data.append(buffer.data(), count);
                s.deliveries.push_back(count);
                s.offThread = s.offThread && onIo;
            });
        };
    }
    tdi::WrittenHandler written() {
        return [this](std::size_t n) { seen.update([n](Seen& s) { s.written.push_back(n); }); };
    }
    tdi::ErrorHandler error() {
        return [this](int code) { seen.update([code](Seen& s) { s.errors.push_back(code); }); };
    }
};

class SerialChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Learn the I/O thread's id from inside it.
        Waiter<bool> known;
        io.post([&] {
            recorder.ioThread = boost::this_thread::get_id();
            known.update([](bool& b) { b = true; });
        });
        ASSERT_TRUE(known.waitFor([](bool b) { return b; }));
        channel = boost::make_shared<tdi::AsyncSerial>(io.service(), 7, recorder.data(),
                                                       recorder.written(), recorder.error());
        boost::system::error_code ec;
        channel->open(pty.slavePath(), 0, 0, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override {
        if (channel) channel->close();
    }

    void drainIo() {
        Waiter<bool> ran;
        io.post([&] { ran.update([](bool& b) { b = true; }); });
        ASSERT_TRUE(ran.waitFor([](bool b) { return b; }));
    }

    tdi::IosThread io;
    PtyPair pty;
    Recorder recorder;
    boost::shared_ptr<tdi::AsyncSerial> channel;
};

TEST_F(SerialChannel, DeliversReceivedBytesOnTheIoThread) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    pty.send("COMMAND SUCCESSFUL\r\n");
    ASSERT_TRUE(recorder.seen.waitFor([](const Seen& s) { return s.data.size() >= 20; }));
    const Seen s = recorder.seen.snapshot();
    EXPECT_EQ(s.data, "COMMAND SUCCESSFUL\r\n");
    EXPECT_TRUE(s.offThread);
}

// Sends text paced like a UART at 115200 baud: byte n is due n byte times
// after the start; a late sender catches up at once instead of stretching
// the line. halfway, if given, runs once half the text is out.
void sendAtLineRate(PtyPair& pty, const std::string& text,
                    const std::function<void()>& halfway = {}) {
    const auto byteTime = std::chrono::nanoseconds(10 * 1000000000LL / 115200);
    const auto start = std::chrono::steady_clock::now();
    bool half = false;
    for (std::size_t sent = 0; sent < text.size();) {
        if (!half && sent >= text.size() / 2) {
            half = true;
            if (halfway) halfway();
        }
        const auto due = start + byteTime * static_cast<long>(sent);
        std::this_thread::sleep_until(due);
        const auto now = std::chrono::steady_clock::now();
        std::size_t n = 1 + static_cast<std::size_t>((now - due) / byteTime);
        n = std::min(n, text.size() - sent);
        pty.send(text.substr(sent, n));
        sent += n;
    }
}

std::string replyText(std::size_t digits) {
    std::string reply;
    for (std::size_t i = 0; i < digits; ++i) reply += static_cast<char>('0' + i % 10);
    return reply + "\r\nModel507>";
}

// Bytes that come one by one at the line rate, as from a real module, are
// taken a block at a time rather than one wake-up each; the last ones come
// up although no block fills after them, and a byte after the line went
// quiet is delivered on its own again.
TEST_F(SerialChannel, TrickleAtLineRateIsGatheredAndFlushed) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    const std::string reply = replyText(600);
    sendAtLineRate(pty, reply);
    const std::size_t total = reply.size();
    ASSERT_TRUE(recorder.seen.waitFor([total](const Seen& s) { return s.data.size() >= total; }))
        << "received " << recorder.seen.snapshot().data.size() << " of " << total;
    const Seen s = recorder.seen.snapshot();
    EXPECT_EQ(s.data, reply);
    EXPECT_LT(s.deliveries.size(), total / 4)
        << "a trickle of " << total << " bytes came up in " << s.deliveries.size()
        << " deliveries";

    pty.send("v");
    ASSERT_TRUE(recorder.seen.waitFor([total](const Seen& st) { return st.data.size() > total; }));
    EXPECT_EQ(recorder.seen.snapshot().data.substr(total), "v");
}

// Line mode: a reply trickling in at the line rate comes up a line at a
// time (the echo, the status, the data line, the prompt), the prompt the
// moment its last byte arrives; bytes with no line end yet wait for one;
// every byte but NUL passes unchanged (no CR or NL translation, no
// signals, no flow control, no editing). Switched on in the middle of a
// gathered trickle, it takes over without losing a byte.
TEST_F(SerialChannel, LineModeHandsOverWholeLinesAndThePromptAtOnce) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    ASSERT_TRUE(channel->setLineEnd('>'));
    const std::string reply = "v 42 00 0100\r\nCOMMAND SUCCESSFUL\r\n" + replyText(600);
    sendAtLineRate(pty, reply);
    ASSERT_TRUE(recorder.seen.waitFor(
        [&](const Seen& s) { return s.data.size() >= reply.size(); }));
    Seen s = recorder.seen.snapshot();
    EXPECT_EQ(s.data, reply);
    EXPECT_LE(s.deliveries.size(), 4u) << "lines came up in " << s.deliveries.size() << " pieces";
    EXPECT_EQ(s.deliveries.back(), std::string("Model507>").size());

    pty.send("partial");
    drainIo();
    EXPECT_EQ(recorder.seen.snapshot().data.size(), reply.size()) << "a line without its end";
    std::string binary;
    for (int b = 1; b < 256; ++b)
        if (b != '\n' && b != '>') binary += static_cast<char>(b);
    pty.send(binary + "\n");
    const std::string expected = reply + "partial" + binary + "\n";
    ASSERT_TRUE(recorder.seen.waitFor(
        [&](const Seen& st) { return st.data.size() >= expected.size(); }));
    EXPECT_EQ(recorder.seen.snapshot().data, expected);
    EXPECT_TRUE(recorder.seen.snapshot().errors.empty());
}

TEST_F(SerialChannel, LineModeTakesOverFromAGatheredTrickle) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    const std::string reply = replyText(600);
    sendAtLineRate(pty, reply, [&] { ASSERT_TRUE(channel->setLineEnd('>')); });
    ASSERT_TRUE(recorder.seen.waitFor(
        [&](const Seen& s) { return s.data.size() >= reply.size(); }));
    EXPECT_EQ(recorder.seen.snapshot().data, reply);
    pty.send("x>");
    ASSERT_TRUE(recorder.seen.waitFor(
        [&](const Seen& s) { return s.data.size() >= reply.size() + 2; }));
    EXPECT_EQ(recorder.seen.snapshot().data, reply + "x>");
}

// While gathering, the port is out of the reactor's hands; a write in the
// middle of a reply still goes out at once, nothing of the reply is lost or
// reordered, and the next trickle is gathered again.
TEST_F(SerialChannel, WriteInTheMiddleOfATrickleGoesOut) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    const std::string command = "v 00 00 0100\r\n";
    const std::string first = replyText(400);
    sendAtLineRate(pty, first, [&] { channel->write(command); });
    EXPECT_EQ(pty.receive(command.size()), command);
    ASSERT_TRUE(recorder.seen.waitFor(
        [&](const Seen& s) { return s.data.size() >= first.size(); }));
    const std::size_t before = recorder.seen.snapshot().deliveries.size();

    const std::string second = replyText(400);
    sendAtLineRate(pty, second);
    const std::size_t total = first.size() + second.size();
    ASSERT_TRUE(recorder.seen.waitFor([total](const Seen& s) { return s.data.size() >= total; }));
    const Seen s = recorder.seen.snapshot();
    EXPECT_EQ(s.data, first + second);
    EXPECT_LT(s.deliveries.size() - before, second.size() / 4);
    EXPECT_TRUE(s.errors.empty());
}

// Closed while gathering: the descriptor, held outside the reactor, is
// really closed (the port can be opened again at once) and nothing more is
// delivered.
TEST_F(SerialChannel, CloseWhileGatheringLetsThePortGo) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    const std::string reply = replyText(600);
    sendAtLineRate(pty, reply, [&] { channel->close(); });
    drainIo();
    const std::size_t seen = recorder.seen.snapshot().data.size();
    EXPECT_LT(seen, reply.size());

    Recorder other;
    auto again = boost::make_shared<tdi::AsyncSerial>(io.service(), 8, other.data(),
                                                      other.written(), other.error());
    boost::system::error_code ec;
    again->open(pty.slavePath(), 0, 0, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(again->setOptions(115200, line8N1));
    pty.send("after");
    ASSERT_TRUE(other.seen.waitFor([](const Seen& s) { return s.data == "after"; }));
    again->close();
    EXPECT_EQ(recorder.seen.snapshot().data.size(), seen);
}

TEST_F(SerialChannel, LargeWriteGoesOutInChunksOfAtMost3000Bytes) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    std::string block(7000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 26);
    channel->write(block);
    EXPECT_EQ(pty.receive(block.size()), block);
    ASSERT_TRUE(recorder.seen.waitFor([](const Seen& s) { return s.written.size() >= 3; }));
    EXPECT_EQ(recorder.seen.snapshot().written, (std::vector<std::size_t>{3000, 3000, 1000}));
}

TEST_F(SerialChannel, WritesQueuedWhileClosedGoOutOnceOpen) {
    auto late = boost::make_shared<tdi::AsyncSerial>(io.service(), 1, tdi::DataHandler(),
                                                     tdi::WrittenHandler(), tdi::ErrorHandler());
    late->write(std::string("first "));
    channel->close();
    boost::system::error_code ec;
    late->open(pty.slavePath(), 0, 0, ec);
    ASSERT_FALSE(ec);
    late->write(std::string("second"));
    EXPECT_EQ(pty.receive(12), "first second");
    late->close();
}

TEST_F(SerialChannel, MutedChannelDiscardsWhatArrives) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    channel->setMuted(true);
    {
        // Hold the I/O thread so the bytes are known to be waiting on the
        // line before the channel gets to read them.
        Waiter<bool> held, release;
        io.post([&] {
            held.update([](bool& b) { b = true; });
            release.waitFor([](bool b) { return b; });
        });
        ASSERT_TRUE(held.waitFor([](bool b) { return b; }));
        pty.send("discarded");
        Waiter<int> poll;
        for (int i = 0; i < 1000 && pty.pendingInput() < 9; ++i)
            poll.waitFor([](int) { return false; }, std::chrono::milliseconds(5));
        ASSERT_EQ(pty.pendingInput(), 9);
        release.update([](bool& b) { b = true; });
        for (int i = 0; i < 1000 && pty.pendingInput() > 0; ++i)
            poll.waitFor([](int) { return false; }, std::chrono::milliseconds(5));
        ASSERT_EQ(pty.pendingInput(), 0);
    }
    // The read that took them may still be completing: two round trips
    // through the I/O thread make sure its completion has run.
    drainIo();
    drainIo();
    channel->setMuted(false);
    pty.send("kept");
    ASSERT_TRUE(recorder.seen.waitFor(
        [](const Seen& s) { return s.data.find("kept") != std::string::npos; }));
    EXPECT_EQ(recorder.seen.snapshot().data, "kept");
}

TEST_F(SerialChannel, EachSetOptionsLeavesExactlyOneReadPending) {
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(channel->setOptions(round == 2 ? 9600 : 115200, line8N1));
        const std::string marker = "round" + std::to_string(round);
        pty.send(marker);
        ASSERT_TRUE(recorder.seen.waitFor([&](const Seen& s) {
            return s.data.find(marker) != std::string::npos;
        })) << marker;
        // Let the loop re-arm its read before the next purge aborts it.
        drainIo();
        drainIo();
    }
    // Rounds 2 and 3 each aborted the one read of the loop before.
    const Seen s = recorder.seen.snapshot();
    EXPECT_EQ(s.errors, (std::vector<int>{tdi::ErrorOperationAborted, tdi::ErrorOperationAborted}));
    EXPECT_EQ(s.data, "round1round2round3");
}

TEST_F(SerialChannel, WriteAbortedByAPurgeDoesNotWedgeLaterWrites) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    // Output suspended: the next write stays in flight.
    ASSERT_EQ(tcflow(pty.keeper(), TCOOFF), 0);
    channel->write(std::string("lost\r\n"));
    drainIo();
    drainIo();
    ASSERT_TRUE(channel->setOptions(115200, line8N1));  // purge: aborts it
    ASSERT_TRUE(recorder.seen.waitFor([](const Seen& s) { return s.errors.size() >= 2; }));
    // The pending read and the write in flight, both aborted.
    EXPECT_EQ(recorder.seen.snapshot().errors,
              (std::vector<int>{tdi::ErrorOperationAborted, tdi::ErrorOperationAborted}));
    ASSERT_EQ(tcflow(pty.keeper(), TCOON), 0);

    channel->write(std::string("v 42 00 0100\r\n"));
    EXPECT_EQ(pty.receive(14), "v 42 00 0100\r\n");
}

// Whether the port waits in the reactor (idle line) or is being gathered
// (the adapter is pulled in the middle of a reply).
class VanishedDevice : public SerialChannel, public ::testing::WithParamInterface<bool> {};

TEST_P(VanishedDevice, IsReportedAtOnce) {
    ASSERT_TRUE(channel->setOptions(115200, line8N1));
    if (GetParam()) sendAtLineRate(pty, replyText(300));
    pty.closeMaster();
    ASSERT_TRUE(recorder.seen.waitFor([](const Seen& s) { return !s.errors.empty(); }));
    const int code = recorder.seen.snapshot().errors.front();
    EXPECT_TRUE(code == EIO || code == tdi::ErrorBrokenPipe) << code;
}

INSTANTIATE_TEST_SUITE_P(Line, VanishedDevice, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MidTrickle" : "Idle";
                         });

TEST(SerialOpen, ErrorsAreMappedForTheLayersAbove) {
    tdi::IosThread io;
    auto channel = boost::make_shared<tdi::AsyncSerial>(io.service(), 1, tdi::DataHandler(),
                                                        tdi::WrittenHandler(), tdi::ErrorHandler());
    boost::system::error_code ec;
    channel->open("/nonexistent/ttyUSB9", 0, 0, ec);
    EXPECT_EQ(tdi::systemErrorCode(ec), tdi::ErrorNotFound);
    EXPECT_FALSE(channel->isOpen());
    EXPECT_FALSE(channel->setOptions(115200, line8N1));

    // A second opener of a port held by this channel is refused as busy.
    PtyPair pty;
    channel->open(pty.slavePath(), 0, 0, ec);
    ASSERT_FALSE(ec);
    auto second = boost::make_shared<tdi::AsyncSerial>(io.service(), 2, tdi::DataHandler(),
                                                       tdi::WrittenHandler(), tdi::ErrorHandler());
    second->open(pty.slavePath(), 0, 0, ec);
    EXPECT_EQ(tdi::systemErrorCode(ec), tdi::ErrorAccessDenied);
    channel->close();
    second->open(pty.slavePath(), 0, 0, ec);
    EXPECT_FALSE(ec) << "free again after close: " << ec.message();
    second->close();
}

TEST(SerialSettingsTest, RejectsValuesOutOfRange) {
    EXPECT_THROW(tdi::SerialSettings(9, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(tdi::SerialSettings(8, 3, 0, 0), std::out_of_range);
    EXPECT_THROW(tdi::SerialSettings(8, 0, 3, 0), std::out_of_range);
    EXPECT_THROW(tdi::SerialSettings(8, 0, 0, 3), std::out_of_range);
    const tdi::SerialSettings s(7, 2, 2, 1);
    EXPECT_EQ(s.characterSize, 7u);
    EXPECT_EQ(s.parity, 2u);
    EXPECT_EQ(s.stopBits, 2u);
    EXPECT_EQ(s.flowControl, 1u);
}

// ---- pipes -------------------------------------------------------------------

class PipeChannel : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tavik-pipe-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/console.sock";
        server = boost::make_shared<tdi::AsyncPipe>(io.service(), 0, serverSide.data(),
                                                    serverSide.written(), serverSide.error());
        boost::system::error_code ec;
        server->open(path, 0, 0, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override {
        server->close();
        rmdir(folder.c_str());
    }
    boost::shared_ptr<tdi::AsyncPipe> connectClient(Recorder& side) {
        auto client = boost::make_shared<tdi::AsyncPipe>(io.service(), 1, side.data(),
                                                         side.written(), side.error());
        boost::system::error_code ec;
        client->open(path, 0, 0, ec);
        EXPECT_FALSE(ec) << ec.message();
        return client;
    }
    bool serverConnected() {
        Waiter<int> w;
        for (int i = 0; i < 1000 && !server->isConnected(); ++i)
            w.waitFor([](int) { return false; }, std::chrono::milliseconds(10));
        return server->isConnected();
    }

    tdi::IosThread io;
    std::string folder, path;
    Recorder serverSide;
    boost::shared_ptr<tdi::AsyncPipe> server;
};

TEST_F(PipeChannel, ServerAndClientExchangeWholeMessages) {
    Recorder clientSide;
    auto client = connectClient(clientSide);
    ASSERT_TRUE(serverConnected());

    const std::string big(7000, 'm');
    client->write(big);
    ASSERT_TRUE(serverSide.seen.waitFor([](const Seen& s) { return s.data.size() >= 7000; }));
    EXPECT_EQ(serverSide.seen.snapshot().deliveries, (std::vector<std::size_t>{7000}));
    ASSERT_TRUE(clientSide.seen.waitFor([](const Seen& s) { return !s.written.empty(); }));
    EXPECT_EQ(clientSide.seen.snapshot().written, (std::vector<std::size_t>{7000}));

    server->write(std::string("pong"));
    ASSERT_TRUE(clientSide.seen.waitFor([](const Seen& s) { return s.data == "pong"; }));
    EXPECT_FALSE(server->setOptions(0, line8N1));
    client->close();
}

TEST_F(PipeChannel, ServerTakesTheNextClientAfterADisconnect) {
    {
        Recorder first;
        auto client = connectClient(first);
        client->write(std::string("one"));
        ASSERT_TRUE(serverSide.seen.waitFor([](const Seen& s) { return s.data == "one"; }));
        client->close();
    }
    Recorder second;
    auto client = connectClient(second);
    client->write(std::string("two"));
    ASSERT_TRUE(serverSide.seen.waitFor([](const Seen& s) { return s.data == "onetwo"; }));
    server->write(std::string("hello second"));
    ASSERT_TRUE(second.seen.waitFor([](const Seen& s) { return s.data == "hello second"; }));
    EXPECT_TRUE(serverSide.seen.snapshot().errors.empty());
    client->close();
}

TEST_F(PipeChannel, WritesWithoutAPeerAreDroppedAndOwnerCloseIsFinal) {
    server->write(std::string("nobody listens"));  // not connected: dropped
    Recorder clientSide;
    auto client = connectClient(clientSide);
    ASSERT_TRUE(serverConnected());
    client->close();
    EXPECT_FALSE(client->isOpen());
    // The read aborted by the owner's close must not reopen the client.
    Waiter<int> w;
    w.waitFor([](int) { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(client->isOpen());
    EXPECT_TRUE(clientSide.seen.snapshot().data.empty());
}

}  // namespace
