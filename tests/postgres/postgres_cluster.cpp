/*
 * Runs a throwaway PostgreSQL cluster for tests in a temporary folder: the constructor picks the
 * newest Debian-style installation and, under root, a user for the tools; Start runs initdb once
 * and then pg_ctl start on a loopback port chosen at that point; Stop stops it. Every tool goes
 * through Run, which drops to that user, bounds the wait and keeps the tool's output in error_ on
 * failure. CreateDatabase and Uri need a successful Start.
 */
#include "postgres_cluster.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "test_ports.h"

namespace {

// Waits in milliseconds for one tool run: initdb and pg_ctl start get the longer one, pg_ctl stop
// and createdb the shorter.
constexpr int kStartMs = 60000;
constexpr int kToolMs = 30000;

// The programs folder of the newest PostgreSQL installed the Debian way, empty when there is none.
QString FindBinDir() {
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Numeric collation sorts "9" before "10", so walking from the end tries 10 first; plain
    // string order would pick 9.
    std::sort(versions.begin(), versions.end(), numeric);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        // A version folder that lacks either tool is passed over for the next older one.
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/pg_ctl"))) {
            return bin;
        }
    }
    return {};
}

}  // namespace

PostgresCluster::PostgresCluster() : binDir_(FindBinDir()) {
    // The PostgreSQL tools refuse to run as root, so a root run hands them to postgres, or to
    // nobody when that user is missing; otherwise owner_ stays empty and they run as the caller.
    if (::getuid() == 0) {
        owner_ = ::getpwnam("postgres") ? QStringLiteral("postgres") : QStringLiteral("nobody");
    }
}

PostgresCluster::~PostgresCluster() {
    if (running_) {
        Run(QStringLiteral("pg_ctl"),
            {QStringLiteral("stop"), QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")),
             QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w")},
            kToolMs);
    }
}

bool PostgresCluster::Run(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir_.path());
    if (!owner_.isEmpty()) {
        const passwd* pw = ::getpwnam(owner_.toUtf8().constData());
        if (!pw) {
            error_ = QStringLiteral("no system user ") + owner_;
            return false;
        }
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        // This runs in the child before exec: the groups are set before the user, because after
        // setuid the child could no longer change them, and a failed drop exits with 127 so Run
        // reports failure instead of running the tool as root.
        p.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(127);
            }
        });
    }
    p.start(binDir_ + u'/' + program, args);
    if (!p.waitForFinished(timeoutMs)) {
        // The tool is killed once the bound has passed; the short second wait lets its output so
        // far be read into error_.
        p.kill();
        p.waitForFinished(5000);
        error_ = QStringLiteral("%1 did not finish in time: %2").arg(program, QString::fromUtf8(p.readAll()));
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = QStringLiteral("%1 failed (%2): %3")
                     .arg(program)
                     .arg(p.exitCode())
                     .arg(QString::fromUtf8(p.readAll()));
        return false;
    }
    return true;
}

bool PostgresCluster::Start() {
    if (binDir_.isEmpty()) {
        error_ = QStringLiteral(
            "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): run scripts/setup");
        return false;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    // The tools run as owner_ and must be able to write the data folder inside this one.
    if (!owner_.isEmpty()) {
        const passwd* pw = ::getpwnam(owner_.toUtf8().constData());
        if (!pw || ::chown(dir_.path().toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = QStringLiteral("cannot give the temporary folder to ") + owner_;
            return false;
        }
    }
    const QString data = dir_.filePath(QStringLiteral("data"));
    // initdb runs only once; a Start after Stop reuses the data and the port, so URIs already
    // handed out stay valid.
    if (!made_) {
        if (!Run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("mobcfg"),
                  QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                 kStartMs)) {
            return false;
        }
        made_ = true;
        port_ = FreePortOutsideEphemeralRange(SOCK_STREAM);
    }
    // -k puts the Unix socket in the temporary folder and listen_addresses keeps TCP on loopback;
    // fsync off speeds up writes that the test does not need to survive a crash.
    const QString options =
        QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off").arg(port_).arg(dir_.path());
    if (!Run(QStringLiteral("pg_ctl"),
             {QStringLiteral("start"), QStringLiteral("-D"), data, QStringLiteral("-l"),
              dir_.filePath(QStringLiteral("postgres.log")), QStringLiteral("-o"), options,
              QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60")},
             kStartMs)) {
        // pg_ctl's own output is already in error_; the last 2000 bytes of the server log add the
        // server's side.
        QFile log(dir_.filePath(QStringLiteral("postgres.log")));
        if (log.open(QIODevice::ReadOnly)) {
            error_ += QString::fromUtf8(log.readAll().right(2000));
        }
        return false;
    }
    running_ = true;
    return true;
}

bool PostgresCluster::Stop() {
    if (!running_) {
        return true;
    }
    // running_ stays true when stopping failed, so the destructor tries again with immediate mode.
    running_ = !Run(QStringLiteral("pg_ctl"),
                    {QStringLiteral("stop"), QStringLiteral("-D"), dir_.filePath(QStringLiteral("data")),
                     QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w")},
                    kToolMs);
    return !running_;
}

QString PostgresCluster::CreateDatabase(const QString& name) {
    // createdb reaches the server over TCP as mobcfg, which initdb's trust setting admits without
    // a password.
    if (!Run(QStringLiteral("createdb"),
             {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_),
              QStringLiteral("-U"), QStringLiteral("mobcfg"), name},
             kToolMs)) {
        return {};
    }
    return Uri(name);
}

QString PostgresCluster::Uri(const QString& name) const {
    return QStringLiteral("postgresql://mobcfg@127.0.0.1:%1/%2").arg(port_).arg(name);
}
