// Arbitrary texts, and notices of every kind built with arbitrary values, through the notice
// decoder: none may crash it or read outside its input, and a decoded event keeps the text it came from.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "infra/codepage.h"
#include "session/session_events.h"

namespace {

const char* const kWords[] = {"netyesadddatadatabase",
                              "neterrordatadatabase",
                              "commandsent",
                              "tableload",
                              "tableloaderror",
                              "replicareload",
                              "getfileok",
                              "sendfileerror",
                              "sendfilenotfind",
                              "connected",
                              "disconnected",
                              "newlk"};
const char* const kKeys[] = {"nametable", "n_abs",  "mark",       "error", "name",
                             "count",     "reason", "nameinserv", "p",     "fields"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const QString raw = fromAnsi(in.bytes());
    if (DecodeNotice(raw).text != raw) {
        std::abort();
    }
    QString built =
        QStringLiteral("{\"$c$\":\"") + QLatin1StringView(kWords[in.byte() % std::size(kWords)]) + u'"';
    while (!in.empty()) {
        built += QStringLiteral(",\"") + QLatin1StringView(kKeys[in.byte() % std::size(kKeys)]) +
                 QStringLiteral("\":");
        const QString value = fromAnsi(in.bytes());
        built += in.byte() % 2 == 0 ? u'"' + value + u'"' : value;
    }
    built += in.byte() % 2 == 0 ? QStringLiteral("}") : QString();
    if (DecodeNotice(built).text != built) {
        std::abort();
    }
    return 0;
}
