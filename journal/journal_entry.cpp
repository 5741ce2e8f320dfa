/*
 * Gives the Russian display text of each journal action and state for the journal's list; a value
 * that matches no enumerator falls through the switch and gets an empty string.
 */
#include "journal_entry.h"

QString JournalActionText(JournalAction action) {
    switch (action) {
        case JournalAction::Add:
            return QStringLiteral("Добавление");
        case JournalAction::Edit:
            return QStringLiteral("Изменение");
        case JournalAction::Delete:
            return QStringLiteral("Удаление");
    }
    // The switch names every enumerator, so only a value cast from outside them reaches this
    // return.
    return {};
}

QString JournalStateText(JournalState state) {
    switch (state) {
        case JournalState::Waiting:
            return QStringLiteral("ожидает отправки");
        case JournalState::Sent:
            return QStringLiteral("отправлено");
        case JournalState::Confirmed:
            return QStringLiteral("подтверждено сервером");
        case JournalState::Refused:
            return QStringLiteral("отклонено сервером");
        case JournalState::Unconfirmed:
            return QStringLiteral("нет подтверждения");
        case JournalState::NotQueued:
            return QStringLiteral("не отправлено: не сохранено на диске");
    }
    return {};
}
