// The pages' reads and writes of single table values. Each call holds the table's lock across the
// record look-up and the read, so the client thread cannot move the selection in between. Reads give
// an empty text or 0 for a missing table, column or record, and for a value that does not convert;
// record positions are 1-based positions in the table's filtered order.
//
// Writes go into the column's edit buffer of the record being added or edited, and only while the
// table is in add or edit mode (inEditMode); otherwise they change nothing.
//
// Thread-safety: any thread; the pages call them on the UI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

class ReplicaTable;

QString TextAt(ReplicaTable* table, int32_t column, int32_t position);
// The texts of one column at many positions, under one hold of the lock (empty ones for positions
// outside the view).
std::vector<QString> TextsAt(ReplicaTable* table, int32_t column, const std::vector<int32_t>& positions);
QString TextAt(ReplicaTable* table, const QString& column, int32_t position);
int32_t IntegerAt(ReplicaTable* table, int32_t column, int32_t position);
int32_t IntegerAt(ReplicaTable* table, const QString& column, int32_t position);

// Values of the table's current record.
QString CurrentText(ReplicaTable* table, int32_t column);
// Integers of the record being edited read what was typed so far.
int32_t CurrentInteger(ReplicaTable* table, int32_t column);
int32_t CurrentInteger(ReplicaTable* table, const QString& column);
uint32_t CurrentCardinal(ReplicaTable* table, int32_t column);

// The text of a column of the record with that identifier; the table's own text for a missing
// record ("Запись не найдена").
QString TextOfRecord(ReplicaTable* table, const QString& column, int32_t n_abs);

// Whether the table is in add or edit mode.
bool InAddOrEdit(ReplicaTable* table);

void WriteText(ReplicaTable* table, int32_t column, const QString& text);
void WriteText(ReplicaTable* table, const QString& column, const QString& text);
void WriteInteger(ReplicaTable* table, int32_t column, int32_t value);
void WriteInteger(ReplicaTable* table, const QString& column, int32_t value);
void WriteCardinal(ReplicaTable* table, int32_t column, uint32_t value);
// Writes the value only when it differs from the current record's.
void WriteInt64IfChanged(ReplicaTable* table, const QString& column, int64_t value);

// A flag bit (1 to 8) and whether it is set.
using FlagBit = std::pair<uint8_t, bool>;
// Writes the low 8 bits of a flags column with the listed bits as given. The other bits are those the
// replica holds for the record being edited at the moment of the call (not those it held when the
// edit began, nor those written into the edit buffer), and none for a record being added: a new
// record never takes over flags of the record that was selected before it.
void WriteFlagBits(ReplicaTable* table, const QString& column, const std::vector<FlagBit>& bits);
// The low 8 bits of a flags column as the replica holds them for the record being edited; 0 when no
// existing record is edited or it is gone.
uint8_t StoredFlags(ReplicaTable* table, const QString& column);

// The bits of one flags column the operator changed while adding or editing a record, written at
// "Сохранить" by WriteFlagBits: only these bits change, so a bit another operator changed meanwhile
// is kept. Nothing is written when no bit was changed.
class FlagChanges {
  public:
    explicit FlagChanges(QString column) : column_(std::move(column)) {}
    // The operator set the bit to `on`; ignored unless the table is in add or edit mode.
    void Change(ReplicaTable* table, uint8_t bit, bool on);
    void Clear() { bits_.clear(); }
    // Whether the operator changed the bit.
    bool Changed(uint8_t bit) const;
    // Writes the changed bits into the record's edit buffer, then forgets them.
    void Write(ReplicaTable* table);

  private:
    QString column_;
    std::vector<FlagBit> bits_;
};
