// The telnet / COM port codec against byte sequences as the telnet and COM
// port option documents give them.
#include "platform/comm/net/telnet_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the first replyLength bytes, the part of the buffer that waits to be sent; what lies
// beyond is no part of the reply.
Bytes Reply(const TelnetCodec& c) { return Bytes(c.reply, c.reply + c.replyLength); }

// Decodes everything, returning the data bytes.
Bytes DecodeAll(TelnetCodec& c, const Bytes& in) {
    // Undoubling and dropping commands only make data shorter, so room for the input's size is
    // enough. The extra byte keeps the room above zero when the split test passes an empty piece.
    Bytes out(in.size() + 1);
    size_t used = 0;
    int n = TelnetDecode(c, in.data(), in.size(), out.data(), out.size(), &used);
    // With room to spare the decoder must take every byte, even when the input ends inside a
    // command; the unfinished part is then carried in the codec to the next call.
    EXPECT_EQ(used, in.size());
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(TelnetCodec, OpeningRequestsAskForBinarySgaAndComPort) {
    TelnetCodec c;
    TelnetReset(c);
    TelnetStartNegotiation(c);
    // Each request is 255, then 251 (WILL) or 253 (DO), then the option. Binary (0) and SGA (3)
    // are asked for in both directions, the COM port option (44) only as WILL.
    EXPECT_EQ(Reply(c), (Bytes{255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
}

struct NegotiationCase {
    const char* name;
    // When false, the options are still untouched, so the same bytes from the server are a request
    // to answer and not an agreement.
    bool started;    // the client sent its opening requests first
    Bytes received;  // what the server sends
    Bytes answer;    // what the client must send back
};

// Answering only changes of state keeps two ends from confirming each other without end. The cases
// run from plain agreement through refusal to repeats, and each compares the exact bytes left in
// the reply.
TEST(TelnetCodec, NegotiationAnswersOnlyChangesAndRefusesUnknownOptions) {
    const NegotiationCase cases[] = {
        {"agreement to our requests needs no answer",
         true,
         {255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3, 255, 253, 44},
         {}},
        {"a request we did not make is agreed to", false, {255, 253, 0, 255, 251, 3}, {255, 251, 0, 255, 253, 3}},
        {"unknown options are refused",
         true,
         {255, 253, 1, 255, 251, 1, 255, 253, 24},
         {255, 252, 1, 255, 254, 1, 255, 252, 24}},
        {"a repeated request after agreement gets no answer",
         true,
         {255, 253, 0, 255, 253, 0, 255, 251, 0, 255, 251, 0},
         {}},
        {"turning an agreed option off is confirmed once",
         true,
         {255, 253, 0, 255, 254, 0, 255, 254, 0, 255, 251, 3, 255, 252, 3},
         {255, 252, 0, 255, 254, 3}},
        {"a refusal of our request gets no answer", true, {255, 254, 44, 255, 252, 0}, {}},
        {"refusing an unknown option we never had needs no answer", true, {255, 254, 1, 255, 252, 1}, {}},
    };
    for (const NegotiationCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A new codec for each case, since option states left by one case would change the answers
        // of the next.
        TelnetCodec c;
        TelnetReset(c);
        if (k.started) {
            TelnetStartNegotiation(c);
            // Empties the reply but leaves the options as asked for, so the comparison below sees
            // only what the received bytes caused.
            TelnetDropReply(c, c.replyLength);
        }
        EXPECT_TRUE(DecodeAll(c, k.received).empty());
        EXPECT_EQ(Reply(c), k.answer);
    }
}

TEST(TelnetCodec, OptionStatesFollowTheServer) {
    TelnetCodec c;
    TelnetReset(c);
    TelnetStartNegotiation(c);
    // The server sends DO 0, WILL 0, DO 44 and WONT 3. DO settles the local side of an option,
    // WILL and WONT the remote side. Nothing is said about the local side of SGA, so it stays at
    // Asked.
    DecodeAll(c, {255, 253, 0, 255, 251, 0, 255, 253, 44, 255, 252, 3});
    EXPECT_EQ(c.binaryLocal, TelnetOption::On);
    EXPECT_EQ(c.binaryRemote, TelnetOption::On);
    EXPECT_EQ(c.comPort, TelnetOption::On);
    EXPECT_EQ(c.sgaRemote, TelnetOption::Off);
    EXPECT_EQ(c.sgaLocal, TelnetOption::Asked);
}

TEST(TelnetCodec, DoubledIacInDataIsOneByte) {
    TelnetCodec c;
    TelnetReset(c);
    // The last four 255 bytes are two pairs and give two data bytes; pairing must start afresh
    // after each one.
    EXPECT_EQ(DecodeAll(c, {0x41, 255, 255, 0x42, 255, 255, 255, 255}), (Bytes{0x41, 255, 0x42, 255, 255}));
    // NOP and GA between data bytes vanish.
    EXPECT_EQ(DecodeAll(c, {1, 255, 241, 2, 255, 249, 3}), (Bytes{1, 2, 3}));
}

TEST(TelnetCodec, ServerAnswersAreKeptWithIacUndoubled) {
    TelnetCodec c;
    TelnetReset(c);
    // SET-BAUDRATE answer 115200 (0x0001C200).
    DecodeAll(c, {255, 250, 44, 101, 0x00, 0x01, 0xC2, 0x00, 255, 240});
    // The server's answer carries the client's command number plus 100 (101 for command 1), but is
    // recorded under the client's number. The count rises with each answer, so a repeated value
    // can still be told from an old one.
    EXPECT_EQ(c.answerCount[CPO_SET_BAUDRATE], 1u);
    EXPECT_EQ(c.answerValue[CPO_SET_BAUDRATE], 115200u);
    // A rate with 255 bytes inside: 0x00FFFF01 arrives as 00 FF FF FF FF 01.
    DecodeAll(c, {255, 250, 44, 101, 0x00, 255, 255, 255, 255, 0x01, 255, 240});
    EXPECT_EQ(c.answerCount[CPO_SET_BAUDRATE], 2u);
    EXPECT_EQ(c.answerValue[CPO_SET_BAUDRATE], 0x00FFFF01u);
    // SET-DATASIZE 8, SET-CONTROL 3 (hardware flow).
    DecodeAll(c, {255, 250, 44, 102, 8, 255, 240, 255, 250, 44, 105, 3, 255, 240});
    EXPECT_EQ(c.answerValue[CPO_SET_DATASIZE], 8u);
    EXPECT_EQ(c.answerValue[CPO_SET_CONTROL], 3u);
    // Data around subnegotiations passes untouched.
    EXPECT_EQ(DecodeAll(c, {7, 255, 250, 44, 112, 3, 255, 240, 8}), (Bytes{7, 8}));
    EXPECT_EQ(c.answerValue[CPO_PURGE_DATA], 3u);
}

TEST(TelnetCodec, ModemAndLineStateNotifications) {
    TelnetCodec c;
    TelnetReset(c);
    // Until a first notification arrives, the value in modemState means nothing; this flag tells
    // the two apart.
    EXPECT_FALSE(c.modemStateKnown);
    DecodeAll(c, {255, 250, 44, 107, 0xB1, 255, 240});
    EXPECT_TRUE(c.modemStateKnown);
    EXPECT_EQ(c.modemState, 0xB1);
    // Line state: break, framing, parity, overrun kept; data ready and the
    // transmitter bits are not errors.
    DecodeAll(c, {255, 250, 44, 106, 0x61, 255, 240, 255, 250, 44, 106, 0x1E, 255, 240});
    // 0x61 shares no bit with the error mask 0x1E and adds nothing, while 0x1E sets all four.
    // Taking the errors also clears them, so the second call gives 0.
    EXPECT_EQ(TelnetTakeLineErrors(c), 0x1E);
    EXPECT_EQ(TelnetTakeLineErrors(c), 0);
    // A line state of 255 must arrive doubled.
    DecodeAll(c, {255, 250, 44, 106, 255, 255, 255, 240});
    EXPECT_EQ(TelnetTakeLineErrors(c), 0x1E);
    // Suspend (108) and resume (109) carry no value byte, so the subnegotiation must be accepted
    // with its command alone.
    DecodeAll(c, {255, 250, 44, 108, 255, 240});
    EXPECT_TRUE(c.flowSuspended);
    DecodeAll(c, {255, 250, 44, 109, 255, 240});
    EXPECT_FALSE(c.flowSuspended);
}

// Each notification counts for every kind of error it names, however many
// come before they are taken; the counts start again once taken.
TEST(TelnetCodec, LineStateNotificationsAreCountedOneByOne) {
    TelnetCodec c;
    TelnetReset(c);
    // framing + parity, framing, break + overrun, and one with no error bit.
    DecodeAll(c, {255, 250, 44, 106, 0x0C, 255, 240, 255, 250, 44, 106, 0x08, 255, 240,
                  255, 250, 44, 106, 0x12, 255, 240, 255, 250, 44, 106, 0x60, 255, 240});
    TelnetLineErrorCounts counts{};
    // The returned mask joins all notifications: 0x0C, 0x08 and 0x12 give 0x1E. Framing (0x08) is
    // in the first two and so counts 2, which the mask alone could not show.
    EXPECT_EQ(TelnetTakeLineErrors(c, &counts), 0x1E);
    EXPECT_EQ(counts.framing, 2u);
    EXPECT_EQ(counts.parity, 1u);
    EXPECT_EQ(counts.breaks, 1u);
    EXPECT_EQ(counts.overrun, 1u);
    EXPECT_EQ(TelnetTakeLineErrors(c, &counts), 0);
    // The second take overwrites the caller's counts with zeros; it does not leave the earlier
    // figures standing.
    EXPECT_EQ(counts.framing + counts.parity + counts.breaks + counts.overrun, 0u);
}

TEST(TelnetCodec, OverlongAndForeignSubnegotiationsAreIgnored) {
    TelnetCodec c;
    TelnetReset(c);
    Bytes in = {255, 250, 44, 107};
    // Far more value bytes than a modem state has. The whole subnegotiation must be dropped, not
    // cut down to its first value, or modemStateKnown would become true below.
    for (int i = 0; i < 200; ++i) in.push_back(0x10);
    in.insert(in.end(), {255, 240, 0x55});
    // A subnegotiation of another option, and a client command echoed back.
    in.insert(in.end(), {255, 250, 24, 1, 255, 240, 255, 250, 44, 7, 0x10, 255, 240, 0x66});
    // 0x55 and 0x66 directly follow ignored subnegotiations, so their arrival shows that the
    // decoder finds the end of each and returns to data.
    EXPECT_EQ(DecodeAll(c, in), (Bytes{0x55, 0x66}));
    EXPECT_FALSE(c.modemStateKnown);
}

// One stream of every kind of element, fed whole and then cut at every byte
// boundary (and byte by byte): the data and the record must come out the same.
TEST(TelnetCodec, SplitReadsAtEveryBoundaryDecodeTheSame) {
    // Besides data, the stream holds three negotiations, a rate of 0x00FFFF00 with its 255 bytes
    // doubled, a modem state, a NOP and a line state of 0x0A (framing and overrun).
    const Bytes stream = {1,   255, 255, 2,   255, 253, 0,   255,  251, 1,   3,   255, 250, 44,   101, 0,
                          255, 255, 255, 255, 0,   255, 240, 255,  255, 255, 250, 44,  107, 0x30, 255, 240,
                          255, 241, 4,   255, 250, 44,  106, 0x0A, 255, 240, 255, 255, 255, 254,  0,   5};
    TelnetCodec whole;
    TelnetReset(whole);
    const Bytes expected = DecodeAll(whole, stream);
    EXPECT_EQ(expected, (Bytes{1, 255, 2, 3, 255, 4, 255, 5}));
    // Both ends are included, so at the first and last cut one of the pieces is empty and must
    // change nothing.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TelnetCodec c;
        TelnetReset(c);
        Bytes got = DecodeAll(c, Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        Bytes rest = DecodeAll(c, Bytes(stream.begin() + static_cast<long>(cut), stream.end()));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(Reply(c), Reply(whole));
        EXPECT_EQ(c.answerValue[CPO_SET_BAUDRATE], 0x00FFFF00u);
        EXPECT_EQ(c.modemState, 0x30);
        EXPECT_EQ(c.lineErrors, whole.lineErrors);
        // A notification cut in two must count once, neither lost nor counted for each piece.
        EXPECT_EQ(c.lineErrorCounts.framing, 1u);
        EXPECT_EQ(c.lineErrorCounts.overrun, 1u);
    }
    TelnetCodec c;
    TelnetReset(c);
    Bytes got;
    // Single bytes also split an element over more than two calls, which one cut cannot do.
    for (uint8_t b : stream) {
        Bytes one = DecodeAll(c, {b});
        got.insert(got.end(), one.begin(), one.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Reply(c), Reply(whole));
}

TEST(TelnetCodec, AFullOutputStopsDecodingWithoutLosingBytes) {
    const Bytes stream = {1, 255, 255, 2, 255, 255, 3};
    for (size_t room = 1; room <= 3; ++room) {
        SCOPED_TRACE(room);
        TelnetCodec c;
        TelnetReset(c);
        Bytes got;
        size_t at = 0;
        while (at < stream.size()) {
            uint8_t out[3];
            size_t used = 0;
            int n = TelnetDecode(c, stream.data() + at, stream.size() - at, out, room, &used);
            // Each call must take input or give output; otherwise this loop would never end. Bytes
            // not taken are offered again, as the position moves on by used alone.
            ASSERT_GT(used + static_cast<size_t>(n), 0u);
            got.insert(got.end(), out, out + n);
            at += used;
        }
        EXPECT_EQ(got, (Bytes{1, 255, 2, 255, 3}));
    }
}

TEST(TelnetCodec, DataGoingOutHasIacDoubledAndNeverSplit) {
    const Bytes in = {0x41, 255, 0x42, 255, 255};
    uint8_t out[16];
    size_t used = 0;
    int n = TelnetEncodeData(in.data(), in.size(), out, sizeof out, &used);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x41, 255, 255, 0x42, 255, 255, 255, 255}));
    EXPECT_EQ(used, in.size());
    // Two bytes of room: 0x41 fits, the IAC pair does not.
    n = TelnetEncodeData(in.data(), in.size(), out, 2, &used);
    EXPECT_EQ(n, 1);
    // Only 0x41 is reported as used, so a caller resumes at the 255 and sends its pair whole.
    EXPECT_EQ(used, 1u);
    // Encoded then decoded, every byte value comes back.
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    // The worst case is every byte doubled. Here only 255 is, so 257 of the 512 bytes are filled.
    Bytes wire(all.size() * 2);
    n = TelnetEncodeData(all.data(), all.size(), wire.data(), wire.size(), &used);
    wire.resize(static_cast<size_t>(n));
    TelnetCodec c;
    TelnetReset(c);
    EXPECT_EQ(DecodeAll(c, wire), all);
    // No data byte was taken for a negotiation, which would have left an answer here.
    EXPECT_EQ(c.replyLength, 0);
}

TEST(TelnetCodec, ComPortCommandsAreFramedWithIacDoubledInValues) {
    uint8_t out[32];
    int n = TelnetEncodeComPort32(CPO_SET_BAUDRATE, 115200, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{255, 250, 44, 1, 0x00, 0x01, 0xC2, 0x00, 255, 240}));
    n = TelnetEncodeComPort32(CPO_SET_BAUDRATE, 0xFF00FFFF, out, sizeof out);
    // The value goes out high byte first, FF 00 FF FF, and its three 255 bytes are doubled: seven
    // value bytes between a four-byte head and a two-byte end.
    EXPECT_EQ(Bytes(out, out + n), (Bytes{255, 250, 44, 1, 255, 255, 0, 255, 255, 255, 255, 255, 240}));
    n = TelnetEncodeComPort8(CPO_SET_CONTROL, CPO_CONTROL_DTR_OFF, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{255, 250, 44, 5, 9, 255, 240}));
    n = TelnetEncodeComPort8(CPO_SET_LINESTATE_MASK, 255, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{255, 250, 44, 10, 255, 255, 255, 240}));
    // Too little room: nothing.
    EXPECT_EQ(TelnetEncodeComPort8(CPO_SET_CONTROL, 255, out, 7), 0);
    // Exactly enough: four bytes of head, the doubled 255 and two bytes of end.
    EXPECT_EQ(TelnetEncodeComPort8(CPO_SET_CONTROL, 255, out, 8), 8);
}

TEST(TelnetCodec, ReplyBufferIsBoundedAndDropsWhatWasSent) {
    TelnetCodec c;
    TelnetReset(c);
    Bytes flood;
    // Each request for the unknown option 24 calls for a three-byte refusal, 600 bytes in all,
    // more than the reply buffer takes.
    for (int i = 0; i < 200; ++i) flood.insert(flood.end(), {255, 253, 24});
    DecodeAll(c, flood);
    EXPECT_LE(c.replyLength, TELNET_REPLY_SIZE);
    EXPECT_TRUE(c.replyOverflow);
    int before = c.replyLength;
    TelnetDropReply(c, 3);
    EXPECT_EQ(c.replyLength, before - 3);
    // Dropping one whole refusal moves the rest to the front, where the next one starts with its
    // 255.
    EXPECT_EQ(Reply(c)[0], 255);
    // A length beyond what is held empties the reply and does not take replyLength below zero.
    TelnetDropReply(c, 100000);
    EXPECT_EQ(c.replyLength, 0);
}

}  // namespace
