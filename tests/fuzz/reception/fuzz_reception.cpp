// Drives the reception step, RS232Rec, one call after another on one thread, through the fake
// serial port and the test clock. The input decides, step by step, which request is
// outstanding (the six page reads, the monitor poll, a parameter write, the access write), the
// bytes that arrive and how they are split over the polls, the silences between the polls and
// failed reads. Beside the link runs a model of reception and of the reply rules of its own
// (its own CRC), and after every step the harness checks:
//   - the tables, the access record and the access flag are exactly what the model expects: a
//     record changes only when the frame handed to the parser is a complete reply (5 + 2n
//     bytes or more) with a correct CRC to the outstanding read, and then only in that table
//     (a record that waits to be written keeps its value); the access flag is set only by a
//     complete function-6 reply with a correct CRC to the access write; a parameter write that
//     no such reply answers (an exception, a rejected frame, the give-up) marks its page to be
//     read again, and nothing else does;
//   - the line is free after the first step more than 2000 ms after the request's first
//     reception step, and it is freed exactly when the model frees it;
//   - the receive lamp's mark, the count of collected bytes and the "Com Read failed! " box.
// AddressSanitizer and UndefinedBehaviorSanitizer watch every access on the way.
//
// Input: 4 bytes, the clock's start reading (high byte first), then at most kMaxSteps commands.
// While the line is free, a command begins with a request byte: bit 7 set leaves the line free
// for the step, else (request byte & 0x7F) % 9 picks the request (0-5 a page read, 6 the
// monitor poll, 7 a parameter write, 8 the access write), followed by its own bytes: for a read
// the index of a record that waits to be written (none if out of range) and the seed of the
// valid reply's registers; for a parameter write the page, the record and the value (2 bytes;
// never the access value).
// Every command then has a step byte: bits 0-2 the mode, bits 3-7 an entry of kDelaysMs by
// which the clock advances before the step. Modes: 0 and 7 nothing arrives; 1 literal bytes
// (length byte, then the bytes); 2 the next k bytes of the valid reply (k = next byte % 64, 0
// for the rest of it; after its end it starts again); 3 filler, next byte + 1 copies of the
// byte after; 4 the input-queue length query fails, 5 the read fails (each with an error-code
// byte, and only while the line is claimed: only then does the step poll); 6 the rest of the
// valid reply with one byte changed (position byte, then the XOR mask). Missing bytes count
// as 0.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "link/dataitem.h"
#include "link/linkui.h"
#include "link/modbus.h"
#include "link/rs232.h"
#include "platform/runtime/runtime.h"
#include "testsupport/fake_port/fake_port.h"

namespace {

constexpr std::uint16_t kAccessValue = 0x5A3C;
constexpr int kPort = 3;
constexpr int kMaxSteps = 16;
// Reception's limits as this harness knows them: a frame ends after more than 200 ms of
// silence, a request is given up more than 2000 ms after its first step, at most 199 bytes are
// collected of a frame and at most 1024 taken by one poll.
constexpr std::int64_t kSilenceMs = 200;
constexpr std::int64_t kReplyLimitMs = 2000;
constexpr int kFrameBytes = 199;
constexpr std::size_t kPollBytes = 1024;
// Bytes fed in one run at most: more than one poll takes, which bytes fed while the line is
// free can reach.
constexpr std::size_t kMaxFed = 1280;

const std::uint32_t kDelaysMs[32] = {
    0,    1,    10,   50,   99,   100,   100,   100,     100,       101,        150,
    199,  200,  201,  250,  300,  500,   999,   1000,    1500,      1900,       1999,
    2000, 2001, 2100, 3000, 5000, 10000, 60000, 1000000, 0x1000000, 0x7FFF0000,
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// CRC-16/MODBUS: polynomial 0xA001 (reflected), initial value 0xFFFF; on the wire the low
// byte goes first. The byte-wise table is worked out here bit by bit from the polynomial.
struct CrcTable {
    std::uint16_t entry[256];
    constexpr CrcTable() : entry{} {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
            }
            entry[i] = static_cast<std::uint16_t>(crc);
        }
    }
};
constexpr CrcTable kCrc;
static_assert(kCrc.entry[1] == 0xC0C1);

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count) {
    unsigned crc = 0xFFFF;
    for (std::size_t k = 0; k < count; ++k) {
        crc = (crc >> 8) ^ kCrc.entry[(crc ^ bytes[k]) & 0xFFu];
    }
    return static_cast<std::uint16_t>(crc);
}

bool crcAt(const std::uint8_t* frame, std::size_t covered) {
    const std::uint16_t crc = crc16(frame, covered);
    return frame[covered] == (crc & 0xFFu) && frame[covered + 1] == (crc >> 8);
}

void appendCrc(std::uint8_t* frame, std::size_t covered) {
    const std::uint16_t crc = crc16(frame, covered);
    frame[covered] = static_cast<std::uint8_t>(crc & 0xFFu);
    frame[covered + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// ---- The tables and what the harness expects of them ------------------------------------

DataItem expect1[kDataItem1Count], expect2[kDataItem2Count], expect3[kDataItem3Count],
    expect4[kDataItem4Count], expect5[kDataItem5Count], expect6[kDataItem6Count],
    expectOR[kDataItemORCount];

struct Table {
    DataItem* live;
    DataItem* expected;
    std::size_t count;
    std::int32_t base;
    bool page;
};

// The six pages in page order, then the monitor block.
const Table kTables[7] = {
    {dataItem1, expect1, kDataItem1Count, kDataItem1Base, true},
    {dataItem2, expect2, kDataItem2Count, kDataItem2Base, true},
    {dataItem3, expect3, kDataItem3Count, kDataItem3Base, true},
    {dataItem4, expect4, kDataItem4Count, kDataItem4Base, true},
    {dataItem5, expect5, kDataItem5Count, kDataItem5Base, true},
    {dataItem6, expect6, kDataItem6Count, kDataItem6Base, true},
    {dataItemOR, expectOR, kDataItemORCount, kDataItemORBase, false},
};
// Kinds of request: 0-5 the read of that page, 6 the monitor poll, then the two writes.
constexpr int kParameterWrite = 7;
constexpr int kAccessWrite = 8;

std::int32_t expectedAccessFlag = 0;

// Tables that the model has changed in this run. A change that the model did not expect
// ends the fuzzing at once, so every other table still holds the start records.
bool changed[7] = {true, true, true, true, true, true, true};

// Each run starts from the same records: value i + 0.5, which no reply can carry, so that
// every store of a reply shows; no write pending, every read requested, nothing updated.
void startRecords() {
    // One thread only: plain stores will do.
    constexpr auto plain = std::memory_order_relaxed;
    for (std::size_t k = 0; k < 7; ++k) {
        if (!changed[k]) {
            continue;
        }
        changed[k] = false;
        const Table& t = kTables[k];
        for (std::size_t i = 0; i < t.count; ++i) {
            for (DataItem* item : {&t.live[i], &t.expected[i]}) {
                item->value.store(static_cast<double>(i) + 0.5, plain);
                item->write_request.store(0, plain);
                item->read_request.store(1, plain);
                item->updated.store(0, plain);
            }
        }
    }
}

DataItem expectAccess;

// Both sides are static records of the same type, zero-filled padding included, and only ever
// written field by field, so equal fields mean equal bytes. The comparison runs after every
// step over some 4 KB; it reads only these two static arrays within their bounds, so it is
// left out of the sanitizers' checks, which would cost more than the step itself (and keep
// the loop from being vectorised).
__attribute__((no_sanitize("address", "undefined"))) bool
sameTable(const DataItem* live, const DataItem* expected, std::size_t count) {
    static_assert(sizeof(DataItem) % sizeof(std::uint64_t) == 0);
    const auto* a = reinterpret_cast<const unsigned char*>(live);
    const auto* b = reinterpret_cast<const unsigned char*>(expected);
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k < count * sizeof(DataItem); k += sizeof(std::uint64_t)) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&y, b + k, sizeof y);
        differ |= x ^ y;
    }
    return differ == 0;
}

void checkRecords() {
    for (const Table& t : kTables) {
        check(sameTable(t.live, t.expected, t.count));
    }
    check(sameTable(&communication_password_hci, &expectAccess, 1));
    check(hci_commnication_enable == expectedAccessFlag);
}

// ---- The outstanding request ---------------------------------------------------------------

struct Request {
    int kind = 0;            // index into kTables for a read, else a write
    int page = -1;           // of a parameter write: the page that holds its register
    std::uint8_t bytes[8]{}; // the request as this harness builds it
    std::uint8_t reply[64]{};
    std::size_t replyLength = 0;
    std::size_t replySent = 0; // bytes of reply fed so far
};

Request request;

void buildRequest(std::uint8_t function, std::uint16_t reg, std::uint16_t field) {
    request.bytes[0] = 1;
    request.bytes[1] = function;
    request.bytes[2] = static_cast<std::uint8_t>(reg >> 8);
    request.bytes[3] = static_cast<std::uint8_t>(reg & 0xFFu);
    request.bytes[4] = static_cast<std::uint8_t>(field >> 8);
    request.bytes[5] = static_cast<std::uint8_t>(field & 0xFFu);
    appendCrc(request.bytes, 6);
}

// A valid reply to the request: the registers' words for a read, the echo for a write.
void buildReply(std::uint8_t seed) {
    if (request.kind >= kParameterWrite) {
        std::memcpy(request.reply, request.bytes, 8);
        request.replyLength = 8;
        return;
    }
    const std::size_t n = kTables[request.kind].count;
    request.reply[0] = 1;
    request.reply[1] = 3;
    request.reply[2] = static_cast<std::uint8_t>(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto word = static_cast<std::uint16_t>(seed * 0x0101u ^ (i * 0x1F3Du));
        request.reply[3 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
        request.reply[4 + 2 * i] = static_cast<std::uint8_t>(word & 0xFFu);
    }
    appendCrc(request.reply, 3 + 2 * n);
    request.replyLength = 5 + 2 * n;
}

// A parameter write that nothing valid answered: its page is read again.
void expectReadAgain() {
    if (request.kind == kParameterWrite) {
        changed[request.page] = true;
        kTables[request.page].expected[0].read_request = 1;
    }
}

// What the parser must make of a frame: a read stores its table from a complete reply with a
// correct CRC (a record that waits to be written keeps its value); a complete function-6 reply
// with a correct CRC answers a write, and sets the access flag when the write is the access
// write. True when registers were stored.
bool expectParse(const std::uint8_t* frame, std::size_t length) {
    if (request.kind >= kParameterWrite) {
        const bool answered = length >= 8 && frame[0] == 1 && frame[1] == 6 && crcAt(frame, 6);
        if (answered && request.kind == kAccessWrite) {
            expectedAccessFlag = 1;
        } else if (!answered) {
            expectReadAgain();
        }
        return false;
    }
    const Table& t = kTables[request.kind];
    const std::size_t n = t.count;
    if (length < 5 + 2 * n || frame[0] != 1 || frame[1] != 3 || !crcAt(frame, 3 + 2 * n)) {
        return false;
    }
    changed[request.kind] = true;
    for (std::size_t i = 0; i < n; ++i) {
        DataItem& item = t.expected[i];
        if (item.write_request != 1) {
            item.value = static_cast<std::int16_t>((frame[3 + 2 * i] << 8) | frame[4 + 2 * i]);
        }
        item.updated = 1;
        if (t.page) {
            item.read_request = 0;
        }
    }
    return true;
}

// ---- Reception as the harness models it ----------------------------------------------------

struct Model {
    bool claimed = false; // a request is outstanding
    std::uint8_t frame[kFrameBytes]{};
    int count = 0;
    bool silence = false;
    std::int64_t silenceBegin = 0;
    bool replyClock = false;
    std::int64_t replyBegin = 0;
    bool stored = false; // the last frame handed over stored registers (the lamp blinks)
};

Model model;
std::int64_t now = 0; // ms since the run's start; the clock reads start + now

// The bytes waiting in the fake port's input queue, in order.
std::uint8_t queue[kMaxFed];
std::size_t queueHead = 0;
std::size_t queueTail = 0;
std::size_t fedInRun = 0;
std::vector<std::uint8_t> feedScratch; // keeps its capacity: feeding allocates nothing

void feed(const std::uint8_t* bytes, std::size_t count) {
    count = std::min(count, kMaxFed - fedInRun);
    if (count == 0) {
        return;
    }
    fedInRun += count;
    std::memmove(queue, queue + queueHead, queueTail - queueHead);
    queueTail -= queueHead;
    queueHead = 0;
    std::memcpy(queue + queueTail, bytes, count);
    queueTail += count;
    feedScratch.assign(bytes, bytes + count);
    fakeport::Feed(feedScratch);
}

void feedFiller(std::size_t count, std::uint8_t byte) {
    static std::uint8_t filler[256];
    count = std::min(count, sizeof filler);
    std::memset(filler, byte, count);
    feed(filler, count);
}

// One step of the model; readFails: this step's poll fails.
void modelStep(bool readFails) {
    bool ended = false;
    int endedLength = 0;
    if (model.claimed && !readFails) {
        const std::size_t n = std::min(queueTail - queueHead, kPollBytes);
        bool dropped = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (model.count < kFrameBytes) {
                model.frame[model.count++] = queue[queueHead + k];
            } else {
                dropped = true;
            }
        }
        queueHead += n;
        if (dropped) {
            queueHead = queueTail = 0; // each dropped byte empties the input queue
        }
        if (n > 0) {
            model.silence = false;
        } else if (model.count > 0) {
            if (!model.silence) {
                model.silence = true;
                model.silenceBegin = now;
            } else if (now - model.silenceBegin > kSilenceMs) {
                ended = true;
                endedLength = model.count;
                model.silence = false;
                model.count = 0;
            }
        }
    }
    if (model.claimed) {
        if (!model.replyClock) {
            model.replyClock = true;
            model.replyBegin = now;
        } else if (now - model.replyBegin > kReplyLimitMs) {
            model.replyClock = false;
            model.count = 0;
            model.claimed = false;
            model.stored = false;
            if (!ended) {
                expectReadAgain(); // a frame that ended in this step decides by itself
            }
        }
    } else {
        model.replyClock = false;
        model.stored = false;
    }
    if (ended) {
        model.stored = expectParse(model.frame, static_cast<std::size_t>(endedLength));
        model.claimed = false;
        model.replyClock = false;
    }
}

// ---- The screen: closes every box at once ---------------------------------------------------

class QuietScreen final : public LinkScreen {
  public:
    void ShowMessage(const char* title, const char* text) override {
        ++boxes;
        readFailedBox =
            std::strcmp(title, "Error") == 0 && std::strcmp(text, "Com Read failed! ") == 0;
    }
    void SetLamp(LinkLamp /*lamp*/, int /*lit*/) override {}

    int boxes = 0;
    bool readFailedBox = false;
};

QuietScreen screen;

// ---- Reading the input ------------------------------------------------------------------

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    bool empty() const { return size == 0; }
    std::uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

// Puts a request in place the way the link does: claims the line and builds the request into
// the request buffer, with modbus_package as the schedule does or as send_1frame builds the
// access write. Nothing is written: bytes still waiting in the input queue (of an idle line or
// of a request given up) are read at the front of the new request's frame, as bytes that came
// in after the request was written would be.
void putRequest(Input& in, std::uint8_t choice) {
    request = Request{};
    request.kind = (choice & 0x7F) % 9;
    // Each request starts from an unacknowledged access, so that an acknowledgement shows.
    hci_commnication_enable = 0;
    expectedAccessFlag = 0;
    std::int32_t idle = 1;
    check(com_idle.compare_exchange_strong(idle, 0));
    std::uint8_t seed = 0;
    if (request.kind < kParameterWrite) {
        const Table& t = kTables[request.kind];
        // One record of the table may wait to be written while its table is read.
        const std::uint8_t pending = in.byte();
        if (pending < t.count) {
            changed[request.kind] = true;
            t.live[pending].write_request = 1;
            t.expected[pending].write_request = 1;
        }
        seed = in.byte();
        buildRequest(3, static_cast<std::uint16_t>(t.base), static_cast<std::uint16_t>(t.count));
        const std::lock_guard<std::mutex> lock(modbus_line_mutex);
        modbus_package(0, t.base, 3, static_cast<int>(t.count));
    } else if (request.kind == kParameterWrite) {
        request.page = in.byte() % 6;
        const Table& t = kTables[request.page];
        const std::int32_t reg = t.base + in.byte() % static_cast<int>(t.count);
        const std::uint8_t high = in.byte();
        auto value = static_cast<std::uint16_t>((high << 8) | in.byte());
        if (value == kAccessValue) {
            value ^= 1; // the value of the access write would make this write the access write
        }
        buildRequest(6, static_cast<std::uint16_t>(reg), value);
        const std::lock_guard<std::mutex> lock(modbus_line_mutex);
        modbus_package(value, reg, 6, 0);
    } else {
        buildRequest(6, kAccessRegister, kAccessValue);
        const std::lock_guard<std::mutex> lock(modbus_line_mutex);
        modbus_build_frame(modbus_tx_buffer, 6, kAccessRegister, kAccessValue);
    }
    check(std::memcmp(modbus_tx_buffer, request.bytes, 8) == 0);
    buildReply(seed);
    // The reply buffer still holds a valid reply to this request, as after an earlier answer.
    std::memcpy(modbus_rx_buffer, request.reply, request.replyLength);
    model.claimed = true;
}

// The port dialog reopens the port after a failed read.
void reopenPort() {
    comConfigure_success_flag = 1;
    linkPortOpened();
    expectedAccessFlag = 0; // the controller now on the line has not acknowledged yet
    model.claimed = false;
    model.count = 0;
    model.silence = false;
    model.replyClock = false;
    model.stored = false;
    for (std::size_t k = 0; k < 6; ++k) {
        changed[k] = true;
        kTables[k].expected[0].read_request = 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const std::uint8_t example[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    check(crc16(example, sizeof example) == 0xCDC5);
    fillDataItems(kAccessValue);
    for (const Table& t : kTables) {
        for (std::size_t i = 0; i < t.count; ++i) {
            t.expected[i].address = t.live[i].address;
            t.expected[i].scale_num = t.live[i].scale_num;
            t.expected[i].scale_den = t.live[i].scale_den;
        }
    }
    expectAccess.address = communication_password_hci.address;
    expectAccess.value = communication_password_hci.value.load();
    expectAccess.scale_num = communication_password_hci.scale_num;
    expectAccess.scale_den = communication_password_hci.scale_den;
    check(expectAccess.address == kAccessRegister && expectAccess.value == kAccessValue);
    active_comselect = kPort;
    testclock::Use(true);
    SetLinkScreen(&screen);
    feedScratch.reserve(kMaxFed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    fakeport::Reset();
    resetLinkWorkerState();
    startRecords();
    com_idle = 1;
    comConfigure_success_flag = 1;
    hci_commnication_enable = 0;
    expectedAccessFlag = 0;
    model = Model{};
    queueHead = queueTail = 0;
    fedInRun = 0;
    now = 0;
    std::uint32_t start = 0;
    for (int k = 0; k < 4; ++k) {
        start = (start << 8) | in.byte();
    }
    testclock::Set(static_cast<std::int32_t>(start));

    std::int64_t firstStepAt = 0; // of the request outstanding
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        bool newRequest = false;
        if (!model.claimed) {
            const std::uint8_t choice = in.byte();
            newRequest = (choice & 0x80u) == 0;
            if (newRequest) {
                putRequest(in, choice);
            }
        }
        const std::uint8_t command = in.byte();
        const std::uint32_t delay = kDelaysMs[command >> 3];
        now += delay;
        testclock::Advance(delay);
        if (newRequest) {
            // Built just before this step's poll: this is the request's first reception step.
            firstStepAt = now;
        }

        bool readFails = false;
        switch (command & 7u) {
        case 1: {
            const std::uint8_t wanted = in.byte();
            const std::size_t length = std::min<std::size_t>(wanted, in.size);
            feed(in.data, length);
            in.data += length;
            in.size -= length;
            break;
        }
        case 2: {
            std::size_t k = in.byte() % 64u;
            const std::size_t rest = request.replyLength - request.replySent;
            k = k == 0 || k > rest ? rest : k;
            feed(request.reply + request.replySent, k);
            request.replySent =
                (request.replySent + k) % std::max<std::size_t>(request.replyLength, 1);
            break;
        }
        case 3: {
            const std::size_t count = static_cast<std::size_t>(in.byte()) + 1;
            feedFiller(count, in.byte());
            break;
        }
        case 4: // a failure only while the line is claimed: only then does the step poll
            readFails = model.claimed;
            if (readFails) {
                fakeport::ScriptInQLenFailure(-1 - in.byte() % 14);
            }
            break;
        case 5:
            readFails = model.claimed;
            if (readFails) {
                fakeport::ScriptReadFailure(-1 - in.byte() % 14);
            }
            break;
        case 6: {
            std::uint8_t rest[64];
            const std::size_t length = request.replyLength - request.replySent;
            std::memcpy(rest, request.reply + request.replySent, length);
            const std::uint8_t position = in.byte();
            const std::uint8_t mask = in.byte();
            if (length > 0) {
                rest[position % length] ^= mask == 0 ? 1 : mask;
            }
            feed(rest, length);
            request.replySent = 0;
            break;
        }
        default:
            break;
        }

        const int boxesBefore = screen.boxes;
        RS232Rec();
        modelStep(readFails);

        checkRecords();
        check(com_idle == (model.claimed ? 0 : 1));
        check(com_idle == 1 || now - firstStepAt <= kReplyLimitMs);
        check(recieveLedON == (model.stored ? 1 : 0));
        check(receive_count == model.count);
        check(receive_count >= 0 && receive_count <= kFrameBytes);
        if (readFails) {
            check(screen.boxes == boxesBefore + 1 && screen.readFailedBox);
            check(comConfigure_success_flag == 0);
            reopenPort();
            checkRecords();
        } else {
            check(screen.boxes == boxesBefore);
            check(comConfigure_success_flag == 1);
        }
    }
    return 0;
}
