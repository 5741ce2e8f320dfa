// The client loop: one pass after another of small steps, and the dispatcher of server commands.
#include "infra/file_names.h"
#include "infra/files.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "infra/ticks.h"
#include "session/session_client.h"

// Prepare runs once, then passes repeat until Terminated() or a cleared Start ends them; a pass
// that reports no work rests on LoopWake for kIdleWait instead of starting the next pass at once.
// Finish runs once after the last pass.
void SessionClient::Execute() {
    Prepare();
    while (!Terminated() && Start) {
        if (!Pass()) {
            LoopWake.Wait(kIdleWait);
        }
    }
    Finish();
}

void SessionClient::Prepare() {
    // A zero ConnectTime makes the first pass with Connect set register at once, without waiting
    // TimeConnect.
    ConnectTime = 0;
    Window.speedTimer = GetTicks();
    MainDir = WorkingDir();
    // The trailing slash lets file names be appended to MainDir directly.
    if (!MainDir.endsWith(u'/')) {
        MainDir += u'/';
    }
}

// The send step comes before the records are read. Each step is written as Step() || busy, so it
// runs even when an earlier step already reported work. The result is true when any step moved
// something.
bool SessionClient::Pass() {
    bool busy = false;
    const uint64_t now = GetTicks();
    if (Connect) {
        if (Connected) {
            busy = SendStep(now);
        } else if (ConnectTime == 0 || ElapsedMs(now, ConnectTime) > TimeConnect) {
            Register(now);
        }
    }
    busy = TakeRecord() || busy;
    if (DatabaseLoad) {
        busy = RawStep() || busy;
    }
    busy = JsonStep() || busy;
    LoadNextTable();
    RefreshStep();
    SecondTick(now);
    OutboxStep();
    return busy;
}

bool SessionClient::SendStep(uint64_t now) {
    // SuperviseLink can drop the session, so Connected is checked again after it.
    SuperviseLink(now);
    if (!Connected) {
        return false;
    }
    auto& sending = Window.PacketSend;
    // These snapshots let any packet cut or sent during this step count as work, even when nothing
    // else did.
    const int32_t cutBefore = sending.SendCountPacket;
    const int64_t sentBefore = Window.countsendall;
    // A file in the window keeps the loop busy so that its packets keep flowing. A text whose
    // packets are all out only waits for acknowledgements: the loop rests on LoopWake, which the
    // receiving thread signals when they come, instead of spinning on a core the server needs.
    bool busy = sending.start && sending.SFile;
    if (sending.start) {
        if (sending.SFile && !StartFile) {
            OfferOrOpenUpload(now);
        }
        // An upload given up above has left the window.
        const auto fill = sending.start ? Window.FillWindow(now) : TSendWindow::FillResult::Idle;
        if (fill == TSendWindow::FillResult::Complete || fill == TSendWindow::FillResult::Failed) {
            busy = true;
            MessageEnded(fill, now);
        }
    } else {
        // A file waiting to go takes the window first; a queued text starts only if no file send
        // began.
        busy = StartFileSend(now);
        if (!sending.start) {
            busy = StartJsonMessage(now) || busy;
        }
    }
    // A send failure means packets went unacknowledged; the session is dropped and the window is
    // abandoned in BaseLostConnect.
    if (sending.start && Window.SendWindow(now) == TSendWindow::SendResult::Failed) {
        Disconnect(DisconnectCode::NotAcknowledged);
    }
    return busy || sending.SendCountPacket != cutBefore || Window.countsendall != sentBefore;
}

// Failed here leads to AbandonUpload as Unreadable. A Complete file finishes its upload, and a
// Complete text is passed to HeadDone with the outgoing queue.
void SessionClient::MessageEnded(TSendWindow::FillResult fill, uint64_t now) {
    if (fill == TSendWindow::FillResult::Failed) {
        AbandonUpload(UploadError::Unreadable);
    } else if (Window.TypeSend == PacketTypes::File) {
        FileSendComplete(now);
    } else {
        HeadDone(outgoing);
    }
}

// BaseLostConnect calls this before it abandons the window, so a message whose last
// acknowledgement already came still ends as delivered.
void SessionClient::SettleDelivered() {
    // Only once every packet has been cut does FillWindow neither cut nor read: it just tells
    // whether the last acknowledgement has come.
    if (!Window.PacketSend.start || Window.CutPosition() < Window.PacketSend.CountPacket) {
        return;
    }
    const uint64_t now = GetTicks();
    if (const auto fill = Window.FillWindow(now); fill == TSendWindow::FillResult::Complete) {
        MessageEnded(fill, now);
    }
}

bool SessionClient::StartJsonMessage(uint64_t) {
    QString m;
    // Nothing is sent when the outgoing queue yields no text.
    if (!outgoing.GetSoob(m)) {
        return false;
    }
    Log(QStringLiteral(">>>> ") + m);
    // A file request records its base name and, for GetFile, resets GetFileYes and keeps a safe
    // form of the file name before its text enters the window.
    if (CommandOf(m) == Cmd::GetFileClient) {
        LoadBaseName.Set(GetJSONValue(m, QStringLiteral("name")));
    }
    if (GetJSONValue(m, QStringLiteral("command")) == Cmd::GetFile) {
        GetFileYes = false;
        GetFileName = SafeFileName(GetJSONValue(m, QStringLiteral("filename")));
    }
    Window.StartText(m);
    return true;
}

bool SessionClient::TakeRecord() {
    bool taken = false;
    QByteArray& record = record_;
    // At most kRecordsPerPass records are taken in one pass, so a flood of datagrams cannot starve
    // the other steps.
    for (int i = 0; i < kRecordsPerPass; ++i) {
        if (!receivedDatagrams.GetSoobD(record)) {
            break;
        }
        taken = true;
        CountSvazG += 1;
        // CountSvazG counts every record, acknowledgements included; SecondTick turns it into
        // heardPerSecond and linkPulse.
        SpeedSizeIn += record.size();
        if (record.at(0) == kRecordAck) {
            // Acknowledgements are consumed even while not connecting, but only handled when
            // Connect is set.
            if (Connect) {
                HandleAck(record);
            }
            continue;
        }
        Route route = Route::None;
        // Records of the before-login kind are accepted only while Connect is clear; other kinds
        // are dropped unread.
        if (record.at(0) == kRecordData || (record.at(0) == kRecordBeforeLogin && !Connect)) {
            route = HandleDatagram(record);
        }
        // Anything that may give the rest of the pass work (a command, a record message, a finished
        // file) ends the run, so later records never overtake what it started.
        if (route != Route::FilePiece || !fstreamRecive) {
            break;
        }
    }
    return taken;
}

void SessionClient::HandleAck(const QByteArray& record) {
    int64_t messageNumber = 0;
    int32_t packetNumber = 0;
    // A malformed acknowledgement is ignored. A readable one refreshes keepAlive, which
    // SuperviseLink tests against TestInt * 10000 ms.
    if (!ReadAckRecord(record, messageNumber, packetNumber)) {
        return;
    }
    const uint64_t now = GetTicks();
    keepAlive = now;
    Window.HandleAck(messageNumber, packetNumber, now);
}

Route SessionClient::HandleDatagram(QByteArray& record) {
    if (RecordDatagram(record).isEmpty()) {
        return Route::None;
    }
    DatagramHeader header;
    QByteArrayView data;
    // The first byte is the record kind, so decoding starts one byte in and the record buffer is
    // reused for the data.
    if (!DecodeDatagramInPlace(record.data() + 1, record.size() - 1, header, data)) {
        return Route::None;
    }
    keepAlive = GetTicks();
    Delivery delivery = Reassembly.Take(header, data, Connect);
    switch (delivery.route) {
        case Route::receivedTexts:
            // A full text queue hands the text to TextLost, and a full record queue hands the
            // record to RecordsLost. Both mark the affected tables so that ReloadDriftedTables
            // loads them again.
            if (!receivedTexts.PutSoob(delivery.text)) {
                TextLost(delivery.text);
            }
            break;
        case Route::noticeQueue:
            noticeQueue.PutSoob(delivery.text);
            break;
        case Route::noticeDataQueue:
            noticeDataQueue.PutSoob(delivery.text);
            break;
        case Route::receivedRecords:
            if (!receivedRecords.PutSoob(delivery.raw)) {
                RecordsLost(delivery.raw);
            }
            break;
        case Route::FilePiece:
            HandleFilePiece(header, data);
            break;
        case Route::RawDoesNotFit:
            Log(delivery.text);
            // A record too large for reassembly ends the session, since later changes would apply
            // to a table missing one.
            Disconnect(DisconnectCode::RawDoesNotFit);
            break;
        case Route::None:
            break;
    }
    return delivery.route;
}

bool SessionClient::RawStep() {
    QByteArray message;
    // One record message is applied per pass. Pass calls this only once DatabaseLoad is set, so
    // live changes wait in the queue until every table has loaded.
    if (!receivedRecords.GetSoobD(message)) {
        return false;
    }
    DispatchRaw(message);
    return true;
}

bool SessionClient::JsonStep() {
    QString m;
    if (!receivedTexts.GetSoobD(m)) {
        return false;
    }
    DispatchJSON(m);
    return true;
}

void SessionClient::RefreshStep() {
    if (!DatabaseLoad) {
        return;
    }
    TableChangedHandler handler;
    {
        // The handler is copied under wiring_ and called after the lock is released.
        std::lock_guard lock(wiring_);
        handler = fOnRefreshDatabase;
    }
    if (!handler) {
        return;
    }
    touchTables([this, &handler](ReplicaTable& table) {
        // Only loaded tables are reported, and RefreshYes is cleared after the handler returns.
        if (table.RefreshYes && table.FlagLoadData) {
            handler(this, table.NameTableS);
            table.RefreshYes = false;
        }
    });
}

void SessionClient::SecondTick(uint64_t now) {
    // The tick runs only when more than 1000 ms have passed since the last one.
    if (ElapsedMs(now, secondTickAt) <= 1000.0) {
        return;
    }
    secondTickAt = now;
    // Each new refused address is logged once; repeats from the same address stay quiet.
    if (const UdpAddress refused = Refused(); refused.ip != 0 && !(refused == refusedLogged_)) {
        refusedLogged_ = refused;
        const UdpAddress server = Server();
        Log(QStringLiteral("datagrams from %1:%2 refused: only the server's address %3:%4 is answered")
                .arg(FormatIPv4(refused.ip))
                .arg(refused.port)
                .arg(FormatIPv4(server.ip))
                .arg(server.port));
    }
    // exchange(0) reads and resets the counters in one step, so bytes counted meanwhile go to the
    // next second.
    SpeedIn = SpeedSizeIn.exchange(0);
    SpeedOut = SpeedSizeOut.exchange(0);
    const int64_t heard = CountSvazG;
    if (heard != heardCountAtLastTick) {
        // linkPulse counts 0 to 15 and wraps: from 15, 16 > 15 gives 0. It and heardPerSecond
        // change only when a record arrived since the last tick.
        linkPulse = linkPulse + 1 > 15 ? 0 : linkPulse + 1;
        heardPerSecond = heard - heardCountAtLastTick;
        heardCountAtLastTick = heard;
    }
}

void SessionClient::DispatchJSON(const QString& m) {
    const QString c = CommandOf(m);
    if (c == Cmd::Testex) {
        const QString f =
            GetJSONValue(GetJSONValue(m, QStringLiteral("messages")), QStringLiteral("filename"));
        // A test answer naming a messages file asks the server for that file, to be deleted after
        // sending, and tells the main window that messages are coming.
        if (!f.isEmpty()) {
            MessagesRefreshFileName = SafeFileName(f);
            SendOne(GetFileRequest(SessionFilePath(tId, f)).Tid(tId).Name(f).DeleteAfter().Text());
            noticeQueue.PutSoob(CommandHead(Cmd::ToSoob) + QStringLiteral(",\"data\":\"messages\"}"));
        }
    } else if (c == Cmd::RefreshTid) {
        NotOnLineNum = GetJSONValue(m, QStringLiteral("t"));
    } else if (c == Cmd::QueueZag || c == Cmd::FileToServerOk) {
    } else if (c == Cmd::GetArchiveOk) {
        HandleGetArchiveOk(m);
    } else if (c == Cmd::HistoryFromFile) {
        HandleHistoryFromFile(m);
    } else if (c == Cmd::TableRawFromFile) {
        HandleTableRawFromFile(m);
    } else if (c == Cmd::RefreshDataDatabase) {
        HandleRefreshDataDatabase(m);
    } else if (c == Cmd::SendFile) {
        HandleServerOffer(m);
    } else if (c == Cmd::StartReciveFileError) {
        // The answer to an offer of ours refuses that upload alone; the session goes on.
        if (Window.PacketSend.start && Window.PacketSend.SFile && !StartFile) {
            AbandonUpload(UploadError::Refused);
        } else {
            Disconnect(DisconnectCode::ServerFileError);
        }
    } else if (c == Cmd::StartReciveFileError2) {
        Disconnect(DisconnectCode::ServerFileError2);
    } else if (c == Cmd::StartReciveFile) {
        HandleFileAccepted();
    } else if (c == Cmd::FileToServer) {
        HandleFileToServer(m);
    } else if (c == Cmd::MobilTech) {
        noticeQueue.PutSoob(GetJSONValue(m, QStringLiteral("data")));
    } else if (c == Cmd::AccessDenied) {
        HandleAccessDenied(m);
    } else if (c == Cmd::RegOk) {
        HandleRegOk(m);
    } else if (c == Cmd::NetYesAddDataDatabase) {
        // Answers to database additions settle the matching pending command as confirmed or
        // refused.
        Answered(m, CommandAnswer::Kind::Confirmed);
    } else if (c == Cmd::NetErrorDataDatabase) {
        Answered(m, CommandAnswer::Kind::Refused);
    } else {
        // "newlk", "sendfilenotfind", "reglkok", "regpinok", "regpinerror"
        // and every command this client does not know go to the main window as they came.
        noticeQueue.PutSoob(m);
    }
}
