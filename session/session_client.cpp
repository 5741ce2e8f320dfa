// SessionClient itself: construction and teardown, the wiring its owner sets, sending, and logging.
#include "session/session_client.h"

#include <QDir>
#include <QFileInfo>

#include "infra/session_texts.h"
#include "infra/ticks.h"

SessionClient::SessionClient(const QString& ids, const QString& h, uint16_t p)
    : Window([this](const char* datagram, int size) { SendDatagram(datagram, size); }),
      Reassembly(LastCountSoob) {
    Window.TickCoef = TickCoef;
    QDir().mkpath(kTempDir);
    FileName = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    GetVer();
    Id = ids;

    Back.NameBack = QStringLiteral("dd8");
    Back.Init();
    outbox.Load();
    LogP.name = QStringLiteral("udpc");
    LogP.Log = true;
    LogP.Start();

    receivedTexts.SetSizeOch(kReceivedTextsSize);
    receivedRecords.SetSizeOch(kReceivedRecordsSize);
    noticeQueue.SetSizeOch(kNoticesSize);
    noticeDataQueue.SetSizeOch(kNoticeDataSize);
    outgoing.SetSizeOch(kOutgoingSize);
    outgoingFiles.SetSizeOch(kOutgoingFilesSize);
    failedLoads_.SetSizeOch(kOutgoingSize);
    // Whoever puts a command or a file, through sendTableCommand or straight into the queue, wakes
    // the loop.
    outgoing.SetWakeUp(&LoopWake);
    outgoingFiles.SetWakeUp(&LoopWake);

    // Entries are kept as given, blanks included: a blank makes an address that is never reached.
    host = h.split(u',');
    for (const QString& entry : host) {
        uint32_t ip = 0;
        hostIp_.push_back(ParseIPv4(entry, ip) ? std::optional<uint32_t>(ip) : std::nullopt);
    }
    TekHost = int32_t(host.size()) - 1;
    port = p;
    SetServer(ServerAddress());

    Start = FSocket.Open(0, 0, kSocketBufferBytes);
    if (Start) {
        locport = FSocket.LocalPort();
        rec = MakeThread<ReceiveThread>(FSocket, static_cast<SessionLink&>(*this));
        rec->Start();
    }
}

// The client's own thread stops first (it uses everything below), then the table loads it started;
// the receiving thread goes before the socket it reads. The log thread, a member, stops when the
// members go.
SessionClient::~SessionClient() {
    Stop();
    WaitForTableLoads();
    rec.reset();
    FSocket.Close();
    CloseFiles();
}

ThreadPtr<SessionClient> SessionClient::Create(const QString& ids, const QString& h, uint16_t p) {
    auto client = MakeThread<SessionClient>(ids, h, p);
    client->TThread::Start();
    return client;
}

void SessionClient::GetVer() {
#ifdef MOBCFG_VERSION
    ver = QStringLiteral(MOBCFG_VERSION);
#else
    ver = QStringLiteral("0.0.0.0");
#endif
}

UdpAddress SessionClient::ServerAddress() const {
    const int32_t index = TekHost;
    if (index < 0 || index >= int32_t(hostIp_.size()) || !hostIp_[index]) {
        return {};
    }
    return {*hostIp_[index], port};
}

void SessionClient::SendDatagram(const char* datagram, int size) {
    const UdpAddress to = ServerAddress();
    if (to.ip != 0) {
        FSocket.SendTo(datagram, size, to);
    }
    PackSend += 1;
    SpeedSizeOut += size;
}

bool SessionClient::SendOne(const QString& data) {
    if (!Window.SendOne(data)) {
        // Only the command word: a registration text holds the password.
        Log(QStringLiteral("not sent, longer than one datagram: \"") + CommandOf(data) +
            QStringLiteral("\" of ") + QString::number(data.size()) + QStringLiteral(" characters"));
        return false;
    }
    ConnectTime = GetTicks();
    return true;
}

void SessionClient::Finish() {
    // The owner may release the tables as soon as the thread has ended.
    WaitForTableLoads();
    if (!Start) {
        return;
    }
    SendOne(CommandText(Cmd::CloseClient));
    // The receiving thread reads the socket until it has stopped; only then is the socket closed.
    rec.reset();
    FSocket.Close();
}

double SessionClient::ElapsedMs(uint64_t now, uint64_t then) const {
    return (double(now) - double(then)) / double(TickCoef > 0 ? TickCoef : 1);
}

void SessionClient::Log(const QString& line) {
    LogP.Buffer.PutSoob(line);
}

void SessionClient::SetBases(TableSet* bases) {
    Bases = bases;
}

void SessionClient::SetOnRefreshDatabase(TableChangedHandler handler) {
    std::lock_guard lock(wiring_);
    fOnRefreshDatabase = std::move(handler);
}

void SessionClient::SetOnCommandQueued(CommandQueuedHandler handler) {
    std::lock_guard lock(wiring_);
    fOnCommandQueued = std::move(handler);
}

void SessionClient::touchTables(const std::function<void(ReplicaTable&)>& action) {
    TableSet* bases = Bases;
    if (bases == nullptr) {
        return;
    }
    for (int32_t i = 0; i < bases->Count(); ++i) {
        action(*bases->At(i));
    }
}
