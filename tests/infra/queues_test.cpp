/*
 * Tests two bounded FIFO queues, TextQueue for strings and ByteQueue for byte arrays. Messages go
 * in with PutSoob and come back with GetSoob (look at the front), GetSoobD (take the front) and
 * DeleteSoob (drop the front). Capacity is set with SetSizeOch, and a full queue refuses new
 * messages rather than overwriting old ones. The tests follow wraparound of the slots, resizing,
 * the batch readers GetSoobCount and GetSoob10, reuse of stored bytes, and one consumer against
 * several producer threads.
 */
#include "infra/queues.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Turns the test literals into QString from UTF-8.
QString Q(const char* text) {
    return QString::fromUtf8(text);
}

TEST(OchFIFOJSONTest, HoldsExactlyItsCapacityAndWraps) {
    TextQueue queue;
    queue.SetSizeOch(3);
    EXPECT_EQ(queue.CountSoob(), 0);
    EXPECT_TRUE(queue.PutSoob(Q("1")));
    EXPECT_TRUE(queue.PutSoob(Q("2")));
    EXPECT_TRUE(queue.PutSoob(Q("3")));
    EXPECT_FALSE(queue.PutSoob(Q("4"))) << "a full queue refuses, never overwrites";
    EXPECT_EQ(queue.CountSoob(), 3);

    QString message;
    ASSERT_TRUE(queue.GetSoobD(message));
    EXPECT_EQ(message, Q("1"));
    EXPECT_TRUE(queue.PutSoob(Q("4")));  // into slot 0
    EXPECT_EQ(queue.CountSoob(), 3);
    // Order follows the queue, not the slots: the message put into the freed first slot comes out
    // after the two older ones.
    for (const char* expected : {"2", "3", "4"}) {
        ASSERT_TRUE(queue.GetSoobD(message));
        EXPECT_EQ(message, Q(expected));
    }
    EXPECT_FALSE(queue.IsSoob());
    EXPECT_FALSE(queue.GetSoobD(message));
    EXPECT_EQ(message, Q("4")) << "an empty queue leaves the target alone";
}

TEST(OchFIFOJSONTest, LooksBeforeTaking) {
    TextQueue queue;
    queue.SetSizeOch(4);
    queue.PutSoob(Q("a"));
    queue.PutSoob(Q("b"));
    QString message;
    // GetSoob copies the front without removing it, so two calls in a row give the same first
    // message.
    ASSERT_TRUE(queue.GetSoob(message));
    ASSERT_TRUE(queue.GetSoob(message));
    EXPECT_EQ(message, Q("a"));
    queue.DeleteSoob();
    ASSERT_TRUE(queue.GetSoob(message));
    EXPECT_EQ(message, Q("b"));
    queue.DeleteSoob();
    queue.DeleteSoob();  // harmless on an empty queue
    EXPECT_EQ(queue.CountSoob(), 0);
    // After being emptied through DeleteSoob, the queue takes and returns messages again.
    EXPECT_TRUE(queue.PutSoob(Q("c")));
    ASSERT_TRUE(queue.GetSoob(message));
    EXPECT_EQ(message, Q("c"));
}

TEST(OchFIFOJSONTest, RefusesEmptyTextsAndUnsizedQueues) {
    TextQueue unsized;
    // A queue whose size was never set holds nothing and refuses every put.
    EXPECT_FALSE(unsized.PutSoob(Q("x")));
    EXPECT_FALSE(unsized.IsSoob());

    TextQueue queue;
    queue.SetSizeOch(2);
    // A null text is refused even with room, and it is not counted.
    EXPECT_FALSE(queue.PutSoob(QString()));
    EXPECT_EQ(queue.CountSoob(), 0);
}

TEST(OchFIFOJSONTest, CapacityOneCyclesBetweenEmptyAndFull) {
    TextQueue queue;
    queue.SetSizeOch(1);
    QString message;
    // Three rounds show the single slot is freed each time its message is taken, with the second
    // put refused while it is full.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(queue.PutSoob(Q("x")));
        EXPECT_FALSE(queue.PutSoob(Q("y")));
        EXPECT_EQ(queue.CountSoob(), 1);
        EXPECT_TRUE(queue.GetSoobD(message));
        EXPECT_EQ(queue.CountSoob(), 0);
        EXPECT_FALSE(queue.IsSoob());
    }
}

TEST(OchFIFOJSONTest, BatchesFrontMessagesWithoutRemovingThem) {
    TextQueue queue;
    queue.SetSizeOch(3);
    QString batch = Q("untouched");
    // On an empty queue GetSoobCount returns 0 and leaves the target as it was.
    EXPECT_EQ(queue.GetSoobCount(batch, 2), 0);
    EXPECT_EQ(batch, Q("untouched"));
    // Wrapped contents: slot order differs from queue order.
    queue.PutSoob(Q("x"));
    queue.PutSoob(Q("a"));
    queue.DeleteSoob();
    queue.PutSoob(Q("b"));
    queue.PutSoob(Q("c"));
    // After wrapping, the slots hold c, a, b in that order; GetSoobCount still joins the oldest n
    // texts, front first.
    EXPECT_EQ(queue.GetSoobCount(batch, 2), 2);
    EXPECT_EQ(batch, Q("ab"));
    // Each call rebuilds the target from the front rather than appending to it.
    EXPECT_EQ(queue.GetSoobCount(batch, 1), 1);
    EXPECT_EQ(batch, Q("a"));
    // A count of zero still yields one message; a count above what is queued yields all three.
    EXPECT_EQ(queue.GetSoobCount(batch, 0), 1);
    EXPECT_EQ(queue.GetSoobCount(batch, 10), 3);
    EXPECT_EQ(batch, Q("abc"));
    EXPECT_EQ(queue.CountSoob(), 3);
}

TEST(OchFIFOJSONTest, ResizingKeepsWaitingMessagesInOrder) {
    TextQueue queue;
    queue.SetSizeOch(3);
    queue.PutSoob(Q("x"));
    queue.PutSoob(Q("a"));
    queue.DeleteSoob();
    queue.PutSoob(Q("b"));
    queue.PutSoob(Q("c"));
    // Shrinking below the number waiting keeps the oldest: a and b stay, c is dropped, and the
    // queue is then full.
    queue.SetSizeOch(2);
    EXPECT_EQ(queue.CountSoob(), 2);
    EXPECT_FALSE(queue.PutSoob(Q("d")));
    QString message;
    queue.GetSoobD(message);
    EXPECT_EQ(message, Q("a"));
    // Size zero empties the queue and makes it refuse puts, as if it were never sized.
    queue.SetSizeOch(0);
    EXPECT_FALSE(queue.IsSoob());
    EXPECT_FALSE(queue.PutSoob(Q("e")));
}

TEST(OchFIFOTest, StoresZeroLengthMessages) {
    ByteQueue queue;
    queue.SetSizeOch(2);
    // A zero-length message from a null pointer is accepted and counts as waiting.
    EXPECT_TRUE(queue.PutSoob(nullptr, 0));
    EXPECT_TRUE(queue.IsSoob());
    QByteArray message("stale");
    // GetSoob returns false for an empty message while still clearing the target.
    EXPECT_FALSE(queue.GetSoob(message));
    EXPECT_TRUE(message.isEmpty());
    // GetSoobD also returns false here, yet removes the message, so false does not mean the queue
    // was empty.
    EXPECT_FALSE(queue.GetSoobD(message));
    EXPECT_FALSE(queue.IsSoob()) << "GetSoobD removed the empty message all the same";
}

TEST(OchFIFOTest, CopiesBytesAndWraps) {
    ByteQueue queue;
    queue.SetSizeOch(2);
    char bytes[3] = {1, 0, 2};
    EXPECT_TRUE(queue.PutSoob(bytes, 3));
    // Changing the source after the put leaves the queued copy unchanged.
    bytes[0] = 9;
    EXPECT_TRUE(queue.PutSoob(QByteArray("z")));
    EXPECT_FALSE(queue.PutSoob(QByteArray("w")));
    QByteArray message;
    ASSERT_TRUE(queue.GetSoobD(message));
    EXPECT_EQ(message, QByteArray("\x01\x00\x02", 3));
    EXPECT_TRUE(queue.PutSoob(QByteArray("w")));
    EXPECT_EQ(queue.CountSoob(), 2);
    // DeleteSoob drops z, so the front is w, which went into the wrapped slot.
    queue.DeleteSoob();
    ASSERT_TRUE(queue.GetSoob(message));
    EXPECT_EQ(message, QByteArray("w"));
}

// Slots and the taker's array keep their storage from one message to the next; no copy handed out
// earlier may change when that storage is used again, whatever the message sizes.
TEST(OchFIFOTest, ReusedStorageNeverChangesACopyHandedOutEarlier) {
    struct Case {
        const char* what;
        qsizetype first;
        qsizetype second;
    };
    // The sizes straddle ByteQueue::kKeepBytes, so small, large and empty first messages are each
    // followed by a different size. A capacity of one forces the second message into the same
    // slot.
    const Case cases[] = {
        {"small then small", 32, 20},
        {"small then large", 32, ByteQueue::kKeepBytes * 3},
        {"large then small", ByteQueue::kKeepBytes * 3, 32},
        {"large then large", ByteQueue::kKeepBytes * 2, ByteQueue::kKeepBytes * 3},
        {"empty then small", 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteQueue queue;
        queue.SetSizeOch(1);
        const QByteArray first(c.first, 'a');
        const QByteArray second(c.second, 'b');

        ASSERT_TRUE(queue.PutSoob(first));
        QByteArray peeked;
        queue.GetSoob(peeked);
        QByteArray taken;
        queue.GetSoobD(taken);
        // The caller's copy must still hold the first message after taken is refilled from the
        // reused storage.
        const QByteArray keptByCaller = taken;

        ASSERT_TRUE(queue.PutSoob(second)) << "the taken message freed its slot";
        QByteArray peekedAgain;
        queue.GetSoob(peekedAgain);
        // Using taken again as the target checks that new contents replace the old without
        // reaching keptByCaller.
        queue.GetSoobD(taken);

        EXPECT_EQ(peeked, first);
        EXPECT_EQ(keptByCaller, first);
        EXPECT_EQ(peekedAgain, second);
        EXPECT_EQ(taken, second);
        EXPECT_FALSE(queue.IsSoob());
    }
}

TEST(OchFIFOTest, BatchLayoutIsLengthPrefixed) {
    ByteQueue queue;
    queue.SetSizeOch(4);
    QByteArray batch;
    // An empty queue still yields a five-byte header with a count byte of zero, and GetSoob10
    // returns false.
    EXPECT_FALSE(queue.GetSoob10(batch, 10));
    EXPECT_EQ(batch, QByteArray("\x04\x00\x00\x00\x00", 5));

    queue.PutSoob(QByteArray("ab"));
    queue.PutSoob(QByteArray());
    queue.PutSoob(QByteArray("cdefg"));
    ASSERT_TRUE(queue.GetSoob10(batch, 10));
    // After the same four leading bytes and the count byte 3, each message follows as a four-byte
    // little-endian length and its bytes. The empty message is a bare zero length, so the total is
    // 5 + 6 + 4 + 9 = 24 bytes.
    const QByteArray expected(
        "\x04\x00\x00\x00\x03"
        "\x02\x00\x00\x00"
        "ab"
        "\x00\x00\x00\x00"
        "\x05\x00\x00\x00"
        "cdefg",
        24);
    EXPECT_EQ(batch, expected);
    // GetSoob10 copies without removing.
    EXPECT_EQ(queue.CountSoob(), 3);

    // A limit of one gives the header, one length and the two bytes of ab; a limit of zero
    // includes nothing and returns false.
    ASSERT_TRUE(queue.GetSoob10(batch, 1));
    EXPECT_EQ(batch.size(), 5 + 4 + 2);
    EXPECT_EQ(batch[4], char(1));
    EXPECT_FALSE(queue.GetSoob10(batch, 0));
}

TEST(OchFIFOTest, BatchCountNeverOverflowsItsByte) {
    ByteQueue queue;
    queue.SetSizeOch(300);
    for (int k = 0; k < 300; ++k) {
        queue.PutSoob(QByteArray(1, char(k)));
    }
    QByteArray batch;
    // All three hundred one-byte messages are asked for at once, but the count byte stops at 255,
    // so only 255 messages of 4 + 1 bytes each follow the header.
    ASSERT_TRUE(queue.GetSoob10(batch, 300));
    EXPECT_EQ(uint8_t(batch[4]), 255);
    EXPECT_EQ(batch.size(), 5 + 255 * 5);
}

TEST(OchFIFOJSONTest, ManyProducersOneConsumerLoseNothing) {
    TextQueue queue;
    // A capacity of 64 against 6000 messages keeps the queue full much of the time, so producers
    // retry refused puts after yielding.
    queue.SetSizeOch(64);
    constexpr int kProducers = 3;
    constexpr int kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int k = 0; k < kEach;) {
                if (queue.PutSoob(QString::number(p) + u':' + QString::number(k))) {
                    ++k;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0;
    QString message;
    while (received < kProducers * kEach) {
        if (!queue.GetSoobD(message)) {
            std::this_thread::yield();
            continue;
        }
        // Each message carries its producer and sequence number separated by a colon. Every
        // producer's numbers must arrive in order even though the producers interleave.
        const int producer = message.section(u':', 0, 0).toInt();
        EXPECT_EQ(message.section(u':', 1).toInt(), next[producer]) << "each producer's order is kept";
        ++next[producer];
        ++received;
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // Once all 6000 have arrived, nothing is left over.
    EXPECT_FALSE(queue.IsSoob());
}

}  // namespace
