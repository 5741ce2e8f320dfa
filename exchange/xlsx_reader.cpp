/*
 * Reads the first worksheet of an XLSX workbook held in memory into a Sheet. Archive opens the
 * bytes with libzip and streams each part in 64 KiB pieces, counting the inflated bytes of all
 * parts against one budget. ParsePart passes each piece through XmlGuard into an incremental
 * QXmlStreamReader and hands every token to a callback. ReadXlsx first collects the shared strings
 * and the date styles, then finds the first sheet's part through the workbook and its relations,
 * and only then parses that sheet with SheetParser, which refers to both lists by index. One
 * SheetMemory counts the strings, formats and cells of the whole read.
 */
#include "xlsx_reader.h"

#include <zip.h>

#include <QHash>
#include <QXmlStreamReader>
#include <functional>

#include "exchange/xlsx_dates.h"
#include "exchange/xml_guard.h"

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;
// Office programs nest a sheet's elements seven deep; the reader keeps every open element.
constexpr int kMaxDepth = 64;
const QString kDefaultSheet = QStringLiteral("xl/worksheets/sheet1.xml");
// Office programs allow some 64000 cell styles in a workbook.
constexpr size_t kMaxCellStyles = 65536;

class Archive {
  public:
    // `inflated` is what all parts together may inflate to; `progress` is told how much has.
    Archive(QByteArrayView bytes, qint64 inflated, const SheetProgress& progress)
        : inflated_(inflated), inflatedLeft_(inflated), progress_(progress) {
        zip_error_t error;
        zip_error_init(&error);
        // The source only points at `bytes` and has nothing to free, so the caller's buffer must
        // outlive the Archive. When opening fails, the source is still ours, hence the free below.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), zip_uint64_t(bytes.size()), 0, &error);
        if (source != nullptr) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
            if (zip_ == nullptr) {
                zip_source_free(source);
            }
        }
        zip_error_fini(&error);
        // What the archive says its parts inflate to, for the progress only.
        const zip_int64_t entries = zip_ != nullptr ? zip_get_num_entries(zip_, 0) : 0;
        // Each entry's size is capped at the budget before it is added, and the loop stops once
        // the sum reaches the budget. For example, with 256 MiB, entries declaring 200 and 100 MiB
        // sum to 300, which is cut to 256 below.
        for (zip_int64_t i = 0; i < entries && declared_ < inflated_; ++i) {
            zip_stat_t stat;
            if (zip_stat_index(zip_, zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
                declared_ += qint64(qMin<zip_uint64_t>(stat.size, zip_uint64_t(inflated_)));
            }
        }
        declared_ = qMin(declared_, inflated_);
    }
    ~Archive() {
        if (zip_ != nullptr) {
            // The archive is read-only, so zip_discard just closes it without writing anything.
            zip_discard(zip_);
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Opened() const { return zip_ != nullptr; }
    // Only meaningful on an opened archive, so ReadXlsx checks Opened before any part is looked
    // up.
    bool Has(const QString& name) const { return zip_name_locate(zip_, name.toUtf8().constData(), 0) >= 0; }

    // Hands the inflated part to `chunk` piece by piece; an error text when it cannot be read whole.
    QString Stream(const QString& name, const std::function<QString(QByteArrayView)>& chunk) {
        const zip_int64_t index = zip_name_locate(zip_, name.toUtf8().constData(), 0);
        zip_file_t* file = index >= 0 ? zip_fopen_index(zip_, zip_uint64_t(index), 0) : nullptr;
        if (file == nullptr) {
            return QStringLiteral("В книге нет части %1").arg(name);
        }
        // One buffer is reused for every piece, so the view handed to `chunk` is valid only during
        // that call.
        QByteArray buffer(kChunkBytes, Qt::Uninitialized);
        QString error;
        // The loop ends at the end of the part or at the first error from any step, and zip_fclose
        // runs in either case.
        while (error.isEmpty()) {
            const zip_int64_t got = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (got < 0) {
                error = QStringLiteral("Часть %1 книги повреждена").arg(name);
            } else if (got == 0) {
                break;
            } else if ((inflatedLeft_ -= got) < 0) {
                error = QStringLiteral("Части книги распаковываются больше чем в %1 МБ (на части %2)")
                            .arg(inflated_ >> 20)
                            .arg(name);
            } else if (progress_ && !progress_(inflated_ - inflatedLeft_, declared_)) {
                error = SheetReadStopped();
            } else {
                error = chunk(QByteArrayView(buffer.constData(), got));
            }
        }
        zip_fclose(file);
        return error;
    }

  private:
    zip_t* zip_ = nullptr;
    const qint64 inflated_;
    qint64 inflatedLeft_;
    qint64 declared_ = 0;
    const SheetProgress& progress_;
};

// What the XML reader itself must not take: a text in another encoding than UTF-8 (the guard
// follows bytes as UTF-8), elements nested deeper than office programs nest them.
QString Unwanted(const QXmlStreamReader& xml, int& depth) {
    // The encoding is checked only at the start-document token. A declaration without an encoding
    // passes.
    if (xml.isStartDocument() && !xml.documentEncoding().isEmpty() &&
        xml.documentEncoding().compare(QLatin1StringView("UTF-8"), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("она в кодировке %1, а не UTF-8").arg(xml.documentEncoding());
    }
    // depth counts the open elements, so with kMaxDepth 64 the 65th nested start element is
    // refused.
    if (xml.isStartElement() && ++depth > kMaxDepth) {
        return QStringLiteral("элементы вложены глубже %1 уровней").arg(kMaxDepth);
    }
    if (xml.isEndElement()) {
        --depth;
    }
    return {};
}

// Runs `token` on every token of an XML part as it inflates; an error text for a broken or
// unwanted text (xml_guard.h).
QString ParsePart(Archive& archive, const QString& name,
                  const std::function<QString(QXmlStreamReader&)>& token) {
    QXmlStreamReader xml;
    XmlGuard guard;
    int depth = 0;
    // Reads every token the data added so far allows. PrematureEndOfDocumentError here only means
    // the part needs more bytes, so drain returns without an error and waits for the next piece.
    auto drain = [&]() -> QString {
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                return {};
            }
            if (xml.hasError()) {
                return QStringLiteral("Часть %1 книги не читается: %2").arg(name, xml.errorString());
            }
            if (QString unwanted = Unwanted(xml, depth); !unwanted.isEmpty()) {
                return QStringLiteral("Часть %1 книги не принята: %2").arg(name, unwanted);
            }
            if (QString error = token(xml); !error.isEmpty()) {
                return error;
            }
        }
        return {};
    };
    QString error = archive.Stream(name, [&](QByteArrayView chunk) {
        // The guard sees the raw bytes before the XML reader does, so a refused piece never
        // reaches the parser.
        if (QString refused = guard.Check(chunk); !refused.isEmpty()) {
            return QStringLiteral("Часть %1 книги не принята: %2").arg(name, refused);
        }
        xml.addData(chunk.toByteArray());
        return drain();
    });
    // If the reader still wants more data after the last piece, the part ended in the middle of
    // the document.
    if (error.isEmpty() && xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        error = QStringLiteral("Часть %1 книги обрывается").arg(name);
    }
    return error;
}

// Only the local name is compared, so a prefixed attribute such as r:id matches "id". The first
// match wins, and a missing attribute gives an empty text.
QString Attribute(const QXmlStreamReader& xml, QLatin1StringView name) {
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        if (a.name() == name) {
            return a.value().toString();
        }
    }
    return {};
}

// Runs `token` over a part the workbook may leave out; an error only for a part it has.
QString ParseOptionalPart(Archive& archive, const QString& name,
                          const std::function<QString(QXmlStreamReader&)>& token) {
    return archive.Has(name) ? ParsePart(archive, name, token) : QString();
}

// The part of the workbook's first sheet, from the workbook and its relations; an error text when
// one of them is refused.
QString FirstSheetPart(Archive& archive, QString& part) {
    // The default part is set first, so any lookup that finds nothing leaves it in place. Only a
    // refused workbook or relations part is an error.
    part = kDefaultSheet;
    QString id;
    QString error = ParseOptionalPart(archive, QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader& xml) {
        // Only the first <sheet> element counts; its relation id is found by the local name "id".
        if (id.isEmpty() && xml.isStartElement() && xml.name() == QLatin1StringView("sheet")) {
            id = Attribute(xml, QLatin1StringView("id"));
        }
        return QString();
    });
    QString target;
    if (error.isEmpty() && !id.isEmpty()) {
        error = ParseOptionalPart(archive, QStringLiteral("xl/_rels/workbook.xml.rels"),
                                  [&](QXmlStreamReader& xml) {
                                      if (target.isEmpty() && xml.isStartElement() &&
                                          Attribute(xml, QLatin1StringView("Id")) == id) {
                                          target = Attribute(xml, QLatin1StringView("Target"));
                                      }
                                      return QString();
                                  });
    }
    // A target containing ".." is ignored, not refused, and the default part stays.
    if (!error.isEmpty() || target.isEmpty() || target.contains(QStringLiteral(".."))) {
        return error;
    }
    // For example, "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml", and
    // "/xl/worksheets/sheet2.xml" loses its leading slash. A target that names no part keeps the
    // default.
    const QString named = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
    if (archive.Has(named)) {
        part = named;
    }
    return {};
}

// Collects the text of <t> elements inside `outer`, leaving out phonetic runs.
class TextCollector {
  public:
    // Returns an error text when the text grows beyond a cell's limit.
    QString Token(const QXmlStreamReader& xml) {
        // phonetic_ counts the open <rPh> elements, so <t> text inside any of them, however
        // nested, is left out.
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1StringView("rPh")) {
                ++phonetic_;
            } else if (xml.name() == QLatin1StringView("t") && phonetic_ == 0) {
                inText_ = true;
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1StringView("rPh")) {
                --phonetic_;
            } else if (xml.name() == QLatin1StringView("t")) {
                inText_ = false;
            }
        } else if (xml.isCharacters() && inText_) {
            text_ += xml.text();
            // The limit is checked as the text grows, so a long text is refused as soon as it
            // passes kMaxCellChars.
            if (text_.size() > kMaxCellChars) {
                return QStringLiteral("Значение длиннее %1 символов").arg(kMaxCellChars);
            }
        }
        return {};
    }
    QString Take() {
        // Clearing the flags as well means a string or cell broken off in the middle of a <t>
        // cannot pass its state on to the next one.
        inText_ = false;
        phonetic_ = 0;
        return std::exchange(text_, QString());
    }

  private:
    QString text_;
    bool inText_ = false;
    int phonetic_ = 0;
};

QString ReadSharedStrings(Archive& archive, SheetMemory& memory, QStringList& strings) {
    TextCollector text;
    return ParseOptionalPart(
        archive, QStringLiteral("xl/sharedStrings.xml"), [&](QXmlStreamReader& xml) -> QString {
            if (QString error = text.Token(xml); !error.isEmpty()) {
                return error;
            }
            // One string is added per </si>, so a list index is exactly the index an "s" cell
            // gives. An <si> without <t> text still takes its place as an empty string.
            if (xml.isEndElement() && xml.name() == QLatin1StringView("si")) {
                if (strings.size() >= kMaxSheetCells) {
                    return QStringLiteral("В книге больше %1 строк текста").arg(kMaxSheetCells);
                }
                strings << text.Take();
                if (!memory.Places(1) || !memory.Text(strings.back().size())) {
                    return memory.Refusal(0);
                }
            }
            return {};
        });
}

// For each cell style of the workbook (by index), whether it shows a date.
QString ReadDateStyles(Archive& archive, SheetMemory& memory, std::vector<bool>& dateStyles) {
    QHash<int, QString> formats;
    bool inCellStyles = false;
    return ParseOptionalPart(archive, QStringLiteral("xl/styles.xml"), [&](QXmlStreamReader& xml) -> QString {
        if (xml.isStartElement() && xml.name() == QLatin1StringView("numFmt")) {
            // Caps the custom number formats the same way as the styles, so a styles part cannot
            // grow the map without bound.
            if (size_t(formats.size()) >= kMaxCellStyles) {
                return QStringLiteral("В книге слишком много форматов чисел");
            }
            const QString code = Attribute(xml, QLatin1StringView("formatCode")).left(kMaxCellChars);
            if (!memory.Places(1) || !memory.Text(code.size())) {
                return memory.Refusal(0);
            }
            // A repeated id replaces the earlier code, and an id that does not parse becomes 0.
            formats.insert(Attribute(xml, QLatin1StringView("numFmtId")).toInt(), code);
        } else if (xml.name() == QLatin1StringView("cellXfs")) {
            inCellStyles = xml.isStartElement();
        } else if (inCellStyles && xml.isStartElement() && xml.name() == QLatin1StringView("xf")) {
            if (dateStyles.size() >= kMaxCellStyles) {
                return QStringLiteral("В книге слишком много стилей");
            }
            const int id = Attribute(xml, QLatin1StringView("numFmtId")).toInt();
            // The n-th xf inside cellXfs is cell style n. An id above 163 whose numFmt was not
            // seen before it gets an empty code, so that style is not a date.
            dateStyles.push_back(IsDateFormat(id, formats.value(id)));
        }
        return {};
    });
}

// 0-based column of a cell reference such as "AB12"; -1 when it has no letters, or too many.
int ColumnOfReference(const QString& reference) {
    // Letters are read as a base-26 number with A as 1. "AB12" gives 1, then 1*26+2 = 28, stops at
    // '1', and returns 27. "XFD" gives 16383. A fourth letter, or a lowercase first character,
    // gives -1.
    int column = 0;
    int letters = 0;
    for (const QChar c : reference) {
        if (c < u'A' || c > u'Z') {
            break;
        }
        column = column * 26 + (c.unicode() - u'A' + 1);
        if (++letters > 3) {
            return -1;
        }
    }
    return letters == 0 ? -1 : column - 1;
}

class SheetParser {
  public:
    SheetParser(const QStringList& shared, const std::vector<bool>& dateStyles, SheetMemory& memory)
        : shared_(shared), dateStyles_(dateStyles), memory_(memory) {}

    QString Token(QXmlStreamReader& xml) {
        // While a cell is open, inline string text (<is><t>) goes to the collector before the
        // start and end handling below sees the token.
        if (inCell_) {
            if (QString error = text_.Token(xml); !error.isEmpty()) {
                return error;
            }
        }
        if (xml.isStartElement()) {
            return Start(xml);
        }
        if (xml.isEndElement()) {
            return End(xml);
        }
        if (xml.isCharacters() && inValue_) {
            value_ += xml.text();
            if (value_.size() > kMaxCellChars) {
                return QStringLiteral("Значение длиннее %1 символов").arg(kMaxCellChars);
            }
        }
        return {};
    }

    std::vector<SheetLine> Take() { return std::move(lines_); }

  private:
    QString Start(const QXmlStreamReader& xml) {
        const auto name = xml.name();
        if (name == QLatin1StringView("row")) {
            bool ok = false;
            const int r = Attribute(xml, QLatin1StringView("r")).toInt(&ok);
            // A row without a usable r follows the previous one; for example, after row 7 it
            // becomes row 8.
            rowNumber_ = ok && r > 0 ? r : rowNumber_ + 1;
            row_.clear();
            column_ = -1;
            // A row inside a cell ends the cell: it has no place in the new row.
            inCell_ = false;
            inValue_ = false;
        } else if (name == QLatin1StringView("c")) {
            const int c = ColumnOfReference(Attribute(xml, QLatin1StringView("r")));
            // A cell without a usable reference goes one right of the previous cell, and the first
            // such cell in a row goes to column 0.
            column_ = c >= 0 ? c : column_ + 1;
            type_ = Attribute(xml, QLatin1StringView("t"));
            const int style = Attribute(xml, QLatin1StringView("s")).toInt();
            // A missing or unreadable s gives style 0. An index beyond the styles read from
            // styles.xml is not a date.
            dateCell_ = style >= 0 && size_t(style) < dateStyles_.size() && dateStyles_[size_t(style)];
            value_.clear();
            // Takes and drops whatever the collector still holds, so no inline text carries over
            // from an earlier cell.
            text_.Take();
            inCell_ = true;
        } else if (name == QLatin1StringView("v")) {
            // A <v> outside a cell is ignored.
            inValue_ = inCell_;
        }
        return {};
    }

    QString End(const QXmlStreamReader& xml) {
        const auto name = xml.name();
        if (name == QLatin1StringView("v")) {
            inValue_ = false;
        } else if (name == QLatin1StringView("c") && inCell_) {
            inCell_ = false;
            return PutCell();
        } else if (name == QLatin1StringView("row")) {
            if (lines_.size() > size_t(kMaxSheetLines)) {
                return QStringLiteral("В книге больше %1 строк").arg(kMaxSheetLines);
            }
            if (!memory_.Line()) {
                return memory_.Refusal(rowNumber_);
            }
            // Rows keep the numbers the file gives them, so the file's gaps between row numbers
            // stay in the line numbers used by messages.
            lines_.push_back({rowNumber_, std::move(row_)});
            row_.clear();
        }
        return {};
    }

    QString PutCell() {
        if (column_ >= kMaxSheetColumns) {
            return QStringLiteral("Строка %1: больше %2 столбцов").arg(rowNumber_).arg(kMaxSheetColumns);
        }
        QString text;
        // A shared text is held once, however many cells name it.
        bool owned = true;
        // The text depends on the cell's type: "s" gives a shared string, "inlineStr" the
        // collected text, and a plain number in a date style its date text, or the raw number when
        // it is no day number. An error cell "e" gives nothing, and any other type gives the raw
        // value.
        if (type_ == QLatin1StringView("s")) {
            bool ok = false;
            // The index is checked against the list from sharedStrings.xml, so in a workbook
            // without that part every "s" cell is refused.
            const qsizetype index = value_.trimmed().toLongLong(&ok);
            if (!ok || index < 0 || index >= shared_.size()) {
                return QStringLiteral("Строка %1: ссылка на несуществующий текст").arg(rowNumber_);
            }
            text = shared_[index];
            owned = false;
        } else if (type_ == QLatin1StringView("inlineStr")) {
            text = text_.Take();
        } else if (dateCell_ && (type_.isEmpty() || type_ == QLatin1StringView("n"))) {
            const QString date = DateTextOfDayNumber(value_);
            text = date.isEmpty() ? value_ : date;
        } else if (type_ != QLatin1StringView("e")) {
            text = value_;
        }
        // An empty cell adds nothing, so a row ends at its last filled cell and holds no trailing
        // blanks.
        if (text.isEmpty()) {
            return {};
        }
        // places is how far the row must grow to reach this column. With 2 entries and column_ 4
        // it is 3, and all 3 count as cells, though two stay empty. A column already reached costs
        // nothing, and the later value overwrites the earlier one.
        const qint64 places = qMax<qint64>(0, column_ + 1 - row_.size());
        cells_ += places;
        if (cells_ > kMaxSheetCells) {
            return QStringLiteral("В книге больше %1 значений").arg(kMaxSheetCells);
        }
        if (!memory_.Places(places) || (owned && !memory_.Text(text.size()))) {
            return memory_.Refusal(rowNumber_);
        }
        while (row_.size() <= column_) {
            row_ << QString();
        }
        row_[column_] = text;
        return {};
    }

    const QStringList& shared_;
    const std::vector<bool>& dateStyles_;
    SheetMemory& memory_;
    std::vector<SheetLine> lines_;
    QStringList row_;
    int rowNumber_ = 0;
    int column_ = -1;
    QString type_;
    bool dateCell_ = false;
    QString value_;
    TextCollector text_;
    bool inCell_ = false;
    bool inValue_ = false;
    qint64 cells_ = 0;
};

}  // namespace

bool LooksLikeZip(QByteArrayView bytes) {
    // Only the first four bytes are compared, so a shorter input is never taken for a zip.
    return bytes.startsWith("PK\x03\x04");
}

SheetRead ReadXlsx(QByteArrayView bytes, const SheetLimits& limits, const SheetProgress& progress) {
    SheetRead read;
    Archive archive(bytes, limits.inflatedBytes, progress);
    if (!archive.Opened()) {
        read.error = QStringLiteral("Файл не является книгой XLSX (архив повреждён)");
        return read;
    }
    SheetMemory memory(limits.memoryBytes);
    // The parser keeps references to `shared` and `dateStyles`, and both are filled before the
    // sheet part is parsed.
    QStringList shared;
    QString part;
    std::vector<bool> dateStyles;
    SheetParser parser(shared, dateStyles, memory);
    // Shared strings and styles come first, then the sheet's location, then the sheet. The first
    // error skips every later step.
    QString error = ReadSharedStrings(archive, memory, shared);
    if (error.isEmpty()) {
        error = ReadDateStyles(archive, memory, dateStyles);
    }
    if (error.isEmpty()) {
        error = FirstSheetPart(archive, part);
    }
    if (error.isEmpty()) {
        error = ParsePart(archive, part, [&](QXmlStreamReader& xml) { return parser.Token(xml); });
    }
    if (!error.isEmpty()) {
        read.error = error;
        return read;
    }
    // SheetFromLines drops blank rows and takes the first remaining row as the header. The
    // encoding stays empty for a workbook.
    return SheetFromLines(parser.Take());
}
