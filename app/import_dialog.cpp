/*
 * Runs one file import in a dialog. The mapping table offers, for each file column, a choice of
 * the table's storable, non-server columns, and every change re-runs Check, which rebuilds lines_
 * and marks each preview line with its errors. Start hands lines_ to an ImportRun driven by a 1 ms
 * timer through Step, while the window's polling forwards answers through Take and HandedOver.
 * When Step reports the run over, ShowResults pairs results with preview lines by file line number
 * and writes a summary. The mapping stays disabled after Start and run_ is never cleared, so each
 * dialog imports once, and reject refuses to close while the run is unfinished.
 */
#include "import_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "exchange/column_captions.h"
#include "tables/replica_table.h"

namespace {

// How long each line waits for its answer before ImportRun treats it as unconfirmed.
constexpr auto kLineTimeout = std::chrono::seconds(30);
const QColor kBadLine(0xFF, 0xD6, 0xD6);
const QColor kConfirmedLine(0xD6, 0xF5, 0xD6);

}  // namespace

ImportDialog::ImportDialog(ReplicaTable& table, ReplicaTable* objects, Sheet sheet, const QString& about,
                           QWidget* parent)
    : QDialog(parent), table_(table), objects_(objects), sheet_(std::move(sheet)) {
    setObjectName(QStringLiteral("import"));
    setWindowTitle(QStringLiteral("Импорт: %1").arg(RecordNoun(table.NameTableS)));
    resize(1000, 640);
    // Without a profile for the table, one named after the table, with empty lists and false, is
    // used.
    profile_ = ImportProfileOf(table.NameTableS).value_or(ImportProfile{table.NameTableS, {}, {}, false});

    mapping_ = new QTableWidget(int(sheet_.header.size()), 2, this);
    mapping_->setHorizontalHeaderLabels({QStringLiteral("Столбец файла"), QStringLiteral("Столбец таблицы")});
    mapping_->verticalHeader()->hide();
    mapping_->horizontalHeader()->setStretchLastSection(true);
    // MapColumns proposes one table column per file header; it sets each choice's starting item.
    const QStringList mapped = MapColumns(table, sheet_.header);
    QStringList columns;
    {
        // Only named columns with storage that the server does not keep are offered; they are read
        // under the table's guard.
        const auto guard = table.Guard();
        for (const auto& column : table.Fields) {
            if (!column->name.isEmpty() && FieldHasStorage(column->TypeField) &&
                !ServerKeptColumn(column->name)) {
                columns << column->name;
            }
        }
    }
    for (int r = 0; r < sheet_.header.size(); ++r) {
        mapping_->setItem(r, 0, new QTableWidgetItem(sheet_.header[r]));
        auto* choice = new QComboBox(mapping_);
        // Data of an empty string means the file column is not loaded.
        choice->addItem(QStringLiteral("— не загружать —"), QString());
        for (const QString& column : columns) {
            const QString caption = ColumnCaption(table.NameTableS, column);
            // Shows "caption (name)" when the caption differs from the column name, otherwise just
            // the name.
            choice->addItem(caption == column ? column : QStringLiteral("%1 (%2)").arg(caption, column),
                            column);
        }
        // findData gives -1 when the proposed column is not offered (or none was proposed), which
        // max turns into item 0, "не загружать".
        choice->setCurrentIndex(std::max(0, choice->findData(mapped.value(r))));
        connect(choice, &QComboBox::currentIndexChanged, this, [this] { Check(); });
        mapping_->setCellWidget(r, 1, choice);
    }
    mapping_->setMaximumHeight(160);

    // The preview has one column per file header, then "Ошибки" at errorColumn_ and "Результат"
    // right after it; cells beyond the header count are not shown.
    errorColumn_ = int(sheet_.header.size());
    preview_ = new QTableWidget(int(sheet_.lines.size()), errorColumn_ + 2, this);
    QStringList headers = {};
    for (const QString& h : sheet_.header) {
        headers << h;
    }
    headers << QStringLiteral("Ошибки") << QStringLiteral("Результат");
    preview_->setHorizontalHeaderLabels(headers);
    preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList lineNumbers;
    for (size_t i = 0; i < sheet_.lines.size(); ++i) {
        const SheetLine& line = sheet_.lines[i];
        // Row headers show each line's number in the file, not its place in the preview.
        lineNumbers << QString::number(line.line);
        for (int c = 0; c < line.cells.size() && c < errorColumn_; ++c) {
            preview_->setItem(int(i), c, new QTableWidgetItem(line.cells[c]));
        }
    }
    preview_->setVerticalHeaderLabels(lineNumbers);

    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    start_ = new QPushButton(QStringLiteral("Импортировать"), this);
    stop_ = new QPushButton(QStringLiteral("Остановить"), this);
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    stop_->setEnabled(false);
    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_, 1);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(about, this));
    layout->addWidget(mapping_);
    layout->addWidget(preview_, 1);
    layout->addWidget(summary_);
    layout->addLayout(buttons);

    // A 1 ms interval makes Step run on almost every pass of the event loop.
    steps_.setInterval(1);
    connect(&steps_, &QTimer::timeout, this, [this] { Step(); });
    // Runs once at construction so that errors, the summary and the start button are right before
    // any change.
    Check();
}

QStringList ImportDialog::CurrentMapping() const {
    QStringList mapping;
    for (int r = 0; r < mapping_->rowCount(); ++r) {
        // Column 1 of every row holds the QComboBox set in the constructor, so the cast holds for
        // each row.
        mapping << static_cast<QComboBox*>(mapping_->cellWidget(r, 1))->currentData().toString();
    }
    return mapping;
}

void ImportDialog::Check() {
    const QStringList mapping = CurrentMapping();
    const QString mappingError = CheckMapping(profile_, mapping);
    // lines_ is rebuilt from the whole sheet on each change, and the error cells are replaced.
    lines_ = CheckLines(table_, objects_, profile_, sheet_, mapping);
    int valid = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const bool ok = lines_[i].Valid();
        valid += ok ? 1 : 0;
        auto* errors = new QTableWidgetItem(lines_[i].errors.join(QStringLiteral("; ")));
        preview_->setItem(int(i), errorColumn_, errors);
        // Colours the data cells and the error cell; cells missing on short lines are skipped by
        // the null check.
        for (int c = 0; c <= errorColumn_; ++c) {
            if (QTableWidgetItem* item = preview_->item(int(i), c)) {
                item->setBackground(ok ? QBrush() : QBrush(kBadLine));
            }
        }
    }
    // With 10 lines of which 7 are valid, the summary reads "Строк: 10, к загрузке: 7, с ошибками:
    // 3"; a mapping error replaces it.
    const int bad = int(lines_.size()) - valid;
    summary_->setText(mappingError.isEmpty() ? QStringLiteral("Строк: %1, к загрузке: %2, с ошибками: %3")
                                                   .arg(lines_.size())
                                                   .arg(valid)
                                                   .arg(bad)
                                             : mappingError);
    // Import is possible only with a valid mapping and at least one valid line.
    start_->setEnabled(mappingError.isEmpty() && valid > 0);
}

void ImportDialog::Start() {
    // A second press, or a press after a run, finds run_ set and does nothing.
    if (run_ || !start_->isEnabled()) {
        return;
    }
    // The run gets all of lines_, valid and invalid, and the progress range is the number of
    // results it holds.
    run_ = std::make_unique<ImportRun>(table_, lines_, kLineTimeout);
    mapping_->setEnabled(false);
    start_->setEnabled(false);
    stop_->setEnabled(true);
    // Closing is disabled as well; reject blocks the other ways of closing.
    close_->setEnabled(false);
    progress_->setRange(0, int(run_->Results().size()));
    progress_->setValue(0);
    steps_.start();
}

void ImportDialog::Stop() {
    if (run_) {
        // Only asks the run to stop; the timer keeps stepping until Step reports the run over, and
        // then the results are shown.
        run_->Stop();
        stop_->setEnabled(false);
    }
}

bool ImportDialog::Take(const SessionEvent& event) {
    // False without a run or after it finished, so the window handles the event itself.
    return run_ && !run_->Finished() && run_->Take(event);
}

void ImportDialog::HandedOver(const QString& command, bool kept) {
    if (run_) {
        run_->HandedOver(command, kept);
    }
}

void ImportDialog::Step() {
    // Waiting notices are polled first, so answers that already came reach Take before the run
    // steps.
    if (pollNotices) {
        pollNotices();
    }
    // The progress bar shows how many lines are settled.
    const bool going = run_->Step(ImportRun::Clock::now());
    progress_->setValue(run_->Settled());
    if (!going) {
        steps_.stop();
        ShowResults();
    }
}

void ImportDialog::ShowResults() {
    std::vector<const ImportRun::Result*> byLine(lines_.size(), nullptr);
    size_t next = 0;
    for (const ImportRun::Result& r : run_->Results()) {
        while (next < lines_.size() && lines_[next].line != r.line) {
            ++next;
        }
        if (next < lines_.size()) {
            byLine[next] = &r;
        }
    }
    for (size_t i = 0; i < lines_.size(); ++i) {
        QString text = QStringLiteral("не загружена");
        if (const ImportRun::Result* r = byLine[i]) {
            text = ImportStateText(r->state);
            if (r->state == ImportRun::State::Confirmed) {
                text += QStringLiteral(", запись %1").arg(r->n_abs);
            } else if (!r->note.isEmpty()) {
                text += QStringLiteral(": ") + r->note;
            }
        }
        auto* item = new QTableWidgetItem(text);
        // Only confirmed lines are green; every other outcome, and a line without a result, is
        // red.
        if (byLine[i] != nullptr && byLine[i]->state == ImportRun::State::Confirmed) {
            item->setBackground(kConfirmedLine);
        } else {
            item->setBackground(kBadLine);
        }
        preview_->setItem(int(i), errorColumn_ + 1, item);
    }
    QString summary =
        QStringLiteral("Подтверждено сервером: %1, отклонено: %2, не подтверждено: %3, не отправлено: %4")
            .arg(run_->Count(ImportRun::State::Confirmed))
            .arg(run_->Count(ImportRun::State::Refused))
            .arg(run_->Count(ImportRun::State::Unconfirmed))
            .arg(run_->Count(ImportRun::State::NotSent));
    // Any unconfirmed line adds the note that its command is kept and will be sent when the link
    // is back.
    if (run_->Count(ImportRun::State::Unconfirmed) > 0) {
        summary += QStringLiteral(
            ". Строка без ответа сервера остановила импорт: её команда сохранена и будет отправлена, "
            "когда связь восстановится.");
    }
    summary_->setText(summary);
    stop_->setEnabled(false);
    close_->setEnabled(true);
}

void ImportDialog::reject() {
    // While lines are on their way the dialog stays: "Остановить" ends the import first.
    if (run_ && !run_->Finished()) {
        return;
    }
    QDialog::reject();
}
