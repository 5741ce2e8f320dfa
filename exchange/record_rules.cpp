/*
 * Holds the per-table rules for records: which columns are required and unique, the form an IMEI
 * or a plate must have, and the wording of each breach. RulesOf supplies the rule lists;
 * FormBreach checks the form of one value; CheckRecord combines FormBreach, CheckColumnText, the
 * required list and FindKeyHolder into the breaches of a record; BreachText turns a breach into a
 * message, using UnfitText when a value does not fit its column.
 */
#include "record_rules.h"

#include "exchange/column_captions.h"
#include "tables/replica_table.h"

namespace {

const QString kImei = QStringLiteral("imei");
const QString kPlate = QStringLiteral("gosnum");

// Exactly 15 ASCII digits; the range test refuses digits of other scripts that QChar::isDigit
// would accept.
bool IsImei(const QString& text) {
    if (text.size() != 15) {
        return false;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// Letters, digits, spaces and hyphens are allowed and at least one digit is needed: "А 123 ВС"
// passes, "АВС" fails for want of a digit, "А123/ВС" fails on the slash.
bool IsPlate(const QString& text) {
    bool digit = false;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digit = true;
        } else if (!c.isLetter() && c != u' ' && c != u'-') {
            return false;
        }
    }
    return digit;
}

// None, and any value outside the listed cases, give an empty string.
QString UnfitText(const TextFit& fit) {
    switch (fit.problem) {
        case TextFit::Problem::None:
            break;
        case TextFit::Problem::NotWhole:
            return QStringLiteral("не целое число");
        case TextFit::Problem::OutOfRange:
            return QStringLiteral("вне пределов от %1 до %2").arg(fit.low).arg(fit.high);
        case TextFit::Problem::NotNumber:
            return QStringLiteral("не число");
        case TextFit::Problem::NotDateTime:
            return QStringLiteral("не дата");
        case TextFit::Problem::StampRange:
            return QStringLiteral("дата вне пределов с 2000 по 2135 год");
        case TextFit::Problem::NotFlag:
            return QStringLiteral("не T и не F");
        case TextFit::Problem::NotHex:
            return QStringLiteral("не шестнадцатеричное число");
        case TextFit::Problem::NotBytes:
            // For NotBytes, fit.high is the most numbers the value may hold.
            return QStringLiteral("не ряд из не более чем %1 чисел от 0 до 255").arg(fit.high);
        case TextFit::Problem::TooLong:
            return QStringLiteral("длиннее %1 символов").arg(fit.high);
        case TextFit::Problem::OutsideCodePage:
            return QStringLiteral("есть символы, которые нельзя сохранить");
        case TextFit::Problem::NotWritable:
            return QStringLiteral("столбец не записывается");
    }
    return {};
}

}  // namespace

RecordRules RulesOf(const QString& table) {
    if (table == QLatin1StringView("gps")) {
        // Vehicles require name and keep IMEI, SIM and plate unique; terminals require fio and
        // keep tel unique; any other table has no rules.
        return {{QStringLiteral("name")}, {kImei, QStringLiteral("sim"), kPlate}};
    }
    if (table == QLatin1StringView("gpeople")) {
        return {{QStringLiteral("fio")}, {QStringLiteral("tel")}};
    }
    return {};
}

RuleBreach::Kind FormBreach(const QString& table, const QString& column, const QString& text) {
    const QString t = text.trimmed();
    // An IMEI of 0 is no IMEI, as the vehicles page shows a record without one.
    if (t.isEmpty() || (column == kImei && t == QLatin1StringView("0"))) {
        return RuleBreach::Kind::None;
    }
    // The IMEI rule applies only to gps and gpeople and the plate rule only to gps; the text is
    // trimmed first, so an IMEI with surrounding spaces still passes.
    if (column == kImei && (table == QLatin1StringView("gps") || table == QLatin1StringView("gpeople")) &&
        !IsImei(t)) {
        return RuleBreach::Kind::NotImei;
    }
    if (column == kPlate && table == QLatin1StringView("gps") && !IsPlate(t)) {
        return RuleBreach::Kind::NotPlate;
    }
    return RuleBreach::Kind::None;
}

std::vector<RuleBreach> CheckRecord(ReplicaTable& table,
                                    const std::vector<std::pair<QString, QString>>& values, bool adding,
                                    bool unique, int32_t self) {
    // adding asks for required columns absent from values; unique turns on the duplicate lookup,
    // and self is the identifier of the record itself, which that lookup skips.
    const auto guard = table.Guard();
    const RecordRules rules = RulesOf(table.NameTableS);
    std::vector<RuleBreach> breaches;
    QStringList given;
    for (const auto& [column, text] : values) {
        given << column;
        RuleBreach breach;
        breach.column = column;
        breach.text = text;
        const TableColumn* field = table.FindColumn(column, true);
        if (field != nullptr) {
            breach.fit = CheckColumnText(*field, text);
        }
        // The form first: "not an IMEI" tells more than "not a whole number".
        breach.kind = FormBreach(table.NameTableS, column, text);
        // Precedence is a form breach, then unfit text, then a missing required value; each is
        // tried only while the breach is still clear.
        if (breach.ok() && !breach.fit.ok()) {
            breach.kind = RuleBreach::Kind::Unfit;
        } else if (breach.ok() && rules.required.contains(column) && text.trimmed().isEmpty()) {
            breach.kind = RuleBreach::Kind::Missing;
        }
        // The duplicate lookup runs only on values that passed every other check; an empty value
        // keys to empty, FindKeyHolder then returns n_abs 0, so it is never Taken.
        if (breach.ok() && unique && rules.unique.contains(column)) {
            breach.holder = FindKeyHolder(table, column, DuplicateKey(column, text), self);
            breach.kind = breach.holder.n_abs != 0 ? RuleBreach::Kind::Taken : RuleBreach::Kind::None;
        }
        if (!breach.ok()) {
            breaches.push_back(std::move(breach));
        }
    }
    for (const QString& column : rules.required) {
        // Only when adding does a required column absent from values add a Missing breach, with
        // empty text and holder; an edit need not name every required column.
        if (adding && !given.contains(column)) {
            breaches.push_back({RuleBreach::Kind::Missing, column, {}, {}, {}});
        }
    }
    return breaches;
}

QString BreachText(const QString& table, const RuleBreach& breach) {
    const QString caption = ColumnCaption(table, breach.column);
    // Messages show at most 40 characters of the trimmed value, while Unfit shows the untrimmed
    // value cut to 40.
    const QString text = breach.text.trimmed().left(40);
    switch (breach.kind) {
        case RuleBreach::Kind::None:
            break;
        case RuleBreach::Kind::Unfit:
            return QStringLiteral("%1: «%2» — %3").arg(caption, breach.text.left(40), UnfitText(breach.fit));
        case RuleBreach::Kind::Missing:
            return QStringLiteral("Не заполнено: %1").arg(caption);
        case RuleBreach::Kind::NotImei:
            return QStringLiteral("%1: «%2» — нужно 15 цифр").arg(caption, text);
        case RuleBreach::Kind::NotPlate:
            return QStringLiteral("%1: «%2» — допустимы только буквы, цифры, пробелы и дефисы")
                .arg(caption, text);
        case RuleBreach::Kind::Taken:
            return QStringLiteral("%1 %2 уже есть у %3 «%4» (запись %5)")
                .arg(caption, text, RecordNoun(table), breach.holder.title)
                .arg(breach.holder.n_abs);
    }
    return {};
}
