// Writes the seed inputs of the fuzz targets: valid inputs of each format, made by the project's own
// writers and laid out as each target reads its input (mode bytes first where a target has them).
// Usage: seed_corpus FUZZ_DIR; writes FUZZ_DIR/<folder>/corpus/<unit>/seed-<name>, replacing files of
// the same name and leaving every other input of the corpus alone.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "exchange/csv_writer.h"
#include "exchange/sheet_writer.h"
#include "infra/backlog.h"
#include "infra/bytes.h"
#include "infra/codepage.h"
#include "infra/json_text.h"
#include "infra/session_texts.h"
#include "server/change_notice.h"
#include "server/demo_data.h"
#include "server/record_messages.h"
#include "server/storage.h"
#include "server/storage_sql.h"
#include "session/datagram.h"
#include "tables/record_message.h"
#include "tables/replica_table.h"
#include "tables/table_file_writer.h"
#include "tests/tables/client_table_builder.h"
#include "tests/tables/table_file_builder.h"

namespace {

using client_tables::LE;
using client_tables::Slot;

QString gFuzzDir;
int gWritten = 0;
int gFailed = 0;

void Seed(const char* folder, const char* unit, const char* name, const QByteArray& bytes) {
    const QString dir =
        gFuzzDir + u'/' + QLatin1StringView(folder) + QStringLiteral("/corpus/") + QLatin1StringView(unit);
    QFile file(dir + QStringLiteral("/seed-") + QLatin1StringView(name));
    if (bytes.isEmpty() || !QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "seed %s/%s/%s not written\n", folder, unit, name);
        ++gFailed;
        return;
    }
    ++gWritten;
}

QByteArray Byte(uint8_t b) {
    return QByteArray(1, char(b));
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small table of vehicles: an identifier, flags, a plate, a dictionary of models and a note.
TableFileContent Vehicles(const QString& name) {
    using table_files::Column;
    TableFileContent t;
    t.name = name;
    t.RecordCount = 3;
    t.columns.reserve(5);
    auto& id = t.columns.emplace_back(Column(1, "n_abs", 1, 4));
    auto& flags = t.columns.emplace_back(Column(2, "p_d", 3, 1));
    auto& plate = t.columns.emplace_back(Column(3, "nomer", 2, 12));
    auto& model = t.columns.emplace_back(Column(4, "model", 16, 1, 12));
    auto& note = t.columns.emplace_back(Column(5, "prim", 24, 4));
    model.dictionary = {{1, QStringLiteral("ГАЗель")}, {2, QStringLiteral("КамАЗ")}};
    const char* plates[] = {"А123ВС77", "К456МН99", "Т789ОР50"};
    for (int32_t r = 0; r < t.RecordCount; ++r) {
        AppendValue(id, int32_t(101 + r));
        AppendValue(flags, uint8_t(r == 2 ? 1 : 0));
        AppendFixedText(plate, QString::fromUtf8(plates[r]));
        AppendValue(model, uint8_t(r % 2 + 1));
        if (r == 1) {
            AppendNoVarText(note);
        } else {
            AppendVarText(note, QStringLiteral("рейс %1").arg(r));
        }
    }
    return t;
}

void TableFiles() {
    const TableFileContent every = table_files::EveryCodeTable();
    Seed("tables", "load_from_file", "every-code", Byte(0) + WriteTableFile(every, false));
    // Mode 2 | 32: the file is taken as compressed already.
    Seed("tables", "load_from_file", "every-code-zip", Byte(2 | 32) + WriteTableFile(every, true));
    // Mode 8 | 16: with the cache and the archive.
    Seed("tables", "load_from_file", "vehicles-cache", Byte(8 | 16) + WriteTableFile(Vehicles("gps"), false));
    // Mode 4 | 1: structure only, of a table whose name holds the file's.
    Seed("tables", "load_from_file", "structure", Byte(4 | 1) + WriteTableFile(Vehicles("gps"), false));
}

// The cache a table writes when it loads a file, read back as the target splits its input: two bytes
// of the structure cache's length, the structure cache, then one column's cache file.
void CacheFiles() {
    for (const auto& [name, content, column] :
         {std::tuple{"every-code", table_files::EveryCodeTable(QStringLiteral("c")), "s15"},
          std::tuple{"vehicles", Vehicles(QStringLiteral("c")), "prim"}}) {
        QDir(QStringLiteral("temp")).removeRecursively();
        QDir().mkpath(QStringLiteral("temp"));
        ReplicaTable t;
        t.NameTableS = QStringLiteral("c");
        t.Cache = true;
        if (!WriteTableFileTo(QStringLiteral("temp/in.bin"), content, false) ||
            !t.LoadFromFile(QStringLiteral("temp/in.bin"))) {
            ++gFailed;
            continue;
        }
        QByteArray structure = ReadFile(QStringLiteral("temp/c/c.cacheb"));
        QByteArray columnFile =
            ReadFile(QStringLiteral("temp/c/") + QLatin1StringView(column) + QStringLiteral(".cache"));
        ScrambleBytes(structure, 1);
        ScrambleBytes(columnFile, 1);
        if (structure.size() >= 4 * 256 || columnFile.isEmpty()) {
            ++gFailed;
            continue;
        }
        const auto length = uint16_t(structure.size());
        Seed("tables", "cache_load", name,
             Byte(uint8_t(length / 4)) + Byte(uint8_t(length % 4)) + structure + columnFile);
    }
}

void JsonTables() {
    const QString table =
        CommandHead(Cmd::TableData) +
        QStringLiteral(R"(,"count":3,"tablefields":{"n_abs":"1,1,4,0","p_d":"2,3,1,0",)"
                       R"("prim":"3,24,4,0"},"fields":{"n_abs":"101,102,103","p_d":"0,0,1",)"
                       R"("prim":["рейс 1","","рейс \"3\""]}})");
    Seed("tables", "load_from_json", "vehicles", table.toUtf8());
    Seed("tables", "refresh_from_json", "every-code",
         QStringLiteral(R"({"n_abs":18,"fields":{"fio":"Петров","b":1,"w":9,"f":"0,5","d":"-1,25",)"
                        R"("r_dt":100,"dt":"03.01.2000 06:00:00","arr":"4,5,6","i64":-3,"s15":"3@Три",)"
                        R"("s16":"9@девять","txt":"новый","p_d":1}})")
             .toUtf8());
    Seed("tables", "refresh_from_json", "new-record",
         QStringLiteral(R"({"n_abs":19,"fields":{"fio":"Сидоров","s15":"1@Один","txt":""}})").toUtf8());
}

// A record update of the server's demo tables, a deletion and a batch of both; the first three bytes
// are the type code, Size and SprSize the target reads an entry with.
void RecordMessages() {
    Storage storage;
    QString error;
    if (!storage.open(QStringLiteral(":memory:"), error) || !FillDemoData(storage, 3, 1)) {
        ++gFailed;
        return;
    }
    std::vector<QByteArray> batch;
    for (TableData& t : storage.tables()) {
        if (t.count() == 0) {
            continue;
        }
        const QByteArray update = RecordUpdateMessage(t, 0);
        const QByteArray name = t.def().name.toUtf8();
        Seed("tables", "record_message", ("update-" + name).constData(),
             Byte(1) + Byte(4) + Byte(0) + update);
        batch.push_back(update);
        batch.push_back(RecordDeletedMessage(t, 1));
        if (batch.size() == 2) {
            Seed("tables", "record_message", ("deleted-" + name).constData(),
                 Byte(3) + Byte(1) + Byte(0) + batch.back());
        }
    }
    Seed("tables", "record_message", "batch", Byte(2) + Byte(20) + Byte(0) + RecordBatch(batch));
}

// Record updates of the target's table "t" (raw mode: first byte even, then the position).
void RecordUpdates() {
    auto update = [](int32_t position, int32_t count) {
        QByteArray out;
        AppendUpdateHead(out, QStringLiteral("t"), position, count);
        return out;
    };
    QByteArray first = update(0, 3);
    AppendColumnName(first, QStringLiteral("n_abs"));
    first += LE<int32_t>(7);
    AppendColumnName(first, QStringLiteral("s"));
    first += Slot(QStringLiteral("abc"), 6);
    AppendColumnName(first, QStringLiteral("k15"));
    AppendDictionaryValue(first, 15, 2, "b", 5);
    AppendColumnName(first, QStringLiteral("txt"));
    AppendVarTextValue(first, 6, 3, "new");
    Seed("tables", "put_data_field_pos", "update", Byte(0) + Byte(1) + first);

    QByteArray added = update(3, 4);
    AppendColumnName(added, QStringLiteral("n_abs"));
    added += LE<int32_t>(9);
    AppendColumnName(added, QStringLiteral("d"));
    added += LE<double>(2.5);
    AppendColumnName(added, QStringLiteral("k16"));
    AppendDictionaryValue(added, 16, 1, "x", 4);
    AppendColumnName(added, QStringLiteral("i64"));
    added += LE<int64_t>(-3);
    Seed("tables", "put_data_field_pos", "added-record", Byte(0) + Byte(4) + added);
}

// Dictionary changes as NetData takes them: two bytes of the Size adjustment, then each message behind
// a control byte and its length.
void DictionaryChanges() {
    auto change = [](const char* column, uint8_t code, uint8_t action, uint16_t key, const QString& text) {
        const QByteArray ansi = toAnsi(text);
        QByteArray message = QByteArray(4, '\0') + LE<uint32_t>(NetCommand::SprChange) + QByteArray(9, '\0');
        message += DictionaryChangeRecord(QStringLiteral("t"), QString::fromLatin1(column), code,
                                          uint8_t(ansi.size() + 1), action, key);
        message += Byte(uint8_t(ansi.size())) + ansi;
        return Byte(0) + Byte(uint8_t(message.size())) + message;
    };
    Seed("tables", "net_data", "add-change-delete",
         LE<int16_t>(0) + change("k15", 15, SprAction::Add, 3, QStringLiteral("три")) +
             change("k15", 15, SprAction::Change, 1, QStringLiteral("один")) +
             change("k16", 16, SprAction::Delete, 1, QString()));
    Seed("tables", "net_data", "add-k16",
         LE<int16_t>(0) + change("k16", 16, SprAction::Add, 7, QStringLiteral("x")));
}

// The backlog's own files after three messages: the target's first byte 0x81 takes the 16 header
// bytes raw and one data file.
void Backlog() {
    QDir(QStringLiteral("dd8")).removeRecursively();
    CommandBacklog backlog;
    backlog.NameBack = QStringLiteral("dd8");
    backlog.Init();
    for (const QString& text :
         {CommandText(Cmd::Testex), QStringLiteral(R"({"$c$":"database","n":"Иванов"})"), QString()}) {
        backlog.PutSoob(text);
    }
    const QByteArray header = ReadFile(QStringLiteral("dd8/backsoob.dat"));
    const QByteArray data = ReadFile(QStringLiteral("dd8/bs0.dat"));
    if (header.size() != 16 || data.isEmpty()) {
        ++gFailed;
        return;
    }
    Seed("infra", "backlog", "three-messages", Byte(0x81) + Byte(0) + header + data);
    Seed("infra", "backlog", "built-header", Byte(0) + Byte(3) + data);
}

void Texts() {
    QString hex;
    BytesToHex(toAnsi(QStringLiteral("Иванов И.И.")), hex);
    Seed("infra", "hex_to_bytes", "name", hex.toLatin1());
    Seed("infra", "hex_to_bytes", "mixed-case", "00ff7FaB9");
    const QString command = CommandHead(Cmd::Database) +
                            QStringLiteral(R"(,"command":"neteditdatadatabase",)") +
                            QStringLiteral(R"("name":"gps","n_abs":"101","fields":{"nomer":")") +
                            StrToJSONStr(QStringLiteral("А\"1\\2\n")) + QStringLiteral(R"(","p_d":0}})");
    Seed("infra", "json_text", "command", command.toUtf8());
    Seed("infra", "json_text", "list", QByteArray(R"({"a":[1,"b",{"c":[]}],"$c$":"x","n":-1.5e3,"t":true})"));
}

void Datagrams() {
    const QString text =
        CommandHead(Cmd::RegOk) + QStringLiteral(R"(,"tid":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"})");
    Seed("session", "datagram", "text", Byte(0) + EncodeTextDatagram(text, 1));
    // The same message as a plain datagram: the target scrambles it.
    QByteArray plain(kHeaderEnd, '\0');
    DatagramHeader h;
    h.PacketType = PacketTypes::Raw;
    h.MessageNumber = 7;
    h.PacketCount = 2;
    h.PacketNumber = 1;
    const QByteArray data = toAnsi(text);
    h.MessageSize = int32_t(data.size()) * 2;
    h.DataSize = int32_t(data.size()) + kHeadSize;
    WriteHeader(h, plain.data() + kHeadSize);
    Seed("session", "datagram", "plain-piece", Byte(1) + plain + QByteArray(kHeadSize, '\0') + data);
    char ack[kHeaderEnd];
    EncodeAck(h, ack);
    Seed("session", "datagram", "ack", Byte(0) + QByteArray(ack, kHeaderEnd));
}

// Texts a server sends a logged-in client.
void ServerTexts() {
    const QString tables[] = {
        CommandHead(Cmd::TableRawFromFile) +
            QStringLiteral(R"(,"name":"gps","filename":"gps.tbl","size":120})"),
        CommandHead(Cmd::NetYesAddDataDatabase) +
            QStringLiteral(
                R"(,"nametable":"gps","n_abs":"19","mark":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"})"),
        CommandHead(Cmd::NetErrorDataDatabase) +
            QStringLiteral(R"(,"nametable":"gpeople","error":"duplicate"})"),
        CommandHead(Cmd::RefreshDataDatabase) +
            QStringLiteral(R"(,"nametable":"gps","data":{"n_abs":17,"fields":{"name":"c"}}})"),
        CommandHead(Cmd::SendFileNotFind) + QStringLiteral(R"(,"nameinserv":"client/a.txt"})"),
        CommandText(Cmd::StartReciveFile),
    };
    const char* names[] = {"table-file", "added", "refused", "refresh", "no-file", "start-file"};
    for (size_t k = 0; k < std::size(tables); ++k) {
        Seed("session", "dispatch_json", names[k], toAnsi(tables[k]));
    }

    const QString notices[] = {
        CommandHead(Cmd::TableLoad) + QStringLiteral(R"(,"name":"gps","count":3})"),
        CommandHead(Cmd::CommandSent) +
            QStringLiteral(R"(,"mark":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"})"),
        CommandHead(Cmd::SendFileError) +
            QStringLiteral(R"(,"name":"a.txt","nameinserv":"a","reason":"refused"})"),
    };
    const char* noticeNames[] = {"table-load", "command-sent", "send-file-error"};
    for (size_t k = 0; k < std::size(notices); ++k) {
        const QByteArray text = toAnsi(notices[k]);
        Seed("session", "notice_decoder", noticeNames[k], Byte(uint8_t(text.size())) + text);
    }
}

// Commands a client sends (first byte 0), and a registration as a datagram (first byte 1).
void ClientCommands() {
    const QString edit =
        CommandHead(Cmd::Database) + QStringLiteral(R"(,"command":"neteditdatadatabase",)") +
        QStringLiteral(R"("name":"gps","n_abs":"1","mark":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",)") +
        QStringLiteral(R"("fields":{"name":"Новое"}})");
    const QString load =
        CommandHead(Cmd::Database) +
        QStringLiteral(R"(,"command":"gettableraw","refresh":1,"name":"gpeople","fields":{"n_abs":"1"},)") +
        QStringLiteral(R"("md5":{"n_abs":""},"filter":{}})");
    const QString file = CommandHead(Cmd::GetFile) + QStringLiteral(R"(,"name":"client/readme.txt"})");
    Seed("server", "commands", "edit", Byte(0) + toAnsi(edit));
    Seed("server", "commands", "load", Byte(0) + toAnsi(load));
    Seed("server", "commands", "get-file", Byte(0) + toAnsi(file));
    const QString reg =
        CommandHead(Cmd::Reg) + QStringLiteral(R"(,"id":"fuzz","login":"admin","password":"admin"})");
    Seed("server", "commands", "registration", Byte(1) + EncodeTextDatagram(reg, 1));
    // Found a fault once: the target's own packet number and offset overflowed past the last packet.
    QByteArray piece = Byte(2) + Byte(PacketTypes::File) + LE<int32_t>(1) + LE<int32_t>(3) +
                       LE<int32_t>(INT32_MAX) + LE<int32_t>(3 * 4) + LE<int32_t>(INT32_MAX - 3);
    Seed("server", "commands", "packet-numbers-wrap", piece + "data");
}

void ServerFiles(const QString& root) {
    Seed("server", "config", "packaged", ReadFile(root + QStringLiteral("/packaging/mobcfg-server.conf")));
    Seed("server", "config", "cluster",
         "db = postgresql://mobcfg:secret@127.0.0.1/mobcfg\nport = 9011\ndemo = yes\n");

    ChangeNotice notice;
    notice.first = 1;
    ChangeNotice::Entry record;
    record.kind = int(StorageSql::ChangeKind::Record);
    record.table = QStringLiteral("groupgps");
    record.item = 1;
    record.values = {SqlValue::Int(1), SqlValue::Int(0),        SqlValue::Text(QStringLiteral("Север")),
                     SqlValue::Int(1), SqlValue::Int(0xFF0000), SqlValue::Bytes(QByteArray("\x01\x02", 2))};
    ChangeNotice::Entry dictionary;
    dictionary.kind = int(StorageSql::ChangeKind::Dictionary);
    dictionary.table = QStringLiteral("object");
    dictionary.item = 3;
    dictionary.column = QStringLiteral("otdel");
    dictionary.values = {SqlValue::Text(QStringLiteral("КамАЗ"))};
    ChangeNotice::Entry deleted;
    deleted.kind = int(StorageSql::ChangeKind::Deleted);
    deleted.table = QStringLiteral("gpeople");
    deleted.item = 2;
    notice.entries = {record, dictionary, deleted};
    Seed("server", "change_notice", "three-entries", EncodeChangeNotice(notice));
}

void ImportFiles() {
    const QStringList header = {QStringLiteral("Гос. номер"), QStringLiteral("IMEI"),
                                QStringLiteral("Примечание")};
    const QStringList lines[] = {{QStringLiteral("А123ВС77"), QStringLiteral("356938035643809"), QString()},
                                 {QStringLiteral("К456МН99"), QStringLiteral("356938035643817"),
                                  QStringLiteral("с \"кавычками\"; и точкой с запятой")}};
    QByteArray csv = CsvLine(header);
    for (const QStringList& line : lines) {
        csv += CsvLine(line);
    }
    Seed("exchange", "csv_reader", "vehicles", QByteArray("\xEF\xBB\xBF") + csv);

    QString error;
    const QString path = QStringLiteral("vehicles.xlsx");
    std::unique_ptr<SheetWriter> writer = OpenSheetWriter(path, error);
    if (!writer) {
        ++gFailed;
        return;
    }
    writer->Header(header);
    for (const QStringList& line : lines) {
        std::vector<ExportCell> cells;
        for (const QString& text : line) {
            cells.push_back(ExportCell{text});
        }
        cells.push_back(ExportCell{QString(), ExportCell::Kind::Number, 42.5});
        cells.push_back(ExportCell{QString(), ExportCell::Kind::DateTime, 45000.25});
        writer->Line(cells);
    }
    if (!writer->Finish().isEmpty()) {
        ++gFailed;
        return;
    }
    Seed("exchange", "xlsx_reader", "vehicles", ReadFile(path));
}

void Settings() {
    Seed("session", "setup_ini", "demo",
         "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=9010\r\n[Main]\r\nUserDefault=admin\r\n");
    Seed("session", "setup_ini", "quoted",
         "; settings\n[ serverhost ]\n  Address = \"10.0.0.1\" \n# port in "
         "hexadecimal\nPort=$2332\n[Main]\nUserDefault=\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_corpus FUZZ_DIR\n");
        return 2;
    }
    gFuzzDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString root = QDir(gFuzzDir + QStringLiteral("/..")).absolutePath();
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    QDir().mkpath(QStringLiteral("temp"));
    TableFiles();
    CacheFiles();
    JsonTables();
    RecordMessages();
    RecordUpdates();
    DictionaryChanges();
    Backlog();
    Texts();
    Datagrams();
    ServerTexts();
    ClientCommands();
    ServerFiles(root);
    ImportFiles();
    Settings();
    std::printf("%d seeds written, %d failed\n", gWritten, gFailed);
    return gFailed == 0 ? 0 : 1;
}
