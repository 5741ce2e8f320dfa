// The change journal over a real vehicles table whose commands it is handed, kept in a real SQLite
// file in a temporary folder, and read again as the next run of the program would.
#include "journal/change_journal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <future>

#include "infra/session_texts.h"
#include "tests/tables/configured_tables.h"

namespace {

// Each test gets a fresh temporary folder, a gps table with two records and a journal opened on
// journal.db there. Every command the table hands on is marked, kept in order in kept, and
// reported to the journal.
class JournalTest : public testing::Test {
  protected:
    void SetUp() override {
        QDir::setCurrent(dir.path());
        gps.NameTableS = QStringLiteral("gps");
        configured_tables::Fill(&gps, {{{"n_abs", 5}, {"name", "Газель"}, {"imei", 860000000000001LL}},
                                       {{"n_abs", 6}, {"name", "УАЗ"}}});
        Open();
    }

    void Open() {
        journal = std::make_unique<ChangeJournal>(path());
        std::promise<std::vector<JournalEntry>> loaded;
        journal->StartLoad(
            [&loaded](std::vector<JournalEntry> entries) { loaded.set_value(std::move(entries)); });
        // StartLoad reports the stored entries through the callback; waiting on the future makes
        // Open block until loading is done, and Loaded then hands the entries back to the journal.
        journal->Loaded(loaded.get_future().get());
        // As the session does: the command gets its mark when it is kept.
        gps.OnNetDataSend9 = [this](ReplicaTable* table, const QString& command) {
            kept << WithMark(command);
            // kept.last() is the marked text, so the journal and Event see the same mark; a false
            // queued yields an entry in the NotQueued state.
            journal->CommandQueued(*table, kept.last(), queued);
        };
    }

    QString path() const { return dir.filePath("journal.db"); }

    void EditName(int position, const QString& name) {
        const auto guard = gps.Guard();
        // Positions start at 1: position 1 is the record with n_abs 5, and 2 the one with n_abs 6.
        gps.SetRecordIndex(position);
        gps.Edit();
        gps.GetFieldCurrent("name")->SetAsString(name);
        gps.Post();
    }

    // The server's answers and the session's report for the i-th command handed over.
    SessionEvent Event(SessionEvent::Kind kind, int i, int32_t record = 0, const QString& reason = {}) const {
        // The mark comes from the i-th kept command, so an answer built here settles exactly that
        // command's entry.
        return {kind, QStringLiteral("gps"), record, MarkOf(kept[i]), reason, {}, {}};
    }

    QTemporaryDir dir;
    ReplicaTable gps;
    std::unique_ptr<ChangeJournal> journal;
    QStringList kept;
    bool queued = true;
};

TEST_F(JournalTest, KeepsWhatTheOperatorChangedFromWhatToWhatAndFollowsItToTheServersAnswer) {
    EditName(1, "Газель 2");
    {
        const auto guard = gps.Guard();
        gps.Add();
        gps.GetFieldCurrent("name")->SetAsString("Новая");
        gps.Post();
        gps.SetRecordIndex(2);
        gps.DeleteRecordCurrent();
    }
    // Commands from here on are reported as not queued, so the last edit's entry stays NotQueued.
    queued = false;
    EditName(2, "Потерянная");

    const auto& e = journal->Entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].action, JournalAction::Edit);
    EXPECT_EQ(e[0].n_abs, 5);
    EXPECT_EQ(e[0].fields, (std::vector<JournalField>{{"name", "Газель", "Газель 2"}}));
    EXPECT_EQ(e[1].action, JournalAction::Add);
    EXPECT_EQ(e[1].fields, (std::vector<JournalField>{{"name", "", "Новая"}}));
    EXPECT_EQ(e[2].action, JournalAction::Delete);
    EXPECT_EQ(e[2].n_abs, 6);
    // A deletion records old values with empty new ones; only name is checked because the entry
    // may list other columns as well.
    EXPECT_TRUE(std::find(e[2].fields.begin(), e[2].fields.end(), JournalField{"name", "УАЗ", ""}) !=
                e[2].fields.end());
    EXPECT_EQ(e[3].state, JournalState::NotQueued);
    EXPECT_LT(e[0].key, e[1].key);

    using Kind = SessionEvent::Kind;
    // CommandSent moves only the entry whose mark it carries from Waiting to Sent.
    journal->Take(Event(Kind::CommandSent, 0));
    EXPECT_EQ(e[0].state, JournalState::Sent);
    EXPECT_EQ(e[1].state, JournalState::Waiting);
    // Only the answer that names an entry's command settles it, in whatever order the answers come.
    journal->Take({Kind::Confirmed, "gps", 9, {}, {}, {}, {}});
    journal->Take({Kind::Refused, "gps", 0, "0f0e0d0c-0000-4000-8000-000000000000", "stray", {}, {}});
    EXPECT_EQ(e[0].state, JournalState::Sent);
    EXPECT_EQ(e[1].state, JournalState::Waiting);
    // The confirmation's record number replaces the entry's n_abs, giving the added record the
    // server's number 7.
    journal->Take(Event(Kind::Confirmed, 1, 7));
    EXPECT_EQ(e[1].state, JournalState::Confirmed);
    EXPECT_EQ(e[1].n_abs, 7);
    // A refusal keeps its reason in note and leaves n_abs alone.
    journal->Take(Event(Kind::Refused, 0, 0, "bad value"));
    EXPECT_EQ(e[0].state, JournalState::Refused);
    EXPECT_EQ(e[0].note, "bad value");
    EXPECT_EQ(e[0].n_abs, 5);
    journal->Take(Event(Kind::Confirmed, 2, 6));
    EXPECT_EQ(e[2].state, JournalState::Confirmed);
    journal->Take(Event(Kind::Confirmed, 0, 5));
    EXPECT_EQ(e[0].state, JournalState::Refused) << "settled once";
}

TEST_F(JournalTest, AtStartListsWhatTheSessionStillKeeps) {
    using Kind = SessionEvent::Kind;
    // Three edits give three entries; the first two are sent and the second is confirmed before
    // the journal is closed.
    EditName(1, "Газель 2");
    EditName(2, "УАЗ 2");
    EditName(1, "Газель 3");
    journal->Take(Event(Kind::CommandSent, 0));
    journal->Take(Event(Kind::CommandSent, 1));
    journal->Take(Event(Kind::Confirmed, 1, 6));
    // Copied, because the reference from Entries does not outlive the journal.
    const std::vector<JournalEntry> before = journal->Entries();
    // Closing and opening again reads the entries back from the file, as the next run would.
    journal.reset();

    Open();
    // The first and third are still kept by the session; so is one from another program in the folder.
    const QString other = WithMark(
        R"({"$c$":"database","command":"netadddatadatabase","nametable":"gps","fields":{"name":"Чужая"}})");
    // An entry whose command is still listed goes back to Waiting, and one not listed and never
    // answered becomes Unconfirmed. A confirmed one stays, and a listed command with no entry gets
    // a new entry built from its text.
    journal->Outbox({kept[0], other});
    const auto& after = journal->Entries();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].fields, before[0].fields);
    EXPECT_EQ(after[0].when, before[0].when);
    EXPECT_EQ(after[0].state, JournalState::Waiting) << "sent, unanswered and sent again";
    EXPECT_EQ(after[1].state, JournalState::Confirmed);
    EXPECT_EQ(after[2].state, JournalState::Unconfirmed) << "no longer kept: its answer is unknown";
    EXPECT_EQ(after[3].action, JournalAction::Add);
    EXPECT_EQ(after[3].fields, (std::vector<JournalField>{{"name", "", "Чужая"}}));
    EXPECT_EQ(after[3].state, JournalState::Waiting);
    journal->Take(Event(Kind::Confirmed, 0, 5));
    EXPECT_EQ(after[0].state, JournalState::Confirmed);
    // The entry made from the outbox is settled by the same mark matching as any other.
    journal->Take({Kind::Confirmed, "gps", 12, MarkOf(other), {}, {}, {}});
    EXPECT_EQ(after[3].state, JournalState::Confirmed);
    EXPECT_EQ(after[3].n_abs, 12);
}

TEST_F(JournalTest, AFileThatIsNoJournalIsSetAsideAndANewJournalBegins) {
    journal.reset();
    QFile::remove(path());
    QFile junk(path());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Bytes of 'x' in the journal's place cannot be read as a journal.
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    Open();
    // Opening such a file gives an empty journal, not a failure.
    EXPECT_TRUE(journal->Entries().empty());
    EditName(1, "Газель 2");
    journal.reset();
    // The new journal lives at the same path, so the next open finds its one entry, while the
    // unreadable file has been moved aside under the .damaged name.
    Open();
    EXPECT_EQ(journal->Entries().size(), 1u);
    EXPECT_TRUE(QFile::exists(path() + ".damaged"));
}

}  // namespace
