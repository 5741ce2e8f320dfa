/*
 * Wraps the system's session client for end-to-end tests. The constructor creates the working
 * folder, makes it the current folder, registers each table named in kSixTables in base_, then
 * creates the client and hands it base_ and the credentials before asking it to connect. Every
 * reading or editing helper takes the table's Guard and walks records by filter position, matching
 * field 1 against the wanted identifier. Notice drains the client's notice queue into notices_,
 * which Confirmed scans later, so Confirmed sees only notices that an earlier Notice call has
 * pulled in.
 */
#include "server_test_client.h"

#include <QDir>
#include <QUuid>

#include "infra/json_text.h"
#include "tables/column.h"
#include "tables/replica_table.h"

ServerTestClient::ServerTestClient(const QString& dir, const QString& hosts, uint16_t port,
                                   const QString& user, const QString& password) {
    // mkpath also creates missing parent folders; the folder becomes current only afterwards, so
    // relative paths used from here on resolve inside it.
    QDir().mkpath(dir);
    QDir::setCurrent(dir);
    for (const QString& name : kSixTables) {
        AddTable(base_, name, QString(), QString(), true, false);
    }
    // A fresh UUID without braces gives each client made in one process an identifier of its own.
    c = SessionClient::Create(QUuid::createUuid().toString(QUuid::WithoutBraces), hosts, port);
    c->SetBases(&base_);
    c->username.Set(user);
    c->password.Set(password);
    // Connecting is switched on last, once the tables and credentials are already set on the
    // client.
    c->ConnectTime = 0;
    c->Connect = true;
}

bool ServerTestClient::Loaded(int seconds) {
    // The check is re-evaluated by WaitFor on each poll, reading both flags live through the
    // captured reference.
    return WaitFor([&] { return c->Connected && c->DatabaseLoad; }, seconds);
}

ReplicaTable* ServerTestClient::Table(const char* name) {
    return base_.Find(QString::fromLatin1(name));
}

int32_t ServerTestClient::Count(const char* table) {
    // The guard is held while the count is read, so the filtered count cannot change under the
    // read.
    auto guard = Table(table)->Guard();
    return Table(table)->CountRecordFilter;
}

QString ServerTestClient::Text(const char* table, const char* column, int32_t nAbs) {
    ReplicaTable* t = Table(table);
    auto guard = t->Guard();
    // Positions run from 1 to CountRecordFilter; for nAbs 7 found at position 3, the column of
    // position 3 is returned.
    for (int32_t pos = 1; pos <= t->CountRecordFilter; ++pos) {
        if (t->GetFieldNumber(1, pos)->AsInteger() == nAbs) {
            return t->GetField(QString::fromLatin1(column), pos)->AsString();
        }
    }
    return QStringLiteral("<missing>");
}

void ServerTestClient::Edit(const char* table, int32_t nAbs, const char* column, const QString& value) {
    ReplicaTable* t = Table(table);
    auto guard = t->Guard();
    for (int32_t pos = 1; pos <= t->CountRecordFilter; ++pos) {
        if (t->GetFieldNumber(1, pos)->AsInteger() == nAbs) {
            // The record is made current before Edit, and position 0 is then used, here and in
            // Add, for the record under edit.
            t->SetRecordIndex(pos);
            t->Edit();
            t->GetField(QString::fromLatin1(column), 0)->SetAsString(value);
            t->Post();
            return;
        }
    }
    // A missing record is a non-fatal test failure: the test goes on after it.
    ADD_FAILURE() << "no record " << nAbs << " in " << table;
}

void ServerTestClient::Add(const char* table, const char* column, const QString& value) {
    ReplicaTable* t = Table(table);
    auto guard = t->Guard();
    // Adding, setting the column and posting all happen under one guard.
    t->Add();
    t->GetField(QString::fromLatin1(column), 0)->SetAsString(value);
    t->Post();
}

bool ServerTestClient::Notice(const QString& part, int seconds) {
    return WaitFor(
        [&] {
            QString m;
            // Every queued notice is moved into notices_ before the search, so a notice read by an
            // earlier call still matches.
            while (c->noticeQueue.GetSoobD(m)) {
                notices_ << m;
            }
            return notices_.join(u'\n').contains(part);
        },
        seconds);
}

QStringList ServerTestClient::Confirmed(const char* table) const {
    QStringList ids;
    for (const QString& m : notices_) {
        // Only confirmations for this table count, and ids keep the order in which the notices
        // were read.
        if (m.contains(QStringLiteral("netyesadddatadatabase")) &&
            GetJSONValue(m, QStringLiteral("nametable")) == QLatin1String(table)) {
            ids << GetJSONValue(m, QStringLiteral("n_abs"));
        }
    }
    return ids;
}
