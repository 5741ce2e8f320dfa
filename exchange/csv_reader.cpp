#include "csv_reader.h"

#include <QStringDecoder>
#include <array>

#include "infra/codepage.h"

namespace {

// The text of the bytes and the name of its encoding, or an error.
struct Decoded {
    QString text;
    QString encoding;
    QString error;
};

QString Strict(QStringDecoder::Encoding encoding, QByteArrayView bytes, bool& ok) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    ok = !decoder.hasError();
    return text;
}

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

Decoded Decode(QByteArrayView bytes) {
    struct Mark {
        QByteArrayView bytes;
        QStringDecoder::Encoding encoding;
        const char* name;
    };
    const std::array<Mark, 3> marks = {Mark{"\xEF\xBB\xBF", QStringDecoder::Utf8, "UTF-8"},
                                       Mark{"\xFF\xFE", QStringDecoder::Utf16LE, "UTF-16"},
                                       Mark{"\xFE\xFF", QStringDecoder::Utf16BE, "UTF-16"}};
    for (const Mark& mark : marks) {
        if (bytes.startsWith(mark.bytes)) {
            bool ok = false;
            Decoded d{Strict(mark.encoding, bytes.sliced(mark.bytes.size()), ok),
                      QString::fromLatin1(mark.name),
                      {}};
            if (!ok) {
                d.error = QStringLiteral("Файл начинается с метки %1, но его байты не в этой кодировке")
                              .arg(d.encoding);
            }
            return d;
        }
    }
    if (bytes.contains('\0')) {
        return {{}, {}, QStringLiteral("Файл не является текстом CSV (в нём есть нулевые байты)")};
    }
    const Utf8Check utf8 = CheckUtf8(bytes);
    if (!utf8.error.isEmpty()) {
        return {{}, QStringLiteral("UTF-8"), utf8.error};
    }
    if (utf8.utf8) {
        return {QString::fromUtf8(bytes), QStringLiteral("UTF-8"), {}};
    }
    return {fromAnsi(bytes), QStringLiteral("Windows-1251"), {}};
}

// How many characters the parser goes through between two reports of its progress.
constexpr qsizetype kProgressChars = 64 * 1024;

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
    Parser(const QString& text, qint64 memoryBudget, const SheetProgress& progress)
        : text_(text), separator_(Separator(text)), memory_(memoryBudget), progress_(progress) {}

    // The records of the text, or an error in error_.
    std::vector<SheetLine> Run() {
        const qsizetype n = text_.size();
        for (qsizetype i = 0; i < n && error_.isEmpty(); ++i) {
            const QChar c = text_[i];
            if (progress_ && i % kProgressChars == 0 && !progress_(i, n)) {
                Fail(SheetReadStopped());
            } else if (Control(c)) {
                Fail(QStringLiteral("Строка %1: символ с кодом %2 — файл не похож на текст CSV")
                         .arg(line_)
                         .arg(c.unicode()));
            } else if (quoted_) {
                InQuotes(c, i);
            } else if (c == u'"' && field_.isEmpty() && !wasQuoted_) {
                quoted_ = true;
                wasQuoted_ = true;
                openedAt_ = line_;
            } else if (c == separator_) {
                EndField();
            } else if (c == u'\r' || c == u'\n') {
                SkipLineBreak(i);
                EndRecord();
            } else {
                Add(c);
            }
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
    void InQuotes(QChar c, qsizetype& i) {
        if (c == u'"') {
            if (i + 1 < text_.size() && text_[i + 1] == u'"') {
                Add(c);
                ++i;
            } else {
                quoted_ = false;
            }
            return;
        }
        if (c == u'\r' || c == u'\n') {
            SkipLineBreak(i);
            Add(u'\n');
            return;
        }
        Add(c);
    }

    // A CR LF pair is one line break; i stays on its last character.
    void SkipLineBreak(qsizetype& i) {
        if (text_[i] == u'\r' && i + 1 < text_.size() && text_[i + 1] == u'\n') {
            ++i;
        }
        ++line_;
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

    const QString& text_;
    const QChar separator_;
    std::vector<SheetLine> records_;
    QStringList cells_;
    QString field_;
    bool quoted_ = false;
    bool wasQuoted_ = false;
    int line_ = 1;
    int recordLine_ = 1;
    int openedAt_ = 1;
    qint64 cellCount_ = 0;
    SheetMemory memory_;
    const SheetProgress& progress_;
    QString error_;
};

}  // namespace

SheetRead ReadCsv(QByteArrayView bytes, const SheetLimits& limits, const SheetProgress& progress) {
    SheetRead read;
    if (bytes.isEmpty()) {
        read.error = QStringLiteral("Файл пуст");
        return read;
    }
    Decoded decoded = Decode(bytes);
    if (!decoded.error.isEmpty()) {
        read.error = decoded.error;
        return read;
    }
    Parser parser(decoded.text, limits.memoryBytes, progress);
    std::vector<SheetLine> records = parser.Run();
    if (!parser.Error().isEmpty()) {
        read.error = parser.Error();
        return read;
    }
    read = SheetFromLines(std::move(records));
    read.encoding = decoded.encoding;
    return read;
}
