/*
 * Implements the two ring queues. Each keeps a vector of slots, a read index BeginOc, a write
 * index EndOc and a Full flag, which tells a full ring from an empty one when the two indexes
 * meet. Puts write at EndOc and advance it; takes read at BeginOc and advance it, all under
 * section6. The wake-up is signalled only after the lock has been released. GetSoob only peeks, so
 * a consumer follows it with DeleteSoob once the front message is handled, or uses GetSoobD to
 * take it in one step.
 */
#include "infra/queues.h"

#include <algorithm>
#include <cstring>

#include "infra/message_batch.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// Equal indexes mean either empty or full, and only Full decides which. Otherwise the count wraps:
// begin 3, end 1, capacity 5 gives 1 + 5 - 3 = 3.
int32_t Occupied(int32_t begin, int32_t end, bool full, int32_t capacity) {
    if (begin == end) {
        return full ? capacity : 0;
    }
    return begin < end ? end - begin : end + capacity - begin;
}

// Resizing re-lays the waiting messages from slot 0 on, keeping the oldest that fit, so that the read
// and write positions always lie inside the ring.
template <typename Slot>
void Resize(std::vector<Slot>& ring, int32_t& begin, int32_t& end, bool& full, int32_t capacity) {
    const int32_t count = Occupied(begin, end, full, int32_t(ring.size()));
    const int32_t kept = std::min(count, capacity);
    std::vector<Slot> fresh(static_cast<size_t>(capacity));
    for (int32_t k = 0; k < kept; ++k) {
        fresh[size_t(k)] = std::move(ring[size_t((begin + k) % int32_t(ring.size()))]);
    }
    ring = std::move(fresh);
    begin = 0;
    // When kept equals capacity, end wraps to 0 and Full marks the ring as full. A capacity of
    // zero skips the modulo, so resizing to zero leaves an empty ring with both indexes at 0.
    end = capacity == 0 ? 0 : kept % capacity;
    full = capacity > 0 && kept == capacity;
}

// Empties a taken slot, keeping its storage when that is small.
void Release(QByteArray& slot) {
    if (slot.capacity() > ByteQueue::kKeepBytes) {
        slot = QByteArray();
    } else {
        slot.resize(0);
    }
}

void CopyInto(QByteArray& to, const char* from, qsizetype size) {
    to.resize(size);
    if (size > 0) {
        std::memcpy(to.data(), from, size_t(size));
    }
}

void Notify(TWakeUp* wake) {
    if (wake != nullptr) {
        wake->Signal();
    }
}

}  // namespace

void ByteQueue::SetSizeOch(int32_t Value) {
    Lock lock(section6);
    FSize = std::max<int32_t>(Value, 0);
    Resize(FSendBuf, BeginOc, EndOc, Full, FSize);
}

bool ByteQueue::PutSoob(const char* soob, int32_t size) {
    {
        Lock lock(section6);
        // A queue that was never sized has no slots and refuses every put, as a full one does.
        if (FSendBuf.empty() || Full) {
            return false;
        }
        // A null pointer or a negative size stores a zero-length message.
        CopyInto(FSendBuf[size_t(EndOc)], soob, soob != nullptr ? std::max<int32_t>(size, 0) : 0);
        EndOc = (EndOc + 1) % int32_t(FSendBuf.size());
        // Reaching the read index after a put means every slot is taken. With capacity 1, the
        // first put sets Full at once (EndOc goes 0 to 0).
        Full = EndOc == BeginOc;
    }
    Notify(wake_);
    return true;
}

bool ByteQueue::GetSoob(QByteArray& ma) {
    Lock lock(section6);
    if (BeginOc == EndOc && !Full) {
        return false;
    }
    ma = FSendBuf[size_t(BeginOc)];
    return !ma.isEmpty();
}

bool ByteQueue::GetSoobD(QByteArray& ma) {
    Lock lock(section6);
    if (BeginOc == EndOc && !Full) {
        return false;
    }
    QByteArray& slot = FSendBuf[size_t(BeginOc)];
    // A large slot hands its storage over to ma. A small one is copied, so the slot keeps its
    // storage for the next put.
    if (slot.capacity() > kKeepBytes) {
        ma = std::move(slot);
    } else {
        CopyInto(ma, slot.constData(), slot.size());
    }
    Release(slot);
    BeginOc = (BeginOc + 1) % int32_t(FSendBuf.size());
    // Any take frees a slot, so the ring can no longer be full.
    Full = false;
    return !ma.isEmpty();
}

void ByteQueue::DeleteSoob() {
    Lock lock(section6);
    if (BeginOc == EndOc && !Full) {
        return;
    }
    Release(FSendBuf[size_t(BeginOc)]);
    BeginOc = (BeginOc + 1) % int32_t(FSendBuf.size());
    Full = false;
}

bool ByteQueue::IsSoob() {
    Lock lock(section6);
    return BeginOc != EndOc || Full;
}

int32_t ByteQueue::CountSoob() {
    Lock lock(section6);
    return Occupied(BeginOc, EndOc, Full, int32_t(FSendBuf.size()));
}

bool ByteQueue::GetSoob10(QByteArray& ma, int32_t Count) {
    Lock lock(section6);
    BeginBatch(ma);
    const int32_t available = Occupied(BeginOc, EndOc, Full, int32_t(FSendBuf.size()));
    // A negative Count takes nothing, and one batch never holds more than kMaxBatchItems entries,
    // whatever Count asks for.
    const int32_t taken = std::clamp(std::min(Count, available), 0, kMaxBatchItems);
    for (int32_t k = 0; k < taken; ++k) {
        AppendBatchItem(ma, FSendBuf[size_t((BeginOc + k) % int32_t(FSendBuf.size()))]);
    }
    return taken > 0;
}

void TextQueue::SetSizeOch(int32_t Value) {
    Lock lock(section6);
    FSize = std::max<int32_t>(Value, 0);
    Resize(FSendBuf, BeginOc, EndOc, Full, FSize);
}

bool TextQueue::PutSoob(const QString& soob) {
    // The check runs before locking, so an empty string neither touches the ring nor signals the
    // wake-up.
    if (soob.isEmpty()) {
        return false;
    }
    {
        Lock lock(section6);
        if (FSendBuf.empty() || Full) {
            return false;
        }
        FSendBuf[size_t(EndOc)] = soob;
        EndOc = (EndOc + 1) % int32_t(FSendBuf.size());
        Full = EndOc == BeginOc;
    }
    Notify(wake_);
    return true;
}

bool TextQueue::GetSoob(QString& ma) {
    Lock lock(section6);
    if (BeginOc == EndOc && !Full) {
        return false;
    }
    ma = FSendBuf[size_t(BeginOc)];
    return true;
}

bool TextQueue::GetSoobD(QString& ma) {
    Lock lock(section6);
    if (BeginOc == EndOc && !Full) {
        return false;
    }
    ma = std::move(FSendBuf[size_t(BeginOc)]);
    // The slot is set to a fresh empty string rather than left in its moved-from state.
    FSendBuf[size_t(BeginOc)] = QString();
    BeginOc = (BeginOc + 1) % int32_t(FSendBuf.size());
    Full = false;
    return true;
}

void TextQueue::DeleteSoob() {
    Lock lock(section6);
    if (BeginOc == EndOc && !Full) {
        return;
    }
    FSendBuf[size_t(BeginOc)] = QString();
    BeginOc = (BeginOc + 1) % int32_t(FSendBuf.size());
    Full = false;
}

bool TextQueue::IsSoob() {
    Lock lock(section6);
    return BeginOc != EndOc || Full;
}

int32_t TextQueue::CountSoob() {
    Lock lock(section6);
    return Occupied(BeginOc, EndOc, Full, int32_t(FSendBuf.size()));
}

int32_t TextQueue::CountIf(const std::function<bool(const QString&)>& match) {
    Lock lock(section6);
    const auto size = int32_t(FSendBuf.size());
    const int32_t occupied = Occupied(BeginOc, EndOc, Full, size);
    int32_t count = 0;
    for (int32_t i = 0; i < occupied; ++i) {
        // Visits the messages oldest first, wrapping at the end of the ring.
        count += match(FSendBuf[size_t((BeginOc + i) % size)]) ? 1 : 0;
    }
    return count;
}

int32_t TextQueue::GetSoobCount(QString& ma, int32_t Count) {
    Lock lock(section6);
    const int32_t available = Occupied(BeginOc, EndOc, Full, int32_t(FSendBuf.size()));
    if (available == 0) {
        return 0;
    }
    // A Count below 1 still takes the front message, and a Count above what is waiting takes
    // everything. With 3 waiting, Count 0 takes 1 and Count 10 takes 3.
    const int32_t taken = std::clamp(Count, 1, available);
    // ma is cleared only when something is taken; when the queue is empty, ma keeps its old
    // content.
    ma.clear();
    for (int32_t k = 0; k < taken; ++k) {
        // Messages are joined directly, with no separator between them.
        ma += FSendBuf[size_t((BeginOc + k) % int32_t(FSendBuf.size()))];
    }
    return taken;
}
