// What a flood of bogus logins does to the operators of the stand-in server: the time from a
// logged-in operator's edit command to its confirmation, and the time a new operator's login takes
// (from the first "reg" to "regok", a full password check each time), first on a quiet server, then
// while 1,000 bogus logins a second arrive from fresh source ports on four other loopback addresses
// (unknown names and wrong passwords for a real user), and last while the flood guesses the very
// account that logs in. Figures only: nothing here passes or fails.
//
//   cmake -S . -B build-bench -G Ninja -DBUILD_BENCH=ON -DBUILD_GUI=OFF -DBUILD_TESTING=OFF
//         -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_login_flood && build-bench/bin/bench_login_flood
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "infra/udp_socket.h"
#include "session/datagram.h"
#include "session/session_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kServerIp = 0x7F000001;
constexpr int kFloodAddresses = 4;  // 127.0.0.2 to 127.0.0.5
constexpr int kFloodPerSecond = 1000;
constexpr int kQuietEdits = 100;
constexpr int kFloodEdits = 200;
// New operators timed per phase: the quiet and flooded phases use three names each, the last phase
// one more, so seven of the eight accounts the server gets are used.
constexpr int kLogins = 3;
constexpr auto kLoginLimit = std::chrono::seconds(30);
constexpr auto kEditLimit = std::chrono::seconds(10);
// A series of edits ends after this long, confirmed or not.
constexpr auto kSeriesLimit = std::chrono::seconds(60);

// Fractional milliseconds, so sub-millisecond confirmations still show in the figures.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every call takes a new UUID as the session id, so each bogus login looks like a new client. The
// name and password go in without JSON escaping, and all callers pass only letters and digits.
QString regText(const QString& user, const QString& password) {
    return QStringLiteral(
               "{\"$c$\":\"reg\",\"id\":\"%1\",\"username\":\"%2\",\"password\":\"%3\","
               "\"keepalive\":1,\"zip\":0,\"ver\":\"1.0.0.0\"}")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), user, password);
}

// Runs mobcfg-server from this executable's directory inside the work directory, and stops it when
// destroyed.
class ServerUnderTest {
  public:
    ServerUnderTest(const QString& dir, uint16_t port) {
        // The "operator" account is the one the mixed flood guesses passwords for.
        QStringList args = {"--bind", "127.0.0.1", "--port",           QString::number(port),
                            "--db",   "server.db", "--files",          "files",
                            "--demo", "--user",    "operator:opsecret"};
        // 2 * kLogins + 2 = 8 accounts, newcomer1:secret1 to newcomer8:secret8, so each timed
        // login uses a name that has not logged in before.
        for (int i = 1; i <= 2 * kLogins + 2; ++i) {
            args << "--user" << QStringLiteral("newcomer%1:secret%1").arg(i);
        }
        process_.setWorkingDirectory(dir);
        // The server's stderr is the log that listening() searches.
        process_.setStandardErrorFile(dir + QStringLiteral("/server.log"));
        process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mobcfg-server"), args);
        log_ = dir + QStringLiteral("/server.log");
    }
    // Asks the server to quit and kills it only if it is still running after 10 s.
    ~ServerUnderTest() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Re-reads the whole log every 20 ms for up to 30 s, looking for the "listening on" line.
    bool listening() const {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            QFile f(log_);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("listening on")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Resident memory in MB.
    double residentMb() const {
        // Gives 0 when the status file can't be opened, for example after the process has gone.
        QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!f.open(QIODevice::ReadOnly)) {
            return 0;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                // VmRSS is given in kB, so "VmRSS:   51200 kB" gives 51200 / 1024 = 50.0 MB.
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
            }
        }
        return 0;
    }

  private:
    QProcess process_;
    QString log_;
};

// Sends bogus registrations at a steady rate, each from a socket of its own (a fresh source port),
// and never answers what comes back.
class Flood {
  public:
    // The thread starts as soon as the members above it exist. text_ maps each send's index to the
    // datagram's text.
    Flood(uint16_t port, std::function<QString(int64_t)> text) : port_(port), text_(std::move(text)) {
        thread_ = std::thread([this] { run(); });
    }
    // Stops the flood and waits for the thread, so no datagram goes out after the scope that owns
    // the Flood ends.
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    int64_t sent() const { return sent_; }

  private:
    // Keeps a schedule of one send per millisecond from the start. At 2500.7 ms the count due is
    // 2500, and if a sleep overran, the missing sends go out at once as a burst.
    void run() {
        const auto start = Clock::now();
        while (!stop_) {
            const auto due = int64_t(msSince(start) * kFloodPerSecond / 1000);
            while (sent_ < due) {
                send(text_(sent_));
                ++sent_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void send(const QString& text) {
        UdpSocket socket;
        if (!socket.Open(kServerIp + 1 + uint32_t(sent_ % kFloodAddresses), 0, 4096)) {
            return;
        }
        const QByteArray d = EncodeTextDatagram(text, 1);
        socket.SendTo(d.constData(), int(d.size()), UdpAddress{kServerIp, port_});
    }

    uint16_t port_;
    std::function<QString(int64_t)> text_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> sent_{0};
    std::thread thread_;
};

// Each client gets a random UUID as its id.
ThreadPtr<SessionClient> newClient(uint16_t port) {
    return SessionClient::Create(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                 QStringLiteral("127.0.0.1"), port);
}

void stop(ThreadPtr<SessionClient>& c) {
    c.reset();
}

// Milliseconds from asking for the login to the server's answer; negative when refused or too late.
double loginMs(uint16_t port, const QString& user, const QString& password) {
    // A new client for each login, so every figure includes the whole registration and password
    // check.
    auto c = newClient(port);
    const auto start = Clock::now();
    c->username.Set(user);
    c->password.Set(password);
    // These fields are set before Connect is raised, which starts the login.
    c->ConnectTime = 0;
    c->Connect = true;
    // Polls every 200 µs until the login is granted, refused, or has taken 30 s.
    while (!c->Connected && !c->accessDenied && Clock::now() - start < kLoginLimit) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Refused and late logins both give -1, which printLogins prints as "not in 30 s".
    const double ms = c->Connected ? msSince(start) : -1;
    stop(c);
    return ms;
}

// Each edit's time from its hand-over to the session until its confirmation, in ms (sorted), 1e9 for
// one not confirmed in time.
std::vector<double> editTimes(SessionClient& c, int count) {
    // The series may stop early at kSeriesLimit, so the vector can hold fewer than count times.
    std::vector<double> times;
    const auto series = Clock::now();
    for (int i = 0; i < count && Clock::now() - series < kSeriesLimit; ++i) {
        QString m;
        // Clears old notices so that an earlier confirmation is not credited to this edit.
        while (c.noticeQueue.GetSoobD(m)) {
        }
        const auto start = Clock::now();
        // Every edit changes the name of record n_abs 2 in the "gps" table, with its index in the
        // text.
        c.outgoing.PutSoob(
            QStringLiteral("{\"$c$\":\"database\",\"command\":\"neteditdatadatabase\","
                           "\"nametable\":\"gps\",\"n_abs\":2,\"fields\":{\"name\":\"bench %1\"}}")
                .arg(i));
        bool confirmed = false;
        while (!confirmed && Clock::now() - start < kEditLimit) {
            while (c.noticeQueue.GetSoobD(m)) {
                // Any notice in the queue that contains "netyesadddatadatabase" counts as this
                // edit's confirmation.
                confirmed = confirmed || m.contains(QLatin1String("netyesadddatadatabase"));
            }
            if (!confirmed) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        // 1e9 marks a miss and sorts after every real time.
        times.push_back(confirmed ? msSince(start) : 1e9);
        // 10 ms between edits spaces the series out instead of firing edits back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(times.begin(), times.end());
    return times;
}

void printEdits(const char* what, const std::vector<double>& t) {
    const auto confirmed = std::count_if(t.begin(), t.end(), [](double ms) { return ms < 1e9; });
    std::printf("%-46s %3zu edits:", what, t.size());
    if (confirmed > 0) {
        // Index ceil(0.99 n) - 1 of the sorted times: for 200 edits, 19899 / 100 - 1 = 197; for
        // 100 edits, 98; for one edit, 0.
        const size_t p99 = std::min(t.size() - 1, (t.size() * 99 + 99) / 100 - 1);
        // Misses have the value 1e9 and are printed as "-".
        const auto ms = [](double v) { return v < 1e9 ? QString::number(v, 'f', 2) : QStringLiteral("-"); };
        std::printf(" p50 %8s ms  p99 %8s ms  max %8s ms", qPrintable(ms(t[t.size() / 2])),
                    qPrintable(ms(t[p99])), qPrintable(ms(t.back())));
    }
    if (confirmed < qsizetype(t.size())) {
        std::printf("  (%lld not confirmed within 10 s)", static_cast<long long>(t.size() - confirmed));
    }
    std::printf("\n");
}

void printLogins(const char* what, const std::vector<double>& ms) {
    std::printf("%-46s", what);
    for (double m : ms) {
        if (m < 0) {
            std::printf("  not in %lld s", static_cast<long long>(kLoginLimit.count()));
        } else {
            std::printf("  %8.1f ms", m);
        }
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Line buffering makes each figure appear as soon as its line is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    UdpSocket probe;
    probe.Open(kServerIp, 0);
    const uint16_t port = probe.LocalPort();
    probe.Close();
    ServerUnderTest server(work.path(), port);
    if (!server.listening()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }

    // The measured operator logs in once and keeps its session through all phases.
    auto operatorClient = newClient(port);
    operatorClient->username.Set(QStringLiteral("admin"));
    operatorClient->password.Set(QStringLiteral("admin"));
    operatorClient->ConnectTime = 0;
    operatorClient->Connect = true;
    const auto start = Clock::now();
    // Waits for DatabaseLoad, not just Connected, so the edits only start once the database has
    // arrived.
    while (!operatorClient->DatabaseLoad && Clock::now() - start < kLoginLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!operatorClient->DatabaseLoad) {
        std::fprintf(stderr, "the operator could not log in\n");
        return 1;
    }
    std::printf("server memory at start: %.1f MB\n", server.residentMb());

    // Next account number, shared by all phases: the quiet logins take 1 to 3, the flooded ones 4
    // to 6, and the last phase 7.
    int next = 1;
    auto logins = [&] {
        std::vector<double> ms;
        for (int i = 0; i < kLogins; ++i, ++next) {
            ms.push_back(
                loginMs(port, QStringLiteral("newcomer%1").arg(next), QStringLiteral("secret%1").arg(next)));
        }
        return ms;
    };

    printEdits("quiet: edit to confirmation", editTimes(*operatorClient, kQuietEdits));
    printLogins("quiet: new operator's login", logins());

    int64_t sent = 0;
    {
        // Even sends try unknown names, odd sends guess passwords for the real "operator" account,
        // each at 500 a second.
        Flood flood(port, [](int64_t i) {
            return i % 2 == 0 ? regText(QStringLiteral("nobody%1").arg(i), QStringLiteral("x"))
                              : regText(QStringLiteral("operator"), QStringLiteral("guess%1").arg(i));
        });
        // One second of flood before any measurement, so the server is already under load.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        printEdits("1000 bogus logins/s: edit to confirmation", editTimes(*operatorClient, kFloodEdits));
        printLogins("1000 bogus logins/s: new operator's login", logins());
        std::printf("server memory under the flood: %.1f MB\n", server.residentMb());
        // The flood stops at the end of this block, so the next phase starts with a quiet server.
        sent += flood.sent();
    }
    {
        // next is 7 here, so the flood guesses the password of the very account that then logs in
        // with its real one.
        const QString target = QStringLiteral("newcomer%1").arg(next);
        Flood flood(port, [target](int64_t i) { return regText(target, QStringLiteral("guess%1").arg(i)); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        printLogins("1000 guesses/s at the same account: its login",
                    {loginMs(port, target, QStringLiteral("secret%1").arg(next))});
        sent += flood.sent();
    }
    std::printf("bogus logins sent: %lld; server memory at the end: %.1f MB\n", static_cast<long long>(sent),
                server.residentMb());
    // The operator's session ends before the server is stopped by its destructor.
    stop(operatorClient);
    return 0;
}
