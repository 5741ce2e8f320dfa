/*
 * Runs the built server and command-line client as child processes, each in its own folder, and
 * gives tests bounded ways to wait on them. The server's merged output goes to server.log, and
 * Log() reads only the bytes added since its last call into one growing text. Start, Reload and
 * WaitForLog all poll that text for marker phrases. The client's standard output is split into
 * whole lines that WaitForLine scans while it runs and Collect packs into a CliResult at the end.
 * E2eTest gives each test a temporary folder and a port, and StartServer moves a first server to
 * another port when its own was taken.
 */
#include "harness.h"

#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <chrono>
#include <csignal>
#include <thread>

#include "test_ports.h"

QString BinaryPath(const QString& name) {
    return qEnvironmentVariable("MOBCFG_BIN_DIR") + u'/' + name;
}

uint16_t FreeUdpPort() {
    return FreePortOutsideEphemeralRange(SOCK_DGRAM);
}

// A zero or negative `seconds` skips the loop and gives the answer of a single call to `done`.
bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last ask after the deadline, so a condition that came true during the final 5 ms sleep
    // still counts.
    return done();
}

ServerProcess::ServerProcess(const QString& dir, uint16_t port, QStringList extraArgs)
    : dir_(dir), port_(port), args_(std::move(extraArgs)) {
    // QProcess needs its working folder to exist before it can start there.
    QDir().mkpath(dir_);
}

ServerProcess::~ServerProcess() {
    if (Running()) {
        Stop();
    }
}

bool ServerProcess::Start() {
    // A new QProcess for each start replaces the one before it.
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_);
    // The server's output goes to a file, not a pipe: a test blocked on something else (a client it
    // runs to the end) must not stall a server that logs more than a pipe holds.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(dir_ + QStringLiteral("/server.log"));
    // setStandardOutputFile truncates server.log by default, so the read offset and the decoder
    // start over. log_ is not cleared, so earlier runs' text and notes stay in front.
    logRead_ = 0;
    logText_ = QStringDecoder(QStringDecoder::Utf8);
    // The relative server.db and server-files resolve inside dir_, the process's working folder.
    QStringList args = {
        "--bind",  "127.0.0.1",    "--port", QString::number(port_),          "--db", "server.db",
        "--files", "server-files", "--user", kTestUser + u':' + kTestPassword};
    args += args_;
    process_->start(BinaryPath("mobcfg-server"), args);
    if (!process_->waitForStarted(5000)) {
        log_ +=
            QStringLiteral("cannot start %1: %2\n").arg(BinaryPath("mobcfg-server"), process_->errorString());
        return false;
    }
    // The server says when its socket is bound. (Probing the port by binding it would take it from
    // the server at the moment it binds.)
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (Log().contains(QStringLiteral("listening on "))) {
            return true;
        }
        // The 5 ms wait is both the pause between log checks and the way an early exit is caught.
        if (process_->waitForFinished(5)) {
            log_ += QStringLiteral("the server ended at start with code %1\n").arg(process_->exitCode());
            return false;
        }
    }
    log_ += QStringLiteral("the server did not bind port %1 in time\n").arg(port_);
    return false;
}

void ServerProcess::Kill() {
    if (Running()) {
        ::kill(pid_t(process_->processId()), SIGKILL);
        process_->waitForFinished(5000);
    }
}

bool ServerProcess::Reload() {
    if (!Running()) {
        return false;
    }
    const QString done = QStringLiteral("users re-read");
    const QString refused = QStringLiteral("users not re-read");
    // Counting occurrences before the signal means markers from earlier reloads are not taken for
    // this one. With two "users re-read" lines already there, only a third one returns true.
    const qsizetype doneBefore = Log().count(done);
    const qsizetype refusedBefore = Log().count(refused);
    ::kill(pid_t(process_->processId()), SIGHUP);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends as soon as a new "users not re-read" line appears, so a refusal returns false
    // without waiting out the ten seconds.
    while (std::chrono::steady_clock::now() < end && Log().count(refused) == refusedBefore) {
        if (Log().count(done) > doneBefore) {
            return true;
        }
        QThread::msleep(10);
    }
    return false;
}

int ServerProcess::Stop() {
    if (!Running()) {
        // An exited server gives its last exit code. A server that was never started gives -1.
        return process_ ? process_->exitCode() : -1;
    }
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        Kill();
        return -1;
    }
    // A crash ends the process without a NormalExit status and so also gives -1.
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

bool ServerProcess::Running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

// The file is reopened on every call and read from logRead_, so only new bytes are decoded. The
// stateful decoder holds back a UTF-8 character cut in two by a read until its remaining bytes
// arrive. Without a process, or when the file cannot be opened, the accumulated text is returned
// unchanged.
QString ServerProcess::Log() {
    QFile file(dir_ + QStringLiteral("/server.log"));
    if (process_ && file.open(QIODevice::ReadOnly) && file.seek(logRead_)) {
        const QByteArray added = file.readAll();
        logRead_ += added.size();
        log_ += logText_(added);
    }
    return log_;
}

bool ServerProcess::WaitForLog(const QString& part, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Stops early once the server has exited, because its log can no longer grow.
    while (!Log().contains(part) && std::chrono::steady_clock::now() < end && Running()) {
        QThread::msleep(10);
    }
    return Log().contains(part);
}

int64_t ServerProcess::ResidentBytes() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(Running() ? process_->processId() : 0));
    if (!Running() || !status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // For a line such as "VmRSS:   12345 kB", the code drops the six-character label,
            // trims it, takes the first word (12345 kibibytes) and returns 12641280.
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

CliProcess::CliProcess(const QString& dir, uint16_t port) : dir_(dir), port_(port) {
    QDir().mkpath(dir_);
}

CliProcess::~CliProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

QStringList CliProcess::FullArgs(const QStringList& commandArgs, double cliTimeoutSeconds) const {
    QStringList args = {"--host",     "127.0.0.1",
                        "--port",     QString::number(port_),
                        "--user",     user_,
                        "--password", password_,
                        "--timeout",  QString::number(cliTimeoutSeconds)};
    // The command's own arguments come after the fixed options.
    return args + commandArgs;
}

CliResult CliProcess::Run(const QStringList& commandArgs, int timeoutMs, double cliTimeoutSeconds) {
    if (!Start(commandArgs, cliTimeoutSeconds)) {
        // A failed start gives a default CliResult, whose exit code is -1.
        return {};
    }
    return Wait(timeoutMs);
}

bool CliProcess::Start(const QStringList& commandArgs, double cliTimeoutSeconds) {
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_);
    // LC_ALL overrides every locale category. The rest of the environment is inherited.
    if (!locale_.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), locale_);
        process_->setProcessEnvironment(environment);
    }
    // Clearing the buffers keeps a previous run's output out of this run's lines.
    pending_.clear();
    lines_.clear();
    process_->start(BinaryPath("mobcfg-cli"), FullArgs(commandArgs, cliTimeoutSeconds));
    return process_->waitForStarted(5000);
}

// Only complete lines are moved to lines_. From "a\nb", the code adds "a" and keeps "b" in
// pending_ until its newline arrives.
void CliProcess::ReadLines() {
    pending_ += process_->readAllStandardOutput();
    qsizetype newline;
    while ((newline = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(pending_.left(newline));
        pending_.remove(0, newline + 1);
    }
}

QString CliProcess::WaitForLine(const std::function<bool(const QString&)>& match, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The scan starts at the first line on every call, so a line returned by an earlier call can
    // match again.
    qsizetype checked = 0;
    for (;;) {
        ReadLines();
        for (; checked < lines_.size(); ++checked) {
            if (match(lines_[checked])) {
                return lines_[checked];
            }
        }
        if (std::chrono::steady_clock::now() >= end || process_->state() == QProcess::NotRunning) {
            return {};
        }
        // The 10 ms cap keeps each pause short so the deadline and the process state are checked
        // often.
        process_->waitForReadyRead(10);
    }
}

CliResult CliProcess::Wait(int timeoutMs) {
    // The state check covers a process that had already ended, for which waitForFinished returns
    // false.
    if (process_->waitForFinished(timeoutMs) || process_->state() == QProcess::NotRunning) {
        return Collect(true);
    }
    process_->kill();
    process_->waitForFinished(5000);
    // Passing false makes Collect report -1 for a run that had to be killed.
    return Collect(false);
}

CliResult CliProcess::Stop(int timeoutMs) {
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
    }
    return Wait(timeoutMs);
}

// Needs a started process, because process_ is used without a check.
void CliProcess::Kill() {
    process_->kill();
    process_->waitForFinished(10000);
}

CliResult CliProcess::Collect(bool finished) {
    ReadLines();
    CliResult result;
    // The exit code counts only for a run that finished on its own without crashing. Anything else
    // gives -1.
    result.exitCode = finished && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    result.lines = lines_;
    // Standard error is never read during the run, so it is all taken here at once.
    result.errors = QString::fromUtf8(process_->readAllStandardError());
    return result;
}

QJsonObject ParseLine(const QString& line) {
    // Text that is not valid JSON, or JSON that is not an object, yields an empty object.
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

QStringList TableLoadLines(const QStringList& lines) {
    QStringList tables;
    for (const QString& line : lines) {
        const QJsonObject object = ParseLine(line);
        // Only lines that carry all three keys count.
        if (object.contains("table") && object.contains("size") && object.contains("count")) {
            tables << object.value("table").toString();
        }
    }
    return tables;
}

void E2eTest::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    port_ = FreeUdpPort();
    // A port of 0 means no free port was found.
    ASSERT_NE(port_, 0);
}

std::unique_ptr<ServerProcess> E2eTest::StartServer(const QStringList& extraArgs) {
    // port_ was free when the test began, but another process may have bound it since (tests run
    // side by side, and every client binds a port of its own). A test's first server then moves to
    // another free port; a restart keeps its port, which clients and relays already use.
    constexpr int kAttempts = 5;
    // The loop retries only for a test's first server when the log says "cannot bind" and another
    // port is free. Each retry builds a new ServerProcess on the new port_, up to five tries in
    // all.
    for (int attempt = 1;; ++attempt) {
        auto server = std::make_unique<ServerProcess>(Path("server"), port_, extraArgs);
        if (server->Start()) {
            serverStarted_ = true;
            return server;
        }
        const uint16_t other = FreeUdpPort();
        if (serverStarted_ || attempt == kAttempts || other == 0 ||
            !server->Log().contains(QStringLiteral("cannot bind"))) {
            ADD_FAILURE() << server->Log().toStdString();
            return nullptr;
        }
        port_ = other;
    }
}
