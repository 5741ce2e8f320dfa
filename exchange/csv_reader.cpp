#include "csv_reader.h"

#include <QStringDecoder>
#include <optional>
#include <utility>

#include "infra/codepage.h"

namespace {

// The text is decoded and parsed this many bytes at a time, so that the whole of it is never held
// beside the file's bytes.
constexpr qsizetype kPieceBytes = 1024 * 1024;
// How many characters the parser goes through between two reports of its progress.
constexpr qsizetype kProgressChars = 64 * 1024;

// How the bytes are text: the name of the encoding and, for UTF-16, the whole text (checked as a
// whole); otherwise the text is decoded piece by piece from `start` on, as UTF-8 (checked before) or
// as Windows-1251. Or an error.
struct Encoding {
    QString name;
    qsizetype start = 0;
    bool utf8 = false;
    std::optional<QString> whole;
    QString error;
};

// Length of the UTF-8 sequence at `at` (overlong forms, surrogates and code points beyond U+10FFFF
// are none), 0 when there is none.
qsizetype Utf8Sequence(QByteArrayView bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? uint8_t(bytes[i]) : 0; };
    const uint8_t lead = byte(at);
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    qsizetype length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        const uint8_t next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// Whether text without a byte-order mark is UTF-8: when all of it is. When it starts as UTF-8 (two
// sequences before the first byte that is none) or most of what is beyond ASCII is UTF-8, but some
// is not (a stray byte in a UTF-8 file, two files pasted together), the file is neither, and
// reading it as Windows-1251 would garble every letter: an error names the first bad byte.
// Otherwise it is no UTF-8: Windows-1251 text hardly ever forms a UTF-8 sequence, and then alone.
struct Utf8Check {
    bool utf8 = false;
    QString error;
};

Utf8Check CheckUtf8(QByteArrayView bytes) {
    qint64 sequences = 0;
    qint64 bad = 0;
    qsizetype first = -1;
    qint64 before = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        if (uint8_t(bytes[i]) < 0x80) {
            ++i;
        } else if (const qsizetype length = Utf8Sequence(bytes, i); length > 0) {
            ++sequences;
            before += first < 0 ? 1 : 0;
            i += length;
        } else {
            first = first < 0 ? i : first;
            ++bad;
            ++i;
        }
    }
    if (bad == 0) {
        return {true, {}};
    }
    if (before < 2 && sequences <= bad) {
        return {false, {}};
    }
    int line = 1;
    for (qsizetype i = 0; i < first; ++i) {
        const bool pair = bytes[i] == '\r' && i + 1 < first && bytes[i + 1] == '\n';
        line += (bytes[i] == '\n' || bytes[i] == '\r') && !pair ? 1 : 0;
    }
    return {false, QStringLiteral("Строка %1: байт %2 файла (0x%3) — не UTF-8, хотя остальной текст в UTF-8; "
                                  "файл повреждён или склеен из файлов в разных кодировках")
                       .arg(line)
                       .arg(first + 1)
                       .arg(uint8_t(bytes[first]), 2, 16, QLatin1Char('0'))};
}

QString MarkMismatch(const QString& encoding) {
    return QStringLiteral("Файл начинается с метки %1, но его байты не в этой кодировке").arg(encoding);
}

Encoding Detect(QByteArrayView bytes) {
    const QString utf16 = QStringLiteral("UTF-16");
    for (const auto& [mark, order] : {std::pair{QByteArrayView("\xFF\xFE"), QStringDecoder::Utf16LE},
                                      std::pair{QByteArrayView("\xFE\xFF"), QStringDecoder::Utf16BE}}) {
        if (bytes.startsWith(mark)) {
            QStringDecoder decoder(order, QStringDecoder::Flag::Stateless);
            Encoding e{utf16, 0, false, decoder.decode(bytes.sliced(mark.size())), {}};
            if (decoder.hasError()) {
                e.error = MarkMismatch(utf16);
            }
            return e;
        }
    }
    const QString utf8 = QStringLiteral("UTF-8");
    if (const QByteArrayView mark = "\xEF\xBB\xBF"; bytes.startsWith(mark)) {
        const Utf8Check check = CheckUtf8(bytes.sliced(mark.size()));
        return {utf8, mark.size(), true, std::nullopt, check.utf8 ? QString() : MarkMismatch(utf8)};
    }
    if (bytes.contains('\0')) {
        return {{},
                0,
                false,
                std::nullopt,
                QStringLiteral("Файл не является текстом CSV (в нём есть нулевые байты)")};
    }
    const Utf8Check check = CheckUtf8(bytes);
    if (!check.error.isEmpty()) {
        return {utf8, 0, true, std::nullopt, check.error};
    }
    return {check.utf8 ? utf8 : QStringLiteral("Windows-1251"), 0, check.utf8, std::nullopt, {}};
}

bool Control(QChar c) {
    return c.unicode() < 0x20 && c != u'\t' && c != u'\r' && c != u'\n';
}

// The separator the header line uses most: ";" unless "," or tab stands there more often.
QChar Separator(const QString& text) {
    int semicolons = 0;
    int commas = 0;
    int tabs = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u'\r' || c == u'\n')) {
            break;
        } else if (!quoted) {
            semicolons += c == u';';
            commas += c == u',';
            tabs += c == u'\t';
        }
    }
    if (tabs > semicolons && tabs >= commas) {
        return u'\t';
    }
    return commas > semicolons ? QChar(u',') : QChar(u';');
}

class Parser {
  public:
    // `header` is text from the start of the file: the separator is the one its first line uses most.
    Parser(const QString& header, qint64 memoryBudget)
        : separator_(Separator(header)), memory_(memoryBudget) {}

    // Takes the next piece of the text; stops at the first error, which Error() then gives.
    void Feed(QStringView piece) {
        for (const QChar c : piece) {
            if (!error_.isEmpty()) {
                break;
            }
            Step(c);
        }
    }

    // The records of the whole text, or an error in Error().
    std::vector<SheetLine> Finish() {
        if (quoteInQuotes_) {
            quoted_ = false;
        }
        if (error_.isEmpty() && quoted_) {
            Fail(QStringLiteral("Кавычка, открытая в строке %1, не закрыта до конца файла").arg(openedAt_));
        }
        if (error_.isEmpty()) {
            EndRecord();
        }
        return error_.isEmpty() ? std::move(records_) : std::vector<SheetLine>();
    }

    const QString& Error() const { return error_; }

  private:
    void Step(QChar c) {
        // A CR LF pair is one line break, counted at its CR.
        if (std::exchange(afterCr_, false) && c == u'\n') {
            return;
        }
        // A quote inside quotes is a quote when doubled and the end of the quotes otherwise.
        if (std::exchange(quoteInQuotes_, false)) {
            if (c == u'"') {
                Add(c);
                return;
            }
            quoted_ = false;
        }
        if (Control(c)) {
            Fail(QStringLiteral("Строка %1: символ с кодом %2 — файл не похож на текст CSV")
                     .arg(line_)
                     .arg(c.unicode()));
        } else if (c == u'\r' || c == u'\n') {
            ++line_;
            afterCr_ = c == u'\r';
            if (quoted_) {
                Add(u'\n');
            } else {
                EndRecord();
            }
        } else if (quoted_) {
            if (c == u'"') {
                quoteInQuotes_ = true;
            } else {
                Add(c);
            }
        } else if (c == u'"' && field_.isEmpty() && !wasQuoted_) {
            quoted_ = true;
            wasQuoted_ = true;
            openedAt_ = line_;
        } else if (c == separator_) {
            EndField();
        } else {
            Add(c);
        }
    }

    void Add(QChar c) {
        if (field_.size() >= kMaxCellChars) {
            Fail(QStringLiteral("Строка %1: значение длиннее %2 символов")
                     .arg(recordLine_)
                     .arg(kMaxCellChars));
            return;
        }
        field_ += c;
    }

    void EndField() {
        if (cells_.size() >= kMaxSheetColumns) {
            Fail(QStringLiteral("Строка %1: больше %2 столбцов").arg(recordLine_).arg(kMaxSheetColumns));
            return;
        }
        if (++cellCount_ > kMaxSheetCells) {
            Fail(QStringLiteral("В файле больше %1 значений").arg(kMaxSheetCells));
            return;
        }
        if (!memory_.Places(1) || !memory_.Text(field_.size())) {
            Fail(memory_.Refusal(recordLine_));
            return;
        }
        cells_ << field_;
        field_.clear();
        wasQuoted_ = false;
    }

    void EndRecord() {
        const bool empty = cells_.isEmpty() && field_.isEmpty() && !wasQuoted_;
        if (!empty) {
            EndField();
            if (records_.size() >= size_t(kMaxSheetLines)) {
                Fail(QStringLiteral("В файле больше %1 строк").arg(kMaxSheetLines));
                return;
            }
            if (!memory_.Line()) {
                Fail(memory_.Refusal(recordLine_));
                return;
            }
            records_.push_back({recordLine_, std::move(cells_)});
        }
        cells_.clear();
        field_.clear();
        wasQuoted_ = false;
        recordLine_ = line_;
    }

    void Fail(const QString& error) {
        if (error_.isEmpty()) {
            error_ = error;
        }
    }

    const QChar separator_;
    std::vector<SheetLine> records_;
    QStringList cells_;
    QString field_;
    bool quoted_ = false;
    bool wasQuoted_ = false;
    bool afterCr_ = false;
    bool quoteInQuotes_ = false;
    int line_ = 1;
    int recordLine_ = 1;
    int openedAt_ = 1;
    qint64 cellCount_ = 0;
    SheetMemory memory_;
    QString error_;
};

}  // namespace

SheetRead ReadCsv(QByteArrayView bytes, const SheetLimits& limits, const SheetProgress& progress) {
    SheetRead read;
    if (bytes.isEmpty()) {
        read.error = QStringLiteral("Файл пуст");
        return read;
    }
    const Encoding encoding = Detect(bytes);
    if (!encoding.error.isEmpty()) {
        read.error = encoding.error;
        return read;
    }
    const QByteArrayView text = bytes.sliced(encoding.start);
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The piece of the text from `at` on, at most kPieceBytes of it.
    const auto piece = [&](qsizetype at) {
        const QByteArrayView part = text.sliced(at, qMin(kPieceBytes, text.size() - at));
        return encoding.utf8 ? utf8.decode(part) : fromAnsi(part);
    };
    QString current = encoding.whole.value_or(piece(0));
    Parser parser(current, limits.memoryBytes);
    // Progress is counted in characters of a whole text, in bytes of one decoded piece by piece.
    const qsizetype total = encoding.whole ? current.size() : text.size();
    for (qsizetype done = 0;;) {
        for (qsizetype at = 0; at < current.size() && parser.Error().isEmpty(); at += kProgressChars) {
            if (progress && !progress(qMin(done + at, total), total)) {
                read.error = SheetReadStopped();
                return read;
            }
            parser.Feed(QStringView(current).sliced(at, qMin(kProgressChars, current.size() - at)));
        }
        done += encoding.whole ? current.size() : qMin(kPieceBytes, total - done);
        if (done >= total || !parser.Error().isEmpty()) {
            break;
        }
        current = piece(done);
    }
    std::vector<SheetLine> records = parser.Finish();
    if (!parser.Error().isEmpty()) {
        read.error = parser.Error();
        return read;
    }
    read = SheetFromLines(std::move(records));
    read.encoding = encoding.name;
    return read;
}
