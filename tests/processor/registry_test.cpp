// The registry and its free functions, with the processors' work running on
// the registry's own worker thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processor/processor.h"
#include "testitems.h"
#include "waiter.h"

namespace ProcessorTest {
namespace {

using Processor::IDataProcessor;

// What the handlers and release hooks report, from whichever thread they
// run on; the test waits on it with a generous bound.
using EventLog = testsupport::Waiter<std::vector<std::string>>;

void record(EventLog& log, std::string event) {
    log.update([&event](std::vector<std::string>& events) { events.push_back(std::move(event)); });
}

bool waitForEvent(EventLog& log, const std::string& event) {
    return log.waitFor([&event](const std::vector<std::string>& events) {
        return std::find(events.begin(), events.end(), event) != events.end();
    });
}

// Runs `action` when destroyed. Captured by a handler, it tells when the
// processor holding that handler lets go of it, which happens when the
// processor is deleted.
class OnRelease {
public:
    explicit OnRelease(std::function<void()> action) : action_(std::move(action)) {}
    ~OnRelease() { action_(); }

private:
    std::function<void()> action_;
};

// Lends the bytes of a push and records when they are given back.
class OnReturn : public Processor::BytesLender {
public:
    explicit OnReturn(std::function<void()> action) : action_(std::move(action)) {}
    void returned(const char*, unsigned) noexcept override { action_(); }

private:
    std::function<void()> action_;
};

std::string describe(Processor::EProcessorDecodedType type, const void* data, unsigned size) {
    Item item = copyItem(type, data, size);
    return (type == Processor::StatusText ? "status " : "data ") + escaped(item.bytes);
}

const std::string kSuccessReply = "COMMAND SUCCESSFUL\r\n12\r\nModel507>";

unsigned sizeOf(const std::string& bytes) {
    return static_cast<unsigned>(bytes.size());
}

// ---------------------------------------------------------------------------

TEST(Registry, UnknownTypeCreatesNothing) {
    int marker = 0;
    IDataProcessor* const untouched = reinterpret_cast<IDataProcessor*>(&marker);
    for (const int type : {2, -1, 3}) {
        IDataProcessor* out = untouched;
        EXPECT_EQ(Processor::UnknownType, Processor::createProcessor(type, &out, {}))
            << "type " << type;
        EXPECT_EQ(untouched, out) << "type " << type;
    }
}

TEST(Registry, ProcessorIsUnknownOnceDestroyed) {
    IDataProcessor* processor = nullptr;
    ASSERT_EQ(Processor::Done, Processor::createProcessor(0, &processor, {}));
    ASSERT_EQ(Processor::Done, Processor::destroyProcessor(processor));

    const char bytes[] = "COMMAND";
    EXPECT_EQ(Processor::UnknownProcessor,
              Processor::pushProcessorData(processor, bytes, sizeof bytes - 1, 0));
    EXPECT_EQ(Processor::UnknownProcessor, Processor::tickProcessor(processor));
    EXPECT_EQ(Processor::UnknownProcessor, Processor::controlProcessor(processor, 0, nullptr));
    EXPECT_EQ(Processor::UnknownProcessor, Processor::destroyProcessor(processor));
    EXPECT_EQ(Processor::UnknownProcessor, Processor::destroyProcessor(nullptr));
}

TEST(Registry, PropertiesAndControl) {
    for (const int type : {0, 1}) {
        SCOPED_TRACE("processor type " + std::to_string(type));
        IDataProcessor* p = nullptr;
        ASSERT_EQ(Processor::Done, Processor::createProcessor(type, &p, {}));

        std::uint16_t u16 = 0;
        EXPECT_EQ(Processor::Done, p->getProperty(0, 2, &u16));
        EXPECT_EQ(228, u16);
        std::int32_t i32 = -1;
        EXPECT_EQ(Processor::Done, p->getProperty(1, 4, &i32));
        EXPECT_EQ(type, i32);
        EXPECT_EQ(Processor::BadSize, p->getProperty(0, 4, &i32));
        EXPECT_EQ(Processor::BadSize, p->getProperty(1, 2, &u16));

        // Any other id succeeds and writes nothing.
        std::uint32_t untouched = 0xA5A5A5A5;
        EXPECT_EQ(Processor::Done, p->getProperty(7, 4, &untouched));
        EXPECT_EQ(0xA5A5A5A5u, untouched);

        const std::uint16_t written = 0xBEEF;
        EXPECT_EQ(Processor::Done, p->setProperty(0, 2, &written));
        EXPECT_EQ(Processor::Done, p->getProperty(0, 2, &u16));
        EXPECT_EQ(0xBEEF, u16);
        const std::uint32_t wide = 1;
        EXPECT_EQ(Processor::BadSize, p->setProperty(0, 4, &wide));
        EXPECT_EQ(Processor::NotSettable, p->setProperty(1, 2, &written));
        EXPECT_EQ(Processor::NotSettable, p->setProperty(2, 4, &wide));
        EXPECT_EQ(Processor::Done, p->getProperty(0, 2, &u16));
        EXPECT_EQ(0xBEEF, u16) << "a rejected write changed property 0";

        const char request[] = "anything";
        EXPECT_EQ(Processor::Done, Processor::controlProcessor(p, sizeof request, request));
        EXPECT_EQ(Processor::Done, Processor::destroyProcessor(p));
    }
}

TEST(Registry, ItemsArriveOnTheWorkerThreadStatusFirst) {
    EventLog log;
    std::mutex threadsMutex;
    std::vector<std::thread::id> threads;
    IDataProcessor* p = nullptr;
    ASSERT_EQ(Processor::Done, Processor::createProcessor(
                                   1, &p,
                                   [&](IDataProcessor* from, Processor::EProcessorDecodedType type,
                                       const void* data, unsigned size) {
                                       {
                                           std::lock_guard<std::mutex> lock(threadsMutex);
                                           threads.push_back(std::this_thread::get_id());
                                       }
                                       record(log, (from == p ? "" : "wrong processor: ") +
                                                       describe(type, data, size));
                                   }));

    // The registry does not copy the bytes; these outlive the posted calls.
    const std::vector<std::string> pieces = {"mf00r 00 00 01 00 100\r\n", "COMMAND SUCC",
                                             "ESSFUL\r\n01 02", " 03\r\ndiag_mf00>"};
    for (const std::string& piece : pieces) {
        ASSERT_EQ(Processor::Done, Processor::pushProcessorData(p, piece.data(), sizeOf(piece), 0));
        ASSERT_EQ(Processor::Done, Processor::tickProcessor(p));
    }
    ASSERT_TRUE(waitForEvent(log, "data \"01 02 03\"")) << "reply not delivered";

    const std::vector<std::string> expected = {"status \"COMMAND SUCCESSFUL\\0\"",
                                               "data \"01 02 03\""};
    EXPECT_EQ(expected, log.snapshot());
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        for (const std::thread::id& id : threads) {
            EXPECT_NE(std::this_thread::get_id(), id) << "delivered on the caller's thread";
            EXPECT_EQ(threads.front(), id) << "delivered on more than one thread";
        }
    }
    // Not under threadsMutex: deleting the processor takes its mutex, under
    // which the handler takes threadsMutex.
    EXPECT_EQ(Processor::Done, Processor::destroyProcessor(p));
}

// A processor destroyed while work for it is queued is deleted only after
// that work has run, and delivers nothing once deleted. The owner of the
// bytes pushed is held until the work that reads them has run.
TEST(Registry, DestroyedProcessorFinishesQueuedWorkThenGoes) {
    // The worker is held inside the handler of `blocker` while work for
    // `doomed` is queued and `doomed` is destroyed.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    EventLog blockerLog;
    IDataProcessor* blocker = nullptr;
    ASSERT_EQ(Processor::Done, Processor::createProcessor(
                                   0, &blocker,
                                   [&](IDataProcessor*, Processor::EProcessorDecodedType type,
                                       const void* data, unsigned size) {
                                       if (type == Processor::StatusText) {
                                           record(blockerLog, "blocked");
                                           std::unique_lock<std::mutex> lock(gateMutex);
                                           gateChanged.wait_for(lock, std::chrono::seconds(10),
                                                                [&] { return gateOpen; });
                                       }
                                       record(blockerLog, describe(type, data, size));
                                   }));

    EventLog log;
    auto released = std::make_shared<OnRelease>([&log] { record(log, "deleted"); });
    IDataProcessor* doomed = nullptr;
    ASSERT_EQ(Processor::Done,
              Processor::createProcessor(
                  0, &doomed,
                  [&log, released](IDataProcessor*, Processor::EProcessorDecodedType type,
                                   const void* data,
                                   unsigned size) { record(log, describe(type, data, size)); }));
    released.reset();

    const std::string first = "COMMAND SUCCESSFUL\r\n01\r\nModel507>";
    const std::string second = "COMMAND SUCCESSFUL\r\n02\r\nModel507>";
    ASSERT_EQ(Processor::Done,
              Processor::pushProcessorData(blocker, first.data(), sizeOf(first), 0));
    ASSERT_TRUE(waitForEvent(blockerLog, "blocked"));

    auto owner = std::make_shared<OnReturn>([&log] { record(log, "bytes returned"); });
    ASSERT_EQ(Processor::Done, Processor::pushProcessorData(doomed, kSuccessReply.data(),
                                                            sizeOf(kSuccessReply), 0, owner));
    owner.reset();
    ASSERT_EQ(Processor::Done, Processor::destroyProcessor(doomed));
    EXPECT_EQ(Processor::UnknownProcessor,
              Processor::pushProcessorData(doomed, kSuccessReply.data(), sizeOf(kSuccessReply), 0));
    EXPECT_TRUE(log.snapshot().empty()) << "the worker is held, yet something happened";

    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(waitForEvent(log, "deleted")) << "the destroyed processor was never deleted";
    ASSERT_TRUE(waitForEvent(log, "bytes returned")) << "the bytes were never given back";

    // Work posted now runs after anything that could still have been queued.
    ASSERT_EQ(Processor::Done,
              Processor::pushProcessorData(blocker, second.data(), sizeOf(second), 0));
    ASSERT_TRUE(waitForEvent(blockerLog, "data \"02\""));

    // The processor and the owner go together, in either order.
    std::vector<std::string> seen = log.snapshot();
    ASSERT_EQ(4u, seen.size());
    std::sort(seen.begin() + 2, seen.end());
    const std::vector<std::string> expected = {"status \"COMMAND SUCCESSFUL\\0\"", "data \"12\"",
                                               "bytes returned", "deleted"};
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(Processor::Done, Processor::destroyProcessor(blocker));
}

// Owners call into the registry from their handler (to close on a failed
// reply, say) and from whatever their handler's release tears down. Neither
// may deadlock on the registry's lock.
TEST(Registry, HandlerMayCallIntoTheRegistry) {
    EventLog log;
    IDataProcessor* p = nullptr;
    auto released = std::make_shared<OnRelease>([&log] {
        IDataProcessor* spare = nullptr;
        const bool ok = Processor::createProcessor(1, &spare, {}) == Processor::Done &&
                        Processor::destroyProcessor(spare) == Processor::Done;
        record(log, ok ? "released, registry usable" : "released, registry refused");
    });
    ASSERT_EQ(Processor::Done,
              Processor::createProcessor(
                  0, &p,
                  [&log, &p, released](IDataProcessor*, Processor::EProcessorDecodedType type,
                                       const void* data, unsigned size) {
                      record(log, describe(type, data, size));
                      if (type == Processor::StatusText) {
                          record(log, Processor::destroyProcessor(p) == Processor::Done
                                          ? "destroyed itself"
                                          : "could not destroy itself");
                      }
                  }));
    released.reset();

    ASSERT_EQ(Processor::Done,
              Processor::pushProcessorData(p, kSuccessReply.data(), sizeOf(kSuccessReply), 0));
    ASSERT_TRUE(waitForEvent(log, "released, registry usable"))
        << ::testing::PrintToString(log.snapshot());
    const std::vector<std::string> expected = {"status \"COMMAND SUCCESSFUL\\0\"",
                                               "destroyed itself", "data \"12\"",
                                               "released, registry usable"};
    EXPECT_EQ(expected, log.snapshot());
}

TEST(Registry, DestroyingIdleProcessorMayCallIntoTheRegistry) {
    auto log = std::make_shared<EventLog>();
    IDataProcessor* p = nullptr;
    auto released = std::make_shared<OnRelease>([log] {
        IDataProcessor* spare = nullptr;
        const bool ok = Processor::createProcessor(0, &spare, {}) == Processor::Done &&
                        Processor::destroyProcessor(spare) == Processor::Done;
        record(*log, ok ? "released, registry usable" : "released, registry refused");
    });
    ASSERT_EQ(Processor::Done, Processor::createProcessor(
                                   0, &p,
                                   [released](IDataProcessor*, Processor::EProcessorDecodedType,
                                              const void*, unsigned) {}));
    released.reset();

    // Nothing is queued, so destroyProcessor deletes the processor itself.
    // It runs on a thread of its own so that a deadlock shows as a failure
    // here rather than a hang.
    std::thread destroyer([log, p] {
        record(*log, Processor::destroyProcessor(p) == Processor::Done ? "destroy returned"
                                                                       : "destroy refused");
    });
    if (!waitForEvent(*log, "destroy returned")) {
        ADD_FAILURE() << "destroyProcessor did not return: "
                      << ::testing::PrintToString(log->snapshot());
        // The registry's lock is held for good; nothing else can run, and
        // the stuck thread cannot be joined.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(1);
    }
    destroyer.join();
    const std::vector<std::string> expected = {"released, registry usable", "destroy returned"};
    EXPECT_EQ(expected, log->snapshot());
}

}  // namespace
}  // namespace ProcessorTest
